// A time limit for waits in poll(), and the look at a stop descriptor before a wait, shared by the
// serial port and the network calls.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace platform {

// A time limit counted from its construction; negative milliseconds mean none.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(int ms)
      : unlimited_(ms < 0), at_(Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms)) {}
  bool Passed() const { return !unlimited_ && Clock::now() >= at_; }
  // Milliseconds left for the next poll, rounded up so that a wait never ends early; -1 without
  // a limit.
  int RemainingMs() const {
    if (unlimited_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
  }

 private:
  bool unlimited_;
  Clock::time_point at_;
};

// True when the stop descriptor (none when negative) is readable, hung up, failed or closed.
inline bool StopSignalled(int stopFd) {
  if (stopFd < 0) return false;
  pollfd p{stopFd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

}  // namespace platform
