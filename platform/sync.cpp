#include "platform/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/tsan_annotations.h"

namespace platform {
namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Milliseconds left until deadlineNs, rounded up so that a wait never ends early.
int RemainingMs(int64_t deadlineNs) {
  const int64_t left = deadlineNs - MonotonicNs();
  if (left <= 0) return 0;
  const int64_t ms = (left + 999'999) / 1'000'000;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// Drains the counter; true when it held a signal.
bool ReadCounter(int fd) {
  for (;;) {
    uint64_t value = 0;
    const ssize_t got = ::read(fd, &value, sizeof value);
    if (got == static_cast<ssize_t>(sizeof value)) return value != 0;
    if (got < 0 && errno == EINTR) continue;
    return false;  // EAGAIN: empty, or another waiter took it
  }
}

bool PeekReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0 && (p.revents & POLLIN) != 0;
  }
}

}  // namespace

Event::Event(Mode mode, bool initiallySet, std::string name) : mode_(mode), name_(std::move(name)) {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  if (initiallySet) Set();
}

Event::~Event() {
  if (fd_ >= 0) ::close(fd_);
}

void Event::Set() {
  // The counter only grows; any non-zero value means "signalled", so repeated sets collapse
  // into one as with a kernel event.
  const uint64_t one = 1;
  const int fd = fd_;
  // A waiter that sees the event set through poll (a manual-reset event is never read) is
  // ordered after what the setter did before: the tool does not take poll for a hand-off. That
  // waiter may free the event at once, so nothing of it is touched after this point, and the
  // write's own use of the descriptor, which the waiter may be closing, is not checked.
  HappensBefore(this);
  const IgnoredAccesses unchecked;
  for (;;) {
    const ssize_t rc = ::write(fd, &one, sizeof one);
    if (rc < 0 && errno == EINTR) continue;
    return;  // EAGAIN only at a counter of 2^64-2, which is signalled anyway
  }
}

void Event::Reset() {
  ReadCounter(fd_);
}

bool Event::IsSet() const {
  return Seen(PeekReadable(fd_));
}

bool Event::TryConsume() {
  if (mode_ == Mode::Manual) return Seen(PeekReadable(fd_));
  return Seen(ReadCounter(fd_));
}

bool Event::Seen(bool set) const {
  if (set) HappensAfter(this);
  return set;
}

bool Event::Wait(int timeoutMs) {
  Event* const self = this;
  return WaitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitAny(std::span<Event* const> events, int timeoutMs, std::span<const int> fds) {
  std::vector<pollfd> polls;
  polls.reserve(events.size() + fds.size());
  for (Event* e : events) polls.push_back(pollfd{e ? e->fd() : -1, POLLIN, 0});
  for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});

  const bool unlimited = timeoutMs < 0;
  const int64_t deadline = unlimited ? 0 : MonotonicNs() + static_cast<int64_t>(timeoutMs) * 1'000'000;

  for (;;) {
    const int wait = unlimited ? -1 : RemainingMs(deadline);
    for (pollfd& p : polls) p.revents = 0;
    const int rc = ::poll(polls.data(), polls.size(), wait);
    if (rc < 0) {
      if (errno == EINTR) continue;  // the remaining time is recomputed above
      return kWaitFailed;
    }
    if (rc == 0) return kWaitTimeout;

    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].revents & POLLNVAL) return kWaitFailed;
    }
    for (size_t i = 0; i < events.size(); ++i) {
      if ((polls[i].revents & POLLIN) && events[i]->TryConsume()) return static_cast<int>(i);
    }
    for (size_t i = events.size(); i < polls.size(); ++i) {
      // A hung-up or failed descriptor is "ready" too: the caller's read reports it.
      if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) return static_cast<int>(i);
    }
    // Every ready auto-reset event was taken by another waiter first: wait again.
  }
}

int64_t PerformanceCounter() {
  return MonotonicNs();
}

int64_t MonotonicMs() {
  return MonotonicNs() / 1'000'000;
}

}  // namespace platform
