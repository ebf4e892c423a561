// TRComplexChart: the chart of the single-component window. Besides the measured quantity (the
// main group: value axis, Graph, ValueMarker) it shows one or two extra quantities of the same
// transducer (ComplexGraphParametrs::ExtraQuantity 1: one group; 2, 3: two), each group with its
// own value axis left of the main one, its line series and its value marks.
//
// Axes sit side by side in the left margin: the main axis next to the plot, the first extra axis
// left of it, the second further left; hidden groups take no room. b2, b1, b0 are the right edges
// of the second, first and main axis (b0 is the whole margin). A chart too narrow for all of them
// and a plot kReadablePlotWidth wide folds the second extra axis, then the first (their curves
// stay, on their own scales; the legend and the value panel name them). A press on an axis selects it (it
// blinks every 500 ms) and the toolbar, wheel and drag operations then act on it alone; a second
// press ends the selection. A click on a legend entry hides or shows its whole group.
//
// Size: about 80 member functions besides the base chart's: the base's operations again for the
// extra groups (each acts on the selected axis or on every group) and the margin's layout.
//
// The rectangle zoom (left drag to the right, allowed while AutoScale is off) zooms the time axis
// and every value axis; a drag to the left undoes it.
#pragma once

#include <QHash>
#include <QPointer>
#include <array>
#include <memory>

#include "channels/chart_owner.h"
#include "channels/charts/axis_ticker.h"
#include "channels/charts/base_chart.h"
#include "channels/printing/base_printing.h"

class QPrinter;
class QTimer;
class TFInformaton;
class TFComplexPrinting;

// The average load after the largest peak (the "Средняя нагрузка" window).
struct AverageLoad {
  bool evaluated = false;   // the graph spans at least 1 s and the extreme was found
  float maximum = 0;        // |extreme|
  double time = 0;          // time of the extreme
  bool hasAverage = false;  // some point lies in the 0.6 s after the extreme (and before the last)
  float average = 0;        // |sum| / count of those points
};
AverageLoad ComputeAverageLoad(const QCPGraph* graph);

// Global extremes for the "Глобальные экстремумы" window; index 0 the measured quantity, 6 and 7
// the first and second extra quantity.
struct GlobalExtremums {
  std::array<float, 8> maxima{};
  std::array<double, 8> maxTimes{};
  std::array<float, 8> minima{};
  std::array<double, 8> minTimes{};
};

class TRComplexChart : public TRBaseChart {
  Q_OBJECT

 public:
  enum class Axis { None = 0, Main = 1, Extra1 = 2, Extra2 = 3 };
  static constexpr std::array<double, 6> kDecadeThresholds{10, 100, 1'000, 10'000, 100'000, 1'000'000};

  explicit TRComplexChart(QWidget* owner = nullptr);
  ~TRComplexChart() override;

  int32_t InitComplexChart(TChartOwnerRef ownerWindow, bool showGuideLines, ComplexGraphParametrs* params,
                           uint32_t sensorIndex);

  // ---- Data -------------------------------------------------------------------------------------
  void AddMainPoint(double time, float value);
  void AddExtraPoints(double time, float first, float second);
  // After each refresh of the live window: the decade hook, then scrolling and scaling.
  void FollowPoint(double time, bool noFollow);
  void AutoScaleAll(double tmin, bool whole);
  void FitToTimeRange(double tmin, double tmax);
  void SetExtra1Range(double min, double max);
  void SetExtra2Range(double min, double max);
  // The second extra quantity's axis and legend in another unit (the value panel's): its labels
  // are the values divided by scale, its title (legend and print) becomes title.
  void SetExtra2Unit(double scale, const QString& title);
  void AddExtra1Break();
  void AddExtra2Break();
  // readout: the mark reads a clicked point (TRBaseChart::AddPointReadout).
  void AddExtra1ValueMarker(double time, double value, TColor colour, const QString& text,
                            bool readout = false);
  void AddExtra2ValueMarker(double time, double value, TColor colour, const QString& text,
                            bool readout = false);
  void DeleteExtra1ValueMarker(double time);
  void DeleteExtra2ValueMarker(double time);

  // ---- Replaced operations ----------------------------------------------------------------------
  void ClearChart() override;
  void ClearExtraSeries() override;
  void ClearGraph() override;
  // The extra quantities' series follow the graph's compaction and shape.
  void SetHistoryCompaction(bool on) override;
  void SetHistoryShape(const TRLiveHistory::Shape& shape) override;
  void AddEventMarker(double time, int32_t number, uint8_t penStyle, TColor colour,
                      const QString& caption) override;
  int32_t UpdateAxisMargin() override;
  void BeginDrag(int x, int y) override;
  void SetAutoScale(bool on) override;
  void BeginMeasure() override;
  QPointF MeasurePoint(int32_t index) override;
  void EndMeasure() override;
  // Prints through TFComplexPrinting; with askPrinter the printer set-up dialog comes first.
  void Print(const QString& title, const QString& experimentName, double dateTime, bool askPrinter) override;
  // The same on a given printer; returns the print form (it prints itself once shown, then closes).
  QPointer<TFComplexPrinting> PrintTo(std::unique_ptr<QPrinter> printer, const QString& title,
                                      const QString& experimentName, double dateTime);

  // ---- Legend and axes --------------------------------------------------------------------------
  // -1 before the chart is ready, else 0 with the three SeriesVisible bytes.
  int32_t GetSeriesVisible(std::array<uint8_t, 3>& out) const;
  // Shows or hides a whole group (0 main, 1 first extra, 2 second extra), as a legend click does.
  void ToggleGroup(int group);
  bool GroupVisible(int group) const { return visible_[size_t(group)]; }
  Axis SelectedAxis() const { return selected_; }
  Axis AxisAt(int x) const;
  void SelectAxis(Axis axis);
  void EndSelection();
  void TimerAxisTimer();
  int32_t B0() const { return b0_; }
  int32_t B1() const { return b1_; }
  int32_t B2() const { return b2_; }

  // ---- Value-axis toolbar ----------------------------------------------------------------------
  void PageBottomAll();
  void PageDownAll();
  void PageUpAll();
  void PageTopAll();
  void ZoomInAll();
  void ZoomOutAll();
  void ResetAll();

  // ---- Tool windows ---------------------------------------------------------------------------
  // Opens "Средняя нагрузка" (modal, not waited for); null when there is nothing to show.
  QPointer<TFInformaton> ShowAverageLoad();
  // Fills the entries of the existing groups; an empty series leaves its entries as they were.
  void GetGlobalExtremums(GlobalExtremums& out) const;

  // ---- Rectangle zoom (the zoom rectangle in chart pixels) -------------------------------------
  void Chart1Zoom(const QRect& rect);
  void Chart1UndoZoom();

  // Saving the picture: ".bmp" or ".pdf" (the vector format here); a name with another extension
  // gets the extension of the chosen filter (the bytes: ChartFileBytes).
  static QString SaveFileName(const QString& fileName, const QString& filterExtension);

  QCPAxis* Extra1Axis() const { return extraAxis_[0]; }
  QCPAxis* Extra2Axis() const { return extraAxis_[1]; }
  QCPGraph* Extra1Series() const { return extraSeries_[0]; }
  QCPGraph* Extra2Series() const { return extraSeries_[1]; }
  TRMarkSeries* Extra1Marks() const { return extraMarks_[0]; }
  TRMarkSeries* Extra2Marks() const { return extraMarks_[1]; }
  QTimer* TimerAxis() const { return timerAxis_; }
  ComplexGraphParametrs* ComplexParams() const { return cparams_; }
  int DecadeCounter() const { return decade_; }
  QColor AxisColour(Axis axis) const;
  // The least width of the chart at which its plot is kReadablePlotWidth wide beside the main
  // value axis (the extra axes fold away before that, see UpdateAxisMargin).
  int LeastWidth() const;
  // Whether an extra group's axis (0: the first, 1: the second) is folded for want of room.
  bool ExtraAxisFolded(int k) const { return folded_[size_t(k)]; }

 protected:
  void Chart1MouseDown(QMouseEvent* e) override;
  void Chart1MouseUp(QMouseEvent* e) override;
  void Chart1MouseMove(QMouseEvent* e) override;
  void Chart1MouseWheel(QWheelEvent* e) override;
  // The base's hits, then a point of an extra series: ShowPointValues (sensor, series 1 or 2).
  bool SeriesClick(QMouseEvent* e) override;
  // A new width may fold or unfold the extra axes.
  void resizeEvent(QResizeEvent* e) override;

 private:
  // Whether the legend, where it stands now, lies over the box of a mark drawn on the plot.
  bool LegendCoversAMark() const;
  QCPAxis* AxisOf(Axis a) const;
  QCPGraph* SeriesOf(Axis a) const;
  int ExtraGroups() const;  // 0, 1 or 2 by ExtraQuantity
  void CreateExtraGroup(int k);
  void PaintAxis(QCPAxis* axis, const QColor& colour);
  int32_t AxisWidthOf(QCPAxis* axis) const;
  void DragAxis(QCPAxis* axis, double valuePerPixel, int h);
  enum class PageKind { Bottom, Down, Up, Top };
  void PageAll(PageKind kind);
  void PageAxis(Axis a, PageKind kind, double fraction);
  void OnSelectionRect(const QRect& rect) override;
  int LegendGroupAt(const QPointF& pos) const;  // -1 when no legend entry is there

  ComplexGraphParametrs* cparams_ = nullptr;
  std::array<QCPAxis*, 2> extraAxis_{};
  std::array<QCPGraph*, 2> extraSeries_{};
  std::array<TRMarkSeries*, 2> extraMarks_{};
  std::array<std::unique_ptr<TRLiveHistory>, 2> extraHistory_{};
  std::array<TRMarkSeries*, 2> extraMeasure_{};
  QTimer* timerAxis_ = nullptr;
  Axis selected_ = Axis::None;
  QColor selectedColour_;
  bool blinkPhase_ = false;
  std::array<bool, 3> visible_{true, true, true};
  std::array<int32_t, 3> widths_{};
  std::array<bool, 2> folded_{};        // an extra axis hidden so that the plot keeps its width
  mutable TextWidthCache labelWidths_;  // AxisWidthOf runs on every data refresh
  // The widest label AxisWidthOf found per axis, for those labels in that font (the ticker gives
  // the same labels back while the axis' range stays).
  struct WidestLabel {
    QVector<QString> labels;
    QFont font;
    int widest = 0;
  };
  mutable QHash<const QCPAxis*, WidestLabel> widestLabels_;
  int32_t b0_ = 0, b1_ = 0, b2_ = 0;
  int32_t pendingMargin_ = -1;
  std::array<double, 2> extraValuePerPixel_{};
  bool zoomSaved_ = false;
  std::array<Range, 4> savedRanges_{};  // time, main, first, second
  int decade_ = 0;
  int legendPressed_ = -1;     // group of the legend entry under the last left press
  bool legendWanted_ = false;  // shown where it fits in the plot
  QPoint leftPressPos_;
  std::array<TRPrintAxisRecord, 8> printRecords_;
};
