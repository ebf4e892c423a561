// TRNavigatorPanel: a low overview chart of the whole measurement with a scroll bar under it. Up to
// eight quantities as thin lines over the full time axis (only the active one is drawn), a cursor
// line at the window's cursor, and a click, double click or scroll that moves the window's cursor.
//
// The overview stays small however long the measurement runs: each series keeps at most
// kPointLimit points; when full, every four neighbouring points are reduced to their minimum and
// maximum, and later input is gathered into buckets of the same width, so peaks stay visible.
#pragma once

#include <QFrame>
#include <QPointer>
#include <array>
#include <cstdint>
#include <vector>

#include "channels/chart_owner.h"
#include "channels/charts/chart_params.h"
#include "channels/charts/seen_plot.h"

class QCustomPlot;
class QCPAxis;
class QCPGraph;
class QCPItemLine;
class QScrollBar;

// The value axis's ticks for a plot `plotHeight` pixels high with labels `labelHeight` high: nice
// values (1, 2, 2.5, 5 x 10^n) spaced so the unrotated labels never overlap, at least two (the
// ends of the range when no two nice values fit).
std::vector<double> NavigatorValueTicks(double lower, double upper, int plotHeight, int labelHeight);

class TRNavigatorPanel : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kSeriesCount = 8;
  static constexpr int kPointLimit = 20000;  // points held per series

  // The scroll bar's codes, as the handler sees them.
  enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, Position, Track, Top, Bottom, EndScroll };

  explicit TRNavigatorPanel(QWidget* parent = nullptr);
  ~TRNavigatorPanel() override;

  void InitNavigator(TChartOwnerRef ownerWindow, GraphParametrs* params);
  // Where a double click puts the shared cursor time (nothing without one).
  void SetCursorTimeSink(ICursorTimeSink* sink) { cursorTimeSink_ = sink; }
  void AddValue(int series, double time, double value);
  // A null point: the series' line breaks at the time (the value is kept for the caller's
  // bookkeeping only). Input gathered for the reduction so far is stored before it.
  void AddNull(int series, double time, double value);
  // A break after the newest value of every series that has one (a lost link): 0.0001 s after it.
  void AddBreak();
  // Gaps in live data, as TRBaseChart::SetGapStep: a value more than `seconds` after the newest
  // one of its series (0, the default: none are looked for) follows a null point halfway.
  void SetGapStep(double seconds) { gapStep_ = seconds; }
  void ExtendTimeAxis(double time);
  void SelectSeries(int index);
  void ShowCursor(double time);
  void HideCursor();
  void Clear();
  double NavClickTime(int x) const;
  void NavigatorScrollBarScroll(ScrollCode code);

  double ClickedTime() const { return clickedTime_; }
  int ActiveSeries() const { return active_; }
  // The scroll model: maximum, page size and position.
  int ScrollMax() const { return scrollMax_; }
  int PageSize() const { return pageSize_; }
  int Position() const { return position_; }
  double AxisMax() const;
  bool CursorVisible() const;
  double CursorTime() const;
  int PointCount(int series) const;

  QCustomPlot* ChartNavigator() const { return chart_; }
  QScrollBar* NavigatorScrollBar() const { return scrollBar_; }
  QCPGraph* Series(int i) const { return series_[size_t(i)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void ChartNavigatorClick(int x);
  void ChartNavigatorDblClick(int x);
  void NavigatorKursorSeriesOnClick();

 private:
  // Input gathered into buckets of `stride` values, each stored as its minimum and maximum.
  struct Reducer {
    int stride = 1;
    int pending = 0;
    double minTime = 0, minValue = 0, maxTime = 0, maxValue = 0;
  };
  void Store(int series, double time, double value);
  void Halve(int series);
  void FlushPending(int series);
  void ApplyScroll();
  void ScrollAction(int action);
  void EndScroll();
  void RescaleValueAxis();

  TRSeenPlot* chart_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QCPAxis* markerAxis_ = nullptr;
  QCPItemLine* cursor_ = nullptr;
  std::array<QCPGraph*, kSeriesCount> series_{};
  std::array<Reducer, kSeriesCount> reducers_{};
  // The newest time given to each series and whether a null point followed it.
  std::array<double, kSeriesCount> newest_{};
  std::array<bool, kSeriesCount> hasNewest_{};
  std::array<bool, kSeriesCount> broken_{};
  double gapStep_ = 0;
  TChartOwnerRef ownerWindow_;
  ICursorTimeSink* cursorTimeSink_ = nullptr;
  GraphParametrs* params_ = nullptr;
  int active_ = -1;
  double clickedTime_ = 0;
  int scrollMax_ = 0;
  int pageSize_ = 0;
  int position_ = 0;
  bool leftPressed_ = false;
};
