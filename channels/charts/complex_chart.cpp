/*
 * Draws one main curve and up to two extra curves over a shared time axis, each curve with its own
 * value axis on the left. InitComplexChart has to run first: it keeps the parameter pointer that
 * decides how many extra curves there are and that visibility, scaling and printing go back to.
 * Live points enter through AddMainPoint and AddExtraPoints, after which FollowPoint scrolls and,
 * with automatic scaling on, refits the value axes. Changes of range or visibility end in
 * UpdateAxisMargin, which lays the axes side by side and stores the borders that the mouse code
 * uses to tell which axis was hit. A selected axis blinks and narrows dragging, wheel zoom, paging
 * and resetting to itself; with none selected they act on all value axes.
 */
#include "channels/charts/complex_chart.h"

#include <qcustomplot.h>

#include <QFileInfo>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "channels/charts/axis_ticker.h"
#include "channels/charts/chart_marks.h"
#include "channels/charts/chart_tools.h"
#include "platform/qt/message_box.h"

namespace {

const QColor kMainColour = QColor(0, 0, 255);
const QColor kExtraColour[2] = {ToQColor(TColor(0x008000)), ToQColor(TColor(0x0000FF))};
const QColor kExtraMarkBack[2] = {ToQColor(TColor(0xA6FFA6)), ToQColor(TColor(0xA6A6FF))};
// Gap left between a curve's extreme and the edge of the plot when paging, as a share of the axis
// span, indexed by int(axis) - 1: main, first extra, second extra.
constexpr double kPageFraction[3] = {0.044, 0.082, 0.122};
// Passed as the start time when a fit has to cover the whole series.
constexpr double kNoLowerBound = -std::numeric_limits<double>::infinity();

// Index of the last point with key <= t (-1 when none).
int LastIndexAtOrBefore(const QCPGraphDataContainer& d, double t) {
  // The search finds the first key greater than t, so the point before it is the wanted one, and
  // among equal keys it is the last. With keys 1, 2, 2, 3 and t = 2 the search stops at index 3
  // and the result is 2; with t = 0.5 it stops at 0 and the result is -1. Callers have to test for
  // -1 before indexing.
  auto it = std::upper_bound(d.constBegin(), d.constEnd(), QCPGraphData(t, 0),
                             [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
  return int(it - d.constBegin()) - 1;
}

}  // namespace

// ---- Average load -----------------------------------------------------------------------------------

AverageLoad ComputeAverageLoad(const QCPGraph* graph) {
  AverageLoad r;
  const QCPGraphDataContainer& d = *graph->data();
  if (d.isEmpty()) return r;
  const double first = d.constBegin()->key;
  const double last = (d.constEnd() - 1)->key;
  // A record shorter than one second is not evaluated, and ShowAverageLoad then opens no window.
  if (last - first < 1.0) return r;
  // Both extremes are found in one pass. The comparisons are strict, so of equal values the
  // earliest is kept, and NaN points, which mark breaks in a curve, are skipped. If both indices
  // stay -1 the series holds nothing but breaks.
  int maxIndex = -1, minIndex = -1;
  for (int i = 0; i < d.size(); ++i) {
    const double v = d.at(i)->value;
    if (std::isnan(v)) continue;
    if (maxIndex < 0 || v > d.at(maxIndex)->value) maxIndex = i;
    if (minIndex < 0 || v < d.at(minIndex)->value) minIndex = i;
  }
  if (maxIndex < 0) return r;
  // A tie of magnitudes takes the smallest (negative) value.
  const int e = std::fabs(d.at(minIndex)->value) >= std::fabs(d.at(maxIndex)->value) ? minIndex : maxIndex;
  r.evaluated = true;
  r.maximum = float(std::fabs(d.at(e)->value));
  r.time = d.at(e)->key;
  // Index of the first point that carries the last key. The averaging loop stops before it, so the
  // end point of the record is not part of the average.
  const int lastIndex =
      int(std::lower_bound(d.constBegin(), d.constEnd(), QCPGraphData(last, 0),
                           [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; }) -
          d.constBegin());
  double sum = 0;
  int count = 0;
  for (int i = e; i < lastIndex; ++i) {
    if (d.at(i)->key > r.time + 0.6) break;
    if (std::isnan(d.at(i)->value)) continue;
    sum += d.at(i)->value;
    ++count;
  }
  // With the extreme on the last point nothing follows it: the window shows no average.
  if (count > 0) {
    r.hasAverage = true;
    // This is the magnitude of the signed mean, not the mean of the magnitudes: values -4, -2 and
    // 3 give |-3| / 3 = 1, not 3.
    r.average = float(std::fabs(sum) / count);
  }
  return r;
}

// ---- Construction and initialisation ---------------------------------------------------------------

TRComplexChart::TRComplexChart(QWidget* owner) : TRBaseChart(owner) {
  setObjectName(QStringLiteral("RComplexChart"));
  QCPAxisRect* rect = chart_->axisRect();
  // Only the bottom margin is left to the plot's own layout. The left one is set through
  // SetLeftMargin from the measured axis widths, and an automatic left margin would override it.
  rect->setAutoMargins(QCP::msBottom);
  QMargins m = rect->margins();
  m.setTop(2);
  rect->setMargins(m);
  // The time axis and the value axes are zoomed by this class (OnSelectionRect), not by the plot.
  TakeSelectionRect();
  // The value axes' ticks follow the plot's height (TRSpacedTicker), so a resize alone can give
  // wider labels than the margin was made for (a fixed scale changes no range to measure them
  // again): before every replot the axes are measured and the margin set at once, so no label
  // runs into the axis beside it or off the chart's left edge.
  connect(chart_, &QCustomPlot::beforeReplot, this, [this] {
    // Before InitComplexChart there are no parameters and no widths of this class to apply, yet
    // the plot can already be redrawn.
    if (cparams_ == nullptr) return;
    UpdateAxisMargin();
    if (b0_ != leftMargin_) SetLeftMargin(b0_);
  });
  // The legend stands inside the plot, drawn over it: where the plot is too small for it, it would
  // hide the curves and the axes, and where a mark stands under it, the mark's text; so it shows
  // only where it fits and covers no mark (the panel and the axes' colours name the quantities
  // anyway). Decided once the plot is laid out (the legend's place and the marks' are known then)
  // and before it is drawn.
  connect(chart_, &QCustomPlot::afterLayout, this, [this] {
    // Each side of the legend may take up to three quarters of the plot: in a plot of 400 x 200
    // pixels it is shown up to 300 x 150.
    const QSize legend = chart_->legend->minimumOuterSizeHint();
    const QRect plot = chart_->axisRect()->rect();
    bool show =
        legendWanted_ && legend.width() <= plot.width() * 3 / 4 && legend.height() <= plot.height() * 3 / 4;
    if (show) show = !LegendCoversAMark();
    chart_->legend->setVisible(show);
  });
  shapeNull_->setPen(QPen(kMainColour, 1, Qt::DashDotLine));
  timerAxis_ = new QTimer(this);
  timerAxis_->setObjectName(QStringLiteral("TimerAxis"));
  // The selected axis changes colour every half second, so a full blink lasts one second.
  timerAxis_->setInterval(500);
  connect(timerAxis_, &QTimer::timeout, this, &TRComplexChart::TimerAxisTimer);
}

TRComplexChart::~TRComplexChart() = default;

// Goes through the layers for visible mark series and compares the box of each placed mark with
// the legend. Both rectangles are shrunk by one pixel on each side, so boxes that merely touch do
// not count as covering. It relies on the places worked out by the layout, which is why it is
// asked after that step.
bool TRComplexChart::LegendCoversAMark() const {
  const QRectF legend = QRectF(chart_->legend->outerRect()).adjusted(1, 1, -1, -1);
  if (legend.isEmpty()) return false;
  for (int l = 0; l < chart_->layerCount(); ++l)
    for (QCPLayerable* layerable : chart_->layer(l)->children()) {
      const auto* marks = qobject_cast<const TRMarkSeries*>(layerable);
      if (marks == nullptr || !marks->realVisibility() || !marks->MarksVisible()) continue;
      if (marks->Count() == 0) continue;
      for (const QVariant& placed : marks->PlacedMarks()) {
        const QRectF box = placed.toMap().value(QStringLiteral("box")).toRectF();
        if (box.adjusted(1, 1, -1, -1).intersects(legend)) return true;
      }
    }
  return false;
}

// Number of extra curves for the current kind: 1 gives one, 2 and 3 give two, anything else none,
// as does a chart without parameters. Kinds 2 and 3 differ only in the axis counts and widths
// PrintTo hands over. Axes of an earlier initialisation may still exist beyond this number, so a
// non-null axis alone does not mean that the kind has it.
int TRComplexChart::ExtraGroups() const {
  if (cparams_ == nullptr) return 0;
  switch (cparams_->ExtraQuantity) {
    case 1:
      return 1;
    case 2:
    case 3:
      return 2;
    default:
      return 0;
  }
}

void TRComplexChart::CreateExtraGroup(int k) {
  const size_t i = size_t(k);
  // The objects of a group are made once and reused by later initialisations, so a second call for
  // the same group changes nothing.
  if (extraAxis_[i] != nullptr) return;
  QCPAxis* axis = TRSeenPlot::AddAxis(chart_->axisRect(), QCPAxis::atLeft);
  axis->setNumberFormat(QStringLiteral("g"));
  axis->setNumberPrecision(10);
  axis->grid()->setVisible(false);
  axis->setTickLabelFont(valueAxis_->tickLabelFont());
  UseSpacedTicks(axis);
  PaintAxis(axis, kExtraColour[i]);
  extraAxis_[i] = axis;
  QCPGraph* series = TRSeenPlot::AddBrokenLineGraph(TimeAxis(), axis);
  series->setPen(QPen(kExtraColour[i]));
  series->setAdaptiveSampling(true);
  series->setProperty("tag", k + 1);
  ShowInLegend(series);
  extraSeries_[i] = series;
  // The history works directly on the series' own data container, so the series must outlive it
  // and points should go in through AppendToSeries with both.
  extraHistory_[i] = std::make_unique<TRLiveHistory>(series->data().data());
  // Shape and compaction are copied from the base because SetHistoryShape and SetHistoryCompaction
  // reach only the groups that exist when they are called. A group created later would otherwise
  // miss these settings.
  extraHistory_[i]->SetShape(History().GetShape());
  extraHistory_[i]->SetEnabled(HistoryCompaction());
  auto* marks = new TRMarkSeries(chart_, TimeAxis(), axis);
  marks->SetTitle(QStringLiteral("Маркер величины"));
  marks->SetShape(TRMarkSeries::Shape::Circle, 7, 7);
  QFont bold = chart_->font();
  bold.setBold(true);
  marks->SetMarkFont(bold);
  marks->SetArrowLength(10);
  marks->SetMarkBackColour(kExtraMarkBack[i]);
  marks->SetTag(k + 1);
  extraMarks_[i] = marks;
}

// Changes the unit in which the second extra axis is labelled: the scale goes to the ticker, while
// the stored points and the axis range stay in the old unit. It does nothing until that axis
// exists, so call it after InitComplexChart.
void TRComplexChart::SetExtra2Unit(double scale, const QString& title) {
  QCPAxis* axis = extraAxis_[1];
  if (axis == nullptr) return;
  if (auto* ticker = dynamic_cast<TRSpacedTicker*>(axis->ticker().data())) ticker->SetLabelScale(scale);
  if (extraSeries_[1] != nullptr) extraSeries_[1]->setName(title);
  // Kept in the parameters as well, because PrintTo and a repeated initialisation take the title
  // from there.
  if (cparams_ != nullptr) cparams_->Extra2Title = title;
  UpdateAxisMargin();
  RequestReplot();
}

// Accepts a null axis, so callers may pass the result of AxisOf unchecked. The base pen set here
// is also what AxisColour reads back as the axis's colour.
void TRComplexChart::PaintAxis(QCPAxis* axis, const QColor& colour) {
  if (axis == nullptr) return;
  axis->setBasePen(QPen(colour));
  axis->setTickPen(QPen(colour));
  axis->setSubTickPen(QPen(colour));
  axis->setTickLabelColor(colour);
  axis->setLabelColor(colour);
  RequestReplot();
}

// Sets the chart up for a kind and may be called again for another one. The parameters are kept by
// pointer, not copied: they must stay alive as long as the chart uses them, and toggling a curve
// or renaming the second extra quantity writes into them.
int32_t TRComplexChart::InitComplexChart(TChartOwnerRef ownerWindow, bool showGuideLines,
                                         ComplexGraphParametrs* params, uint32_t sensorIndex) {
  cparams_ = params;
  params_ = params;
  // A blinking axis gets its own colour back before the axes are painted and set up anew.
  EndSelection();
  timerAxis_->stop();
  graph_->setName(params->ValueTitle);
  PaintAxis(valueAxis_, kMainColour);
  const int groups = ExtraGroups();
  for (int k = 0; k < groups; ++k) {
    CreateExtraGroup(k);
    extraSeries_[size_t(k)]->setName(k == 0 ? params->Extra1Title : params->Extra2Title);
  }
  if (groups >= 1) extraAxis_[0]->setRange(params->Extra1Min, params->Extra1Max);
  if (groups >= 2) extraAxis_[1]->setRange(params->Extra2Min, params->Extra2Max);
  if (showGuideLines) decade_ = 0;
  // Ranges saved by a zoom belong to the former setup, so an undo after this point must not bring
  // them back.
  zoomSaved_ = false;

  TRBaseChart::InitBaseChart(ownerWindow, showGuideLines, params, sensorIndex);
  graph_->setPen(QPen(kMainColour));
  shapeNull_->setPen(QPen(kMainColour, 1, Qt::DashDotLine));
  legendWanted_ = true;
  chart_->legend->setVisible(true);
  // Each group shown or hidden as SeriesVisible says (the bytes as stored: 0 hidden).
  for (int g = 0; g <= groups; ++g) {
    // The toggle below also writes the byte back, 2 for shown and 0 for hidden, so a stored 1
    // becomes 2.
    const bool on = params->SeriesVisible[size_t(g)] != 0;
    visible_[size_t(g)] = !on;  // so that the toggle below sets it
    ToggleGroup(g);
  }
  for (int k = groups; k < 2; ++k) {
    // Groups that the kind does not have stay hidden (created by an earlier initialisation).
    if (extraAxis_[size_t(k)] == nullptr) continue;
    extraAxis_[size_t(k)]->setVisible(false);
    extraSeries_[size_t(k)]->setVisible(false);
    extraSeries_[size_t(k)]->removeFromLegend();
    extraMarks_[size_t(k)]->setVisible(false);
    visible_[size_t(k + 1)] = false;
  }
  // An earlier initialisation with fewer groups may have taken a series out of the legend, and
  // CreateExtraGroup does not put an existing one back.
  for (int k = 0; k < groups; ++k) ShowInLegend(extraSeries_[size_t(k)]);
  SetZoomAllowed(params->AutoScale == 0);
  UpdateAxisMargin();
  RequestReplot();
  return 0;
}

// ---- Data ---------------------------------------------------------------------------------------------

void TRComplexChart::AddMainPoint(double time, float value) {
  if (!ready_) return;
  AppendPoint(time, value);  // bounded history, running minimum and maximum of the base
  RequestReplot();
}

void TRComplexChart::AddExtraPoints(double time, float first, float second) {
  if (!ready_) return;
  // Values the kind has no curve for are dropped: with one extra group, second is ignored.
  const int groups = ExtraGroups();
  if (groups >= 1) AppendToSeries(*extraSeries_[0]->data(), *extraHistory_[0], time, first);
  if (groups >= 2) AppendToSeries(*extraSeries_[1]->data(), *extraHistory_[1], time, second);
  RequestReplot();
}

void TRComplexChart::FollowPoint(double time, bool noFollow) {
  // At most one threshold is passed per call, so a time that jumps over several of them catches up
  // over the following calls. This happens before the noFollow test and therefore also when the
  // view is not to follow.
  if (!ready_) return;
  // The counter stops at the last threshold: times beyond 10^6 s step nothing.
  if (decade_ < int(kDecadeThresholds.size()) && time >= kDecadeThresholds[size_t(decade_)]) {
    ++decade_;
    TimeScaleChanged(1);
  }
  const QCPRange range = TimeAxis()->range();
  // While the time is within the first 95 % of one window width the chart is handled even with
  // noFollow: with a window of 100 s this holds up to 95 s.
  const bool firstScreen = time < 0.95 * range.size();
  if (noFollow && !firstScreen) return;
  const ScrollResult s = AutoScroll(time);
  // range was read before AutoScroll was called, so the fit starts at the left edge as it was
  // before any scrolling.
  if (params_->AutoScale) AutoScaleAll(range.lower, s.whole);
}

void TRComplexChart::AutoScaleAll(double tmin, bool whole) {
  TRBaseChart::AutoScaleY(tmin, graphData_->size() - 1, whole);
  const int groups = ExtraGroups();
  for (int k = 0; k < groups; ++k) {
    const QCPGraph* s = extraSeries_[size_t(k)];
    if (s->data()->isEmpty()) continue;
    // Each extra curve has its own number of points, so its last index is taken from its own data
    // and not from the main curve's.
    const Range r = MinMaxOfRange(s, whole ? kNoLowerBound : tmin, s->data()->size() - 1);
    if (k == 0)
      SetExtra1Range(r.min, r.max);
    else
      SetExtra2Range(r.min, r.max);
  }
  UpdateAxisMargin();
}

void TRComplexChart::FitToTimeRange(double tmin, double tmax) {
  if (!ready_) return;
  // The last index is looked up for each curve separately, since their points lie at different
  // times. A curve with no point up to tmax keeps its present range.
  const int idx = LastIndexAtOrBefore(*graphData_, tmax);
  if (idx >= 0) {
    const Range r = MinMaxOfRange(graph_, tmin, idx);
    SetValueRange(r.min, r.max);
  }
  const int groups = ExtraGroups();
  for (int k = 0; k < groups; ++k) {
    const QCPGraph* s = extraSeries_[size_t(k)];
    const int i = LastIndexAtOrBefore(*s->data(), tmax);
    if (i < 0) continue;
    const Range r = MinMaxOfRange(s, tmin, i);
    if (k == 0)
      SetExtra1Range(r.min, r.max);
    else
      SetExtra2Range(r.min, r.max);
  }
  UpdateAxisMargin();
}

void TRComplexChart::SetExtra1Range(double min, double max) {
  if (extraAxis_[0] == nullptr) return;
  const double span = max - min;
  const double m = 0.1 * span;
  // c is the total widening: normally a tenth of the span, but enough to reach the least span when
  // the curve is too flat. For 0..10 and a least span of 5, c = 1 and the axis becomes
  // -0.25..10.75. For 4..5, c = 5 - 1 = 4 and the axis becomes 3..8, exactly 5 wide.
  const double c = span + m < cparams_->Extra1MinAutoSpan ? cparams_->Extra1MinAutoSpan - span : m;
  extraAxis_[0]->setRange(min - 0.25 * c, max + 0.75 * c);
  RequestReplot();
}

void TRComplexChart::SetExtra2Range(double min, double max) {
  if (extraAxis_[1] == nullptr) return;
  const double span = max - min;
  const double m = 0.1 * span;
  const double c = span + m < cparams_->Extra2MinAutoSpan ? cparams_->Extra2MinAutoSpan - span : m;
  // Three quarters of the widening go below the curve here, where SetExtra1Range puts them above,
  // which shifts the two extra curves apart. With 4..5 and a least span of 5 the axis becomes 1..6
  // instead of 3..8.
  extraAxis_[1]->setRange(min - 0.75 * c, max + 0.25 * c);
  RequestReplot();
}

void TRComplexChart::AddExtra1Break() {
  QCPGraph* s = extraSeries_[0];
  if (s == nullptr || s->data()->isEmpty()) return;
  // A NaN value makes the plot interrupt the line. It is placed 0.01 after the last point so that
  // the keys stay in ascending order; an empty series has nothing to interrupt and is left alone.
  AppendToSeries(*s->data(), *extraHistory_[0], (s->data()->constEnd() - 1)->key + 0.01, std::nan(""));
  RequestReplot();
}

void TRComplexChart::AddExtra2Break() {
  QCPGraph* s = extraSeries_[1];
  if (s == nullptr || s->data()->isEmpty()) return;
  AppendToSeries(*s->data(), *extraHistory_[1], (s->data()->constEnd() - 1)->key + 0.01, std::nan(""));
  RequestReplot();
}

void TRComplexChart::AddExtra1ValueMarker(double time, double value, TColor colour, const QString& text,
                                          bool readout) {
  TRMarkSeries* m = extraMarks_[0];
  // One mark per time: a second one for a time that IndexOfTime already finds is ignored, and its
  // new value or text is not taken over.
  if (m == nullptr || m->IndexOfTime(time) >= 0) return;
  m->Add(time, value, text, ToQColor(colour), readout);
  RequestReplot();
}

void TRComplexChart::AddExtra2ValueMarker(double time, double value, TColor colour, const QString& text,
                                          bool readout) {
  TRMarkSeries* m = extraMarks_[1];
  if (m == nullptr || m->IndexOfTime(time) >= 0) return;
  m->Add(time, value, text, ToQColor(colour), readout);
  RequestReplot();
}

void TRComplexChart::DeleteExtra1ValueMarker(double time) {
  if (extraMarks_[0] != nullptr) extraMarks_[0]->Delete(extraMarks_[0]->IndexOfTime(time));
  RequestReplot();
}

void TRComplexChart::DeleteExtra2ValueMarker(double time) {
  if (extraMarks_[1] != nullptr) extraMarks_[1]->Delete(extraMarks_[1]->IndexOfTime(time));
  RequestReplot();
}

void TRComplexChart::ClearGraph() {
  TRBaseChart::ClearGraph();
  // The histories are built on the series' containers, so points and histories have to be emptied
  // together. Groups not created yet are null.
  for (QCPGraph* s : extraSeries_)
    if (s != nullptr) s->data()->clear();
  for (const auto& h : extraHistory_)
    if (h) h->Clear();
}

void TRComplexChart::SetHistoryCompaction(bool on) {
  TRBaseChart::SetHistoryCompaction(on);
  for (const auto& h : extraHistory_)
    if (h) h->SetEnabled(on);
}

void TRComplexChart::SetHistoryShape(const TRLiveHistory::Shape& shape) {
  TRBaseChart::SetHistoryShape(shape);
  // The shape is read back from the base instead of passing the argument on, so the extra curves
  // get exactly what the base now holds.
  for (const auto& h : extraHistory_)
    if (h) h->SetShape(History().GetShape());
}

void TRComplexChart::ClearExtraSeries() {
  // Only the value marks of the main and the extra curves are removed here. The points of the
  // curves stay.
  valueMarker_->Clear();
  for (TRMarkSeries* m : extraMarks_)
    if (m != nullptr) m->Clear();
}

void TRComplexChart::ClearChart() {
  if (!ready_) return;
  TRBaseChart::ClearChart();  // the graph, the extra series and every mark series
}

void TRComplexChart::AddEventMarker(double time, int32_t number, uint8_t penStyle, TColor colour,
                                    const QString& caption) {
  // Numbers are counted from 1 in the text: number 0 with the caption "Start" gives "1.Start". The
  // text is then padded with blanks, or cut, to exactly 100 characters, while the base class
  // receives the plain caption.
  QString label = QString::number(number + 1) + QStringLiteral(".") + caption;
  label = label.leftJustified(100, QLatin1Char(' '), true);
  TRBaseChart::AddEventMarker(time, number, penStyle, colour, caption);
  eventMarker_->SetArrowLength(350);
  eventMarker_->Add(time, 0, label, ToQColor(colour));
  RequestReplot();
}

// ---- Axes, margin, selection -----------------------------------------------------------------------

QCPAxis* TRComplexChart::AxisOf(Axis a) const {
  // The result is null for None and also for an extra axis that has not been created, so it has to
  // be tested before use.
  switch (a) {
    case Axis::Main:
      return valueAxis_;
    case Axis::Extra1:
      return extraAxis_[0];
    case Axis::Extra2:
      return extraAxis_[1];
    default:
      return nullptr;
  }
}

QCPGraph* TRComplexChart::SeriesOf(Axis a) const {
  switch (a) {
    case Axis::Main:
      return graph_;
    case Axis::Extra1:
      return extraSeries_[0];
    case Axis::Extra2:
      return extraSeries_[1];
    default:
      return nullptr;
  }
}

QColor TRComplexChart::AxisColour(Axis a) const {
  const QCPAxis* axis = AxisOf(a);
  return axis != nullptr ? axis->basePen().color() : QColor();
}

int32_t TRComplexChart::AxisWidthOf(QCPAxis* axis) const {
  // The widest tick label the plot will draw for the axis's range, as QCustomPlot lays it out.
  QVector<double> ticks;
  QVector<QString> labels;
  const QString format = axis->numberFormat();
  // The labels are generated here for the present range, so the width is known without waiting for
  // the plot to be drawn.
  axis->ticker()->generate(axis->range(), chart_->locale(),
                           format.isEmpty() ? QLatin1Char('g') : format.at(0), axis->numberPrecision(), ticks,
                           nullptr, &labels);
  // Zero means "could not be measured"; UpdateAxisMargin then keeps the previous width.
  if (labels.isEmpty()) return 0;
  const QFont font = axis->tickLabelFont();
  // This runs before every replot, so the widest label is remembered per axis and measured again
  // only when the label texts or the font have changed.
  WidestLabel& known = widestLabels_[axis];
  if (known.labels != labels || known.font != font) {
    const QFontMetrics fm(font);
    int widest = 0;
    for (const QString& l : labels) widest = std::max(widest, labelWidths_.Width(fm, font, l));
    known = WidestLabel{labels, font, widest};
  }
  // One pixel for the line, then the outward tick, the padding, the widest label and 4 pixels of
  // spare room: tick 0, padding 5 and label 30 give 40. A title runs vertically along the axis, so
  // it adds its font height and not its text width.
  int w = 1 + axis->tickLengthOut() + axis->tickLabelPadding() + known.widest + 4;
  if (!axis->label().isEmpty()) w += axis->labelPadding() + QFontMetrics(axis->labelFont()).height();
  return w;
}

int32_t TRComplexChart::UpdateAxisMargin() {
  if (cparams_ == nullptr) return TRBaseChart::UpdateAxisMargin();
  if (const int32_t w = AxisWidthOf(valueAxis_); w != 0) widths_[0] = w;
  for (size_t k = 0; k < 2; ++k)
    if (extraAxis_[k] != nullptr)
      if (const int32_t w = AxisWidthOf(extraAxis_[k]); w != 0) widths_[k + 1] = w;
  const int32_t main = visible_[0] ? widths_[0] : 0;
  int32_t first = extraAxis_[0] != nullptr && visible_[1] ? widths_[1] : 0;
  int32_t second = extraAxis_[1] != nullptr && visible_[2] ? widths_[2] : 0;
  // Where the axes would leave the plot narrower than readable, the extra axes give way: the
  // second first, then the first. The main axis stays.
  const int room = contentsRect().width() - chart_->axisRect()->margins().right() - kReadablePlotWidth;
  // Folding is decided afresh on each call, so an axis returns as soon as there is room. It hides
  // only the axis: visible_ and the curve itself are not touched.
  folded_ = {false, false};
  if (main + first + second > room && second > 0) {
    second = 0;
    folded_[1] = true;
  }
  if (main + first + second > room && first > 0) {
    first = 0;
    folded_[0] = true;
  }
  for (size_t k = 0; k < 2; ++k)
    if (extraAxis_[k] != nullptr) {
      const bool shown = visible_[k + 1] && !folded_[k];
      // An axis that is no longer shown must not stay selected, or dragging and paging would act
      // on something the user cannot see.
      if (!shown && selected_ == (k == 0 ? Axis::Extra1 : Axis::Extra2)) EndSelection();
      extraAxis_[k]->setVisible(shown);
    }
  // From the plot outwards come the main axis, the first and the second extra one. Widths 40, 30
  // and 50 give the offsets 0, 40 and 70, and the borders b2_ = 50, b1_ = 80 and b0_ = 120,
  // counted from the chart's left edge. AxisAt depends on this order.
  valueAxis_->setOffset(0);
  if (extraAxis_[0] != nullptr) extraAxis_[0]->setOffset(main);
  if (extraAxis_[1] != nullptr) extraAxis_[1]->setOffset(main + first);
  b2_ = second;
  b1_ = b2_ + first;
  b0_ = b1_ + main;
  axisWidth_ = b0_;
  // The margin is changed by a posted call and not from within this one. pendingMargin_ holds the
  // value already posted, so repeated calls with the same result post it once; -1 means that
  // nothing is outstanding.
  if (b0_ == leftMargin_) {
    pendingMargin_ = -1;
  } else if (b0_ != pendingMargin_) {
    pendingMargin_ = b0_;
    platform::PostCall(this, [this, margin = b0_] { SetLeftMargin(margin); });
  }
  return 0;
}

// The extra axes are left out because they fold away when space runs short, so the main axis alone
// decides how narrow the chart may get.
int TRComplexChart::LeastWidth() const {
  const int32_t main = visible_[0] ? std::max(widths_[0], AxisWidthOf(valueAxis_)) : 0;
  return (width() - contentsRect().width()) + main + chart_->axisRect()->margins().right() +
         kReadablePlotWidth;
}

void TRComplexChart::resizeEvent(QResizeEvent* e) {
  TRBaseChart::resizeEvent(e);
  if (cparams_ != nullptr) UpdateAxisMargin();
}

TRComplexChart::Axis TRComplexChart::AxisAt(int x) const {
  // x is counted from the chart's left edge. A hidden or folded axis has width 0, so its border
  // equals the one before it and no x can hit it: with b2_ = 0 every x from 1 on is already past
  // the second extra axis.
  if (x < 1) return Axis::None;
  if (x <= b2_) return Axis::Extra2;
  if (x <= b1_) return Axis::Extra1;
  if (x <= b0_) return Axis::Main;
  return Axis::None;
}

void TRComplexChart::SelectAxis(Axis axis) {
  if (AxisOf(axis) == nullptr) return;
  // The old selection must end before the colour is read. Otherwise an axis caught in its grey
  // phase would have grey stored as its own colour.
  EndSelection();
  selected_ = axis;
  selectedColour_ = AxisColour(axis);
  blinkPhase_ = false;
  // Called once directly so that the axis turns grey at once and not only after the first timer
  // interval.
  TimerAxisTimer();
  timerAxis_->start();
}

void TRComplexChart::EndSelection() {
  timerAxis_->stop();
  if (selected_ == Axis::None) return;
  // The colour has to be restored while selected_ still names the axis.
  PaintAxis(AxisOf(selected_), selectedColour_);
  blinkPhase_ = false;
  selected_ = Axis::None;
}

void TRComplexChart::TimerAxisTimer() {
  if (selected_ == Axis::None) return;
  blinkPhase_ = !blinkPhase_;
  PaintAxis(AxisOf(selected_), blinkPhase_ ? QColor(Qt::lightGray) : selectedColour_);
}

int32_t TRComplexChart::GetSeriesVisible(std::array<uint8_t, 3>& out) const {
  if (!ready_ || cparams_ == nullptr) return -1;
  out = cparams_->SeriesVisible;
  return 0;
}

// Flips a curve with its axis and marks and stores the new state in the parameters. At most one
// grid is shown: the main axis's while the main curve is visible, else that of the first visible
// extra axis. The branches below keep this rule for each combination.
void TRComplexChart::ToggleGroup(int group) {
  if (group < 0 || group > ExtraGroups()) return;
  const size_t g = size_t(group);
  const bool on = !visible_[g];
  visible_[g] = on;
  cparams_->SeriesVisible[g] = on ? 2 : 0;
  auto grid = [&](int k, bool shown) {
    if (extraAxis_[size_t(k)] != nullptr) extraAxis_[size_t(k)]->grid()->setVisible(shown);
  };
  const bool has1 = extraAxis_[0] != nullptr && ExtraGroups() >= 1;
  const bool has2 = extraAxis_[1] != nullptr && ExtraGroups() >= 2;
  if (group == 0) {
    graph_->setVisible(on);
    valueAxis_->setVisible(on);
    valueMarker_->setVisible(on);
    if (!on) {
      if (selected_ == Axis::Main) EndSelection();
      // The limit lines and the zero line go with the main curve. When it is shown again,
      // LimitLinesVisible in the parameters decides about them.
      for (QCPItemLine* l : {shapeMaximum_, shapeMinimum_, shapeNull_}) l->setVisible(false);
      valueAxis_->grid()->setVisible(false);
      if (has1 && visible_[1])
        grid(0, true);
      else if (has2 && visible_[2])
        grid(1, true);
    } else {
      ShowLimitLines(params_->LimitLinesVisible != 0);
      valueAxis_->grid()->setVisible(true);
      grid(0, false);
      grid(1, false);
    }
  } else {
    const int k = group - 1;
    extraSeries_[size_t(k)]->setVisible(on);
    extraAxis_[size_t(k)]->setVisible(on);
    extraMarks_[size_t(k)]->setVisible(on);
    if (!on) {
      if (selected_ == (k == 0 ? Axis::Extra1 : Axis::Extra2)) EndSelection();
      grid(k, false);
      if (k == 0 && !visible_[0] && has2 && visible_[2]) grid(1, true);
    } else if (k == 0) {
      if (!visible_[0]) {
        grid(0, true);
        grid(1, false);
      }
    } else if (!visible_[0] && !(has1 && visible_[1])) {
      grid(1, true);
    }
  }
  // The entry of a hidden curve stays in the legend, greyed, so that a click can bring the curve
  // back.
  if (QCPPlottableLegendItem* item = chart_->legend->itemWithPlottable(SeriesOf(Axis(group + 1))))
    item->setTextColor(on ? Qt::black : Qt::gray);
  // Must come last: it may fold an extra axis that was made visible above, when there is no room
  // for it.
  UpdateAxisMargin();
  RequestReplot();
}

// ---- Mouse --------------------------------------------------------------------------------------------

void TRComplexChart::Chart1MouseDown(QMouseEvent* e) {
  if (!ready_) return;
  const int x = int(e->position().x());
  const int y = int(e->position().y());
  if (e->button() == Qt::LeftButton) {
    // A press on a legend entry arms the legend: its release on the same entry switches the group.
    // It is no chart click.
    legendPressed_ = LegendGroupAt(e->position());
    leftPressPos_ = e->position().toPoint();
    if (legendPressed_ >= 0) legendClickCount_ = 1;
  }
  // Left of b0_ lie the value axes. The selection ends first and a new one starts only if another
  // axis was hit, so a second click on the selected axis releases it.
  if (x <= b0_) {
    const Axis before = selected_;
    EndSelection();
    const Axis hit = AxisAt(x);
    if (hit != Axis::None && hit != before) SelectAxis(hit);
    return;
  }
  if (e->button() == Qt::RightButton) {
    lastReportX_ = x;
    BeginDrag(x, y);
    // With an axis selected, dragging moves only that axis vertically; otherwise the time can be
    // dragged too.
    SetChartCursor(selected_ != Axis::None ? Qt::SizeVerCursor : Qt::SizeAllCursor);
  }
}

int TRComplexChart::LegendGroupAt(const QPointF& pos) const {
  auto* item = qobject_cast<QCPPlottableLegendItem*>(chart_->layoutElementAt(pos));
  if (item == nullptr || !chart_->legend->visible()) return -1;
  if (item->plottable() == graph_) return 0;
  for (int k = 0; k < 2; ++k)
    if (extraSeries_[size_t(k)] != nullptr && item->plottable() == extraSeries_[size_t(k)]) return k + 1;
  return -1;
}

bool TRComplexChart::SeriesClick(QMouseEvent* e) {
  if (TRBaseChart::SeriesClick(e)) return true;
  if (e->button() != Qt::LeftButton) return false;
  const QPointF p = e->position();
  for (size_t k = 0; k < 2; ++k) {
    const QCPGraph* s = extraSeries_[k];
    if (s == nullptr || !s->visible()) continue;
    const QCPGraphDataContainer& d = *s->data();
    // Only points within about 4 pixels to either side are tested, which avoids going through a
    // long series. from is raised to 0 when nothing lies further left; to may be -1, and the loop
    // then does not run.
    const int from = std::max(0, LastIndexAtOrBefore(d, TimeAxis()->pixelToCoord(p.x() - 4)));
    const int to = LastIndexAtOrBefore(d, TimeAxis()->pixelToCoord(p.x() + 4));
    for (int i = from; i <= to; ++i) {
      const auto pt = d.at(i);
      if (std::isnan(pt->value)) continue;
      // The distance is measured in pixels, so the zoom does not matter: a point 3 across and 3
      // down is 4.2 away and is hit, one 3 across and 4 down is exactly 5 away and is not.
      if (std::hypot(TimeAxis()->coordToPixel(pt->key) - p.x(),
                     s->valueAxis()->coordToPixel(pt->value) - p.y()) < 5) {
        // Set before the owner is notified, so the point is in place by the time ShowPointValues
        // runs.
        clickedPoint_ = QPointF(pt->key, pt->value);
        Notify([sensor = sensorIndex_, series = int32_t(k + 1)](IChartOwner& o) {
          o.ShowPointValues(sensor, series);
        });
        SetChartCursor(Qt::PointingHandCursor);
        return true;
      }
    }
  }
  return false;
}

void TRComplexChart::Chart1MouseUp(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    const int group = legendPressed_;
    legendPressed_ = -1;
    legendClickCount_ = 0;
    // The curve is switched only when press and release fall on the same legend entry; moving off
    // it before the release cancels the click.
    if (ready_ && group >= 0 && LegendGroupAt(e->position()) == group) ToggleGroup(group);
  }
  SetChartCursor(Qt::ArrowCursor);
}

void TRComplexChart::DragAxis(QCPAxis* axis, double valuePerPixel, int h) {
  // With lastH_ = 100, h = 110 and 0.5 per pixel the shift is -5, and 0..50 becomes -5..45. The
  // width of the range is kept.
  const double shift = (lastH_ - h) * valuePerPixel;
  const QCPRange v = axis->range();
  axis->setRange(v.lower + shift, v.upper + shift);
}

void TRComplexChart::Chart1MouseMove(QMouseEvent* e) {
  if (!ready_) return;
  const int x = int(e->position().x());
  const int y = int(e->position().y());
  if (e->buttons() & Qt::RightButton) {
    const int h = PlotHeightAbove(y);
    const bool autoScale = params_->AutoScale != 0;
    if (selected_ == Axis::None && std::abs(x - lastReportX_) > 3) {
      // The chart does not move its own time axis here. The owner is told the position relative to
      // the plot's left edge, after more than 3 pixels of travel and only while no axis is
      // selected.
      Notify([pixel = x - leftMargin_, y](IChartOwner& o) { o.OnChartHorizontalDrag(pixel, y); });
      lastReportX_ = x;
    }
    // For moves under 2 pixels lastH_ is left as it is, so slow movement adds up and is not lost.
    // With automatic scaling the value axes are not dragged at all.
    if (autoScale || std::abs(lastH_ - h) < 2) return;
    if (selected_ == Axis::Main || selected_ == Axis::None) DragAxis(valueAxis_, dragValuePerPixel_, h);
    for (size_t k = 0; k < 2; ++k) {
      if (extraAxis_[k] == nullptr) continue;
      const Axis a = k == 0 ? Axis::Extra1 : Axis::Extra2;
      if (selected_ == a || selected_ == Axis::None) DragAxis(extraAxis_[k], extraValuePerPixel_[k], h);
    }
    lastH_ = h;
    RequestReplot();
    return;
  }
  if ((e->buttons() & Qt::LeftButton) && (e->position().toPoint() - leftPressPos_).manhattanLength() > 3) {
    // A zoom rectangle is being drawn: its release is no chart click.
    legendClickCount_ = 1;
    legendPressed_ = -1;
    return;
  }
  if (e->buttons() == Qt::NoButton && (e->modifiers() & Qt::ControlModifier))
    Notify([x](IChartOwner& o) { o.OnChartCtrlKey(x, 1); });
}

void TRComplexChart::Chart1MouseWheel(QWheelEvent* e) {
  // Accepted even when nothing is zoomed, so the wheel does not go on to scroll a parent widget.
  e->accept();
  if (!ready_ || params_->AutoScale) return;
  if (e->angleDelta().y() <= 0)
    ZoomInAll();
  else
    ZoomOutAll();
}

void TRComplexChart::BeginDrag(int x, int y) {
  TRBaseChart::BeginDrag(x, y);
  // Value per pixel is taken once at the start of the drag. Without a selection all axes then
  // follow the same mouse movement, each in its own scale.
  for (size_t k = 0; k < 2; ++k)
    if (extraAxis_[k] != nullptr) extraValuePerPixel_[k] = GetValuePerPixel(extraAxis_[k]);
}

void TRComplexChart::SetAutoScale(bool on) {
  TRBaseChart::SetAutoScale(on);
  SetZoomAllowed(!on);
}

// ---- Rectangle zoom ------------------------------------------------------------------------------------

void TRComplexChart::OnSelectionRect(const QRect& r) {
  if (!ready_ || params_->AutoScale || !ZoomAllowed()) return;
  // The sign of the width tells the direction, so the rectangle has to arrive unnormalised: drawn
  // from right to left it undoes the zoom, drawn from left to right it zooms. The vertical
  // direction does not matter.
  if (r.width() < 0) {
    Chart1UndoZoom();
  } else if (r.width() > 0 && r.height() != 0) {
    Chart1Zoom(r.normalized());
  }
}

void TRComplexChart::Chart1Zoom(const QRect& rect) {
  if (!ready_ || params_->AutoScale) return;
  // Saved only before the first zoom, so a single undo leads back past any number of zooms made
  // one after another. Slot 0 holds the time axis, 1 the main axis, 2 and 3 the extra axes.
  if (!zoomSaved_) {
    auto rangeOf = [](const QCPAxis* a) { return Range{a->range().lower, a->range().upper}; };
    savedRanges_[0] = rangeOf(TimeAxis());
    savedRanges_[1] = rangeOf(valueAxis_);
    for (size_t k = 0; k < 2; ++k)
      if (extraAxis_[k] != nullptr) savedRanges_[k + 2] = rangeOf(extraAxis_[k]);
    zoomSaved_ = true;
  }
  const double t0 = TimeAxis()->pixelToCoord(rect.left());
  const double t1 = TimeAxis()->pixelToCoord(rect.right());
  SetTimeRange(std::min(t0, t1), std::max(t0, t1));
  for (QCPAxis* axis : {valueAxis_, extraAxis_[0], extraAxis_[1]}) {
    if (axis == nullptr) continue;
    const double top = axis->pixelToCoord(rect.top());
    const double bottom = axis->pixelToCoord(rect.bottom());
    // Pixels grow downwards, so the lower edge of the rectangle gives the smaller value.
    axis->setRange(bottom, top);
  }
  TimeScaleChanged(1);
  UpdateAxisMargin();
  Notify([](IChartOwner& o) { o.OnChartZoomed(); });
  RequestReplot();
}

void TRComplexChart::Chart1UndoZoom() {
  if (!zoomSaved_) return;
  SetTimeRange(savedRanges_[0].min, savedRanges_[0].max);
  valueAxis_->setRange(savedRanges_[1].min, savedRanges_[1].max);
  for (size_t k = 0; k < 2; ++k)
    if (extraAxis_[k] != nullptr) extraAxis_[k]->setRange(savedRanges_[k + 2].min, savedRanges_[k + 2].max);
  zoomSaved_ = false;
  TimeScaleChanged(1);
  UpdateAxisMargin();
  Notify([](IChartOwner& o) { o.OnChartZoomed(); });
  RequestReplot();
}

// ---- Value-axis toolbar -------------------------------------------------------------------------------

void TRComplexChart::PageAxis(Axis a, PageKind kind, double f) {
  QCPAxis* axis = AxisOf(a);
  const QCPGraph* series = SeriesOf(a);
  if (axis == nullptr || series == nullptr) return;
  const QCPRange t = TimeAxis()->range();
  // The extremes are taken from the visible time span only. Without a point up to its right edge
  // the axis is left as it is.
  const int idx = LastIndexAtOrBefore(*series->data(), t.upper);
  if (idx < 0) return;
  const Range mm = MinMaxOfRange(series, t.lower, idx);
  const QCPRange v = axis->range();
  const double span = v.size();
  double bottom = 0;
  // Moves the axis while keeping its span. With values 20..80, span 50 and f = 0.044 the gap is
  // 2.2: Bottom gives 17.8..67.8 and Top 32.2..82.2. Down and Up go one whole span but stop at
  // those same places, so from 0..50 Up ends at 32.2..82.2 and not at 50..100.
  switch (kind) {
    case PageKind::Bottom:
      bottom = mm.min - f * span;
      break;
    case PageKind::Down:
      bottom = std::max(mm.min - f * span, v.lower - span);
      break;
    case PageKind::Up:
      bottom = std::min(mm.max + f * span, v.upper + span) - span;
      break;
    case PageKind::Top:
      bottom = mm.max + f * span - span;
      break;
  }
  axis->setRange(bottom, bottom + span);
}

void TRComplexChart::PageAll(PageKind kind) {
  for (Axis a : {Axis::Main, Axis::Extra1, Axis::Extra2})
    if (selected_ == Axis::None || selected_ == a) PageAxis(a, kind, kPageFraction[int(a) - 1]);
  RequestReplot();
}

void TRComplexChart::PageBottomAll() {
  PageAll(PageKind::Bottom);
}
void TRComplexChart::PageDownAll() {
  PageAll(PageKind::Down);
}
void TRComplexChart::PageUpAll() {
  PageAll(PageKind::Up);
}
void TRComplexChart::PageTopAll() {
  PageAll(PageKind::Top);
}

void TRComplexChart::ZoomInAll() {
  for (Axis a : {Axis::Main, Axis::Extra1, Axis::Extra2})
    if (QCPAxis* axis = AxisOf(a); axis != nullptr && (selected_ == Axis::None || selected_ == a))
      ZoomInAxis(axis, a == Axis::Extra1);
  UpdateAxisMargin();
  RequestReplot();
}

void TRComplexChart::ZoomOutAll() {
  for (Axis a : {Axis::Main, Axis::Extra1, Axis::Extra2})
    if (QCPAxis* axis = AxisOf(a); axis != nullptr && (selected_ == Axis::None || selected_ == a))
      ZoomOutAxis(axis, a == Axis::Extra1);
  UpdateAxisMargin();
  RequestReplot();
}

void TRComplexChart::ResetAll() {
  // Goes back to the ranges in the parameters. The time axis and the ranges saved for undoing a
  // zoom are not touched.
  if (cparams_ == nullptr) return;
  if (selected_ == Axis::None || selected_ == Axis::Main)
    valueAxis_->setRange(cparams_->MinY, cparams_->MaxY);
  if (extraAxis_[0] != nullptr && (selected_ == Axis::None || selected_ == Axis::Extra1))
    extraAxis_[0]->setRange(cparams_->Extra1Min, cparams_->Extra1Max);
  if (extraAxis_[1] != nullptr && (selected_ == Axis::None || selected_ == Axis::Extra2))
    extraAxis_[1]->setRange(cparams_->Extra2Min, cparams_->Extra2Max);
  UpdateAxisMargin();
  RequestReplot();
}

// ---- Measuring ----------------------------------------------------------------------------------------

void TRComplexChart::BeginMeasure() {
  TRBaseChart::BeginMeasure();
  const int groups = ExtraGroups();
  for (int k = 0; k < groups; ++k) {
    // A second call without EndMeasure between keeps the existing series.
    if (extraMeasure_[size_t(k)] != nullptr) continue;
    auto* s = new TRMarkSeries(chart_, TimeAxis(), extraAxis_[size_t(k)]);
    s->SetShape(TRMarkSeries::Shape::Circle, 7, 7);
    s->SetTag(k + 2);
    s->SetMarksVisible(false);
    extraMeasure_[size_t(k)] = s;
  }
}

QPointF TRComplexChart::MeasurePoint(int32_t index) {
  const QPointF p = TRBaseChart::MeasurePoint(index);
  for (size_t k = 0; k < 2; ++k) {
    TRMarkSeries* s = extraMeasure_[k];
    if (s == nullptr) continue;
    // The mark from the previous call is removed first, so each extra curve shows one measuring
    // point at a time.
    if (s->Count() > 0) s->Delete(s->Count() - 1);
    // The extra series holds far fewer points than the graph: its value at the point's time.
    const QCPGraph* series = extraSeries_[k];
    const int i = LastIndexAtOrBefore(*series->data(), p.x());
    // The mark is drawn at the main point's time with the value of the last extra point not later
    // than it: with extra points at 1.0 and 2.0 and a measured time of 1.7, the value from 1.0
    // appears at 1.7.
    if (i >= 0) s->Add(p.x(), PointValue(series, i), QString(), kExtraColour[k]);
  }
  RequestReplot();
  return p;
}

void TRComplexChart::EndMeasure() {
  TRBaseChart::EndMeasure();
  for (TRMarkSeries*& s : extraMeasure_) {
    delete s;
    // Reset to null so that the next BeginMeasure creates the series again and MeasurePoint skips
    // them until then.
    s = nullptr;
  }
}

// ---- Tool windows -------------------------------------------------------------------------------------

QPointer<TFInformaton> TRComplexChart::ShowAverageLoad() {
  if (!ready_) return nullptr;
  const AverageLoad load = ComputeAverageLoad(graph_);
  if (!load.evaluated) return nullptr;
  // Brings the extreme into view before the window opens over the chart.
  ScrollToTime(load.time, 0, true);
  // Near the lower right corner: in a chart of 800 x 400 pixels the window is placed at (620, 326)
  // from the chart's upper left corner.
  const QPoint at = mapToGlobal(QPoint(0, 0)) + QPoint(width() - 180, height() - 74);
  auto* window = new TFInformaton(this, load, at, *params_);
  window->setWindowModality(Qt::ApplicationModal);
  // show() returns at once although the window is modal. It frees itself on closing, hence the
  // QPointer result, which then turns null.
  window->show();
  return window;
}

void TRComplexChart::GetGlobalExtremums(GlobalExtremums& out) const {
  auto fill = [&](const QCPGraph* s, size_t index) {
    if (s == nullptr) return false;
    const QCPGraphDataContainer& d = *s->data();
    int maxI = -1, minI = -1;
    for (int i = 0; i < d.size(); ++i) {
      const double v = d.at(i)->value;
      if (std::isnan(v)) continue;
      if (maxI < 0 || v > d.at(maxI)->value) maxI = i;
      if (minI < 0 || v < d.at(minI)->value) minI = i;
    }
    if (maxI < 0) return false;
    out.maxima[index] = float(d.at(maxI)->value);
    out.maxTimes[index] = d.at(maxI)->key;
    out.minima[index] = float(d.at(minI)->value);
    out.minTimes[index] = d.at(minI)->key;
    return true;
  };
  // The main curve fills slot 0 and the extra ones slots 6 and 7. Slots without a value are left
  // as the caller passed them, and without any value in the main curve the extra curves are not
  // examined.
  if (!fill(graph_, 0)) return;
  const int groups = ExtraGroups();
  if (groups >= 1) fill(extraSeries_[0], 6);
  if (groups >= 2) fill(extraSeries_[1], 7);
}

// ---- Printing and saving ------------------------------------------------------------------------------

void TRComplexChart::Print(const QString& title, const QString& experimentName, double dateTime,
                           bool askPrinter) {
  if (std::unique_ptr<QPrinter> printer = PrinterForPrintout(this, askPrinter))
    PrintTo(std::move(printer), title, experimentName, dateTime);
}

QPointer<TFComplexPrinting> TRComplexChart::PrintTo(std::unique_ptr<QPrinter> printer, const QString& title,
                                                    const QString& experimentName, double dateTime) {
  if (cparams_ == nullptr) return nullptr;
  // The widths handed to the print form below have to match the present labels.
  UpdateAxisMargin();
  // Kinds above 3 print as kind 0, in line with ExtraGroups, which gives them no extra curve.
  const int kind = cparams_->ExtraQuantity <= 3 ? cparams_->ExtraQuantity : 0;
  // The axis records: widths as the print form lays its axis titles out, + 2 on the outermost.
  static constexpr int kCount[4] = {1, 2, 3, 2};
  static constexpr int kPlus[4][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 2, 2}};
  printRecords_.fill(TRPrintAxisRecord());
  const QString titles[3] = {cparams_->ValueTitle, cparams_->Extra1Title, cparams_->Extra2Title};
  const int groups = ExtraGroups();
  for (int i = 0; i <= groups; ++i) {
    printRecords_[size_t(i)].Title = titles[i];
    // For kind 1 with measured widths 40 and 30 the records get 40 and 32.
    printRecords_[size_t(i)].Width = widths_[size_t(i)] + kPlus[kind][i];
  }
  printRecords_[0].Height = height();
  printRecords_[0].Picture = ChartPicture();
  // Lets the print form ask for the picture at another size. It captures this chart, so the chart
  // has to be alive whenever the form calls it.
  printRecords_[0].Render = [this](int w, int h) { return ChartPicture(w, h); };
  auto* form = new TFComplexPrinting(this, std::move(printer));
  form->PrintChart(width(), height(), title, experimentName, dateTime, kCount[kind],
                   std::span<const TRPrintAxisRecord>(printRecords_.data(), size_t(groups + 1)));
  form->show();
  return form;
}

QString TRComplexChart::SaveFileName(const QString& fileName, const QString& filterExtension) {
  const QFileInfo info(fileName);
  const QString ext = info.suffix().toLower();
  // A name that already ends in bmp or pdf is kept as typed, including its letter case, whatever
  // filter is chosen.
  if (ext == QLatin1String("bmp") || ext == QLatin1String("pdf")) return fileName;
  QString wanted = filterExtension.toLower();
  if (wanted.startsWith(QLatin1Char('.'))) wanted.remove(0, 1);
  if (wanted != QLatin1String("pdf")) wanted = QStringLiteral("bmp");
  // Any other suffix is replaced together with its dot: "a.txt" with the filter ".pdf" becomes
  // "a.pdf", and "a" with an unknown filter becomes "a.bmp". The text after the last dot counts as
  // a suffix, so "run.1" turns into "run.bmp".
  const QString base = ext.isEmpty() ? fileName : fileName.left(fileName.size() - info.suffix().size() - 1);
  return base + QLatin1Char('.') + wanted;
}
