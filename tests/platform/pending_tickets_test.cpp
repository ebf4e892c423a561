// PendingTickets: tickets numbered in order, a wait that covers every ticket up to the one noted
// and none issued after it, and the count of those under way.
#include "platform/pending_tickets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/eventually.h"

namespace {

using platform::PendingTickets;
using testsupport::Eventually;
using testsupport::ThreadIsWaiting;

TEST(PendingTicketsTest, TicketsGrowByOneAndAWaitWithNothingBeforeItReturnsAtOnce) {
  PendingTickets tickets;
  EXPECT_EQ(tickets.Issued(), 0u);
  tickets.WaitUpTo(tickets.Issued());  // nothing handed over yet
  EXPECT_EQ(tickets.Begin(), 1u);
  EXPECT_EQ(tickets.Begin(), 2u);
  EXPECT_EQ(tickets.Issued(), 2u);
  EXPECT_EQ(tickets.Count(), 2u);
  tickets.End(1);
  tickets.WaitUpTo(1);  // ended: no wait
  EXPECT_EQ(tickets.Count(), 1u);
  tickets.End(2);
  tickets.WaitUpTo(2);
  EXPECT_EQ(tickets.Count(), 0u);
  EXPECT_EQ(tickets.Begin(), 3u) << "a ticket is never issued twice";
}

// The waiter noted ticket 2: it waits for 1 and 2 whatever order they end in, and not for 3,
// which began after it (its work may be queued behind the waiter).
TEST(PendingTicketsTest, AWaitCoversTheTicketsUpToItsOwnAndNoneIssuedLater) {
  PendingTickets tickets;
  const uint64_t first = tickets.Begin();
  const uint64_t second = tickets.Begin();
  const uint64_t noted = tickets.Issued();
  std::atomic<pid_t> waiterId{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    waiterId = testsupport::CurrentThreadId();
    tickets.WaitUpTo(noted);
    returned = true;
  });
  ASSERT_TRUE(Eventually([&] { return waiterId.load() != 0 && ThreadIsWaiting(waiterId.load()); }));
  const uint64_t later = tickets.Begin();
  tickets.End(second);
  // Woken by that end, it waits again for the first ticket.
  ASSERT_TRUE(Eventually([&] { return returned.load() || ThreadIsWaiting(waiterId.load()); }));
  EXPECT_FALSE(returned.load()) << "returned while ticket " << first << " was under way";
  tickets.End(first);
  EXPECT_TRUE(Eventually([&] { return returned.load(); })) << "waited for ticket " << later;
  waiter.join();
  EXPECT_EQ(tickets.Count(), 1u);
  tickets.End(later);
  EXPECT_EQ(tickets.Count(), 0u);
}

}  // namespace
