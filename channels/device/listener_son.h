// TListenerSon: a small listener a dialog attaches to a channel's decoder to see averaged live
// values without going through the channel window. ReceiveData (the channel's reading thread,
// under the decoder's listener lock) adds each sample's first component-count values to sums;
// GetAverage (GUI thread) hands out the means since its last call and starts the sums again.
//
// The listener leaves its decoder when it goes (destructor, or Detach earlier): RemoveListener
// waits for a delivery in progress, so no call reaches it afterwards. Made by a channel's device
// session (TDeviceSession::MakeAverager) it holds the decoder weakly and leaves it whenever it
// goes, also while the decoder is being closed in the background; given a plain decoder, the
// decoder must outlive the listener, or the owner detaches it before the decoder goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "decoders/decoder_listener.h"

class TDecoder;

class TListenerSon : public IDecoderListener {
 public:
  static constexpr int kMaxComponents = 6;

  // componentCount is kept within 1..6; the listener registers with the decoder (may be null:
  // then it only sums what it is handed).
  TListenerSon(int32_t componentCount, TDecoder* decoder);
  TListenerSon(int32_t componentCount, std::weak_ptr<TDecoder> decoder);
  ~TListenerSon() override;
  TListenerSon(const TListenerSon&) = delete;
  TListenerSon& operator=(const TListenerSon&) = delete;

  // Leaves the decoder (once); later samples are not summed.
  void Detach();
  // Forgets a decoder that is already gone (closed and deleted by its window) without touching it.
  void Forget() {
    decoder_ = nullptr;
    shared_.reset();
  }

  // 0 and the means (float32) of the samples since the last call, the sums started again; 1 and
  // out untouched when no sample came. out must hold the component count.
  int32_t GetAverage(std::span<float> out);
  int32_t ComponentCount() const { return count_; }

  // ---- IDecoderListener (reading thread) -------------------------------------------------------
  void ReceiveData(DecoderDataRecord* record) override;
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override {}

 private:
  const int32_t count_;
  TDecoder* decoder_;               // null once detached
  std::weak_ptr<TDecoder> shared_;  // the session's decoder, when made by one
  std::mutex lock_;
  std::array<double, kMaxComponents> sums_{};  // guarded by lock_
  int32_t samples_ = 0;                        // guarded by lock_
};
