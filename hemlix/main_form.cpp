/*
 * Builds the dialog and drives a chain of installations, one at a time. OK collects the ticked
 * families in pending_; InstallNext takes the front one and InstallDriver hands it to the runner.
 * The completion call shows the outcome and calls InstallNext again, until the queue is empty and
 * the window closes. Installing(), derived from pending_ and running_, turns away a second OK and
 * refuses closing meanwhile.
 */
#include "hemlix/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/posted_message.h"
#include "platform/qt/task_modal_box.h"

namespace hemlix {

namespace {
// The length is passed along because a string_view need not end in a null.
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
  // Matched to FamilyTable() by index, so the order must be the table's and a new row needs an
  // entry here. Box() looks up by family instead and must agree with it.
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
  // Reached only when no case matches; with no default label, compilers can warn about an
  // enumerator left out of the switch.
  return CBDecoderD34;
}

TFMainForm::~TFMainForm() = default;

void TFMainForm::BtnOkClick() {
  // The disabled button does not cover direct calls to this public method, which would replace the
  // queue in mid-run.
  if (Installing()) return;
  std::vector<Family> ticked;
  for (const FamilyRow& row : FamilyTable())
    if (Box(row.family)->isChecked()) ticked.push_back(row.family);
  if (ticked.empty()) {
    close();
  } else if (!installer_.env().root) {
    ShowTaskModalBoxFor(ticked);
    close();
  } else {
    pending_ = std::move(ticked);
    SetControlsEnabled(false);
    InstallNext();
  }
}

void TFMainForm::InstallNext() {
  if (pending_.empty()) {
    SetControlsEnabled(true);
    close();
    return;
  }
  const Family family = pending_.front();
  // Removed before it runs: with D34 and D24 ticked, the queue holds only D24 while D34 installs,
  // and running_ stands for D34.
  pending_.erase(pending_.begin());
  InstallDriver(family);
}

void TFMainForm::InstallDriver(Family family) {
  running_ = true;
  // The work gets the installer pointer and the family by value, so it reads no member of the
  // form; the completion call is the part that uses this.
  UdevRulesInstaller* installer = &installer_;
  runner_.Run([installer, family](const platform::RequestToken&) { return installer->Install(family); },
              [this](const Result& r) {
                // Must be cleared before InstallNext: with an empty queue that calls close(),
                // which closeEvent would refuse if running_ were still set.
                running_ = false;
                platform::ShowTaskModalBox(IsFailure(r) ? QMessageBox::Warning : QMessageBox::Information,
                                           windowTitle(), Q(ResultMessage(r)));
                InstallNext();
              });
}

void TFMainForm::SetControlsEnabled(bool on) {
  for (const FamilyRow& row : FamilyTable()) Box(row.family)->setEnabled(on);
  BtnOk->setEnabled(on);
  BtnCancel->setEnabled(on);
  if (on)
    unsetCursor();
  else
    setCursor(Qt::BusyCursor);
}

void TFMainForm::closeEvent(QCloseEvent* event) {
  if (Installing()) {
    event->ignore();  // the installation closes the window after its last box
    return;
  }
  QDialog::closeEvent(event);
}

// Escape reaches a QDialog through reject() rather than a close event, so the check in closeEvent
// alone would not stop it.
void TFMainForm::reject() {
  if (!Installing()) QDialog::reject();
}

// One command covers all the ticked families; true selects installation, as action == 1 does on
// the command line.
void TFMainForm::ShowTaskModalBoxFor(const std::vector<Family>& ticked) {
  platform::ShowTaskModalBox(QMessageBox::Warning, windowTitle(),
                             Q(NotRootMessage(RootCommand(program_.toStdString(), true, ticked))));
}

void TFMainForm::BtnCancelClick() {
  close();
}

}  // namespace hemlix
