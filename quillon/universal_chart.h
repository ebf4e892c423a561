// TRUniversalChart: the XY chart frame of Quillon's main window, on the channel windows' chart
// frame. The bottom axis carries the argument X (the time or a sensor), the value axis the
// function Y. With X the time the points go to the frame's Graph series; with a sensor X the
// curve is cut into runs of rising X ("Forward Graph", blue) and falling X ("Homeward Graph",
// green), each a QCPCurve, which keeps the points in the order given (a QCPGraph would sort them
// by x and fold a homeward run into the forward one).
//
// The live charts' rules do not apply here: the bottom axis may start anywhere (also below 0),
// and nothing bounds the number of points a build adds.
//
// Mouse: a right drag moves both axes (OnChartHorizontalDrag to the owner beyond 3 pixels sideways, the
// value axis itself from 2 pixels up or down); the wheel doubles (forward) or halves (back) the
// value range about its middle; a left drag to the right zooms both axes to the rectangle, one to
// the left undoes the zoom. A click after a zoom is reported as usual, but the zoomed flag tells
// the owner to ignore it.
//
// TFUniversalPrinting prints the page: the chart picture (in memory) with the value-axis title
// above it and the X title below it.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <array>
#include <memory>

#include "channels/charts/base_chart.h"
#include "channels/printing/base_printing.h"

class QCPCurve;
class QPrinter;

namespace quillon {

class TFUniversalPrinting : public TFComplexPrinting {
  Q_OBJECT

 public:
  TFUniversalPrinting(QWidget* owner, std::unique_ptr<QPrinter> printer);
  // Record 0: the chart picture and the value-axis title; record 7: the X-axis title.
  void PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                  const QString& experimentName, double dateTime, int32_t axisCount,
                  std::span<const TRPrintAxisRecord> records) override;

 protected:
  void LayoutForm() override;
};

class TRUniversalChart : public TRBaseChart {
  Q_OBJECT

 public:
  static constexpr TColor kForwardColour = 0xFF0000;   // blue
  static constexpr TColor kHomewardColour = 0x008000;  // green
  // A rubber band smaller than this (either side, pixels) neither zooms nor undoes.
  static constexpr int kMinimumZoomPixels = 16;

  explicit TRUniversalChart(QWidget* owner = nullptr);
  ~TRUniversalChart() override;

  int32_t InitBaseChart(TChartOwnerRef ownerWindow, bool showGuideLines, GraphParametrs* params,
                        uint32_t sensorIndex) override;
  // The value markers.
  void ClearExtraSeries() override;
  // Opens a run; the new series is the list's last item.
  QCPCurve* AddForwardSeries();
  QCPCurve* AddHomewardSeries();
  QCPCurve* CreateRunSeries(QCPAxis* valueAxis, int tag, const QString& title, TColor colour);
  // Empties the chart and removes every run series.
  void ClearAll();

  // Prints through TFUniversalPrinting; with askPrinter the printer set-up dialog comes first
  // (cancelled: nothing is printed).
  void Print(const QString& title, const QString& experimentName, double dateTime, bool askPrinter) override;
  QPointer<TFUniversalPrinting> PrintTo(std::unique_ptr<QPrinter> printer, const QString& title,
                                        const QString& experimentName, double dateTime);

  // Scrolls the bottom axis to centre the x (width 0: the present width); unlike the live
  // charts there is no lower bound.
  void ScrollToX(double x, double width, bool showLine);
  // The centre of the bottom axis after a horizontal drag to pixel x (no lower bound).
  double DragToX(int x);

  // Rubber-band zoom and undo (the rectangle in chart pixels).
  void Chart1Zoom(const QRect& rect);
  void Chart1UndoZoom();
  bool Zoomed() const { return zoomed_; }

  const QList<QCPCurve*>& ForwardList() const { return forward_; }
  // The width the value axis's title takes left of its tick labels (0 without a title).
  int32_t ValueTitleRoom() const;
  const QList<QCPCurve*>& HomewardList() const { return homeward_; }
  // Every run series in the order made.
  const QList<QCPCurve*>& Runs() const { return runs_; }

 protected:
  void Chart1MouseMove(QMouseEvent* e) override;
  void Chart1MouseWheel(QWheelEvent* e) override;
  void Chart1Click(int x) override;
  // The base's hits, then a point of a run series: ShowPointValues and OnChartClick.
  bool SeriesClick(QMouseEvent* e) override;

 private:
  void OnSelectionRect(const QRect& rect) override;

  QList<QCPCurve*> forward_;
  QList<QCPCurve*> homeward_;
  QList<QCPCurve*> runs_;
  bool zoomed_ = false;
  Range zoomValueRange_;
  Range zoomBottomRange_;
  std::array<TRPrintAxisRecord, 8> printRecords_;
};

}  // namespace quillon
