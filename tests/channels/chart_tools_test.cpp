// Tool windows of the charts: average load, global extremes, the mark-text editor, the gyroscope.
#include "channels/charts/chart_tools.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include "channels/charts/chart_marks.h"
#include "channels/charts/complex_chart.h"
#include "channels/recording/channel_config.h"
#include "channels/window_messages.h"
#include "chart_test_support.h"

namespace {

using charttest::Call;
using charttest::Message;
using charttest::MessageLog;

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// environment. Several test files of one program may register one each: SetUp creates the
// QApplication only when none exists, so the later ones do nothing.
[[maybe_unused]] auto* const kChartToolsEnv =
    ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

struct Point {
  double t;
  double v;
};

// The graph belongs to the local plot and is deleted with it, so the load is computed before the
// function returns and no graph pointer leaves it.
AverageLoad LoadOf(const std::vector<Point>& points) {
  QCustomPlot plot;
  QCPGraph* g = plot.addGraph();
  for (const Point& p : points) g->addData(p.t, p.v);
  return ComputeAverageLoad(g);
}

TEST(AverageLoadTest, ExtremeAndAverageOverTheFollowingSixTenths) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    bool evaluated;
    // A magnitude: an extreme of -5 is expected here as 5.
    float maximum;
    double time;
    bool hasAverage;
    float average;
  };
  // The average is the mean magnitude of the points from the extreme to 0.6 s after it. In the
  // second case 8, 4 and 3 at 0.2, 0.5 and 0.8 s give 15 / 3 = 5, and the point at 0.81 s is
  // already outside. In the tie, -5 at 0.3 s wins over the earlier 5, and (5 + 3) / 2 = 4. In the
  // first case the closing 0 at 1.2 s, though within 0.6 s of the peak, does not lower the average
  // of 100.
  const Case cases[] = {
      {"largest", {{0, 1}, {0.2, 8}, {0.5, 4}, {0.8, 3}, {0.9, 100}, {1.2, 0}}, true, 100, 0.9, true, 100},
      {"window of 0.6 s", {{0, 1}, {0.2, 8}, {0.5, 4}, {0.8, 3}, {0.81, 0}, {1.0, 1}}, true, 8, 0.2, true, 5},
      {"a tie takes the minimum", {{0, 0}, {0.1, 5}, {0.3, -5}, {0.4, -3}, {1.0, 0}}, true, 5, 0.3, true, 4},
      {"1.0 s is evaluated", {{0, 2}, {1.0, 1}}, true, 2, 0, true, 2},
      {"0.99 s is not", {{0, 2}, {0.99, 1}}, false, 0, 0, false, 0},
      {"extreme on the last point", {{0, 1}, {0.5, 2}, {1.5, 9}}, true, 9, 1.5, false, 0},
      {"empty", {}, false, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AverageLoad r = LoadOf(c.points);
    EXPECT_EQ(r.evaluated, c.evaluated);
    // The values are floats and are compared with float tolerance; the time is a double and is
    // held to the tighter double one.
    EXPECT_FLOAT_EQ(r.maximum, c.maximum);
    EXPECT_DOUBLE_EQ(r.time, c.time);
    EXPECT_EQ(r.hasAverage, c.hasAverage);
    EXPECT_FLOAT_EQ(r.average, c.average);
  }
}

TEST(AverageLoadTest, TheWindowShowsTheMaximumAndNoAverageAfterALastPointExtreme) {
  GraphParametrs params;
  // Gives two decimals, so 9.5 is shown as 9.50.
  params.Decimals = -2;
  AverageLoad load;
  load.evaluated = true;
  load.maximum = 9.5f;
  TFInformaton window(nullptr, load, QPoint(10, 20), params);
  // Called directly because the window is never shown here; the labels are read after it.
  window.FormShow();
  EXPECT_EQ(window.LMaximumValue->text(), QStringLiteral("9.50"));
  EXPECT_TRUE(window.LAverageValue->text().isEmpty());
  load.hasAverage = true;
  load.average = 4.25f;
  TFInformaton second(nullptr, load, QPoint(10, 20), params);
  second.FormShow();
  EXPECT_EQ(second.LAverageValue->text(), QStringLiteral("4.25"));
}

TEST(AverageLoadTest, TheChartCentresOnTheExtremeAndOpensTheWindow) {
  ComplexGraphParametrs params;
  params.TimeWindow = 4;
  params.MaxY = 10;
  // Declared before the chart, so it is destroyed after it and the chart's owner pointer stays
  // valid for the chart's whole life.
  MessageLog log;
  TRComplexChart chart;
  chart.resize(600, 300);
  chart.InitComplexChart(&log, false, &params, 0);
  // 101 points over 0 to 10 s with the single peak at 50 * 0.1 = 5.0 s. The view must move back to
  // centre there, since the window is 4 s wide and the feed runs on to 10 s.
  for (int i = 0; i <= 100; ++i) chart.AddMainPoint(i * 0.1, i == 50 ? 30.f : 1.f);
  // The call returns with the modal window still open, so the test can inspect and close it.
  // QPointer turns null if the window is deleted.
  QPointer<TFInformaton> window = chart.ShowAverageLoad();
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isModal());
  EXPECT_DOUBLE_EQ(chart.TimeAxis()->range().center(), 5.0);
  EXPECT_TRUE(chart.KursorSeries()->visible());
  window->close();
}

class GlobalExtremesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global to the process; resetting them keeps an earlier test's changes out
    // of the number formats and captions.
    GlobalSettingsRecord() = GlobalSettings{};
    // Only slots 0, 6 and 7 are filled, each with its own value and time, so a row that reads the
    // wrong slot shows a wrong text. Rows come in maximum/minimum pairs: 0 and 1 from slot 0, 2
    // and 3 from slot 6, 4 and 5 from slot 7.
    values.maxima = {50.5f, 0, 0, 0, 0, 0, 1234.4f, -999.94f};
    values.maxTimes = {1.5, 0, 0, 0, 0, 0, 2.25, 3.125};
    values.minima = {-20.25f, 0, 0, 0, 0, 0, 5.5f, -2000.4f};
    values.minTimes = {7.0, 0, 0, 0, 0, 0, 8.5, 9.75};
    params.Decimals = -2;
  }
  GlobalExtremums values;
  ComplexGraphParametrs params;
  MessageLog log;
};

TEST_F(GlobalExtremesTest, RowsByKind) {
  struct Case {
    uint8_t kind;
    bool speed;
    bool power;
    const char* speedCaption;
  };
  const Case cases[] = {
      {0, false, false, "  Максимальная частота вращения"},
      {1, true, false, "  Максимальный угол поворота"},
      {2, true, true, "  Максимальная частота вращения"},
      {3, true, false, "  Максимальный угол поворота"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    params.ExtraQuantity = c.kind;
    TFInformaton2 w(&log, values, params);
    w.FormShow();
    // isVisibleTo tells whether the row would appear if the window were shown, so the check works
    // without showing it.
    EXPECT_TRUE(w.Rows[0]->isVisibleTo(&w));
    EXPECT_EQ(w.Rows[2]->isVisibleTo(&w), c.speed);
    EXPECT_EQ(w.Rows[3]->isVisibleTo(&w), c.speed);
    EXPECT_EQ(w.Rows[4]->isVisibleTo(&w), c.power);
    EXPECT_EQ(w.Captions[2]->text(), QString::fromUtf8(c.speedCaption));
    EXPECT_EQ(w.TimeLabels[0]->text(), QStringLiteral("1.5000"));
    EXPECT_EQ(w.ValueLabels[0]->text(), QStringLiteral("50.50"));
    EXPECT_EQ(w.ValueLabels[1]->text(), QStringLiteral("-20.25"));
    if (c.speed) {
      EXPECT_EQ(w.ValueLabels[2]->text(), QStringLiteral("1234"));  // 1000 or more: no decimals
      EXPECT_EQ(w.ValueLabels[3]->text(), QStringLiteral("5.5"));
    }
    if (c.power) {
      EXPECT_EQ(w.ValueLabels[4]->text(), QStringLiteral("-999.9"));  // by magnitude
      EXPECT_EQ(w.ValueLabels[5]->text(), QStringLiteral("-2000"));
    }
  }
}

TEST_F(GlobalExtremesTest, ARowClickPostsItsTimeAndMarkingCloses) {
  params.ExtraQuantity = 2;
  TFInformaton2 w(&log, values, params);
  // In row order, maximum then minimum for each quantity. The loop indexes this by tag, so it
  // needs an entry for each of the kRows rows.
  const double times[] = {1.5, 7.0, 2.25, 8.5, 3.125, 9.75};
  for (int tag = 0; tag < TFInformaton2::kRows; ++tag) {
    w.PMaxMomentClick(tag);
    EXPECT_DOUBLE_EQ(w.ChosenTime(), times[tag]);
    // The posted click carries only 11 and 0, which is why the time is checked through ChosenTime.
    // Take also empties the log, so each pass sees just its own message.
    EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Click, 11, 0}}));
  }
  w.BBMarkingClick();
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::MarkExtremums, 0, 0}}));
  EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST(PointMarkerEditorTest, EventMarksArePaddedValueMarksKeptAsTyped) {
  struct Case {
    bool eventMark;
    const char* typed;
    QString expected;
  };
  const Case cases[] = {
      {true, "abc", QStringLiteral("abc") + QString(97, QLatin1Char(' '))},
      {true, "", QString(100, QLatin1Char(' '))},
      {true, nullptr, QString(100, QLatin1Char('x'))},  // 120 characters cut to 100
      {false, "max 12.5 ", QStringLiteral("max 12.5 ")},
  };
  for (const Case& c : cases) {
    QString text = QStringLiteral("old");
    // The editor writes its result through the pointer when OK is clicked, so the string is
    // declared first and outlives it.
    TFPointMarkerEditor editor(nullptr, c.eventMark, 10, 10, &text);
    EXPECT_EQ(editor.EditorMemo->toPlainText(), QStringLiteral("old"));
    EXPECT_EQ(editor.EditorMemo->textCursor().position(), 3);
    editor.EditorMemo->setPlainText(c.typed ? QString::fromUtf8(c.typed) : QString(120, QLatin1Char('x')));
    editor.BBOkClick();
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
  }
}

TEST(PointMarkerEditorTest, StaysOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QString text;
  // The coordinates go in as top, then left: 30, 40 below ends up at QPoint(40, 30). Here only a
  // few pixels remain to the corner, so the window has to be shifted back.
  TFPointMarkerEditor near(nullptr, false, screen.bottom() - 5, screen.right() - 5, &text);
  EXPECT_TRUE(screen.contains(near.frameGeometry().topLeft()));
  // QRect::right() is the last pixel inside, left + width - 1, hence the + 1 when comparing with x
  // + width.
  EXPECT_LE(near.x() + near.width(), screen.right() + 1);
  EXPECT_LE(near.y() + near.height(), screen.bottom() + 1);
  TFPointMarkerEditor inside(nullptr, false, 30, 40, &text);
  EXPECT_EQ(inside.pos(), QPoint(40, 30));
}

TEST(GyroscopeTest, ToolSquareIsLimited) {
  TRGyroscope g(nullptr, 60, 0, 1, 2, 3);
  EXPECT_DOUBLE_EQ(g.ToolHalfSide(), 0.5);
  // The half side is the magnitude of the first value held within 0.5 to 20: 0.1 rises to 0.5, -7
  // becomes 7, 35 drops to 20 and 3.25 passes unchanged. The second value, 99, leaves it
  // unaffected.
  const std::pair<float, double> cases[] = {{0.1f, 0.5}, {-7.f, 7.0}, {35.f, 20.0}, {3.25f, 3.25}};
  for (const auto& [value, half] : cases) {
    const float v[2] = {value, 99};
    g.ShowToolPosition(1.0, v);
    EXPECT_DOUBLE_EQ(g.ToolHalfSide(), half) << value;
  }
  EXPECT_EQ(TRGyroscope::PPeepSightCanResize(300, 200), QSize(222, 214));
}

TEST(MarkerEditorHookTest, AClickOnAValueMarkEditsItsTextThroughTheToolWindow) {
  InstallPointMarkerEditor();
  ComplexGraphParametrs params;
  params.TimeWindow = 10;
  params.MaxY = 10;
  params.MinY = -10;
  MessageLog log;
  TRComplexChart chart;
  chart.resize(600, 300);
  chart.show();
  chart.InitComplexChart(&log, false, &params, 0);
  chart.AddValueMarker(5, 2, QStringLiteral("max"));
  // sendPostedEvents with a type delivers that type alone, so the two kinds of queued call need a
  // pass each. Both run before the replot, so it draws the state they leave.
  QCoreApplication::sendPostedEvents(&chart, platform::PostedMessage::Type());
  QCoreApplication::sendPostedEvents(&chart, QEvent::MetaCall);  // typed calls of charts and panels
  chart.Chart1()->replot();
  const QPoint at = chart.ValueMarker()->MarkBox(0).center().toPoint();
  // Queued before the click because the modal editor holds up the test until it closes. The timer
  // fires inside the editor's own event loop, types the new text and presses OK, which lets the
  // test go on.
  QTimer::singleShot(0, [] {
    auto* editor = qobject_cast<TFPointMarkerEditor*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    editor->EditorMemo->setPlainText(QStringLiteral("peak"));
    editor->BBOkClick();
  });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), chart.Chart1()->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(chart.Chart1(), &press);
  QCoreApplication::sendPostedEvents(&chart, platform::PostedMessage::Type());
  QCoreApplication::sendPostedEvents(&chart, QEvent::MetaCall);  // typed calls of charts and panels
  EXPECT_EQ(chart.ValueMarker()->At(0).text, QStringLiteral("peak"));
  // The hook is static and shared by the charts, so it is cleared to keep later tests from opening
  // a modal editor.
  TRBaseChart::SetMarkerTextEditor({});
}

}  // namespace
