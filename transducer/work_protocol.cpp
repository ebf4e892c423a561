#include "transducer/work_protocol.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <cerrno>
#include <cstdio>

#include "foundation/system_errors.h"

namespace transducer {

namespace {

QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& out, std::string& error) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) {
    error = SystemErrorText(errno);
    return false;
  }
  out.clear();
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool failed = std::ferror(f) != 0;
  if (failed) error = SystemErrorText(errno);
  std::fclose(f);
  return !failed;
}

}  // namespace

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
  if (!view_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QString::fromStdString(text), format);
}

ProtocolLoad TWorkProtocol::Load(const std::filesystem::path& file, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return ProtocolLoad::Missing;
  std::string bytes;
  if (!ReadWholeFile(file, bytes, error)) return ProtocolLoad::Unreadable;
  platform::RtfDocument doc;
  const platform::RtfStatus st = platform::ParseRtf(bytes, doc);
  if (st != platform::RtfStatus::Ok) {
    error = std::string(platform::RtfStatusText(st));
    return ProtocolLoad::Unreadable;
  }
  doc_ = std::move(doc);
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
  writer_ = std::make_unique<TProtocolWriter>(file, doc_, io, timing, std::move(onFailure));
}

void TWorkProtocol::FinishSaving() {
  if (writer_) writer_->Finish();
}

int TWorkProtocol::StopSaving() {
  if (!writer_) return 0;
  const int rc = writer_->Stop();
  writer_.reset();
  return rc;
}

}  // namespace transducer
