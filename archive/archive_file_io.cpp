/*
 * Carries out the archive's file operations with POSIX calls and builds whole-file reading,
 * whole-file replacement and folder creation on them. The interface methods report failure as a
 * negative errno in the same value that carries a descriptor, size or count; the free functions
 * built on them return a positive error code instead. Open and OpenForUpdate take a non-blocking
 * flock that belongs to the descriptor, so each successful open needs its Close to give the lock
 * up.
 */
#include "archive/archive_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

namespace archive {
namespace {

class PosixFileIo final : public ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    const int fd = forWriting ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                              : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // Lock first, empty afterwards, so that a file held by someone else is never cut short.
    if (::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return -err;
    }
    // A file that is already empty is left as it is: cutting it to nought would gain nothing,
    // and on ext4 it marks the file to be flushed to disk when it is closed.
    struct stat st {};
    // If the size cannot be read the file is cut anyway, so that a writer does not start over old
    // content.
    if (forWriting && (::fstat(fd, &st) != 0 || st.st_size != 0) && ::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return -err;
    }
    return fd;
  }

  void Close(int fd) override {
    if (fd >= 0) ::close(fd);
  }

  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    // A larger offset would not fit in off_t.
    if (offset > uint64_t(std::numeric_limits<off_t>::max())) return -EINVAL;
    // pread may deliver less than asked, so the loop goes on until the count is reached or the
    // file ends. An error after some bytes returns only the error, not the bytes done.
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return int64_t(done);
  }

  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    if (offset > uint64_t(std::numeric_limits<off_t>::max())) return -EINVAL;
    size_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      // No progress without an error would otherwise loop for ever.
      if (n == 0) return -EIO;
      done += size_t(n);
    }
    return int64_t(done);
  }

  int64_t Size(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -errno;
    return int64_t(st.st_size);
  }
};

}  // namespace

int ArchiveFileIo::OpenForUpdate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -errno;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

int ArchiveFileIo::Sync(int fd) {
  return ::fdatasync(fd) == 0 ? 0 : -errno;
}

int ArchiveFileIo::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

int ArchiveFileIo::Remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : -errno;
}

int ArchiveFileIo::Truncate(int fd, uint64_t size) {
  if (size > uint64_t(std::numeric_limits<off_t>::max())) return -EINVAL;
  return ::ftruncate(fd, off_t(size)) == 0 ? 0 : -errno;
}

int ArchiveFileIo::SyncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int rc = ::fsync(fd) == 0 ? 0 : -errno;
  ::close(fd);
  return rc;
}

int ArchiveFileIo::MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : -errno;
}

int ArchiveFileIo::RemoveFolder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 ? 0 : -errno;
}

int64_t ArchiveFileIo::FreeBytes(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return -errno;
  // f_bavail counts units of f_frsize: 1000 units of 4096 give 4096000 bytes.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int MakeFoldersThrough(ArchiveFileIo& io, const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return ENOENT;
  // Tries the deepest folder first and climbs only on ENOENT. With just "/a" present, "/a/b/c"
  // fails, the recursion makes "/a/b", and the second attempt makes "/a/b/c".
  int rc = io.MakeFolder(folder);
  if (rc == -ENOENT) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return ENOENT;
    if (const int up = MakeFoldersThrough(io, folder.substr(0, slash)); up != 0) return up;
    rc = io.MakeFolder(folder);
  }
  if (rc == -EEXIST) {
    struct stat st {};
    // Another program may have made the folder in the meantime, which is as good as making it
    // here. A symbolic link to a folder counts as well, since stat follows it.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  }
  return -rc;
}

ArchiveFileIo& PosixArchiveFileIo() {
  static PosixFileIo io;
  return io;
}

int ReadFileThrough(ArchiveFileIo& io, const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = io.Open(path, false);
  if (fd < 0) return -fd;
  int rc = 0;
  const int64_t size = io.Size(fd);
  if (size < 0) {
    rc = static_cast<int>(-size);
  } else {
    // Read to the end, whatever the size said: a file that grew meanwhile is read whole.
    bytes.resize(static_cast<size_t>(size) + 1);
    size_t done = 0;
    for (;;) {
      // A full buffer would ask for 0 bytes, and the answer 0 would pass for the end of the file.
      // For 100 bytes the buffer has 101, so the second read finds the end without growing.
      if (done == bytes.size()) bytes.resize(bytes.size() * 2);
      const int64_t n = io.ReadAt(fd, bytes.data() + done, bytes.size() - done, done);
      if (n < 0) {
        rc = static_cast<int>(-n);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    // After a failed read the caller gets an empty string, not the first part.
    bytes.resize(rc == 0 ? done : 0);
  }
  io.Close(fd);
  return rc;
}

int ReplaceFileThrough(ArchiveFileIo& io, const std::string& path, std::string_view bytes, bool durable) {
  static std::atomic<uint32_t> serial{0};  // two writers of one process never share a temporary file
  return ReplaceFileThrough(
      io, path, path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(serial.fetch_add(1)), bytes,
      durable);
}

int ReplaceFileThrough(ArchiveFileIo& io, const std::string& path, const std::string& temp,
                       std::string_view bytes, bool durable) {
  const int fd = io.Open(temp, true);
  // The temporary file is not removed here: on EBUSY it is in use by another holder of the lock.
  if (fd < 0) return -fd;
  int rc = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t n = io.WriteAt(fd, bytes.data() + done, bytes.size() - done, done);
    if (n < 0) {
      rc = static_cast<int>(-n);
      break;
    }
    if (n == 0) {
      rc = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, since after a crash the target's name could otherwise stand for
  // data that never reached the disk.
  if (rc == 0 && durable) rc = -io.Sync(fd);
  io.Close(fd);
  if (rc == 0) rc = -io.Rename(temp, path);
  if (rc != 0) io.Remove(temp);
  return rc;
}

}  // namespace archive
