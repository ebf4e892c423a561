// Waiting in tests: poll a condition until it holds or a generous limit passes, and shorten the
// process-wide time-outs for one test. Tests assert order and outcome, never a tight wall-clock
// window: the limits here are upper bounds for a loaded machine.
#pragma once

#include <chrono>
#include <functional>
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

// Saves the process-wide time-outs, lets the test change them, restores them when it ends.
//   ScopedTimeouts timeouts;            // as a fixture member or a local
//   timeouts->usbAnswerMs = 300;
class ScopedTimeouts {
 public:
  ScopedTimeouts() : saved_(CurrentTimeouts()) {}
  explicit ScopedTimeouts(const std::function<void(Timeouts&)>& change) : ScopedTimeouts() {
    change(CurrentTimeouts());
  }
  ~ScopedTimeouts() { CurrentTimeouts() = saved_; }
  ScopedTimeouts(const ScopedTimeouts&) = delete;
  ScopedTimeouts& operator=(const ScopedTimeouts&) = delete;

  Timeouts* operator->() const { return &CurrentTimeouts(); }
  Timeouts& operator*() const { return CurrentTimeouts(); }

 private:
  Timeouts saved_;
};

}  // namespace testsupport
