// TFAdditionalParametersD38, "Дополнительные параметры декодера": the extra settings of a D38-line
// channel (axis maxima of the three forces, the three moments and the speed; the speed measurement
// period; the minimum speed; the external speed sensor), edited directly on its ChannelConfig.
// Shown modally by its callers, which look at the result.
//
// OK checks every field before it stores any: a cell that is no whole number, or a negative axis
// maximum, shows a message naming the cell (FieldMessage(), opened without blocking), nothing is
// stored and the dialog stays open. Values beyond an up-down's range are clamped to it.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <cstdint>

#include "channels/recording/channel_config.h"

class QCheckBox;
class QLineEdit;
class QTableWidget;

class TFAdditionalParametersD38 : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSpeedMax = 30000;
  static constexpr int kPeriodMin = 10;
  static constexpr int kPeriodMax = 7000;
  static constexpr int kMinimumSpeedMin = 1;
  static constexpr int kMinimumSpeedMax = 10000;

  // channelIndex 0..7; config must outlive the dialog.
  TFAdditionalParametersD38(QWidget* owner, int32_t channelIndex, ChannelConfig* config);

  void BBtnOKClick();
  void BBtnCancelClick();

  QTableWidget* SGTableForce = nullptr;
  QTableWidget* SGTableMoment = nullptr;
  QLineEdit* CSEAxisSpeedMax = nullptr;
  QLineEdit* ESpeedMeasurementPeriod = nullptr;
  QLineEdit* EMinimumSpeed = nullptr;
  QCheckBox* VneshnDatchSkor = nullptr;

  // The message of the last refused OK (null when none).
  QMessageBox* FieldMessage() const { return message_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Refuse(const QString& text, QWidget* focus);
  int32_t channelIndex_;
  ChannelConfig* config_;
  QPointer<QMessageBox> message_;
};
