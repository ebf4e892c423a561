// A gate a job waits at until the test opens it: a request that never answers, cut short when the
// test says so. Header-only (test_support links no Qt and needs nothing for it).
#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
 public:
  // Waits until the gate is open; Entered() is true from here on.
  void Wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace testsupport
