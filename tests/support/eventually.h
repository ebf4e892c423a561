// Waiting in tests: poll a condition until it holds or a generous limit passes, see whether a
// thread sleeps in a wait, and shorten the process-wide time-outs for one test. Tests assert order
// and outcome, never a tight wall-clock window: the limits here are upper bounds for a loaded
// machine.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "foundation/timeouts.h"

namespace testsupport {

// The default limit of Eventually: far above what any condition needs on an idle machine.
inline constexpr std::chrono::milliseconds kGenerousWait{20000};

// Polls condition every few milliseconds until it holds (true) or limit has passed (false).
// The condition is tested once more after the limit, so a late success still counts.
template <typename Condition>
bool Eventually(Condition&& condition, std::chrono::milliseconds limit = kGenerousWait) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return static_cast<bool>(condition());
}

// The kernel's identifier of the calling thread, for ThreadIsWaiting from another thread.
inline pid_t CurrentThreadId() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True while thread tid of this process sleeps in the kernel (state S: a poll, a futex, a read),
// as a thread blocked in the wait under test does. Lets a test stop or wake a waiter once it is
// really waiting instead of sleeping for a guessed time. A thread that only yields its time slice
// is not sleeping; a short futex sleep on a lock on the way to the wait also counts, so use it
// where the outcome is the same either way and the wait only makes the intended path the usual one.
inline bool ThreadIsWaiting(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');  // the name in parentheses may hold spaces
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// What waits for the work a test leaves running behind it that still reads the time-outs: the
// devices' closes behind a closed window (set by tests/support/session_probe.h, which every test of
// the windows reaches). Null in the Qt-free tests, whose decoders are closed where they are made.
inline std::atomic<void (*)()>& TimeoutReadersWait() {
  static std::atomic<void (*)()> wait{nullptr};
  return wait;
}

// Saves the process-wide time-outs, lets the test change them, restores them when it ends (once
// the work left behind that reads them has ended: TimeoutReadersWait).
//   ScopedTimeouts timeouts;            // as a fixture member or a local
//   timeouts->usbAnswerMs = 300;
class ScopedTimeouts {
 public:
  ScopedTimeouts() : saved_(CurrentTimeouts()) {}
  explicit ScopedTimeouts(const std::function<void(Timeouts&)>& change) : ScopedTimeouts() {
    change(CurrentTimeouts());
  }
  ~ScopedTimeouts() {
    if (void (*wait)() = TimeoutReadersWait().load()) wait();
    CurrentTimeouts() = saved_;
  }
  ScopedTimeouts(const ScopedTimeouts&) = delete;
  ScopedTimeouts& operator=(const ScopedTimeouts&) = delete;

  Timeouts* operator->() const { return &CurrentTimeouts(); }
  Timeouts& operator*() const { return CurrentTimeouts(); }

 private:
  Timeouts saved_;
};

}  // namespace testsupport
