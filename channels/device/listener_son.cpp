/*
 * Sums samples on the decoder's reading thread and hands out their means on request, with one
 * mutex keeping the sums and the sample count in step. The decoder is held through either a plain
 * or a weak pointer, and Detach deals with both.
 */
#include "channels/device/listener_son.h"

#include <algorithm>

#include "decoders/decoder.h"

TListenerSon::TListenerSon(int32_t componentCount, TDecoder* decoder)
    : count_(std::clamp<int32_t>(componentCount, 1, kMaxComponents)), decoder_(decoder) {
  if (decoder_ != nullptr) {
    uint32_t connected = 0;
    decoder_->AddListener(this, connected);
  }
}

TListenerSon::TListenerSon(int32_t componentCount, std::weak_ptr<TDecoder> decoder)
    : count_(std::clamp<int32_t>(componentCount, 1, kMaxComponents)),
      decoder_(nullptr),
      shared_(std::move(decoder)) {
  if (const std::shared_ptr<TDecoder> d = shared_.lock()) {
    uint32_t connected = 0;
    d->AddListener(this, connected);
  }
}

TListenerSon::~TListenerSon() {
  Detach();
}

void TListenerSon::Detach() {
  // The locked pointer keeps the decoder alive during the removal; once it has expired there is
  // nothing to leave.
  if (const std::shared_ptr<TDecoder> d = shared_.lock()) d->RemoveListener(this);
  shared_.reset();
  if (decoder_ == nullptr) return;
  // Under the decoder's listener lock: a delivery in progress ends first.
  decoder_->RemoveListener(this);
  decoder_ = nullptr;
}

void TListenerSon::ReceiveData(DecoderDataRecord* record) {
  if (record == nullptr) return;
  std::lock_guard lock(lock_);
  for (int32_t i = 0; i < count_; ++i) sums_[static_cast<size_t>(i)] += record->Values[i];
  ++samples_;
}

int32_t TListenerSon::GetAverage(std::span<float> out) {
  std::lock_guard lock(lock_);
  if (samples_ == 0) return 1;
  const size_t n = std::min(out.size(), static_cast<size_t>(count_));
  // A sum of 9.0 over 3 samples gives 3.0; samples_ cannot be 0 here.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(sums_[i] / samples_);
  sums_.fill(0);
  samples_ = 0;
  return 0;
}
