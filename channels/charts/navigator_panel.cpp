/*
 * Draws a small time chart with a scroll bar beneath it and turns clicks and scrolling there into
 * a chosen time for the owning window. Values enter through AddValue, pass a reducer that bounds
 * each series' size, and stretch the time axis and the scroll range together. The axis' upper end,
 * scrollMax_ and position_ form one scale that converts between times and bar steps. InitNavigator
 * must run before scrolling or clicks, since it supplies the owner and the axes. User actions
 * store clickedTime_ first and then notify the owner, whose call carries no time.
 */
#include "channels/charts/navigator_panel.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "channels/chart_owner.h"
#include "channels/charts/axis_ticker.h"
#include "foundation/numbers.h"

// ---- Value axis ticks ---------------------------------------------------------------------------------

std::vector<double> NavigatorValueTicks(double lower, double upper, int plotHeight, int labelHeight) {
  // An empty, reversed or non-finite range cannot be divided into steps, so its lower end is the
  // only tick.
  if (!(upper > lower) || !std::isfinite(lower) || !std::isfinite(upper)) return {lower};
  const int gap = labelHeight + 2;  // pixels from one label's centre to the next
  // With a plot of 70 pixels and labels of 12, gap is 14 and 70 / 14 + 1 = 6 ticks fit, so the
  // step must cover at least a fifth of the span.
  const int fit = plotHeight >= gap ? plotHeight / gap + 1 : 2;
  const double span = upper - lower;
  const double step = NiceStepAtLeast(span / std::max(fit - 1, 1));
  std::vector<double> ticks;
  // Ticks are whole multiples of the step, so rounding errors do not add up along the axis. The
  // 1e-9 allowances keep a tick that rounding puts just outside an end, and the clamp below moves
  // it back onto that end.
  for (double k = std::ceil(lower / step - 1e-9); k * step <= upper + span * 1e-9; k += 1) {
    // ceil can give negative zero for a small negative start; a plain 0 keeps the sign out of the
    // label.
    const double t = std::abs(k) < 1e-12 ? 0 : k * step;
    ticks.push_back(std::clamp(t, lower, upper));
  }
  if (ticks.size() < 2) ticks = {lower, upper};  // at least the two ends
  return ticks;
}

namespace {

// As many ticks as the plot's height has room for (labels one above the other never touch), at
// least the two ends of the range.
class NavigatorValueTicker : public QCPAxisTicker {
 public:
  // The axis is kept as a bare pointer and must outlive the use of the ticker; here the axis
  // itself holds the ticker.
  explicit NavigatorValueTicker(QCPAxis* axis) : axis_(axis) {}

 protected:
  // The proposed tick step is ignored. Font height and plot height are read at each call, so the
  // number of ticks follows a resize.
  QVector<double> createTickVector(double, const QCPRange& range) override {
    const int labelHeight = QFontMetrics(axis_->tickLabelFont()).height();
    const std::vector<double> t =
        NavigatorValueTicks(range.lower, range.upper, axis_->axisRect()->height(), labelHeight);
    return QVector<double>(t.begin(), t.end());
  }
  QVector<double> createSubTickVector(int, const QVector<double>&) override { return {}; }

 private:
  QCPAxis* axis_;
};

}  // namespace

TRNavigatorPanel::TRNavigatorPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("RNavigatorPanel"));
  resize(537, 106);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  chart_ = new TRSeenPlot(this);
  chart_->setObjectName(QStringLiteral("ChartNavigator"));
  chart_->setAutoAddPlottableToLegend(false);  // its legend is never shown
  chart_->setBackground(QColor(255, 255, 206));
  chart_->legend->setVisible(false);
  chart_->setInteractions(QCP::Interactions());
  // Only the left and bottom margins follow the labels; the top and right ones stay as setMargins
  // gives them below.
  chart_->axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
  QFont small = chart_->font();
  small.setPointSize(8);
  // The top margin leaves room for half a value label above the plot (the top tick's label).
  const int half = (QFontMetrics(small).height() + 1) / 2 + 1;
  chart_->axisRect()->setMargins(QMargins(2, std::max(2, half), 2, 2));
  chart_->axisRect()->setMinimumSize(50, 0);  // a low panel keeps a low plot
  // Mouse handling lives in eventFilter, so the chart needs no subclass for its clicks.
  chart_->installEventFilter(this);
  chart_->xAxis->setTickLabelFont(small);
  chart_->xAxis->setNumberFormat(QStringLiteral("g"));
  chart_->xAxis->setNumberPrecision(10);
  chart_->yAxis->setTickLabelFont(small);
  chart_->yAxis->setTickLabelColor(Qt::blue);
  chart_->yAxis->setTickLabelRotation(0);
  chart_->yAxis->setNumberFormat(QStringLiteral("g"));
  chart_->yAxis->setNumberPrecision(5);
  chart_->yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new NavigatorValueTicker(chart_->yAxis)));
  layout->addWidget(chart_, 1);

  scrollBar_ = new QScrollBar(Qt::Horizontal, this);
  scrollBar_->setObjectName(QStringLiteral("NavigatorScrollBar"));
  scrollBar_->setFixedHeight(12);
  scrollBar_->setRange(0, 0);
  scrollBar_->setPageStep(0);
  layout->addWidget(scrollBar_);
  // Arrow, page and end actions arrive through ScrollAction. A drag is taken up only at its
  // release, when the bar's value becomes the position and the owner is told once.
  connect(scrollBar_, &QScrollBar::actionTriggered, this, &TRNavigatorPanel::ScrollAction);
  connect(scrollBar_, &QScrollBar::sliderReleased, this, [this] {
    position_ = scrollBar_->value();
    NavigatorScrollBarScroll(ScrollCode::EndScroll);
  });

  for (QCPGraph*& s : series_) {
    s = TRSeenPlot::AddBrokenLineGraph(chart_->xAxis, chart_->yAxis);
    s->setPen(QPen(Qt::black));
    s->setAdaptiveSampling(true);
    s->setVisible(false);
  }
  markerAxis_ = chart_->yAxis2;  // hidden (TRSeenPlot)
  // The cursor line runs from 0 to 1 on this fixed axis, so it spans the full plot height however
  // the value axis is rescaled.
  markerAxis_->setRange(0, 1);
  cursor_ = new QCPItemLine(chart_);
  cursor_->start->setAxes(chart_->xAxis, markerAxis_);
  cursor_->end->setAxes(chart_->xAxis, markerAxis_);
  cursor_->setPen(QPen(ToQColor(TColor(0x3030FF)), 1, Qt::DotLine));
  cursor_->setVisible(false);
  // Rescaling just before drawing means that code which adds points or changes the series only has
  // to ask for a replot.
  connect(chart_, &QCustomPlot::beforeReplot, this, &TRNavigatorPanel::RescaleValueAxis);
}

TRNavigatorPanel::~TRNavigatorPanel() = default;

void TRNavigatorPanel::InitNavigator(TChartOwnerRef ownerWindow, GraphParametrs* params) {
  ownerWindow_ = ownerWindow;
  params_ = params;
  // From the start up to the window length (not start + length).
  chart_->xAxis->setRange(params->StartTime, params->TimeWindow);
  chart_->yAxis->setRange(0.02 * params->MinY, 0.02 * params->MaxY);
  // With scrollMax_ at 0 clicks and scrolling are ignored until a value reaches the end of the
  // time window.
  scrollMax_ = 0;
  pageSize_ = 0;
  position_ = 0;
  ApplyScroll();
  QPalette p = scrollBar_->palette();
  p.setColor(QPalette::Window, QColor(0, 0, 128));
  scrollBar_->setPalette(p);
  HideCursor();
}

// Serves as the time that corresponds to scrollMax_: a time divided by it equals position_ divided
// by scrollMax_.
double TRNavigatorPanel::AxisMax() const {
  return chart_->xAxis->range().upper;
}

void TRNavigatorPanel::AddValue(int series, double time, double value) {
  if (series < 0 || series >= kSeriesCount) return;
  const size_t s = size_t(series);
  // A silence longer than gapStep_ breaks the line once, halfway: after a value at 10 and a step
  // limit of 1, a value at 14 puts the null at 12. A line already broken gets no second null.
  if (gapStep_ > 0 && hasNewest_[s] && !broken_[s] && time - newest_[s] > gapStep_)
    AddNull(series, (newest_[s] + time) / 2, 0);
  newest_[s] = time;
  hasNewest_[s] = true;
  broken_[s] = false;
  Store(series, time, value);
  const double axisMax = AxisMax();
  // Inside the axis only the position moves. A value at or past the end stretches the axis and
  // adds one scroll step.
  if (time < axisMax) {
    if (axisMax != 0) position_ = int(scrollMax_ * time / axisMax);
    pageSize_ = 10;
  } else {
    chart_->xAxis->setRange(chart_->xAxis->range().lower, time);
    ++scrollMax_;
    position_ = scrollMax_;
    // At multiples of ten this makes the page a tenth of the range: 200 steps give (200 - 100) /
    // 10 + 10 = 20.
    if (scrollMax_ % 10 == 0) pageSize_ = (scrollMax_ - 100) / 10 + 10;
  }
  ApplyScroll();
  chart_->ReplotWhenSeen();
}

void TRNavigatorPanel::AddNull(int series, double time, double) {
  if (series < 0 || series >= kSeriesCount) return;
  QCPGraphDataContainer& d = *series_[size_t(series)]->data();
  // The unfinished group is written out before the null, so no minimum and maximum pair mixes
  // values from both sides of the break.
  FlushPending(series);
  d.add(QCPGraphData(time, std::nan("")));
  broken_[size_t(series)] = true;
  if (d.size() >= kPointLimit) Halve(series);
  chart_->ReplotWhenSeen();
}

// Ends each line just after its newest value, so the next value starts a new stretch. Series that
// are empty or already broken are skipped.
void TRNavigatorPanel::AddBreak() {
  for (int i = 0; i < kSeriesCount; ++i)
    if (hasNewest_[size_t(i)] && !broken_[size_t(i)]) AddNull(i, newest_[size_t(i)] + 0.0001, 0);
}

void TRNavigatorPanel::ExtendTimeAxis(double time) {
  const double axisMax = AxisMax();
  if (axisMax == 0) return;
  // Scales the steps with the time: 200 steps over 100 seconds become 300 at 150 seconds, with a
  // page of 30. At 100 steps or fewer nothing changes.
  const double m = scrollMax_ * time / axisMax;
  if (m > 100) {
    scrollMax_ = int(m);
    chart_->xAxis->setRange(chart_->xAxis->range().lower, time);
    position_ = scrollMax_;
    pageSize_ = (scrollMax_ - 100) / 10 + 10;
    ApplyScroll();
    chart_->ReplotWhenSeen();
  }
}

// At most one series is visible; an index out of range hides the current one and leaves none
// active, which also stops the value axis from rescaling.
void TRNavigatorPanel::SelectSeries(int index) {
  if (active_ >= 0) series_[size_t(active_)]->setVisible(false);
  active_ = (index >= 0 && index < kSeriesCount) ? index : -1;
  if (active_ >= 0) series_[size_t(active_)]->setVisible(true);
  chart_->ReplotWhenSeen();
}

void TRNavigatorPanel::ShowCursor(double time) {
  cursor_->start->setCoords(time, 0);
  cursor_->end->setCoords(time, 1);
  cursor_->setVisible(true);
  const double axisMax = AxisMax();
  if (axisMax != 0) position_ = int(time * scrollMax_ / axisMax);  // no position before an axis exists
  ApplyScroll();
  chart_->ReplotWhenSeen();
}

void TRNavigatorPanel::HideCursor() {
  cursor_->start->setCoords(0, 0);
  cursor_->end->setCoords(0, 0);
  cursor_->setVisible(false);
  chart_->ReplotWhenSeen();
}

bool TRNavigatorPanel::CursorVisible() const {
  return cursor_->visible();
}
double TRNavigatorPanel::CursorTime() const {
  return cursor_->start->coords().x();
}
// The index must be valid, as it is not checked. Values waiting in an unfinished group are not
// counted.
int TRNavigatorPanel::PointCount(int series) const {
  return series_[size_t(series)]->dataCount();
}

// Empties the series and their reducers but leaves the time axis and scroll range alone;
// InitNavigator resets those.
void TRNavigatorPanel::Clear() {
  for (int i = 0; i < kSeriesCount; ++i) {
    series_[size_t(i)]->data()->clear();
    reducers_[size_t(i)] = Reducer{};
    hasNewest_[size_t(i)] = false;
    broken_[size_t(i)] = false;
  }
  HideCursor();
}

// ---- Bounded series ------------------------------------------------------------------------------------

void TRNavigatorPanel::Store(int series, double time, double value) {
  QCPGraphDataContainer& d = *series_[size_t(series)]->data();
  Reducer& r = reducers_[size_t(series)];
  if (r.stride == 1) {
    d.add(QCPGraphData(time, value));
  } else {
    if (r.pending == 0 || value < r.minValue) {
      r.minTime = time;
      r.minValue = value;
    }
    if (r.pending == 0 || value > r.maxValue) {
      r.maxTime = time;
      r.maxValue = value;
    }
    if (++r.pending == r.stride) FlushPending(series);
  }
  if (d.size() >= kPointLimit) Halve(series);
}

void TRNavigatorPanel::FlushPending(int series) {
  QCPGraphDataContainer& d = *series_[size_t(series)]->data();
  Reducer& r = reducers_[size_t(series)];
  if (r.pending == 0) return;
  r.pending = 0;
  // Equal times mean one value or a flat group, since the strict comparisons leave both extremes
  // at the first value; one point is enough.
  if (r.minTime == r.maxTime) {
    d.add(QCPGraphData(r.minTime, r.minValue));
  } else if (r.minTime < r.maxTime) {
    d.add(QCPGraphData(r.minTime, r.minValue));
    d.add(QCPGraphData(r.maxTime, r.maxValue));
  } else {
    d.add(QCPGraphData(r.maxTime, r.maxValue));
    d.add(QCPGraphData(r.minTime, r.minValue));
  }
}

// Thins the stored points to about half by keeping the extremes of each group of four, then raises
// the stride so that new data arrive at the same density.
void TRNavigatorPanel::Halve(int series) {
  QCPGraphDataContainer& d = *series_[size_t(series)]->data();
  QVector<QCPGraphData> kept;
  kept.reserve(d.size() / 2 + 4);
  int i = 0;
  for (; i + 4 <= d.size(); i += 4) {
    // The group's minimum and maximum, in time order; a null point (a break of the line) is
    // always kept.
    int lo = -1, hi = -1;
    for (int k = i; k < i + 4; ++k) {
      const double v = d.at(k)->value;
      if (std::isnan(v)) continue;
      if (lo < 0 || v < d.at(lo)->value) lo = k;
      if (hi < 0 || v > d.at(hi)->value) hi = k;
    }
    for (int k = i; k < i + 4; ++k)
      if (k == lo || k == hi || std::isnan(d.at(k)->value)) kept.append(*d.at(k));
  }
  // The last one to three points do not fill a group and are kept as they are.
  for (; i < d.size(); ++i) kept.append(*d.at(i));
  // The points were copied in order, so the container is told they are already sorted.
  d.set(kept, true);
  Reducer& r = reducers_[size_t(series)];
  // The first halving leaves two points per four values, which is what stride 4 yields; each later
  // one doubles the values behind a pair.
  r.stride = r.stride == 1 ? 4 : r.stride * 2;
}

void TRNavigatorPanel::RescaleValueAxis() {
  if (active_ < 0) return;
  bool found = false;
  const QCPRange r = series_[size_t(active_)]->data()->valueRange(found);
  if (!found) return;
  // Leaves 5% free on both sides: 10 to 30 is shown as 9 to 31. A flat series uses 5% of its
  // value, at least 0.001, so the axis never collapses.
  const double m = r.size() > 0 ? 0.05 * r.size() : std::max(std::fabs(r.lower) * 0.05, 1e-3);
  chart_->yAxis->setRange(r.lower - m, r.upper + m);
}

// ---- Scroll bar --------------------------------------------------------------------------------------

void TRNavigatorPanel::ApplyScroll() {
  // Signals stay blocked so that moves made by the code are not reported as changes of the bar.
  // The range is set before the value because the bar clamps a value to its current range.
  const QSignalBlocker block(scrollBar_);
  scrollBar_->setRange(0, std::max(scrollMax_, 0));
  scrollBar_->setPageStep(std::max(pageSize_, 0));
  scrollBar_->setValue(position_);
}

void TRNavigatorPanel::NavigatorScrollBarScroll(ScrollCode code) {
  switch (code) {
    case ScrollCode::LineUp:
      position_ = 0;  // the arrow jumps to the start, not one step
      break;
    case ScrollCode::LineDown:
      position_ = scrollMax_;  // and to the end
      break;
    case ScrollCode::PageUp:
      position_ = std::max(position_ - pageSize_, 0);
      break;
    case ScrollCode::PageDown:
      position_ = std::min(position_ + pageSize_, scrollMax_);
      break;
    case ScrollCode::EndScroll:
      EndScroll();
      return;
    default:
      return;
  }
  ApplyScroll();
}

void TRNavigatorPanel::EndScroll() {
  if (scrollMax_ == 0) return;  // nothing to scroll yet: no time to go to
  // Position 50 of 100 on an axis ending at 200 gives time 100.
  clickedTime_ = AxisMax() * position_ / scrollMax_;
  ownerWindow_.Notify([](IChartOwner& o) { o.OnChartClick(kClickFromNavigator, 0); });
}

void TRNavigatorPanel::ScrollAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      NavigatorScrollBarScroll(ScrollCode::LineDown);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      NavigatorScrollBarScroll(ScrollCode::LineUp);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      NavigatorScrollBarScroll(ScrollCode::PageDown);
      break;
    case QAbstractSlider::SliderPageStepSub:
      NavigatorScrollBarScroll(ScrollCode::PageUp);
      break;
    case QAbstractSlider::SliderToMinimum:
      position_ = 0;
      break;
    case QAbstractSlider::SliderToMaximum:
      position_ = scrollMax_;
      break;
    default:
      return;  // dragging: the bar moves itself, the release ends the scroll
  }
  // The bar adopts the slider position once this signal returns, so setting it here replaces Qt's
  // own step with position_. Each such action then counts as a finished scroll.
  scrollBar_->setSliderPosition(position_);
  NavigatorScrollBarScroll(ScrollCode::EndScroll);
}

// ---- Mouse -------------------------------------------------------------------------------------------

double TRNavigatorPanel::NavClickTime(int x) const {
  if (x < chart_->axisRect()->left()) return 0;
  return chart_->xAxis->pixelToCoord(x);
}

void TRNavigatorPanel::ChartNavigatorClick(int x) {
  if (scrollMax_ == 0) return;
  clickedTime_ = RoundTo(NavClickTime(x), -4);
  ownerWindow_.Notify([](IChartOwner& o) { o.OnChartClick(kClickFromNavigator, 0); });
}

void TRNavigatorPanel::ChartNavigatorDblClick(int x) {
  clickedTime_ = RoundTo(NavClickTime(x), -4);
  // The shared cursor time is set before the owner is told, so it is already current during the
  // owner's handler.
  if (cursorTimeSink_ != nullptr) cursorTimeSink_->SetSynchroCursorTime(clickedTime_);
  ownerWindow_.Notify([](IChartOwner& o) { o.OnChartDblClick(kClickFromNavigator, 1); });
}

void TRNavigatorPanel::NavigatorKursorSeriesOnClick() {
  HideCursor();
}

// Watches the chart's mouse events without consuming them. A right press within 3 pixels of the
// visible cursor hides it.
bool TRNavigatorPanel::eventFilter(QObject* watched, QEvent* e) {
  if (watched != chart_) return QFrame::eventFilter(watched, e);
  if (e->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(e);
    leftPressed_ = me->button() == Qt::LeftButton;
    if (me->button() == Qt::RightButton && cursor_->visible() &&
        std::fabs(chart_->xAxis->coordToPixel(CursorTime()) - me->position().x()) <= 3)
      NavigatorKursorSeriesOnClick();
  } else if (e->type() == QEvent::MouseButtonRelease) {
    auto* me = static_cast<QMouseEvent*>(e);
    // A click needs a press before its release. Qt sends a double click in place of the second
    // press, so leftPressed_ is still false and the second release makes no extra click.
    if (me->button() == Qt::LeftButton && leftPressed_) ChartNavigatorClick(int(me->position().x()));
    leftPressed_ = false;
  } else if (e->type() == QEvent::MouseButtonDblClick) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton) ChartNavigatorDblClick(int(me->position().x()));
  }
  return QFrame::eventFilter(watched, e);
}
