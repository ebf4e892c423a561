// Another program's registry transaction: the hive's lock file ("<hive>.lock") held until Release,
// as platform::RegistryHive takes it for every write; held by a thread of its own until the calls
// under test have returned (HeldWhileCalled); or a lock that can never be taken (LockNeverTaken).
// Header-only.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace testsupport {

class ForeignLock {
 public:
  explicit ForeignLock(const std::filesystem::path& hive) {
    fd_ = ::open((hive.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  ~ForeignLock() { Release(); }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool Locked() const { return locked_; }
  void Release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The lock held by another program while the calls under test run: its thread frees it once
// Returned() is called, or after `limit` when the calls wait for it (so that they end). Returned()
// tells whether the lock was still held when they returned: the calls never waited for it.
class HeldWhileCalled {
 public:
  explicit HeldWhileCalled(const std::filesystem::path& hive,
                           std::chrono::milliseconds limit = std::chrono::seconds(3))
      : lock_(hive) {
    holder_ = std::thread([this, limit] {
      const auto until = std::chrono::steady_clock::now() + limit;
      while (!returned_.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      freed_ = true;
      lock_.Release();
    });
  }
  ~HeldWhileCalled() { Returned(); }
  HeldWhileCalled(const HeldWhileCalled&) = delete;
  HeldWhileCalled& operator=(const HeldWhileCalled&) = delete;
  bool Locked() const { return lock_.Locked(); }
  // The calls have returned: whether the lock was held all the while. Frees it.
  bool Returned() {
    const bool heldThroughout = !freed_.load();
    returned_ = true;
    if (holder_.joinable()) holder_.join();
    return heldThroughout;
  }

 private:
  ForeignLock lock_;
  std::atomic<bool> returned_{false}, freed_{false};
  std::thread holder_;
};

// The hive's lock file made a folder until Release: no transaction can take the lock, so every
// write fails.
class LockNeverTaken {
 public:
  explicit LockNeverTaken(const std::filesystem::path& hive) : lockFile_(hive.string() + ".lock") {
    std::error_code ec;
    std::filesystem::remove(lockFile_, ec);
    made_ = std::filesystem::create_directory(lockFile_, ec);
  }
  ~LockNeverTaken() { Release(); }
  LockNeverTaken(const LockNeverTaken&) = delete;
  LockNeverTaken& operator=(const LockNeverTaken&) = delete;
  bool Made() const { return made_; }
  void Release() {
    if (!made_) return;
    std::error_code ec;
    std::filesystem::remove(lockFile_, ec);
    made_ = false;
  }

 private:
  std::filesystem::path lockFile_;
  bool made_ = false;
};

}  // namespace testsupport
