/*
 * Lets the user drop to operator or raise one process-wide mode flag after a password check. The
 * constructor builds the form, and BitBtn1Click either clears the flag at once or hands the typed
 * text to a background job, whose result returns through Checked. checking_ is true between the
 * two; SetChecking keeps it in step with the enabled controls, and reject cancels a job still
 * pending. Flag picks the global that both paths write, so the outcome outlives the dialog.
 */
#include "channels/dialogs/user_mode_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

#include "channels/recording/host.h"
#include "platform/qt/message_box.h"

namespace {

// The password field shows each character as "+".
class PlusPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '+';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

TFUserModeDialog::TFUserModeDialog(QWidget* owner, UserMode mode, const QString& raisedName,
                                   platform::RegistryHive& hive)
    : QDialog(owner), mode_(mode), hive_(hive) {
  setObjectName(mode == UserMode::Administrator ? QStringLiteral("FAdmin") : QStringLiteral("FCalibration"));
  setWindowTitle(QStringLiteral("Выбор режима"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  // A dialog may live on the stack, as in EnsureCalibratorMode, so closing must not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Имя пользователя"), this), 0, 0);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  // The order matters: the handlers take index 1 as the raised mode and anything else as operator.
  ComboBox1->addItems({QStringLiteral("Оператор"), raisedName});
  ComboBox1->setCurrentIndex(1);
  grid->addWidget(ComboBox1, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Пароль"), this), 1, 0);
  EParol = new QLineEdit(this);
  EParol->setObjectName(QStringLiteral("EParol"));
  EParol->setMaxLength(8);
  auto* style = new PlusPasswordStyle;
  // QWidget::setStyle takes no ownership, so the field is made the style's parent and frees it.
  style->setParent(EParol);
  EParol->setStyle(style);
  EParol->setEchoMode(QLineEdit::Password);
  grid->addWidget(EParol, 1, 1);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(QStringLiteral("Закрыть"), this);
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  connect(BitBtn1, &QPushButton::clicked, this, &TFUserModeDialog::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TFUserModeDialog::ComboBox1Change);
}

uint8_t& TFUserModeDialog::Flag() const {
  return mode_ == UserMode::Administrator ? Globals().AdministratorMode : Globals().CalibratorMode;
}

void TFUserModeDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  EParol->setFocus();
}

void TFUserModeDialog::ComboBox1Change() {
  if (ComboBox1->currentIndex() == 1) EParol->setFocus();
}

void TFUserModeDialog::BitBtn1Click() {
  if (checking_) return;
  // Operator needs no password, so that choice clears the flag without a check, whatever was
  // typed.
  if (ComboBox1->currentIndex() != 1) {
    Flag() = 0;
    accept();
    return;
  }
  SetChecking(true);
  // The job may outlast a closed dialog (its answer then reaches no one) and the hive object it was
  // given: it holds a copy of the hive, which shares the store with it.
  runner_.Run(
      [mode = mode_, password = EParol->text().toStdString(), hive = hive_](
          const platform::RequestToken&) mutable { return CheckUserModePassword(mode, password, hive); },
      [this](bool right) { Checked(right); });
}

void TFUserModeDialog::Checked(bool right) {
  // The field must be enabled again before the setFocus below, since a disabled widget takes no
  // focus.
  SetChecking(false);
  if (right) {
    Flag() = 1;
    accept();
    return;
  }
  Flag() = 0;
  platform::ShowMessage(this, QMessageBox::Critical, QStringLiteral("Выбор режима"),
                        QStringLiteral("Введен неверный пароль!\n\nПовторите ввод."));
  EParol->setFocus();
  EParol->selectAll();
}

// BitBtn2 stays enabled, so a slow check can be abandoned.
void TFUserModeDialog::SetChecking(bool on) {
  checking_ = on;
  ComboBox1->setEnabled(!on);
  EParol->setEnabled(!on);
  BitBtn1->setEnabled(!on);
}

void TFUserModeDialog::reject() {
  if (checking_) {
    runner_.Cancel();
    // Unlocks the form so that the same object can be shown again.
    SetChecking(false);
  }
  QDialog::reject();
}

TFAdmin::TFAdmin(QWidget* owner, platform::RegistryHive& hive)
    : TFUserModeDialog(owner, UserMode::Administrator, QStringLiteral("Администратор"), hive) {}

TFCalibration::TFCalibration(QWidget* owner, platform::RegistryHive& hive)
    : TFUserModeDialog(owner, UserMode::Calibrator, QStringLiteral("Калибровщик"), hive) {}

bool EnsureCalibratorMode(QWidget* owner, platform::RegistryHive& hive) {
  if (Globals().CalibratorMode) return true;
  TFCalibration dialog(owner, hive);
  platform::RunModal(dialog);
  // Reads the flag, not the dialog's result: OK with the operator entry also accepts, yet leaves
  // the flag 0 and so returns false.
  return Globals().CalibratorMode != 0;
}
