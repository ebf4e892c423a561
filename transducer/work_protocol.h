// The work protocol of the main window: a read-only QTextEdit that shows one coloured line per
// entry, and the model of those lines (platform/rtf.h) from which the file Protokol.rtf is
// written. Every line added is kept in the model and in the view; none is dropped.
#pragma once

#include <QTextCharFormat>
#include <filesystem>
#include <string>
#include <string_view>

#include "channels/recording/host.h"
#include "platform/rtf.h"

class QTextEdit;

namespace transducer {

// The result of loading a stored protocol.
enum class ProtocolLoad { Loaded, Missing, Unreadable };

class TWorkProtocol {
 public:
  // view: the control the lines are shown in (not owned).
  explicit TWorkProtocol(QTextEdit* view);

  // One line "hh:mm:ss text" (channel 0) or "hh:mm:ss Канал-n. text" in the colour; the view
  // scrolls to its end.
  void AddLine(int hour, int minute, int second, int32_t channel, std::string_view text, TColor colour);
  // A line already formatted.
  void AddFormattedLine(std::string_view line, TColor colour);

  // Replaces the model and the view with the file's lines. Unreadable (I/O error, not rich
  // text, damaged) leaves both as they were and puts the reason in error.
  ProtocolLoad Load(const std::filesystem::path& file, std::string& error);
  // Writes the model through a temporary file beside the target and a rename; false when any
  // step fails (the target is then left as it was).
  bool Save(const std::filesystem::path& file) const;

  const platform::RtfDocument& Document() const { return doc_; }
  size_t LineCount() const { return doc_.lines.size(); }
  QTextEdit* View() const { return view_; }

 private:
  void AppendToView(const std::string& text, TColor colour);

  QTextEdit* view_;
  platform::RtfDocument doc_;
};

}  // namespace transducer
