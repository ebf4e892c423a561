/*
 * Edits the Y-axis limits and the graph colour of one SensorConfig. The constructor copies the
 * sensor's values into the widgets and into chosen_, the handlers change only those, and
 * BBtnOKClick writes them to the sensor after checking the axis range. Cancelling therefore needs
 * nothing undone. The colour is always held in chosen_, whichever radio button is on, and
 * SetChosenColour keeps the colour button painted to match it.
 */
#include "channels/dialogs/one_sensor_param.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "channels/charts/chart_params.h"
#include "channels/recording/channel_config.h"
#include "platform/qt/message_box.h"

namespace {

// The spin box clamps to this range, so a stored limit beyond it is shown as 100000 or -100000.
QSpinBox* AxisEdit(QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(-100000, 100000);
  spin->setSingleStep(10);
  spin->setGroupSeparatorShown(false);
  return spin;
}

// Sets both palette roles because the helper serves a frame, which is filled with Window, and a
// push button, which uses Button.
void Paint(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Button, c);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace

// The sensor is dereferenced here and written on OK, so it must not be null and has to outlive the
// dialog.
TFMSOneSensorParam::TFMSOneSensorParam(QWidget* owner, SensorConfig* sensor, int componentIndex)
    : QDialog(owner), sensor_(sensor), index_(componentIndex) {
  setObjectName(QStringLiteral("FMSOneSensorParam"));
  setWindowTitle(QStringLiteral("Параметры компонента"));
  resize(395, 246);
  auto* layout = new QVBoxLayout(this);

  auto* head = new QHBoxLayout;
  head->addWidget(new QLabel(QStringLiteral("Компонент №"), this));
  // The index counts from 0 and the label from 1: index 0 is shown as "1".
  STChannel = new QLabel(QString::number(componentIndex + 1), this);
  LChannelTitle = new QLabel(QString::fromStdString(sensor->ShortName()), this);
  head->addWidget(STChannel);
  head->addWidget(LChannelTitle, 1);
  layout->addLayout(head);

  auto* axes = new QGridLayout;
  axes->addWidget(new QLabel(QStringLiteral("Максимальное значение оси Y"), this), 0, 0);
  CSEAxisBaseMax = AxisEdit(this);
  // The cast drops the fraction, so a limit of 12.7 is shown as 12, and OK stores 12 even if the
  // field was not touched.
  CSEAxisBaseMax->setValue(int(sensor->MaxY));
  axes->addWidget(CSEAxisBaseMax, 0, 1);
  axes->addWidget(new QLabel(QStringLiteral("Минимальное значение оси Y"), this), 1, 0);
  CSEAxisBaseMin = AxisEdit(this);
  CSEAxisBaseMin->setValue(int(sensor->MinY));
  axes->addWidget(CSEAxisBaseMin, 1, 1);
  layout->addLayout(axes);

  RGColor = new QGroupBox(QStringLiteral("Цвет графика"), this);
  auto* colours = new QGridLayout(RGColor);
  StandardChoice = new QRadioButton(QStringLiteral("Стандартный цвет"), RGColor);
  UserChoice = new QRadioButton(QStringLiteral("Цвет пользователя"), RGColor);
  PStandardColor = new QFrame(RGColor);
  PStandardColor->setFrameShape(QFrame::Box);
  PStandardColor->setMinimumSize(40, 18);
  BCSetColor = new QPushButton(QStringLiteral("Выбор цвета"), RGColor);
  BCSetColor->setToolTip(QStringLiteral("Установить цвет графика"));
  colours->addWidget(StandardChoice, 0, 0);
  colours->addWidget(PStandardColor, 0, 1);
  colours->addWidget(UserChoice, 1, 0);
  colours->addWidget(BCSetColor, 1, 1);
  layout->addWidget(RGColor);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BBtnOK = new QPushButton(QStringLiteral("OK"), this);
  BBtnOK->setDefault(true);
  BBtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  buttons->addWidget(BBtnOK);
  buttons->addWidget(BBtnCancel);
  layout->addLayout(buttons);

  // An index outside the table falls back to entry 0, which keeps both lookups of the default
  // colour within bounds.
  const int colourIndex = (componentIndex >= 0 && componentIndex < kMaxChannels) ? componentIndex : 0;
  standard_ = ToQColor(kDefaultComponentColors[size_t(colourIndex)]);
  Paint(PStandardColor, standard_);
  SetChosenColour(ToQColor(sensor->GraphColor));
  // No flag records which kind of colour was chosen; it is inferred by comparison. A user colour
  // equal to the default therefore opens as the standard one.
  const bool isStandard = FromQColor(chosen_) == kDefaultComponentColors[size_t(colourIndex)];
  StandardChoice->setChecked(isStandard);
  UserChoice->setChecked(!isStandard);
  BCSetColor->setEnabled(!isStandard);

  connect(StandardChoice, &QRadioButton::clicked, this, &TFMSOneSensorParam::RGColorClick);
  connect(UserChoice, &QRadioButton::clicked, this, &TFMSOneSensorParam::RGColorClick);
  connect(BCSetColor, &QPushButton::clicked, this, &TFMSOneSensorParam::BCSetColorClick);
  connect(BBtnOK, &QPushButton::clicked, this, &TFMSOneSensorParam::BBtnOKClick);
  connect(BBtnCancel, &QPushButton::clicked, this, &TFMSOneSensorParam::BBtnCancelClick);
}

void TFMSOneSensorParam::SetChosenColour(const QColor& c) {
  chosen_ = c;
  Paint(BCSetColor, c);
}

// Switching to the user's colour keeps the current one until another is picked. Switching back to
// the standard overwrites chosen_, so a colour picked earlier is lost.
void TFMSOneSensorParam::RGColorClick() {
  if (UserChoice->isChecked()) {
    BCSetColor->setEnabled(true);
  } else {
    SetChosenColour(standard_);
    BCSetColor->setEnabled(false);
  }
}

void TFMSOneSensorParam::BCSetColorClick() {
  const QColor c = QColorDialog::getColor(chosen_, this, QStringLiteral("Цвет графика"));
  // getColor returns an invalid colour when its dialog is cancelled, and the earlier choice then
  // stays.
  if (c.isValid()) SetChosenColour(c);
}

void TFMSOneSensorParam::BBtnOKClick() {
  // Only whole numbers can be typed; the texts are taken into the up-downs.
  CSEAxisBaseMax->interpretText();
  CSEAxisBaseMin->interpretText();
  const int max = CSEAxisBaseMax->value();
  const int min = CSEAxisBaseMin->value();
  // Equal limits are refused too: 50 and 50 would leave an axis with no height.
  if (max <= min) {
    // An empty or inverted axis range: nothing is stored and the dialog stays open.
    if (message_) message_->deleteLater();
    message_ = new QMessageBox(QMessageBox::Warning, windowTitle(),
                               QStringLiteral("Максимальное значение оси Y должно быть больше минимального."),
                               QMessageBox::Ok, this);
    message_->setObjectName(QStringLiteral("RangeMessage"));
    message_->setAttribute(Qt::WA_DeleteOnClose);
    platform::FitToTitle(*message_);
    // open() returns at once instead of waiting for the answer, so this handler ends while the
    // message is still on the screen.
    message_->open();
    CSEAxisBaseMax->setFocus();
    return;
  }
  // Whole numbers up to 100000 are exact in a float, so the limits read back unchanged.
  sensor_->MaxY = float(max);
  sensor_->MinY = float(min);
  sensor_->GraphColor = int32_t(FromQColor(chosen_));
  accept();
}

void TFMSOneSensorParam::BBtnCancelClick() {
  reject();
}
