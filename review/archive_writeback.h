// Writing a reviewed channel's view back into its archive file "AdapterParametrs".
//
// The static windows let the user move and resize the window and switch the value display; those
// choices are kept with the recording. Everything else in the file is what the measuring program
// recorded, and the review program must not change it: the record in memory holds values the
// review computed for itself (the decoder-off flag, the extra-quantity mode of a value table) and
// is 1,845 bytes long where the file has 1,843.
//
// So only the record's view bytes go back: the placement (Left, Top, Width, Height, WindowState at
// offsets 1666..1685) and the view flags (LegendSS, LegendMS, BigValuePanels, LeftValuePanels,
// GridPanel at 1686..1699), as one positioned write of those 34 bytes, and only when they differ
// from the file's. The file is never created, never truncated and keeps its length and every other
// byte. A failure is logged (the review goes on); nothing is shown.
//
// GUI thread or any one thread; the call takes no lock and opens the file only for its duration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

struct ChannelConfig;

namespace review {

// The patched range of the record.
inline constexpr size_t kViewBytesOffset = 1666;
inline constexpr size_t kViewBytesEnd = 1700;  // one past GridPanel
inline constexpr size_t kViewBytesSize = kViewBytesEnd - kViewBytesOffset;

// The file operations of the patcher, so that a test can hand in files that fail.
class WritebackFileIo {
 public:
  virtual ~WritebackFileIo() = default;
  // Opens an existing file for reading and writing (never creates it). Descriptor or -errno.
  virtual int OpenExisting(const std::filesystem::path& path) = 0;
  virtual void Close(int fd) = 0;
  // Bytes transferred, or -errno.
  virtual int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) = 0;
};
// The real files.
WritebackFileIo& PosixWritebackFileIo();

enum class WritebackResult {
  kUnchanged,  // the file already holds the record's view bytes: nothing written
  kWritten,    // the view bytes were written
  kFailed,     // the file could not be opened, read or written, or is too short (logged)
};

// Writes the view bytes of `config` into the record file `file` when they differ. `tag` names the
// caller in the log line. io: the file operations (null: the real files).
WritebackResult WriteArchiveViewBytes(const std::filesystem::path& file, const ChannelConfig& config,
                                      const char* tag, WritebackFileIo* io = nullptr);

}  // namespace review
