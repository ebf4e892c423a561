// PendingTickets: numbered hand-overs of background work under way (a device's close, an export's
// threads joined), each with a ticket that grows by one as it begins. A later job that must not
// overlap what was handed over before it (an opening of the device a closing window still holds,
// an export's files that stopping threads may still write) notes the last ticket issued when it is
// asked for and, off the GUI thread, waits until every ticket up to that one has ended; a ticket
// issued after it is never waited for, since its work may be queued behind the waiter itself.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace platform {

class PendingTickets {
 public:
  // A new ticket, under way from now.
  uint64_t Begin();
  // The ticket's work has ended; its waiters go on.
  void End(uint64_t ticket);
  // The last ticket issued so far (0 before the first).
  uint64_t Issued() const;
  // Until every ticket up to `ticket` has ended. Never on the GUI thread.
  void WaitUpTo(uint64_t ticket) const;
  // Tickets under way.
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  uint64_t issued_ = 0;
  std::set<uint64_t> underWay_;
};

}  // namespace platform
