/*
 * Keeps the list of protocol lines and passes each new one to three places: the writer, when one
 * is running, the model and the text view. A stored file is taken in two steps: ReadProtocolFile
 * does the disk work without touching the object, then Load merges its result into the model and
 * rebuilds the view. The count of lines that Load took from the file tells KeepSaved which lines
 * the writer need not write again.
 */
#include "transducer/work_protocol.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "foundation/system_errors.h"

namespace transducer {

namespace {

// TColor holds red in the lowest byte: 0x0000FF gives QColor(255, 0, 0), 0xFF0000 gives blue.
QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

}  // namespace

ProtocolRead ReadProtocolFile(const std::filesystem::path& file, archive::ArchiveFileIo* io) {
  ProtocolRead read;
  std::string bytes;
  const int rc =
      archive::ReadFileThrough(io != nullptr ? *io : archive::PosixArchiveFileIo(), file.string(), bytes);
  if (rc == ENOENT) return read;  // Missing
  // Set ahead of the checks, so each early return below reports Unreadable; only a complete parse
  // changes it to Loaded.
  read.status = ProtocolLoad::Unreadable;
  if (rc != 0) {
    read.error = SystemErrorText(rc);
    return read;
  }
  const platform::RtfStatus st = platform::ParseRtf(bytes, read.doc);
  if (st != platform::RtfStatus::Ok) {
    read.error = std::string(platform::RtfStatusText(st));
    // Drops whatever the parser had filled in before it failed.
    read.doc = {};
    return read;
  }
  read.status = ProtocolLoad::Loaded;
  return read;
}

TWorkProtocol::TWorkProtocol(QTextEdit* view) : view_(view) {}

TWorkProtocol::~TWorkProtocol() {
  StopSaving();
}

void TWorkProtocol::AddLine(int hour, int minute, int second, int32_t channel, std::string_view text,
                            TColor colour) {
  AddFormattedLine(FormatProtocolLine(hour, minute, second, channel, text), colour);
}

void TWorkProtocol::AddFormattedLine(std::string_view line, TColor colour) {
  platform::RtfLine l;
  if (!line.empty()) l.runs.push_back(platform::RtfRun{std::string(line), colour});
  // The writer must get the line before the move below empties it.
  if (writer_) writer_->Append(l);
  doc_.lines.push_back(std::move(l));
  AppendToView(std::string(line), colour);
  if (view_ != nullptr) {
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
}

void TWorkProtocol::AppendToView(const std::string& text, TColor colour) {
  if (view_ == nullptr) return;
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(ToQColor(colour));
  // An empty document already has one block, so the first line goes into it; a new block there
  // would leave a blank line on top.
  if (!view_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QString::fromStdString(text), format);
}

ProtocolLoad TWorkProtocol::Load(ProtocolRead read, std::string& error) {
  if (read.status != ProtocolLoad::Loaded) {
    error = read.error;
    return read.status;
  }
  // The file's lines first, then those shown meanwhile.
  fileLines_ = read.doc.lines.size();
  read.doc.lines.insert(read.doc.lines.end(), std::make_move_iterator(doc_.lines.begin()),
                        std::make_move_iterator(doc_.lines.end()));
  doc_ = std::move(read.doc);
  if (view_ != nullptr) {
    view_->clear();
    QTextCursor cursor(view_->document());
    cursor.beginEditBlock();
    bool first = true;
    for (const platform::RtfLine& line : doc_.lines) {
      if (!first) cursor.insertBlock();
      first = false;
      for (const platform::RtfRun& run : line.runs) {
        QTextCharFormat format;
        format.setForeground(ToQColor(run.colour));
        cursor.insertText(QString::fromStdString(run.text), format);
      }
    }
    cursor.endEditBlock();
  }
  return ProtocolLoad::Loaded;
}

bool TWorkProtocol::Save(const std::filesystem::path& file) const {
  return WriteProtocolFile(archive::PosixArchiveFileIo(), file, platform::WriteRtf(doc_)) == 0;
}

void TWorkProtocol::KeepSaved(const std::filesystem::path& file, archive::ArchiveFileIo* io,
                              ProtocolWriterTiming timing, std::function<void(int error)> onFailure) {
  StopSaving();
  platform::RtfDocument held = doc_;
  held.lines.resize(std::min(fileLines_, held.lines.size()));
  writer_ = std::make_unique<TProtocolWriter>(file, std::move(held), io, timing, std::move(onFailure));
  for (size_t i = fileLines_; i < doc_.lines.size(); ++i) writer_->Append(doc_.lines[i]);
}

void TWorkProtocol::FinishSaving() {
  if (writer_) writer_->Finish();
}

int TWorkProtocol::StopSaving() {
  if (!writer_) return 0;
  const int rc = writer_->Stop();
  // With the writer gone, a second call, such as the destructor's, returns 0 at once.
  writer_.reset();
  return rc;
}

}  // namespace transducer
