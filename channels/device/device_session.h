// TDeviceSession: the one way a channel window and its dialogs reach the channel's device. It
// owns the decoder and the window's request worker (channels/device/channel_worker.h). The window
// holds it and hands it only to what works on the device, as an IDeviceOwner (below): its own
// parts, the write-and-verify sequence and the dialogs that talk to the device.
//
//   owner.Session().Run([](TDecoder& d) { return d.SetPopravka(corrections); },
//                       [self](int32_t rc) { /* GUI thread, by a call posted to the window */ });
//
// Every step that can wait on the device runs on the worker and comes back as a posted result;
// what the GUI needs of the decoder's state it gets as copied values (ConnectionState,
// SamplePeriod, ...), and the parameter stores it hands over never wait on the device. No GUI
// code outside the session holds the decoder.
//
// Close (GUI thread) never waits on the device either: it turns the request pauses off, closes
// the worker (the queued work dropped, nothing reaches the window afterwards), removes the
// listeners attached through the session, retires on the worker, behind the running request, the
// job that closes the decoder, and lets the worker go: the close is handed over through the
// worker's request runner, whose thread the program's `main` joins at its end
// (platform::TRequestRunner::JoinRetired) with every other piece of work handed over.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "channels/device/channel_worker.h"
#include "decoders/decoder_differences.h"

class QObject;
class TDecoder;
class TListenerSon;
class IDecoderListener;
struct DecoderParams;

class TDeviceSession {
 public:
  // window receives the worker's results; decoder may be null (no device: nothing runs).
  TDeviceSession(QObject* window, std::unique_ptr<TDecoder> decoder, int32_t channel);
  ~TDeviceSession();  // Close
  TDeviceSession(const TDeviceSession&) = delete;
  TDeviceSession& operator=(const TDeviceSession&) = delete;

  // A decoder is held (made and not yet closed).
  bool HasDecoder() const { return decoder_ != nullptr; }

  // ---- Device steps (GUI thread queues; work on the worker; done on the GUI thread) ----------
  template <typename Work, typename Done>
  bool Run(Work work, Done done) {
    return worker_ && worker_->Run(std::move(work), std::move(done));
  }
  // The worker itself (its state: idle, closed, results undelivered); never null (after Close: a
  // closed one). Work is queued with Run.
  const TChannelWorker& Worker() const { return *worker_; }
  // The zero corrections to the device; done (may be empty) gets its return code.
  bool SetCorrections(const std::array<float, 6>& corrections, std::function<void(int32_t)> done = {});
  // While on, a request with retries returns after its current try (the window's close and the
  // dialogs' cancel); any thread.
  void CancelPauses(bool on);

  // ---- Listeners (GUI thread; never wait on the device) ---------------------------------------
  // The listener is removed again by Close at the latest.
  void AttachListener(IDecoderListener* listener, uint32_t& connected);
  void DetachListener(IDecoderListener* listener);
  // An averaging listener for a dialog; it leaves the decoder when it goes, also after Close.
  std::unique_ptr<TListenerSon> MakeAverager(int32_t components);

  // ---- Copied values and parameter stores (any thread; never wait on the device) -------------
  int32_t ConnectionState() const;  // kConnectionDecoderOff without a decoder
  double SamplePeriod() const;      // 0 without a decoder
  double CurrentTime() const;       // the decoder's time of its next sample; 0 without a decoder
  int32_t ClientCount() const;      // remote clients of a served channel
  bool Differences(DecoderDifferences& out) const;
  bool WifiTransducerInfo(std::span<uint8_t> out) const;
  // The service information has come since the flags were last cleared (on the worker).
  bool ServiceInfoReceived() const;
  // The decoder's data processing reads these on the reading thread, under its parameter lock.
  bool UsesParams(const DecoderParams* params) const;
  void StoreMultiplierFactors(std::span<const float, 6> factors);
  void StoreInversion(uint8_t inversion);
  void SetFormedInfo(std::span<const uint8_t> block);
  // The synchronisation pulse's tick (the pulse thread): queues the decoder's SetSynchroTime on
  // the worker like every device request and returns at once; a pulse still queued is not queued
  // again. False when nothing was queued.
  bool SetSynchroTime();

  // ---- Close (GUI thread) ----------------------------------------------------------------------
  // As above; the session is then without a decoder. Later Runs are refused.
  void Close();
  // The last close handed over so far (a number that grows with each Close).
  static uint64_t ClosesBegun();
  // Waits, without joining, until the closes handed over up to `begun` (ClosesBegun() when the
  // opening was asked for) have finished: a worker calls it before it opens a device, which a
  // window closed a moment ago may still be closing. A close begun later is never waited for: it
  // may be queued behind this very opening, on the same worker.
  static void WaitClosesFinished(uint64_t begun);
  // Closes handed over and not yet finished.
  static size_t ClosingCount();
  // Whether Close returns at once (the programs) or waits for its close on the closer (tests of
  // the windows' behaviour whose fakes log to objects of the test). Returns the previous setting.
  static bool SetCloseInBackground(bool on);

 private:
  friend struct DeviceSessionProbe;  // tests reach the decoder through it

  std::shared_ptr<TDecoder> decoder_;
  std::unique_ptr<TChannelWorker> worker_;
  std::vector<IDecoderListener*> listeners_;  // attached through the session
  // A synchronisation time is queued and not yet started (shared with the queued work).
  std::shared_ptr<std::atomic<bool>> synchroQueued_ = std::make_shared<std::atomic<bool>>(false);
};

// What holds a channel's device session (the channel window): the way its device side and the
// dialogs that talk to the device reach the session, and nothing else of the window.
class IDeviceOwner {
 public:
  virtual TDeviceSession& Session() const = 0;

 protected:
  ~IDeviceOwner() = default;
};
