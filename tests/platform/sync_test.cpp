/*
 * Checks the event, multi-object wait, recursive lock and clocks of platform/sync.h against real
 * threads, pipes and signals. Single-threaded cases use zero or short waits. Cases that must catch
 * a thread inside its wait have it publish its id first, then poll until the system reports it
 * waiting before they set an event or send a signal. Results come back through atomics or are read
 * after a join.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

using platform::Event;
using platform::kInfinite;
using platform::kWaitFailed;
using platform::kWaitTimeout;
using platform::WaitAny;

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::ThreadIsWaiting;

// Gives WaitAny a plain descriptor: the read end turns readable once a byte is written to w. Both
// ends close on scope exit, so a test must not close them itself.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    r = p[0];
    w = p[1];
  }
  ~Pipe() {
    ::close(r);
    ::close(w);
  }
};

TEST(EventTest, AutoResetWakesExactlyOneWaiterPerSet) {
  Event ev(Event::Mode::Auto);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      ASSERT_TRUE(ev.Wait(kInfinite));
      ++woken;
    });
  }
  for (int round = 1; round <= 2; ++round) {
    // The second Set must come only after the first wake-up was counted. Two sets in a row would
    // collapse into one, and the other waiter would block the join forever.
    ev.Set();
    ASSERT_TRUE(Eventually([&] { return woken.load() == round; }));
    std::this_thread::sleep_for(100ms);  // a second waiter must not follow
    EXPECT_EQ(woken.load(), round);
  }
  for (auto& t : waiters) t.join();
  EXPECT_FALSE(ev.IsSet());
  EXPECT_FALSE(ev.Wait(0));
}

TEST(EventTest, RepeatedSetsOfAnAutoResetEventCollapseIntoOne) {
  Event ev(Event::Mode::Auto, /*initiallySet=*/true);
  // The event starts set, so this makes three sets in all, yet the first Wait(0) uses them up and
  // the second finds nothing.
  ev.Set();
  ev.Set();
  EXPECT_TRUE(ev.IsSet());  // peeking does not consume
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));
}

TEST(EventTest, ManualResetWakesAllAndStaysSetUntilReset) {
  Event ev(Event::Mode::Manual);
  EXPECT_FALSE(ev.IsSet());
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      ASSERT_TRUE(ev.Wait(kInfinite));
      ++woken;
    });
  }
  // No need to wait until the threads block: the event stays set, so a thread that reaches Wait
  // late still passes.
  ev.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(ev.IsSet());
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_TRUE(ev.Wait(0));
  ev.Reset();
  EXPECT_FALSE(ev.IsSet());
  EXPECT_FALSE(ev.Wait(0));

  Event initially(Event::Mode::Manual, /*initiallySet=*/true, "EstClear_1");
  EXPECT_TRUE(initially.IsSet());
  EXPECT_EQ(initially.name(), "EstClear_1");
}

TEST(WaitAnyTest, ReturnsTheIndexOfTheFirstReadyObject) {
  struct Case {
    const char* what;
    bool setAuto0, setManual2, writePipe;
    int timeoutMs;
    // Events count first, then descriptors: 0 is the auto event, 1 the null slot, 2 the manual
    // event, 3 the pipe.
    int expected;
    bool auto0Left, manual2Left;  // state after the wait
  };
  const Case cases[] = {
      {"nothing ready: time-out", false, false, false, 30, kWaitTimeout, false, false},
      {"nothing ready, zero time", false, false, false, 0, kWaitTimeout, false, false},
      {"auto event consumed", true, false, false, kInfinite, 0, false, false},
      {"manual event stays set", false, true, false, kInfinite, 2, false, true},
      {"pipe readable", false, false, true, kInfinite, 3, false, false},
      {"events before descriptors", false, true, true, 1000, 2, false, true},
      {"lowest index first", true, true, true, 1000, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event autoEv(Event::Mode::Auto);
    Event manualEv(Event::Mode::Manual);
    Pipe pipe;
    if (c.setAuto0) autoEv.Set();
    if (c.setManual2) manualEv.Set();
    if (c.writePipe) {
      ASSERT_EQ(::write(pipe.w, "x", 1), 1);
    }
    // The null entry is skipped but keeps its place, so the manual event still reports 2 and not
    // 1.
    const std::array<Event*, 3> events{&autoEv, nullptr, &manualEv};
    const std::array<int, 1> fds{pipe.r};
    EXPECT_EQ(WaitAny(events, c.timeoutMs, fds), c.expected);
    EXPECT_EQ(autoEv.IsSet(), c.auto0Left);
    EXPECT_EQ(manualEv.IsSet(), c.manual2Left);
  }
}

TEST(WaitAnyTest, TimeOutIsNotShortAndBadDescriptorFails) {
  Event ev;
  const std::array<Event*, 1> events{&ev};
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(WaitAny(events, 50), kWaitTimeout);
  EXPECT_GE(platform::MonotonicMs() - start, 50);

  Pipe pipe;
  // Closing a duplicate yields a number that is no longer open, while pipe.r stays valid for the
  // Pipe destructor.
  const int closed = ::dup(pipe.r);
  ::close(closed);
  const std::array<int, 1> fds{closed};
  EXPECT_EQ(WaitAny(events, 1000, fds), kWaitFailed);
}

TEST(WaitAnyTest, UnlimitedWaitIsWokenByStopFromAnotherThread) {
  Event data(Event::Mode::Auto);
  Event stop(Event::Mode::Manual);
  Pipe pipe;
  std::atomic<int> result{-100};
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    const std::array<Event*, 2> events{&data, &stop};
    const std::array<int, 1> fds{pipe.r};
    tid = testsupport::CurrentThreadId();
    result = WaitAny(events, kInfinite, fds);
  });
  // Woken while it waits (a stop set before the wait ends it just the same).
  ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && ThreadIsWaiting(tid.load()); }));
  stop.Set();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
}

// The handler has to exist: by default SIGUSR1 ends the process, and an ignored signal would not
// interrupt poll.
void NoOpHandler(int) {}

TEST(WaitAnyTest, SignalsDoNotEndOrFailTheWait) {
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = NoOpHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  Event ev;
  std::atomic<pid_t> tid{0};
  // -100 means that the wait has not returned yet.
  std::atomic<int> unlimited{-100};
  std::atomic<int> limited{-100};
  std::thread waiter([&] {
    const std::array<Event*, 1> events{&ev};
    tid = testsupport::CurrentThreadId();
    unlimited = WaitAny(events, kInfinite);
    limited = WaitAny(events, 300);
  });
  // Each signal reaches the unlimited wait while it sleeps in poll.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Eventually([&] { return tid.load() != 0 && ThreadIsWaiting(tid.load()); }));
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  ev.Set();
  // The next signals must hit the limited wait, so the first has to be over. Five signals 10 ms
  // apart take about 50 ms of its 300 ms.
  ASSERT_TRUE(Eventually([&] { return unlimited.load() != -100; }));
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(10ms);
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  waiter.join();
  EXPECT_EQ(unlimited.load(), 0);
  // A time-out here also shows that the first wait consumed the set, so a default Event resets
  // itself.
  EXPECT_EQ(limited.load(), kWaitTimeout);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(CriticalSectionTest, IsReentrantOnTheOwningThreadOnly) {
  platform::CriticalSection cs;
  platform::CsLock outer(cs);
  {
    platform::CsLock inner(cs);  // no deadlock on the owning thread
    // Starts as true, so that false can only come from try_lock. The attempt needs its own thread,
    // because the owner would simply enter again.
    bool otherGot = true;
    std::thread other([&] {
      otherGot = cs.try_lock();
      if (otherGot) cs.unlock();
    });
    other.join();
    EXPECT_FALSE(otherGot);
  }
  bool otherGot = true;
  std::thread other([&] {
    otherGot = cs.try_lock();
    if (otherGot) cs.unlock();
  });
  other.join();
  EXPECT_FALSE(otherGot);  // still held once
}

TEST(ClockTest, CountersAreMonotonicAndAgree) {
  const int64_t c0 = platform::PerformanceCounter();
  const int64_t m0 = platform::MonotonicMs();
  std::this_thread::sleep_for(20ms);
  const int64_t c1 = platform::PerformanceCounter();
  const int64_t m1 = platform::MonotonicMs();
  EXPECT_GE(c1 - c0, 20 * platform::kPerformanceFrequency / 1000);
  EXPECT_GE(m1 - m0, 20);
  // Whole milliseconds can round the difference up by one and the division can round down by one:
  // from 0.9 to 21.2 ms the clock gives 21 and the counter 20, and 21 is below 22.
  EXPECT_LT(m1 - m0, (c1 - c0) * 1000 / platform::kPerformanceFrequency + 2);
}

}  // namespace
