#include "quillon/universal_chart.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "channels/charts/chart_marks.h"
#include "platform/qt/message_box.h"

namespace quillon {

// ---- TFUniversalPrinting ----------------------------------------------------------------------------

TFUniversalPrinting::TFUniversalPrinting(QWidget* owner, std::unique_ptr<QPrinter> printer)
    : TFComplexPrinting(owner, std::move(printer)) {
  setObjectName(QStringLiteral("FUniversalPrinting"));
  for (QLabel* l : {Label3, Label4, Label5}) l->hide();
  LFunction->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  LFunction->show();
  LayoutForm();
}

void TFUniversalPrinting::LayoutForm() {
  TFComplexPrinting::LayoutForm();
  if (LFunction != nullptr) LFunction->setGeometry(314, 0, 148, 16);
}

void TFUniversalPrinting::PrintChart(int32_t chartWidth, int32_t chartHeight, const QString& title,
                                     const QString& experimentName, double dateTime, int32_t axisCount,
                                     std::span<const TRPrintAxisRecord> records) {
  // The page and its header as every print form lays them out; the value-axis labels of the
  // complex form stay hidden.
  TFBasePrinting::PrintChart(chartWidth, chartHeight, title, experimentName, dateTime, axisCount, records);
  if (records.size() > 0) LFunction->setText(records[0].Title);
  if (records.size() > 7) LTimeTitle->setText(records[7].Title + QStringLiteral("      "));
  LayoutForm();
  if (!records.empty()) LoadPicture(0, records[0]);
}

// ---- TRUniversalChart --------------------------------------------------------------------------------

TRUniversalChart::TRUniversalChart(QWidget* owner) : TRBaseChart(owner) {
  setObjectName(QStringLiteral("RUniversalChart"));
  QCPAxisRect* rect = chart_->axisRect();
  QMargins m = rect->margins();
  m.setBottom(2);
  rect->setMargins(m);
  // Until a build sets the value axis up (InitBaseChart), nothing gives the chart the room its
  // value labels take: the plot finds it itself, so the empty chart of a window with no file
  // opened shows its labels whole instead of left of the widget.
  rect->setAutoMargins(rect->autoMargins() | QCP::msLeft);
  // The rectangle is taken by this frame (OnSelectionRect); the plot itself zooms nothing.
  TakeSelectionRect();
  // A build may make hundreds of runs; the legend (hidden) would get an item for each.
  chart_->setAutoAddPlottableToLegend(false);
  graph_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
}

TRUniversalChart::~TRUniversalChart() = default;

int32_t TRUniversalChart::InitBaseChart(TChartOwnerRef ownerWindow, bool showGuideLines,
                                        GraphParametrs* params, uint32_t sensorIndex) {
  // From here the owner aligns the left margin (AlignChartMargins), as for every chart frame.
  QCPAxisRect* rect = chart_->axisRect();
  rect->setAutoMargins(rect->autoMargins() & ~QCP::msLeft);
  TRBaseChart::InitBaseChart(ownerWindow, showGuideLines, params, sensorIndex);
  // Every point of a build stays: the live charts' history bound does not apply.
  SetHistoryLimit(std::numeric_limits<int32_t>::max() / 2);
  TimeAxis()->setLabel(params->TimeTitle);
  valueAxis_->setLabel(params->ValueTitle);
  zoomed_ = false;
  return 0;
}

int32_t TRUniversalChart::ValueTitleRoom() const {
  if (valueAxis_->label().isEmpty()) return 0;
  // The title is drawn turned, one line high, at the label padding from the tick labels; a few
  // pixels more for tick labels a little wider than their estimate.
  return QFontMetrics(valueAxis_->labelFont()).height() + valueAxis_->labelPadding() + 6;
}

void TRUniversalChart::ClearExtraSeries() {
  valueMarker_->Clear();
  RequestReplot();
}

QCPCurve* TRUniversalChart::CreateRunSeries(QCPAxis* valueAxis, int tag, const QString& title,
                                            TColor colour) {
  auto* series = new QCPCurve(TimeAxis(), valueAxis);
  series->setPen(QPen(ToQColor(colour), graph_->pen().widthF()));
  series->setLineStyle(QCPCurve::lsLine);
  series->setScatterStyle(graph_->scatterStyle());
  series->setName(title);
  series->setProperty("tag", tag);
  series->setSelectable(QCP::stNone);
  return series;
}

QCPCurve* TRUniversalChart::AddForwardSeries() {
  QCPCurve* series = CreateRunSeries(valueAxis_, 0, QStringLiteral("Forward Graph"), kForwardColour);
  forward_.append(series);
  runs_.append(series);
  return series;
}

QCPCurve* TRUniversalChart::AddHomewardSeries() {
  QCPCurve* series = CreateRunSeries(valueAxis_, 0, QStringLiteral("Homeward Graph"), kHomewardColour);
  homeward_.append(series);
  runs_.append(series);
  return series;
}

void TRUniversalChart::ClearAll() {
  ClearChart();
  // The runs of the previous build go with it, so a chart rebuilt many times does not grow.
  for (QCPCurve* series : runs_) chart_->removePlottable(series);
  runs_.clear();
  forward_.clear();
  homeward_.clear();
  RequestReplot();
}

void TRUniversalChart::ScrollToX(double x, double width, bool showLine) {
  const double w = width == 0 ? TimeAxis()->range().size() : width;
  SetTimeRange(x - w / 2, x + w / 2);
  if (showLine) ShowTimeLine(x);
}

double TRUniversalChart::DragToX(int x) {
  const double centre = dragCentre_ - (x - lastX_) * dragTimePerPixel_;
  dragCentre_ = centre;
  lastX_ = x;
  return centre;
}

// ---- Mouse ------------------------------------------------------------------------------------------------

void TRUniversalChart::Chart1MouseMove(QMouseEvent* e) {
  if (!ready_) return;
  const int x = int(e->position().x());
  const int y = int(e->position().y());
  if (e->buttons() & (Qt::LeftButton | Qt::RightButton)) {
    if (e->buttons() & Qt::RightButton) {
      if (std::abs(x - lastReportX_) > 3) {
        Notify([pixel = x - leftMargin_, y](IChartOwner& o) { o.OnChartHorizontalDrag(pixel, y); });
        lastReportX_ = x;
      }
      DragValueAxis(PlotHeightAbove(y));
    }
    return;  // with the left button the plot draws its zoom rectangle
  }
  if (e->modifiers() & Qt::ControlModifier) Notify([x](IChartOwner& o) { o.OnChartCtrlKey(x, 1); });
}

void TRUniversalChart::Chart1MouseWheel(QWheelEvent* e) {
  e->accept();
  if (!ready_) return;
  if (e->angleDelta().y() > 0)
    ZoomOutAxis(graph_->valueAxis(), false);
  else
    ZoomInAxis(graph_->valueAxis(), false);
  RequestReplot();
}

void TRUniversalChart::Chart1Click(int x) {
  if (!ready_) return;
  zoomed_ = false;
  TRBaseChart::Chart1Click(x);
}

bool TRUniversalChart::SeriesClick(QMouseEvent* e) {
  if (TRBaseChart::SeriesClick(e)) return true;
  if (e->button() != Qt::LeftButton) return false;
  const QPointF p = e->position();
  const double x0 = TimeAxis()->pixelToCoord(p.x() - 5), x1 = TimeAxis()->pixelToCoord(p.x() + 5);
  const double lo = std::min(x0, x1), hi = std::max(x0, x1);
  double bestDist = 5.0;
  QPointF best;
  bool found = false;
  for (const QCPCurve* series : runs_) {
    for (const QCPCurveData& d : *series->data()) {
      if (d.key < lo || d.key > hi) continue;
      const double dist =
          std::hypot(TimeAxis()->coordToPixel(d.key) - p.x(), valueAxis_->coordToPixel(d.value) - p.y());
      if (dist < bestDist) {
        bestDist = dist;
        best = QPointF(d.key, d.value);
        found = true;
      }
    }
  }
  if (!found) return false;
  clickedPoint_ = best;
  Notify([sensor = sensorIndex_](IChartOwner& o) { o.ShowPointValues(sensor, 0); });
  clickedTime_ = best.x();
  Notify([sensor = sensorIndex_](IChartOwner& o) { o.OnChartClick(sensor, 0); });
  SetChartCursor(Qt::PointingHandCursor);
  return true;
}

// ---- Zoom
// -----------------------------------------------------------------------------------------------------

void TRUniversalChart::OnSelectionRect(const QRect& r) {
  if (!ready_ || std::abs(r.width()) < kMinimumZoomPixels || std::abs(r.height()) < kMinimumZoomPixels)
    return;
  if (r.width() < 0)
    Chart1UndoZoom();
  else
    Chart1Zoom(r.normalized());
}

void TRUniversalChart::Chart1Zoom(const QRect& rect) {
  if (firstZoom_) {
    firstZoom_ = false;
    zoomValueRange_ = Range{valueAxis_->range().lower, valueAxis_->range().upper};
    zoomBottomRange_ = Range{TimeAxis()->range().lower, TimeAxis()->range().upper};
  }
  const double x0 = TimeAxis()->pixelToCoord(rect.left());
  const double x1 = TimeAxis()->pixelToCoord(rect.right());
  SetTimeRange(std::min(x0, x1), std::max(x0, x1));
  valueAxis_->setRange(valueAxis_->pixelToCoord(rect.bottom()), valueAxis_->pixelToCoord(rect.top()));
  zoomed_ = true;
  RequestReplot();
}

void TRUniversalChart::Chart1UndoZoom() {
  if (!firstZoom_) {
    SetTimeRange(zoomBottomRange_.min, zoomBottomRange_.max);
    valueAxis_->setRange(zoomValueRange_.min, zoomValueRange_.max);
  }
  firstZoom_ = true;
  zoomed_ = true;
  RequestReplot();
}

// ---- Printing
// ----------------------------------------------------------------------------------------------

void TRUniversalChart::Print(const QString& title, const QString& experimentName, double dateTime,
                             bool askPrinter) {
  if (std::unique_ptr<QPrinter> printer = PrinterForPrintout(this, askPrinter))
    PrintTo(std::move(printer), title, experimentName, dateTime);
}

QPointer<TFUniversalPrinting> TRUniversalChart::PrintTo(std::unique_ptr<QPrinter> printer,
                                                        const QString& title, const QString& experimentName,
                                                        double dateTime) {
  printRecords_.fill(TRPrintAxisRecord());
  if (params_ != nullptr) {
    printRecords_[0].Title = params_->ValueTitle;
    printRecords_[7].Title = params_->TimeTitle;
  }
  printRecords_[0].Width = GetAxisWidth() + 10;
  printRecords_[0].Height = height();
  printRecords_[0].Picture = ChartPicture();
  printRecords_[0].Render = [this](int w, int h) { return ChartPicture(w, h); };
  auto* form = new TFUniversalPrinting(this, std::move(printer));
  form->PrintChart(width(), height(), title, experimentName, dateTime, 2,
                   std::span<const TRPrintAxisRecord>(printRecords_.data(), printRecords_.size()));
  form->show();
  return form;
}

}  // namespace quillon
