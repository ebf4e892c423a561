// The chart frame: scrolling with live data, automatic value scaling, the point and value searches,
// the limit lines, the bounded history, the chart messages and a rendered picture.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <random>

#include "channels/charts/base_chart.h"
#include "channels/charts/chart_marks.h"
#include "channels/charts/seen_plot.h"
#include "channels/window_messages.h"
#include "chart_test_support.h"

namespace {

using charttest::Call;
using charttest::CursorTimeLog;
using charttest::Message;
using charttest::MessageLog;

[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params.StartTime = 0;
    params.TimeWindow = 10;
    params.GraphColor = int32_t(RgbColor(200, 0, 0));
    params.UpperLimit = 50;
    params.LowerLimit = -40;
    params.MaxY = 100;
    params.MinY = -100;
    params.AutoScale = 0;
    params.LimitLinesVisible = 1;
    params.MinAutoSpan = 2;
    chart.resize(600, 300);
    chart.show();
    chart.InitBaseChart(&log, false, &params, 3);
    chart.Chart1()->replot();
    log.Take();
  }

  // Points at times 0, step, 2 step, ... with the value given by f.
  template <typename F>
  void Fill(int n, double step, F f) {
    for (int i = 0; i < n; ++i) chart.AddPoint(i * step, f(i));
  }

  QPoint PixelOf(double t, double v) const {
    return QPoint(int(std::lround(chart.TimeAxis()->coordToPixel(t))),
                  int(std::lround(chart.ValueAxis()->coordToPixel(v))));
  }

  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(type, QPointF(at), chart.Chart1()->mapToGlobal(QPointF(at)), button, buttons, mods);
    QCoreApplication::sendEvent(chart.Chart1(), &e);
  }

  GraphParametrs params;
  MessageLog log;
  TRBaseChart chart;
};

TEST_F(ChartTest, LivePointsScrollAndKeepTheTimeWindow) {
  // 95 % of the window: a point exactly there is outside the first screen but does not scroll.
  EXPECT_FALSE(chart.AddPoint(9.5, 1));
  EXPECT_DOUBLE_EQ(chart.TimeAxis()->range().lower, 0);
  EXPECT_TRUE(chart.AddPoint(9.6, 1));
  EXPECT_NEAR(chart.TimeAxis()->range().lower, 0.1, 1e-12);

  for (int i = 100; i <= 3000; ++i) chart.AddPoint(i * 0.01, std::sin(i * 0.01));
  const QCPRange r = chart.TimeAxis()->range();
  EXPECT_NEAR(r.size(), 10.0, 1e-9);
  EXPECT_NEAR(r.lower + 0.95 * r.size(), 30.0, 1e-9);  // the newest point sits at 95 %
  // The limit lines follow the time axis.
  EXPECT_NEAR(chart.ShapeMaximum()->start->coords().x(), r.lower, 1e-9);
  EXPECT_NEAR(chart.ShapeMaximum()->end->coords().x(), r.upper, 1e-9);

  // No-follow: a point beyond the first screen is added, the axis stays.
  chart.AddPoint(40, 0, 0, 1);
  EXPECT_NEAR(chart.TimeAxis()->range().upper, r.upper, 1e-9);
  EXPECT_EQ(chart.Graph()->dataCount(), 2 + 2901 + 1);

  // AddPointNoScroll never moves the axis.
  chart.AddPointNoScroll(60, 0);
  EXPECT_NEAR(chart.TimeAxis()->range().upper, r.upper, 1e-9);
}

TEST_F(ChartTest, AutoScaleFollowsTheVisiblePointsOnly) {
  chart.SetAutoScale(true);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-5, 5);
  std::vector<double> values;
  for (int i = 0; i < 4000; ++i) {
    values.push_back(dist(rng) + (i < 500 ? 100 : 0));  // an early peak that scrolls away
    chart.AddPoint(i * 0.01, values.back());
  }
  const double tmin = chart.TimeAxis()->range().lower;
  const auto expected = TRBaseChart::MinMaxOfRange(chart.Graph(), tmin, chart.Graph()->dataCount() - 1);
  EXPECT_LT(expected.max, 6);  // the peak is off screen
  const double span = expected.max - expected.min;
  EXPECT_NEAR(chart.ValueAxis()->range().lower, expected.min - 0.05 * span, 1e-9);
  EXPECT_NEAR(chart.ValueAxis()->range().upper, expected.max + 0.05 * span, 1e-9);
}

TEST_F(ChartTest, FlatGraphScalesToTheSmallestSpan) {
  chart.SetAutoScale(true);
  for (int i = 0; i < 50; ++i) chart.AddPoint(i * 0.1, 7);
  EXPECT_NEAR(chart.ValueAxis()->range().lower, 6, 1e-9);
  EXPECT_NEAR(chart.ValueAxis()->range().upper, 8, 1e-9);
}

TEST_F(ChartTest, FindPointIndexAndGetPoint) {
  for (double t : {1.0, 2.0, 3.0, 5.0}) chart.AddPoint(t, t * 10);
  struct Case {
    double time;
    int32_t index;
  };
  for (const Case& c :
       {Case{0.5, -1}, Case{1.0, 0}, Case{1.5, 0}, Case{2.0, 1}, Case{4.99, 2}, Case{5.0, 3}, Case{99, 3}}) {
    EXPECT_EQ(chart.FindPointIndex(c.time), c.index) << c.time;
  }
  double t = 0, v = 0;
  EXPECT_EQ(chart.GetPoint(chart.Graph(), 3, t, v), 0);
  EXPECT_EQ(t, 5.0);
  EXPECT_EQ(v, 50.0);
  EXPECT_EQ(chart.GetPoint(chart.Graph(), 4, t, v), -1);
  EXPECT_EQ(chart.GetPoint(chart.Graph(), -1, t, v), -1);
  chart.ClearGraph();
  EXPECT_EQ(chart.FindPointIndex(1), -1);
  EXPECT_EQ(chart.GetPoint(chart.Graph(), 0, t, v), -1);
}

TEST_F(ChartTest, ValueAtTimeTable) {
  // Points 1, 2, 3, 4 s (values 10..40), then a gap to 6 s (60); the view shows 0.5 .. 6.5 s.
  for (double t : {1.0, 2.0, 3.0, 4.0, 6.0}) chart.AddPoint(t, t * 10);
  chart.SetTimeRange(0.5, 6.5);
  struct Case {
    double time;
    int32_t code;
    double value;
  };
  const Case cases[] = {
      {0.9, 1, 0},   // before the first visible point
      {1.0, 0, 10},  // exact, first point
      {1.4, 0, 10},  // nearer the earlier neighbour
      {1.5, 0, 20},  // halfway: the later point
      {3.0, 0, 30},  // exact
      {4.9, 3, 40},  // in the 2 s gap, nearer 4 s
      {5.0, 3, 60},  // halfway in the gap: the later point
      {5.9, 3, 60},  // right edge: the point at the cursor, not the last visible one by stride
      {6.0, 0, 60},  // exactly the last visible point
      {6.1, 2, 0},   // after the last visible point
  };
  for (const Case& c : cases) {
    const auto r = chart.ValueAtTime(chart.Graph(), c.time);
    EXPECT_EQ(r.code, c.code) << c.time;
    EXPECT_DOUBLE_EQ(r.value, c.value) << c.time;
  }
  // Only the visible points count: with the view on 2.5 .. 3.5 s a single point is visible.
  chart.SetTimeRange(2.5, 3.5);
  EXPECT_EQ(chart.ValueAtTime(chart.Graph(), 1.0).code, 0);
  EXPECT_DOUBLE_EQ(chart.ValueAtTime(chart.Graph(), 1.0).value, 30);
  chart.ClearGraph();
  EXPECT_EQ(chart.ValueAtTime(chart.Graph(), 1.0).code, -1);
}

TEST_F(ChartTest, ValueAtTimeNearTheRightEdgeOfManyPoints) {
  // 1,000 visible points: the last 1 % of them lies inside one search stride.
  for (int i = 0; i < 1000; ++i) chart.AddPoint(i * 0.01, i);
  chart.SetTimeRange(0, 9.99);
  for (int i : {990, 995, 998}) {
    const auto r = chart.ValueAtTime(chart.Graph(), i * 0.01 + 0.001);
    EXPECT_EQ(r.code, 0);
    EXPECT_DOUBLE_EQ(r.value, i) << i;
  }
}

TEST_F(ChartTest, FindPointAtPixelTable) {
  for (int i = 0; i <= 10; ++i) chart.AddPoint(i, i);  // one point a second, the view 0 .. 10 s
  chart.SetTimeRange(0, 10);
  chart.Chart1()->replot();
  auto px = [&](double t) { return int(std::lround(chart.TimeAxis()->coordToPixel(t))); };
  struct Case {
    double time;
    int32_t start;
    bool forward;
    bool found;
    int32_t index;
  };
  const Case cases[] = {
      {4.5, 0, true, true, 5},      // first point at or after the pixel's time
      {4.5, 10, false, true, 4},    // first point at or before it, searching back
      {0.0, 0, true, true, 0},      // left edge
      {0.0, 5, false, true, 0},     // left edge from the middle
      {10.0, 3, true, true, 10},    // right edge
      {10.0, 10, false, true, 10},  // right edge, backward from the last point
      {4.5, 7, true, true, 7},      // forward from a start already past the time
      {-1.0, 5, false, false, 0},   // left of every point: the first visible one
  };
  for (const Case& c : cases) {
    const auto r = chart.FindPointAtPixel(px(c.time), c.start, c.forward);
    EXPECT_EQ(r.found, c.found) << c.time << " " << c.start;
    EXPECT_EQ(r.index, c.index) << c.time << " " << c.start;
  }
  chart.SetTimeRange(0, 20);
  chart.Chart1()->replot();
  const auto beyond = chart.FindPointAtPixel(px(15), 0, true);
  EXPECT_FALSE(beyond.found);
  EXPECT_EQ(beyond.index, 10);  // the last visible point
}

TEST_F(ChartTest, LimitLinesStandAtTheConfiguredLimits) {
  auto y0 = [](QCPItemLine* l) { return l->start->coords().y(); };
  auto y1 = [](QCPItemLine* l) { return l->end->coords().y(); };
  EXPECT_EQ(y0(chart.ShapeMaximum()), 50);
  EXPECT_EQ(y1(chart.ShapeMaximum()), 50);
  EXPECT_EQ(y0(chart.ShapeMinimum()), -40);
  EXPECT_EQ(y0(chart.ShapeNull()), 0);
  EXPECT_EQ(chart.ShapeMaximum()->start->coords().x(), 0);
  EXPECT_EQ(chart.ShapeMaximum()->end->coords().x(), 10);
  EXPECT_TRUE(chart.ShapeMaximum()->visible());

  chart.ShowLimitLines(false);
  EXPECT_EQ(params.LimitLinesVisible, 0);
  EXPECT_FALSE(chart.ShapeMaximum()->visible());
  chart.ShowLimitLines(true);
  EXPECT_TRUE(chart.ShapeMinimum()->visible());

  // With one limit at 0 the zero line keeps its place.
  params.LowerLimit = 0;
  chart.DrawLimitLines(20, 30);
  EXPECT_EQ(chart.ShapeMaximum()->start->coords().x(), 20);
  EXPECT_EQ(chart.ShapeNull()->start->coords().x(), 0);
  EXPECT_EQ(chart.ShapeNull()->end->coords().x(), 10);

  // Clearing the graph collapses all three.
  chart.ClearGraph();
  EXPECT_EQ(chart.ShapeMaximum()->start->coords(), QPointF(0, 0));
  EXPECT_FALSE(chart.ShapeMaximum()->visible());
}

TEST_F(ChartTest, RenderedChartShowsTheGraphInItsColour) {
  params.LimitLinesVisible = 0;
  chart.ShowLimitLines(false);
  for (int i = 0; i <= 400; ++i) chart.AddPoint(2 + i * 0.01, 20);  // a flat line from 2 to 6 s
  chart.Chart1()->replot();
  const QImage image = chart.Chart1()->toPixmap().toImage();
  auto isGraph = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      const QColor c = image.pixelColor(x, y + dy);
      // The line is antialiased: its pixels are the colour blended with white.
      if (c.red() > c.green() + 60 && c.red() > c.blue() + 60 && c.red() > 150) return true;
    }
    return false;
  };
  const QPoint mid = PixelOf(4, 20);
  EXPECT_TRUE(isGraph(mid.x(), mid.y()));
  EXPECT_TRUE(isGraph(PixelOf(2.5, 20).x(), mid.y()));
  EXPECT_FALSE(isGraph(PixelOf(1, 20).x(), mid.y()));  // no data there
  EXPECT_FALSE(isGraph(PixelOf(8, 20).x(), mid.y()));
  EXPECT_FALSE(isGraph(mid.x(), PixelOf(4, 60).y()));  // nothing above the line
}

TEST_F(ChartTest, ValueMarksStayInsideThePlot) {
  // Marks at the top, middle and bottom tenth of an automatically scaled chart (the highest point
  // stands in the top 5 %), near the left and right ends, both straight and rotated.
  params.AutoScale = 1;
  chart.InitBaseChart(&log, false, &params, 3);
  for (int i = 0; i <= 100; ++i) chart.AddPoint(i * 0.1, 500 * std::sin(i * 0.1));
  chart.Chart1()->replot();
  const QCPRange range = chart.ValueAxis()->range();
  struct Case {
    const char* where;
    double fraction;  // of the value range from the bottom
    double time;
  };
  const QRectF plot = QRectF(chart.Chart1()->axisRect()->rect());
  TRMarkSeries* marks = chart.ValueMarker();
  for (bool rotated : {false, true}) {
    marks->SetMarksRotated(rotated);
    for (const Case& c :
         {Case{"top", 0.97, 5}, Case{"top left", 0.95, 0.05}, Case{"top right", 0.99, 9.95},
          Case{"middle", 0.5, 5}, Case{"bottom", 0.03, 5}, Case{"bottom right", 0.05, 9.95}}) {
      SCOPED_TRACE(std::string(c.where) + (rotated ? " rotated" : ""));
      marks->Clear();
      const double value = range.lower + c.fraction * range.size();
      // Kept inside the time axis' range: an event outside the view draws no mark.
      const QCPRange view = chart.TimeAxis()->range();
      const double time =
          std::clamp(c.time, view.lower + 0.005 * view.size(), view.upper - 0.005 * view.size());
      marks->Add(time, value, QStringLiteral("597.1"), Qt::red);
      const QRectF box = marks->MarkBox(0);
      ASSERT_FALSE(box.isEmpty());
      EXPECT_TRUE(plot.contains(box))
          << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
      // A mark that fits above its point goes above; near the top it goes below.
      const double y = chart.ValueAxis()->coordToPixel(value);
      if (c.fraction < 0.8) {
        EXPECT_LE(box.bottom(), y);
      }
      if (c.fraction > 0.9) {
        EXPECT_GE(box.top(), y);
      }
      // A click on the mark finds its point.
      EXPECT_EQ(marks->HitTest(box.center()), 0);
    }
  }
  marks->Clear();
}

// Event marks stay readable: dark text on their light box whatever the event's colour, nothing for
// an event outside the view, a mark that would cover another stacked clear of it (upright) or set
// beside it (on its end), and a text too long for the plot whole on more lines.
TEST_F(ChartTest, EventMarksNeverOverlapOrStandOutsideTheView) {
  const QRectF plot = QRectF(chart.Chart1()->axisRect()->rect());
  TRMarkSeries* marks = chart.ValueMarker();
  for (bool rotated : {false, true}) {
    SCOPED_TRACE(rotated ? "on end" : "upright");
    marks->SetMarksRotated(rotated);
    marks->Clear();
    marks->Add(-5, 0, QStringLiteral("before the view"), Qt::yellow);
    marks->Add(3, 0, QStringLiteral("[3.00s] one"), Qt::yellow);
    marks->Add(3.05, 0, QStringLiteral("[3.05s] two"), QColor(0, 255, 0));
    marks->Add(3.1, 0, QStringLiteral("[3.10s] three"), Qt::cyan);
    marks->Add(20, 0, QStringLiteral("after the view"), Qt::red);
    marks->Add(8, 0, QString(QStringLiteral("long text ")).repeated(30), Qt::blue);
    EXPECT_TRUE(marks->MarkBox(0).isNull());
    EXPECT_TRUE(marks->MarkBox(4).isNull());
    std::vector<QRectF> drawn;
    for (int i = 1; i < marks->Count(); ++i)
      if (!marks->MarkBox(i).isNull()) drawn.push_back(marks->MarkBox(i));
    // Close marks keep their labels: upright ones stacked, those on end one above the other.
    EXPECT_EQ(drawn.size(), 4u);
    if (rotated) {
      for (int i = 1; i <= 3; ++i) EXPECT_TRUE(marks->MarkText(i).startsWith(QStringLiteral("[3."))) << i;
    }
    for (size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_TRUE(plot.contains(drawn[i]));
      for (size_t j = i + 1; j < drawn.size(); ++j)
        EXPECT_FALSE(drawn[i].intersects(drawn[j])) << i << " " << j;
    }
    EXPECT_EQ(marks->MarkText(5).simplified(), marks->At(5).text.simplified()) << "whole, on more lines";
    EXPECT_GT(marks->MarkText(5).count(QLatin1Char('\n')), 0);
    for (const QVariant& v : marks->PlacedMarks()) {
      const QVariantMap m = v.toMap();
      const QColor ink = m.value(QStringLiteral("textColour")).value<QColor>();
      const QColor back = m.value(QStringLiteral("back")).value<QColor>();
      EXPECT_LT(ink.lightness(), 60);
      EXPECT_GT(back.lightness(), 200);
    }
  }
  marks->Clear();
}

// A plot too low for a text's lines (the six-component window's time strip, a narrow window)
// keeps the mark to one line, shortened, inside the plot; it stood two lines high past the strip.
TEST_F(ChartTest, AMarkInALowPlotKeepsToOneLine) {
  TRMarkSeries* marks = chart.ValueMarker();
  marks->SetMarksRotated(false);
  marks->Clear();
  chart.resize(220, 58);
  chart.Chart1()->replot();
  const QRectF plot = QRectF(chart.Chart1()->axisRect()->rect());
  const QFontMetrics fm(chart.Chart1()->font());
  ASSERT_LT(plot.height(), 2 * fm.height() + 4) << "not room for two lines";
  marks->Add(5, chart.ValueAxis()->range().center(), QStringLiteral("[9.05s] Запись в файл приостановлена"),
             Qt::yellow);
  const QRectF box = marks->MarkBox(0);
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(plot.contains(box)) << box.y() << " " << box.height() << " in " << plot.y() << " "
                                  << plot.height();
  EXPECT_FALSE(marks->MarkText(0).contains(QLatin1Char('\n')));
  marks->Clear();
}

// A mark on the screen is drawn from a picture kept from replot to replot; it shows the same box
// as the chart drawn for print (no pictures kept): framed in the point's colour, light inside,
// dark text, at the box's place, also after the chart moved under it.
TEST_F(ChartTest, AMarkOnTheScreenShowsItsFramedBoxWhereverItMoves) {
  chart.ShowLimitLines(false);
  TRMarkSeries* marks = chart.ValueMarker();
  for (bool rotated : {false, true}) {
    SCOPED_TRACE(rotated ? "on end" : "upright");
    marks->SetMarksRotated(rotated);
    marks->Clear();
    marks->Add(4, 0, QStringLiteral("Начало измерений"), QColor(0, 0, 255));
    for (double shift : {0.0, 0.37, 1.0}) {
      SCOPED_TRACE(shift);
      chart.TimeAxis()->setRange(shift, 10 + shift);
      chart.Chart1()->replot();
      const QRectF laid = marks->MarkBox(0);
      ASSERT_FALSE(laid.isEmpty());
      // Boxes are drawn on whole pixels.
      const QRect box(int(std::round(laid.left())), int(std::round(laid.top())), int(laid.width()),
                      int(laid.height()));
      const QImage screen = chart.Chart1()->grab().toImage();
      const QImage print = chart.Chart1()->toPixmap().toImage();
      for (const QImage* image : {&screen, &print}) {
        SCOPED_TRACE(image == &screen ? "screen" : "print");
        const double scale = image->devicePixelRatio();
        auto at = [&](int x, int y) { return image->pixelColor(int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(box.left() + 1, box.center().y()), QColor(0, 0, 255)) << "the frame";
        EXPECT_EQ(at(box.right() - 1, box.top() + 1), QColor(0, 0, 255)) << "the frame";
        EXPECT_EQ(at(box.right() - 3, box.bottom() - 3), QColor(255, 255, 225)) << "the box";
        int dark = 0;
        for (int y = box.top() + 3; y < box.bottom() - 2; ++y)
          for (int x = box.left() + 3; x < box.right() - 2; ++x) dark += at(x, y).lightness() < 100 ? 1 : 0;
        EXPECT_GT(dark, 20) << "the text";
      }
    }
  }
  marks->Clear();
}

// Tick labels are kept as pictures from replot to replot; a new colour or font draws them anew (a
// selected axis blinks by its colour).
TEST_F(ChartTest, TickLabelsTakeANewColourAndFont) {
  QCPAxis* axis = chart.ValueAxis();
  chart.SetLeftMargin(80);
  struct Labels {
    int pixels = 0;       // of the value axis' labels in the colour asked for
    int leftmost = 1000;  // the column of the leftmost of them (the labels end at the axis)
  };
  const auto labels = [&](const QColor& colour) {
    chart.Chart1()->replot();
    const QImage image = chart.Chart1()->grab().toImage();
    const double scale = image.devicePixelRatio();
    const QRect rect = chart.Chart1()->axisRect()->rect();
    Labels found;
    for (int y = rect.top(); y < rect.bottom(); ++y) {
      for (int x = 0; x < rect.left() - 4; ++x) {
        const QColor c = image.pixelColor(int(x * scale), int(y * scale));
        if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                std::abs(c.blue() - colour.blue()) <
            60) {
          ++found.pixels;
          found.leftmost = std::min(found.leftmost, x);
        }
      }
    }
    return found;
  };
  axis->setTickLabelColor(QColor(220, 0, 0));
  EXPECT_GT(labels(QColor(220, 0, 0)).pixels, 10);
  axis->setTickLabelColor(QColor(0, 170, 0));
  EXPECT_EQ(labels(QColor(220, 0, 0)).pixels, 0) << "labels left in the old colour";
  const Labels small = labels(QColor(0, 170, 0));
  EXPECT_GT(small.pixels, 10);
  QFont font = axis->tickLabelFont();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  axis->setTickLabelFont(font);
  EXPECT_LT(labels(QColor(0, 170, 0)).leftmost, small.leftmost - 3) << "labels left in the old font";
}

// A chart out of sight (scrolled out of its area) is not drawn on every request; it is drawn with
// what it has then when it comes into sight.
TEST(SeenPlotTest, AChartOutOfSightIsDrawnWhenItComesIntoSight) {
  charttest::OutOfSightPage page;
  auto* plot = new TRSeenPlot(page.Page());
  plot->setGeometry(0, 700, 280, 200);
  plot->xAxis->setRange(0, 10);
  page.Show();
  int replots = 0;
  QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++replots; });
  for (int i = 0; i < 5; ++i) {
    plot->xAxis->setRange(0, 100 * (i + 1));
    plot->ReplotWhenSeen();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(replots, 0) << "drawn out of sight";
  page.BringIntoSight(plot);
  EXPECT_GE(replots, 1);
  ASSERT_FALSE(plot->xAxis->tickVector().isEmpty());
  EXPECT_GT(plot->xAxis->tickVector().back(), 100) << "drawn with the range it had before";
  // In sight, a request is drawn after the events posted so far.
  replots = 0;
  plot->xAxis->setRange(0, 2000);
  plot->ReplotWhenSeen();
  plot->ReplotWhenSeen();
  QCoreApplication::processEvents();
  EXPECT_EQ(replots, 1);
  EXPECT_GT(plot->xAxis->tickVector().back(), 1000);
}

// A layout pass that resizes a chart several times (a window's frames laid out again, its splitters,
// the MDI area) lays it out at once on each resize but draws it once, after the pass, at its last
// size; a chart resized or asked to replot while hidden is drawn when it is next painted.
TEST(SeenPlotTest, ResizesOfOnePassDrawTheChartOnce) {
  QWidget top;
  top.resize(520, 300);
  auto* plot = new TRSeenPlot(&top);
  plot->setGeometry(0, 0, 300, 200);
  plot->xAxis->setRange(0, 10);
  top.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  int replots = 0;
  QObject::connect(plot, &QCustomPlot::afterReplot, [&] { ++replots; });
  const int before = plot->axisRect()->width();
  for (int w = 320; w <= 500; w += 45) {
    plot->resize(w, 200);
    EXPECT_EQ(plot->axisRect()->width(), before + w - 300) << "laid out at once";
  }
  EXPECT_EQ(replots, 0) << "drawn on a resize within the pass";
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(replots, 1);
  // Hidden, a resize draws nothing until the chart is shown again.
  plot->hide();
  replots = 0;
  plot->resize(310, 180);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(replots, 0);
  plot->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(replots, 1);
  EXPECT_EQ(plot->viewport(), plot->rect());
  // Shown and laid out again in the same pass (a window's new frames): drawn once, when painted.
  plot->hide();
  plot->ReplotWhenSeen();
  replots = 0;
  plot->show();
  plot->resize(330, 190);
  EXPECT_EQ(replots, 0) << "drawn as it was shown";
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(replots, 1);
}

// A dotted grid is drawn as its dots: pixel for pixel what a line in the same pattern draws (a dash
// pattern of one pixel on and two off is drawn as a line), along both axes, at ticks that fall
// between pixels, with the zero line, for a cosmetic and a one-pixel pen, at even and odd sizes.
TEST(SeenPlotTest, ADottedGridDrawsWhatADottedLineDraws) {
  for (const QSize size : {QSize(400, 300), QSize(337, 211)}) {
    for (const double width : {0.0, 1.0}) {
      for (const QCPRange& range : {QCPRange(0, 7.3), QCPRange(-3.7, 11.1)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " width " + std::to_string(width) + " from " +
                     std::to_string(range.lower));
        const auto draw = [&](Qt::PenStyle style) {
          TRSeenPlot plot;
          plot.resize(size);
          for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
            axis->setRange(range);
            QPen pen(QColor(0, 0, 0), width, style);
            if (style == Qt::CustomDashLine) pen.setDashPattern({1, 2});
            axis->grid()->setPen(pen);
            axis->grid()->setZeroLinePen(QPen(QColor(200, 0, 0), 0));
          }
          plot.replot();
          return plot.grab().toImage();
        };
        const QImage dots = draw(Qt::DotLine);
        const QImage line = draw(Qt::CustomDashLine);
        ASSERT_EQ(dots.size(), line.size());
        int differ = 0;
        for (int y = 0; y < dots.height(); ++y)
          for (int x = 0; x < dots.width(); ++x) differ += dots.pixel(x, y) != line.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differ, 0);
      }
    }
  }
}

// Ticks follow a resize at once: the plot replots again when its ticks were made for the old size.
TEST_F(ChartTest, TicksFollowAResize) {
  chart.resize(600, 400);
  QCoreApplication::processEvents();
  chart.Chart1()->replot();
  chart.resize(600, 90);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QCPAxis* axis = chart.ValueAxis();
  const QVector<double> ticks = axis->tickVector();
  ASSERT_GE(ticks.size(), 1);
  const int label = QFontMetrics(axis->tickLabelFont()).height();
  for (int i = 1; i < ticks.size(); ++i)
    EXPECT_GE(std::abs(axis->coordToPixel(ticks[i]) - axis->coordToPixel(ticks[i - 1])), label) << i;
}

TEST_F(ChartTest, HistoryIsBounded) {
  chart.SetHistoryLimit(1000);
  chart.SetAutoScale(true);
  for (int i = 0; i < 20000; ++i) chart.AddPoint(i * 0.001, i % 100);
  EXPECT_LE(chart.Graph()->dataCount(), 1000 + 1000 / 16 + 1);
  double t = 0, v = 0;
  ASSERT_EQ(chart.GetPoint(chart.Graph(), chart.Graph()->dataCount() - 1, t, v), 0);
  EXPECT_DOUBLE_EQ(t, 19.999);
  EXPECT_GT(chart.HistoryStartTime(), 18.9);
  // The running minimum and maximum still match a full scan after the drops.
  const double tmin = chart.TimeAxis()->range().lower;
  const auto r = TRBaseChart::MinMaxOfRange(chart.Graph(), tmin, chart.Graph()->dataCount() - 1);
  const double span = r.max - r.min;
  EXPECT_NEAR(chart.ValueAxis()->range().upper, r.max + 0.05 * span, 1e-9);
}

TEST_F(ChartTest, BreakIsANullPointReadAsThePointBefore) {
  chart.AddPoint(1, 5);
  chart.AddBreak();
  chart.AddPoint(3, 7);
  ASSERT_EQ(chart.Graph()->dataCount(), 3);
  double t = 0, v = 0;
  chart.GetPoint(chart.Graph(), 1, t, v);
  EXPECT_DOUBLE_EQ(t, 1.01);
  EXPECT_DOUBLE_EQ(v, 5);
  EXPECT_TRUE(std::isnan(chart.Graph()->data()->at(1)->value));  // not drawn
}

// A break stays a break however densely the points lie: QCustomPlot draws a pixel column of many
// points as their minimum and maximum, which took the null point in and joined the line across.
TEST_F(ChartTest, TheLineBreaksAtAGapAtEveryDensity) {
  params.LimitLinesVisible = 0;
  chart.ShowLimitLines(false);
  struct Case {
    const char* name;
    double perSecond;  // points per second (the chart shows 60 pixels per second)
    bool byGapStep;    // the gap found by the step between points, else a break added
  };
  for (const Case c : {Case{"sparse, break added", 10, false}, Case{"dense, break added", 1000, false},
                       Case{"sparse, gap found", 10, true}, Case{"dense, gap found", 1000, true}}) {
    SCOPED_TRACE(c.name);
    chart.ClearGraph();
    chart.SetGapStep(c.byGapStep ? 1.0 : 0.0);
    const int n = int(std::lround(3 * c.perSecond));
    for (int i = 0; i <= n; ++i) chart.AddPoint(1 + i / c.perSecond, 20);  // 1 .. 4 s
    if (!c.byGapStep) chart.AddBreak();
    for (int i = 0; i <= n; ++i) chart.AddPoint(6 + i / c.perSecond, 20);  // 6 .. 9 s
    const auto& d = *chart.Graph()->data();
    EXPECT_EQ(std::count_if(d.constBegin(), d.constEnd(),
                            [](const QCPGraphData& p) { return std::isnan(p.value); }),
              1);
    chart.Chart1()->replot();
    const QImage image = chart.Chart1()->toPixmap().toImage();
    const int y = PixelOf(5, 20).y();
    auto inked = [&](double t) {
      const int x = PixelOf(t, 20).x();
      for (int dy = -1; dy <= 1; ++dy) {
        const QColor p = image.pixelColor(x, y + dy);
        if (p.red() > p.green() + 60 && p.red() > p.blue() + 60) return true;
      }
      return false;
    };
    EXPECT_TRUE(inked(2.5));
    EXPECT_TRUE(inked(7.5));
    for (double t : {4.3, 5.0, 5.7}) EXPECT_FALSE(inked(t)) << "line drawn across the gap at " << t << " s";
  }
  chart.SetGapStep(0);
}

TEST_F(ChartTest, ValueMarksAndEventLines) {
  chart.AddValueMarker(2, 3, "first");
  chart.AddValueMarker(2, 9, "second");
  ASSERT_EQ(chart.ValueMarker()->Count(), 1);
  EXPECT_EQ(chart.ValueMarker()->At(0).text, "first");
  chart.AddEventMarker(4, 0, 1, 0, "e");
  EXPECT_EQ(chart.EventMarkerLines().size(), 1u);
  EXPECT_EQ(chart.EventMarkerLines()[0]->start->coords(), QPointF(4, 0));
  EXPECT_EQ(chart.EventMarkerLines()[0]->end->coords(), QPointF(4, 1));
  chart.DeleteValueMarker(2);
  EXPECT_EQ(chart.ValueMarker()->Count(), 0);
  chart.AddValueMarker(5, 3, "again");
  chart.ClearChart();
  EXPECT_EQ(chart.ValueMarker()->Count(), 0);
  EXPECT_TRUE(chart.EventMarkerLines().empty());
}

TEST_F(ChartTest, MouseActionsPostChartMessages) {
  for (int i = 0; i <= 10; ++i) chart.AddPoint(i, 0);
  chart.Chart1()->replot();
  log.Take();
  const QPoint empty = PixelOf(4.3, 80);  // far from the graph

  Mouse(QEvent::MouseButtonPress, empty, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, empty, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Click, 3, 0}}));
  EXPECT_NEAR(chart.ClickedTime(), 4.3, chart.GetTimePerPixel());
  EXPECT_DOUBLE_EQ(chart.ClickedTime(), std::round(chart.ClickedTime() * 1e4) / 1e4);

  CursorTimeLog sink;  // a double click gives its window the cursor time, before the owner's call
  chart.SetCursorTimeSink(&sink);
  Mouse(QEvent::MouseButtonDblClick, empty, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(sink.times, std::vector<double>{chart.ClickedTime()});
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::DblClick, 3, 1}}));

  // A click on a graph point: its values, then the click at its time; no second click report.
  Mouse(QEvent::MouseButtonPress, PixelOf(6, 0), Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, PixelOf(6, 0), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::PointValues, 3, 0}, {Call::Click, 3, 0}}));
  EXPECT_EQ(chart.ClickedPoint(), QPointF(6, 0));

  // Right-button drag: begin, then a horizontal report after more than 9 pixels and vertical ones.
  Mouse(QEvent::MouseButtonPress, empty, Qt::RightButton, Qt::RightButton);
  Mouse(QEvent::MouseMove, empty + QPoint(5, 0), Qt::NoButton, Qt::RightButton);
  Mouse(QEvent::MouseMove, empty + QPoint(12, 0), Qt::NoButton, Qt::RightButton);
  Mouse(QEvent::MouseButtonRelease, empty + QPoint(12, 0), Qt::RightButton, Qt::NoButton);
  const int h = chart.Chart1()->axisRect()->bottom() - empty.y();
  const int margin = chart.LeftMargin();
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::RightButton, empty.x(), empty.y()},
                                              {Call::VDrag, h, 3},
                                              {Call::HDrag, empty.x() + 12 - margin, 3},
                                              {Call::VDrag, h, 3}}));

  // The wheel: posted without Shift; nothing at all while auto-scaling.
  QWheelEvent wheel(QPointF(empty), chart.Chart1()->mapToGlobal(QPointF(empty)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(chart.Chart1(), &wheel);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Wheel, -120, 0}}));
  chart.SetAutoScale(true);
  QCoreApplication::sendEvent(chart.Chart1(), &wheel);
  EXPECT_TRUE(log.Take().empty());

  // Ctrl: measuring begins on the key, ends on its release while measuring.
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QCoreApplication::sendEvent(chart.Chart1(), &ctrl);
  chart.BeginMeasure();
  QCoreApplication::sendEvent(chart.Chart1(), &ctrl);  // no second begin while measuring
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QCoreApplication::sendEvent(chart.Chart1(), &release);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Ctrl, 0, 0}, {Call::Ctrl, 0, 2}}));
  EXPECT_EQ(chart.MeasurePoint(4), QPointF(4, 0));
  chart.EndMeasure();
  EXPECT_FALSE(chart.IsMeasuring());
}

TEST_F(ChartTest, MarginMessageOnlyWhenTheMarginChanges) {
  const int32_t m = chart.UpdateAxisMargin();
  EXPECT_TRUE(log.Take().empty());
  chart.ValueAxis()->setRange(-123456, 123456);
  const int32_t wide = chart.UpdateAxisMargin();
  EXPECT_GT(wide, m);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Margin, 3, wide}}));
}

TEST_F(ChartTest, MarkTextEditing) {
  chart.AddValueMarker(5, 0, "old");
  chart.Chart1()->replot();
  bool asked = false;
  TRBaseChart::SetMarkerTextEditor([&](QWidget*, bool eventMark, QPoint, QString& text) {
    asked = true;
    EXPECT_FALSE(eventMark);
    EXPECT_EQ(text, "old");
    text = "new";
    return true;
  });
  chart.SetZoomAllowed(true);
  const QPoint at = PixelOf(5, 0);
  Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(chart.ZoomAllowed());  // off while the editor is open
  Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  QCoreApplication::sendPostedEvents(&chart);
  EXPECT_TRUE(asked);
  EXPECT_EQ(chart.ValueMarker()->At(0).text, "new");
  EXPECT_TRUE(chart.ZoomAllowed());  // restored afterwards
  EXPECT_TRUE(log.Take().empty());   // value marks report nothing to the window

  // Right click hides the mark, a left click shows it again.
  Mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
  Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
  EXPECT_TRUE(chart.ValueMarker()->At(0).hidden);
  Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(chart.ValueMarker()->At(0).hidden);
  TRBaseChart::SetMarkerTextEditor(nullptr);
}

TEST_F(ChartTest, PagingAndZoomingTheValueAxis) {
  for (int i = 0; i <= 10; ++i) chart.AddPoint(i, 10 + i);
  chart.SetTimeRange(0, 10);  // 10..20 visible
  chart.ValueAxis()->setRange(0, 100);
  chart.PageTop();
  EXPECT_NEAR(chart.ValueAxis()->range().upper, 20 + 2.2, 1e-9);
  EXPECT_NEAR(chart.ValueAxis()->range().size(), 100, 1e-9);
  chart.PageBottom();
  EXPECT_NEAR(chart.ValueAxis()->range().lower, 10 - 2.2, 1e-9);
  chart.ValueAxis()->setRange(0, 8);
  chart.ZoomInY(false);
  EXPECT_EQ(chart.ValueAxis()->range(), QCPRange(2, 6));
  chart.ZoomOutY(true);
  EXPECT_EQ(chart.ValueAxis()->range(), QCPRange(2, 10));
  chart.ResetY();
  EXPECT_EQ(chart.ValueAxis()->range(), QCPRange(-100, 100));
  EXPECT_FALSE(chart.Chart1AllowScroll(chart.MarkerAxis(), 0, 1));
  EXPECT_FALSE(chart.Chart1AllowScroll(chart.ValueAxis(), 1, 1.0001));
  EXPECT_TRUE(chart.Chart1AllowScroll(chart.ValueAxis(), 1, 1.0003));
}

TEST_F(ChartTest, ScrollToTimeKeepsTheStart) {
  params.StartTime = 2;
  chart.ScrollToTime(3, 0, true);  // 3 - 5 < start
  EXPECT_EQ(chart.TimeAxis()->range(), QCPRange(2, 12));
  EXPECT_EQ(chart.KursorSeries()->start->coords(), QPointF(3, 0));
  EXPECT_EQ(chart.KursorSeries()->end->coords(), QPointF(3, 1));
  chart.ScrollToTime(20, 4, false);
  EXPECT_EQ(chart.TimeAxis()->range(), QCPRange(18, 22));
  chart.HideTimeLine();
  EXPECT_FALSE(chart.KursorSeries()->visible());
}

}  // namespace
