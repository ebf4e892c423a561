// Kernel-object stand-ins: events that can be waited on together with file descriptors,
// re-entrant critical sections and the monotonic performance counter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace platform {

constexpr int kInfinite = -1;     // wait without a time limit
constexpr int kWaitTimeout = -1;  // WaitAny result when the time ran out
constexpr int kWaitFailed = -2;   // WaitAny result when poll failed

// An event over an eventfd. Auto-reset events wake one waiter and reset themselves;
// manual-reset events stay signalled until Reset. Set, Reset and Wait are safe from any thread.
// The constructor throws std::system_error when no eventfd can be made (descriptor limit).
class Event {
 public:
  enum class Mode { Auto, Manual };
  explicit Event(Mode mode = Mode::Auto, bool initiallySet = false, std::string name = {});
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was signalled within timeoutMs (kInfinite: no limit); an auto-reset
  // event is consumed by the wait that sees it.
  bool Wait(int timeoutMs = kInfinite);
  bool IsSet() const;  // peeks without consuming
  int fd() const { return fd_; }
  Mode mode() const { return mode_; }
  const std::string& name() const { return name_; }

  // Consumes the signal of an auto-reset event whose fd poll reported readable; false when
  // another waiter took it first. For manual-reset events it only checks the state.
  bool TryConsume();

 private:
  // set, after marking an observed set as ordered after the Set that made it.
  bool Seen(bool set) const;

  int fd_ = -1;
  Mode mode_;
  std::string name_;
};

// Waits until one of the events is signalled or one of the descriptors is readable.
// Returns the index of the first ready object: events first (0..events.size()-1), then the
// descriptors (events.size()..); kWaitTimeout when the time ran out, kWaitFailed on error.
// An auto-reset event that is returned has been consumed. Null entries in events are skipped.
int WaitAny(std::span<Event* const> events, int timeoutMs, std::span<const int> fds = {});

// Windows-style critical section: re-entrant on the owning thread.
using CriticalSection = std::recursive_mutex;
using CsLock = std::lock_guard<std::recursive_mutex>;

// Monotonic performance counter (CLOCK_MONOTONIC) in ticks of kPerformanceFrequency per second.
constexpr int64_t kPerformanceFrequency = 1'000'000'000;
int64_t PerformanceCounter();

// Milliseconds since an arbitrary monotonic origin (for time-outs and pauses).
int64_t MonotonicMs();

}  // namespace platform
