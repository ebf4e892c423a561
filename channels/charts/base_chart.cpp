/*
 * Draws a sensor's curve over time with its limit lines, cursor line and marks, and turns mouse
 * and key input on the plot into queued calls to the owning window. New points are appended, with
 * a break where the gap is too long, then trimmed or compacted, and may scroll the time axis and
 * rescale the value axis. InitBaseChart has to run first: until it sets ready_, new points are
 * refused and input passes the handlers by. Display settings stay in the GraphParametrs handed in
 * there, which the chart both reads and changes. Click handlers store what was hit in fields,
 * since the owner's call runs later.
 */
#include "channels/charts/base_chart.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "channels/charts/axis_ticker.h"
#include "channels/charts/chart_marks.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// A function-local static, so one editor serves the charts of the whole process and exists before
// its first use.
TRBaseChart::MarkerTextEditor& EditorSlot() {
  static TRBaseChart::MarkerTextEditor editor;
  return editor;
}

// A transparency in percent as the alpha of a colour.
QColor WithTransparency(QColor c, int percent) {
  // Integer arithmetic: 56 percent transparent gives 255 * 44 / 100 = 112, and 30 percent gives
  // 178.
  c.setAlpha(255 * (100 - percent) / 100);
  return c;
}

// The pen styles of the stored event records: solid, dash, dot, dash-dot, dash-dot-dot, clear.
Qt::PenStyle PenStyleOf(uint8_t style) {
  switch (style) {
    case 0:
      return Qt::SolidLine;
    case 1:
      return Qt::DashLine;
    case 2:
      return Qt::DotLine;
    case 3:
      return Qt::DashDotLine;
    case 4:
      return Qt::DashDotDotLine;
    case 5:
      return Qt::NoPen;
    default:
      return Qt::SolidLine;
  }
}

// First index with key >= t, and first index with key > t.
int LowerIndex(const QCPGraphDataContainer& d, double t) {
  // The false matters: by default findBegin also includes the point just before t, and the index
  // would then be one too low for the searches and inserts that rely on it.
  return int(d.findBegin(t, false) - d.constBegin());
}
int UpperIndex(const QCPGraphDataContainer& d, double t) {
  auto it = std::upper_bound(d.constBegin(), d.constEnd(), QCPGraphData(t, 0),
                             [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
  return int(it - d.constBegin());
}

}  // namespace

// With an empty editor set, EditMarkerText leaves the marks' texts alone and just restores the
// zoom setting.
void TRBaseChart::SetMarkerTextEditor(MarkerTextEditor editor) {
  EditorSlot() = std::move(editor);
}

namespace {

// Keeps the legend entry's size hint, which the layout asks for again and again and which needs
// the text measured. The hint is made afresh when the name, the font in use, the icon size, the
// padding or the margins differ from the kept ones; whatever else comes to influence the size has
// to join that comparison.
class TRCachedLegendItem final : public QCPPlottableLegendItem {
 public:
  TRCachedLegendItem(QCPLegend* legend, QCPAbstractPlottable* plottable)
      : QCPPlottableLegendItem(legend, plottable) {}

  QSize minimumOuterSizeHint() const override {
    const QCPAbstractPlottable* p = mPlottable;
    if (p == nullptr) return QSize();
    const QFont font = selected() ? selectedFont() : this->font();
    const QSize icon = mParentLegend->iconSize();
    const int padding = mParentLegend->iconTextPadding();
    if (!cached_ || p->name() != name_ || font != font_ || icon != icon_ || padding != padding_ ||
        mMargins != margins_) {
      hint_ = QCPPlottableLegendItem::minimumOuterSizeHint();
      name_ = p->name();
      font_ = font;
      icon_ = icon;
      padding_ = padding;
      margins_ = mMargins;
      cached_ = true;
    }
    return hint_;
  }

 private:
  mutable bool cached_ = false;
  mutable QSize hint_;
  mutable QString name_;
  mutable QFont font_;
  mutable QSize icon_;
  mutable int padding_ = 0;
  mutable QMargins margins_;
};

}  // namespace

// Adding a plottable twice is harmless, as an existing entry is looked for first. The legend takes
// ownership of the new item.
void ShowInLegend(QCPAbstractPlottable* plottable) {
  if (plottable == nullptr) return;
  QCPLegend* legend = plottable->parentPlot()->legend;
  if (legend != nullptr && !legend->hasItemWithPlottable(plottable))
    legend->addItem(new TRCachedLegendItem(legend, plottable));
}

TRBaseChart::TRBaseChart(QWidget* owner) : QFrame(owner), ownerComponent_(owner) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  chart_ = new TRSeenPlot(this);
  chart_->setObjectName(QStringLiteral("Chart1"));
  layout->addWidget(chart_);
  chart_->setBackground(Qt::white);
  chart_->legend->setVisible(false);
  chart_->setInteractions(QCP::Interactions());
  chart_->setSelectionRectMode(QCP::srmNone);
  chart_->setFocusPolicy(Qt::StrongFocus);
  chart_->setNoAntialiasingOnDrag(true);
  chart_->setAutoAddPlottableToLegend(false);  // ShowInLegend adds them
  // Mouse, wheel and key events go to the plot widget, not to this frame, so they are caught in
  // eventFilter.
  chart_->installEventFilter(this);

  QCPAxisRect* rect = chart_->axisRect();
  // Only top and bottom are laid out automatically. The left margin is left to SetLeftMargin, so
  // that the owner can line up several charts, and an automatic one would overwrite it.
  rect->setAutoMargins(QCP::msTop | QCP::msBottom);
  rect->setMargins(QMargins(0, 0, 6, 0));
  // Room above for half the top value label, below for the time axis' ticks (its labels add
  // their own); QCustomPlot's default of 15 pixels a side would take a short row's plot.
  rect->setMinimumMargins(QMargins(0, QFontMetrics(chart_->yAxis->tickLabelFont()).height() / 2 + 1, 0, 3));

  QCPAxis* time = chart_->xAxis;
  time->setNumberFormat(QStringLiteral("g"));
  time->setNumberPrecision(10);
  UseSpacedTicks(time);

  valueAxis_ = chart_->yAxis;
  valueAxis_->setBasePen(QPen(Qt::black));
  valueAxis_->setTickLabelColor(Qt::black);
  valueAxis_->grid()->setVisible(true);
  valueAxis_->setNumberFormat(QStringLiteral("g"));
  valueAxis_->setNumberPrecision(10);
  valueAxis_->setRange(0, 100);
  UseSpacedTicks(valueAxis_);

  markerAxis_ = chart_->yAxis2;  // hidden (TRSeenPlot)
  // The marker axis runs from 0 to 1, so a line from 0 to 1 on it covers the full plot height
  // whatever the value axis shows. Event lines and the cursor line rely on this.
  markerAxis_->setRange(0, 1);

  graph_ = TRSeenPlot::AddBrokenLineGraph(time, valueAxis_);
  graph_->setName(QStringLiteral("График сенсора"));
  ShowInLegend(graph_);
  graph_->setPen(QPen(Qt::blue));
  graph_->setAdaptiveSampling(true);
  graph_->setLineStyle(QCPGraph::lsLine);
  // A plain pointer into the graph's shared container, also handed to history_. The graph must
  // therefore keep this container: points may be changed in it, but giving the graph another one
  // would leave both pointers stale.
  graphData_ = graph_->data().data();
  history_ = std::make_unique<TRLiveHistory>(graphData_);

  eventMarker_ = new TRMarkSeries(chart_, time, markerAxis_);
  eventMarker_->SetTitle(QStringLiteral("Маркер события"));
  eventMarker_->SetShape(TRMarkSeries::Shape::Triangle, 3, 5);
  eventMarker_->SetMarksRotated(true);
  eventMarker_->SetMarkFont(QFont(QStringLiteral("Courier New"), 8));

  valueMarker_ = new TRMarkSeries(chart_, time, valueAxis_);
  valueMarker_->SetTitle(QStringLiteral("Маркер величины"));
  valueMarker_->SetShape(TRMarkSeries::Shape::Circle, 7, 7);
  QFont bold = valueMarker_->parentPlot()->font();
  bold.setBold(true);
  valueMarker_->SetMarkFont(bold);
  valueMarker_->SetArrowLength(10);

  // The lines belong to the plot and start out hidden; SetLine shows them once they have a length.
  auto makeLine = [&](QCPAxis* valueAxis, const QPen& pen) {
    auto* line = new QCPItemLine(chart_);
    line->start->setAxes(time, valueAxis);
    line->end->setAxes(time, valueAxis);
    line->setPen(pen);
    line->setSelectable(false);
    line->setVisible(false);
    return line;
  };
  shapeMaximum_ = makeLine(valueAxis_, QPen(WithTransparency(Qt::red, 56), 1, Qt::DashLine));
  shapeMinimum_ = makeLine(valueAxis_, QPen(WithTransparency(Qt::red, 56), 1, Qt::DashLine));
  shapeNull_ = makeLine(valueAxis_, QPen(WithTransparency(Qt::blue, 56), 1, Qt::DashDotLine));
  kursor_ = makeLine(markerAxis_, QPen(WithTransparency(Qt::red, 30), 1, Qt::DotLine));
}

TRBaseChart::~TRBaseChart() = default;

// ---- Initialisation ----------------------------------------------------------------------------------

int32_t TRBaseChart::InitBaseChart(TChartOwnerRef ownerWindow, bool showGuideLines, GraphParametrs* params,
                                   uint32_t sensorIndex) {
  ownerWindow_ = ownerWindow;
  showGuideLines_ = showGuideLines;
  // The pointer is kept, not a copy, so the parameters have to outlive the chart's use of them.
  // SetAutoScale and ShowLimitLines write their new state back into them.
  params_ = params;
  sensorIndex_ = sensorIndex;
  // Held false until the end of the set-up, so that points and input are turned away while the
  // axes and lines are half changed.
  ready_ = false;
  legendClickCount_ = 0;
  firstZoom_ = true;
  chart_->legend->setVisible(false);
  TimeAxis()->setRange(params->StartTime, params->StartTime + params->TimeWindow);

  // With auto-scaling the axis starts at a tenth of the configured limits, before there is data to
  // scale to: limits of -100 and 100 give -10..10. The guide lines mark the same two levels.
  if (params->AutoScale) {
    guideLevels_[0] = 0.1 * params->MaxY;
    guideLevels_[1] = 0.1 * params->MinY;
    valueAxis_->setRange(0.1 * params->MinY, 0.1 * params->MaxY);
  } else {
    valueAxis_->setRange(params->MinY, params->MaxY);
  }
  if (sensorIndex == 6) {
    DbgPrintf(Globals().DebugLogFlag, "TRBaseChart::InitBaseChart", "SensorIndex=%d Max=%0.4f Min=%0.4f",
              int(sensorIndex), valueAxis_->range().upper, valueAxis_->range().lower);
  }
  const QColor colour = ToQColor(params->GraphColor);
  graph_->setValueAxis(valueAxis_);
  graph_->setPen(QPen(colour));
  eventMarker_->SetAxes(TimeAxis(), markerAxis_);
  valueMarker_->SetAxes(TimeAxis(), valueAxis_);
  shapeNull_->setPen(QPen(WithTransparency(colour, 56), 1, Qt::DashDotLine));
  HideTimeLine();

  // The guide lines are made at the first auto-scaled start and reused by later ones, so calling
  // this again adds no further items to the plot.
  if (params->AutoScale && guides_[0] == nullptr) {
    for (auto*& g : guides_) {
      g = new QCPItemStraightLine(chart_);
      g->point1->setAxes(TimeAxis(), valueAxis_);
      g->point2->setAxes(TimeAxis(), valueAxis_);
      g->setPen(QPen(Qt::black, 1, Qt::DotLine));
      g->setSelectable(false);
      g->setVisible(false);
    }
  }
  // Coordinates first, visibility second: ShowLimitLines leaves a line hidden while its ends
  // coincide, so it needs the lines already drawn.
  DrawLimitLines(params->StartTime, params->StartTime + params->TimeWindow);
  ShowLimitLines(params->LimitLinesVisible != 0);
  if (showGuideLines && params->AutoScale && guides_[0] != nullptr) {
    for (int i = 0; i < 2; ++i) {
      guides_[i]->point1->setCoords(0, guideLevels_[i]);
      guides_[i]->point2->setCoords(1, guideLevels_[i]);
      guides_[i]->setVisible(true);
    }
  }
  // Needs ownerWindow_ and the final value range, both set above, since a changed margin is
  // reported to the owner at once.
  const int32_t margin = UpdateAxisMargin();
  ready_ = true;
  RequestReplot();
  return margin;
}

// ---- Data ----------------------------------------------------------------------------------------------

namespace {

// Where the null point goes when a point at `time` follows a gap after the newest point of d
// (none: no gap). Halfway, so the line ends at the last point before the gap and starts again at
// the first after it.
std::optional<double> LiveGapBreakTime(const QCPGraphDataContainer& d, double time, double step) {
  // A step of zero or less switches gap detection off. A null newest point means the line is
  // already broken, so no second break is added. With a step of 1, a newest point at 10 and a new
  // one at 14, the null point goes to 12.
  if (step <= 0 || d.isEmpty()) return std::nullopt;
  const QCPGraphData& last = *(d.constEnd() - 1);
  if (std::isnan(last.value) || !(time - last.key > step)) return std::nullopt;
  return (last.key + time) / 2;
}

}  // namespace

void TRBaseChart::AppendPoint(double time, double value) {
  QCPGraphDataContainer& d = *graphData_;
  // The break is appended through this same method so that trimming and compaction see it too. Its
  // value is null, which skips this test, so the recursion ends after one level.
  if (!std::isnan(value))
    if (const std::optional<double> at = LiveGapBreakTime(d, time, gapStep_)) AppendPoint(*at, std::nan(""));
  const bool inOrder = d.isEmpty() || time >= (d.constEnd() - 1)->key;
  // The history is told before the point is added, while LowerIndex still finds the place where
  // the late point will go in.
  if (!inOrder) history_->Inserted(LowerIndex(d, time));
  d.add(QCPGraphData(time, value));
  if (!inOrder) {
    ResetMinMax();  // an insert in the middle renumbers the points after it
  } else if (minMaxValid_ && !std::isnan(value) && time >= minMaxFront_) {
    // Each entry carries a sequence number that counts dropped points too, so it stays right when
    // the front of the data is removed. A new value pushes out the older ones it outdoes, as they
    // can no longer be the extreme: after 3, 5, 4 the maximum queue holds 5, 4 and the minimum
    // queue 3, 4. The fronts are the current extremes.
    const MinMaxEntry e{droppedSeq_ + d.size() - 1, time, value};
    while (!maxQueue_.empty() && maxQueue_.back().value <= value) maxQueue_.pop_back();
    maxQueue_.push_back(e);
    while (!minQueue_.empty() && minQueue_.back().value >= value) minQueue_.pop_back();
    minQueue_.push_back(e);
  }
  // Trimming waits until the limit is passed by a sixteenth, so the cost of moving the data is
  // spread over many points. With a limit of 1600 it starts at 1701 points and asks for 101 to be
  // dropped.
  if (d.size() > historyLimit_ + std::max<int64_t>(historyLimit_ / 16, 1)) TrimHistory();
  if (history_->Due()) {
    const TRLiveHistory::Compaction c = history_->Compact(HistoryView());
    // The points after the compacted ones keep their sequence numbers; the running minimum and
    // maximum are walked again only when they reached back into what was compacted.
    droppedSeq_ += c.removed;
    if (c.chunks > 0 && minMaxValid_ && c.through >= minMaxFront_) ResetMinMax();
  }
}

// The same steps as AppendPoint for a series with its own container and history. There are no
// running extremes here, so a late point or a trim needs no reset of the queues, and the break
// recursion ends for the same reason.
void TRBaseChart::AppendToSeries(QCPGraphDataContainer& d, TRLiveHistory& history, double time,
                                 double value) {
  if (!std::isnan(value))
    if (const std::optional<double> at = LiveGapBreakTime(d, time, gapStep_))
      AppendToSeries(d, history, *at, std::nan(""));
  if (!d.isEmpty() && time < (d.constEnd() - 1)->key) history.Inserted(LowerIndex(d, time));
  d.add(QCPGraphData(time, value));
  if (!history.Enabled()) return;  // a series filled from an archive keeps every point
  if (d.size() > historyLimit_ + std::max<int64_t>(historyLimit_ / 16, 1))
    history.DroppedFront(TRLiveHistory::DropOldest(d, int(d.size() - historyLimit_)));
  if (history.Due()) history.Compact(HistoryView());
}

// The visible time range and the time one pixel covers, read at the moment of compaction; the
// latter is 0 while the plot has no width.
TRLiveHistory::View TRBaseChart::HistoryView() const {
  const QCPRange r = TimeAxis()->range();
  return TRLiveHistory::View{r.lower, r.upper, GetTimePerPixel()};
}

void TRBaseChart::TrimHistory() {
  QCPGraphDataContainer& d = *graphData_;
  const int drop = int(d.size() - historyLimit_);
  if (drop <= 0) return;
  // The count DropOldest returns is used from here on, not the one asked for, because the sequence
  // numbers have to match what really left the container.
  const int removed = TRLiveHistory::DropOldest(d, drop);
  history_->DroppedFront(removed);
  historyDropped_ = true;
  droppedSeq_ += removed;
  while (!minQueue_.empty() && minQueue_.front().seq < droppedSeq_) minQueue_.pop_front();
  while (!maxQueue_.empty() && maxQueue_.front().seq < droppedSeq_) maxQueue_.pop_front();
}

void TRBaseChart::ResetMinMax() {
  minQueue_.clear();
  maxQueue_.clear();
  minMaxValid_ = false;
}

// Gives the extremes from tmin to the newest point. While tmin only moves forward, expired entries
// are taken off the queue fronts and no data is walked. When it moves back, or the queues were
// reset, points it needs may have been discarded, so both queues are built again from the data.
// Minus infinity asks for the whole curve. Both results are NaN when no point with a value is in
// reach.
TRBaseChart::Range TRBaseChart::VisibleMinMax(double tmin) {
  const QCPGraphDataContainer& d = *graphData_;
  if (!minMaxValid_ || tmin < minMaxFront_) {
    minQueue_.clear();
    maxQueue_.clear();
    minMaxValid_ = true;
    minMaxFront_ = tmin;
    for (int i = std::isinf(tmin) ? 0 : LowerIndex(d, tmin); i < d.size(); ++i) {
      const double v = d.at(i)->value;
      if (std::isnan(v)) continue;
      const MinMaxEntry e{droppedSeq_ + i, d.at(i)->key, v};
      while (!maxQueue_.empty() && maxQueue_.back().value <= v) maxQueue_.pop_back();
      maxQueue_.push_back(e);
      while (!minQueue_.empty() && minQueue_.back().value >= v) minQueue_.pop_back();
      minQueue_.push_back(e);
    }
  } else {
    minMaxFront_ = tmin;
    while (!minQueue_.empty() && minQueue_.front().time < tmin) minQueue_.pop_front();
    while (!maxQueue_.empty() && maxQueue_.front().time < tmin) maxQueue_.pop_front();
  }
  if (minQueue_.empty()) return Range{std::nan(""), std::nan("")};
  return Range{minQueue_.front().value, maxQueue_.front().value};
}

void TRBaseChart::SetHistoryLimit(int64_t points) {
  // At least one point is kept, so zero or a negative limit cannot empty the curve.
  historyLimit_ = std::max<int64_t>(points, 1);
  if (graphData_->size() > historyLimit_) TrimHistory();
}

// Until points have been dropped, the history starts where the measurement does, even if the first
// point came later; afterwards it starts at the oldest point kept.
double TRBaseChart::HistoryStartTime() const {
  if (historyDropped_ && !graphData_->isEmpty()) return graphData_->constBegin()->key;
  return params_ != nullptr ? params_->StartTime : 0.0;
}

void TRBaseChart::SetHistoryCompaction(bool on) {
  history_->SetEnabled(on);
}

void TRBaseChart::SetHistoryShape(const TRLiveHistory::Shape& shape) {
  history_->SetShape(shape);
}

double TRBaseChart::ExactHistoryStartTime() const {
  const int32_t exact = history_->ExactBegin();
  // The second test also keeps the index inside the data: with no point at or after it, the
  // general start time is given instead of reading past the end.
  if (history_->Levels() == 0 || exact >= graphData_->size()) return HistoryStartTime();
  return graphData_->at(exact)->key;
}

// Returns true only when the time axis was scrolled. With noFollow set the point is still stored,
// but the view stays as the user left it, unless the time is below 95 percent of the axis width:
// on an axis 100 wide, a point at 60 still rescales the values.
bool TRBaseChart::AddPoint(double time, double value, int32_t, uint8_t noFollow) {
  if (!ready_) return false;
  AppendPoint(time, value);
  const bool firstScreen = time < 0.95 * TimeAxis()->range().size();
  RequestReplot();
  if (noFollow && !firstScreen) return false;
  const ScrollResult s = AutoScroll(time);
  // Comes after AutoScroll because the extremes have to be taken over the range now shown.
  if (params_->AutoScale) AutoScaleY(TimeAxis()->range().lower, graphData_->size() - 1, s.whole);
  return s.scrolled;
}

// Stores the point as AddPoint does but leaves the time axis alone, so moving it is up to the
// caller. The value axis is still rescaled, over the whole curve while the time is below 95
// percent of the axis width.
void TRBaseChart::AddPointNoScroll(double time, double value, int32_t, uint8_t noFollow) {
  if (!ready_) return;
  AppendPoint(time, value);
  RequestReplot();
  const bool firstScreen = time < 0.95 * TimeAxis()->range().size();
  if (params_->AutoScale && (!noFollow || firstScreen))
    AutoScaleY(TimeAxis()->range().lower, graphData_->size() - 1, firstScreen);
}

// Keeps the newest point at 95 percent of the axis. On 0..100 a point at 97 is 2 beyond the mark,
// so the axis moves to 2..102; a point at 95 or earlier moves nothing. The whole flag stays set
// only while the axis starts at 0 and has not been scrolled here, which lets AutoScaleY take in
// all points.
TRBaseChart::ScrollResult TRBaseChart::AutoScroll(double time) {
  ScrollResult r;
  const QCPRange range = TimeAxis()->range();
  r.whole = range.lower == 0;
  const double c = range.lower + 0.95 * range.size();
  if (time <= c) return r;
  const double shift = time - c;
  SetTimeRange(range.lower + shift, range.upper + shift);
  r.whole = false;
  r.scrolled = true;
  return r;
}

// Three ways to the extremes: the whole curve, the points from tmin to the newest one through the
// running queues, or, for an older index, a walk over the data. The queues always reach to the
// newest point, so they cannot answer for an older one.
void TRBaseChart::AutoScaleY(double tmin, int32_t index, bool whole) {
  const QCPGraphDataContainer& d = *graphData_;
  Range r;
  if (d.isEmpty()) {
    r = Range{0, 0};
  } else if (whole) {
    r = VisibleMinMax(kNegInf);
    if (std::isnan(r.min)) r = Range{0, 0};
  } else if (index == d.size() - 1) {
    // The newest point and the points back to tmin: the running minimum and maximum.
    const double last = PointValue(d, index);
    r = VisibleMinMax(tmin);
    // PointValue looks back past null points, so last may lie before tmin. If the visible stretch
    // holds only nulls, the axis is centred on that value instead of on NaN.
    r = std::isnan(r.min) ? Range{last, last} : Range{std::min(r.min, last), std::max(r.max, last)};
  } else {
    r = MinMaxOfRange(graph_, tmin, index);
  }
  SetValueRange(r.min, r.max);
  UpdateAxisMargin();
}

// Walks back from index and stops at the first point earlier than tmin, which relies on the data
// being sorted by time. The point at index counts even if it lies before tmin itself, and a null
// there is replaced by the last value before it. An empty series or a negative index gives 0, 0.
TRBaseChart::Range TRBaseChart::MinMaxOfRange(const QCPGraph* series, double tmin, int32_t index) {
  const QCPGraphDataContainer& d = *series->data();
  if (index < 0 || d.isEmpty()) return Range{0, 0};
  index = std::min(index, d.size() - 1);  // never read beyond the last point
  Range r{PointValue(series, index), PointValue(series, index)};
  for (int i = index - 1; i >= 0; --i) {
    const auto p = d.at(i);
    if (p->key < tmin) break;
    if (std::isnan(p->value)) continue;
    r.min = std::min(r.min, p->value);
    r.max = std::max(r.max, p->value);
  }
  return r;
}

// Adds 5 percent of the span on either side, or more if the result would be narrower than
// MinAutoSpan. A span of 10 becomes 11; with a MinAutoSpan of 20, 5 is added on each side and the
// axis is exactly 20 wide.
void TRBaseChart::SetValueRange(double min, double max) {
  const double span = max - min;
  const double minSpan = params_ != nullptr ? params_->MinAutoSpan : 0.0;
  const double m = 1.1 * span < minSpan ? (minSpan - span) / 2 : 0.05 * span;
  valueAxis_->setRange(min - m, max + m);  // a zero span is refused: the axis keeps its range
  RequestReplot();
}

// Ends the line by a null point just after the newest one, so that the next value starts a new
// stretch. On an empty curve there is nothing to break.
void TRBaseChart::AddBreak() {
  const QCPGraphDataContainer& d = *graphData_;
  if (d.isEmpty()) return;
  AppendPoint((d.constEnd() - 1)->key + 0.01, std::nan(""));
  RequestReplot();
}

// Draws only the vertical line, full height on the 0..1 marker axis; the unnamed parameters have
// no effect here. The plot owns the line, and eventLines_ remembers it so that ClearChart can
// remove it.
void TRBaseChart::AddEventMarker(double time, int32_t, uint8_t penStyle, TColor, const QString&) {
  auto* line = new QCPItemLine(chart_);
  line->start->setAxes(TimeAxis(), markerAxis_);
  line->end->setAxes(TimeAxis(), markerAxis_);
  line->start->setCoords(time, 0);
  line->end->setCoords(time, 1);
  line->setPen(QPen(WithTransparency(Qt::black, 30), 1, PenStyleOf(penStyle)));
  line->setSelectable(false);
  line->setLayer(MarkLineLayer(chart_));  // above the curves, below the labels
  eventLines_.push_back(line);
  RequestReplot();
}

// A time that already has a value mark is ignored, so a repeated click does not stack marks. The
// hand cursor also tells Chart1Click that the press hit something.
void TRBaseChart::AddValueMarker(double time, double value, const QString& text) {
  if (valueMarker_->IndexOfTime(time) >= 0) return;
  valueMarker_->Add(time, value, text, graph_->pen().color());
  SetChartCursor(Qt::PointingHandCursor);
  RequestReplot();
}

void TRBaseChart::AddPointReadout(double time, double value, const QString& text) {
  if (valueMarker_->IndexOfTime(time) >= 0) return;
  valueMarker_->Add(time, value, text, graph_->pen().color(), true);
  SetChartCursor(Qt::PointingHandCursor);
  RequestReplot();
}

void TRBaseChart::DeleteValueMarker(double time) {
  valueMarker_->Delete(valueMarker_->IndexOfTime(time));
  RequestReplot();
}

void TRBaseChart::ClearChart() {
  ClearGraph();
  eventMarker_->Clear();
  // removeItem deletes the line, so the list is emptied right after and keeps no dangling
  // pointers.
  for (QCPItemLine* line : eventLines_) chart_->removeItem(line);
  eventLines_.clear();
  // The value marks belong to the cleared measurement as well.
  valueMarker_->Clear();
  ClearExtraSeries();
  RequestReplot();
}

void TRBaseChart::ClearGraph() {
  graphData_->clear();
  history_->Clear();
  // The sequence count starts again at 0, which is only right together with emptying the queues
  // below: entries with old numbers would not be recognised as dropped.
  droppedSeq_ = 0;
  historyDropped_ = false;
  ResetMinMax();
  SetLine(shapeMaximum_, 0, 0, 0, 0);
  SetLine(shapeNull_, 0, 0, 0, 0);
  SetLine(shapeMinimum_, 0, 0, 0, 0);
  RequestReplot();
}

// Returns 0 on success. On -1 time and value are left untouched, so callers should set them
// beforehand. For a null point the time is its own but the value is that of the nearest earlier
// point that has one.
int32_t TRBaseChart::GetPoint(const QCPGraph* series, int32_t index, double& time, double& value) const {
  if (series == nullptr) return -1;
  const QCPGraphDataContainer& d = *series->data();
  if (d.isEmpty() || index < 0 || index >= d.size()) return -1;
  time = d.at(index)->key;
  value = PointValue(series, index);
  return 0;
}

double TRBaseChart::PointValue(const QCPGraph* series, int i) {
  return PointValue(*series->data(), i);
}

// Steps back over null points to the last real value, and gives 0 if there is none or i is
// negative.
double TRBaseChart::PointValue(const QCPGraphDataContainer& d, int i) {
  for (; i >= 0; --i)
    if (!std::isnan(d.at(i)->value)) return d.at(i)->value;
  return 0;
}

// The last point at or before the time, and the last of several with equal times. Before the first
// point, as for an empty curve, the result is -1.
int32_t TRBaseChart::FindPointIndex(double time) const {
  const QCPGraphDataContainer& d = *graphData_;
  if (d.isEmpty()) return -1;
  return UpperIndex(d, time) - 1;
}

// Searches from the pixel's time in one direction without passing startIndex: forward takes the
// later of the two places, backward the earlier. If nothing is found the flag is false and the
// index is a fallback at the edge of the view: the last point up to the right end when going
// forward, the first from the left end when going backward.
TRBaseChart::PointSearch TRBaseChart::FindPointAtPixel(int x, int32_t startIndex, bool forward) const {
  const QCPGraphDataContainer& d = *graphData_;
  const int n = d.size();
  const double t = TimeAxis()->pixelToCoord(x);
  const QCPRange range = TimeAxis()->range();
  if (n == 0) return PointSearch{false, -1};
  const int start = std::clamp(startIndex, 0, n - 1);
  if (forward) {
    const int i = std::max(start, LowerIndex(d, t));
    if (i < n) return PointSearch{true, i};
    return PointSearch{false, UpperIndex(d, range.upper) - 1};
  }
  const int i = std::min(start, UpperIndex(d, t) - 1);
  if (i >= 0) return PointSearch{true, i};
  const int first = LowerIndex(d, range.lower);
  return PointSearch{false, first < n ? first : -1};
}

// Looks among the visible points only. Code -1 means no series or no visible point, 1 a time
// before the first visible point, 2 a time after the last, 0 a value found, and 3 a value found on
// the main curve between two points more than 1.0 apart. A single visible point answers for any
// time.
TRBaseChart::ValueSearch TRBaseChart::ValueAtTime(const QCPGraph* series, double time) const {
  if (series == nullptr) return ValueSearch{-1, 0};
  const QCPGraphDataContainer& d = *series->data();
  const QCPRange range = series->keyAxis()->range();
  const int first = LowerIndex(d, range.lower);
  const int last = UpperIndex(d, range.upper) - 1;
  if (d.isEmpty() || first > last) return ValueSearch{-1, 0};
  if (first == last) return ValueSearch{0, PointValue(series, first)};
  if (time < d.at(first)->key) return ValueSearch{1, 0};
  if (time > d.at(last)->key) return ValueSearch{2, 0};
  // The first visible point at or after the time; it exists, since time <= the last visible one.
  const int after = std::max(first, LowerIndex(d, time));
  if (d.at(after)->key == time) return ValueSearch{0, PointValue(series, after)};
  // Never below first: the time is later than the first visible point here, as an equal time
  // returned above.
  const int before = after - 1;
  const double tb = d.at(before)->key;
  const double ta = d.at(after)->key;
  // The nearer neighbour wins and a tie goes to the later one. With points at 10 and 12, time 11
  // takes the value at 12, with code 3 on the main curve since they are 2 apart.
  const double value = (ta - time <= time - tb) ? PointValue(series, after) : PointValue(series, before);
  const int32_t code = (ta - tb > 1.0 && series == graph_) ? 3 : 0;
  return ValueSearch{code, value};
}

// ---- Axes and view ---------------------------------------------------------------------------------------

QCPAxis* TRBaseChart::TimeAxis() const {
  return chart_->xAxis;
}

// Equal ends mean no line, which is how callers hide one by passing zeros. The three limit lines
// also obey LimitLinesVisible, so redrawing them while scrolling does not bring them back after
// the user has turned them off.
void TRBaseChart::SetLine(QCPItemLine* line, double x0, double y0, double x1, double y1) {
  line->start->setCoords(x0, y0);
  line->end->setCoords(x1, y1);
  const bool collapsed = x0 == x1 && y0 == y1;
  bool shown = !collapsed;
  if (line == shapeMaximum_ || line == shapeMinimum_ || line == shapeNull_)
    shown = shown && params_ != nullptr && params_->LimitLinesVisible != 0;
  line->setVisible(shown);
}

void TRBaseChart::SetTimeRange(double t0, double t1) {
  TimeAxis()->setRange(t0, t1);
  // The limit lines reach only from t0 to t1, so they have to be drawn anew with every move of the
  // axis.
  DrawLimitLines(t0, t1);
  RequestReplot();
}

void TRBaseChart::DrawLimitLines(double t0, double t1) {
  if (params_ == nullptr) return;
  SetLine(shapeMaximum_, t0, params_->UpperLimit, t1, params_->UpperLimit);
  SetLine(shapeMinimum_, t0, params_->LowerLimit, t1, params_->LowerLimit);
  if (params_->UpperLimit != 0 && params_->LowerLimit != 0) SetLine(shapeNull_, t0, 0, t1, 0);
}

void TRBaseChart::ShowLimitLines(bool on) {
  if (params_ != nullptr) params_->LimitLinesVisible = on ? 1 : 0;
  for (QCPItemLine* line : {shapeMaximum_, shapeNull_, shapeMinimum_}) {
    const bool collapsed = line->start->coords() == line->end->coords();
    line->setVisible(on && !collapsed);
  }
  RequestReplot();
}

void TRBaseChart::ScrollToTime(double time, double width, bool showLine) {
  const double start = params_ != nullptr ? params_->StartTime : 0.0;
  const double w = width == 0 ? TimeAxis()->range().size() : width;
  double t0, t1;
  if (time <= start || time - w / 2 < start) {
    t0 = start;
    t1 = start + w;
  } else {
    t0 = time - w / 2;
    t1 = time + w / 2;
  }
  // Called while the axis still has its old range, so an override can compare old and new. Its
  // result is not used here.
  TimeRangeChanging(t0, t1);
  SetTimeRange(t0, t1);
  if (showLine) ShowTimeLine(time);
}

void TRBaseChart::ShowTimeLine(double time) {
  SetLine(kursor_, time, 0, time, 1);
  RequestReplot();
}

void TRBaseChart::HideTimeLine() {
  SetLine(kursor_, 0, 0, 0, 0);
  RequestReplot();
}

void TRBaseChart::SetLeftMargin(int32_t margin) {
  leftMargin_ = margin;
  QCPAxisRect* rect = chart_->axisRect();
  QMargins m = rect->margins();
  m.setLeft(margin);
  rect->setMargins(m);
  RequestReplot();
}

// Reports a margin to the owner only when it differs from leftMargin_, which is either the last
// one asked for or the one set through SetLeftMargin. The axis rect is not moved here.
int32_t TRBaseChart::UpdateAxisMargin() {
  axisWidth_ = GetAxisWidth();
  const int32_t margin = axisWidth_ + 2;
  if (margin != leftMargin_) {
    leftMargin_ = margin;
    Notify([sensor = sensorIndex_, margin](IChartOwner& o) { o.AlignChartMargins(sensor, margin); });
  }
  return margin;
}

int32_t TRBaseChart::GetAxisWidth() const {
  const int32_t labels = GetLabelWidth();
  if (labels == 0) return 0;
  const int32_t pen = 1;
  const int32_t tick = 4;
  return pen + tick + labels + 4;
}

int32_t TRBaseChart::GetLabelWidth() const {
  const QCPRange r = valueAxis_->range();
  const int h = chart_->height();
  // A live chart asks once per point; the answer changes only with the range or the height.
  if (r.lower == labelWidthCache_.lower && r.upper == labelWidthCache_.upper && h == labelWidthCache_.height)
    return labelWidthCache_.width;
  labelWidthCache_ = LabelWidthCache{r.lower, r.upper, h, ComputeLabelWidth(r.lower, r.upper, h)};
  return labelWidthCache_.width;
}

// Estimates the label width from digit counts at 6 pixels a character, without measuring text. For
// 0..1 at height 80 the step is 1 / 4 = 0.25: one digit before the point, one decimal and the
// point itself make 3 characters, so 18 pixels. A height below 20 returns early, which also keeps
// h / 20 from being a zero divisor.
int32_t TRBaseChart::ComputeLabelWidth(double lower, double upper, int h) {
  const QCPRange r(lower, upper);
  if ((r.lower == 0 && r.upper == 0) || h < 20) return 20;
  const double big = std::round(std::max(std::fabs(r.lower), std::fabs(r.upper)));
  const int g = big == 0 ? 0 : int(std::floor(std::log10(big)));
  const double step = std::fabs(r.upper - r.lower) / (h / 20);
  const double fraction = std::fabs(step - std::round(step));
  const int digits = fraction == 0 ? 0 : int(std::floor(std::log10(fraction)));
  int chars = g / 3 + g - digits + 1;
  if (r.lower < 0 || r.upper < 0) ++chars;
  if (digits < 0) ++chars;
  return 6 * chars;
}

// Halves the span, keeping the lower end if anchored and the centre otherwise: 0..100 becomes
// 0..50 or 25..75. ZoomOutAxis with the same flag undoes it exactly.
void TRBaseChart::ZoomInAxis(QCPAxis* axis, bool anchored) {
  const QCPRange r = axis->range();
  const double span = r.size();
  if (anchored)
    axis->setRange(r.lower, r.upper - span / 2);
  else
    axis->setRange(r.lower + span / 4, r.upper - span / 4);
}

void TRBaseChart::ZoomOutAxis(QCPAxis* axis, bool anchored) {
  const QCPRange r = axis->range();
  const double span = r.size();
  if (anchored)
    axis->setRange(r.lower, r.upper + span);
  else
    axis->setRange(r.lower - span / 2, r.upper + span / 2);
}

void TRBaseChart::ZoomInY(bool anchored) {
  ZoomInAxis(valueAxis_, anchored);
  UpdateAxisMargin();
  RequestReplot();
}

void TRBaseChart::ZoomOutY(bool anchored) {
  ZoomOutAxis(valueAxis_, anchored);
  UpdateAxisMargin();
  RequestReplot();
}

void TRBaseChart::WheelZoom(int delta, bool anchored) {
  if (delta <= 0)
    ZoomInY(anchored);
  else
    ZoomOutY(anchored);
}

void TRBaseChart::ResetY() {
  if (params_ != nullptr) valueAxis_->setRange(params_->MinY, params_->MaxY);
  UpdateAxisMargin();
  RequestReplot();
}

// The value axis moved, its span kept, to the visible stretch of the curve: its top 2.2% of the
// span below the axis's top (towardsTop), or its bottom as far above the axis's bottom; stepped
// moves no more than one span from where the axis is.
void TRBaseChart::PageValueAxis(bool towardsTop, bool stepped) {
  const QCPRange t = TimeAxis()->range();
  const int32_t idx = FindPointIndex(t.upper);
  if (idx == -1) return;
  // The newest point up to the right end may itself lie left of the view; its value is then used,
  // so paging still works over an empty stretch.
  const Range mm = MinMaxOfRange(graph_, t.lower, idx);
  const QCPRange v = valueAxis_->range();
  const double span = v.size();
  if (towardsTop) {
    // With a span of 100 and a highest value of 80, the top becomes 82.2 and the axis -17.8..82.2.
    double top = mm.max + 0.022 * span;
    if (stepped) top = std::min(top, v.upper + span);
    valueAxis_->setRange(top - span, top);
  } else {
    double bottom = mm.min - 0.022 * span;
    if (stepped) bottom = std::max(bottom, v.lower - span);
    valueAxis_->setRange(bottom, bottom + span);
  }
  UpdateAxisMargin();
  RequestReplot();
}

void TRBaseChart::PageBottom() {
  PageValueAxis(false, false);
}

void TRBaseChart::PageDown() {
  PageValueAxis(false, true);
}

void TRBaseChart::PageUp() {
  PageValueAxis(true, true);
}

void TRBaseChart::PageTop() {
  PageValueAxis(true, false);
}

double TRBaseChart::GetTimePerPixel() const {
  // A plot without width gives 0 instead of a division by zero, and drags based on it then move
  // nothing.
  const int w = chart_->axisRect()->width();
  return w > 0 ? TimeAxis()->range().size() / w : 0.0;
}

double TRBaseChart::GetValuePerPixel(const QCPAxis* axis) const {
  const int h = chart_->axisRect()->height();
  return h > 0 ? axis->range().size() / h : 0.0;
}

// Returns the new centre time for a horizontal drag and leaves the axis to the caller. Moving
// right goes back in time: 20 pixels at 0.5 per pixel lower the centre by 10, but not so far that
// the view would start before the measurement. x is counted without the left margin, as BeginDrag
// stores it.
double TRBaseChart::DragToPixel(int x) {
  double centre = dragCentre_ - (x - lastX_) * dragTimePerPixel_;
  const double start = params_ != nullptr ? params_->StartTime : 0.0;
  if (centre - dragLength_ / 2 < start) centre = start + dragLength_ / 2;
  dragCentre_ = centre;
  lastX_ = x;
  return centre;
}

void TRBaseChart::BeginDrag(int x, int y) {
  // The scales are fixed for the whole drag, so changes to the axes while dragging do not alter
  // how far a pixel moves them.
  dragTimePerPixel_ = GetTimePerPixel();
  dragValuePerPixel_ = GetValuePerPixel(valueAxis_);
  const QCPRange t = TimeAxis()->range();
  dragLength_ = t.size();
  dragCentre_ = t.center();
  lastX_ = x - leftMargin_;
  lastH_ = PlotHeightAbove(y);
}

// Moves under 2 pixels are skipped without updating lastH_, so slow movement adds up and is not
// lost. h counts upwards: from 100 to 110 at 0.5 per pixel shifts the axis down by 5, so the curve
// follows the pointer.
void TRBaseChart::DragValueAxis(int h) {
  if (std::abs(lastH_ - h) < 2) return;
  const double shift = (lastH_ - h) * dragValuePerPixel_;
  const QCPRange v = valueAxis_->range();
  valueAxis_->setRange(v.lower + shift, v.upper + shift);
  lastH_ = h;
  RequestReplot();
}

void TRBaseChart::SetAutoScale(bool on) {
  if (params_ != nullptr) params_->AutoScale = on ? 1 : 0;
  // With the queues invalid, AppendPoint stops maintaining them; the next auto-scaling builds them
  // again from the data.
  if (!on) ResetMinMax();
}

double TRBaseChart::ClickTime(int x) const {
  // Left of the plot area, over the axis labels, the time is 0 rather than one extrapolated from
  // the axis.
  if (x < chart_->axisRect()->left()) return 0;
  return TimeAxis()->pixelToCoord(x);
}

// Refuses to move the marker axis, whose 0..1 range the full-height lines depend on, and refuses
// spans under 0.0002.
bool TRBaseChart::Chart1AllowScroll(const QCPAxis* axis, double newMin, double newMax) const {
  if (axis == markerAxis_) return false;
  return std::fabs(newMax - newMin) >= 0.0002;
}

int TRBaseChart::PlotHeightAbove(int y) const {
  return chart_->axisRect()->bottom() - y;
}

int32_t TRBaseChart::TimeRangeChanging(double, double) {
  return 0;
}
void TRBaseChart::Print(const QString&, const QString&, double, bool) {}
void TRBaseChart::TimeScaleChanged(int32_t) {}

void TRBaseChart::TakeSelectionRect() {
  // With no axes to zoom, QCustomPlot still draws the rectangle in zoom mode but changes no range,
  // which leaves the result to OnSelectionRect. To be called once per chart, as each call connects
  // the signal again.
  chart_->axisRect()->setRangeZoomAxes(QList<QCPAxis*>(), QList<QCPAxis*>());
  chart_->selectionRect()->setPen(QPen(Qt::black, 1, Qt::DashLine));
  connect(chart_->selectionRect(), &QCPSelectionRect::accepted, this,
          [this](const QRect& r, QMouseEvent*) { OnSelectionRect(r); });
  SetZoomAllowed(true);
}

void TRBaseChart::SetZoomAllowed(bool on) {
  zoomAllowed_ = on;
  chart_->setSelectionRectMode(on ? QCP::srmZoom : QCP::srmNone);
}

void TRBaseChart::RequestReplot() {
  chart_->ReplotWhenSeen();
}

// ---- Measuring -------------------------------------------------------------------------------------

void TRBaseChart::BeginMeasure() {
  measuring_ = true;
  // Made once and kept until EndMeasure, so a repeated start does not add a second series.
  if (measureSeries_ == nullptr) {
    measureSeries_ = new TRMarkSeries(chart_, TimeAxis(), valueAxis_);
    measureSeries_->SetShape(TRMarkSeries::Shape::Circle, 7, 7);
    measureSeries_->SetTag(1);
    measureSeries_->SetMarksVisible(false);
  }
}

// Moves the single measuring mark by replacing it with one at the given point. If the index is
// outside the data, the point is (0, 0).
QPointF TRBaseChart::MeasurePoint(int32_t index) {
  double t = 0, v = 0;
  GetPoint(graph_, index, t, v);
  if (measureSeries_ != nullptr) {
    if (measureSeries_->Count() > 0) measureSeries_->Delete(measureSeries_->Count() - 1);
    measureSeries_->Add(t, v, QString(), graph_->pen().color());
    RequestReplot();
  }
  return QPointF(t, v);
}

void TRBaseChart::EndMeasure() {
  measuring_ = false;
  if (measureSeries_ != nullptr) {
    measureSeries_->Clear();
    delete measureSeries_;
    // Has to be null again, because BeginMeasure and MeasurePoint use the pointer to tell whether
    // there is a series.
    measureSeries_ = nullptr;
  }
  HideTimeLine();
}

// ---- Marks -----------------------------------------------------------------------------------------------

void TRBaseChart::EditMarkerText(int32_t pointIndex, bool eventMark) {
  const MarkerTextEditor& editor = EditorSlot();
  // This runs from a queued call after the click, and marks may have been removed by then, so the
  // index is checked against the series again.
  if (editor && editSeries_ != nullptr && pointIndex >= 0 && pointIndex < editSeries_->Count()) {
    QString text = editText_;
    if (editor(this, eventMark, QCursor::pos(), text)) {
      // The mark and editText_ both hold the new text before the owner is told. A cancelled edit
      // changes neither.
      editSeries_->At(pointIndex).text = text;
      editText_ = text;
      if (eventMark) Notify([pointIndex](IChartOwner& o) { o.UpdateEventText(pointIndex); });
      RequestReplot();
    }
  }
  // Reached with or without an edit, since the click that led here switched zooming off.
  SetZoomAllowed(savedZoomAllowed_);
}

// ---- Messages and mouse ------------------------------------------------------------------------------

bool TRBaseChart::eventFilter(QObject* watched, QEvent* e) {
  // The handlers below read params_ without a null check, so no event may reach them before
  // InitBaseChart has finished.
  if (watched != chart_ || !ready_) return QFrame::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      // Runs first because a hit sets the hand cursor, which later keeps the release from being
      // reported as a click on empty plot area.
      SeriesClick(me);
      Chart1MouseDown(me);
      if (me->button() == Qt::LeftButton) leftPressed_ = true;
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      // Qt sends a double click as press, release, double click, release. The last release finds
      // leftPressed_ false, so it gives no second click.
      if (me->button() == Qt::LeftButton && leftPressed_) {
        leftPressed_ = false;
        Chart1Click(int(me->position().x()));
      }
      // Has to follow Chart1Click, as it resets the cursor that Chart1Click examines.
      Chart1MouseUp(me);
      break;
    }
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::LeftButton) Chart1DblClick(int(me->position().x()));
      break;
    }
    case QEvent::MouseMove:
      Chart1MouseMove(static_cast<QMouseEvent*>(e));
      break;
    case QEvent::Wheel:
      Chart1MouseWheel(static_cast<QWheelEvent*>(e));
      return true;  // the wheel is always taken as handled
    case QEvent::Enter:
      Chart1MouseEnter();
      break;
    case QEvent::Leave:
      Chart1MouseLeave();
      break;
    case QEvent::KeyPress:
      Chart1KeyDown(static_cast<QKeyEvent*>(e));
      break;
    case QEvent::KeyRelease:
      Chart1KeyUp(static_cast<QKeyEvent*>(e));
      break;
    default:
      break;
  }
  return QFrame::eventFilter(watched, e);
}

bool TRBaseChart::CursorIsDefault() const {
  return chart_->cursor().shape() == Qt::ArrowCursor;
}

void TRBaseChart::SetChartCursor(Qt::CursorShape shape) {
  chart_->setCursor(shape);
}

// Tries the targets in a fixed order, so that overlapping ones give one action: value marks, event
// marks, the curve for the left button, then the cursor line for the right button.
bool TRBaseChart::SeriesClick(QMouseEvent* e) {
  const QPointF p = e->position();
  const Qt::MouseButton button = e->button();
  if (int i = valueMarker_->HitTest(p); i >= 0) {
    ValueMarkerClick(i, button);
    return true;
  }
  if (int i = eventMarker_->HitTest(p); i >= 0) {
    EventMarkerClick(i, button);
    return true;
  }
  if (button == Qt::LeftButton && graph_->visible()) {
    // The graph point nearest to the pixel within 4 pixels.
    const QCPGraphDataContainer& d = *graphData_;
    const int from = LowerIndex(d, TimeAxis()->pixelToCoord(p.x() - 4));
    const int to = UpperIndex(d, TimeAxis()->pixelToCoord(p.x() + 4));
    int best = -1;
    // Candidates lie up to 4 pixels to either side, and their straight distance must be below 5:
    // an offset of 3 and 3.5 is a hit at about 4.6, while 4 and 3 is exactly 5 and is not.
    double bestDist = 5.0;
    for (int i = from; i < to; ++i) {
      const auto pt = d.at(i);
      if (std::isnan(pt->value)) continue;
      const double dist = std::hypot(TimeAxis()->coordToPixel(pt->key) - p.x(),
                                     graph_->valueAxis()->coordToPixel(pt->value) - p.y());
      if (dist < bestDist) {
        bestDist = dist;
        best = i;
      }
    }
    if (best >= 0) {
      Series1Click(best);
      return true;
    }
  }
  if (button == Qt::RightButton && kursor_->visible() &&
      std::fabs(TimeAxis()->coordToPixel(kursor_->start->coords().x()) - p.x()) <= 3) {
    KursorSeriesClick(button);
    return true;
  }
  return false;
}

void TRBaseChart::Chart1Click(int x) {
  // A cursor other than the arrow means the press already hit a mark or a point, which has
  // reported itself.
  if (legendClickCount_ > 0 || !CursorIsDefault()) return;
  clickedTime_ = RoundTo(ClickTime(x), -4);
  Notify([sensor = sensorIndex_](IChartOwner& o) { o.OnChartClick(sensor, 0); });
}

void TRBaseChart::Chart1DblClick(int x) {
  clickedTime_ = RoundTo(ClickTime(x), -4);
  // Before the message, so the receiver reads this time.
  if (cursorTimeSink_ != nullptr) cursorTimeSink_->SetSynchroCursorTime(clickedTime_);
  Notify([sensor = sensorIndex_](IChartOwner& o) { o.OnChartDblClick(sensor, 1); });
}

void TRBaseChart::KursorSeriesClick(Qt::MouseButton button) {
  if (button == Qt::RightButton) Notify([sensor = sensorIndex_](IChartOwner& o) { o.HideCursor(sensor); });
}

void TRBaseChart::Chart1MouseDown(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) return;
  const int x = int(e->position().x());
  const int y = int(e->position().y());
  lastReportX_ = x;
  if (e->modifiers() & Qt::ShiftModifier) {
    shiftDrag_ = true;
    BeginDrag(x, y);
    SetChartCursor(Qt::ClosedHandCursor);
  } else {
    shiftDrag_ = false;
    Notify([x, y](IChartOwner& o) { o.OnChartRightButton(x, y); });
    SetChartCursor(Qt::SizeAllCursor);
  }
}

void TRBaseChart::Chart1MouseEnter() {
  // A right drag that comes in from another widget brings no press event of its own, so one is
  // made up here and the drag carries on in this chart.
  if (QApplication::mouseButtons() & Qt::RightButton) {
    const QPointF pos = chart_->mapFromGlobal(QCursor::pos());
    QMouseEvent press(QEvent::MouseButtonPress, pos, chart_->mapToGlobal(pos), Qt::RightButton,
                      QApplication::mouseButtons(), QApplication::keyboardModifiers());
    Chart1MouseDown(&press);
  } else {
    SetChartCursor(Qt::ArrowCursor);
  }
  // Takes the keyboard focus, so that Ctrl reaches the chart under the pointer without a click.
  chart_->setFocus();
}

// Only right drags count. With Shift the chart moves its own value axis; otherwise the owner is
// told. While auto-scaling is on, vertical movement is ignored, as the next point would undo it.
void TRBaseChart::Chart1MouseMove(QMouseEvent* e) {
  if (!(e->buttons() & Qt::RightButton)) return;
  const int x = int(e->position().x());
  const int h = PlotHeightAbove(int(e->position().y()));
  const bool autoScale = params_->AutoScale != 0;
  if (e->modifiers() & Qt::ShiftModifier) {
    if (autoScale) return;
    if (!shiftDrag_) {
      shiftDrag_ = true;
      SetChartCursor(Qt::ClosedHandCursor);
    }
    DragValueAxis(h);
    return;
  }
  if (shiftDrag_) {
    shiftDrag_ = false;
    SetChartCursor(Qt::SizeAllCursor);
  }
  // Sideways movement is reported in steps of at least 10 pixels, which limits the calls queued
  // for the owner. The pixel is counted from the left margin, as DragToPixel expects.
  if (std::abs(x - lastReportX_) > 9) {
    Notify([pixel = x - leftMargin_, sensor = sensorIndex_](IChartOwner& o) {
      o.OnChartHorizontalDrag(pixel, sensor);
    });
    lastReportX_ = x;
  }
  if (!autoScale) Notify([h, sensor = sensorIndex_](IChartOwner& o) { o.OnChartVerticalDrag(h, sensor); });
}

void TRBaseChart::Chart1MouseUp(QMouseEvent*) {
  SetChartCursor(Qt::ArrowCursor);
}

void TRBaseChart::Chart1MouseLeave() {
  SetChartCursor(Qt::ArrowCursor);
}

void TRBaseChart::Chart1MouseWheel(QWheelEvent* e) {
  e->accept();
  // An auto-scaled axis is not zoomed by hand. Otherwise Shift zooms this chart alone, while the
  // plain wheel is left to the owner.
  if (params_->AutoScale) return;
  const int delta = e->angleDelta().y();
  if (e->modifiers() & Qt::ShiftModifier)
    WheelZoom(delta, sensorIndex_ == 6);
  else
    Notify([delta](IChartOwner& o) { o.OnChartWheel(delta); });
}

void TRBaseChart::Chart1KeyDown(QKeyEvent* e) {
  const bool ctrl = e->key() == Qt::Key_Control || (e->modifiers() & Qt::ControlModifier);
  const bool buttons = QApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton);
  // Key repeat, a running measurement and held mouse buttons are excluded, so holding Ctrl asks
  // for measuring once and not in the middle of a drag.
  if (ctrl && !buttons && !measuring_ && !e->isAutoRepeat())
    Notify([](IChartOwner& o) { o.OnChartCtrlKey(0, 0); });
}

void TRBaseChart::Chart1KeyUp(QKeyEvent* e) {
  if (e->isAutoRepeat()) return;
  // Releasing another key while Ctrl is still down does not end the measurement. For the Ctrl key
  // itself the modifiers are not consulted.
  const bool ctrlHeld = e->key() != Qt::Key_Control && (e->modifiers() & Qt::ControlModifier);
  if (measuring_ && !ctrlHeld) Notify([](IChartOwner& o) { o.OnChartCtrlKey(0, 2); });
}

// The owner's calls are queued, so both read clickedPoint_ and clickedTime_ after this method has
// set them.
void TRBaseChart::Series1Click(int32_t index) {
  double t = 0, v = 0;
  if (GetPoint(graph_, index, t, v) != 0) return;
  clickedPoint_ = QPointF(t, v);
  Notify([sensor = sensorIndex_](IChartOwner& o) { o.ShowPointValues(sensor, 0); });
  clickedTime_ = t;
  Notify([sensor = sensorIndex_](IChartOwner& o) { o.OnChartClick(sensor, 0); });
  SetChartCursor(Qt::PointingHandCursor);
}

void TRBaseChart::EventMarkerClick(int32_t index, Qt::MouseButton button) {
  SetChartCursor(Qt::PointingHandCursor);
  if (button == Qt::RightButton) {
    Notify([index](IChartOwner& o) { o.SelectEventInList(index); });
  } else if (button == Qt::LeftButton) {
    // Text, series and zoom setting are stored before the editor is queued, since EditMarkerText
    // works from these fields. Queuing it lets the mouse press finish before an editor opens, and
    // zooming is off meanwhile so that no selection rectangle starts.
    editText_ = eventMarker_->At(index).text;
    editSeries_ = eventMarker_;
    savedZoomAllowed_ = zoomAllowed_;
    SetZoomAllowed(false);
    platform::PostCall(this, [this, index] { EditMarkerText(index, true); });
  }
}

// A right click hides the mark's label. A left click on a hidden one brings it back, and only a
// left click on a shown one opens the text for editing.
void TRBaseChart::ValueMarkerClick(int32_t index, Qt::MouseButton button) {
  SetChartCursor(Qt::PointingHandCursor);
  TRMarkSeries::Point& p = valueMarker_->At(index);
  if (button == Qt::RightButton) {
    p.hidden = true;
  } else if (button == Qt::LeftButton) {
    if (p.hidden) {
      p.hidden = false;
    } else {
      savedZoomAllowed_ = zoomAllowed_;
      SetZoomAllowed(false);
      editText_ = p.text;
      editSeries_ = valueMarker_;
      platform::PostCall(this, [this, index] { EditMarkerText(index, false); });
    }
  }
  RequestReplot();
}

// ---- Pictures ----------------------------------------------------------------------------------------

QPicture TRBaseChart::ChartPicture(int width, int height) {
  if (width <= 0 || height <= 0) {
    // The frame's size: the chart fills it, also before its layout ran (a frame never shown).
    width = this->width();
    height = this->height();
  }
  // Lay the chart out for the picture's size (a chart that was never shown has no size of its own).
  const QRect oldViewport = chart_->viewport();
  chart_->setViewport(QRect(0, 0, width, height));
  // The readouts of clicked points are the screen's: the page shows the data and the user's marks.
  const QList<TRMarkSeries*> marks = chart_->findChildren<TRMarkSeries*>();
  for (TRMarkSeries* m : marks) m->SetReadoutsShown(false);
  // Lays out and draws at once, so that the margins and ticks fit the picture's size before it is
  // painted. The old viewport and the readouts are put back afterwards.
  chart_->replot(QCustomPlot::rpImmediateRefresh);
  QPicture picture;
  QCPPainter painter(&picture);
  painter.setMode(QCPPainter::pmNoCaching);
  chart_->toPainter(&painter, width, height);
  painter.end();
  for (TRMarkSeries* m : marks) m->SetReadoutsShown(true);
  chart_->setViewport(oldViewport);
  chart_->ReplotWhenSeen();
  picture.setBoundingRect(QRect(0, 0, width, height));
  return picture;
}

// Picks the format from the file name's ending, whatever its case, and returns the contents
// without writing a file. An unknown ending or a failed save gives an empty array, which callers
// have to check for.
QByteArray TRBaseChart::ChartFileBytes(const QString& fileName) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (ext == QLatin1String("bmp") || ext == QLatin1String("png")) {
    const QPixmap picture = chart_->toPixmap();
    if (picture.isNull() || !picture.save(&buffer, ext == QLatin1String("bmp") ? "BMP" : "PNG")) return {};
    return bytes;
  }
  if (ext != QLatin1String("pdf")) return {};
  // One page of the chart's size in points, drawn as vectors, as the chart's own PDF is.
  const int width = std::max(1, chart_->width());
  const int height = std::max(1, chart_->height());
  QPdfWriter pdf(&buffer);
  // At 72 dots per inch one painter unit is one point, so a chart 600 pixels wide fills a page 600
  // points wide with no scaling.
  pdf.setResolution(72);
  pdf.setPageLayout(
      QPageLayout(QPageSize(QSizeF(width, height), QPageSize::Point, QString(), QPageSize::ExactMatch),
                  QPageLayout::Portrait, QMarginsF()));
  QCPPainter painter;
  if (!painter.begin(&pdf)) return {};
  painter.setMode(QCPPainter::pmVectorized);
  chart_->toPainter(&painter, width, height);
  // Ending the painter completes the PDF, so it comes before the buffer is closed and the bytes
  // are returned.
  painter.end();
  buffer.close();
  return bytes;
}
