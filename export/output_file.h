// An export's output file: written as "<name>.part" through a buffer of its own, in large blocks
// at 64-bit offsets, and renamed to its name only when the export completed. An interrupted or
// failed export leaves what it wrote in the ".part" file and any earlier complete file in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "archive/archive_file_io.h"

namespace exporting {

inline constexpr char kPartSuffix[] = ".part";

class OutputFile {
 public:
  // io: the file operations (null: the real files), not owned.
  explicit OutputFile(size_t bufferSize = 1 << 20, archive::ArchiveFileIo* io = nullptr);
  ~OutputFile();  // flushes and closes; the ".part" file stays
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates "<path>.part" anew. 0 or the system error code.
  int32_t Create(const std::filesystem::path& path);
  bool IsOpen() const { return fd_ >= 0; }

  // Appends to the buffer; full buffers are written. False once a write has failed.
  bool Append(std::string_view bytes) { return Append(bytes.data(), bytes.size()); }
  bool Append(const void* data, size_t count) {
    if (used_ + count > capacity_ || error_ != 0 || fd_ < 0) return AppendPastBuffer(data, count);
    std::memcpy(buffer_.get() + used_, data, count);  // a few bytes at a time from the WAV export
    used_ += count;
    return true;
  }
  // Room for count bytes at the end of the buffer, for the caller to fill at once (the buffer is
  // written out first when it cannot take them). Null once a write has failed, or when count is
  // more than the buffer holds.
  char* AppendInPlace(size_t count) {
    if (used_ + count > capacity_ || error_ != 0 || fd_ < 0) {
      if (!MakeRoom(count)) return nullptr;
    }
    char* p = buffer_.get() + used_;
    used_ += count;
    return p;
  }
  // Writes the buffer out. 0 or the system error code.
  int32_t Flush();
  // Writes bytes at an offset already written (a header), after a flush. 0 or the error code.
  int32_t WriteAt(uint64_t offset, const void* data, size_t count);

  // Flushes, closes and renames "<path>.part" over "<path>". 0 or the system error code.
  int32_t Commit();
  // Flushes and closes; the ".part" file keeps what was written.
  void Abandon();
  // Closes and removes the ".part" file this object created (a path it failed to create is left alone).
  void Discard();

  // Write failures are reported on standard error instead of the debug log.
  void SetFailuresToStderr(bool on) { failuresToStderr_ = on; }

  uint64_t Size() const { return written_ + used_; }  // bytes appended so far
  bool Failed() const { return error_ != 0; }
  int32_t Error() const { return error_; }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path PartPath() const;

 private:
  int32_t WriteRaw(const void* data, size_t count, uint64_t offset);
  bool AppendPastBuffer(const void* data, size_t count);  // Append when the buffer cannot take it
  bool MakeRoom(size_t count);                            // AppendInPlace when the buffer cannot take it
  void Close();

  archive::ArchiveFileIo* io_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // made by Create
  size_t used_ = 0;
  std::filesystem::path path_;
  int fd_ = -1;
  bool created_ = false;  // this object made "<path>.part" (Discard removes nothing else)
  uint64_t written_ = 0;
  int32_t error_ = 0;
  bool failuresToStderr_ = false;
};

}  // namespace exporting
