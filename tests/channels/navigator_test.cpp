// The navigator (scroll maths, clicks, bounded overview), the component frame and the
// component-parameter dialog.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QFontMetrics>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <vector>

#include "channels/charts/base_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/dialogs/one_sensor_param.h"
#include "channels/recording/channel_config.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_complex.h"
#include "channels/window/value_one_sensor.h"
#include "channels/window_messages.h"
#include "chart_test_support.h"

namespace {

using charttest::Call;
using charttest::CursorTimeLog;
using charttest::Message;
using charttest::MessageLog;

// Registration happens during static initialisation, ahead of RUN_ALL_TESTS, and GoogleTest takes
// ownership of the object. The pointer exists only to have an initialiser to run.
[[maybe_unused]] auto* const kNavigatorEnv =
    ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

// sendEvent delivers the event before it returns, so a test can check the effect at once and the
// event can live on the stack. On release the set of held buttons is empty, because Qt's buttons()
// no longer includes the button that was let go.
void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params.StartTime = 0;
    params.TimeWindow = 10;
    params.MinY = -100;
    params.MaxY = 100;
    // The tests turn times into pixels with coordToPixel, so the panel is sized, shown,
    // initialised and replotted first; without a layout those pixels would be meaningless.
    nav.resize(537, 106);
    nav.show();
    nav.InitNavigator(&log, &params);
    nav.SelectSeries(0);
    nav.ChartNavigator()->replot();
  }

  // The navigator is given pointers to params and log. It is declared last and so destroyed first,
  // while both still exist.
  GraphParametrs params;
  MessageLog log;
  TRNavigatorPanel nav;
};

// The steps build on one another: each starts from the scroll state the one before left, so a row
// cannot be moved or removed without working out the later ones again.
TEST_F(NavigatorTest, ScrollMathsTable) {
  using Code = TRNavigatorPanel::ScrollCode;
  struct Step {
    const char* what;
    std::function<void()> act;
    // Expected values after the step: the largest scroll position, the page size, the current
    // position and the end of the time axis.
    int max, page, position;
    double axisMax;
  };
  const Step steps[] = {
      {"value inside the axis", [&] { nav.AddValue(0, 5, 1); }, 0, 10, 0, 10},
      {"value at the axis end extends", [&] { nav.AddValue(0, 10, 1); }, 1, 10, 1, 10},
      {"nine more beyond",
       [&] {
         // Each of the nine values lies past the axis end, so the maximum grows by one each time,
         // from 1 to 10, and the position follows the end. The next row goes back inside: 9.5 of
         // 19 seconds at a maximum of 10 is position 5. Likewise the cursor at 200 of 400 seconds
         // gives 105 of 210.
         for (int t = 11; t <= 19; ++t) nav.AddValue(0, t, 1);
       },
       10, 1, 10, 19},
      {"value inside again", [&] { nav.AddValue(0, 9.5, 1); }, 10, 10, 5, 19},
      {"extension below 100 steps", [&] { nav.ExtendTimeAxis(100); }, 10, 10, 5, 19},
      {"extension", [&] { nav.ExtendTimeAxis(400); }, 210, 21, 210, 400},
      {"cursor", [&] { nav.ShowCursor(200); }, 210, 21, 105, 400},
      {"line up jumps to the start", [&] { nav.NavigatorScrollBarScroll(Code::LineUp); }, 210, 21, 0, 400},
      {"page down", [&] { nav.NavigatorScrollBarScroll(Code::PageDown); }, 210, 21, 21, 400},
      {"line down jumps to the end", [&] { nav.NavigatorScrollBarScroll(Code::LineDown); }, 210, 21, 210,
       400},
      {"page up", [&] { nav.NavigatorScrollBarScroll(Code::PageUp); }, 210, 21, 189, 400},
      {"page down stops at the end",
       [&] {
         // The first page goes from 189 to 210, which is the maximum; the second has nowhere to go
         // and must leave the position there.
         nav.NavigatorScrollBarScroll(Code::PageDown);
         nav.NavigatorScrollBarScroll(Code::PageDown);
       },
       210, 21, 210, 400},
      {"other codes change nothing", [&] { nav.NavigatorScrollBarScroll(Code::Track); }, 210, 21, 210, 400},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(nav.ScrollMax(), s.max) << s.what;
    EXPECT_EQ(nav.PageSize(), s.page) << s.what;
    EXPECT_EQ(nav.Position(), s.position) << s.what;
    EXPECT_DOUBLE_EQ(nav.AxisMax(), s.axisMax) << s.what;
    // The scroll bar shows the model.
    EXPECT_EQ(nav.NavigatorScrollBar()->maximum(), s.max) << s.what;
    EXPECT_EQ(nav.NavigatorScrollBar()->value(), s.position) << s.what;
  }
  // None of the steps tells the owner anything, neither new values nor scroll codes. Only the end
  // of a scroll, sent below, is reported as a click.
  EXPECT_TRUE(log.Take().empty());
  nav.NavigatorScrollBarScroll(Code::PageUp);
  nav.NavigatorScrollBarScroll(Code::EndScroll);
  // A position becomes a time in proportion to the axis: one page up from 210 is 189, and 400 *
  // 189 / 210 is 360 seconds.
  EXPECT_DOUBLE_EQ(nav.ClickedTime(), 400.0 * 189 / 210);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Click, 8, 0}}));

  // The real bar: its down arrow goes to the end and ends the scroll there.
  nav.NavigatorScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(nav.Position(), 210);
  EXPECT_EQ(nav.NavigatorScrollBar()->value(), 210);
  EXPECT_DOUBLE_EQ(nav.ClickedTime(), 400);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Click, 8, 0}}));
}

// A single click and the end of a scroll stay silent until there is data, but a double click is
// reported even on an empty chart.
TEST_F(NavigatorTest, ClicksBeforeAndAfterData) {
  QWidget* chart = nav.ChartNavigator();
  const QPoint at(int(nav.ChartNavigator()->xAxis->coordToPixel(4.0)), 30);
  Mouse(chart, QEvent::MouseButtonPress, at, Qt::LeftButton);
  Mouse(chart, QEvent::MouseButtonRelease, at, Qt::LeftButton);
  nav.NavigatorScrollBarScroll(TRNavigatorPanel::ScrollCode::EndScroll);
  EXPECT_TRUE(log.Take().empty());  // no data yet: nothing to go to

  CursorTimeLog sink;  // a double click gives its window the cursor time, before the owner's call
  nav.SetCursorTimeSink(&sink);
  Mouse(chart, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
  // The pixel was cut to a whole number, so the time can be off by about one pixel. Ten seconds
  // across less than 537 pixels make a pixel roughly 0.02 seconds, which the tolerance covers.
  EXPECT_NEAR(nav.ClickedTime(), 4.0, 0.05);
  EXPECT_EQ(sink.times, std::vector<double>{nav.ClickedTime()});
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::DblClick, 8, 1}}));

  for (int t = 10; t < 20; ++t) nav.AddValue(0, t, 0);
  nav.ChartNavigator()->replot();
  // The pixel has to be worked out again, because the values up to 19 stretched the axis. The spot
  // that was 4.0 on an axis of 10 seconds would now stand for 7.6.
  const QPoint later(int(nav.ChartNavigator()->xAxis->coordToPixel(12.0)), 30);
  Mouse(chart, QEvent::MouseButtonPress, later, Qt::LeftButton);
  Mouse(chart, QEvent::MouseButtonRelease, later, Qt::LeftButton);
  EXPECT_NEAR(nav.ClickedTime(), 12.0, 0.05);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::Click, 8, 0}}));
  EXPECT_EQ(nav.NavClickTime(0), 0);  // left of the plot

  // The cursor is put on first so that the check below shows the effect of the right button and
  // not a cursor that was never there.
  nav.ShowCursor(12);
  nav.ChartNavigator()->replot();
  Mouse(chart, QEvent::MouseButtonPress, later, Qt::RightButton);
  EXPECT_FALSE(nav.CursorVisible());
}

TEST_F(NavigatorTest, OverviewStaysBoundedAndKeepsPeaks) {
  // Selecting a series shows it and hides the one selected before.
  nav.SelectSeries(3);
  EXPECT_EQ(nav.ActiveSeries(), 3);
  EXPECT_FALSE(nav.Series(0)->visible());
  EXPECT_TRUE(nav.Series(3)->visible());
  const int n = 180000;  // an hour of one record per 20 ms
  // A single record of 500 stands among values between -1 and 1. Thinning that merely skipped
  // records would almost surely lose it, so the upper bound checked below shows that extremes
  // survive the reduction.
  for (int i = 0; i < n; ++i) nav.AddValue(3, i * 0.02, i == 123457 ? 500.0 : std::sin(i * 0.001));
  EXPECT_LE(nav.PointCount(3), TRNavigatorPanel::kPointLimit);
  bool found = false;
  const QCPRange r = nav.Series(3)->data()->valueRange(found);
  ASSERT_TRUE(found);
  EXPECT_DOUBLE_EQ(r.upper, 500.0);
  // The sine advances by 0.001 per record, so some record lies almost exactly on the minimum; the
  // tolerance leaves room for the sampling.
  EXPECT_NEAR(r.lower, -1.0, 1e-3);
  nav.Clear();
  EXPECT_EQ(nav.PointCount(3), 0);
}

// Ticks must lie within the range and be at least one label height apart in pixels, and still
// there must be two. The tight case is -520 to 640 on 25 pixels: labels of 13 pixels need ticks
// 603.2 units apart within a span of 1160.
TEST(NavigatorTicksTest, NiceTicksThatFitAtLeastTwo) {
  struct Case {
    double lower, upper;
    int height, label;
  };
  for (const Case& c : {Case{-520, 640, 65, 13}, Case{-520, 640, 40, 13}, Case{-520, 640, 25, 13},
                        Case{0.001, 0.0013, 65, 13}, Case{-20450, -20390, 25, 13}, Case{3, 3.5, 100, 13}}) {
    SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper) + " at " +
                 std::to_string(c.height));
    const std::vector<double> t = NavigatorValueTicks(c.lower, c.upper, c.height, c.label);
    ASSERT_GE(t.size(), 2u);
    const double pixelsPerUnit = c.height / (c.upper - c.lower);
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_GE(t[i], c.lower);
      EXPECT_LE(t[i], c.upper);
      if (i > 0) {
        EXPECT_GE((t[i] - t[i - 1]) * pixelsPerUnit, c.label) << i;
      }
    }
  }
}

TEST_F(NavigatorTest, ValueLabelsDoNotOverlapAtAnyHeight) {
  // Values from about -20600 to 20200 give long labels with a sign, the hard case for the width
  // check. The times stay below 10 seconds, so the axis is not extended.
  for (int i = 0; i < 200; ++i) nav.AddValue(0, i * 0.05, 20400 * std::sin(i * 0.1) - 200);
  QCustomPlot* chart = nav.ChartNavigator();
  QCPAxis* axis = chart->yAxis;
  EXPECT_EQ(axis->tickLabelRotation(), 0);
  for (int target : {65, 40, 25}) {
    SCOPED_TRACE("plot height " + std::to_string(target));
    // Resize until the plot (the axis rectangle) has the wanted height.
    for (int round = 0; round < 4; ++round) {
      chart->replot();
      // The panel is changed by the height the plot still lacks. The plot need not follow by the
      // same amount, so the result is measured again, with up to four corrections; the posted
      // events are sent so that pending layout work is done before the next measurement.
      const int delta = target - chart->axisRect()->height();
      if (delta == 0) break;
      nav.resize(nav.width(), nav.height() + delta);
      QCoreApplication::sendPostedEvents();
    }
    chart->replot();
    chart->replot();  // the ticks follow the plot laid out by the replot before
    // The checks below mean something only at the wanted height, so a plot that did not settle
    // ends the test here.
    ASSERT_EQ(chart->axisRect()->height(), target)
        << "panel " << nav.height() << ", chart " << chart->height();
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    ASSERT_GE(ticks.size(), 2);
    ASSERT_EQ(labels.size(), ticks.size());
    const QFontMetrics fm(axis->tickLabelFont());
    std::vector<std::pair<double, double>> spans;  // top and bottom of each label
    for (int i = 0; i < ticks.size(); ++i) {
      const double y = axis->coordToPixel(ticks[i]);
      // A label is centred on its tick, so it covers half a font height on either side.
      spans.emplace_back(y - fm.height() / 2.0, y + fm.height() / 2.0);
      EXPECT_FALSE(labels[i].isEmpty());
      EXPECT_GE(spans.back().first, 0) << labels[i].toStdString();  // inside the chart's widget
      EXPECT_LE(spans.back().second, chart->height()) << labels[i].toStdString();
      // Unrotated and whole: the label fits left of the plot.
      EXPECT_LE(fm.horizontalAdvance(labels[i]), chart->axisRect()->left()) << labels[i].toStdString();
    }
    // Ticks rise while pixel rows fall, so the spans arrive from bottom to top. After sorting by
    // the upper edge, comparing neighbours is enough; half a pixel of overlap is allowed for
    // rounding.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first + 0.5) << i;
  }
}

TEST(OneSensorTest, StatesValuesAndMessages) {
  GlobalSettingsRecord().TochnostRas = 0;
  MessageLog log;
  QWidget dock;
  dock.resize(600, 400);
  TROneSensor frame(&log, nullptr, &dock, true, true, 4);
  SensorConfig sensor = SensorConfig::Default(4);
  sensor.FrameState = 1;
  sensor.UpperLimit = 10;
  sensor.LowerLimit = -5;
  sensor.Decimals = -1;
  GraphParametrs params;
  params.TimeWindow = 10;
  params.MaxY = 20;
  params.MinY = -20;
  int full = 0, minimised = 0, margin = 0;
  // The heights come back through the reference arguments, 83 for the full frame and 21 for the
  // minimised one, and SetState uses them below. The returned width is 2 less than that of the
  // panel (182 and 184), as it is again for the small panel (148 and 150).
  EXPECT_EQ(frame.InitOneSensor(false, &sensor, &params, full, minimised, margin), 182);
  EXPECT_EQ(full, 83);
  EXPECT_EQ(minimised, 21);
  EXPECT_GT(margin, 0);
  // State() already gives the configured 1, while BNormal is hidden as it is in state 2. The
  // buttons of state 1 are checked only after SetState.
  EXPECT_EQ(frame.State(), 1);
  EXPECT_EQ(frame.PanelForDigitalData->width(), 184);
  EXPECT_EQ(frame.Chart()->SensorIndex(), 4u);
  EXPECT_TRUE(frame.ValuePanel()->BNormal->isHidden());

  TROneSensorValue* v = frame.ValuePanel();
  struct Case {
    int state;
    QToolButton* hidden;
    bool chartShown;
  };
  // In each state the button that would lead to that same state is hidden and the other three are
  // offered. The chart is hidden only in state 1.
  for (const Case& c : {Case{1, v->BMinimize, false}, Case{2, v->BNormal, true}, Case{3, v->BMaximize, true},
                        Case{0, v->BInvisible, true}}) {
    frame.SetState(c.state);
    // The dock is never shown, so isVisible would be false for every child; isHidden tells whether
    // the widget itself was hidden.
    for (QToolButton* b : {v->BMinimize, v->BNormal, v->BMaximize, v->BInvisible})
      EXPECT_EQ(b->isHidden(), b == c.hidden) << c.state;
    EXPECT_EQ(!frame.Chart()->isHidden(), c.chartShown) << c.state;
    if (c.state == 1) {
      EXPECT_EQ(frame.height(), 21);
    } else if (c.state == 2) {
      EXPECT_EQ(frame.height(), 83);
    }
  }
  frame.SetState(2);
  // In state 2 the middle button is hidden, and the remaining ones must close up: the step of 17
  // pixels leaves no gap where BNormal was.
  EXPECT_EQ(v->BMaximize->x(), v->BMinimize->x() + 17);  // shown buttons side by side

  // The limits belong to the permitted range: exactly 10 is no overload, while -5.5 is below the
  // lower limit of -5.
  frame.ShowLiveValue(10);
  EXPECT_FALSE(TRComplexValue::HasOverloadColours(v->STValue));
  frame.ShowLiveValue(-5.5f);
  EXPECT_TRUE(TRComplexValue::HasOverloadColours(v->STValue));
  EXPECT_EQ(v->STValue->text(), "-5.5");

  frame.Chart()->AddPoint(1, 3);
  frame.Chart()->AddPoint(2, 12);
  // Between points the value is taken from a real record, not interpolated: 1.9 shows the 12
  // recorded at 2, which is above the limit of 10 and so takes the overload colours.
  frame.ShowValueAt(1.9);
  EXPECT_EQ(v->STValue->text(), "12.0");
  EXPECT_TRUE(TRComplexValue::HasOverloadColours(v->STValue));
  frame.ShowValueAt(5);  // after the last point: shown as 0
  EXPECT_EQ(v->STValue->text(), "0.0");

  // From here on the panel is asked for again through ValuePanel() instead of using v, so the
  // checks do not depend on the same object staying in place.
  EXPECT_EQ(frame.UseSmallPanel(), 148);
  EXPECT_EQ(frame.PanelForDigitalData->width(), 150);
  EXPECT_TRUE(frame.ValuePanel()->BNormal->isHidden());  // state 2 applied again
  EXPECT_EQ(frame.ValuePanel()->STChannel->text(), "5");

  // Messages from the steps above are discarded, so the list compared below holds just what the
  // mouse caused.
  log.Take();
  Mouse(frame.PanelForDigitalData, QEvent::MouseButtonRelease, QPoint(1, 100), Qt::LeftButton);
  Mouse(frame.PanelForDigitalData, QEvent::MouseButtonDblClick, QPoint(1, 100), Qt::LeftButton);
  // A double click asks for the other of states 2 and 3, so the state is set to 3 here to get the
  // request back to 2. SetState itself adds no message to the log.
  frame.SetState(3);
  Mouse(frame.PanelForDigitalData, QEvent::MouseButtonDblClick, QPoint(1, 100), Qt::LeftButton);
  EXPECT_EQ(log.Take(), (std::vector<Message>{{Call::ComponentActivate, 4, 0},
                                              {Call::ComponentState, 4, 3},
                                              {Call::ComponentState, 4, 2}}));
  frame.Clear();
  EXPECT_EQ(frame.Chart()->Graph()->dataCount(), 0);
  EXPECT_TRUE(frame.ValuePanel()->STValue->text().isEmpty());
}

TEST(OneSensorParamTest, RefusesAnEmptyRangeAndStoresAValidOne) {
  SensorConfig sensor = SensorConfig::Default(1);
  sensor.MaxY = 100;
  sensor.MinY = -100;
  TFMSOneSensorParam dialog(nullptr, &sensor, 1);
  EXPECT_EQ(dialog.windowTitle(), "Параметры компонента");
  EXPECT_EQ(dialog.STChannel->text(), "2");
  EXPECT_EQ(dialog.CSEAxisBaseMax->value(), 100);
  EXPECT_EQ(dialog.CSEAxisBaseMin->value(), -100);
  EXPECT_TRUE(dialog.StandardChoice->isChecked());  // the default colour is the standard one
  EXPECT_FALSE(dialog.BCSetColor->isEnabled());

  struct Case {
    int max, min;
  };
  // The first row is an empty range with both ends at -100, the second a reversed one. Both must
  // be refused with a message, and the dialog must not be accepted.
  for (const Case& c : {Case{-100, -100}, Case{-200, -100}}) {
    dialog.CSEAxisBaseMax->setValue(c.max);
    dialog.CSEAxisBaseMin->setValue(c.min);
    dialog.BBtnOK->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << c.max;
    ASSERT_NE(dialog.RangeMessage(), nullptr) << c.max;
    EXPECT_TRUE(dialog.RangeMessage()->isVisible());
    // The message is closed before the next row, so its visibility there is due to the new
    // refusal.
    dialog.RangeMessage()->close();
    EXPECT_EQ(sensor.MaxY, 100);  // nothing stored
    EXPECT_EQ(sensor.MinY, -100);
  }

  dialog.UserChoice->click();
  EXPECT_TRUE(dialog.BCSetColor->isEnabled());
  // The colour is handed over directly, so no colour chooser has to be operated by the test.
  dialog.SetChosenColour(QColor(10, 20, 30));
  dialog.CSEAxisBaseMax->setValue(500);
  dialog.CSEAxisBaseMin->setValue(-50);
  dialog.BBtnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(sensor.MaxY, 500);
  EXPECT_EQ(sensor.MinY, -50);
  // The configuration keeps the colour as a 32-bit integer, so the expected RGB value is converted
  // before comparing.
  EXPECT_EQ(sensor.GraphColor, int32_t(RgbColor(10, 20, 30)));

  dialog.StandardChoice->click();  // back to the standard colour: the button shows it, disabled
  EXPECT_EQ(dialog.ChosenColour(), dialog.StandardColour());
  EXPECT_FALSE(dialog.BCSetColor->isEnabled());
}

}  // namespace
