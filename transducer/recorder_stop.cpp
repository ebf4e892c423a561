#include "transducer/recorder_stop.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "platform/thread_name.h"

namespace transducer::recorder_stops {

namespace {

class StopJobs {
 public:
  ~StopJobs() { JoinAll(); }

  void Run(std::function<void()> job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::vector<Entry> finished;
    {
      std::lock_guard lock(mutex_);
      auto keep =
          std::partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.done->load(); });
      std::move(keep, entries_.end(), std::back_inserter(finished));
      entries_.erase(keep, entries_.end());
      running_.fetch_add(1);
      entries_.push_back({std::thread([this, job = std::move(job), done] {
                            platform::SetCurrentThreadName("recorder-stop");
                            job();
                            done->store(true);
                            running_.fetch_sub(1);
                          }),
                          done});
    }
    for (Entry& e : finished) e.thread.join();
  }

  void JoinAll() {
    for (;;) {
      std::vector<Entry> entries;
      {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
      }
      if (entries.empty()) return;
      for (Entry& e : entries) e.thread.join();
    }
  }

  size_t Running() const { return running_.load(); }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::atomic<size_t> running_{0};
};

StopJobs& Jobs() {
  static StopJobs jobs;
  return jobs;
}

}  // namespace

void Run(std::function<void()> job) {
  Jobs().Run(std::move(job));
}

void JoinAll() {
  Jobs().JoinAll();
}

size_t Running() {
  return Jobs().Running();
}

}  // namespace transducer::recorder_stops
