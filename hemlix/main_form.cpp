#include "hemlix/main_form.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/task_modal_box.h"

namespace hemlix {

namespace {
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
}  // namespace

TFMainForm::TFMainForm(UdevRulesInstaller& installer, QString program, QWidget* parent)
    : QDialog(parent), installer_(installer), program_(std::move(program)) {
  setObjectName(QStringLiteral("FMainForm"));
  setWindowTitle(QStringLiteral("Установка драйверов USB"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* top = new QLabel(
      QStringLiteral("Информация: Установка драйверов USB требуется только для декодеров  и индикаторов с "
                     "USB интерфейсом"),
      this);
  top->setWordWrap(true);
  auto* group = new QGroupBox(QStringLiteral("Типы декодеров, для которых нужно установить драйверы"), this);
  auto* groupLayout = new QVBoxLayout(group);
  QCheckBox** boxes[] = {&CBDecoderD34, &CBDecoderD38, &CBDecoderD24};
  for (size_t i = 0; i < FamilyTable().size(); ++i) {
    const FamilyRow& row = FamilyTable()[i];
    auto* cb = new QCheckBox(Q(row.caption), group);
    cb->setObjectName(Q(row.checkBox));
    groupLayout->addWidget(cb);
    *boxes[i] = cb;
  }
  auto* bottom = new QLabel(QStringLiteral("Рекомендация: Подключите указанные декодеры"), this);
  bottom->setWordWrap(true);

  BtnOk = new QPushButton(this);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setText(QStringLiteral("OK"));
  BtnOk->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Отказ"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  connect(BtnOk, &QPushButton::clicked, this, &TFMainForm::BtnOkClick);
  connect(BtnCancel, &QPushButton::clicked, this, &TFMainForm::BtnCancelClick);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnOk);
  buttons->addWidget(BtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(top);
  layout->addWidget(group);
  layout->addWidget(bottom);
  layout->addLayout(buttons);
}

QCheckBox* TFMainForm::Box(Family family) const {
  switch (family) {
    case Family::D34:
      return CBDecoderD34;
    case Family::D38:
      return CBDecoderD38;
    case Family::D24:
      return CBDecoderD24;
  }
  return CBDecoderD34;
}

void TFMainForm::BtnOkClick() {
  std::vector<Family> ticked;
  for (const FamilyRow& row : FamilyTable())
    if (Box(row.family)->isChecked()) ticked.push_back(row.family);
  if (!ticked.empty()) {
    if (!installer_.env().root) {
      ShowTaskModalBoxFor(ticked);
    } else {
      for (Family f : ticked) InstallDriver(f);
    }
  }
  close();
}

void TFMainForm::ShowTaskModalBoxFor(const std::vector<Family>& ticked) {
  platform::ShowTaskModalBox(QMessageBox::Warning, windowTitle(),
                             Q(NotRootMessage(RootCommand(program_.toStdString(), true, ticked))));
}

void TFMainForm::BtnCancelClick() {
  close();
}

void TFMainForm::InstallDriver(Family family) {
  Result r = installer_.Install(family);
  platform::ShowTaskModalBox(IsFailure(r) ? QMessageBox::Warning : QMessageBox::Information, windowTitle(),
                             Q(ResultMessage(r)));
}

}  // namespace hemlix
