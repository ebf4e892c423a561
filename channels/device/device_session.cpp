#include "channels/device/device_session.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "channels/device/listener_son.h"
#include "channels/device/write_verify.h"
#include "decoders/decoder.h"
#include "decoders/decoder_params.h"
#include "platform/pending_tickets.h"

namespace {

std::atomic<bool> closeInBackground{true};

// The closes handed over and not yet finished, each with its ticket: each runs as the last job of
// its window's worker (the worker's thread is joined at the program's end with the other retired
// runners').
platform::PendingTickets& Closes() {
  // Never destroyed: a job retired to the program's end may still end its ticket while the
  // process's statics go (a main that left the join to the exit handlers).
  static auto* closes = new platform::PendingTickets;
  return *closes;
}

}  // namespace

TDeviceSession::TDeviceSession(QObject* window, std::unique_ptr<TDecoder> decoder, int32_t channel)
    : decoder_(std::move(decoder)),
      worker_(std::make_unique<TChannelWorker>(window, decoder_.get(), channel)) {}

TDeviceSession::~TDeviceSession() {
  Close();
}

bool TDeviceSession::SetCorrections(const std::array<float, 6>& corrections,
                                    std::function<void(int32_t)> done) {
  return Run([corrections](TDecoder& d) { return d.SetPopravka(corrections); },
             [done = std::move(done)](int32_t rc) {
               if (done) done(rc);
             });
}

void TDeviceSession::CancelPauses(bool on) {
  if (decoder_) decoder_->CancelRequestPauses(on);
}

void TDeviceSession::AttachListener(IDecoderListener* listener, uint32_t& connected) {
  if (!decoder_ || listener == nullptr) return;
  decoder_->AddListener(listener, connected);
  listeners_.push_back(listener);
}

void TDeviceSession::DetachListener(IDecoderListener* listener) {
  const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  if (decoder_) decoder_->RemoveListener(listener);
}

std::unique_ptr<TListenerSon> TDeviceSession::MakeAverager(int32_t components) {
  return std::make_unique<TListenerSon>(components, std::weak_ptr<TDecoder>(decoder_));
}

int32_t TDeviceSession::ConnectionState() const {
  return decoder_ ? decoder_->GetConnectionState() : static_cast<int32_t>(kConnectionDecoderOff);
}

double TDeviceSession::SamplePeriod() const {
  return decoder_ ? decoder_->GetSamplePeriod() : 0.0;
}

double TDeviceSession::CurrentTime() const {
  return decoder_ ? decoder_->CurrentTime.load() : 0.0;
}

int32_t TDeviceSession::ClientCount() const {
  return decoder_ ? decoder_->GetKanalClientCount() : 0;
}

bool TDeviceSession::Differences(DecoderDifferences& out) const {
  return decoder_ && decoder_->GetDecoderDifferences(out) == 0;
}

bool TDeviceSession::WifiTransducerInfo(std::span<uint8_t> out) const {
  if (!decoder_ || out.size() < kWifiTransducerInfoSize) return false;
  decoder_->GetWIFITransducerInfo(out.first<kWifiTransducerInfoSize>());
  return true;
}

bool TDeviceSession::ServiceInfoReceived() const {
  return decoder_ && ::ServiceInfoReceived(*decoder_);
}

bool TDeviceSession::UsesParams(const DecoderParams* params) const {
  return decoder_ && decoder_->Params == params;
}

void TDeviceSession::StoreMultiplierFactors(std::span<const float, 6> factors) {
  if (decoder_) decoder_->StoreMultiplierFactors(factors);
}

void TDeviceSession::StoreInversion(uint8_t inversion) {
  if (decoder_) decoder_->StoreInversion(inversion);
}

void TDeviceSession::SetFormedInfo(std::span<const uint8_t> block) {
  if (decoder_ && block.size() >= kFormedInfoSize) decoder_->SetFormedInfo(block.first<kFormedInfoSize>());
}

bool TDeviceSession::SetSynchroTime() {
  if (!decoder_ || synchroQueued_->exchange(true)) return false;
  // The time is taken when the request runs; the decoder logs a failure itself.
  const bool queued = Run(
      [flag = synchroQueued_](TDecoder& d) {
        flag->store(false);
        return d.SetSynchroTime();
      },
      [](int32_t) {});
  if (!queued) synchroQueued_->store(false);
  return queued;
}

void TDeviceSession::Close() {
  if (!decoder_) {
    if (worker_) worker_->Close();  // nothing ran on it
    return;
  }
  // A request with retries ends after its current try; nothing queued starts; nothing reaches
  // the window any more.
  decoder_->CancelRequestPauses(true);
  worker_->Close();
  // After RemoveListener returns no reading thread calls the listener again.
  for (IDecoderListener* l : listeners_) decoder_->RemoveListener(l);
  listeners_.clear();
  std::shared_ptr<TDecoder> decoder = std::move(decoder_);
  // The decoder is closed by the worker's last job, behind the request in progress (nothing else
  // runs on the decoder then); the worker goes at once and its thread with that job is joined at
  // the program's end, never waited for here.
  const uint64_t close = Closes().Begin();
  const bool handedOver = worker_->Retire([decoder = std::move(decoder), close]() mutable {
    decoder->CancelRequestPauses(false);
    decoder->Close();
    decoder.reset();  // deleted here unless a dialog's listener is just leaving it
    Closes().End(close);
  });
  if (!handedOver) Closes().End(close);  // a worker that takes nothing more runs nothing either
  // The session stays usable: later requests are refused.
  worker_ = std::make_unique<TChannelWorker>(nullptr, nullptr, 0);
  worker_->Close();
  if (!closeInBackground.load()) Closes().WaitUpTo(close);
}

uint64_t TDeviceSession::ClosesBegun() {
  return Closes().Issued();
}

void TDeviceSession::WaitClosesFinished(uint64_t begun) {
  Closes().WaitUpTo(begun);
}

size_t TDeviceSession::ClosingCount() {
  return Closes().Count();
}

bool TDeviceSession::SetCloseInBackground(bool on) {
  return closeInBackground.exchange(on);
}
