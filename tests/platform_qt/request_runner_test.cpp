// The request runner: results come back on the receiver's thread in order; a cancel ends every
// request issued before it, its posted results too; the runner's end never waits for a running
// job, and the job handed over last still runs and is joined at the program's end.
#include "platform/qt/request_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/qt_environment.h"

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("platform_qt_request_runner_test"));

using platform::RequestToken;
using platform::TRequestRunner;

using testsupport::Gate;

void Pump() {
  QCoreApplication::processEvents();
}

bool PumpUntil(const std::function<bool()>& condition) {
  return testsupport::Eventually([&] {
    Pump();
    return condition();
  });
}

TEST(RequestRunner, ResultsComeBackInOrderOnTheReceiversThreadFromANamedThread) {
  QObject receiver;
  TRequestRunner runner(&receiver, "runner-test");
  std::vector<std::string> got;
  const std::thread::id gui = std::this_thread::get_id();
  for (int i = 0; i < 5; ++i)
    runner.Run(
        [i](const RequestToken&) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          return std::to_string(i) + name;
        },
        [&, gui](const std::string& r) {
          EXPECT_EQ(std::this_thread::get_id(), gui);
          got.push_back(r);
        });
  bool voidDone = false;
  runner.Run([](const RequestToken&) {}, [&] { voidDone = true; });
  ASSERT_TRUE(PumpUntil([&] { return voidDone; }));
  EXPECT_EQ(got, (std::vector<std::string>{"0runner-test", "1runner-test", "2runner-test", "3runner-test",
                                           "4runner-test"}));
}

// What a connection number compared by hand did: nothing issued before a cancel comes back,
// whether it was waiting, running or already posted; what is issued after it does.
TEST(RequestRunner, ACancelEndsEveryRequestIssuedBeforeIt) {
  QObject receiver;
  TRequestRunner runner(&receiver, "runner-test");
  std::vector<std::string> got;
  auto keep = [&](const std::string& r) { got.push_back(r); };

  // Already run, its result posted and not yet handled.
  runner.Run([](const RequestToken&) { return std::string("posted"); }, keep);
  ASSERT_TRUE(testsupport::Eventually([&] { return runner.Idle(); }));
  // Running when the cancel comes: it sees its token cancelled.
  Gate started, release;
  bool sawCancel = false;
  runner.Run(
      [&](const RequestToken& token) {
        started.Open();
        release.Wait();
        sawCancel = token.Cancelled();
        return std::string("running");
      },
      keep);
  started.Wait();
  // Waiting behind it: never runs.
  bool waitingRan = false;
  runner.Run(
      [&](const RequestToken&) {
        waitingRan = true;
        return std::string("waiting");
      },
      keep);
  runner.Cancel();
  release.Open();
  runner.Run([](const RequestToken&) { return std::string("after"); }, keep);
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  ASSERT_TRUE(testsupport::Eventually([&] { return runner.Idle(); }));
  Pump();
  EXPECT_EQ(got, std::vector<std::string>{"after"});
  EXPECT_TRUE(sawCancel);
  EXPECT_FALSE(waitingRan);
}

// A window closing while its device is silent: the runner's end returns at once, no result
// reaches the window, and the device's close handed over last still runs, then is joined.
TEST(RequestRunner, TheEndDoesNotWaitForTheRunningJobAndTheHandedOverJobStillRuns) {
  Gate started, release;
  bool delivered = false, closed = false, tokenCancelled = false;
  {
    QObject receiver;
    auto runner = std::make_unique<TRequestRunner>(&receiver, "runner-test");
    runner->Run(
        [&](const RequestToken& token) {
          started.Open();
          release.Wait();
          tokenCancelled = token.Cancelled();
          return 1;
        },
        [&](int) { delivered = true; });
    runner->Retire([&] { closed = true; });
    started.Wait();
    runner.reset();  // with the job still held at the gate
    EXPECT_EQ(TRequestRunner::RetiredCount(), 1u);
  }
  EXPECT_FALSE(closed);
  release.Open();
  TRequestRunner::JoinRetired();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(tokenCancelled);
  EXPECT_EQ(TRequestRunner::RetiredCount(), 0u);
  Pump();
  EXPECT_FALSE(delivered);
}

// A window's close that keeps the running request's result (a request queued twice by mistake is
// dropped): what waits is dropped unrun on the caller's thread, the running one's result comes.
TEST(RequestRunner, DropPendingKeepsTheRunningRequestAndItsResult) {
  QObject receiver;
  TRequestRunner runner(&receiver, "runner-test");
  std::vector<std::string> got;
  auto keep = [&](const std::string& r) { got.push_back(r); };
  Gate started, release;
  runner.Run(
      [&](const RequestToken& token) {
        started.Open();
        release.Wait();
        return std::string(token.Cancelled() ? "cancelled" : "running");
      },
      keep);
  started.Wait();
  bool waitingRan = false, retiredRan = false;
  runner.Run(
      [&](const RequestToken&) {
        waitingRan = true;
        return std::string("waiting");
      },
      keep);
  runner.Retire([&] { retiredRan = true; });
  EXPECT_EQ(runner.Pending(), 2u);
  EXPECT_EQ(runner.DropPending(), 2u);
  EXPECT_EQ(runner.Pending(), 0u);
  release.Open();
  runner.Run([](const RequestToken&) { return std::string("after"); }, keep);
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{"running", "after"}));
  EXPECT_FALSE(waitingRan);
  EXPECT_FALSE(retiredRan);
}

// A step's progress posted by the job reaches the receiver before the job's result, and not at all
// once the request was cancelled.
TEST(RequestRunner, ProgressPostedByTheJobCountsLikeItsResult) {
  QObject receiver;
  TRequestRunner runner(&receiver, "runner-test");
  std::vector<std::string> got;
  runner.Run(
      [&](const RequestToken& token) {
        token.Post([&] { got.push_back("found"); });
        return std::string("written");
      },
      [&](const std::string& r) { got.push_back(r); });
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::string>{"found", "written"}));

  got.clear();
  Gate started, release;
  runner.Run(
      [&](const RequestToken& token) {
        started.Open();
        release.Wait();
        token.Post([&] { got.push_back("found late"); });
      },
      [&] { got.push_back("done late"); });
  started.Wait();
  runner.Cancel();
  release.Open();
  bool after = false;
  runner.Run([](const RequestToken&) {}, [&] { after = true; });
  ASSERT_TRUE(PumpUntil([&] { return after; }));
  EXPECT_TRUE(got.empty());
}

// The hand-off of work that must outlive its window (a recording's stop): the retired work runs
// after the requests before it even when they were cancelled or the runner went with its window;
// its result comes back only while the request counts and the receiver lives.
TEST(RequestRunner, RetiredWorkAlwaysRunsAndItsResultComesOnlyWhileItsReceiverLives) {
  struct Case {
    const char* name;
    bool cancel;        // the window cancels what it asked for
    bool receiverGoes;  // the window goes (its runner with it)
    bool delivered;
  } cases[] = {
      {"kept", false, false, true}, {"cancelled", true, false, false}, {"window gone", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = std::make_unique<QObject>();
    auto runner = std::make_unique<TRequestRunner>(receiver.get(), "runner-test");
    Gate started, release;
    std::atomic<bool> worked{false};
    bool requestRan = false, delivered = false;
    std::vector<std::string> progress;
    runner->Run(
        [&](const RequestToken&) {
          started.Open();
          release.Wait();
          requestRan = true;
        },
        [] {});
    runner->Retire(
        [&](const RequestToken& token) {
          token.Post([&] { progress.push_back("written"); });
          worked = true;
          return 7;
        },
        [&](int r) { delivered = r == 7; });
    started.Wait();
    if (c.cancel) runner->Cancel();
    if (c.receiverGoes) {
      runner.reset();
      receiver.reset();
    }
    release.Open();
    if (runner) {
      ASSERT_TRUE(testsupport::Eventually([&] { return runner->Idle(); }));
    } else {
      TRequestRunner::JoinRetired();
    }
    Pump();
    EXPECT_TRUE(requestRan);
    EXPECT_TRUE(worked.load()) << "the retired work did not run";
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(progress.size(), c.delivered ? 1u : 0u);
  }
}

// The token of a runner is a way back for a sink on another thread (a recorder's notices): its
// calls arrive in order while the receiver lives, never after its runner went with it.
TEST(RequestRunner, ATokensCallsReachTheReceiverOnlyWhileItLives) {
  auto receiver = std::make_unique<QObject>();
  auto runner = std::make_unique<TRequestRunner>(receiver.get(), "runner-test");
  const RequestToken back = runner->Token();
  std::vector<int> got;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) back.Post([&got, i] { got.push_back(i); });
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 3u; }));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  runner.reset();
  receiver.reset();
  bool late = false;
  std::thread([&] { back.Post([&late] { late = true; }); }).join();
  Pump();
  EXPECT_FALSE(late);
}

}  // namespace
