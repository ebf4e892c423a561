/*
 * Edits the axis maxima of three forces, three moments and the rotation speed, along with the
 * speed measurement settings. The constructor builds the fields and fills them from the
 * configuration, and nothing is written back before OK. BBtnOKClick works in two passes: it checks
 * the fields into local values, then stores them together and accepts the dialog. Sensors 0 to 2
 * are the forces, 3 to 5 the moments and 6 the speed, an order shared by the fill, the check and
 * the store. The configuration is held by pointer, so it must stay alive while the dialog is in
 * use.
 */
#include "channels/additional_params_d38.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "channels/dialog_parts.h"
#include "foundation/numbers.h"

namespace {

const char* const kForceNames[3] = {"Fx", "Fy", "Fz"};
const char* const kMomentNames[3] = {"Mx", "My", "Mz"};

// Row 0 holds the axis names and row 1 the values. Each cell gets an item here because the
// constructor and BBtnOKClick use item(1, c) directly, and Qt returns null for a cell that has
// none.
QTableWidget* MakeGrid(QWidget* parent, const char* const names[3], const QString& objectName) {
  auto* grid = new QTableWidget(2, 3, parent);
  grid->setObjectName(objectName);
  grid->horizontalHeader()->setVisible(false);
  grid->verticalHeader()->setVisible(false);
  QFont f(QStringLiteral("Courier New"), 13);
  f.setBold(true);
  grid->setFont(f);
  for (int c = 0; c < 3; ++c) {
    grid->setColumnWidth(c, 63);
    auto* name = new QTableWidgetItem(QString::fromLatin1(names[c]));
    // Without the editable and selectable flags the user cannot overwrite a name.
    name->setFlags(Qt::ItemIsEnabled);
    grid->setItem(0, c, name);
    grid->setItem(1, c, new QTableWidgetItem);
  }
  for (int r = 0; r < 2; ++r) grid->setRowHeight(r, 20);
  grid->setFixedSize(3 * 63 + 4, 2 * 20 + 4);
  return grid;
}

QLineEdit* MakeEdit(QWidget* parent, const QString& objectName) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(objectName);
  // At most nine digits can be typed, so the number fits an int (999999999). An empty field also
  // passes this validator and is refused later, in BBtnOKClick.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), e));
  e->setMaximumWidth(90);
  return e;
}

// The fraction is cut toward zero before formatting, so 99.9 becomes 99.
QString WholeText(float v) {
  return QString::fromStdString(FloatToStrAuto(std::trunc(v)));
}

// A whole number in a cell, or nothing.
std::optional<int> WholeOf(const QString& text) {
  // Spaces around the number are accepted. Empty text, a fraction such as 1.5 or a number beyond
  // the range of int gives nullopt.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

TFAdditionalParametersD38::TFAdditionalParametersD38(QWidget* owner, int32_t channelIndex, ChannelConfig* config)
    : QDialog(owner), channelIndex_(channelIndex), config_(config) {
  setObjectName(QStringLiteral("FAdditionalParametersD38"));
  // The index counts from zero and the title from one.
  setWindowTitle(QStringLiteral("Дополнительные параметры декодера ") + QString::number(channelIndex + 1));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(559, 464);

  auto* layout = new QVBoxLayout(this);
  auto* axes = new QGroupBox(QStringLiteral("Максимальные значения осей графиков"), this);
  auto* axesLayout = new QVBoxLayout(axes);
  SGTableForce = MakeGrid(axes, kForceNames, QStringLiteral("SGTableForce"));
  SGTableMoment = MakeGrid(axes, kMomentNames, QStringLiteral("SGTableMoment"));
  auto* grids = new QHBoxLayout;
  grids->addWidget(SGTableForce);
  grids->addWidget(SGTableMoment);
  axesLayout->addLayout(grids);
  CSEAxisSpeedMax = MakeEdit(axes, QStringLiteral("CSEAxisSpeedMax"));
  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(new QLabel(QStringLiteral("Частота вращения (rpm)"), axes));
  speedRow->addWidget(CSEAxisSpeedMax);
  speedRow->addStretch();
  axesLayout->addLayout(speedRow);
  layout->addWidget(axes);

  ESpeedMeasurementPeriod = MakeEdit(this, QStringLiteral("ESpeedMeasurementPeriod"));
  EMinimumSpeed = MakeEdit(this, QStringLiteral("EMinimumSpeed"));
  auto addRow = [&](const QString& caption, QLineEdit* edit) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(caption, this));
    row->addWidget(edit);
    row->addStretch();
    layout->addLayout(row);
  };
  addRow(QStringLiteral("Период измерения частоты  вращения (мс)*"), ESpeedMeasurementPeriod);
  addRow(QStringLiteral("Минимальная измеряемая скорость (rpm)"), EMinimumSpeed);
  VneshnDatchSkor = new QCheckBox(QStringLiteral("Внешний датчик измерения частоты вращения"), this);
  VneshnDatchSkor->setObjectName(QStringLiteral("VneshnDatchSkor"));
  layout->addWidget(VneshnDatchSkor);
  const auto [ok, cancel] = AddSpeedNoteAndButtons(this, layout);
  connect(ok, &QPushButton::clicked, this, &TFAdditionalParametersD38::BBtnOKClick);
  connect(cancel, &QPushButton::clicked, this, &TFAdditionalParametersD38::BBtnCancelClick);

  for (int c = 0; c < 3; ++c) {
    SGTableForce->item(1, c)->setText(WholeText(config_->Sensors[size_t(c)].MaxY));
    // Column c of the moments grid belongs to sensor 3 + c: My, in column 1, comes from
    // Sensors[4].
    SGTableMoment->item(1, c)->setText(WholeText(config_->Sensors[size_t(3 + c)].MaxY));
  }
  // The conversion to int64_t prints plain digits. QString::number on a floating value keeps six
  // significant digits, so 1234567 would appear as 1.23457e+06.
  CSEAxisSpeedMax->setText(QString::number(int64_t(std::trunc(config_->Sensors[6].MaxY))));
  VneshnDatchSkor->setChecked(config_->VneshnDatchSkor != 0);
  ESpeedMeasurementPeriod->setText(QString::number(config_->SpeedMeasurementPeriod));
  EMinimumSpeed->setText(QString::number(config_->MinimumSpeed));
  ok->setFocus();
}

// open() returns at once, so the caller has to return by itself after refusing. A message still up
// from an earlier refusal is dropped first, so that they do not pile up.
void TFAdditionalParametersD38::Refuse(const QString& text, QWidget* focus) {
  if (message_) message_->deleteLater();
  message_ = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
  message_->setObjectName(QStringLiteral("FieldMessage"));
  message_->setAttribute(Qt::WA_DeleteOnClose);
  message_->open();
  if (focus != nullptr) focus->setFocus();
}

void TFAdditionalParametersD38::BBtnOKClick() {
  // Every field is checked first, so a refused OK leaves the configuration as it was.
  std::array<int, 6> maxima{};
  // One index covers both grids: k = 5 is column 2 of the moments, Mz, and lands in maxima[5].
  for (int k = 0; k < 6; ++k) {
    QTableWidget* grid = k < 3 ? SGTableForce : SGTableMoment;
    const QString name = QString::fromLatin1(k < 3 ? kForceNames[k] : kMomentNames[k - 3]);
    const QString text = grid->item(1, k % 3)->text();
    const std::optional<int> v = WholeOf(text);
    if (!v) {
      // The refused cell becomes the current one, so the focus set by Refuse leads the user to it.
      grid->setCurrentCell(1, k % 3);
      Refuse(QStringLiteral("%1: \"%2\" не является целым числом.").arg(name, text), grid);
      return;
    }
    // The maximum is mirrored to give the minimum, so a negative one would put MinY above MaxY.
    // Zero is accepted.
    if (*v < 0) {
      grid->setCurrentCell(1, k % 3);
      Refuse(QStringLiteral("%1: максимальное значение оси не может быть отрицательным.").arg(name), grid);
      return;
    }
    maxima[size_t(k)] = *v;
  }
  struct Edit {
    QLineEdit* edit;
    QString name;
    int min;
    int max;
    int value = 0;
  };
  // The order is relied on below: edits[0] is the speed axis, edits[1] the measurement period and
  // edits[2] the minimum speed.
  Edit edits[3] = {
      {CSEAxisSpeedMax, QStringLiteral("Частота вращения"), 0, kSpeedMax},
      {ESpeedMeasurementPeriod, QStringLiteral("Период измерения частоты вращения"), kPeriodMin, kPeriodMax},
      {EMinimumSpeed, QStringLiteral("Минимальная измеряемая скорость"), kMinimumSpeedMin, kMinimumSpeedMax},
  };
  for (Edit& e : edits) {
    bool ok = false;
    const qlonglong v = e.edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
      Refuse(QStringLiteral("%1: \"%2\" не является целым числом.").arg(e.name, e.edit->text()), e.edit);
      return;
    }
    // A number outside the limits is not refused but moved to the nearer one, and the field shows
    // the result. The clamp works on the 64-bit value, before the conversion to int, so a long
    // number cannot wrap into the range.
    e.value = int(std::clamp<qlonglong>(v, e.min, e.max));
    e.edit->setText(QString::number(e.value));
  }

  // Force and moment axes are symmetric about zero: a maximum of 500 gives -500 to 500. The speed
  // axis below starts at zero instead.
  for (int k = 0; k < 6; ++k) {
    config_->Sensors[size_t(k)].MaxY = float(maxima[size_t(k)]);
    config_->Sensors[size_t(k)].MinY = -float(maxima[size_t(k)]);
  }
  config_->Sensors[6].MaxY = float(edits[0].value);
  config_->Sensors[6].MinY = 0;
  config_->VneshnDatchSkor = VneshnDatchSkor->isChecked() ? 1 : 0;
  config_->SpeedMeasurementPeriod = uint32_t(edits[1].value);
  config_->MinimumSpeed = uint32_t(edits[2].value);
  accept();
}

void TFAdditionalParametersD38::BBtnCancelClick() {
  reject();
}

// An Enter key that reaches the dialog goes through the same checks as the OK button. Both keys
// return before QDialog sees them, so its own default-button and Escape handling does not run a
// second time.
void TFAdditionalParametersD38::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    BBtnOKClick();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(e);
}
