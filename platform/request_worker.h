// TRequestWorker: one thread that runs queued jobs one after another, in the order they were
// posted. It is the core of a channel window's request worker (channels/device/channel_worker.h), which
// hands each result back to the window; the core itself knows nothing of windows or Qt.
//
// Threads: Post, CancelPending, Stop and the queries may be called from any thread except the
// worker's own (Stop from a job would wait for itself). The thread starts with the first Post, is
// named by the owner and is joined by Stop or the destructor. A job runs to its end: Stop drops
// what is still queued, waits for the running job, and only then returns, so whatever the jobs
// use may be freed after it. A running job that makes a long sequence of requests checks
// StopRequested between them; a single request is bounded by its link's own time-out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TRequestWorker {
 public:
  using Job = std::function<void()>;

  // threadName: the OS name of the worker's thread (15 characters are kept).
  explicit TRequestWorker(std::string threadName);
  ~TRequestWorker();  // Stop
  TRequestWorker(const TRequestWorker&) = delete;
  TRequestWorker& operator=(const TRequestWorker&) = delete;

  // Queues job behind the ones already queued; false (the job is dropped unrun) once Stop began.
  bool Post(Job job);
  // Drops the jobs not yet started and returns how many; the running one goes on.
  size_t CancelPending();
  // Drops the queued jobs, waits for the running one to return and joins the thread. Later Posts
  // are refused. Calling it again does nothing.
  void Stop();

  // True from the start of Stop: a job of several steps ends early when it sees it.
  bool StopRequested() const;
  // Jobs queued and not yet started.
  size_t Pending() const;
  // Nothing queued and nothing running.
  bool Idle() const;
  // Waits until every job queued so far has run (not from a job).
  void WaitIdle();

 private:
  void Run();

  const std::string threadName_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a job was queued or Stop began
  std::condition_variable idle_;  // the queue ran empty
  std::deque<Job> queue_;
  bool running_ = false;   // a job is being run (guarded by mutex_)
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // started by the first Post, joined by Stop
  std::mutex stopMutex_;   // one Stop at a time
};
