#include "transducer/protocol_writer.h"

#include <string>
#include <utility>

#include "platform/thread_name.h"

namespace transducer {

int WriteProtocolFile(archive::ArchiveFileIo& io, const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  // A temporary file a kill left behind is emptied by the opening.
  if (const int rc = archive::ReplaceFileThrough(io, file.string(), temp.string(), bytes, true); rc != 0)
    return rc;
  // The rename itself reaches the disk with the folder; a failure here leaves a complete file.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  return -io.SyncFolder(folder.string());
}

TProtocolWriter::TProtocolWriter(std::filesystem::path file, platform::RtfDocument initial,
                                 archive::ArchiveFileIo* io, ProtocolWriterTiming timing,
                                 std::function<void(int error)> onFailure)
    : file_(std::move(file)),
      io_(io != nullptr ? *io : archive::PosixArchiveFileIo()),
      timing_(timing),
      onFailure_(std::move(onFailure)),
      initial_(std::move(initial)) {
  thread_ = std::thread([this] { Run(); });
}

TProtocolWriter::~TProtocolWriter() {
  Stop();
}

void TProtocolWriter::Append(platform::RtfLine line) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (stop_) return;
    pending_.push_back(std::move(line));
    ++appended_;
  }
  cv_.notify_all();
}

void TProtocolWriter::Finish() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
}

int TProtocolWriter::Stop() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (stopped_) return stopResult_;
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lk(m_);
  stopped_ = true;
  stopResult_ = dirty_ ? lastError_ : 0;
  return stopResult_;
}

bool TProtocolWriter::WaitWritten(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, limit, [&] { return written_ == appended_ || stop_; }) && written_ == appended_;
}

uint64_t TProtocolWriter::WritesDone() const {
  std::lock_guard<std::mutex> lk(m_);
  return writes_;
}

int TProtocolWriter::LastError() const {
  std::lock_guard<std::mutex> lk(m_);
  return lastError_;
}

size_t TProtocolWriter::LinesHeld() const {
  std::lock_guard<std::mutex> lk(m_);
  return linesHeld_;
}

size_t TProtocolWriter::BytesHeld() const {
  std::lock_guard<std::mutex> lk(m_);
  return bytesHeld_;
}

void TProtocolWriter::Run() {
  platform::SetCurrentThreadName("protocol-save");
  // The lines the file held at the start: encoded here, off the GUI thread, and let go.
  for (const platform::RtfLine& line : initial_.lines) rtf_.Add(line);
  initial_ = platform::RtfDocument{};
  uint64_t taken = 0;    // lines taken over into rtf_, counted as appended_ counts them
  bool failing = false;  // the last write failed; the next waits `retry`
  for (;;) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return stop_ || !pending_.empty() || dirty_; });
    if (!stop_) {
      // Lines come in bursts (a start, a recording's notices): one write for the burst.
      const auto until = std::chrono::steady_clock::now() + (failing ? timing_.retry : timing_.coalesce);
      cv_.wait_until(lk, until, [&] { return stop_; });
    }
    const bool stopping = stop_;
    std::vector<platform::RtfLine> lines;
    lines.swap(pending_);
    taken += lines.size();
    if (!lines.empty()) dirty_ = true;
    const bool write = dirty_;
    lk.unlock();

    for (const platform::RtfLine& line : lines) rtf_.Add(line);
    lines = {};
    int rc = 0;
    if (write) rc = WriteProtocolFile(io_, file_, rtf_.Text());

    bool tell = false;
    lk.lock();
    linesHeld_ = rtf_.LineCount();
    bytesHeld_ = rtf_.HeldBytes();
    if (write) {
      lastError_ = rc;
      if (rc == 0) {
        ++writes_;
        written_ = taken;
        dirty_ = false;
        failing = false;
      } else {
        tell = !failing;
        failing = true;
      }
    }
    lk.unlock();
    cv_.notify_all();
    if (tell && onFailure_) onFailure_(rc);
    if (stopping) return;
  }
}

}  // namespace transducer
