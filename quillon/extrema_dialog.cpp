#include "quillon/extrema_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "channels/window_messages.h"
#include "foundation/numbers.h"
#include "platform/qt/posted_message.h"

namespace quillon {

TFInformaton3::TFInformaton3(QWidget* owner, const std::array<int32_t, 8>& decimals, int ySlot, int xSlot,
                             double minY, double xOfMinY, double maxY, double xOfMaxY, const QString& yName)
    : QDialog(owner),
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
  auto makePanel = [&](int tag, const QString& caption, QLabel*& xLabel, QLabel*& yLabel) {
    auto* row = new QWidget(this);
    row->setFixedHeight(22);
    row->setProperty("tag", tag);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 4, 0);
    auto* title = new QLabel(caption, row);
    title->setStyleSheet(QStringLiteral("color: blue;"));
    title->setObjectName(tag == 0 ? QStringLiteral("PMaxMoment") : QStringLiteral("PMinMoment"));
    h->addWidget(title, 1);
    h->addWidget(new QLabel(QStringLiteral("X="), row));
    xLabel = new QLabel(row);
    xLabel->setObjectName(tag == 0 ? QStringLiteral("LTimeOfMaxMoment") : QStringLiteral("LTimeOfMinMoment"));
    h->addWidget(xLabel);
    h->addWidget(new QLabel(QStringLiteral("Y="), row));
    yLabel = new QLabel(row);
    yLabel->setObjectName(tag == 0 ? QStringLiteral("LMaxMoment") : QStringLiteral("LMinMoment"));
    h->addWidget(yLabel);
    for (QObject* o : row->children())
      if (auto* w = qobject_cast<QWidget*>(o)) w->installEventFilter(this);
    row->installEventFilter(this);
    row->setCursor(Qt::PointingHandCursor);
    layout->addWidget(row);
    return title;
  };
  PMaxMoment = makePanel(0, yName + QStringLiteral(" (Maximum)"), LTimeOfMaxMoment, LMaxMoment);
  PMinMoment = makePanel(1, yName + QStringLiteral(" (Minimum)"), LTimeOfMinMoment, LMinMoment);
  auto* buttons = new QHBoxLayout;
  BBMarking = new QPushButton(QStringLiteral("Маркировать точки экстремумов"), this);
  BBMarking->setObjectName(QStringLiteral("BBMarking"));
  BBMarking->setDefault(true);
  BBClose = new QPushButton(QStringLiteral("Закрыть"), this);
  BBClose->setObjectName(QStringLiteral("BBClose"));
  buttons->addWidget(BBMarking);
  buttons->addWidget(BBClose);
  layout->addLayout(buttons);
  connect(BBMarking, &QPushButton::clicked, this, &TFInformaton3::BBMarkingClick);
  connect(BBClose, &QPushButton::clicked, this, &QDialog::accept);
  FormShow();
}

void TFInformaton3::FormShow() {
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
  if (e->type() == QEvent::MouseButtonRelease) {
    for (QObject* o = watched; o != nullptr && o != this; o = o->parent()) {
      const QVariant tag = o->property("tag");
      if (tag.isValid()) {
        PMaxMomentClick(tag.toInt());
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, e);
}

void TFInformaton3::PMaxMomentClick(int tag) {
  chosenX_ = tag == 0 ? xOfMaxY_ : xOfMinY_;
  platform::PostMessage(owner_, WM_CHART_CLICK, 11, 1);
}

void TFInformaton3::BBMarkingClick() { platform::PostMessage(owner_, WM_MARK_EXTREMUMS, 0, 0); }

}  // namespace quillon
