#include "channels/seen_plot.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
const QEvent::Type kSeenPlotReplot = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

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
