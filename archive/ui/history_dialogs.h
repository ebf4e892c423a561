// TDFindDialog and TDRenameDialog: two small modal forms of the archive browser that ask for a
// text, each with its own most-recently-used history in the history folder ("FindFileList.txt",
// "RenameFileList.txt"). The texts travel as UTF-8 and are limited to what their 8-bit buffers
// hold: 199 bytes of Windows-1251 for a search text, 99 for a name.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dropdown_service.h"

class QComboBox;
class QLabel;
class QPushButton;

class TDHistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // Closing with any result but Cancel: an empty text warns and keeps the dialog open; otherwise
  // the text goes into the caller's buffer and to the top of the history.
  void done(int result) override;

  QLabel* Label1 = nullptr;
  QComboBox* E_NewExpName = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 protected:
  TDHistoryDialog(QWidget* owner, std::string& buffer, size_t maxBytes, const QString& caption,
                  const QString& label, const char* historyFile, bool selectFirst, bool startWithBuffer);

 private:
  std::string& buffer_;
  size_t maxBytes_;
  std::vector<std::string> history_;
  std::unique_ptr<TDropdownService> historyService_;
};

class TDFindDialog : public TDHistoryDialog {
  Q_OBJECT

 public:
  static constexpr size_t kMaxBytes = 199;  // a 200-byte buffer with its zero
  TDFindDialog(QWidget* owner, std::string& buffer);
};

class TDRenameDialog : public TDHistoryDialog {
  Q_OBJECT

 public:
  static constexpr size_t kMaxBytes = 99;  // ExperimentName
  TDRenameDialog(QWidget* owner, std::string& buffer);
};

// The text cut to at most maxBytes bytes of Windows-1251, never inside a character.
std::string CutToCp1251Bytes(const std::string& utf8, size_t maxBytes);
