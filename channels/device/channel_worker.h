// TChannelWorker: the request worker of one channel window. Device requests that can wait on the
// device (opening, service information, registers, EEPROM writes, calibration steps) run on its
// thread, one after another in the order posted, and each result comes back to the window as a
// posted WM_WORKER_RESULT message; the GUI thread never waits on the device.
//
//   worker.Run([](TDecoder& d) { ServiceInfoBytes b{}; return std::pair{d.ReadFullID(b), b}; },
//              [this](std::pair<int32_t, ServiceInfoBytes> r) { /* GUI thread */ });
//
// The work part runs on the worker's thread and gets only the decoder and the values it
// captured: it never touches the window or a widget. The completion runs on the GUI thread when
// the window handles the message (TFBaseChannel::DispatchMessage calls Deliver). Completions are
// delivered in the order their work finished, which is the order of posting.
//
// Lifetime: the window's device session (channels/device/device_session.h) owns the worker; at the
// window's close it detaches it (nothing more reaches the window) and stops it on its closer
// before the decoder is closed. Stop drops the
// queued work, waits for the running request (bounded by its link's time-outs) and forgets every
// result not yet delivered, so no completion runs after Stop and no work outlives the decoder.
// A completion that reaches another object than the window (a dialog) holds it by QPointer.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/qt/posted_message.h"
#include "platform/request_worker.h"

class TDecoder;

// The window message that carries a worker result (wParam = the result's number).
inline constexpr uint32_t WM_WORKER_RESULT = platform::kWmUser + 100;

class TChannelWorker {
 public:
  // window receives the WM_WORKER_RESULT messages; decoder is what the work is given (may be
  // null: then nothing runs). Both must outlive the worker's thread, which Stop ends.
  TChannelWorker(QObject* window, TDecoder* decoder, int32_t channel);
  ~TChannelWorker();  // Stop
  TChannelWorker(const TChannelWorker&) = delete;
  TChannelWorker& operator=(const TChannelWorker&) = delete;

  // GUI thread. Queues work (R work(TDecoder&), worker thread) and its completion
  // (void done(R), GUI thread). False when there is no decoder or the worker was stopped.
  template <typename Work, typename Done>
  bool Run(Work work, Done done) {
    using Result = std::invoke_result_t<Work&, TDecoder&>;
    TDecoder* decoder = decoder_;
    if (decoder == nullptr) return false;
    return core_.Post([this, decoder, work = std::move(work), done = std::move(done)]() mutable {
      if constexpr (std::is_void_v<Result>) {
        work(*decoder);
        Complete([done]() mutable { done(); });
      } else {
        auto result = std::make_shared<Result>(work(*decoder));
        Complete([done, result]() mutable { done(std::move(*result)); });
      }
    });
  }

  // GUI thread: runs the completion of result number id; false when there is none (delivered
  // already, or forgotten by Stop).
  bool Deliver(uintptr_t id);
  // Drops the work not yet started; the running request and its completion go on.
  size_t CancelPending();
  // GUI thread: drops the queued work, waits for the running request, forgets the undelivered
  // results. Later Runs are refused.
  void Stop();
  // GUI thread: the first half of Stop that never waits. The queued work is dropped and the
  // undelivered results forgotten; the running request goes on, but its completion never reaches
  // the window, which may go at once. Stop (from any thread but the worker's) joins later.
  void Detach();

  // Nothing queued and nothing running (results may still wait for delivery).
  bool Idle() const { return core_.Idle(); }
  // Results posted to the window and not yet delivered.
  size_t Undelivered() const;
  // For a work of several steps: true once Stop began.
  bool StopRequested() const { return core_.StopRequested(); }

 private:
  // Marks the worker stopped and drops the results not yet taken (outside the lock: a result's
  // captures may own objects whose destruction must not run under it).
  void ForgetResults();

  // Worker thread: keeps the completion and posts its number to the window.
  void Complete(std::function<void()> completion);

  QObject* const window_;
  TDecoder* const decoder_;
  mutable std::mutex mutex_;
  std::map<uintptr_t, std::function<void()>> results_;  // guarded by mutex_
  uintptr_t nextId_ = 0;                                // guarded by mutex_
  bool stopped_ = false;                                // guarded by mutex_
  TRequestWorker core_;                                 // last: its thread ends before the members above go
};
