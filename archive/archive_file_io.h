// The file operations of the channel files, behind one small interface so that a test can hand
// in files that fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace archive {

class ArchiveFileIo {
 public:
  virtual ~ArchiveFileIo() = default;
  // Opens for writing (created, or emptied when present) or for reading (existing files only).
  // A file open for writing is locked against every other open; files open for reading only
  // against a writer. Returns the descriptor, or -errno (EBUSY when the lock is held elsewhere).
  virtual int Open(const std::string& path, bool forWriting) = 0;
  virtual void Close(int fd) = 0;
  // Bytes transferred (a short read only at the end of the file), or -errno.
  virtual int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) = 0;
  // The file's size, or -errno.
  virtual int64_t Size(int fd) = 0;
};

// The real files.
ArchiveFileIo& PosixArchiveFileIo();

}  // namespace archive
