// The end of a recording off the GUI thread. A recorder's stop writes what its queues still hold
// (up to TDSChannel::kQueueSeconds of every channel), the channel tables, the small files and the
// catalog, each made durable: on a slow disk that takes seconds, so the main window hands the
// saver to a job here and takes the result back as a posted call.
//
// Each job runs on a thread of its own ("recorder-stop"). A job never touches a window: it owns
// the saver and what the saver reads, and reaches the window only through a WindowMailbox, which
// the window closes before it goes. JoinAll waits for every job handed over so far; the main
// window calls it as it is destroyed, so the program ends only once the files are whole, while the
// window itself closes at once. A finished job's thread is joined by the next hand-over.
#pragma once

#include <QObject>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/qt/posted_message.h"

namespace transducer {

// The way back from a job to a window: calls posted to the window's thread while the window is
// there, dropped once it has closed the mailbox (any thread).
class WindowMailbox {
 public:
  explicit WindowMailbox(QObject* window) : window_(window) {}

  template <typename F>
  void Post(F&& f) {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) platform::PostCall(window_, std::forward<F>(f));
  }
  // The window goes: nothing is posted to it from now on (returns once a post under way is done).
  void Close() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* window_;
};

namespace recorder_stops {

// Runs the job on a thread of its own named "recorder-stop" (any thread).
void Run(std::function<void()> job);
// Waits for every job handed over so far (not from a job).
void JoinAll();
// Jobs still running.
size_t Running();

}  // namespace recorder_stops

}  // namespace transducer
