// The work protocol of the main window: a read-only QTextEdit that shows one coloured line per
// entry, and the model of those lines (platform/rtf.h) from which the file Protokol.rtf is
// written. Every line added is kept in the model and in the view; none is dropped. Once KeepSaved
// is called, every line added also reaches the file within about a second, written by a thread of
// its own (transducer/protocol_writer.h), so the file holds the lines shown even after a kill.
#pragma once

#include <QTextCharFormat>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "channels/recording/host.h"
#include "platform/rtf.h"
#include "transducer/protocol_writer.h"

class QTextEdit;

namespace transducer {

// The result of loading a stored protocol.
enum class ProtocolLoad { Loaded, Missing, Unreadable };

// A stored protocol as read: its lines (Loaded), or the reason it could not be read (Unreadable:
// an I/O error, not rich text, damaged; in Russian).
struct ProtocolRead {
  ProtocolLoad status = ProtocolLoad::Missing;
  platform::RtfDocument doc;
  std::string error;
};
// Reads and parses the whole file through io (the real files when null). It waits for the disk:
// a runner's thread, never the GUI thread.
ProtocolRead ReadProtocolFile(const std::filesystem::path& file, archive::ArchiveFileIo* io = nullptr);

class TWorkProtocol {
 public:
  // view: the control the lines are shown in (not owned).
  explicit TWorkProtocol(QTextEdit* view);
  // Ends the saving (StopSaving).
  ~TWorkProtocol();
  TWorkProtocol(const TWorkProtocol&) = delete;
  TWorkProtocol& operator=(const TWorkProtocol&) = delete;

  // One line "hh:mm:ss text" (channel 0) or "hh:mm:ss Канал-n. text" in the colour; the view
  // scrolls to its end.
  void AddLine(int hour, int minute, int second, int32_t channel, std::string_view text, TColor colour);
  // A line already formatted.
  void AddFormattedLine(std::string_view line, TColor colour);

  // Puts the file's lines (as ReadProtocolFile read them) before the lines the model holds (those
  // added while the file was read), in the model and the view. Unreadable leaves both as they were
  // and puts the reason in error. Called before KeepSaved.
  ProtocolLoad Load(ProtocolRead read, std::string& error);
  // Writes the model through a temporary file beside the target and a rename; false when any
  // step fails (the target is then left as it was).
  bool Save(const std::filesystem::path& file) const;

  // From now on the model is kept in `file`: the lines Load took from the file are taken as the
  // file's, those added since are written at once, and each line added is written within
  // timing.coalesce by the writer's thread. A failed write is kept and tried again; onFailure
  // (on the writer's thread) tells the first failure after a good write. io: the real files when
  // null. A second call ends the first saving first.
  void KeepSaved(const std::filesystem::path& file, archive::ArchiveFileIo* io = nullptr,
                 ProtocolWriterTiming timing = {}, std::function<void(int error)> onFailure = {});
  // Writes what the file does not hold yet and ends the saving; 0, or the errno of that write
  // (0 when nothing was being saved).
  int StopSaving();
  // As StopSaving without waiting for that write (the GUI thread never waits on the disk): the
  // writer's thread makes it and ends; StopSaving later joins it and gives its result. Lines added
  // meanwhile are shown but no longer saved.
  void FinishSaving();
  // Hands the saving in progress over (null when none): lines added from now on are shown but no
  // longer saved; the taker ends it (TProtocolWriter::Stop joins its thread after its last write).
  std::unique_ptr<TProtocolWriter> TakeWriter() { return std::move(writer_); }
  // The saving in progress (null when none).
  TProtocolWriter* Writer() const { return writer_.get(); }

  const platform::RtfDocument& Document() const { return doc_; }
  size_t LineCount() const { return doc_.lines.size(); }
  QTextEdit* View() const { return view_; }

 private:
  void AppendToView(const std::string& text, TColor colour);

  QTextEdit* view_;
  platform::RtfDocument doc_;
  size_t fileLines_ = 0;  // the first lines of doc_ that came from the file
  std::unique_ptr<TProtocolWriter> writer_;
};

}  // namespace transducer
