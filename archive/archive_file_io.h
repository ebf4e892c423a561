// The file operations of the channel files, behind one small interface so that a test can hand
// in files that fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

  // The operations that keep a recording readable after a crash (see the journal of
  // TDirectAccess). Their defaults act on the real files, so a test's wrapper of the real files
  // needs to override only what it makes fail.
  //
  // Opens an existing file for reading and writing as it stands (nothing is emptied), locked as
  // a file open for writing. The descriptor, or -errno (EBUSY when the lock is held elsewhere).
  virtual int OpenForUpdate(const std::string& path);
  // Makes the file's data durable (fdatasync). 0 or -errno.
  virtual int Sync(int fd);
  // Renames over an existing target in one step. 0 or -errno.
  virtual int Rename(const std::string& from, const std::string& to);
  // Removes a file. 0 or -errno (ENOENT when it is not there).
  virtual int Remove(const std::string& path);
  // Cuts the file (open for writing or update) to `size` bytes. 0 or -errno.
  virtual int Truncate(int fd, uint64_t size);
  // Makes the folder's entries (files made, renamed or removed in it) durable. 0 or -errno.
  virtual int SyncFolder(const std::string& path);

  // The folders of an experiment and the room left for it.
  //
  // Makes one folder (its parent must exist). 0, or -errno (-EEXIST when something of that name
  // is there already).
  virtual int MakeFolder(const std::string& path);
  // Removes an empty folder. 0 or -errno.
  virtual int RemoveFolder(const std::string& path);
  // The bytes an unprivileged writer may still put on the folder's file system, or -errno.
  virtual int64_t FreeBytes(const std::string& folder);
};

// Makes the folder and every missing folder above it through io. 0 or the system error code of
// the step that failed (EEXIST when a file stands where a folder is wanted).
int MakeFoldersThrough(ArchiveFileIo& io, const std::string& path);

// The real files.
ArchiveFileIo& PosixArchiveFileIo();

// Reads the whole file through io into bytes. 0, or the system error code (ENOENT when there is
// no such file).
int ReadFileThrough(ArchiveFileIo& io, const std::string& path, std::string& bytes);

// Writes the bytes as the whole file through io: into a temporary file beside it ("<name>.tmp"
// and a serial of the process) that is renamed over it, so a reader or a crash sees the earlier
// content or the new one, never a part. durable: made durable before the rename. A write cut
// short is carried on, so the error is the one the disk gives (ENOSPC on a full disk). 0, or the
// system error code of the step that failed (the target is then as it was, the temporary file
// removed).
int ReplaceFileThrough(ArchiveFileIo& io, const std::string& path, std::string_view bytes, bool durable);
// The same through a temporary file of the caller's choosing (one a kill may leave, for the next
// write to take over).
int ReplaceFileThrough(ArchiveFileIo& io, const std::string& path, const std::string& temp,
                       std::string_view bytes, bool durable);

}  // namespace archive
