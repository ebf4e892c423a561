// The user-mode dialogs "Выбор режима": TFAdmin (administrator) and TFCalibration (calibrator), one
// form for both. OK with "Оператор" selected leaves the mode; otherwise the typed password is checked
// against the mode's stored hash (CheckUserModePassword, channels/recording/user_modes.h): right sets the
// process flag (ProcessGlobals::AdministratorMode / CalibratorMode), wrong clears it and shows
// "Введен неверный пароль!" with the dialog left open. The dialogs hold no password text and log
// nothing of it. "Закрыть", Escape and the close box leave the flag as it was.
//
// The check reads the store and derives the key on the dialog's own thread ("user-mode"), never on
// the GUI thread: a store held by another program, or a slow disk, leaves the window responsive.
// While a check runs the fields and OK are disabled (Checking()); its answer comes back posted.
// "Закрыть" meanwhile drops the answer.
//
//   TFCalibration dlg(owner);
//   platform::RunModal(dlg);
//   if (Globals().CalibratorMode) ...
#pragma once

#include <QDialog>

#include "channels/recording/user_modes.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class TFUserModeDialog : public QDialog {
  Q_OBJECT

 public:
  void BitBtn1Click();
  void ComboBox1Change();

  QComboBox* ComboBox1 = nullptr;
  QLineEdit* EParol = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;

  // A typed password is being checked (its answer not yet back).
  bool Checking() const { return checking_; }
  void reject() override;

 protected:
  // raisedName: the second list entry ("Администратор", "Калибровщик").
  TFUserModeDialog(QWidget* owner, UserMode mode, const QString& raisedName, platform::RegistryHive& hive);
  void showEvent(QShowEvent* e) override;

 private:
  uint8_t& Flag() const;
  void SetChecking(bool on);
  void Checked(bool right);
  UserMode mode_;
  platform::RegistryHive& hive_;
  bool checking_ = false;
  platform::TRequestRunner runner_{this, "user-mode"};
};

class TFAdmin : public TFUserModeDialog {
  Q_OBJECT
 public:
  explicit TFAdmin(QWidget* owner, platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());
};

class TFCalibration : public TFUserModeDialog {
  Q_OBJECT
 public:
  explicit TFCalibration(QWidget* owner,
                         platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());
};

// Raises calibrator mode when it is not set: shows TFCalibration modally; true when the mode is set
// afterwards.
bool EnsureCalibratorMode(QWidget* owner,
                          platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());
