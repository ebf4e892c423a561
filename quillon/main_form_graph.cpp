// TMainForm: building the XY graph, the horizontal navigation, the cursor and the markers.
#include <qcustomplot.h>

#include <QComboBox>
#include <QCursor>
#include <QPushButton>
#include <QTimer>
#include <QVector>
#include <cmath>

#include "archive/direct_access.h"
#include "channels/charts/chart_marks.h"
#include "channels/window/channel_window_parts.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "quillon/extrema_dialog.h"
#include "quillon/main_form.h"
#include "quillon/universal_chart.h"
#include "quillon/value_table.h"

namespace quillon {

namespace {

using windowparts::Q;

// The quantity, the component it is (the name the combos show: "Fz", "Mx") and the unit: the
// captions of a six-component channel's forces (and moments) alone are all alike.
QString AxisTitle(const SensorConfig& s) {
  QString title = Q(s.QuantityName());
  // The component is appended only when the quantity name lacks it: "Force" with "Fz" and unit "N"
  // gives "Force Fz (N)", while "Force Fz" stays as it is. An empty quantity name gets no leading
  // space.
  const QString component = Q(s.ShortName());
  if (!component.isEmpty() && !title.contains(component))
    title += (title.isEmpty() ? QString() : QStringLiteral(" ")) + component;
  return title + QStringLiteral(" (") + Q(s.Unit()) + QStringLiteral(")");
}

}  // namespace

// BGraphReflectionClick asks this before it touches any state, so a click without a reader, on a
// level with no records or during other work changes nothing.
bool TMainForm::PlotAllowed() const {
  return reader_ != nullptr && levelRecords_ > 0 && !Busy();
}

void TMainForm::SetButtonsEnabled(bool on) {
  BGraphReflection->setEnabled(on);
  BConversion->setEnabled(on);
  BExit->setEnabled(on);
}

// Turns the two combo choices into slots, fills params_ for the chart and starts the build. Each
// early return after the buttons are disabled has to enable them again itself; past those returns,
// the callback given to BuildGraph does it.
void TMainForm::BGraphReflectionClick() {
  if (!PlotAllowed()) return;
  BGraphReflection->setEnabled(false);
  BExit->setEnabled(false);
  const int xItem = CBXVariable->currentIndex();
  const int yItem = CBYVariable->currentIndex();
  if (!hasExperiment_ || yItem < 0) {
    BGraphReflection->setEnabled(true);
    BExit->setEnabled(true);
    return;
  }
  // Item 0 of the X combo lies ahead of the sensors, so the same sensor sits one place further
  // down there than in the Y combo: X item 3 and Y item 2 are refused. Item 0 gives -1, which
  // cannot equal yItem, known here to be 0 or more.
  if (xItem - 1 == yItem) {
    Box(QString::fromUtf8(text::kCanNotEqual));
    BGraphReflection->setEnabled(true);
    BExit->setEnabled(true);
    return;
  }
  xSlot_ = XSlotOfEntry();
  ySlot_ = YSlotOfEntry();
  // A negative X slot stands for time and has no entry in decimals_ or Sensors, so the sign must
  // be tested before it is used as an index.
  xDecimals_ = xSlot_ < 0 ? -4 : decimals_[size_t(xSlot_)];
  yDecimals_ = decimals_[size_t(ySlot_)];
  const SensorConfig& ys = adapter_.Sensors[size_t(ySlot_)];
  // Starts from a fresh structure so that no value of the previous selection, or of the ranges
  // ApplyBuild wrote back, survives into this one.
  params_ = GraphParametrs{};
  if (xSlot_ < 0) {
    params_.StartTime = readerStart_;
    params_.EndTime = readerEnd_;
    params_.TimeWindow = global_.AxisMax;
    params_.TimeTitle = QStringLiteral("Время (сек.)");
  } else {
    const SensorConfig& xs = adapter_.Sensors[size_t(xSlot_)];
    params_.StartTime = xs.LowerLimit;
    params_.EndTime = xs.UpperLimit;
    params_.TimeWindow = params_.EndTime - params_.StartTime;
    params_.TimeTitle = AxisTitle(xs);
  }
  params_.GraphColor = int32_t(0xFF0000);
  params_.UpperLimit = ys.UpperLimit;
  params_.LowerLimit = ys.LowerLimit;
  params_.MaxY = ys.MaxY;
  params_.MinY = ys.MinY;
  params_.LimitLinesVisible = 0;
  params_.AutoScale = 0;
  params_.ValueTitle = AxisTitle(ys);
  // Needs params_ filled in, as it takes both axis titles from there. It also clears the zoomed
  // flag, so clicks on the new graph move the cursor again.
  RUniversalChart1->InitBaseChart(this, false, &params_, 0);
  // The level is walked on the runner; the buttons come back with the graph.
  BuildGraph([this] {
    if (valueTable_ != nullptr) valueTable_->Fill();
    BGraphReflection->setEnabled(true);
    BExit->setEnabled(true);
  });
}

void TMainForm::BuildGraph(std::function<void()> then) {
  XySelection selection{xSlot_, ySlot_, xDecimals_, yDecimals_, 0};
  // A thousandth of the X sensor's upper limit: a limit of 500 gives 0.5. With time as X the
  // threshold stays 0.
  if (xSlot_ >= 0) selection.threshold = 0.001 * double(adapter_.Sensors[size_t(xSlot_)].UpperLimit);
  // Shared because both the background walk and the completion callback hold it, and it must
  // outlive the first to serve the second.
  auto builder = std::make_shared<XyGraphBuilder>(selection);
  // The builder fills the memory of the previous build (fresh pages cost a fault each).
  points_.clear();
  runs_.clear();
  builder->Points().swap(points_);
  // Copied now so that the read error message names the start this build began with, whatever
  // params_ holds by then.
  const double keptStart = params_.StartTime;
  RUniversalChart1->ClearAll();
  graphComplete_ = false;
  lastBuild_ = -1;
  // Without a reader the callback runs at once, on an already emptied chart; otherwise it runs
  // after the walk has ended.
  if (!reader_) {
    if (then) then();
    return;
  }
  building_ = true;
  ShowBusy();
  files_->Run([reader = reader_, level = level_,
               builder](const platform::RequestToken&) { return WalkLevel(*reader, level, *builder); },
              [this, builder, keptStart, then = std::move(then)](int32_t result) {
                building_ = false;
                ShowBusy();
                lastBuild_ = result;
                // A result of -1 leaves the chart empty. A read error still draws the points
                // gathered before it, but only 0 marks the graph as complete.
                if (result != -1) {
                  if (result == TDirectAccess::kReadError)
                    platform::ShowMessage(nullptr, QMessageBox::Warning, QStringLiteral("Next"),
                                          QString::fromUtf8(text::kArchiveReadError1)
                                              .arg(level_)
                                              .arg(QString::number(keptStart, 'f', 4)));
                  ApplyBuild(*builder);
                  if (result == 0) graphComplete_ = true;
                }
                // Runs for every result, failures included, since the caller's buttons depend on
                // it.
                if (then) then();
              });
}

void TMainForm::ApplyBuild(XyGraphBuilder& builder) {
  points_ = std::move(builder.Points());
  runs_ = builder.Runs();
  extremes_ = builder.Extremes();
  // With no points the extremes describe nothing, so params_ and the axes keep what they had.
  if (points_.empty()) return;
  // The series are filled in bulk: one replot for the whole build. A pause of the recording is a
  // gap in the line (a point without a value), never a straight line across it.
  const std::vector<size_t>& breaks = builder.Breaks();
  // Breaks are indices into points_ in rising order, so one iterator moving forward alongside the
  // points is enough.
  auto nextBreak = breaks.begin();
  const double gap = std::nan("");
  if (xSlot_ < 0) {
    QVector<QCPGraphData> data;
    data.reserve(qsizetype(points_.size() + breaks.size()));
    for (size_t i = 0; i < points_.size(); ++i) {
      const XyPoint& p = points_[i];
      if (nextBreak != breaks.end() && *nextBreak == i) {
        ++nextBreak;
        // The gap goes midway, which keeps the keys sorted as set() is told they are: points at 10
        // and 14 get a valueless one at 12. A break at index 0 has no point before it to part
        // from.
        if (i > 0) data.append(QCPGraphData((points_[i - 1].x + p.x) / 2, gap));
      }
      data.append(QCPGraphData(p.x, p.y));
    }
    RUniversalChart1->Graph()->data()->set(data, true);  // shares the vector: no copy
  } else {
    // A run is a stretch of points_ given by its first index and count; each gets a curve of its
    // own, so no line joins neighbouring runs.
    for (const XyRun& run : runs_) {
      QCPCurve* series =
          run.homeward ? RUniversalChart1->AddHomewardSeries() : RUniversalChart1->AddForwardSeries();
      QVector<QCPCurveData> data;
      data.reserve(qsizetype(run.count));
      for (size_t i = 0; i < run.count; ++i) {
        const size_t index = run.first + i;
        while (nextBreak != breaks.end() && *nextBreak < index) ++nextBreak;
        // A break on the first point of a run needs no gap, because the curve starts there anyway.
        if (nextBreak != breaks.end() && *nextBreak == index && i > 0)
          data.append(QCPCurveData(double(data.size()), gap, gap));
        const XyPoint& p = points_[index];
        // QCPCurve orders its points by the first argument. The running size numbers gaps and
        // points alike, so a gap numbered 3 is followed by a point numbered 4 and the recorded
        // order holds.
        data.append(QCPCurveData(double(data.size()), p.x, p.y));
      }
      series->data()->set(data, true);
    }
  }
  // From here params_ holds the measured range in place of the configured limits, and Horizontal
  // navigates within it.
  params_.StartTime = extremes_.minX;
  params_.EndTime = extremes_.maxX;
  params_.TimeWindow = extremes_.maxX - extremes_.minX;
  params_.MaxY = float(extremes_.maxY);
  params_.MinY = float(extremes_.minY);
  const AxisRange bottom = BottomAxisAfterBuild(params_.StartTime, params_.EndTime);
  RUniversalChart1->SetTimeRange(bottom.min, bottom.max);
  const AxisRange value = ValueAxisAfterBuild(extremes_.minY, extremes_.maxY, params_.UpperLimit);
  RUniversalChart1->ValueAxis()->setRange(value.min, value.max);
  // Follows the new ranges, since the room the tick labels need depends on the values they show.
  RUniversalChart1->UpdateAxisMargin();
  RUniversalChart1->RequestReplot();
}

// ---- Horizontal navigation
// ----------------------------------------------------------------------------------

void TMainForm::Horizontal(HorizontalStep step) {
  const QCPRange r = RUniversalChart1->TimeAxis()->range();
  HorizontalView v;
  v.xMin = params_.StartTime;
  v.xMax = params_.EndTime;
  v.xWidth = params_.TimeWindow;
  v.min = r.lower;
  v.max = r.upper;
  // A hidden cursor line is passed on as position 0.
  v.cursor =
      RUniversalChart1->KursorSeries()->visible() ? RUniversalChart1->KursorSeries()->start->coords().x() : 0;
  const HorizontalMove m = NavigateHorizontally(step, v);
  RUniversalChart1->SetTimeRange(m.range.min, m.range.max);
  if (m.showLine) RUniversalChart1->ShowTimeLine(m.centre);
}

// ---- Messages
// -------------------------------------------------------------------------------------------------

void TMainForm::AlignChartMargins(int32_t /*sensor*/, int32_t margin) {
  // The title room is added here: a margin of 40 with a title needing 26 gives 66, and without a
  // title the margin stays 40.
  RUniversalChart1->SetLeftMargin(margin + RUniversalChart1->ValueTitleRoom());
}

void TMainForm::OnChartRightButton(int32_t x, int32_t y) {
  RUniversalChart1->BeginDrag(x, y);
}

void TMainForm::HideCursor(int32_t /*sensor*/) {
  RUniversalChart1->HideTimeLine();
}

void TMainForm::OnChartClick(int32_t source, int32_t /*flag*/) {
  switch (source) {
    case kClickFromNavigator:
      return;
    case kClickFromValueTable:
      if (valueTable_ != nullptr) RUniversalChart1->ScrollToX(valueTable_->ClickedX(), 0, true);
      return;
    case kClickFromExtrema:
      MoveCursorTo(lastExtrema_ ? lastExtrema_->ChosenX() : extremaChosenX_, true, true);
      return;
    default:
      // A click on the chart itself leaves the view where it is, as the clicked place is already
      // visible; the choices from the table and the extrema dialog scroll to theirs.
      if (!RUniversalChart1->Zoomed()) MoveCursorTo(RUniversalChart1->ClickedTime(), false, true);
      return;
  }
}

// The value table follows in every case; a scroll keeps the present axis width and draws the line
// itself when asked.
void TMainForm::MoveCursorTo(double x, bool scroll, bool line) {
  if (valueTable_ != nullptr) valueTable_->SelectNearestRow(x);
  if (scroll)
    RUniversalChart1->ScrollToX(x, 0, line);
  else if (line)
    RUniversalChart1->ShowTimeLine(x);
}

// Phase 0 starts measuring and phase 2 ends it. Phase 1, which the chart sends for mouse moves
// with Ctrl held, needs nothing here.
void TMainForm::OnChartCtrlKey(int32_t x, int32_t phase) {
  if (phase == 0) {
    RUniversalChart1->BeginMeasure();
    cursorIndex_ = 0;
    const TRBaseChart::PointSearch s = RUniversalChart1->FindPointAtPixel(x, 0, true);
    if (s.found) cursorIndex_ = s.index;
    // No pixel inside the chart equals -1, so the first position is taken as new and searched
    // forward.
    lastMouseX_ = -1;
    MouseActivityTimer->start();
  } else if (phase == 2) {
    MouseActivityTimer->stop();
    RUniversalChart1->EndMeasure();
  }
}

void TMainForm::FollowCursor() {
  const QPoint p = RUniversalChart1->Chart1()->mapFromGlobal(QCursor::pos());
  FollowCursorAt(p.x());
}

void TMainForm::FollowCursorAt(int x) {
  if (x == lastMouseX_) return;
  // The search resumes from the last point found, in the direction the mouse went: from pixel 120
  // to 100 it runs backward. If nothing is found, cursorIndex_ keeps its place for the next move.
  const bool forward = x > lastMouseX_;
  lastMouseX_ = x;
  if (RUniversalChart1->Graph()->data()->isEmpty()) return;  // a sensor X: the runs are no Graph points
  const TRBaseChart::PointSearch s = RUniversalChart1->FindPointAtPixel(x, cursorIndex_, forward);
  if (!s.found) return;
  cursorIndex_ = s.index;
  const QPointF p = RUniversalChart1->MeasurePoint(cursorIndex_);
  if (valueTable_ != nullptr) valueTable_->SelectNearestRow(p.x());
  RUniversalChart1->ShowTimeLine(p.x());
}

void TMainForm::OnChartHorizontalDrag(int32_t pixel, int32_t /*y*/) {
  // The axis moves against the mouse so that the curve follows it: with 0.1 units a pixel, 20
  // pixels to the right take the centre from 50 to 48.
  const double centre = RUniversalChart1->DragToX(pixel);
  RUniversalChart1->ScrollToX(centre, 0, false);
}

// Relies on the extremes of the last ApplyBuild. The markers are placed at the full double values;
// only their texts go through float.
void TMainForm::MarkExtremums() {
  const bool extra = xSlot_ >= 0;
  const QString maxText =
      QStringLiteral("Maximum\nX=") + Q(FloatToStrDigits(float(extremes_.xOfMaxY), xDecimals_, extra)) +
      QStringLiteral("\nY=") + Q(FloatToStrDigits(float(extremes_.maxY), yDecimals_, true));
  RUniversalChart1->AddValueMarker(extremes_.xOfMaxY, extremes_.maxY, maxText);
  const QString minText =
      QStringLiteral("Minimum\nX=") + Q(FloatToStrDigits(float(extremes_.xOfMinY), xDecimals_, extra)) +
      QStringLiteral("\nY=") + Q(FloatToStrDigits(float(extremes_.minY), yDecimals_, true));
  RUniversalChart1->AddValueMarker(extremes_.xOfMinY, extremes_.minY, minText);
}

void TMainForm::ShowPointValues(int32_t /*sensor*/, int32_t /*series*/) {
  // The chart stores the clicked point before it notifies the owner, so this is the point just
  // hit. X is shown with four decimals whatever its sensor, 2.5 as 2.5000, while Y follows
  // yDecimals_.
  const QPointF p = RUniversalChart1->ClickedPoint();
  const QString text = QStringLiteral("X=") + QString::number(p.x(), 'f', 4) + QStringLiteral("\nY=") +
                       Q(FloatToStrRounded(float(p.y()), yDecimals_, true));
  RUniversalChart1->AddPointReadout(p.x(), p.y(), text);
}

}  // namespace quillon
