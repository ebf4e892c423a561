#include "platform/qt/request_runner.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// The threads of destroyed runners, each finishing its last jobs.
class RetiredWorkers {
 public:
  ~RetiredWorkers() { JoinAll(); }

  void Add(std::unique_ptr<TRequestWorker> worker) {
    std::vector<std::unique_ptr<TRequestWorker>> idle;
    {
      std::lock_guard lock(mutex_);
      // Those that have finished are joined now (at once: nothing runs on them), so a window
      // opened and closed all day leaves no threads behind.
      auto done = std::stable_partition(workers_.begin(), workers_.end(),
                                        [](const std::unique_ptr<TRequestWorker>& w) { return !w->Idle(); });
      std::move(done, workers_.end(), std::back_inserter(idle));
      workers_.erase(done, workers_.end());
      workers_.push_back(std::move(worker));
    }
    idle.clear();  // each destructor stops its idle worker
  }

  void JoinAll() {
    // A last job may retire another runner (what it owned goes with it): joined in the next round.
    for (;;) {
      std::vector<std::unique_ptr<TRequestWorker>> all;
      {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
      }
      if (all.empty()) return;
      // Stop would drop queued jobs: a retired worker's last ones (a device's close) must run.
      for (auto& w : all) w->WaitIdle();
      all.clear();
    }
  }

  size_t Busy() {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(workers_.begin(), workers_.end(),
                      [](const std::unique_ptr<TRequestWorker>& w) { return !w->Idle(); }));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TRequestWorker>> workers_;
};

RetiredWorkers& Retired() {
  static RetiredWorkers retired;
  return retired;
}

}  // namespace

TRequestRunner::TRequestRunner(QObject* receiver, std::string threadName)
    : worker_(std::make_unique<TRequestWorker>(std::move(threadName))),
      delivery_(std::make_shared<request_runner_detail::Delivery>(receiver)),
      flag_(std::make_shared<std::atomic<bool>>(false)) {}

TRequestRunner::~TRequestRunner() {
  delivery_->Close();
  Cancel();
  if (worker_->Idle())
    worker_.reset();  // nothing to wait for
  else
    Retired().Add(std::move(worker_));
}

bool TRequestRunner::Retire(std::function<void()> job) {
  return worker_->Post(std::move(job));
}

void TRequestRunner::Cancel() {
  flag_->store(true, std::memory_order_release);
  flag_ = std::make_shared<std::atomic<bool>>(false);
}

size_t TRequestRunner::DropPending() {
  return worker_->CancelPending();
}

void TRequestRunner::JoinRetired() {
  Retired().JoinAll();
}

size_t TRequestRunner::RetiredCount() {
  return Retired().Busy();
}

}  // namespace platform
