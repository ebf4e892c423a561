// A registry hive whose file stalls under its reads, and one whose lock another program holds.
//
// HeldHiveReads: through the hive's read seam
// (platform::RegistryHive::SetReadSeam) every read that looks at the file waits until Release
// (ReleaseAfter from a thread of its own), and the threads that read are noted, so a test can see
// that no read of a window's settings is made on the GUI thread. A read waits at most `limit`, so
// a read made on the GUI thread holds the test that far and fails it instead of hanging it. The
// writes (the hive's writer thread) are not held. Shared by the channel windows' tests and the
// stall scenario; no test framework.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry.h"

namespace hivehold {

class HeldHiveReads {
 public:
  explicit HeldHiveReads(platform::RegistryHive& hive,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
      : hive_(hive), state_(std::make_shared<State>()) {
    hive_.SetReadSeam([state = state_, limit](const std::filesystem::path&) {
      std::unique_lock lock(state->mutex);
      state->threads.push_back(std::this_thread::get_id());
      state->changed.notify_all();
      state->changed.wait_for(lock, limit, [&] { return state->released; });
    });
  }
  ~HeldHiveReads() {
    Release();
    if (releaser_.joinable()) releaser_.join();
    hive_.SetReadSeam({});
  }
  HeldHiveReads(const HeldHiveReads&) = delete;
  HeldHiveReads& operator=(const HeldHiveReads&) = delete;

  // Waits until count reads have come to the file (held, or let through once released).
  bool WaitReads(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->threads.size() >= count; });
  }
  // The threads of the reads so far, in order.
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
  }
  bool ReadOn(std::thread::id thread) const {
    std::lock_guard lock(state_->mutex);
    for (const std::thread::id& t : state_->threads)
      if (t == thread) return true;
    return false;
  }
  // The reads held and those to come go through.
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  // Release after a while, from a thread of its own (a file that stalls for that long).
  void ReleaseAfter(std::chrono::milliseconds after) {
    releaser_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      Release();
    });
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    bool released = false;
  };
  platform::RegistryHive& hive_;
  std::shared_ptr<State> state_;
  std::thread releaser_;
};

// Another program's transaction on the hive: its lock file ("<hive>.lock") held, as
// platform::RegistryHive takes it for every write, until Release or until `stall` has passed (a
// thread of its own frees it then). Every write of the hive waits meanwhile on the hive's writer
// thread; a write made on the GUI thread would hold that thread as long.
class HeldHiveLock {
 public:
  HeldHiveLock(const platform::RegistryHive& hive, std::chrono::milliseconds stall) {
    fd_ = ::open((hive.path().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    releaser_ = std::thread([this, stall] {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, stall, [this] { return released_; });
      if (fd_ >= 0) ::close(fd_);  // closing drops the lock
      fd_ = -1;
    });
  }
  ~HeldHiveLock() { Release(); }
  HeldHiveLock(const HeldHiveLock&) = delete;
  HeldHiveLock& operator=(const HeldHiveLock&) = delete;

  bool Locked() const { return locked_; }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    if (releaser_.joinable()) releaser_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  int fd_ = -1;  // the releaser's once it runs
  bool locked_ = false;
  std::thread releaser_;
};

}  // namespace hivehold
