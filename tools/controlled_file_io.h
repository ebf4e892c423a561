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
    if (!forWriting) return Gone() ? -EIO : Remember(archive::PosixArchiveFileIo().Open(path, false), path);
    Change change(*this);
    if (!change) return -EIO;
    FreeBytesOf(path);  // emptied
    return Remember(archive::PosixArchiveFileIo().Open(path, true), path);
  }
  int OpenForUpdate(const std::string& path) override {
    Pass(Operation::kOpen, path);
    if (Gone()) return -EIO;
    return Remember(archive::ArchiveFileIo::OpenForUpdate(path), path);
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
    int rc = -EIO;
    {
      Change change(*this);
      if (change) {
        FreeBytesOf(to);  // replaced
        rc = archive::ArchiveFileIo::Rename(from, to);
      }
    }
    if (afterRename) afterRename(from, to, rc);
    return rc;
  }
  int Remove(const std::string& path) override {
    Pass(Operation::kRemove, path);
    if (onRemove) onRemove(path);
    int rc = -EIO;
    {
      Change change(*this);
      if (change) {
        FreeBytesOf(path);
        rc = archive::ArchiveFileIo::Remove(path);
      }
    }
    if (afterRemove) afterRemove(path, rc);
    return rc;
  }
  int Truncate(int fd, uint64_t size) override {
    Change change(*this);
    return change ? archive::ArchiveFileIo::Truncate(fd, size) : -EIO;
  }
  int Sync(int fd) override {
    Pass(Operation::kSync, PathOf(fd));
    if (Gone()) return -EIO;
    return skipFlushes.load() ? 0 : archive::ArchiveFileIo::Sync(fd);
  }
  int SyncFolder(const std::string& path) override {
    Pass(Operation::kSyncFolder, path);
    if (Gone()) return -EIO;
    return skipFlushes.load() ? 0 : archive::ArchiveFileIo::SyncFolder(path);
  }
  int MakeFolder(const std::string& path) override {
    Pass(Operation::kMakeFolder, path);
    if (failFolders.load()) return -EACCES;
    Change change(*this);
    return change ? archive::ArchiveFileIo::MakeFolder(path) : -EIO;
  }
  int RemoveFolder(const std::string& path) override {
    Pass(Operation::kRemoveFolder, path);
    Change change(*this);
    return change ? archive::ArchiveFileIo::RemoveFolder(path) : -EIO;
  }
  int64_t FreeBytes(const std::string& folder) override {
    Pass(Operation::kFreeSpace, folder);
    if (Gone()) return -EIO;
    {
      std::lock_guard<std::mutex> lk(diskLock_);
      if (full_) return int64_t(freeBytes_);
    }
    return archive::ArchiveFileIo::FreeBytes(folder);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    WaitForReads();
    if (Gone()) return -EIO;
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    Pass(Operation::kWrite, PathOf(fd));
    if (throwOnWrite.load()) throw std::runtime_error("injected");
    if (failWrites.load() || (failWritesTo && failWritesTo(PathOf(fd)))) return -EIO;
    Change change(*this);
    if (!change) {
      // Killed here: the write torn in half, as a kill inside pwrite leaves it.
      if (change.KillsHere() && count > 1)
        archive::PosixArchiveFileIo().WriteAt(fd, buffer, count / 2, offset);
      return -EIO;
    }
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

  // A kill at the n-th operation that changes what is on the disk (counted from 1 over every
  // thread: a file made or emptied, a write, a rename, a removal, a cut, a folder made or removed;
  // 0: none): it does not happen (a write is torn in half), `onKill` runs with the disk as the kill
  // leaves it while every other change waits, and from then on every operation fails with EIO, as
  // for a process that is gone. Set before the files are used.
  void KillAt(uint64_t n, std::function<void()> onKill) {
    std::lock_guard<std::mutex> lk(changeLock_);
    killAt_ = n;
    onKill_ = std::move(onKill);
  }
  // Operations that changed the disk (or would have) so far.
  uint64_t Changes() {
    std::lock_guard<std::mutex> lk(changeLock_);
    return changes_;
  }
  bool Killed() { return gone_.load(); }

  // The disk fills at a write to a file the test names (after `skip` such writes): see above.
  void FillDiskAt(std::function<bool(const std::string& path)> when, int skip = 0) {
    std::lock_guard<std::mutex> lk(diskLock_);
    fillWhen_ = std::move(when);
    fillSkip_ = skip;
  }
  // The disk is full from now on, with `freeBytes` left for files to grow by: a disk already full
  // (0), or one with less room than a recording's reserve. Removed files free their bytes again.
  void FillDiskNow(uint64_t freeBytes = 0) {
    std::lock_guard<std::mutex> lk(diskLock_);
    full_ = true;
    freeBytes_ = freeBytes;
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
  // Flushes report success without waiting for the disk: for tests of what a failure or a kill of
  // the process leaves, which no flush changes, run many times over.
  std::atomic<bool> skipFlushes{false};
  std::atomic<bool> failFolders{false};  // MakeFolder refused (EACCES)
  std::atomic<bool> failWrites{false};
  // Writes to the files it names (by the path they were opened with) fail with EIO (any thread; set
  // before the files are used, and let it read what it goes by atomically).
  std::function<bool(const std::string& path)> failWritesTo;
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
  // One operation that changes the disk, counted under the kill's plan and done while no other
  // such operation runs: false when the process is gone or is killed at it (KillsHere).
  class Change {
   public:
    explicit Change(ControlledIo& io) : io_(io), lock_(io.changeLock_) {
      if (io_.gone_.load()) return;
      here_ = ++io_.changes_ == io_.killAt_;
      ok_ = !here_;
    }
    ~Change() {
      if (!here_) return;
      io_.gone_ = true;
      if (io_.onKill_) io_.onKill_();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    explicit operator bool() const { return ok_; }
    bool KillsHere() const { return here_; }

   private:
    ControlledIo& io_;
    std::lock_guard<std::mutex> lock_;
    bool here_ = false;
    bool ok_ = false;
  };
  bool Gone() const { return gone_.load(); }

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
  int Remember(int fd, const std::string& path) {
    if (fd < 0) return fd;
    std::lock_guard<std::mutex> lk(diskLock_);
    paths_[fd] = path;
    return fd;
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

  std::mutex changeLock_;
  uint64_t changes_ = 0;  // changeLock_
  uint64_t killAt_ = 0;   // changeLock_
  std::function<void()> onKill_;
  std::atomic<bool> gone_{false};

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
