/*
 * Prompts for one text and remembers earlier answers in a file. The constructor builds the widgets
 * and has the runner read that file; HistoryRead then fills the box and enables OK. On acceptance,
 * done cuts the text, stores it in the caller's buffer and hands the runner a job that updates the
 * file. The derived dialogs supply the captions, file name, length limit and starting state of the
 * box. Jobs given to the runner work on copies of the path, the io pointer and the text, not on
 * the dialog's members.
 */
#include "archive/ui/history_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "archive/list_file.h"
#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "foundation/dropdown_service.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"

std::string CutToCp1251Bytes(const std::string& utf8, size_t maxBytes) {
  // Windows-1251 has one byte per character (an unmappable one becomes "?"), so the limit is a
  // number of characters.
  const QString text = QString::fromStdString(utf8);
  QString cut;
  size_t count = 0;
  for (qsizetype i = 0; i < text.size() && count < maxBytes; ++i, ++count) {
    cut += text.at(i);
    // A surrogate pair fills two QChars but counts once against maxBytes. Taking its second half
    // here keeps the pair whole: with maxBytes 1, a text made of one pair comes back complete.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size()) cut += text.at(++i);
  }
  return cut.toStdString();
}

// The buffer is held by reference and written in done, so the caller's string must stay alive as
// long as the dialog can be accepted.
TDHistoryDialog::TDHistoryDialog(QWidget* owner, std::string& buffer, size_t maxBytes, const QString& caption,
                                 const QString& label, const char* historyFile, bool selectFirst,
                                 bool startWithBuffer, archive::ArchiveFileIo* io)
    : QDialog(owner),
      buffer_(buffer),
      maxBytes_(maxBytes),
      selectFirst_(selectFirst),
      file_(archive::HistoryFolder() / historyFile),
      io_(io != nullptr ? io : &archive::PosixArchiveFileIo()) {
  setWindowTitle(caption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont f(QStringLiteral("Tahoma"));
  setFont(f);
  Label1 = new QLabel(label, this);
  E_NewExpName = new QComboBox(this);
  E_NewExpName->setObjectName(QStringLiteral("E_NewExpName"));
  E_NewExpName->setEditable(true);
  // With another policy, pressing Enter could add the typed text to the list; entries here come
  // only from the history file.
  E_NewExpName->setInsertPolicy(QComboBox::NoInsert);
  E_NewExpName->lineEdit()->setMaxLength(int(maxBytes));
  E_NewExpName->setMinimumWidth(300);
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(E_NewExpName);
  layout->addLayout(buttons);

  E_NewExpName->setCurrentIndex(-1);
  // This has to follow setCurrentIndex(-1), which clears the edit text.
  if (startWithBuffer) E_NewExpName->setEditText(QString::fromStdString(buffer_));
  E_NewExpName->setFocus();
  // The history ("0": an empty one stays empty) comes into the box when it has been read.
  OKBtn->setEnabled(false);
  runner_.Run(
      [file = file_, io = io_](const platform::RequestToken&) {
        std::vector<std::string> history;
        // A failed Load is only logged and the vector is returned all the same, so HistoryRead
        // still runs and OK does not stay disabled.
        if (TDropdownService(file, history, archive::ListFileAccess(*io)).Load("0") != 0)
          DbgPrintf(1, "TDHistoryDialog", "Не удалось прочитать %s", file.c_str());
        return history;
      },
      [this](std::vector<std::string> history) { HistoryRead(history); });
}

void TDHistoryDialog::HistoryRead(const std::vector<std::string>& history) {
  // What the box holds (the buffer's text, or what the user typed meanwhile) stays.
  const QString typed = E_NewExpName->currentText();
  {
    const QSignalBlocker block(E_NewExpName);
    for (const std::string& entry : history) E_NewExpName->addItem(QString::fromStdString(entry));
    if (selectFirst_ && !history.empty() && typed.isEmpty()) {
      E_NewExpName->setCurrentIndex(0);
    } else {
      // Qt selects the first entry added to an empty combo box and so replaces the edit text. The
      // selection is therefore dropped first, and the text saved before the loop is put back after
      // it.
      E_NewExpName->setCurrentIndex(-1);
      E_NewExpName->setEditText(typed);
    }
  }
  loaded_ = true;
  OKBtn->setEnabled(true);
}

void TDHistoryDialog::done(int result) {
  if (result != QDialog::Rejected) {
    const std::string text = CutToCp1251Bytes(E_NewExpName->currentText().toStdString(), maxBytes_);
    // Returning without QDialog::done leaves the dialog open, with the buffer and the history
    // untouched.
    if (text.empty()) {
      platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                            QStringLiteral("Не указано имя эксперимента"));
      return;
    }
    buffer_ = text;
    // Put at the top of the file as it stands then, after the dialog has closed.
    runner_.Retire([file = file_, io = io_, text] {
      std::vector<std::string> history;
      TDropdownService service(file, history, archive::ListFileAccess(*io));
      service.Load("0");
      if (service.AddItem(text) != 0) DbgPrintf(1, "TDHistoryDialog", "Не удалось записать %s", file.c_str());
    });
  }
  QDialog::done(result);
}

// Starts with an empty box, into which the first history entry is put unless the user has typed
// something by then.
TDFindDialog::TDFindDialog(QWidget* owner, std::string& buffer, archive::ArchiveFileIo* io)
    : TDHistoryDialog(owner, buffer, kMaxBytes, QStringLiteral("Поиск эксперимента по имени"),
                      QStringLiteral("Введите имя эксперимента для поиска"), "FindFileList.txt", true, false,
                      io) {
  setObjectName(QStringLiteral("DFindDialog"));
}

// Starts with the buffer's present text; the history only fills the drop-down list and never
// replaces that text.
TDRenameDialog::TDRenameDialog(QWidget* owner, std::string& buffer, archive::ArchiveFileIo* io)
    : TDHistoryDialog(owner, buffer, kMaxBytes, QStringLiteral("Изменение имени эксперимента"),
                      QStringLiteral("Введите новое имя эксперимента"), "RenameFileList.txt", false, true,
                      io) {
  setObjectName(QStringLiteral("DRenameDialog"));
}
