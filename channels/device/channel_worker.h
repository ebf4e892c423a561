// TChannelWorker: the request worker of one channel window, a typed face of the window's
// platform::TRequestRunner (platform/qt/request_runner.h). Device requests that can wait on the
// device (opening, service information, registers, EEPROM writes, calibration steps) run on its
// thread ("chan-worker<n>"), one after another in the order posted, and each result comes back to
// the window as a call posted to it; the GUI thread never waits on the device.
//
//   worker.Run([](TDecoder& d) { ServiceInfoBytes b{}; return std::pair{d.ReadFullID(b), b}; },
//              [this](std::pair<int32_t, ServiceInfoBytes> r) { /* GUI thread */ });
//
// The work part runs on the worker's thread and gets only the decoder and the values it
// captured: it never touches the window or a widget. A work of several steps takes the request's
// token as well (R work(TDecoder&, const platform::RequestToken&)) and stops between its steps
// once the token is cancelled. The completion runs on the GUI thread, in the order of posting,
// only while the window lives and the worker is not closed.
//
// Lifetime: the window's device session (channels/device/device_session.h) owns the worker. At
// the window's close it calls Close: the queued work is dropped, the running request's result
// never reaches the window (which may go at once), and later Runs are refused. The session then
// queues behind the running request, with Retire, the decoder's close and lets the worker go: its
// destructor never waits for the request, the runner hands its thread over to be joined at the
// program's end. A completion that reaches another object than the window (a dialog) holds it by
// QPointer.
#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/qt/request_runner.h"

class TDecoder;

class TChannelWorker {
 public:
  // window receives the results; decoder is what the work is given (may be null: then nothing
  // runs). The decoder must outlive the work queued on the worker: its owner closes it behind
  // them (Retire).
  TChannelWorker(QObject* window, TDecoder* decoder, int32_t channel);
  // Never waits: what was issued before is cancelled, a Retire()d job still runs (the runner's end).
  ~TChannelWorker() = default;
  TChannelWorker(const TChannelWorker&) = delete;
  TChannelWorker& operator=(const TChannelWorker&) = delete;

  // GUI thread (or the synchronisation pulse's, which ends before the worker is closed). Queues
  // work (R work(TDecoder&) or R work(TDecoder&, const RequestToken&), on the worker's thread)
  // and its completion (void done(R), or void done() for a void work, GUI thread). False when
  // there is no decoder or the worker was closed.
  template <typename Work, typename Done>
  bool Run(Work work, Done done) {
    TDecoder* decoder = decoder_;
    if (decoder == nullptr || closed_) return false;
    std::shared_ptr<std::atomic<size_t>> undelivered = undelivered_;
    return runner_.Run(
        [decoder, undelivered, work = std::move(work)](const platform::RequestToken& token) mutable {
          struct Count {  // counted once the work returned, as its result is then posted
            std::atomic<size_t>& n;
            ~Count() { ++n; }
          } count{*undelivered};
          if constexpr (std::is_invocable_v<Work&, TDecoder&, const platform::RequestToken&>)
            return work(*decoder, token);
          else
            return work(*decoder);
        },
        [undelivered, done = std::move(done)](auto&&... result) mutable {
          --*undelivered;
          done(std::forward<decltype(result)>(result)...);
        });
  }

  // GUI thread: drops the work not yet started; the running request and its completion go on.
  size_t CancelPending() { return runner_.DropPending(); }
  // GUI thread, never waits: the queued work is dropped, the running request goes on but its
  // completion, and any posted before, never reaches the window; later Runs are refused.
  void Close();
  // GUI thread: queues job behind the running request; it runs even after Close and after the
  // worker has gone (the decoder's close).
  bool Retire(std::function<void()> job) { return runner_.Retire(std::move(job)); }

  // True once closed: no more requests are taken and no result is delivered.
  bool Closed() const { return closed_; }
  // Nothing queued and nothing running (results may still wait for delivery).
  bool Idle() const { return runner_.Idle(); }
  // Results posted to the window (or about to be) and not yet delivered; 0 once closed.
  size_t Undelivered() const { return closed_ ? 0 : undelivered_->load(); }

 private:
  TDecoder* const decoder_;
  bool closed_ = false;  // GUI thread
  // The results of the requests taken so far less those delivered (shared with the work).
  std::shared_ptr<std::atomic<size_t>> undelivered_ = std::make_shared<std::atomic<size_t>>(0);
  platform::TRequestRunner runner_;
};
