// StallProbe: how long the GUI thread's event loop went without turning. A 10 ms timer notes the
// time between its ticks; the longest gap less the interval is the longest stall since the last
// Reset. Only meaningful while the event loop runs (a test pumps it, a modal dialog runs its own).
//
// Beside the wall time, each tick reads the thread's scheduler figures (/proc/thread-self/schedstat:
// the CPU time it ran and the time it was runnable but waited for a core), so that a stall can be
// told apart: CPU spent in the code, a wait for a core (a starved process on a loaded machine), or
// neither (the thread blocked: a wait in the code).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace testsupport {

// What the GUI thread did during a stretch of time: the CPU time it ran, and the time it was
// runnable but not running (it waited for a core).
struct StallShare {
  std::chrono::microseconds cpu{0};
  std::chrono::microseconds runnable{0};
};

// The longest stall of a step and what the GUI thread did during it, with the thread's CPU time
// over the whole step and the longest time it waited for a core between two ticks.
struct StallCause {
  StallShare stall;                              // during the longest stall
  std::chrono::microseconds stepCpu{0};          // over the whole step (since Reset)
  std::chrono::microseconds longestRunnable{0};  // the most between two ticks of the step
  // The most the thread spent between two ticks of the step neither running nor waiting for a
  // core: blocked in the code. A wait on a held disk or a silent device shows here whole; a
  // starved process on a loaded machine, or a slow build's own work, does not.
  std::chrono::milliseconds longestBlocked{0};
};

class StallProbe {
 public:
  static constexpr std::chrono::milliseconds kInterval{10};

  StallProbe() {
    // The constructing thread's figures: the probe's timer ticks on it.
    fd_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    timer_.setInterval(static_cast<int>(kInterval.count()));
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    clock_.start();
    last_ = clock_.elapsed();
    lastShare_ = Read();
    stepStart_ = lastShare_;
    timer_.start();
  }
  ~StallProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // Starts a new step: the longest stall is counted from now.
  void Reset() {
    Tick();
    longest_ = std::chrono::milliseconds{0};
    longestShare_ = {};
    longestRunnable_ = std::chrono::microseconds{0};
    longestBlocked_ = std::chrono::milliseconds{0};
    stepStart_ = lastShare_;
  }
  // The longest stall since Reset, the one still running included.
  std::chrono::milliseconds Longest() const {
    const auto running = std::chrono::milliseconds(clock_.elapsed() - last_) - kInterval;
    return std::max(longest_, running);
  }
  // What the GUI thread did in the longest stall since Reset (the one still running included)
  // and over the step. Zero where the scheduler's figures cannot be read.
  StallCause Cause() const {
    const auto running = std::chrono::milliseconds(clock_.elapsed() - last_) - kInterval;
    const StallShare now = Read();
    const StallShare since = Since(lastShare_, now);
    StallCause c;
    c.stall = running > longest_ ? since : longestShare_;
    c.stepCpu = now.cpu - stepStart_.cpu;
    c.longestRunnable = std::max(longestRunnable_, since.runnable);
    c.longestBlocked = std::max(longestBlocked_, Blocked(running, since));
    return c;
  }

 private:
  // The thread's CPU time and run delay so far (cumulative figures).
  StallShare Read() const {
    StallShare s;
    if (fd_ < 0) return s;
    char text[128];
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return s;
    text[n] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return s;
    s.cpu = std::chrono::microseconds(ran / 1000);
    s.runnable = std::chrono::microseconds(waited / 1000);
    return s;
  }
  static StallShare Since(const StallShare& before, const StallShare& after) {
    return {after.cpu - before.cpu, after.runnable - before.runnable};
  }
  // What of a gap between ticks the thread neither ran nor waited for a core in.
  static std::chrono::milliseconds Blocked(std::chrono::milliseconds gap, const StallShare& in) {
    const auto busy = std::chrono::duration_cast<std::chrono::milliseconds>(in.cpu + in.runnable);
    return std::max(gap - busy, std::chrono::milliseconds{0});
  }

  void Tick() {
    const qint64 now = clock_.elapsed();
    const StallShare share = Read();
    const StallShare since = Since(lastShare_, share);
    const auto gap = std::chrono::milliseconds(now - last_) - kInterval;
    if (gap > longest_) {
      longest_ = gap;
      longestShare_ = since;
    }
    longestRunnable_ = std::max(longestRunnable_, since.runnable);
    longestBlocked_ = std::max(longestBlocked_, Blocked(gap, since));
    last_ = now;
    lastShare_ = share;
  }

  int fd_ = -1;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  std::chrono::milliseconds longest_{0};
  StallShare lastShare_, longestShare_, stepStart_;
  std::chrono::microseconds longestRunnable_{0};
  std::chrono::milliseconds longestBlocked_{0};
};

}  // namespace testsupport
