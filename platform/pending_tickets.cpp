/*
 * Keeps the tickets under way in an ordered set behind one mutex; each End wakes the waiters to
 * check again.
 */
#include "platform/pending_tickets.h"

namespace platform {

uint64_t PendingTickets::Begin() {
  std::lock_guard lock(mutex_);
  underWay_.insert(++issued_);
  return issued_;
}

void PendingTickets::End(uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    underWay_.erase(ticket);
  }
  ended_.notify_all();
}

uint64_t PendingTickets::Issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

void PendingTickets::WaitUpTo(uint64_t ticket) const {
  std::unique_lock lock(mutex_);
  // The first element is the oldest ticket: with {3, 5} under way, waiting up to 4 ends once 3
  // does.
  ended_.wait(lock, [&] { return underWay_.empty() || *underWay_.begin() > ticket; });
}

size_t PendingTickets::Count() const {
  std::lock_guard lock(mutex_);
  return underWay_.size();
}

}  // namespace platform
