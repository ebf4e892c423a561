// The user-mode dialogs "Выбор режима": TFAdmin (administrator) and TFCalibration (calibrator), one
// form for both. OK with "Оператор" selected leaves the mode; otherwise the typed password is checked
// against the mode's stored hash (CheckUserModePassword, channels/recording/user_modes.h): right sets the
// process flag (ProcessGlobals::AdministratorMode / CalibratorMode), wrong clears it and shows
// "Введен неверный пароль!" with the dialog left open. The dialogs hold no password text and log
// nothing of it. "Закрыть", Escape and the close box leave the flag as it was.
//
//   TFCalibration dlg(owner);
//   platform::RunModal(dlg);
//   if (Globals().CalibratorMode) ...
#pragma once

#include <QDialog>

#include "channels/recording/user_modes.h"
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

 protected:
  // raisedName: the second list entry ("Администратор", "Калибровщик").
  TFUserModeDialog(QWidget* owner, UserMode mode, const QString& raisedName, platform::RegistryHive& hive);
  void showEvent(QShowEvent* e) override;

 private:
  uint8_t& Flag() const;
  UserMode mode_;
  platform::RegistryHive& hive_;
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
