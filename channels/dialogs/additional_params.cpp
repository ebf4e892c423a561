/*
 * Edits a channel's axis limits, filter, speed settings, calibration factor and roller diameter in
 * a dialog. The constructor builds the fields and fills them from the ChannelConfig, and
 * BBtnOKClick checks them and writes them back into the same record, so Cancel leaves it
 * untouched. The calibration factor and the roller diameter depend on calibrator mode and on the
 * Fenwey flag, both when shown and when stored.
 */
#include "channels/dialogs/additional_params.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "channels/dialogs/dialog_parts.h"
#include "channels/dialogs/number_edit.h"
#include "channels/dialogs/user_mode_dialogs.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"

// The config is dereferenced without a test, so it must not be null, and it has to outlive the
// dialog because OK writes into it.
TFAdditionalParameters::TFAdditionalParameters(QWidget* owner, int32_t channelIndex, ChannelConfig* config,
                                               platform::RegistryHive& hive)
    : QDialog(owner), config_(config), hive_(hive) {
  setObjectName(QStringLiteral("FAdditionalParameters"));
  // The index counts from 0, the title from 1: index 0 is shown as 1.
  setWindowTitle(QStringLiteral("Дополнительные параметры декодера ") + QString::number(channelIndex + 1));

  auto* layout = new QVBoxLayout(this);
  auto* axes = new QGroupBox(QStringLiteral("Максимальные значения осей графиков"), this);
  auto* axesGrid = new QGridLayout(axes);
  CSEAxisBaseMax = new TNumberEdit(axes, QStringLiteral("CSEAxisBaseMax"), 0, 20000, 0);
  CSEAxisSpeedMax = new TNumberEdit(axes, QStringLiteral("CSEAxisSpeedMax"), 0, 20000, 0);
  CSEAxisPowerMax = new TNumberEdit(axes, QStringLiteral("CSEAxisPowerMax"), 0, 10000000, 0);
  axesGrid->addWidget(
      new QLabel(QStringLiteral("Максимальное значение оси основной измеряемой величины"), axes), 0, 0);
  axesGrid->addWidget(CSEAxisBaseMax, 0, 1);
  axesGrid->addWidget(new QLabel(QStringLiteral("Максимальное значение оси скорости / угла поворота"), axes),
                      1, 0);
  axesGrid->addWidget(CSEAxisSpeedMax, 1, 1);
  axesGrid->addWidget(new QLabel(QStringLiteral("Максимальное значение оси мощности / давления "), axes), 2,
                      0);
  axesGrid->addWidget(CSEAxisPowerMax, 2, 1);
  layout->addWidget(axes);

  auto* grid = new QGridLayout;
  CBFilterType = new QComboBox(this);
  CBFilterType->setObjectName(QStringLiteral("CBFilterType"));
  // The order of the items is the stored FilterIndex: 0 is "No Filter" and 3 is "1000 Hz".
  // Reordering them would change the meaning of saved configurations.
  CBFilterType->addItems({QStringLiteral("No Filter"), QStringLiteral("100 Hz"), QStringLiteral("300 Hz"),
                          QStringLiteral("1000 Hz")});
  CBFilterType->setCurrentIndex(1);
  ESpeedMeasurementPeriod = new TNumberEdit(this, QStringLiteral("ESpeedMeasurementPeriod"), 10, 8000, 100);
  EMinimumSpeed = new TNumberEdit(this, QStringLiteral("EMinimumSpeed"), 1, 10000, 10);
  grid->addWidget(new QLabel(QStringLiteral("Цифровой фильтр"), this), 0, 0);
  grid->addWidget(CBFilterType, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Период измерения частоты  вращения (мс)*"), this), 1, 0);
  grid->addWidget(ESpeedMeasurementPeriod, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Минимальная измеряемая скорость (rpm)"), this), 2, 0);
  grid->addWidget(EMinimumSpeed, 2, 1);
  layout->addLayout(grid);

  VneshnDatchSkor = new QCheckBox(QStringLiteral("Внешний датчик измерения частоты вращения"), this);
  VneshnDatchSkor->setObjectName(QStringLiteral("VneshnDatchSkor"));
  CBInversion = new QCheckBox(QStringLiteral("Инверсия значений основной измеряемой величины"), this);
  CBInversion->setObjectName(QStringLiteral("CBInversion"));
  layout->addWidget(VneshnDatchSkor);
  layout->addWidget(CBInversion);

  auto* factorRow = new QHBoxLayout;
  Button1 = new QPushButton(QStringLiteral("Калибровочный коэффициент"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  EMultiplierFactor = new QLineEdit(this);
  EMultiplierFactor->setObjectName(QStringLiteral("EMultiplierFactor"));
  EMultiplierFactor->setMaximumWidth(100);
  factorRow->addWidget(Button1);
  factorRow->addWidget(EMultiplierFactor);
  factorRow->addStretch();
  layout->addLayout(factorRow);

  P_RollerDiameter = new QWidget(this);
  P_RollerDiameter->setObjectName(QStringLiteral("P_RollerDiameter"));
  auto* rollerRow = new QHBoxLayout(P_RollerDiameter);
  rollerRow->setContentsMargins(0, 0, 0, 0);
  E_RollerDiameter =
      new TNumberEdit(P_RollerDiameter, QStringLiteral("E_RollerDiameter"), 1, 2000, kDefaultRollerDiameter);
  rollerRow->addWidget(new QLabel(QStringLiteral("Диаметр Ролика (мм)"), P_RollerDiameter));
  rollerRow->addWidget(E_RollerDiameter);
  rollerRow->addStretch();
  layout->addWidget(P_RollerDiameter);

  const auto [ok, cancel] = AddSpeedNoteAndButtons(this, layout);
  connect(ok, &QPushButton::clicked, this, &TFAdditionalParameters::BBtnOKClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button1, &QPushButton::clicked, this, &TFAdditionalParameters::Button1Click);

  // The fields are filled last, when all of them exist, and the values replace the starting ones
  // given above.
  const ChannelConfig& c = *config_;
  // The axis fields hold whole numbers: a MaxY of 150.7 is shown as 150, and OK then stores 150.
  CSEAxisBaseMax->SetValue(int64_t(std::trunc(c.Sensors[0].MaxY)));
  CSEAxisSpeedMax->SetValue(int64_t(std::trunc(c.Sensors[6].MaxY)));
  CSEAxisPowerMax->SetValue(int64_t(std::trunc(c.Sensors[7].MaxY)));
  ESpeedMeasurementPeriod->SetValue(c.SpeedMeasurementPeriod);
  EMinimumSpeed->SetValue(c.MinimumSpeed);
  VneshnDatchSkor->setChecked(c.VneshnDatchSkor != 0);
  CBInversion->setChecked(c.Inversion != 0);
  // An index of 4 or more has no item and selects nothing. OK leaves FilterIndex alone in that
  // case, so an unknown value survives.
  CBFilterType->setCurrentIndex(c.FilterIndex < 4 ? int(c.FilterIndex) : -1);
  // The text is remembered so that OK can tell an edited factor from an untouched one and does not
  // replace the stored number by its text form.
  shownFactor_ = QString::fromStdString(DoubleToStr3(c.MultiplierFactors[0]));
  EMultiplierFactor->setText(shownFactor_);
  EMultiplierFactor->setVisible(Globals().CalibratorMode != 0);
  // The roller diameter is shown and loaded only for a channel whose Fenwey flag is set.
  P_RollerDiameter->setVisible(c.Fenwey != 0);
  if (c.Fenwey) E_RollerDiameter->SetValue(c.RollerDiameter);
}

// Reveals the factor field once EnsureCalibratorMode agrees; on a refusal the field keeps its
// present visibility.
void TFAdditionalParameters::Button1Click() {
  if (!EnsureCalibratorMode(this, hive_)) return;
  EMultiplierFactor->setVisible(true);
  EMultiplierFactor->setFocus();
}

// Shows why OK was refused and puts the cursor in the field at fault. It does not close the
// dialog, and the caller must return after it.
void TFAdditionalParameters::Refuse(const QString& text, QWidget* focus) {
  platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), text);
  if (focus != nullptr) focus->setFocus();
}

void TFAdditionalParameters::BBtnOKClick() {
  // Everything is checked first, so a refused OK leaves the record as it was.
  const bool roller = config_->Fenwey != 0;
  // The roller entry is null when the channel has no roller, since a hidden field must not block
  // OK. The captions repeat the labels so that the message names the field the user sees.
  if (const std::optional<NumberFieldCaption> empty = FirstEmptyField({
          {CSEAxisBaseMax, "Максимальное значение оси основной измеряемой величины"},
          {CSEAxisSpeedMax, "Максимальное значение оси скорости / угла поворота"},
          {CSEAxisPowerMax, "Максимальное значение оси мощности / давления"},
          {ESpeedMeasurementPeriod, "Период измерения частоты вращения (мс)"},
          {EMinimumSpeed, "Минимальная измеряемая скорость (rpm)"},
          {roller ? E_RollerDiameter : nullptr, "Диаметр Ролика (мм)"},
      })) {
    Refuse(EmptyFieldText(*empty), empty->edit);
    return;
  }
  // Both conditions are needed: outside calibrator mode the field's text is ignored, and unchanged
  // text means there is nothing to store.
  const bool writeFactor = Globals().CalibratorMode != 0 && EMultiplierFactor->text() != shownFactor_;
  double factor = 0;
  // A nonzero result means the text is no number. The parse happens here, before the first write
  // to the record, and the value waits in factor.
  if (writeFactor && StrToDoubleAnyPoint(EMultiplierFactor->text().trimmed().toStdString(), factor) != 0) {
    Refuse(QStringLiteral("Неверный коэффициент калибровки"), EMultiplierFactor);
    return;
  }

  ChannelConfig& c = *config_;
  // Take is dereferenced without a test because empty fields were refused above. Float holds whole
  // numbers exactly up to 16777216, so the largest power limit, 10000000, is stored without
  // rounding.
  const float base = float(*CSEAxisBaseMax->Take());
  const float speed = float(*CSEAxisSpeedMax->Take());
  const float power = float(*CSEAxisPowerMax->Take());
  // The main quantity and the power get axes symmetric about zero, so 500 gives -500 to 500. The
  // speed axis starts at 0.
  c.Sensors[0].MaxY = base;
  c.Sensors[0].MinY = -base;
  c.Sensors[6].MaxY = speed;
  c.Sensors[6].MinY = 0;
  c.Sensors[7].MaxY = power;
  c.Sensors[7].MinY = -power;
  c.VneshnDatchSkor = VneshnDatchSkor->isChecked() ? 1 : 0;
  c.Inversion = CBInversion->isChecked() ? 1 : 0;
  c.SpeedMeasurementPeriod = uint32_t(*ESpeedMeasurementPeriod->Take());
  c.MinimumSpeed = uint32_t(*EMinimumSpeed->Take());
  // With nothing selected the index is -1, which as an unsigned number would become a huge filter
  // index; the stored one is kept instead.
  if (CBFilterType->currentIndex() >= 0) c.FilterIndex = uint32_t(CBFilterType->currentIndex());
  if (writeFactor) c.MultiplierFactors[0] = float(factor);
  // With a roller the field's value is stored, and 2000 fits int16_t. Without one a stored
  // diameter from 1 to 2000 stays, and any other, such as 0, becomes the default.
  if (roller)
    c.RollerDiameter = int16_t(*E_RollerDiameter->Take());
  else if (c.RollerDiameter < 1 || c.RollerDiameter > 2000)
    c.RollerDiameter = kDefaultRollerDiameter;
  accept();
}

void TFAdditionalParameters::keyPressEvent(QKeyEvent* e) {
  // Enter that reaches the dialog runs the same checks as the OK button and is not passed on, so
  // QDialog does not also click its default button.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    BBtnOKClick();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape rejects
}
