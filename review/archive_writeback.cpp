/*
 * Compares the view range of a serialized channel record with the same bytes on disk and
 * overwrites them in place when they differ. File access goes through WritebackFileIo, either the
 * caller's or the POSIX one here. Errors come back from it as negative errno values, which are
 * logged as positive codes and turned into kFailed.
 */
#include "review/archive_writeback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "channels/recording/channel_config.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"
#include "platform/utf8.h"

namespace review {

namespace {

class PosixIo final : public WritebackFileIo {
 public:
  int OpenExisting(const std::filesystem::path& path) override {
    // Without O_CREAT and O_TRUNC a missing file is an error and an existing one keeps its
    // contents.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
  }
  void Close(int fd) override { ::close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, count - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -errno;
      // End of file ends the loop with a short count, which the caller has to compare with what it
      // asked for.
      if (n == 0) break;
      done += size_t(n);
    }
    return int64_t(done);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    size_t done = 0;
    while (done < count) {
      const ssize_t n =
          ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -errno;
      // A write that makes no progress becomes an error, since retrying it could loop forever.
      if (n == 0) return -EIO;
      done += size_t(n);
    }
    return int64_t(done);
  }
};

// The log line of a failed write-back: the error code and its text (at most 100 characters).
void LogFailure(const char* tag, const std::filesystem::path& file, int error) {
  std::string text = SystemErrorText(error);
  // A byte offset advanced by whole code points, so the cut does not split a UTF-8 character.
  size_t end = 0;
  for (size_t characters = 0; end < text.size() && characters < 100; ++characters)
    platform::NextCodePoint(text, end);
  text.resize(end);
  DbgPrintf(1, tag, "Ошибка завершения операции WriteFile в файле %s. KodOsh=%.08x\r\nТекст=%s",
            file.string().c_str(), static_cast<unsigned>(error), text.c_str());
}

}  // namespace

WritebackFileIo& PosixWritebackFileIo() {
  static PosixIo io;
  return io;
}

WritebackResult WriteArchiveViewBytes(const std::filesystem::path& file, const ChannelConfig& config,
                                      const char* tag, WritebackFileIo* io) {
  WritebackFileIo& f = io != nullptr ? *io : PosixWritebackFileIo();
  const ChannelConfigImage image = SerializeChannelConfig(config);
  // Points into image, which therefore has to live until the write is done.
  const uint8_t* wanted = image.data() + kViewBytesOffset;

  const int fd = f.OpenExisting(file);
  if (fd < 0) {
    LogFailure(tag, file, -fd);
    return WritebackResult::kFailed;
  }
  std::array<uint8_t, kViewBytesSize> stored{};
  WritebackResult result = WritebackResult::kUnchanged;
  const int64_t got = f.ReadAt(fd, stored.data(), stored.size(), kViewBytesOffset);
  // The sign is tested first: cast to size_t, a negative error would become a huge count.
  if (got < 0 || size_t(got) != stored.size()) {
    // A file that ends before the view bytes is not a record this program wrote: left alone.
    LogFailure(tag, file, got < 0 ? int(-got) : EINVAL);
    result = WritebackResult::kFailed;
  } else if (!std::equal(stored.begin(), stored.end(), wanted)) {
    const int64_t put = f.WriteAt(fd, wanted, kViewBytesSize, kViewBytesOffset);
    if (put < 0 || size_t(put) != kViewBytesSize) {
      LogFailure(tag, file, put < 0 ? int(-put) : EIO);
      result = WritebackResult::kFailed;
    } else {
      result = WritebackResult::kWritten;
    }
  }
  // The paths after a successful open all meet here, so the descriptor is closed once.
  f.Close(fd);
  return result;
}

}  // namespace review
