#include "channels/seen_plot.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const QEvent::Type kSeenPlotReplot = static_cast<QEvent::Type>(QEvent::registerEventType());

// QCustomPlot keeps an axis' tick labels as pictures, and on every draw of the axis checks that
// they still fit its label parameters by making a text of them (the font's description among
// them) and comparing it with the last one: a tenth of a live chart's replot. This painter makes
// that text again only when a parameter changed, and keeps pictures for all the labels an axis
// shows.
class TRAxisPainter : public QCPAxisPainterPrivate {
 public:
  // QCustomPlot keeps 16 label pictures per axis; a tall value axis shows up to about 50 labels
  // (SpacedTicks keeps them a label and a quarter apart), and with more labels than pictures every
  // replot drew every label anew.
  explicit TRAxisPainter(QCustomPlot* plot) : QCPAxisPainterPrivate(plot) { mLabelCache.setMaxCost(64); }

 protected:
  QByteArray generateLabelParameterHash() const override {
    const double ratio = mParentPlot->bufferDevicePixelRatio();
    if (hash_.isEmpty() || ratio != ratio_ || tickLabelRotation != rotation_ || tickLabelSide != side_ ||
        substituteExponent != substituteExponent_ || numberMultiplyCross != multiplyCross_ ||
        tickLabelColor != colour_ || tickLabelFont != font_) {
      ratio_ = ratio;
      rotation_ = tickLabelRotation;
      side_ = tickLabelSide;
      substituteExponent_ = substituteExponent;
      multiplyCross_ = numberMultiplyCross;
      colour_ = tickLabelColor;
      font_ = tickLabelFont;
      hash_ = QCPAxisPainterPrivate::generateLabelParameterHash();
    }
    return hash_;
  }

 private:
  mutable QByteArray hash_;
  mutable double ratio_ = 0;
  mutable double rotation_ = 0;
  mutable QCPAxis::LabelSide side_ = QCPAxis::lsOutside;
  mutable bool substituteExponent_ = false;
  mutable bool multiplyCross_ = false;
  mutable QColor colour_;
  mutable QFont font_;
};

// An axis drawn by TRAxisPainter: made as QCPAxis makes its own painter, whose settings it takes.
class TRAxis : public QCPAxis {
 public:
  TRAxis(QCPAxisRect* rect, AxisType type) : QCPAxis(rect, type) {
    auto* painter = new TRAxisPainter(mParentPlot);
    const QCPAxisPainterPrivate& made = *mAxisPainter;
    painter->type = made.type;
    painter->basePen = made.basePen;
    painter->lowerEnding = made.lowerEnding;
    painter->upperEnding = made.upperEnding;
    painter->labelPadding = made.labelPadding;
    painter->labelFont = made.labelFont;
    painter->labelColor = made.labelColor;
    painter->label = made.label;
    painter->tickLabelPadding = made.tickLabelPadding;
    painter->tickLabelRotation = made.tickLabelRotation;
    painter->tickLabelSide = made.tickLabelSide;
    painter->substituteExponent = made.substituteExponent;
    painter->numberMultiplyCross = made.numberMultiplyCross;
    painter->tickLengthIn = made.tickLengthIn;
    painter->tickLengthOut = made.tickLengthOut;
    painter->subTickLengthIn = made.subTickLengthIn;
    painter->subTickLengthOut = made.subTickLengthOut;
    painter->tickPen = made.tickPen;
    painter->subTickPen = made.subTickPen;
    painter->tickLabelFont = made.tickLabelFont;
    painter->tickLabelColor = made.tickLabelColor;
    painter->axisRect = made.axisRect;
    painter->viewportRect = made.viewportRect;
    painter->offset = made.offset;
    painter->abbreviateDecimalPowers = made.abbreviateDecimalPowers;
    painter->reversedEndings = made.reversedEndings;
    delete mAxisPainter;
    mAxisPainter = painter;
  }
};

// Puts a TRAxis in the place of the rect's first axis on a side, with its layers and visibility.
void ReplaceAxis(QCPAxisRect* rect, QCPAxis::AxisType type) {
  QCPAxis* old = rect->axis(type);
  if (old == nullptr) return;
  const bool visible = old->visible();
  const bool ticks = old->ticks();
  const bool labels = old->tickLabels();
  QCPLayer* layer = old->layer();
  QCPLayer* gridLayer = old->grid()->layer();
  const bool grid = old->grid()->visible();
  rect->removeAxis(old);  // QCustomPlot's xAxis or yAxis then takes the new one
  QCPAxis* axis = TRSeenPlot::AddAxis(rect, type);
  axis->setVisible(visible);
  axis->setTicks(ticks);
  axis->setTickLabels(labels);
  axis->setLayer(layer);
  axis->grid()->setLayer(gridLayer);
  axis->grid()->setVisible(grid);
}

}  // namespace

TRSeenPlot::TRSeenPlot(QWidget* parent) : QCustomPlot(parent) {
  setPlottingHint(QCP::phImmediateRefresh, false);
  ReplaceAxis(axisRect(), QCPAxis::atBottom);
  ReplaceAxis(axisRect(), QCPAxis::atLeft);
  HideAxis(xAxis2);
  HideAxis(yAxis2);
}

void TRSeenPlot::HideAxis(QCPAxis* axis) {
  axis->setVisible(false);
  axis->setTicks(false);
  axis->setTickLabels(false);
}

QCPAxis* TRSeenPlot::AddAxis(QCPAxisRect* rect, QCPAxis::AxisType type) {
  return rect->addAxis(type, new TRAxis(rect, type));
}

void TRSeenPlot::ReplotWhenSeen() {
  if (!isVisible()) {
    waiting_ = true;
    return;
  }
  waiting_ = false;
  if (posted_) return;
  posted_ = true;
  // Low priority: handled after every event of normal priority posted before or after it in the
  // same pass (the chart's margin among them).
  QCoreApplication::postEvent(this, new QEvent(kSeenPlotReplot), Qt::LowEventPriority);
}

bool TRSeenPlot::event(QEvent* event) {
  if (event->type() == kSeenPlotReplot) {
    posted_ = false;
    if (isVisible())
      replot();
    else
      waiting_ = true;
    return true;
  }
  return QCustomPlot::event(event);
}

void TRSeenPlot::showEvent(QShowEvent* event) {
  QCustomPlot::showEvent(event);
  if (waiting_) {
    waiting_ = false;
    replot();  // into the buffers now, so the first paint shows the present data
  }
}
