#include "platform/detached_jobs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Every job runs on a thread carrying the set's name (the closer threads had none); WaitFinished
// and JoinAll return once every job handed over has ended.
TEST(DetachedJobsTest, JobsRunOnNamedThreadsAndJoinAllWaitsForEvery) {
  platform::DetachedJobs jobs("session-close");
  std::atomic<int> ended{0};
  std::string name;
  jobs.Run([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++ended;
  });
  for (int i = 0; i < 5; ++i) jobs.Run([&] { ++ended; });
  jobs.WaitFinished();
  EXPECT_EQ(ended.load(), 6);
  EXPECT_EQ(jobs.Running(), 0u);
  jobs.JoinAll();
  EXPECT_EQ(name, "session-close");
}

}  // namespace
