// The XY chart frame offscreen: wheel, rubber-band zoom and undo, right-drag thresholds, a
// rendered loop with both branches, the printed page, and the empty chart's value labels.
#include "quillon/universal_chart.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "channels/window_messages.h"
#include "platform/qt/posted_message.h"
#include "tests/support/chart_owner_stub.h"
#include "tests/support/qt_environment.h"
#include "tools/pdf_text.h"

namespace {

::testing::Environment* const kChartQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("quillon_chart_test", true));

using quillon::TRUniversalChart;

// Counts the calls the chart makes to its owner window.
class Owner : public testsupport::ChartOwnerStub {
 public:
  int clicks = 0, rightButtons = 0, horizontalDrags = 0;
  void OnChartClick(int32_t, int32_t) override { ++clicks; }
  void OnChartRightButton(int32_t, int32_t) override { ++rightButtons; }
  void OnChartHorizontalDrag(int32_t, int32_t) override { ++horizontalDrags; }
};

// Each test gets a fresh chart, so the owner's counters start at 0 and the axes at 0 to 10 and -10
// to 10.
class ChartTest : public ::testing::Test {
 protected:
  // The fixed size and the closing replot settle the layout, because the tests take pixel
  // positions from the axis rect. The ranges are set after InitBaseChart so that the tests start
  // from known numbers whatever it chose.
  void SetUp() override {
    params_.StartTime = 0;
    params_.TimeWindow = 10;
    params_.MinY = -10;
    params_.MaxY = 10;
    params_.ValueTitle = QStringLiteral("Сила (кН)");
    params_.TimeTitle = QStringLiteral("Перемещение (мм)");
    chart_.resize(800, 400);
    chart_.show();
    chart_.InitBaseChart(&owner_, false, &params_, 0);
    chart_.SetTimeRange(0, 10);
    chart_.ValueAxis()->setRange(-10, 10);
    chart_.Chart1()->replot();
  }
  // Delivers the event synchronously to the inner plot widget, not to the frame around it. As Qt
  // expects, a move has NoButton as its button and the held one in buttons, while a release no
  // longer lists its button in buttons.
  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
            Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(at), chart_.Chart1()->mapToGlobal(QPointF(at)), button, buttons, mods);
    QCoreApplication::sendEvent(chart_.Chart1(), &e);
  }
  // Delivers the events waiting for the owner. No event loop runs in these tests, so call this
  // before reading a counter.
  void Drain() { QCoreApplication::sendPostedEvents(&owner_); }
  QCPRange Value() const { return chart_.ValueAxis()->range(); }

  // Members are destroyed in reverse order, so the chart goes before the owner and the parameters
  // whose addresses InitBaseChart received. Keep chart_ last.
  GraphParametrs params_;
  Owner owner_;
  TRUniversalChart chart_;
};

TEST_F(ChartTest, WheelForwardDoublesAndBackHalvesTheValueRange) {
  const QPoint at(400, 200);
  // An angle delta of 120 is one notch of an ordinary mouse wheel; its sign gives the direction.
  QWheelEvent forward(QPointF(at), chart_.Chart1()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(chart_.Chart1(), &forward);
  EXPECT_DOUBLE_EQ(Value().lower, -20);
  EXPECT_DOUBLE_EQ(Value().upper, 20);
  QWheelEvent back(QPointF(at), chart_.Chart1()->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  // Two notches back from -20 to 20 pass through -10 to 10 and end at -5 to 5, so the range also
  // shrinks below where it began.
  QCoreApplication::sendEvent(chart_.Chart1(), &back);
  QCoreApplication::sendEvent(chart_.Chart1(), &back);
  EXPECT_DOUBLE_EQ(Value().lower, -5);
  EXPECT_DOUBLE_EQ(Value().upper, 5);
}

TEST_F(ChartTest, ZoomZoomUndoReturnsToTheRangeBeforeTheFirstZoom) {
  const QRect plot = chart_.Chart1()->axisRect()->rect();
  chart_.Chart1Zoom(QRect(plot.left() + 10, plot.top() + 10, plot.width() / 2, plot.height() / 2));
  EXPECT_TRUE(chart_.Zoomed());
  const QCPRange first = Value();
  // The starting range of -10 to 10 has size 20, so anything smaller proves a zoom in.
  EXPECT_LT(first.size(), 20);
  chart_.Chart1Zoom(QRect(plot.left() + 20, plot.top() + 20, plot.width() / 4, plot.height() / 4));
  EXPECT_LT(Value().size(), first.size());
  // One undo after two zooms must restore both axes completely; it does not step back to the first
  // zoom.
  chart_.Chart1UndoZoom();
  EXPECT_DOUBLE_EQ(Value().lower, -10);
  EXPECT_DOUBLE_EQ(Value().upper, 10);
  EXPECT_DOUBLE_EQ(chart_.TimeAxis()->range().lower, 0);
  EXPECT_DOUBLE_EQ(chart_.TimeAxis()->range().upper, 10);
}

TEST_F(ChartTest, RubberBandZoomsAndTheClickThatEndsItIsFlagged) {
  const QRect plot = chart_.Chart1()->axisRect()->rect();
  // The band runs down and to the right, 200 pixels wide and 160 high, with offsets from the
  // plot's corner so that it starts inside the axis rect.
  const QPoint from = plot.topLeft() + QPoint(50, 40), to = plot.topLeft() + QPoint(250, 200);
  Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseMove, from + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  Drain();
  EXPECT_EQ(owner_.clicks, 1) << "the click is reported";
  EXPECT_TRUE(chart_.Zoomed()) << "and flagged, so the owner ignores it";
  EXPECT_LT(Value().size(), 20);
  // A plain click clears the flag.
  Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  // Released where it was pressed, so there is no band. The flag is read without Drain because it
  // must already be cleared when the synchronous events return.
  Send(QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(chart_.Zoomed());
}

// The two directions have separate thresholds. An offset of (3, 1) from the start triggers
// neither, and (4, 2) triggers both.
TEST_F(ChartTest, RightDragThresholds) {
  const QPoint start(400, 200);
  Send(QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
  Drain();
  ASSERT_EQ(owner_.rightButtons, 1);
  // The counting owner does not start the drag itself, so the test has to do it before the first
  // move.
  chart_.BeginDrag(start.x(), start.y());  // what the owner does on OnChartRightButton
  const QCPRange before = Value();
  Send(QEvent::MouseMove, start + QPoint(3, 1), Qt::NoButton, Qt::RightButton);
  Drain();
  EXPECT_EQ(owner_.horizontalDrags, 0) << "3 pixels sideways are no drag";
  EXPECT_DOUBLE_EQ(Value().lower, before.lower) << "1 pixel up or down moves nothing";
  Send(QEvent::MouseMove, start + QPoint(4, 2), Qt::NoButton, Qt::RightButton);
  Drain();
  EXPECT_EQ(owner_.horizontalDrags, 1);
  EXPECT_NE(Value().lower, before.lower) << "2 pixels move the value axis";
  // The drag shifts the range without scaling it. The tolerance absorbs rounding from moving both
  // ends.
  EXPECT_NEAR(Value().size(), before.size(), 1e-9);
}

TEST_F(ChartTest, RenderedLoopShowsBothBranchesAndClearAllRemovesThem) {
  QCPCurve* forward = chart_.AddForwardSeries();
  QCPCurve* homeward = chart_.AddHomewardSeries();
  // Each branch gets 101 points. The first argument is the curve parameter that orders them, which
  // lets the homeward branch run from x = 10 back to 0. The forward branch rises from -4 to 4 and
  // the homeward one from -6 to -2, so they stay at least 2 apart and neither hides the other.
  for (int i = 0; i <= 100; ++i) {
    const double x = i * 0.1;
    forward->addData(i, x, 8 * std::sin(x / 10 * M_PI) - 4);
    homeward->addData(i, 10 - x, 4 * std::sin((10 - x) / 10 * M_PI) - 6);
  }
  EXPECT_EQ(chart_.ForwardList().size(), 1);
  EXPECT_EQ(chart_.HomewardList().size(), 1);
  // toPixmap draws the plot anew at the given size, so the added points appear without a separate
  // replot.
  const QImage image = chart_.Chart1()->toPixmap(800, 400).toImage();
  int blue = 0, green = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limits are loose enough for blended edge pixels near the pure colour but keep out grey
      // and white. No pixel can count for both branches, since blue needs more than 200 and green
      // less than 60 in the blue channel.
      if (c.blue() > 200 && c.red() < 80 && c.green() < 80) ++blue;
      if (c.green() > 100 && c.red() < 60 && c.blue() < 60) ++green;
    }
  EXPECT_GT(blue, 200) << "the forward branch";
  EXPECT_GT(green, 200) << "the homeward branch";
  // Counted before clearing, so the check shows that exactly the two branches go and any other
  // plottable stays.
  const int plottables = chart_.Chart1()->plottableCount();
  chart_.ClearAll();
  EXPECT_EQ(chart_.Chart1()->plottableCount(), plottables - 2);
  EXPECT_TRUE(chart_.Runs().isEmpty());
}

TEST_F(ChartTest, PrintedPageCarriesTheTitles) {
  QCPCurve* forward = chart_.AddForwardSeries();
  for (int i = 0; i <= 50; ++i) forward->addData(i, i * 0.2, std::cos(i * 0.2));
  QTemporaryDir dir;
  const QString file = dir.filePath("page.pdf");
  // Output goes to a PDF file, so no real printer is needed. The format and file name must be set
  // before ownership moves to PrintTo.
  auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(file);
  // A QPointer turns null by itself when the form is deleted, so the test can watch it close
  // without holding a dangling pointer.
  QPointer<quillon::TFUniversalPrinting> form =
      chart_.PrintTo(std::move(printer), QStringLiteral("Канал 1,  Датчик ДС ,  ID=00AB"),
                     QStringLiteral("Опыт 3"), 46000.5);
  ASSERT_FALSE(form.isNull());
  EXPECT_EQ(form->LFunction->text(), QStringLiteral("Сила (кН)"));
  // The label is compared exactly, including its six trailing spaces.
  EXPECT_EQ(form->LTimeTitle->text(), QStringLiteral("Перемещение (мм)      "));
  // The order matters: the first call delivers the events posted to the form, the second carries
  // out its deferred deletion. The PDF is opened only after that.
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull()) << "printed and closed";
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const pdftext::Document doc = pdftext::Read(pdf.readAll());
  QString all = doc.runs.join(QString());
  // Extracted text may be split into runs with differing spaces, so all whitespace is dropped and
  // the expected strings are written without any.
  all.removeIf([](QChar c) { return c.isSpace(); });
  EXPECT_TRUE(all.contains(QStringLiteral("Сила(кН)"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("Перемещение(мм)"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("Канал1,ДатчикДС,ID=00AB"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("Опыт3"))) << all.toStdString();
}

// The value axis's tick labels as the last replot drew them, each box in the plot's pixels: right
// of them the axis's offset, its out-ticks and the label padding, left of the axis rect.
std::vector<std::pair<QString, QRect>> ValueLabelBoxes(const QCPAxis* axis) {
  std::vector<std::pair<QString, QRect>> boxes;
  const QFontMetrics metrics(axis->tickLabelFont());
  // The 0 in the maximum keeps negative tick lengths from moving the edge to the right.
  const int right = axis->axisRect()->left() - axis->offset() -
                    std::max({0, axis->tickLengthOut(), axis->subTickLengthOut()}) - axis->tickLabelPadding();
  const QVector<double> ticks = axis->tickVector();
  const QVector<QString> labels = axis->tickVectorLabels();
  for (qsizetype i = 0; i < ticks.size() && i < labels.size(); ++i) {
    // The tick vector can hold ticks just outside the visible range; they are not drawn, so they
    // get no box.
    if (!axis->range().contains(ticks[i]) || labels[i].isEmpty()) continue;
    const QRect text = metrics.boundingRect(QRect(), Qt::TextDontClip, labels[i]);
    // Only the horizontal position is worked out. The top is always 0, so the boxes cannot be used
    // to check vertical placement.
    boxes.emplace_back(labels[i], QRect(right - text.width(), 0, text.width(), text.height()));
  }
  return boxes;
}

// Quillon's window shows its chart before any file is opened: no build has set the value axis up,
// and its tick labels still lie inside the chart, whatever room the window gives it.
TEST(EmptyChartTest, ValueAxisLabelsLieInsideTheChartBeforeAnyBuild) {
  // The sizes run from a wide window to a very small one, each with a new chart on which
  // InitBaseChart is never called.
  for (const QSize size : {QSize(800, 400), QSize(1400, 700), QSize(300, 120)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    TRUniversalChart chart;
    chart.resize(size);
    chart.show();
    // The replot lays out the axis rect and fills the tick vectors that ValueLabelBoxes reads.
    chart.Chart1()->replot();
    const auto boxes = ValueLabelBoxes(chart.ValueAxis());
    // Without this check, a chart with no labels would pass the loop below without testing
    // anything.
    ASSERT_FALSE(boxes.empty());
    for (const auto& [text, box] : boxes)
      EXPECT_GE(box.left(), 0) << "\"" << text.toStdString() << "\" is cut";
  }
}

}  // namespace
