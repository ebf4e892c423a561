// The single-component chart with its extra quantities: axis selection, legend, ranges, zoom,
// the decade hook, the global extremes and printing.
#include "channels/charts/complex_chart.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFile>
#include <QMouseEvent>
#include <QPrinter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>
#include <initializer_list>

#include "channels/charts/chart_marks.h"
#include "channels/printing/base_printing.h"
#include "channels/window_messages.h"
#include "chart_test_support.h"
#include "tools/pdf_text.h"

namespace {

using charttest::Call;
using charttest::Message;
using charttest::MessageLog;
using Axis = TRComplexChart::Axis;

[[maybe_unused]] auto* const kComplexChartEnv =
    ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

// Counts the decade hook.
class CountingChart : public TRComplexChart {
 public:
  void TimeScaleChanged(int32_t kind) override {
    if (kind == 1) ++scaleChanges;
  }
  int scaleChanges = 0;
};

class ComplexChartTest : public ::testing::Test {
 protected:
  void Init(uint8_t kind) {
    params.StartTime = 0;
    params.TimeWindow = 10;
    params.MaxY = 100;
    params.MinY = -100;
    params.ExtraQuantity = kind;
    params.Extra1Min = 0;
    params.Extra1Max = 3000;
    params.Extra2Min = -50;
    params.Extra2Max = 50;
    params.ValueTitle = QStringLiteral("Крутящий момент (Nm)");
    params.Extra1Title = QStringLiteral("Частота вр. (rpm)");
    params.Extra2Title = QStringLiteral("Мощность (kW)");
    chart.resize(800, 400);
    chart.show();
    chart.InitComplexChart(&log, true, &params, 0);
    Deliver();
  }
  // Delivers the chart's own messages (its margin) and lays it out.
  void Deliver() {
    QCoreApplication::sendPostedEvents(&chart, platform::PostedMessage::Type());
    QCoreApplication::sendPostedEvents(&chart, QEvent::MetaCall);  // typed calls of charts and panels
    chart.Chart1()->replot();
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), chart.Chart1()->mapToGlobal(QPointF(at)), button, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(chart.Chart1(), &e);
  }
  void Click(QPoint at) {
    Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }
  int MidY() const { return chart.Chart1()->axisRect()->center().y(); }
  struct Ranges {
    QCPRange t, main, e1, e2;
    bool operator==(const Ranges& o) const { return t == o.t && main == o.main && e1 == o.e1 && e2 == o.e2; }
  };
  Ranges Current() const {
    return Ranges{chart.TimeAxis()->range(), chart.ValueAxis()->range(),
                  chart.Extra1Axis() ? chart.Extra1Axis()->range() : QCPRange(),
                  chart.Extra2Axis() ? chart.Extra2Axis()->range() : QCPRange()};
  }
  // Event marks numbered from 1 in the order given, each at its time with its caption; their count.
  int32_t AddEventMarks(std::initializer_list<std::pair<double, const char*>> events) {
    int32_t number = 0;
    for (const auto& [time, caption] : events)
      chart.AddEventMarker(time, ++number, 0, TColor(0x00FF00), QString::fromUtf8(caption));
    return number;
  }
  void FillData() {
    for (int i = 0; i <= 80; ++i) {
      const double t = i * 0.1;
      chart.AddMainPoint(t, float(10 * std::sin(t)));
      chart.AddExtraPoints(t, float(1000 + i), float(-i));
    }
  }

  ComplexGraphParametrs params;
  CountingChart chart;
  MessageLog log;
};

// The legend's items and the marks keep what they measured between replots; a new name, text or
// font is measured anew, and each curve stands in the legend once.
TEST_F(ComplexChartTest, LegendAndMarksFollowNewTextsAndFonts) {
  Init(2);
  QCPLegend* legend = chart.Chart1()->legend;
  EXPECT_EQ(legend->itemCount(), 3);
  chart.InitComplexChart(&log, true, &params, 0);  // initialised again: no second item
  EXPECT_EQ(legend->itemCount(), 3);
  QCPPlottableLegendItem* item = legend->itemWithPlottable(chart.Extra1Series());
  ASSERT_NE(item, nullptr);
  auto hint = [item] { return static_cast<QCPLayoutElement*>(item)->minimumOuterSizeHint(); };
  const int before = hint().width();
  chart.Extra1Series()->setName(chart.Extra1Series()->name() + QStringLiteral(" и ещё длинный хвост"));
  EXPECT_GT(hint().width(), before);
  QFont big = item->font();
  big.setPointSize(big.pointSize() * 2);
  const int named = hint().height();
  item->setFont(big);
  EXPECT_GT(hint().height(), named);

  TRMarkSeries* marks = chart.Extra1Marks();
  const int i = marks->Add(5, 1500, QStringLiteral("1"), Qt::red);
  Deliver();
  const QRectF small = marks->MarkBox(i);
  ASSERT_FALSE(small.isNull());
  marks->At(i).text = QStringLiteral("1234567890");
  EXPECT_EQ(marks->MarkText(i), QStringLiteral("1234567890"));
  EXPECT_GT(marks->MarkBox(i).width(), small.width());
  QFont markFont;
  markFont.setPointSize(30);
  const QRectF wide = marks->MarkBox(i);
  marks->SetMarkFont(markFont);
  EXPECT_GT(marks->MarkBox(i).height(), wide.height());
}

// A refresh whose values widen the value axis' labels posts the chart its new left margin; the
// chart is drawn once after it, with that margin, not once before it and once again after it.
// A chart that cannot be seen is not drawn until it is shown.
TEST_F(ComplexChartTest, ARefreshDrawsTheChartOnceAndOnlyWhenItCanBeSeen) {
  params.AutoScale = 1;
  params.MinAutoSpan = 1;
  Init(0);
  QCoreApplication::processEvents();
  int replots = 0;
  int marginAtReplot = -1;
  QObject::connect(chart.Chart1(), &QCustomPlot::beforeReplot, [&] {
    ++replots;
    marginAtReplot = chart.Chart1()->axisRect()->margins().left();
  });
  const int narrow = chart.Chart1()->axisRect()->margins().left();
  for (int i = 0; i <= 20; ++i) chart.AddMainPoint(i * 0.1, float(i % 2 == 0 ? -123456.5 : 123456.5));
  chart.FollowPoint(2.0, false);
  QCoreApplication::processEvents();
  EXPECT_EQ(replots, 1);
  EXPECT_GT(marginAtReplot, narrow) << "drawn with the wider margin";
  EXPECT_EQ(marginAtReplot, chart.Chart1()->axisRect()->margins().left());

  // Hidden (a window minimised, a navigator switched off): new points ask for nothing to be drawn.
  chart.hide();
  replots = 0;
  for (int i = 21; i <= 30; ++i) chart.AddMainPoint(i * 0.1, 5);
  chart.FollowPoint(3.0, false);
  QCoreApplication::processEvents();
  EXPECT_EQ(replots, 0);
  chart.show();  // drawn before its first paint, once
  QCoreApplication::processEvents();
  EXPECT_EQ(replots, 1);
}

// Tick labels are kept from replot to replot; a new unit of the axis labels its ticks anew.
TEST_F(ComplexChartTest, TickLabelsFollowTheAxisUnit) {
  Init(2);
  QCPAxis* axis = chart.Extra2Axis();
  ASSERT_NE(axis, nullptr);
  const QLocale locale = chart.Chart1()->locale();
  auto labelled = [&] {
    QVector<double> ticks;
    QVector<QString> texts;
    axis->ticker()->generate(axis->range(), locale, QLatin1Char('g'), axis->numberPrecision(), ticks, nullptr,
                             &texts);
    return std::make_pair(ticks, texts);
  };
  for (double scale : {1.0, 1.0, 1000.0, 1.0}) {
    SCOPED_TRACE(scale);
    chart.SetExtra2Unit(scale, QStringLiteral("Мощность"));
    const auto [ticks, texts] = labelled();
    ASSERT_FALSE(ticks.isEmpty());
    for (int i = 0; i < ticks.size(); ++i)
      EXPECT_EQ(texts[i], locale.toString(ticks[i] / scale, 'g', axis->numberPrecision()));
  }
}

TEST_F(ComplexChartTest, AxesSitSideBySideAndAPressSelectsTheAxisUnderIt) {
  Init(2);
  ASSERT_GT(chart.B2(), 0);
  ASSERT_GT(chart.B1(), chart.B2());
  ASSERT_GT(chart.B0(), chart.B1());
  EXPECT_EQ(chart.LeftMargin(), chart.B0());
  // The drawn axes lie where the boundaries say.
  EXPECT_EQ(chart.Chart1()->axisRect()->left(), chart.B0());
  EXPECT_EQ(chart.Extra1Axis()->offset(), chart.B0() - chart.B1());
  EXPECT_EQ(chart.Extra2Axis()->offset(), chart.B0() - chart.B2());
  struct Case {
    int x;
    Axis axis;
  };
  const Case cases[] = {{0, Axis::None},
                        {chart.B2(), Axis::Extra2},
                        {chart.B2() + 1, Axis::Extra1},
                        {chart.B1(), Axis::Extra1},
                        {chart.B0(), Axis::Main}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    chart.EndSelection();
    Click(QPoint(c.x, MidY()));
    EXPECT_EQ(chart.SelectedAxis(), c.axis);
    EXPECT_EQ(chart.TimerAxis()->isActive(), c.axis != Axis::None);
  }
  // Pressing the selected axis again ends the selection, and the axis has its colour back.
  chart.EndSelection();
  Click(QPoint(chart.B1(), MidY()));
  ASSERT_EQ(chart.SelectedAxis(), Axis::Extra1);
  EXPECT_EQ(chart.AxisColour(Axis::Extra1), QColor(192, 192, 192));  // the first blink step
  Click(QPoint(chart.B1(), MidY()));
  EXPECT_EQ(chart.SelectedAxis(), Axis::None);
  EXPECT_FALSE(chart.TimerAxis()->isActive());
  EXPECT_EQ(chart.AxisColour(Axis::Extra1), QColor(0, 128, 0));
}

// A chart too narrow for three axes and a readable plot folds the second extra axis, then the
// first; the curves stay, and a wider chart shows the axes again. Labels that widen with the data
// (the power reaching tens of thousands) fold an axis the same way.
TEST_F(ComplexChartTest, ANarrowChartFoldsItsExtraAxesBeforeItsPlotGoes) {
  Init(2);
  const int main = chart.B0() - chart.B1(), first = chart.B1() - chart.B2(), second = chart.B2();
  ASSERT_GT(main, 0);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const int rest = chart.width() - chart.Chart1()->width() + chart.Chart1()->axisRect()->margins().right();
  const int all = rest + main + first + second + kReadablePlotWidth;
  struct Case {
    const char* what;
    int width;
    bool firstFolded, secondFolded;
  };
  const Case cases[] = {
      {"room for every axis", all, false, false},
      {"a pixel less: the second folds", all - 1, false, true},
      {"room for two axes", all - second, false, true},
      {"less: both fold", all - second - 1, true, true},
      {"narrower than the main axis and a plot", rest + main + 50, true, true},
      {"wide again: every axis back", 800, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chart.resize(c.width, 400);
    Deliver();
    EXPECT_EQ(chart.ExtraAxisFolded(0), c.firstFolded);
    EXPECT_EQ(chart.ExtraAxisFolded(1), c.secondFolded);
    EXPECT_EQ(chart.Extra1Axis()->visible(), !c.firstFolded);
    EXPECT_EQ(chart.Extra2Axis()->visible(), !c.secondFolded);
    EXPECT_TRUE(chart.Extra1Series()->visible());
    EXPECT_TRUE(chart.Extra2Series()->visible());
    const int shown = main + (c.firstFolded ? 0 : first) + (c.secondFolded ? 0 : second);
    EXPECT_EQ(chart.LeftMargin(), shown);
    if (c.width >= all - second) {
      EXPECT_GE(chart.Chart1()->axisRect()->width(), kReadablePlotWidth);
    }
  }
  // The power's labels widen: at the width that held every axis the second folds.
  chart.resize(all, 400);
  Deliver();
  ASSERT_FALSE(chart.ExtraAxisFolded(1));
  chart.SetExtra2Range(-60000, 60000);
  chart.UpdateAxisMargin();  // as the automatic scaling does after setting the ranges
  Deliver();
  EXPECT_TRUE(chart.ExtraAxisFolded(1));
  EXPECT_GE(chart.Chart1()->axisRect()->width(), kReadablePlotWidth);
  // The chart's least width holds the main axis and a readable plot.
  chart.resize(chart.LeastWidth(), 400);
  Deliver();
  EXPECT_GE(chart.Chart1()->axisRect()->width(), kReadablePlotWidth);
}

TEST_F(ComplexChartTest, HidingTheMainGroupWhileItsAxisBlinksRestoresItsColour) {
  Init(1);
  chart.SelectAxis(Axis::Main);
  chart.TimerAxisTimer();
  chart.TimerAxisTimer();  // silver again
  ASSERT_EQ(chart.AxisColour(Axis::Main), QColor(192, 192, 192));
  chart.ToggleGroup(0);
  EXPECT_EQ(chart.SelectedAxis(), Axis::None);
  EXPECT_FALSE(chart.TimerAxis()->isActive());
  EXPECT_EQ(chart.AxisColour(Axis::Main), QColor(0, 0, 255));
  EXPECT_FALSE(chart.ValueAxis()->visible());
  EXPECT_FALSE(chart.Graph()->visible());
  EXPECT_FALSE(chart.ValueMarker()->visible());
  // The first extra axis takes over the grid.
  EXPECT_TRUE(chart.Extra1Axis()->grid()->visible());
}

TEST_F(ComplexChartTest, ALegendClickSwitchesAWholeGroup) {
  Init(2);
  FillData();
  Deliver();
  QCPPlottableLegendItem* item = chart.Chart1()->legend->itemWithPlottable(chart.Extra1Series());
  ASSERT_NE(item, nullptr);
  const QPoint at = item->rect().center();
  const int marginBefore = chart.B0();
  log.Take();
  Click(at);
  EXPECT_FALSE(chart.Extra1Series()->visible());
  EXPECT_FALSE(chart.Extra1Axis()->visible());
  EXPECT_FALSE(chart.Extra1Marks()->visible());
  std::array<uint8_t, 3> bytes{};
  EXPECT_EQ(chart.GetSeriesVisible(bytes), 0);
  EXPECT_EQ(bytes, (std::array<uint8_t, 3>{2, 0, 2}));
  EXPECT_LT(chart.B0(), marginBefore);  // the hidden axis gives its room back
  // A legend click is no chart click.
  for (const Message& m : log.Take()) EXPECT_NE(m.call, Call::Click);
  Deliver();
  Click(chart.Chart1()->legend->itemWithPlottable(chart.Extra1Series())->rect().center());
  EXPECT_TRUE(chart.Extra1Series()->visible());
  EXPECT_TRUE(chart.Extra1Axis()->visible());
  EXPECT_TRUE(chart.Extra1Marks()->visible());
  EXPECT_EQ(params.SeriesVisible, (std::array<uint8_t, 3>{2, 2, 2}));

  TRComplexChart fresh;
  EXPECT_EQ(fresh.GetSeriesVisible(bytes), -1);
}

TEST_F(ComplexChartTest, ExtraRangesPutTheirMarginAboveOrBelow) {
  struct Case {
    const char* what;
    float minAutoSpan;
    double min, max;
    QCPRange first, second;
  };
  const Case cases[] = {
      {"margin 10 %", 0, 0, 10, QCPRange(-0.25, 10.75), QCPRange(-0.75, 10.25)},
      {"smallest span", 20, 0, 10, QCPRange(-2.5, 17.5), QCPRange(-7.5, 12.5)},
  };
  Init(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    params.Extra1MinAutoSpan = c.minAutoSpan;
    params.Extra2MinAutoSpan = c.minAutoSpan;
    chart.SetExtra1Range(c.min, c.max);
    chart.SetExtra2Range(c.min, c.max);
    EXPECT_NEAR(chart.Extra1Axis()->range().lower, c.first.lower, 1e-9);
    EXPECT_NEAR(chart.Extra1Axis()->range().upper, c.first.upper, 1e-9);
    EXPECT_NEAR(chart.Extra2Axis()->range().lower, c.second.lower, 1e-9);
    EXPECT_NEAR(chart.Extra2Axis()->range().upper, c.second.upper, 1e-9);
  }
  // Auto-scaled from the data: the main axis keeps its symmetric margins.
  params.Extra1MinAutoSpan = params.Extra2MinAutoSpan = 0;
  chart.SetAutoScale(true);
  for (int i = 0; i <= 10; ++i) {
    chart.AddMainPoint(i, float(i));
    chart.AddExtraPoints(i, float(i), float(i));
  }
  chart.FollowPoint(10, false);
  EXPECT_NEAR(chart.ValueAxis()->range().lower, -0.5, 1e-9);
  EXPECT_NEAR(chart.ValueAxis()->range().upper, 10.5, 1e-9);
  EXPECT_NEAR(chart.Extra1Axis()->range().upper, 10.75, 1e-9);
  EXPECT_NEAR(chart.Extra2Axis()->range().lower, -0.75, 1e-9);
}

TEST_F(ComplexChartTest, WithAutoScaleTheWheelDragAndZoomDoNothing) {
  Init(2);
  FillData();
  chart.SetAutoScale(true);
  EXPECT_FALSE(chart.ZoomAllowed());
  Deliver();
  const Ranges before = Current();
  const QPoint mid = chart.Chart1()->axisRect()->center();
  QWheelEvent wheel(QPointF(mid), chart.Chart1()->mapToGlobal(QPointF(mid)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(chart.Chart1(), &wheel);
  Mouse(QEvent::MouseButtonPress, mid, Qt::RightButton, Qt::RightButton);
  Mouse(QEvent::MouseMove, mid + QPoint(0, 60), Qt::NoButton, Qt::RightButton);
  Mouse(QEvent::MouseButtonRelease, mid + QPoint(0, 60), Qt::RightButton, Qt::NoButton);
  chart.Chart1Zoom(QRect(mid - QPoint(50, 50), mid + QPoint(50, 50)));
  EXPECT_TRUE(Current() == before);

  // Without AutoScale the same wheel zooms every axis, the drag moves them.
  chart.SetAutoScale(false);
  QCoreApplication::sendEvent(chart.Chart1(), &wheel);
  const Ranges zoomed = Current();
  EXPECT_DOUBLE_EQ(zoomed.main.size(), before.main.size() / 2);
  EXPECT_DOUBLE_EQ(zoomed.e1.lower, before.e1.lower);  // the first extra axis anchored at its minimum
  EXPECT_DOUBLE_EQ(zoomed.e2.size(), before.e2.size() / 2);
}

TEST_F(ComplexChartTest, ZoomRectangleAndItsUndoCoverEveryAxis) {
  Init(2);
  FillData();
  Deliver();
  log.Take();
  const Ranges before = Current();
  const QRect plot = chart.Chart1()->axisRect()->rect();
  const QPoint from = plot.topLeft() + QPoint(100, 40);
  const QPoint to = from + QPoint(200, 100);
  // A drag to the right zooms.
  Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  const Ranges zoomed = Current();
  EXPECT_NEAR(zoomed.t.lower, before.t.lower + 100 * before.t.size() / plot.width(), before.t.size() / 100);
  for (auto [b, z] : {std::pair{before.main, zoomed.main}, {before.e1, zoomed.e1}, {before.e2, zoomed.e2}})
    EXPECT_NEAR(z.size(), b.size() * 100 / plot.height(), b.size() / 50);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Zoomed, 0, 0}}));
  // A second zoom, then a drag to the left restores the ranges of the first.
  chart.Chart1Zoom(QRect(from, to));
  Mouse(QEvent::MouseButtonPress, to, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(Current() == before);
}

TEST_F(ComplexChartTest, DecadeHookStepsOncePerThresholdAndStopsAtTheLast) {
  Init(0);
  chart.FollowPoint(150, true);
  EXPECT_EQ(chart.DecadeCounter(), 1);
  chart.FollowPoint(150, true);
  EXPECT_EQ(chart.DecadeCounter(), 2);
  chart.FollowPoint(150, true);
  EXPECT_EQ(chart.DecadeCounter(), 2);
  for (int i = 0; i < 10; ++i) chart.FollowPoint(2e6, true);
  EXPECT_EQ(chart.DecadeCounter(), 6);
  EXPECT_EQ(chart.scaleChanges, 6);
  // A new measurement (guide flag) starts again.
  chart.InitComplexChart(&log, true, &params, 0);
  EXPECT_EQ(chart.DecadeCounter(), 0);
}

TEST_F(ComplexChartTest, MainPointsKeepTheHistoryBoundAndTheRunningScale) {
  Init(1);
  chart.SetHistoryLimit(1000);
  chart.SetAutoScale(true);
  for (int i = 0; i < 3000; ++i) {
    chart.AddMainPoint(i * 0.001, i < 2990 ? 1.f : 50.f);
    if (i % 100 == 99) chart.FollowPoint(i * 0.001, false);
  }
  chart.FollowPoint(2.999, false);
  EXPECT_LE(chart.Graph()->dataCount(), 1000 + 1000 / 16 + 1);
  EXPECT_GE(chart.ValueAxis()->range().upper, 50);
}

TEST_F(ComplexChartTest, GlobalExtremumsByKind) {
  for (uint8_t kind : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(kind));
    CountingChart c;
    params.ExtraQuantity = kind;
    c.InitComplexChart(&log, false, &params, 0);
    GlobalExtremums e;
    e.maxima.fill(-1);
    c.GetGlobalExtremums(e);  // empty graph: nothing touched
    EXPECT_EQ(e.maxima, (std::array<float, 8>{-1, -1, -1, -1, -1, -1, -1, -1}));
    for (int i = 0; i < 10; ++i) {
      c.AddMainPoint(i, float(i == 3 ? 50 : i == 7 ? -20 : 1));
      c.AddExtraPoints(i, float(100 + i), float(-i));
    }
    c.GetGlobalExtremums(e);
    EXPECT_EQ(e.maxima[0], 50);
    EXPECT_EQ(e.maxTimes[0], 3);
    EXPECT_EQ(e.minima[0], -20);
    EXPECT_EQ(e.minTimes[0], 7);
    EXPECT_EQ(e.maxima[6], kind >= 1 ? 109.f : -1.f);
    EXPECT_EQ(e.maxima[7], kind >= 2 ? 0.f : -1.f);
    EXPECT_EQ(e.minTimes[7], kind >= 2 ? 9.0 : 0.0);
    EXPECT_EQ(e.maxima[1], -1);
  }
}

TEST_F(ComplexChartTest, EventMarksCarryTheirNumberAndAPaddedCaption) {
  Init(1);
  chart.AddEventMarker(2.5, 4, 0, TColor(0x0000FF), QStringLiteral("Start"));
  ASSERT_EQ(chart.EventMarker()->Count(), 1);
  const QString text = chart.EventMarker()->At(0).text;
  EXPECT_EQ(text.size(), 100);
  EXPECT_TRUE(text.startsWith(QStringLiteral("5.Start ")));
  EXPECT_EQ(chart.EventMarker()->ArrowLength(), 350);
  chart.AddExtra1ValueMarker(1, 2, TColor(0x008000), QStringLiteral("max"));
  chart.AddExtra1ValueMarker(1, 3, TColor(0x008000), QStringLiteral("again"));
  EXPECT_EQ(chart.Extra1Marks()->Count(), 1);
  chart.DeleteExtra1ValueMarker(1);
  EXPECT_EQ(chart.Extra1Marks()->Count(), 0);
}

// An event's mark stands on its end beside its line and says its whole caption: the blanks that
// pad the caption take no room, a caption longer than the plot is high goes on more lines, and
// marks too close for their boxes stand side by side, each whole, none over another. A recorded
// experiment's events in a short chart (a window at 1024x768) and in a tall one, close together
// on a minute's time axis.
TEST_F(ComplexChartTest, EventMarksShowTheirWholeCaptions) {
  Init(1);
  chart.TimeAxis()->setRange(0, 60);
  const int32_t marks = AddEventMarks({{0, "[0.00s] Начало записи в файл"},
                                       {2.31, "[2.31s] Запись в файл приостановлена"},
                                       {3.77, "[3.77s] Запись в файл продолжена"},
                                       {4.97, "[4.97s] Нагрузка"},
                                       {7.02, "[7.02s] Конец записи в файл"}});
  for (int height : {230, 400, 600}) {
    SCOPED_TRACE(height);
    chart.resize(700, height);
    Deliver();
    const QRectF plot = QRectF(chart.Chart1()->axisRect()->rect());
    const QVariantList placed = chart.EventMarker()->PlacedMarks();
    ASSERT_EQ(placed.size(), qsizetype(marks));
    std::vector<QRectF> boxes;
    for (const QVariant& v : placed) {
      const QVariantMap m = v.toMap();
      const QString text = m.value(QStringLiteral("text")).toString();
      const QString whole = m.value(QStringLiteral("whole")).toString();
      EXPECT_FALSE(whole.endsWith(QLatin1Char(' ')));
      EXPECT_EQ(text.simplified(), whole.simplified()) << text.toStdString();
      const QRectF box = m.value(QStringLiteral("box")).toRectF();
      EXPECT_TRUE(plot.contains(box)) << text.toStdString();
      // On its end: the text's lines run up the box, inside its frame.
      const QFontMetrics fm(m.value(QStringLiteral("font")).value<QFont>());
      const QRect ink = fm.boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::AlignTop, text);
      EXPECT_LE(ink.width(), box.height() - 4) << text.toStdString();
      EXPECT_LE(ink.height(), box.width() - 4) << text.toStdString();
      for (const QRectF& other : boxes) EXPECT_FALSE(other.intersects(box)) << text.toStdString();
      boxes.push_back(box);
    }
  }
}

// The legend is drawn over the plot: it never hides a mark's text. In a window of eight channels
// the marks of a recording's first seconds reach the plot's right side, where the legend stands;
// it then gives way (the axes' colours name the quantities), and shows again where the marks
// leave it room.
TEST_F(ComplexChartTest, TheLegendNeverCoversAMark) {
  Init(2);
  AddEventMarks({{0, "[0.00s] Начало измерений"},
                 {3.70, "[3.70s] Начало записи в файл"},
                 {5.97, "[5.97s] Запись в файл приостановлена"},
                 {7.48, "[7.48s] Запись в файл продолжена"},
                 {8.65, "[8.65s] Нагрузка"},
                 {10.76, "[10.76s] Конец записи в файл"}});
  const struct Case {
    int width, height;
    double span;       // the time axis shows 0..span
    bool legendShown;  // whether the legend has room beside the marks
  } cases[] = {{480, 190, 60, false}, {800, 400, 60, true}, {480, 190, 60, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", 0.." << c.span << " s");
    chart.resize(c.width, c.height);
    chart.TimeAxis()->setRange(0, c.span);
    Deliver();
    QCPLegend* legend = chart.Chart1()->legend;
    EXPECT_EQ(legend->visible(), c.legendShown);
    if (!legend->visible()) continue;
    const QRectF shown = QRectF(legend->outerRect()).adjusted(1, 1, -1, -1);
    for (const QVariant& v : chart.EventMarker()->PlacedMarks()) {
      const QVariantMap m = v.toMap();
      EXPECT_FALSE(m.value(QStringLiteral("box")).toRectF().adjusted(1, 1, -1, -1).intersects(shown))
          << m.value(QStringLiteral("text")).toString().toStdString();
    }
  }
}

// Marks and their labels stand above the curves, on the screen and in print: a fast signal on
// every axis (its curves added after the marks were made, as the extra quantities are) crosses
// the marks' boxes, and not one pixel of a curve lies inside a label.
TEST_F(ComplexChartTest, TheCurvesNeverCrossAMarksLabel) {
  Init(2);
  AddEventMarks({{1.0, "[1.00s] Начало записи в файл"},
                 {4.0, "[4.00s] Нагрузка"},
                 {7.5, "[7.50s] Конец записи в файл"}});
  chart.AddExtra1ValueMarker(5.2, 1500, TColor(0x008000), QStringLiteral("max"));
  const QColor curve(255, 0, 255);
  QCustomPlot* plot = chart.Chart1();
  ASSERT_EQ(plot->plottableCount(), 3);
  for (int i = 0; i < plot->plottableCount(); ++i) plot->plottable(i)->setPen(QPen(curve, 3));
  for (int i = 0; i <= 400; ++i) {  // a zig-zag over the whole height of every axis, 40 per second
    const double t = i * 0.025;
    const float up = i % 2 == 0 ? 1.0F : -1.0F;
    chart.AddMainPoint(t, 95 * up);
    chart.AddExtraPoints(t, 1500 + 1450 * up, 45 * up);
  }
  chart.TimeAxis()->setRange(0, 10);
  Deliver();
  std::vector<QRect> labels;
  for (const TRMarkSeries* marks : {chart.EventMarker(), chart.Extra1Marks()})
    for (const QVariant& v : marks->PlacedMarks())
      labels.push_back(
          v.toMap().value(QStringLiteral("box")).toRectF().toAlignedRect().adjusted(2, 2, -2, -2));
  ASSERT_EQ(labels.size(), 4u);
  const struct {
    const char* name;
    QImage image;
  } pictures[] = {{"on the screen", plot->grab().toImage()},
                  {"in print", plot->toPixmap(plot->width(), plot->height()).toImage()}};
  for (const auto& picture : pictures) {
    for (const QRect& label : labels) {
      int crossed = 0;
      for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
          if (picture.image.pixelColor(x, y) == curve) ++crossed;
      EXPECT_EQ(crossed, 0) << picture.name << ": the label at " << label.x() << "," << label.y();
    }
  }
}

TEST_F(ComplexChartTest, AClickOnAnExtraPointReportsItsValues) {
  Init(2);
  chart.AddExtraPoints(5, 1500, 10);
  Deliver();
  log.Take();
  const QPoint at(int(std::lround(chart.TimeAxis()->coordToPixel(5))),
                  int(std::lround(chart.Extra2Axis()->coordToPixel(10))));
  Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(chart.ClickedPoint(), QPointF(5, 10));
  const std::vector<Message> posted = log.Take();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.front(), (Message{Call::PointValues, 0, 2}));
  Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

TEST_F(ComplexChartTest, PrintsToPdfWithTheThreeAxisTitles) {
  Init(2);
  FillData();
  Deliver();
  QTemporaryDir dir;
  const QString file = dir.filePath("complex.pdf");
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(file);
  QPointer<TFComplexPrinting> form =
      chart.PrintTo(std::move(printer), QStringLiteral("Канал 1"), QString(), 45000.5);
  ASSERT_FALSE(form.isNull());
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const pdftext::Document doc = pdftext::Read(pdf.readAll());
  QString all = doc.runs.join(QString());
  all.removeIf([](QChar c) { return c.isSpace(); });
  for (const char* unit : {"Nm", "rpm", "kW", "Канал1"})
    EXPECT_TRUE(all.contains(QString::fromUtf8(unit))) << unit << "\n" << all.toStdString();
  // No temporary picture file anywhere.
  EXPECT_FALSE(QFile::exists(QStringLiteral("ChartPrintedFile.wmf")));
}

TEST(ComplexChartSaveTest, AnotherExtensionGetsTheFiltersOne) {
  struct Case {
    const char* name;
    const char* filter;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/a.bmp", "pdf", "/tmp/a.bmp"},     {"/tmp/a.PDF", "bmp", "/tmp/a.PDF"},
      {"/tmp/a.wmf", "pdf", "/tmp/a.pdf"},     {"/tmp/a", "bmp", "/tmp/a.bmp"},
      {"/tmp/a.b.wmf", "bmp", "/tmp/a.b.bmp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TRComplexChart::SaveFileName(QString::fromUtf8(c.name), QString::fromUtf8(c.filter)),
              QString::fromUtf8(c.expected));
}

}  // namespace
