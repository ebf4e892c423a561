// The real archive files behind a seam whose operations can be held (blocked until released), made
// to fail or to throw, and whose opening can be refused: a disk that stalls or fails, for the
// recorder's tests and benchmarks. Hold holds the writes; Hold(HoldScope::kEverything) every
// operation that waits for the disk: opening, writing, renaming, removing, making durable, making
// and removing folders and asking for the free space (reads and closes of files already open wait
// for nothing). Hold(HoldScope::kReads) (or HoldReads) holds the reads and the openings for reading
// apart from the rest: a disk that stalls under a viewer opening an experiment;
// Hold(HoldScope::kAll) holds both: a disk that stalls under a window that reads and writes (the
// archive browser, the export dialog). Every such operation
// is counted by its kind and first shown to onOperation, so a test can wait for the recorder to
// reach one, or stop it there. It can also play a disk that fills up (FillDiskAt): from a chosen
// write on, a write is cut short where the space ends and every write that makes a file longer
// fails with ENOSPC, until removed files free their bytes again (the free space it reports is then
// what is left). DiskHold holds the disk for a while from a thread of its own.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "archive/archive_file_io.h"

namespace recordingio {

class ControlledIo : public archive::ArchiveFileIo {
 public:
  // The kinds of operation that wait for the disk.
  enum class Operation {
    kOpen,
    kWrite,
    kRename,
    kRemove,
    kSync,
    kSyncFolder,
    kMakeFolder,
    kRemoveFolder,
    kFreeSpace
  };
  static constexpr size_t kOperationKinds = 9;

  int Open(const std::string& path, bool forWriting) override {
    Pass(Operation::kOpen, path);
    if (!forWriting) WaitForReads();
    if (onOpen) onOpen(path, forWriting);
    if (failOpen.load()) return -EACCES;
    if (forWriting) FreeBytesOf(path);  // emptied
    const int fd = archive::PosixArchiveFileIo().Open(path, forWriting);
    Remember(fd, path);
    return fd;
  }
  int OpenForUpdate(const std::string& path) override {
    Pass(Operation::kOpen, path);
    const int fd = archive::ArchiveFileIo::OpenForUpdate(path);
    Remember(fd, path);
    return fd;
  }
  void Close(int fd) override {
    {
      std::lock_guard<std::mutex> lk(diskLock_);
      paths_.erase(fd);
    }
    archive::PosixArchiveFileIo().Close(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Pass(Operation::kRename, to);
    FreeBytesOf(to);  // replaced
    const int rc = archive::ArchiveFileIo::Rename(from, to);
    if (afterRename) afterRename(from, to, rc);
    return rc;
  }
  int Remove(const std::string& path) override {
    Pass(Operation::kRemove, path);
    if (onRemove) onRemove(path);
    FreeBytesOf(path);
    const int rc = archive::ArchiveFileIo::Remove(path);
    if (afterRemove) afterRemove(path, rc);
    return rc;
  }
  int Sync(int fd) override {
    Pass(Operation::kSync, PathOf(fd));
    return archive::ArchiveFileIo::Sync(fd);
  }
  int SyncFolder(const std::string& path) override {
    Pass(Operation::kSyncFolder, path);
    return archive::ArchiveFileIo::SyncFolder(path);
  }
  int MakeFolder(const std::string& path) override {
    Pass(Operation::kMakeFolder, path);
    if (failFolders.load()) return -EACCES;
    return archive::ArchiveFileIo::MakeFolder(path);
  }
  int RemoveFolder(const std::string& path) override {
    Pass(Operation::kRemoveFolder, path);
    return archive::ArchiveFileIo::RemoveFolder(path);
  }
  int64_t FreeBytes(const std::string& folder) override {
    Pass(Operation::kFreeSpace, folder);
    {
      std::lock_guard<std::mutex> lk(diskLock_);
      if (full_) return int64_t(freeBytes_);
    }
    return archive::ArchiveFileIo::FreeBytes(folder);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    WaitForReads();
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    Pass(Operation::kWrite, PathOf(fd));
    if (throwOnWrite.load()) throw std::runtime_error("injected");
    if (failWrites.load()) return -EIO;
    size_t allowed = count;
    {
      std::lock_guard<std::mutex> lk(diskLock_);
      const auto at = paths_.find(fd);
      const std::string path = at != paths_.end() ? at->second : std::string();
      if (!full_ && fillWhen_ && count > 1 && fillWhen_(path)) {
        if (fillSkip_ > 0) {
          --fillSkip_;
        } else {
          // The space ends half-way through this write.
          full_ = true;
          freeBytes_ = 0;
          fullFile_ = path;
          allowed = count / 2;
          const int64_t wrote = archive::PosixArchiveFileIo().WriteAt(fd, buffer, allowed, offset);
          ++shortWrites_;
          return wrote;
        }
      }
      if (full_) {
        struct stat st {};
        const uint64_t size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
        const uint64_t end = offset + count;
        const uint64_t growth = end > size ? end - std::max<uint64_t>(size, offset) : 0;
        if (growth > freeBytes_) {
          const uint64_t fits = std::max<uint64_t>(size, offset) - offset + freeBytes_;
          if (fits == 0 || freeBytes_ == 0) {
            ++refusedWrites_;
            return -ENOSPC;
          }
          allowed = static_cast<size_t>(fits);
          freeBytes_ = 0;
          ++shortWrites_;
        } else {
          freeBytes_ -= growth;
        }
      }
    }
    return archive::PosixArchiveFileIo().WriteAt(fd, buffer, allowed, offset);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }

  // What Hold holds: the writes, every operation that waits for the disk, the reads and the
  // openings for reading alone, or all of them (see above).
  enum class HoldScope { kWrites, kEverything, kReads, kAll };
  // The operations of the scope wait from now on until Release.
  void Hold(HoldScope scope = HoldScope::kWrites) {
    std::lock_guard<std::mutex> lk(m_);
    if (scope == HoldScope::kReads || scope == HoldScope::kAll) holdReads_ = true;
    if (scope == HoldScope::kReads) return;
    hold_ = true;
    holdEverything_ = scope != HoldScope::kWrites;
  }
  // Every hold ends.
  void Release() {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = false;
    holdReads_ = false;
    cv_.notify_all();
  }
  uint64_t WritesSeen() { return Seen(Operation::kWrite); }
  // Operations of the kind begun so far (held ones too).
  uint64_t Seen(Operation kind) {
    std::lock_guard<std::mutex> lk(m_);
    return seen_[size_t(kind)];
  }
  // Operations of every kind begun so far.
  uint64_t OperationsSeen() {
    std::lock_guard<std::mutex> lk(m_);
    uint64_t all = 0;
    for (const uint64_t n : seen_) all += n;
    return all;
  }
  // Operations waiting for Release just now.
  int Waiting() {
    std::lock_guard<std::mutex> lk(m_);
    return waiting_;
  }
  // Every read and every opening for reading from now on waits until ReleaseReads (the writes'
  // hold stays as it is).
  void HoldReads() { Hold(HoldScope::kReads); }
  void ReleaseReads() {
    std::lock_guard<std::mutex> lk(m_);
    holdReads_ = false;
    cv_.notify_all();
  }
  // Reads and openings for reading that came to the seam (held or not).
  uint64_t ReadsSeen() {
    std::lock_guard<std::mutex> lk(m_);
    return readsSeen_;
  }

  // The disk fills at a write to a file the test names (after `skip` such writes): see above.
  void FillDiskAt(std::function<bool(const std::string& path)> when, int skip = 0) {
    std::lock_guard<std::mutex> lk(diskLock_);
    fillWhen_ = std::move(when);
    fillSkip_ = skip;
  }
  bool DiskFull() {
    std::lock_guard<std::mutex> lk(diskLock_);
    return full_;
  }
  std::string FullAtFile() {
    std::lock_guard<std::mutex> lk(diskLock_);
    return fullFile_;
  }
  uint64_t ShortWrites() {
    std::lock_guard<std::mutex> lk(diskLock_);
    return shortWrites_;
  }
  uint64_t RefusedWrites() {
    std::lock_guard<std::mutex> lk(diskLock_);
    return refusedWrites_;
  }

  std::atomic<bool> failOpen{false};
  std::atomic<bool> failFolders{false};  // MakeFolder refused (EACCES)
  std::atomic<bool> failWrites{false};
  std::atomic<bool> throwOnWrite{false};
  // Called before every operation that waits for the disk (any thread), with the file or folder
  // (a write's and a sync's file by the path it was opened with), before a hold; set before the
  // files are used. It may block: the operation then waits for it.
  std::function<void(Operation kind, const std::string& path)> onOperation;
  // Called at every open (any thread), before it happens; set before the files are used.
  std::function<void(const std::string& path, bool forWriting)> onOpen;
  // Called at every removal (any thread), before it happens; set before the files are used.
  std::function<void(const std::string& path)> onRemove;
  // Called after every removal (any thread) with its result (0 or -errno): the file's room is
  // free from then on. Set before the files are used.
  std::function<void(const std::string& path, int result)> afterRemove;
  // Called after every rename (any thread) with its result (0 or -errno): a file replaced whole
  // (a journal's next version, a small file) is on disk from then on. Set before the files are
  // used.
  std::function<void(const std::string& from, const std::string& to, int result)> afterRename;

 private:
  void WaitForReads() {
    std::unique_lock<std::mutex> lk(m_);
    ++readsSeen_;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !holdReads_; });
    --waiting_;
  }
  // Counts the operation, shows it to onOperation, and waits while the disk is held.
  void Pass(Operation kind, const std::string& path) {
    if (onOperation) onOperation(kind, path);
    std::unique_lock<std::mutex> lk(m_);
    ++seen_[size_t(kind)];
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !hold_ || (!holdEverything_ && kind != Operation::kWrite); });
    --waiting_;
  }
  std::string PathOf(int fd) {
    std::lock_guard<std::mutex> lk(diskLock_);
    const auto at = paths_.find(fd);
    return at != paths_.end() ? at->second : std::string();
  }
  void Remember(int fd, const std::string& path) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lk(diskLock_);
    paths_[fd] = path;
  }
  // A file that goes (removed, emptied or replaced): its bytes are free again on a full disk.
  void FreeBytesOf(const std::string& path) {
    std::lock_guard<std::mutex> lk(diskLock_);
    if (!full_) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) freeBytes_ += uint64_t(st.st_size);
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool holdEverything_ = false;
  std::array<uint64_t, kOperationKinds> seen_{};
  int waiting_ = 0;
  bool holdReads_ = false;
  uint64_t readsSeen_ = 0;

  std::mutex diskLock_;
  std::map<int, std::string> paths_;
  std::function<bool(const std::string&)> fillWhen_;
  int fillSkip_ = 0;
  bool full_ = false;
  uint64_t freeBytes_ = 0;
  std::string fullFile_;
  uint64_t shortWrites_ = 0;
  uint64_t refusedWrites_ = 0;
};

// The recorder's disk held from Hold until `stall` has passed (or the object goes), released by a
// thread of its own: a GUI thread that waits for the disk comes back, late. The scope says what is
// held: HoldScope::kReads a viewer's disk.
class DiskHold {
 public:
  explicit DiskHold(recordingio::ControlledIo& io,
                    ControlledIo::HoldScope scope = ControlledIo::HoldScope::kWrites)
      : io_(io), scope_(scope) {}
  ~DiskHold() { Release(); }
  DiskHold(const DiskHold&) = delete;
  DiskHold& operator=(const DiskHold&) = delete;

  void Hold(std::chrono::milliseconds stall) {
    Release();
    io_.Hold(scope_);
    released_ = false;
    guard_ = std::thread([this, stall] {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, stall, [this] { return released_; });
      io_.Release();
    });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    if (guard_.joinable()) guard_.join();
  }

 private:
  recordingio::ControlledIo& io_;
  const ControlledIo::HoldScope scope_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = true;
  std::thread guard_;
};

}  // namespace recordingio
