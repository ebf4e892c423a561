// Jobs that must outlive the window that hands them over (a device's close, a recording's stop):
// each runs on a thread of its own carrying the set's name. A finished job's thread is joined by
// the next hand-over; JoinAll waits for every job handed over so far (the program's end: the
// window has gone at once, the process ends once the jobs are done). Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class DetachedJobs {
 public:
  explicit DetachedJobs(std::string threadName) : threadName_(std::move(threadName)) {}
  ~DetachedJobs() { JoinAll(); }
  DetachedJobs(const DetachedJobs&) = delete;
  DetachedJobs& operator=(const DetachedJobs&) = delete;

  // Starts job on its own thread (any thread).
  void Run(std::function<void()> job);
  // Joins every job handed over so far, also those handed over meanwhile (not from a job).
  void JoinAll();
  // Waits until every job handed over so far has finished, without joining (not from a job).
  void WaitFinished();
  size_t Running();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  const std::string threadName_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Entry> entries_;
  size_t running_ = 0;  // guarded by mutex_
};

}  // namespace platform
