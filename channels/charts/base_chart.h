// TRBaseChart: the chart frame of every channel window, on QCustomPlot.
//
// One time axis (bottom, seconds), one value axis (the left axis) carrying the measured graph, the
// value marks and the maximum, zero and minimum lines, and a hidden marker axis (0..1, right side)
// carrying the event marks, the event-marker lines and the cursor line. The frame decides nothing
// about the channel: every mouse and keyboard action that concerns the whole window goes to the
// owner window as a typed, queued call (channels/chart_owner.h), and the window moves the cursor,
// scrolls and zooms all its charts together.
//
// Live data: the window's refresh timer adds a batch of points (AddPoint / AddPointNoScroll); the
// chart never repaints per point, it queues one replot that runs when the timer handler returns.
// The graph keeps a bounded history (HistoryLimit points, default 1,000,000); older points are
// dropped in chunks. The live windows also turn on the compaction of the older history
// (SetHistoryCompaction, channels/charts/chart_history.h): the newest minutes stay exact, older points are
// kept as minimum/maximum pairs by levels, so a working day fits in a small part of that bound.
//
// Size: about 130 member functions. They are the chart operations the windows call by name
// (scrolling, zooming, the cursor, marks, limits, live points, legends, printing), most a few
// lines over QCustomPlot; the history, the marks' caches, the ticker and the plot's drawing are
// parts of their own (chart_history.h, chart_marks.h, axis_ticker.h, seen_plot.h).
#pragma once

#include <QFrame>
#include <QPicture>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "channels/chart_owner.h"
#include "channels/charts/chart_history.h"
#include "channels/charts/chart_params.h"
#include "channels/charts/seen_plot.h"

class QCustomPlot;
class QCPAxis;
class QCPGraph;
class QCPGraphData;
template <class DataType>
class QCPDataContainer;
using QCPGraphDataContainer = QCPDataContainer<QCPGraphData>;
class QCPItemLine;
class QCPItemStraightLine;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class TRMarkSeries;

// The least height of a chart's plot area at which its curves and value labels stay readable;
// windows lay their charts out to give each at least this much.
inline constexpr int kReadablePlotHeight = 80;
// The least width of a plot worth reading a curve on, with room for an event mark's label
// beside its line.
inline constexpr int kReadablePlotWidth = 200;

class QCPAbstractPlottable;

// Puts the plottable into its plot's legend (once) as an item that measures its text only when
// the text, the font or the icon's size change: the legend is laid out on every replot, also while
// it is hidden, and a live chart replots several times a second.
void ShowInLegend(QCPAbstractPlottable* plottable);

class TRBaseChart : public QFrame {
  Q_OBJECT

 public:
  struct ScrollResult {
    bool scrolled = false;
    bool whole = false;  // the time axis started at 0: scale over the whole graph
  };
  struct PointSearch {
    bool found = false;
    int32_t index = -1;
  };
  struct ValueSearch {
    int32_t code = -1;  // -1 empty, 0 found, 1 before, 2 after the visible points, 3 in a gap
    double value = 0;
  };
  struct Range {
    double min = 0;
    double max = 0;
  };

  static constexpr int64_t kDefaultHistoryLimit = 1'000'000;

  // The editor of a mark's text (the "Текст маркера" tool window). Returns true when confirmed;
  // text holds the kept text on entry and the edited text on exit.
  using MarkerTextEditor =
      std::function<bool(QWidget* parent, bool eventMark, QPoint globalPos, QString& text)>;
  static void SetMarkerTextEditor(MarkerTextEditor editor);

  // owner: the component that creates the frame (also its Qt parent).
  explicit TRBaseChart(QWidget* owner = nullptr);
  ~TRBaseChart() override;

  // Where a double click puts the shared cursor time (nothing without one).
  void SetCursorTimeSink(ICursorTimeSink* sink) { cursorTimeSink_ = sink; }

  // ---- Operations that subclasses replace -------------------------------------------------------
  virtual int32_t InitBaseChart(TChartOwnerRef ownerWindow, bool showGuideLines, GraphParametrs* params,
                                uint32_t sensorIndex);
  virtual void ClearChart();
  virtual void ClearExtraSeries() {}
  virtual void ClearGraph();
  // Returns whether the time axis scrolled. ignored is kept for the callers' signature.
  virtual bool AddPoint(double time, double value, int32_t ignored = 0, uint8_t noFollow = 0);
  virtual void AutoScaleY(double tmin, int32_t index, bool whole);
  virtual void AddBreak();
  virtual void AddEventMarker(double time, int32_t number, uint8_t penStyle, TColor colour,
                              const QString& caption);
  virtual void AddValueMarker(double time, double value, const QString& text);
  virtual int32_t UpdateAxisMargin();
  virtual int32_t TimeRangeChanging(double tmin, double tmax);
  virtual ScrollResult AutoScroll(double time);
  virtual void BeginDrag(int x, int y);
  virtual void Print(const QString& title, const QString& experimentName, double dateTime, bool askPrinter);
  virtual void TimeScaleChanged(int32_t kind);
  virtual void SetAutoScale(bool on);
  virtual void BeginMeasure();
  // Time and value of graph point index (also drawn on the measuring series while it exists).
  virtual QPointF MeasurePoint(int32_t index);
  virtual void EndMeasure();
  // 0 with the point's time and value; -1 when the series is empty or index is out of range.
  virtual int32_t GetPoint(const QCPGraph* series, int32_t index, double& time, double& value) const;

  // ---- Data ---------------------------------------------------------------------------------------
  void AddPointNoScroll(double time, double value, int32_t ignored = 0, uint8_t noFollow = 0);
  // Minimum and maximum from point index back to the first point whose time is below tmin;
  // (0, 0) for index -1 or an empty series.
  static Range MinMaxOfRange(const QCPGraph* series, double tmin, int32_t index);
  void SetValueRange(double min, double max);
  // A value mark that reads a clicked point ("X=…, Y=…"): as AddValueMarker, but left out of the
  // chart's printed picture (ChartPicture), where it would stand over the data like a tool tip.
  void AddPointReadout(double time, double value, const QString& text);
  void DeleteValueMarker(double time);
  // Last graph point with time <= the time; -1 when none.
  int32_t FindPointIndex(double time) const;
  PointSearch FindPointAtPixel(int x, int32_t startIndex, bool forward) const;
  ValueSearch ValueAtTime(const QCPGraph* series, double time) const;

  // ---- Axes and view --------------------------------------------------------------------------------
  void SetTimeRange(double t0, double t1);
  void DrawLimitLines(double t0, double t1);
  void ShowLimitLines(bool on);
  void ScrollToTime(double time, double width, bool showLine);
  void ShowTimeLine(double time);
  void HideTimeLine();
  void SetLeftMargin(int32_t margin);
  int32_t GetAxisWidth() const;
  int32_t GetLabelWidth() const;
  void ZoomInY(bool anchored);
  void ZoomOutY(bool anchored);
  void WheelZoom(int delta, bool anchored);
  static void ZoomInAxis(QCPAxis* axis, bool anchored);
  static void ZoomOutAxis(QCPAxis* axis, bool anchored);
  void ResetY();
  void PageBottom();
  void PageDown();
  void PageUp();
  void PageTop();
  double GetTimePerPixel() const;
  double GetValuePerPixel(const QCPAxis* axis) const;
  double DragToPixel(int x);
  void DragValueAxis(int h);
  // Time under a pixel of the chart (0 left of the plot).
  double ClickTime(int x) const;
  // Whether an axis may take this range through the mouse (never the marker axis, never a span
  // below 0.0002).
  bool Chart1AllowScroll(const QCPAxis* axis, double newMin, double newMax) const;

  // ---- Marks ----------------------------------------------------------------------------------------
  void EditMarkerText(int32_t pointIndex, bool eventMark);
  // The mark being edited and its series (set by a click on a mark).
  const QString& EditedMarkText() const { return editText_; }

  // ---- History ----------------------------------------------------------------------------------------
  void SetHistoryLimit(int64_t points);
  int64_t HistoryLimit() const { return historyLimit_; }
  // Time of the oldest point still held (StartTime of the settings when nothing was dropped).
  double HistoryStartTime() const;
  // Compaction of the older history (off by default: the review windows and Quillon show every
  // point they are given). The shape is for tests and benchmarks; ClearGraph keeps both.
  virtual void SetHistoryCompaction(bool on);
  virtual void SetHistoryShape(const TRLiveHistory::Shape& shape);
  bool HistoryCompaction() const { return history_->Enabled(); }
  const TRLiveHistory& History() const { return *history_; }
  // Time of the oldest point held at full resolution (HistoryStartTime while nothing is compacted).
  double ExactHistoryStartTime() const;
  // Gaps in live data (0, the default: none are looked for). A point more than `seconds` after the
  // newest one of its series (the graph or an extra series) follows a gap: a null point is put
  // between them first, so the line breaks there instead of drawing a trend nobody measured.
  void SetGapStep(double seconds) { gapStep_ = seconds; }
  double GapStep() const { return gapStep_; }

  // ---- Pictures -------------------------------------------------------------------------------------
  // The chart as a vector picture of the given size (0: the widget's size), for the print forms;
  // without the readouts of clicked points (AddPointReadout).
  QPicture ChartPicture(int width = 0, int height = 0);
  // The chart drawn now (its size, with what it shows) into the bytes of a file of the extension of
  // fileName: ".bmp", ".png" or ".pdf"; empty for any other or when it cannot be drawn. Drawing
  // needs the GUI thread, the file does not: a window writes the bytes on its runner.
  QByteArray ChartFileBytes(const QString& fileName);

  // ---- Access ----------------------------------------------------------------------------------------
  QCustomPlot* Chart1() const { return chart_; }
  QCPGraph* Graph() const { return graph_; }
  QCPAxis* TimeAxis() const;
  QCPAxis* ValueAxis() const { return valueAxis_; }
  QCPAxis* MarkerAxis() const { return markerAxis_; }
  TRMarkSeries* EventMarker() const { return eventMarker_; }
  TRMarkSeries* ValueMarker() const { return valueMarker_; }
  TRMarkSeries* MeasureSeries() const { return measureSeries_; }
  QCPItemLine* KursorSeries() const { return kursor_; }
  QCPItemLine* ShapeMaximum() const { return shapeMaximum_; }
  QCPItemLine* ShapeMinimum() const { return shapeMinimum_; }
  QCPItemLine* ShapeNull() const { return shapeNull_; }
  const std::vector<QCPItemLine*>& EventMarkerLines() const { return eventLines_; }
  QCPItemStraightLine* GuideLine(int i) const { return guides_[i]; }
  GraphParametrs* Params() const { return params_; }
  uint32_t SensorIndex() const { return sensorIndex_; }
  QWidget* OwnerComponent() const { return ownerComponent_; }
  double ClickedTime() const { return clickedTime_; }
  // The window sets it to centre the view on a time it chose (the marked maximum).
  void SetClickedTime(double time) { clickedTime_ = time; }
  void SetClickedPoint(QPointF point) { clickedPoint_ = point; }
  QPointF ClickedPoint() const { return clickedPoint_; }
  int32_t LeftMargin() const { return leftMargin_; }
  bool IsReady() const { return ready_; }
  bool IsMeasuring() const { return measuring_; }
  bool ZoomAllowed() const { return zoomAllowed_; }
  void SetZoomAllowed(bool on);
  // Queues one repaint for the next turn of the event loop (several requests give one replot).
  void RequestReplot();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

  // The plot zooms nothing itself: the rectangle drawn with the mouse (dashed) goes to
  // OnSelectionRect, and zooming is allowed.
  void TakeSelectionRect();
  // The rectangle, in plot pixels (a negative width: drawn from right to left).
  virtual void OnSelectionRect(const QRect& /*rect*/) {}

  // Mouse and keyboard handlers of the chart; nothing happens before the chart is ready.
  virtual void Chart1MouseDown(QMouseEvent* e);
  virtual void Chart1MouseUp(QMouseEvent* e);
  virtual void Chart1MouseMove(QMouseEvent* e);
  virtual void Chart1MouseWheel(QWheelEvent* e);
  virtual void Chart1Click(int x);
  void Chart1DblClick(int x);
  void Chart1MouseEnter();
  void Chart1MouseLeave();
  void Chart1KeyDown(QKeyEvent* e);
  void Chart1KeyUp(QKeyEvent* e);
  void Series1Click(int32_t index);
  void EventMarkerClick(int32_t index, Qt::MouseButton button);
  void ValueMarkerClick(int32_t index, Qt::MouseButton button);
  void KursorSeriesClick(Qt::MouseButton button);
  // Mark, graph point and cursor line clicks at a press; true when something was hit.
  virtual bool SeriesClick(QMouseEvent* e);

  // A typed call to the owner window, queued (channels/chart_owner.h).
  template <typename Call>
  void Notify(Call&& call) const {
    ownerWindow_.Notify(std::forward<Call>(call));
  }
  int PlotHeightAbove(int y) const;  // pixels from the bottom of the plot up to y
  bool CursorIsDefault() const;
  void SetChartCursor(Qt::CursorShape shape);
  // Value of point i with a break (null point) read as the point before it.
  static double PointValue(const QCPGraph* series, int i);
  static double PointValue(const QCPGraphDataContainer& d, int i);
  void SetLine(QCPItemLine* line, double x0, double y0, double x1, double y1);

  // Settings and state shared with the subclasses.
  TRSeenPlot* chart_ = nullptr;
  QCPGraph* graph_ = nullptr;
  QCPGraphDataContainer* graphData_ = nullptr;  // the graph's points (the container is never replaced)
  QCPAxis* valueAxis_ = nullptr;
  QCPAxis* markerAxis_ = nullptr;
  TRMarkSeries* eventMarker_ = nullptr;
  TRMarkSeries* valueMarker_ = nullptr;
  TRMarkSeries* measureSeries_ = nullptr;
  QCPItemLine* shapeMaximum_ = nullptr;
  QCPItemLine* shapeMinimum_ = nullptr;
  QCPItemLine* shapeNull_ = nullptr;
  QCPItemLine* kursor_ = nullptr;
  QCPItemStraightLine* guides_[2] = {nullptr, nullptr};
  std::vector<QCPItemLine*> eventLines_;

  TChartOwnerRef ownerWindow_;
  ICursorTimeSink* cursorTimeSink_ = nullptr;
  QPointer<QWidget> ownerComponent_;
  uint32_t sensorIndex_ = 0;
  GraphParametrs* params_ = nullptr;
  bool showGuideLines_ = false;
  double guideLevels_[2] = {0, 0};

  double clickedTime_ = 0;
  QPointF clickedPoint_;
  QString editText_;
  TRMarkSeries* editSeries_ = nullptr;
  bool savedZoomAllowed_ = false;
  bool zoomAllowed_ = false;

  double dragTimePerPixel_ = 0;
  double dragValuePerPixel_ = 0;
  double dragLength_ = 0;
  double dragCentre_ = 0;
  int lastX_ = 0;
  int lastH_ = 0;
  int lastReportX_ = 0;
  bool shiftDrag_ = false;

  int32_t leftMargin_ = 0;
  int32_t axisWidth_ = 0;
  bool ready_ = false;
  bool measuring_ = false;
  bool firstZoom_ = true;
  int legendClickCount_ = 0;

 protected:
  // Appends a point to the graph, keeping the history bound and the running minimum and maximum.
  void AppendPoint(double time, double value);
  // Appends a point to another series of the chart; with the history's compaction on, under the
  // graph's bound as well.
  void AppendToSeries(QCPGraphDataContainer& d, TRLiveHistory& history, double time, double value);
  // The time axis as the compaction sees it.
  TRLiveHistory::View HistoryView() const;

 private:
  void TrimHistory();
  Range VisibleMinMax(double tmin);
  void PageValueAxis(bool towardsTop, bool stepped);
  void ResetMinMax();
  static int32_t ComputeLabelWidth(double lower, double upper, int height);
  bool leftPressed_ = false;
  struct LabelWidthCache {
    double lower = 0;
    double upper = 0;
    int height = -1;
    int32_t width = 0;
  };
  mutable LabelWidthCache labelWidthCache_;

  // Minimum and maximum of the points from a front time to the newest, kept as two monotonic
  // queues while the value axis scales automatically, so a refresh costs O(1) per point.
  struct MinMaxEntry {
    int64_t seq;
    double time;
    double value;
  };
  std::deque<MinMaxEntry> minQueue_;
  std::deque<MinMaxEntry> maxQueue_;
  double minMaxFront_ = 0;
  bool minMaxValid_ = false;
  int64_t nextSeq_ = 0;     // sequence number of the next point added
  int64_t droppedSeq_ = 0;  // points gone before index 0 so far, dropped or compacted (sequence of point 0)
  bool historyDropped_ = false;  // the bound dropped points since the graph was last cleared
  int64_t historyLimit_ = kDefaultHistoryLimit;
  std::unique_ptr<TRLiveHistory> history_;
  double gapStep_ = 0;
};
