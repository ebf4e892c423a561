// TFMSOneSensorParam: the modal dialog "Параметры компонента" in which the user sets a
// component's value-axis range and graph colour. On OK the component's SensorConfig receives
// MaxY, MinY and GraphColor; the caller applies them to the chart.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>

class QFrame;
class QGroupBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
struct SensorConfig;

class TFMSOneSensorParam : public QDialog {
  Q_OBJECT

 public:
  TFMSOneSensorParam(QWidget* owner, SensorConfig* sensor, int componentIndex);

  QColor StandardColour() const { return standard_; }
  QColor ChosenColour() const { return chosen_; }
  void SetChosenColour(const QColor& c);
  // The message shown when the range was refused (null when none is open).
  QMessageBox* RangeMessage() const { return message_; }

  QLabel* STChannel = nullptr;
  QLabel* LChannelTitle = nullptr;
  QSpinBox* CSEAxisBaseMax = nullptr;  // the edit with its up-down (UDAxisBaseMax)
  QSpinBox* CSEAxisBaseMin = nullptr;  // (UDAxisBaseMin)
  QGroupBox* RGColor = nullptr;
  QRadioButton* StandardChoice = nullptr;
  QRadioButton* UserChoice = nullptr;
  QPushButton* BCSetColor = nullptr;
  QFrame* PStandardColor = nullptr;
  QPushButton* BBtnOK = nullptr;
  QPushButton* BBtnCancel = nullptr;

 private:
  void RGColorClick();
  void BCSetColorClick();
  void BBtnOKClick();
  void BBtnCancelClick();

  SensorConfig* sensor_ = nullptr;
  int index_ = 0;
  QColor standard_;
  QColor chosen_;
  QPointer<QMessageBox> message_;
};
