#include "archive/ui/history_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "archive/ui/archive_globals.h"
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
    if (text.at(i).isHighSurrogate() && i + 1 < text.size()) cut += text.at(++i);
  }
  return cut.toStdString();
}

TDHistoryDialog::TDHistoryDialog(QWidget* owner, std::string& buffer, size_t maxBytes, const QString& caption,
                                 const QString& label, const char* historyFile, bool selectFirst,
                                 bool startWithBuffer)
    : QDialog(owner), buffer_(buffer), maxBytes_(maxBytes) {
  setWindowTitle(caption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont f(QStringLiteral("Tahoma"));
  setFont(f);
  Label1 = new QLabel(label, this);
  E_NewExpName = new QComboBox(this);
  E_NewExpName->setObjectName(QStringLiteral("E_NewExpName"));
  E_NewExpName->setEditable(true);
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

  historyService_ = std::make_unique<TDropdownService>(archive::HistoryFolder() / historyFile, history_);
  historyService_->Load("0");
  for (const std::string& entry : history_) E_NewExpName->addItem(QString::fromStdString(entry));
  if (selectFirst && !history_.empty())
    E_NewExpName->setCurrentIndex(0);
  else
    E_NewExpName->setCurrentIndex(-1);
  if (startWithBuffer) E_NewExpName->setEditText(QString::fromStdString(buffer_));
  E_NewExpName->setFocus();
}

void TDHistoryDialog::done(int result) {
  if (result != QDialog::Rejected) {
    const std::string text = CutToCp1251Bytes(E_NewExpName->currentText().toStdString(), maxBytes_);
    if (text.empty()) {
      platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                            QStringLiteral("Не указано имя эксперимента"));
      return;
    }
    buffer_ = text;
    historyService_->AddItem(text);
  }
  QDialog::done(result);
}

TDFindDialog::TDFindDialog(QWidget* owner, std::string& buffer)
    : TDHistoryDialog(owner, buffer, kMaxBytes, QStringLiteral("Поиск эксперимента по имени"),
                      QStringLiteral("Введите имя эксперимента для поиска"), "FindFileList.txt", true,
                      false) {
  setObjectName(QStringLiteral("DFindDialog"));
}

TDRenameDialog::TDRenameDialog(QWidget* owner, std::string& buffer)
    : TDHistoryDialog(owner, buffer, kMaxBytes, QStringLiteral("Изменение имени эксперимента"),
                      QStringLiteral("Введите новое имя эксперимента"), "RenameFileList.txt", false, true) {
  setObjectName(QStringLiteral("DRenameDialog"));
}
