// TFAdditionalParameters, "Дополнительные параметры декодера": the per-channel settings that are not
// part of the connection (axis maxima of the main quantity, speed and power; the digital filter; the
// speed measurement period and minimum speed; the external speed sensor; the inversion; the roller
// diameter of a channel in roller mode; in calibrator mode the channel's multiplier factor), edited
// directly on its ChannelConfig. The measuring program and the configurator show it modally.
//
// OK checks every field before it stores any: an empty number field or, in calibrator mode, a factor
// text that is no number shows a message, nothing is stored and the dialog stays open. Numbers beyond
// a field's range are clamped to it. The first multiplier factor is written only in calibrator mode
// and only when its text was changed; factors 2..6 are never touched. The roller diameter is taken
// from its field when the roller panel is shown; otherwise a stored diameter in 1..2000 is kept and
// any other becomes 700.
#pragma once

#include <QDialog>
#include <cstdint>

#include "channels/recording/channel_config.h"
#include "platform/registry.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;
class TNumberEdit;

class TFAdditionalParameters : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDefaultRollerDiameter = 700;

  // channelIndex 0..7; config must outlive the dialog. The hive holds the calibrator password.
  TFAdditionalParameters(QWidget* owner, int32_t channelIndex, ChannelConfig* config,
                         platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());

  void BBtnOKClick();
  void Button1Click();

  TNumberEdit* CSEAxisBaseMax = nullptr;
  TNumberEdit* CSEAxisSpeedMax = nullptr;
  TNumberEdit* CSEAxisPowerMax = nullptr;
  QComboBox* CBFilterType = nullptr;
  TNumberEdit* ESpeedMeasurementPeriod = nullptr;
  TNumberEdit* EMinimumSpeed = nullptr;
  QCheckBox* VneshnDatchSkor = nullptr;
  QCheckBox* CBInversion = nullptr;
  QPushButton* Button1 = nullptr;
  QLineEdit* EMultiplierFactor = nullptr;
  QWidget* P_RollerDiameter = nullptr;
  TNumberEdit* E_RollerDiameter = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Refuse(const QString& text, QWidget* focus);
  ChannelConfig* config_;
  platform::RegistryHive& hive_;
  QString shownFactor_;
};
