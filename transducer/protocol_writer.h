// Keeps the work protocol's file (Protokol.rtf) up to date while the program runs, so that a kill
// or a power cut loses at most the last second of lines.
//
// The GUI thread hands each new line over (Append: a short lock, never a disk operation); the
// writer's own thread ("protocol-save") gathers the lines of a burst for `coalesce` and writes the
// whole document: a temporary file beside the target ("<name>.tmp"), its data synced, renamed over
// the target, the folder synced. The target is thus always a complete RTF file, the old one or the
// new one. The thread keeps no copy of the lines: it encodes each line once, when it takes it over,
// and keeps the encoded text (platform::RtfAppendWriter), of which each write makes the file. A write that
// fails (a full disk, a folder gone) leaves the target as it was and keeps every line for the next attempt,
// `retry` later or when the writer stops; the first failure after a good write (or after the start) is told
// through `onFailure`, on the writer's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_file_io.h"
#include "platform/rtf.h"

namespace transducer {

struct ProtocolWriterTiming {
  std::chrono::milliseconds coalesce{300};  // a line waits this long for the lines after it
  std::chrono::milliseconds retry{2000};    // the pause after a failed write
};

// Replaces file's contents with bytes through io, durably, in the steps above. 0, or the errno of
// the step that failed (the temporary file is then removed and the target left as it was).
int WriteProtocolFile(archive::ArchiveFileIo& io, const std::filesystem::path& file, std::string_view bytes);

class TProtocolWriter {
 public:
  // initial: the lines the file already holds (nothing is written until a line is appended).
  // io: the file operations (the real files when null; not owned, outlives the writer).
  TProtocolWriter(std::filesystem::path file, platform::RtfDocument initial, archive::ArchiveFileIo* io,
                  ProtocolWriterTiming timing, std::function<void(int error)> onFailure);
  // Stop().
  ~TProtocolWriter();
  TProtocolWriter(const TProtocolWriter&) = delete;
  TProtocolWriter& operator=(const TProtocolWriter&) = delete;

  // A line for the file; any thread. Ignored once stopped.
  void Append(platform::RtfLine line);
  // Writes what is not on disk yet, once more, without the coalescing pause, and ends the thread.
  // 0, or the errno of that last write. A second call returns the first call's result.
  int Stop();
  // As Stop, without waiting: the thread makes that last write and ends by itself (lines appended
  // from now on are ignored); Stop, or the destructor, then joins it and gives the result. Never
  // waits on the disk (the main window's close on the GUI thread).
  void Finish();
  // Waits until every line appended so far is on disk, at most `limit`; false when it is not.
  bool WaitWritten(std::chrono::milliseconds limit);

  const std::filesystem::path& File() const { return file_; }
  // Successful writes so far, and the errno of the last attempt (0 when it succeeded).
  uint64_t WritesDone() const;
  int LastError() const;
  // Lines the thread has taken over (the initial ones included), and the bytes their encoded text
  // holds.
  size_t LinesHeld() const;
  size_t BytesHeld() const;

 private:
  void Run();

  const std::filesystem::path file_;
  archive::ArchiveFileIo& io_;
  const ProtocolWriterTiming timing_;
  const std::function<void(int)> onFailure_;

  platform::RtfDocument initial_;  // the file's lines, until the thread has encoded them
  platform::RtfAppendWriter rtf_;  // the writer thread's: every line taken over, encoded

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<platform::RtfLine> pending_;  // appended, not yet taken over by the thread
  uint64_t appended_ = 0;                   // lines appended (pending ones included)
  uint64_t written_ = 0;                    // lines on disk, as of the last good write
  uint64_t writes_ = 0;
  size_t linesHeld_ = 0;
  size_t bytesHeld_ = 0;
  int lastError_ = 0;
  int stopResult_ = 0;
  bool dirty_ = false;  // lines taken over that the file does not hold yet
  bool stop_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace transducer
