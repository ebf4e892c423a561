/*
 * Gathers appended bytes in a buffer and writes them to a ".part" file that Commit renames.
 * written_ is the file offset of the buffer's first byte and used_ the bytes waiting in it. Create
 * comes first; a write error stays in error_ and blocks appends and flushes until the next Create.
 */
#include "export/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"

namespace exporting {

OutputFile::OutputFile(size_t bufferSize, archive::ArchiveFileIo* io)
    : io_(io ? io : &archive::PosixArchiveFileIo()), capacity_(bufferSize > 0 ? bufferSize : 1) {}

OutputFile::~OutputFile() {
  Abandon();
}

std::filesystem::path OutputFile::PartPath() const {
  std::filesystem::path p = path_;
  p += kPartSuffix;
  return p;
}

int32_t OutputFile::Create(const std::filesystem::path& path) {
  Close();
  path_ = path;
  created_ = false;
  written_ = 0;
  error_ = 0;
  used_ = 0;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  const int fd = io_->Open(PartPath().string(), true);
  if (fd < 0) {
    // A negative result carries the error code with its sign turned: -13 is stored as 13.
    error_ = -fd;
    return error_;
  }
  fd_ = fd;
  created_ = true;
  return 0;
}

int32_t OutputFile::WriteRaw(const void* data, size_t count, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    // A write may take only part of the bytes: if 60 of 100 go out, the next round writes 40 at
    // offset + 60.
    const int64_t n = io_->WriteAt(fd_, p, count, offset);
    if (n <= 0) {
      // A write of 0 bytes counts as EIO; otherwise the loop would never end.
      const int32_t code = n < 0 ? static_cast<int32_t>(-n) : EIO;
      // The cause in the user's words (the table's texts are short: no cut inside a character).
      const std::string cause = SystemErrorText(code);
      if (failuresToStderr_)
        std::fprintf(stderr, "Ошибка завершения операции WriteFile. KodOsh=%.08x\r\nТекст=%s\n",
                     static_cast<unsigned>(code), cause.c_str());
      else
        DbgPrintf(1, "OutputFile::Write", "Ошибка завершения операции WriteFile. KodOsh=%.08x\r\nТекст=%s",
                  static_cast<unsigned>(code), cause.c_str());
      return code;
    }
    p += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

bool OutputFile::AppendPastBuffer(const void* data, size_t count) {
  if (error_ != 0 || fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  // With a capacity of 100 and 80 bytes used, 30 more cause a flush and then go into the empty
  // buffer, while 100 or more are written directly. Flushing first keeps the bytes in order.
  if (used_ + count > capacity_) {
    if (Flush() != 0) return false;
    if (count >= capacity_) {
      error_ = WriteRaw(p, count, written_);
      if (error_ != 0) return false;
      written_ += count;
      return true;
    }
  }
  std::memcpy(buffer_.get() + used_, p, count);
  used_ += count;
  return true;
}

bool OutputFile::MakeRoom(size_t count) {
  if (error_ != 0 || fd_ < 0 || count > capacity_) return false;
  return used_ + count <= capacity_ || Flush() == 0;
}

int32_t OutputFile::Flush() {
  if (error_ != 0) return error_;
  if (fd_ < 0) return EBADF;
  if (used_ == 0) return 0;
  error_ = WriteRaw(buffer_.get(), used_, written_);
  if (error_ == 0) written_ += used_;
  // The buffer is emptied even after a failed write: those bytes are dropped, and error_ keeps
  // later data from following the hole.
  used_ = 0;
  return error_;
}

int32_t OutputFile::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (fd_ < 0) return EBADF;
  // Buffered bytes go out first, so an offset among them already exists in the file. written_ does
  // not move with the write below, so bytes placed at or past the end would be overwritten by the
  // next flush.
  const int32_t flushed = Flush();
  if (flushed != 0) return flushed;
  const int32_t code = WriteRaw(data, count, offset);
  if (code != 0) error_ = code;
  return code;
}

void OutputFile::Close() {
  if (fd_ >= 0) {
    io_->Close(fd_);
    fd_ = -1;
  }
}

int32_t OutputFile::Commit() {
  const int32_t flushed = Flush();
  // Closed even when the flush failed. created_ stays set, so Discard can still remove the ".part"
  // file after a failed Commit.
  Close();
  if (flushed != 0) return flushed;
  std::error_code ec;
  std::filesystem::rename(PartPath(), path_, ec);
  if (ec) {
    error_ = ec.value() != 0 ? ec.value() : EIO;
    return error_;
  }
  return 0;
}

void OutputFile::Abandon() {
  // After Commit or Discard the file is closed, and the destructor's call ends here.
  if (fd_ < 0) return;
  if (error_ == 0) Flush();
  Close();
}

void OutputFile::Discard() {
  Close();
  // Unwritten bytes are dropped without a flush, as the file is to be removed.
  used_ = 0;
  if (created_) {
    std::error_code ec;
    std::filesystem::remove(PartPath(), ec);
    created_ = false;
  }
}

}  // namespace exporting
