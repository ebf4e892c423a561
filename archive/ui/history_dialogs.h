// TDFindDialog and TDRenameDialog: two small modal forms of the archive browser that ask for a
// text, each with its own most-recently-used history in the history folder ("FindFileList.txt",
// "RenameFileList.txt"). The texts travel as UTF-8 and are limited to what their 8-bit buffers
// hold: 199 bytes of Windows-1251 for a search text, 99 for a name.
//
// The history is read and written through the archive's file seam on the dialog's runner
// ("history-list"), never on the GUI thread: its entries come into the box when they are read, and
// OK waits for them (disabled until then); a text accepted is put at the top of the file after
// the dialog has closed, even when it has gone by then.
#pragma once

#include <QDialog>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "platform/qt/request_runner.h"

class QComboBox;
class QLabel;
class QPushButton;

class TDHistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // Closing with any result but Cancel: an empty text warns and keeps the dialog open; otherwise
  // the text goes into the caller's buffer and to the top of the history.
  void done(int result) override;
  // The history is in the box (OK takes the text from then on).
  bool HistoryLoaded() const { return loaded_; }

  QLabel* Label1 = nullptr;
  QComboBox* E_NewExpName = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  // io: the files of the history (null: the real files); it must outlive the program's retired work.
  TDHistoryDialog(QWidget* owner, std::string& buffer, size_t maxBytes, const QString& caption,
                  const QString& label, const char* historyFile, bool selectFirst, bool startWithBuffer,
                  archive::ArchiveFileIo* io);

 private:
  void HistoryRead(const std::vector<std::string>& history);

  std::string& buffer_;
  size_t maxBytes_;
  bool selectFirst_;
  bool loaded_ = false;
  std::filesystem::path file_;
  archive::ArchiveFileIo* io_;
  platform::TRequestRunner runner_{this, "history-list"};
};

class TDFindDialog : public TDHistoryDialog {
  Q_OBJECT

 public:
  static constexpr size_t kMaxBytes = 199;  // a 200-byte buffer with its zero
  TDFindDialog(QWidget* owner, std::string& buffer, archive::ArchiveFileIo* io = nullptr);
};

class TDRenameDialog : public TDHistoryDialog {
  Q_OBJECT

 public:
  static constexpr size_t kMaxBytes = 99;  // ExperimentName
  TDRenameDialog(QWidget* owner, std::string& buffer, archive::ArchiveFileIo* io = nullptr);
};

// The text cut to at most maxBytes bytes of Windows-1251, never inside a character.
std::string CutToCp1251Bytes(const std::string& utf8, size_t maxBytes);
