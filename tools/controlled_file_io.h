// The real archive files behind a seam whose writes can be held (blocked until released), made to
// fail or to throw, and whose opening can be refused: a disk that stalls or fails, for the
// recorder's tests and benchmarks.
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "archive/archive_file_io.h"

namespace recordingio {

class ControlledIo : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    if (failOpen.load()) return -EACCES;
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    {
      std::unique_lock<std::mutex> lk(m_);
      ++writesSeen_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !hold_; });
    }
    if (throwOnWrite.load()) throw std::runtime_error("injected");
    if (failWrites.load()) return -EIO;
    return archive::PosixArchiveFileIo().WriteAt(fd, buffer, count, offset);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }

  // Every write from now on waits until Release.
  void Hold() {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = false;
    cv_.notify_all();
  }
  uint64_t WritesSeen() {
    std::lock_guard<std::mutex> lk(m_);
    return writesSeen_;
  }

  std::atomic<bool> failOpen{false};
  std::atomic<bool> failWrites{false};
  std::atomic<bool> throwOnWrite{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false;
  uint64_t writesSeen_ = 0;
};

}  // namespace recordingio
