/*
 * Moves axis maxima and speed settings between a ChannelConfig and the widgets of a modal dialog.
 * The constructor fills two 2x3 grids and three line edits from the configuration, with Sensors
 * 0..2 feeding the force grid, 3..5 the moment grid and 6 the speed edit. BBtnOKClick goes the
 * other way in two passes: it first gathers all numbers in local arrays, leaving through Refuse at
 * the first bad one, and only then writes the configuration and accepts. Cancel and Escape reject
 * the dialog without writing to the configuration.
 */
#include "channels/dialogs/additional_params_d38.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>

#include "channels/dialogs/dialog_parts.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"

namespace {

// The order is tied to the data: name k belongs to Sensors[k] here and to Sensors[3 + k] for the
// moments. Both the grid headings and the refusal messages index these arrays, so reordering them
// would mislabel values.
const char* const kForceNames[3] = {"Fx", "Fy", "Fz"};
const char* const kMomentNames[3] = {"Mx", "My", "Mz"};

// The designed column width; a column grows to show its widest text and at least six digits.
constexpr int kColumnWidth = 63;

// Row 0 holds the names and row 1 the values. Every cell gets an item here because FitGrid, the
// constructor and BBtnOKClick dereference item(r, c) directly.
QTableWidget* MakeGrid(QWidget* parent, const char* const names[3], const QString& objectName) {
  auto* grid = new QTableWidget(2, 3, parent);
  grid->setObjectName(objectName);
  grid->horizontalHeader()->setVisible(false);
  grid->verticalHeader()->setVisible(false);
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont f(QStringLiteral("Courier New"), 13);
  f.setBold(true);
  grid->setFont(f);
  for (int c = 0; c < 3; ++c) {
    auto* name = new QTableWidgetItem(QString::fromLatin1(names[c]));
    // Setting this single flag drops the editable and selectable ones, so the user can change only
    // row 1.
    name->setFlags(Qt::ItemIsEnabled);
    grid->setItem(0, c, name);
    grid->setItem(1, c, new QTableWidgetItem);
  }
  return grid;
}

// Sizes the grid to its font and texts: rows as high as a line of the font and its cell editor,
// columns as wide as the widest text, the whole grid without scrolling.
void FitGrid(QTableWidget* grid) {
  const QFontMetrics fm(grid->font());
  // Room on both sides of the text: with a style margin of 2 this is 2 * (2 + 1) + 6 = 12 pixels.
  const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 6;
  int width = std::max(kColumnWidth, fm.horizontalAdvance(QStringLiteral("000000")) + margin);
  // The widest text of either row sets one common width for all columns, so the cells must be
  // filled before the grid is fitted.
  for (int r = 0; r < grid->rowCount(); ++r)
    for (int c = 0; c < grid->columnCount(); ++c)
      width = std::max(width, fm.horizontalAdvance(grid->item(r, c)->text()) + margin);
  const int height = fm.height() + 10;
  // The header raises a row height below its minimum section size to that minimum. Lowering or
  // raising the minimum to the wanted height first makes the rows come out exactly as computed.
  grid->verticalHeader()->setMinimumSectionSize(height);
  for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnWidth(c, width);
  for (int r = 0; r < grid->rowCount(); ++r) grid->setRowHeight(r, height);
  // The frame is drawn on both sides. Without it in the fixed size the last row and column would
  // be cut off, and the scroll bars are switched off.
  const int frame = 2 * grid->frameWidth();
  grid->setFixedSize(grid->columnCount() * width + frame, grid->rowCount() * height + frame);
}

QLineEdit* MakeEdit(QWidget* parent, const QString& objectName) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(objectName);
  // Nine digits at most keep typed numbers below the int limit. The pattern also accepts an empty
  // text, which is why OK still has to test the conversion.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), e));
  e->setMaximumWidth(90);
  return e;
}

// Cuts toward zero, so a stored maximum of 12.7 is shown as 12, and an OK without edits then
// stores 12.
QString WholeText(float v) {
  return QString::fromStdString(FloatToStrAuto(std::trunc(v)));
}

// A whole number in a cell, or nothing.
std::optional<int> WholeOf(const QString& text) {
  // toInt fails on an empty text, on "1.5" and on numbers outside int such as 3000000000, and each
  // of these ends as nullopt. A minus sign passes, so the caller tests for negative values itself.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace

TFAdditionalParametersD38::TFAdditionalParametersD38(QWidget* owner, int32_t channelIndex,
                                                     ChannelConfig* config)
    : QDialog(owner), channelIndex_(channelIndex), config_(config) {
  setObjectName(QStringLiteral("FAdditionalParametersD38"));
  setWindowTitle(QStringLiteral("Дополнительные параметры декодера ") + QString::number(channelIndex + 1));
  setFont(QFont(QStringLiteral("Tahoma"), 8));

  auto* layout = new QVBoxLayout(this);
  auto* axes = new QGroupBox(QStringLiteral("Максимальные значения осей графиков"), this);
  auto* axesLayout = new QVBoxLayout(axes);
  SGTableForce = MakeGrid(axes, kForceNames, QStringLiteral("SGTableForce"));
  SGTableMoment = MakeGrid(axes, kMomentNames, QStringLiteral("SGTableMoment"));
  auto* grids = new QHBoxLayout;
  grids->addWidget(SGTableForce);
  grids->addSpacing(16);
  grids->addWidget(SGTableMoment);
  grids->addStretch();
  axesLayout->addLayout(grids);
  CSEAxisSpeedMax = MakeEdit(axes, QStringLiteral("CSEAxisSpeedMax"));
  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(new QLabel(QStringLiteral("Частота вращения (rpm)"), axes));
  speedRow->addWidget(CSEAxisSpeedMax);
  speedRow->addStretch();
  axesLayout->addLayout(speedRow);
  layout->addWidget(axes);

  // The two numbers below the group, their edits in one column.
  ESpeedMeasurementPeriod = MakeEdit(this, QStringLiteral("ESpeedMeasurementPeriod"));
  EMinimumSpeed = MakeEdit(this, QStringLiteral("EMinimumSpeed"));
  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("Период измерения частоты  вращения (мс)*"), this), 0, 0);
  fields->addWidget(ESpeedMeasurementPeriod, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Минимальная измеряемая скорость (rpm)"), this), 1, 0);
  fields->addWidget(EMinimumSpeed, 1, 1);
  fields->setColumnStretch(2, 1);
  layout->addLayout(fields);
  VneshnDatchSkor = new QCheckBox(QStringLiteral("Внешний датчик измерения частоты вращения"), this);
  VneshnDatchSkor->setObjectName(QStringLiteral("VneshnDatchSkor"));
  layout->addWidget(VneshnDatchSkor);
  const auto [ok, cancel] = AddSpeedNoteAndButtons(this, layout);
  connect(ok, &QPushButton::clicked, this, &TFAdditionalParametersD38::BBtnOKClick);
  connect(cancel, &QPushButton::clicked, this, &TFAdditionalParametersD38::BBtnCancelClick);

  for (int c = 0; c < 3; ++c) {
    SGTableForce->item(1, c)->setText(WholeText(config_->Sensors[size_t(c)].MaxY));
    SGTableMoment->item(1, c)->setText(WholeText(config_->Sensors[size_t(3 + c)].MaxY));
  }
  // Fitting comes after the values are set, because the column width depends on them, and before
  // resize, because the dialog's size hint depends on the fixed grid sizes.
  FitGrid(SGTableForce);
  FitGrid(SGTableMoment);
  // The designed width; as high as the rows need.
  resize(std::max(559, sizeHint().width()), sizeHint().height());
  CSEAxisSpeedMax->setText(QString::number(int64_t(std::trunc(config_->Sensors[6].MaxY))));
  VneshnDatchSkor->setChecked(config_->VneshnDatchSkor != 0);
  ESpeedMeasurementPeriod->setText(QString::number(config_->SpeedMeasurementPeriod));
  EMinimumSpeed->setText(QString::number(config_->MinimumSpeed));
  ok->setFocus();
}

// Keeps at most one current message: an earlier one still open is scheduled for deletion before
// message_ is pointed at the new one. A message the user closes deletes itself, and the QPointer
// then turns null, which is what FieldMessage() reports.
void TFAdditionalParametersD38::Refuse(const QString& text, QWidget* focus) {
  if (message_) message_->deleteLater();
  message_ = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
  message_->setObjectName(QStringLiteral("FieldMessage"));
  message_->setAttribute(Qt::WA_DeleteOnClose);
  platform::FitToTitle(*message_);
  message_->open();
  if (focus != nullptr) focus->setFocus();
}

void TFAdditionalParametersD38::BBtnOKClick() {
  // Every field is checked first, so a refused OK leaves the configuration as it was.
  std::array<int, 6> maxima{};
  // One index runs over both grids: k = 4 gives the moment grid, column 1, name "My" and later
  // Sensors[4].
  for (int k = 0; k < 6; ++k) {
    QTableWidget* grid = k < 3 ? SGTableForce : SGTableMoment;
    const QString name = QString::fromLatin1(k < 3 ? kForceNames[k] : kMomentNames[k - 3]);
    const QString text = grid->item(1, k % 3)->text();
    const std::optional<int> v = WholeOf(text);
    if (!v) {
      grid->setCurrentCell(1, k % 3);
      Refuse(QStringLiteral("%1: \"%2\" не является целым числом.").arg(name, text), grid);
      return;
    }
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
  Edit edits[3] = {
      {CSEAxisSpeedMax, QStringLiteral("Частота вращения"), 0, kSpeedMax},
      {ESpeedMeasurementPeriod, QStringLiteral("Период измерения частоты вращения"), kPeriodMin, kPeriodMax},
      {EMinimumSpeed, QStringLiteral("Минимальная измеряемая скорость"), kMinimumSpeedMin, kMinimumSpeedMax},
  };
  // The clamped number is written back to its edit at once: a period of 5 becomes 10, a speed
  // maximum of 45000 becomes 30000. If a later field is refused, earlier edits already show their
  // clamped numbers while the configuration is still untouched.
  for (Edit& e : edits) {
    bool ok = false;
    const qlonglong v = e.edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
      Refuse(QStringLiteral("%1: \"%2\" не является целым числом.").arg(e.name, e.edit->text()), e.edit);
      return;
    }
    e.value = int(std::clamp<qlonglong>(v, e.min, e.max));
    e.edit->setText(QString::number(e.value));
  }

  // Force and moment axes are symmetric about zero: a maximum of 500 stores MaxY 500 and MinY
  // -500. The speed axis below starts at 0 instead.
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

// Enter reaching the dialog goes through the same checks as the OK button, and a refused OK leaves
// the dialog open.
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
