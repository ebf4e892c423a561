/*
 * Runs each job on its own thread and keeps that thread in entries_ until Run or JoinAll joins it.
 * running_ counts the unfinished jobs for WaitFinished; mutex_ guards both.
 */
#include "platform/detached_jobs.h"

#include <algorithm>
#include <iterator>

#include "platform/thread_name.h"

namespace platform {

void DetachedJobs::Run(std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    auto keep =
        std::partition(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.done->load(); });
    std::move(keep, entries_.end(), std::back_inserter(finished));
    entries_.erase(keep, entries_.end());
    ++running_;
    entries_.push_back({std::thread([this, job = std::move(job), done] {
                          SetCurrentThreadName(threadName_.c_str());
                          job();
                          std::lock_guard lock(mutex_);
                          done->store(true);
                          --running_;
                          finished_.notify_all();
                        }),
                        done});
  }
  // These threads set done under mutex_ and have since released it, so the joins are short.
  for (Entry& e : finished) e.thread.join();
}

void DetachedJobs::JoinAll() {
  // A job needs mutex_ to finish, so joining while holding it would deadlock; the list is swapped
  // out first. The loop repeats for entries added meanwhile.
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

void DetachedJobs::WaitFinished() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
}

size_t DetachedJobs::Running() {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace platform
