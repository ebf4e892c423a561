/*
 * Shows the highest and the lowest Y of a graph with the X of each, and lets the user jump to
 * either. The constructor builds two clickable rows and two buttons, and FormShow writes the
 * numbers into them. A click on a row arrives through eventFilter, is stored as the chosen X and
 * is then told to the owner, which must read it back from the dialog.
 */
#include "quillon/extrema_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "channels/chart_owner.h"
#include "channels/charts/chart_tools.h"
#include "foundation/numbers.h"
#include "platform/qt/posted_message.h"

namespace quillon {

// A negative xSlot means that X is the time, which has no decimals entry and takes -4 instead.
// Slots above 7 are clamped, so the lookup stays inside the eight entries.
TFInformaton3::TFInformaton3(QWidget* parent, TChartOwnerRef owner, const std::array<int32_t, 8>& decimals,
                             int ySlot, int xSlot, double minY, double xOfMinY, double maxY, double xOfMaxY,
                             const QString& yName)
    : QDialog(parent),
      owner_(owner),
      xSlot_(xSlot),
      xDecimals_(xSlot < 0 ? -4 : decimals[size_t(std::clamp(xSlot, 0, 7))]),
      yDecimals_(decimals[size_t(std::clamp(ySlot, 0, 7))]),
      minY_(minY),
      xOfMinY_(xOfMinY),
      maxY_(maxY),
      xOfMaxY_(xOfMaxY) {
  setObjectName(QStringLiteral("FInformaton3"));
  setWindowTitle(QStringLiteral("  Глобальные экстремумы"));
  setFixedWidth(462);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  const ExtremumRow max = MakeExtremumRow(this, this, 0, "PMaxMoment", yName + QStringLiteral(" (Maximum)"),
                                          Qt::blue, "LTimeOfMaxMoment", "LMaxMoment");
  const ExtremumRow min = MakeExtremumRow(this, this, 1, "PMinMoment", yName + QStringLiteral(" (Minimum)"),
                                          Qt::blue, "LTimeOfMinMoment", "LMinMoment");
  PMaxMoment = max.Caption;
  LTimeOfMaxMoment = max.TimeLabel;
  LMaxMoment = max.ValueLabel;
  PMinMoment = min.Caption;
  LTimeOfMinMoment = min.TimeLabel;
  LMinMoment = min.ValueLabel;
  layout->addWidget(max.Row);
  layout->addWidget(min.Row);
  layout->addLayout(MakeExtremumButtons(this, BBMarking, BBClose));
  connect(BBMarking, &QPushButton::clicked, this, &TFInformaton3::BBMarkingClick);
  connect(BBClose, &QPushButton::clicked, this, &QDialog::accept);
  FormShow();
}

void TFInformaton3::FormShow() {
  // False for the time alone; the Y values below are formatted with true in both cases.
  const bool extra = xSlot_ >= 0;
  LTimeOfMaxMoment->setText(QString::fromStdString(FloatToStrDigits(float(xOfMaxY_), xDecimals_, extra)));
  LTimeOfMinMoment->setText(QString::fromStdString(FloatToStrDigits(float(xOfMinY_), xDecimals_, extra)));
  LMaxMoment->setText(QString::fromStdString(FloatToStrDigits(float(maxY_), yDecimals_, true)));
  LMinMoment->setText(QString::fromStdString(FloatToStrDigits(float(minY_), yDecimals_, true)));
}

void TFInformaton3::showEvent(QShowEvent* e) {
  FormShow();
  QDialog::showEvent(e);
}

bool TFInformaton3::eventFilter(QObject* watched, QEvent* e) {
  // Tag 0 is the maximum's row and 1 the minimum's. Returning true ends the event here; what is
  // not a click on a row goes on to QDialog.
  if (const std::optional<int> tag = ClickedExtremumRow(watched, e)) {
    PMaxMomentClick(*tag);
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void TFInformaton3::PMaxMomentClick(int tag) {
  // Stored before the owner is told, since OnChartClick carries no coordinate and the owner reads
  // ChosenX.
  chosenX_ = tag == 0 ? xOfMaxY_ : xOfMinY_;
  owner_.Notify([](IChartOwner& o) { o.OnChartClick(kClickFromExtrema, 1); });
}

void TFInformaton3::BBMarkingClick() {
  owner_.Notify([](IChartOwner& o) { o.MarkExtremums(); });
}

}  // namespace quillon
