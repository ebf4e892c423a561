/*
 * Runs posted jobs one at a time on a single thread, started by the first accepted job. Post and
 * Run pass jobs through queue_ under mutex_, but a job itself runs unlocked, so posting need not
 * wait for it. Stop raises a flag that is not lowered again, so a stopped worker stays stopped.
 */
#include "platform/request_worker.h"

#include <utility>

#include "platform/thread_name.h"

TRequestWorker::TRequestWorker(std::string threadName) : threadName_(std::move(threadName)) {}

TRequestWorker::~TRequestWorker() {
  Stop();
}

bool TRequestWorker::Post(Job job) {
  if (!job) return false;
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(job));
  // joinable() stays true until Stop moves the thread out, so later Posts start no second one.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
  return true;
}

size_t TRequestWorker::CancelPending() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // The dropped jobs (and what they hold) go outside the lock.
  return dropped.size();
}

void TRequestWorker::Stop() {
  // A second caller waits here until the first has joined, so it too returns with the thread gone.
  std::lock_guard stopLock(stopMutex_);
  std::deque<Job> dropped;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    // Moved out so that the join happens without mutex_, which the worker must take to leave.
    thread = std::move(thread_);
    wake_.notify_all();
  }
  // The thread leaves as soon as its running job (if any) has returned.
  if (thread.joinable()) thread.join();
}

bool TRequestWorker::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

size_t TRequestWorker::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool TRequestWorker::Idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && !running_;
}

void TRequestWorker::Run() {
  platform::SetCurrentThreadName(threadName_.c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    job();
    job = nullptr;  // what the job captured goes before the worker reports itself idle
    lock.lock();
    running_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  running_ = false;
  idle_.notify_all();
}

void TRequestWorker::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return (queue_.empty() && !running_) || !thread_.joinable(); });
}
