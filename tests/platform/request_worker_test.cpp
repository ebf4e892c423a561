// TRequestWorker: jobs run in order on the worker's own named thread; Stop drops what is queued,
// waits for the running job (here one blocked like a request waiting for its time-out) and only
// then returns, so what the job uses may be freed right after.
#include "platform/request_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/gate.h"

namespace {

using testsupport::Eventually;

using testsupport::Gate;

TEST(RequestWorker, RunsJobsInOrderOnItsOwnNamedThread) {
  TRequestWorker worker("ReqWorker7");
  std::mutex mutex;
  std::vector<int> done;
  std::vector<std::thread::id> threads;
  std::string name;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(worker.Post([&, i] {
      std::lock_guard lock(mutex);
      done.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 0) {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
      }
    }));
  }
  ASSERT_TRUE(Eventually([&] { return worker.Idle(); }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(done.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(done[static_cast<size_t>(i)], i);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front()) << "one thread runs every job";
    EXPECT_NE(id, std::this_thread::get_id());
  }
  EXPECT_EQ(name, "ReqWorker7");
  EXPECT_FALSE(worker.Post(nullptr)) << "an empty job is refused";
}

TEST(RequestWorker, StopWaitsForTheBlockedJobAndDropsTheQueuedOnes) {
  auto worker = std::make_unique<TRequestWorker>("ReqWorker");
  // What the running job uses; freed right after Stop returns (AddressSanitizer sees any use
  // after that).
  auto resource = std::make_unique<std::vector<int>>();
  Gate gate;
  std::atomic<int> laterJobs{0};
  ASSERT_TRUE(worker->Post([&gate, r = resource.get()] {
    gate.Wait();
    r->push_back(1);  // the request "returns" and its result is stored
  }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(worker->Post([&laterJobs] { ++laterJobs; }));
  ASSERT_TRUE(Eventually([&] { return gate.Entered(); }));
  EXPECT_EQ(worker->Pending(), 5u);

  std::atomic<bool> stopped{false};
  std::thread closer([&] {
    worker->Stop();
    stopped = true;
  });
  ASSERT_TRUE(Eventually([&] { return worker->StopRequested(); }));
  EXPECT_EQ(worker->Pending(), 0u) << "the queued jobs are dropped at once";
  // Stop cannot return while the job is inside its request.
  EXPECT_FALSE(stopped.load());
  EXPECT_FALSE(worker->Post([&laterJobs] { ++laterJobs; })) << "nothing is queued after Stop began";
  gate.Open();
  closer.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(*resource, std::vector<int>{1}) << "the running job ended before Stop returned";
  resource.reset();
  EXPECT_EQ(laterJobs.load(), 0);
  EXPECT_TRUE(worker->Idle());
  worker->Stop();  // again: nothing to do
  worker.reset();
}

TEST(RequestWorker, CancelPendingKeepsTheRunningJobAndLaterPosts) {
  TRequestWorker worker("ReqWorker");
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> done;
  auto record = [&](std::string s) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(s));
  };
  ASSERT_TRUE(worker.Post([&] {
    gate.Wait();
    record("running");
  }));
  ASSERT_TRUE(worker.Post([&] { record("queued 1"); }));
  ASSERT_TRUE(worker.Post([&] { record("queued 2"); }));
  ASSERT_TRUE(Eventually([&] { return gate.Entered(); }));
  EXPECT_EQ(worker.CancelPending(), 2u);
  ASSERT_TRUE(worker.Post([&] { record("after"); }));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return worker.Idle(); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(done, (std::vector<std::string>{"running", "after"}));
}

TEST(RequestWorker, AStepSequenceEndsEarlyOnStop) {
  auto worker = std::make_unique<TRequestWorker>("ReqWorker");
  Gate gate;
  std::atomic<int> steps{0};
  ASSERT_TRUE(worker->Post([&, w = worker.get()] {
    for (int step = 0; step < 1000 && !w->StopRequested(); ++step) {
      if (step == 3) gate.Wait();
      ++steps;
    }
  }));
  ASSERT_TRUE(Eventually([&] { return gate.Entered(); }));
  std::thread closer([&] { worker->Stop(); });
  ASSERT_TRUE(Eventually([&] { return worker->StopRequested(); }));
  gate.Open();
  closer.join();
  EXPECT_EQ(steps.load(), 4) << "the step in progress finishes, no further one starts";
}

TEST(RequestWorker, AWorkerThatNeverRanStopsAtOnce) {
  TRequestWorker worker("ReqWorker");
  EXPECT_TRUE(worker.Idle());
  worker.Stop();
  EXPECT_FALSE(worker.Post([] {}));
}

}  // namespace
