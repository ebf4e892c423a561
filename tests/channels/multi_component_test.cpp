// The multi-component window offscreen: the frame layout and state rules, the scheme list, the
// component arrangement (speed and angle frames), the tool bar (spans, Shift, the held step
// buttons), cursor and margins, component parameters written to a temporary hive, the event
// marks of the time strip, saving and printing; and the drain of queues filled by the test into
// charts, panels, navigator and alarm.
#include "channels/window/multi_component.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>

#include "channels/charts/base_chart.h"
#include "channels/charts/chart_marks.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/navigator_panel.h"
#include "channels/dialogs/one_sensor_param.h"
#include "channels/printing/base_printing.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_one_sensor.h"
#include "decoders/decoder_codes.h"
#include "foundation/long_queue.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "qcustomplot.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"
#include "tools/pdf_text.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using multilayout::FrameSlot;
using platform::RegistryHive;
using B = TFMultiComponent;

// ---- Pure rules
// ----------------------------------------------------------------------------------------------

TEST(MultiLayoutTest, FramesByStates) {
  struct Case {
    const char* name;
    std::array<uint8_t, 8> states;
    int count, freeHeight;
    // Expected per frame: -1 hidden (link shown), -2 hidden without link, else top and height.
    std::array<std::pair<int, int>, 8> frames;
  };
  // The states used in these rows are 0 removed, 1 minimised, 2 normal, 3 maximised and 255
  // absent. A removed frame keeps a link to bring it back; an absent one, or one beyond the
  // component count, has none.
  constexpr std::pair<int, int> kLink{-1, 0}, kNone{-2, 0};
  // In the second row two minimised frames take 2 * 21 = 42 of 601, and the remaining 559 give
  // three normal frames 186 each. The division leaves 1, which the last frame gets: 414 + 187 =
  // 601, so no strip stays empty at the bottom.
  const Case cases[] = {
      {"maximised takes all, the others drawn removed",
       {2, 3, 1, 0, 2, 255, 2, 2},
       6,
       600,
       {kLink, std::pair{0, 600}, kLink, kLink, kLink, kNone, kNone, kNone}},
      {"minimised and normal, the last takes the rounding",
       {1, 2, 2, 1, 0, 2, 2, 2},
       6,
       601,
       {std::pair{0, 21}, std::pair{21, 186}, std::pair{207, 186}, std::pair{393, 21}, kLink,
        std::pair{414, 187}, kNone, kNone}},
      {"none normal: every visible frame minimised",
       {1, 1, 0, 1, 255, 1, 2, 2},
       6,
       600,
       {std::pair{0, 21}, std::pair{21, 21}, kLink, std::pair{42, 21}, kNone, std::pair{63, 21}, kNone,
        kNone}},
      {"eight normal frames",
       {2, 2, 2, 2, 2, 2, 2, 2},
       8,
       603,
       {std::pair{0, 75}, std::pair{75, 75}, std::pair{150, 75}, std::pair{225, 75}, std::pair{300, 75},
        std::pair{375, 75}, std::pair{450, 75}, std::pair{525, 78}}},
  };
  for (const Case& c : cases) {
    const auto place =
        multilayout::LayoutFrames(std::span<const uint8_t, 8>(c.states), c.count, c.freeHeight, 21);
    for (size_t i = 0; i < 8; ++i) {
      const FrameSlot& s = place[i];
      // The table holds the hidden cases as negative tops, which a real frame cannot have, so one
      // pair serves for both kinds of expectation.
      const auto [top, height] = c.frames[i];
      if (top == -1) {
        EXPECT_FALSE(s.visible) << c.name << " frame " << i;
        EXPECT_TRUE(s.linkVisible) << c.name << " frame " << i;
      } else if (top == -2) {
        EXPECT_FALSE(s.visible) << c.name << " frame " << i;
        EXPECT_FALSE(s.linkVisible) << c.name << " frame " << i;
      } else {
        EXPECT_TRUE(s.visible) << c.name << " frame " << i;
        EXPECT_FALSE(s.linkVisible) << c.name << " frame " << i;
        EXPECT_EQ(s.top, top) << c.name << " frame " << i;
        EXPECT_EQ(s.height, height) << c.name << " frame " << i;
      }
    }
  }
}

TEST(MultiLayoutTest, ComponentStateRules) {
  struct Case {
    const char* name;
    std::array<uint8_t, 8> before;
    int component;
    uint8_t state;
    bool wifi;
    bool changed;
    std::array<uint8_t, 8> after;
  };
  // In the first row frame 0 gives up its maximised state as well, or the restored frame 2 would
  // stay hidden behind it. Maximising in the second row leaves the other states alone, so they are
  // still known when the maximised frame goes back.
  const Case cases[] = {
      {"link of a removed frame while another is maximised: both normal",
       {3, 2, 0, 2, 2, 2, 2, 2},
       2,
       2,
       false,
       true,
       {2, 2, 2, 2, 2, 2, 2, 2}},
      {"maximise", {2, 1, 2, 2, 2, 2, 2, 2}, 1, 3, false, true, {2, 3, 2, 2, 2, 2, 2, 2}},
      {"absent stays absent", {2, 2, 2, 2, 255, 2, 2, 2}, 4, 2, false, false, {2, 2, 2, 2, 255, 2, 2, 2}},
      {"absent changes on the Wi-Fi transducer",
       {2, 2, 2, 2, 255, 2, 2, 2},
       4,
       2,
       true,
       true,
       {2, 2, 2, 2, 2, 2, 2, 2}},
      {"the Wi-Fi transducer marks a component absent",
       {2, 2, 2, 2, 2, 2, 2, 2},
       6,
       255,
       true,
       true,
       {2, 2, 2, 2, 2, 2, 255, 2}},
      {"same state again", {2, 2, 2, 2, 2, 2, 2, 2}, 0, 2, false, false, {2, 2, 2, 2, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    // The rule changes the states in place and returns whether anything changed, so it works on a
    // copy and the table stays constant.
    std::array<uint8_t, 8> states = c.before;
    EXPECT_EQ(multilayout::ApplyComponentState(states, c.component, c.state, c.wifi), c.changed) << c.name;
    EXPECT_EQ(states, c.after) << c.name;
  }
}

TEST(MultiLayoutTest, AllowableLevels) {
  struct Case {
    float maxY, minY, upper, lower;
    bool speed;
    float top, bottom;
  };
  // Set axis levels win over the limits. With both at zero the limits are widened by 5 %: -800 *
  // 1.05 = -840, and without limits the range is 1000 either way. A speed axis gets a small strip
  // below zero instead: for a top of 400 it is 400 / 1.05 * 0.05, about 19.05.
  const Case cases[] = {
      {500, -200, 1000, -1000, false, 500, -200},
      {0, 0, 1000, -800, false, 1050, -840},
      {0, 0, 0, 0, false, 1000, -1000},
      {0, 0, 3000, 0, true, 3150, -150},
      {0, 0, 0, 0, true, 1000, -1000.0f / 1.05f * 0.05f},
      {400, 0, 3000, 0, true, 400, -400.0f / 1.05f * 0.05f},
  };
  for (const Case& c : cases) {
    const multilayout::AxisRange r = multilayout::AllowableLevels(c.maxY, c.minY, c.upper, c.lower, c.speed);
    EXPECT_FLOAT_EQ(r.top, c.top);
    EXPECT_FLOAT_EQ(r.bottom, c.bottom);
  }
}

// ---- The window
// ----------------------------------------------------------------------------------------------

class RecordingSound : public livepath::IAlarmSound {
 public:
  void Start() override { calls.push_back("start"); }
  void Stop() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

// Keeps the DTR changes in their order and ignores RTS, so a test can tell a line raised once from
// one raised again with each record.
class RecordingLines : public platform::ModemLines {
 public:
  platform::SerialStatus SetDtr(bool on) override {
    dtr.push_back(on);
    return platform::SerialStatus::Ok;
  }
  platform::SerialStatus SetRts(bool) override { return platform::SerialStatus::Ok; }
  platform::SerialStatus ReadModemStatus(platform::ModemStatus&) override {
    return platform::SerialStatus::Ok;
  }
  std::vector<bool> dtr;
};

// Catches the tool position the window hands out through its virtual method. The values are copied
// into a vector, because a span does not own what it points to and the calls are read after the
// drain has returned.
class GyroWindow : public TFMultiComponent {
 public:
  using TFMultiComponent::TFMultiComponent;
  void GyroValueReflection(double time, std::span<const float> values) override {
    calls.emplace_back(time, std::vector<float>(values.begin(), values.end()));
  }
  std::vector<std::pair<double, std::vector<float>>> calls;
};

class MultiComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These records are shared by the whole process. Without the reset a test would inherit the
    // settings of the one before it, and the results would depend on the order of the tests.
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
    GlobalSettingsRecord().EstAutoScale = 0;
    GlobalSettingsRecord().AxisMax = 10;
    // From here on the current user's registry is a file of the temporary environment, so
    // parameters written by a test do not reach the real settings.
    RegistryHive::SetCurrentUserPath(env.registryFile());
    // The number of components is 6 plus this value: 2 adds speed and angle, 1 the speed alone.
    // ArrangeSpeedAndAngleFrames lowers it step by step.
    config.ExtraQuantity = 2;
    for (int i = 0; i < 6; ++i) {
      config.Sensors[size_t(i)].UpperLimit = 500;
      config.Sensors[size_t(i)].LowerLimit = -500;
      config.Sensors[size_t(i)].SetNames("F" + std::to_string(i + 1), "Сила");
      config.Sensors[size_t(i)].SetUnit("kN");
    }
    config.Sensors[6].UpperLimit = 3000;
    config.Sensors[6].LowerLimit = 0;
    config.Sensors[6].SetNames("n", "Скорость");
    config.Sensors[6].SetUnit("rpm");
    config.Sensors[7].SetNames("a", "Угол");
    config.Sensors[7].SetUnit("deg");
  }
  // Opens channel 3 in the order the window needs: the configuration and its decoder first, then
  // the frames and the navigator, and the arrangement after the window has been shown, when its
  // real size is known. A test that changes config for the opening must do so before this call.
  void Open(uint8_t decoderType = 10) {
    config.DecoderType = decoderType;
    // The parameter table counts from zero, so channel 3 has entry 2. Replacing the decoder
    // destroys the one before it, so a window opened earlier must be gone by now.
    config.DecoderObject.reset(new FakeDecoder(3, &DecoderParamsTable()[2], &calls));
    window = std::make_unique<GyroWindow>(&hostWindow, &host, &config, 3);
    window->SetAlarmSound(&sound);
    window->resize(1051, 842);
    window->CreateGraphs();
    window->CreateNavigatorPanel();
    window->show();
    QCoreApplication::processEvents();
    window->ArrangeComponents(0);
    // The scroll buttons stop at the end of the measured data. These times stand for 100 s of data
    // without having to add points.
    for (int i = 0; i < window->ComponentCount(); ++i) {
      window->GraphParams(i).StartTime = 0;
      window->GraphParams(i).EndTime = 100;
    }
  }
  void TearDown() override {
    platform::SetModalDialogHandler({});
    // The lines are local to a test's body and no longer exist here, so the pointer to them has to
    // go before the window is closed.
    livepath::SetAlarmPortLines(nullptr);
    // A test may have closed and released its window itself. The posted calls are delivered after
    // the release, and the registry path is put back last, so that what the closing still writes
    // goes to the temporary file.
    if (window) window->Close();
    window.reset();
    DeliverPosted();
    RegistryHive::SetCurrentUserPath({});
  }
  // Reads the time strip's axis alone. Tests that need to know whether the charts moved along with
  // it compare their axes as well.
  std::pair<double, double> Range() const {
    const QCPRange r = window->ChartForTime()->xAxis->range();
    return {r.lower, r.upper};
  }
  std::vector<int> VisibleFrames() const {
    std::vector<int> v;
    // Visibility is asked relative to the window, so the answer is about the frame's own state and
    // does not depend on whether the window itself is on the screen.
    for (int i = 0; i < 8; ++i)
      if (window->Frame(i)->isVisibleTo(window.get())) v.push_back(i);
    return v;
  }
  std::vector<int> VisibleLinks() const {
    std::vector<int> v;
    for (int i = 0; i < 8; ++i)
      if (window->SensorLink(i)->isVisibleTo(window.get())) v.push_back(i);
    return v;
  }
  // The links react to the release of the button, so no press is sent. Posted calls are delivered
  // afterwards, since the click may take effect through one and the tests look at the result at
  // once.
  void Click(QWidget* w) {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2),
                        w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    DeliverPosted();
  }
  void QueueDisplay(double t, std::array<float, 10> values) {
    livepath::DisplayRecord r;
    r.time = t;
    r.values = values;
    // A failed ASSERT leaves just this helper, not the test that called it: the failure is
    // reported, but the test goes on without the record.
    ASSERT_TRUE(livepath::PutDisplayRecord(*window->Live().DisplayQueue(), r));
  }
  void QueueSpeed(double t, float speed, float angle) {
    ASSERT_TRUE(livepath::PutSpeedRecord(*window->Live().SpeedQueue(), {t, speed, angle}));
  }
  // A display block holds five records of 48 bytes and a speed block thirty of 16. Tests that
  // queue fewer than that rely on the drain taking the open block too. The window's live part
  // takes over both queues.
  void MakeQueues() {
    window->Live().SetDisplayQueues(std::make_unique<TLongQueue>(48 * 5, 3),
                                    std::make_unique<TLongQueue>(480, livepath::SpeedQueueNumber(3)));
  }
  // The plot keeps its points sorted by time, so they come back in that order even if they were
  // added in another.
  static std::vector<std::pair<double, double>> Points(TRBaseChart* chart) {
    std::vector<std::pair<double, double>> p;
    for (auto it = chart->Graph()->data()->constBegin(); it != chart->Graph()->data()->constEnd(); ++it)
      p.emplace_back(it->key, it->value);
    return p;
  }
  QString PanelText(int component) const { return window->Frame(component)->ValuePanel()->STValue->text(); }

  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  CallLog calls;
  ChannelConfig config;
  RecordingSound sound;
  // Declared last and so destroyed first: the window holds pointers to the host, the configuration
  // and the sound above it.
  std::unique_ptr<GyroWindow> window;
};

TEST_F(MultiComponentTest, FramesToolBarAndLinks) {
  Open();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(window->Frame(i)->objectName().toStdString(), "Sensor" + std::to_string(i + 1));
    EXPECT_EQ(window->SensorLink(i)->text().toStdString(), std::to_string(i + 1));
  }
  std::vector<std::string> names;
  // Separators are actions too. Once they are skipped, a button's place in the list equals its
  // constant, which the checks of the first, the last and MinimizeAll confirm.
  for (QAction* a : window->ToolBarForChannel()->actions())
    if (!a->isSeparator()) names.push_back(a->objectName().toStdString());
  ASSERT_EQ(names.size(), size_t(B::kToolButtonCount));
  EXPECT_EQ(names.front(), "TBLeft");
  EXPECT_EQ(names[B::MinimizeAll], "MinimizeAll");
  EXPECT_EQ(names.back(), "TBNextVerticalMap");
  EXPECT_EQ(window->Action(B::TBLeft)->toolTip().toStdString(), "Показать левый край");
  EXPECT_FALSE(window->ToolBarForChannel()->isEnabled()) << "until service information was accepted";
  window->EnableToolBar(1);
  EXPECT_TRUE(window->ToolBarForChannel()->isEnabled());
  // Enabling the tool bar does not enable these two: they follow the place in the scheme list, and
  // with a single scheme there is nothing before or after it.
  EXPECT_FALSE(window->Action(B::TBPrevVerticalMap)->isEnabled()) << "one scheme only";
  EXPECT_FALSE(window->Action(B::TBNextVerticalMap)->isEnabled());
  // The tens tell the axis, 1 horizontal and 2 vertical, and the units the direction, 1 back and 2
  // forward. Zero marks a button that is not a step button, as TBLeft here.
  EXPECT_EQ(B::ToolButtonTag(B::TBPrevHoris), 11);
  EXPECT_EQ(B::ToolButtonTag(B::TBNextHoris), 12);
  EXPECT_EQ(B::ToolButtonTag(B::TBPrevVert), 21);
  EXPECT_EQ(B::ToolButtonTag(B::TBNextVert), 22);
  EXPECT_EQ(B::ToolButtonTag(B::TBLeft), 0);
}

// The opening in posted steps (the live window's preparation): at most one frame is built per
// pass of the posted calls and the window has no frames until all are there; the preparation runs
// once, then the frames it laid out are shown at most one per pass; at the end the window is as one
// opened in one step.
TEST_F(MultiComponentTest, OpeningInStepsBuildsAndShowsOneFramePerStep) {
  // For comparison, the opening in one step on a window shown already (as the preparation made it).
  auto openShown = [&] {
    // Both openings must start from this same shown window. The layout depends on its size, so a
    // difference here would appear as a difference between the two ways of opening.
    window = std::make_unique<GyroWindow>(&hostWindow, &host, &config, 3);
    window->SetAlarmSound(&sound);
    window->resize(1051, 842);
    window->CreateNavigatorPanel();
    window->show();
    QCoreApplication::processEvents();
  };
  openShown();
  window->CreateGraphs();
  window->ArrangeComponents(0);
  QCoreApplication::processEvents();
  struct Seen {
    QRect geometry;
    bool visible = false;
    int state = 0;
  };
  std::array<Seen, 8> once{};
  // The geometry, visibility and state are copied out, as the first window is destroyed before the
  // second one is opened.
  for (int i = 0; i < 8; ++i)
    once[size_t(i)] = {window->Frame(i)->geometry(), window->Frame(i)->isVisibleTo(window.get()),
                       window->Frame(i)->State()};
  window->Close();
  window.reset();
  // Calls that the first window left behind are delivered now, so they do not run within the
  // passes counted for the second.
  DeliverPosted();

  openShown();
  int prepared = 0;
  // The preparation does the same as the opening in one step above. The counter shows that it runs
  // once, although the posted steps go on after it.
  window->CreateGraphsInSteps([&] {
    ++prepared;
    window->CreateGraphs();
    window->ArrangeComponents(0);
  });
  EXPECT_TRUE(window->Opening());
  // Frames under construction are counted as children of the window, because Frame(i) stays null
  // until the eighth is built. That is also why the next lambda tests for null.
  auto built = [&] { return window->findChildren<TROneSensor*>().size(); };
  auto shown = [&] {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      n += window->Frame(i) != nullptr && window->Frame(i)->isVisibleTo(window.get());
    return n;
  };
  size_t lastBuilt = built();
  int lastShown = shown(), passes = 0;
  EXPECT_LE(lastBuilt, 1u);
  // The limit of 100 passes ends the loop if the opening does not finish; the check of Opening
  // below then fails instead of the test hanging.
  while (window->Opening() && passes < 100) {
    // A step posted while this call runs waits for the next one. That makes one call equal to one
    // step and gives the bounds of one frame per pass their meaning.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // one pass
    ++passes;
    EXPECT_LE(built(), lastBuilt + 1) << "pass " << passes;
    EXPECT_LE(shown(), lastShown + 1) << "pass " << passes;
    if (built() < 8) {
      EXPECT_EQ(window->Frame(0), nullptr) << "frames in place before all were built";
    }
    lastBuilt = built();
    lastShown = shown();
  }
  EXPECT_FALSE(window->Opening());
  // A loose lower bound. An opening that did its work in a few passes would still end with the
  // right layout, so the final comparison alone could not tell the two apart.
  EXPECT_GE(passes, 9);
  EXPECT_EQ(prepared, 1);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(window->Frame(i)->geometry(), once[size_t(i)].geometry);
    EXPECT_EQ(window->Frame(i)->isVisibleTo(window.get()), once[size_t(i)].visible);
    EXPECT_EQ(window->Frame(i)->State(), once[size_t(i)].state);
  }
}

TEST_F(MultiComponentTest, ArrangeSpeedAndAngleFrames) {
  Open();
  EXPECT_EQ(window->ComponentCount(), 8);
  EXPECT_EQ(VisibleFrames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  const GraphParametrs& angle = window->GraphParams(7);
  // The angle's range does not come from the sensor limits, which SetUp leaves unset: 360 plus 5 %
  // is 378, and 5 % below zero is -18. The smallest automatic span is a fifth of the full circle,
  // 72 degrees.
  EXPECT_FLOAT_EQ(angle.MaxY, 378);
  EXPECT_FLOAT_EQ(angle.MinY, -18);
  EXPECT_FLOAT_EQ(angle.MinAutoSpan, 72);
  EXPECT_FLOAT_EQ(angle.UpperLimit, 360);
  const QCPRange angleAxis = window->ComponentChart(7)->ValueAxis()->range();
  EXPECT_NEAR(angleAxis.lower, -18, 1e-3);
  EXPECT_NEAR(angleAxis.upper, 378, 1e-3);
  const GraphParametrs& speed = window->GraphParams(6);
  // The limit of 3000 gives 3000 * 1.05 = 3150 at the top, -3000 * 0.05 = -150 at the bottom and
  // 3000 / 5 = 600 as the smallest span. The forces are symmetrical: 500 * 1.05 = 525 either way.
  EXPECT_FLOAT_EQ(speed.MaxY, 3150);
  EXPECT_FLOAT_EQ(speed.MinY, -150);
  EXPECT_FLOAT_EQ(speed.MinAutoSpan, 600);
  EXPECT_FLOAT_EQ(speed.LowerLimit, 0);
  EXPECT_FLOAT_EQ(window->GraphParams(0).MaxY, 525);
  EXPECT_FLOAT_EQ(window->GraphParams(0).MinY, -525);
  EXPECT_EQ(window->State().DisplayDecimals()[0], -1) << "limits of 500 show one decimal";
  EXPECT_EQ(window->ActiveComponent(), 0);
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10)));
  // Every frame's value panel column is as wide as the widest.
  EXPECT_EQ(window->Frame(0)->PanelForDigitalData->width(), window->Frame(7)->PanelForDigitalData->width());

  // Without speed: seven and six frames, the rest hidden without a link.
  config.ExtraQuantity = 1;
  window->ArrangeComponents(0);
  EXPECT_EQ(window->ComponentCount(), 7);
  EXPECT_EQ(VisibleFrames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  config.ExtraQuantity = 0;
  config.LegendMS[0] = 0;
  window->ArrangeComponents(0);
  EXPECT_EQ(window->ComponentCount(), 6);
  EXPECT_EQ(VisibleFrames(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(VisibleLinks(), (std::vector<int>{0}));
  // Component 0 was active and has just been removed. The active component must be one that can be
  // seen, so it moves on to the next visible frame.
  EXPECT_EQ(window->ActiveComponent(), 1) << "the first visible component";
}

TEST_F(MultiComponentTest, TitlesShowTheUnitWithoutItsPadding) {
  config.Sensors[3].SetNames("Mx", "Крутящий момент");
  // The stored unit has a trailing blank, which would print as a gap before the closing bracket.
  // It is dropped for display on the chart and on the printed page, and the stored text must not
  // change by that.
  config.Sensors[3].SetUnit("kNm ");
  Open();
  EXPECT_EQ(window->GraphParams(3).ValueTitle, QStringLiteral("Крутящий момент (kNm)"));
  EXPECT_EQ(window->GraphParams(0).ValueTitle, QStringLiteral("Сила (kN)"));
  QTemporaryDir dir;
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(dir.filePath("titles.pdf"));
  // The form takes the printer over and deletes itself after printing, so it is held by a
  // QPointer, which turns null then instead of dangling.
  QPointer<TFMultiPrinting> form = window->PrintTo(std::move(printer));
  ASSERT_FALSE(form.isNull());
  EXPECT_EQ(form->VT[3]->text(), QStringLiteral("Mx (kNm)"));
  // The first call runs the posted printing. Deferred deletions have to be asked for by their
  // type, since the test runs no event loop that would handle them.
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(config.Sensors[3].Unit(), "kNm ") << "the stored unit stays as it is";
}

TEST_F(MultiComponentTest, LinkOfRemovedComponentWhileAnotherIsMaximised) {
  config.LegendMS = {3, 2, 0, 2, 2, 2, 2, 2};
  Open();
  window->EnableToolBar(1);
  EXPECT_EQ(VisibleFrames(), (std::vector<int>{0}));
  EXPECT_EQ(window->Frame(0)->height(), window->FreeHeight());
  EXPECT_EQ(VisibleLinks(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  // Component 2 is removed and component 0 maximised. The click has to bring both to the normal
  // state, in the configuration as well as in the sensor's own FrameState, and makes the clicked
  // component the active one.
  Click(window->SensorLink(2));
  EXPECT_EQ(config.LegendMS, (std::array<uint8_t, 8>{2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(config.Sensors[2].FrameState, 2);
  EXPECT_EQ(VisibleFrames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(VisibleLinks().empty());
  EXPECT_EQ(window->ActiveComponent(), 2);
  // The frames fill the column, the last one down to its end.
  const QRect last = window->Frame(7)->geometry();
  // QRect::bottom is top + height - 1, so 1 is added to get the edge below the frame.
  EXPECT_EQ(last.bottom() + 1, window->FreeHeight());

  // Back and forth through the schemes.
  EXPECT_EQ(window->SchemeCount(), 2);
  EXPECT_TRUE(window->Action(B::TBPrevVerticalMap)->isEnabled());
  EXPECT_FALSE(window->Action(B::TBNextVerticalMap)->isEnabled());
  // Going back restores the whole arrangement from before the click, including the maximised
  // frame. Moving through the list adds no scheme; it just swaps which of the two buttons is
  // enabled.
  window->Action(B::TBPrevVerticalMap)->trigger();
  EXPECT_EQ(config.LegendMS, (std::array<uint8_t, 8>{3, 2, 0, 2, 2, 2, 2, 2}));
  EXPECT_EQ(VisibleFrames(), (std::vector<int>{0}));
  EXPECT_FALSE(window->Action(B::TBPrevVerticalMap)->isEnabled());
  EXPECT_TRUE(window->Action(B::TBNextVerticalMap)->isEnabled());
  window->Action(B::TBNextVerticalMap)->trigger();
  EXPECT_EQ(VisibleFrames().size(), 8u);

  // Minimise all, normal all, remove all.
  window->Action(B::MinimizeAll)->trigger();
  EXPECT_EQ(window->Frame(3)->height(), window->Frame(3)->MinimisedHeight());
  window->Action(B::InvisibleAll)->trigger();
  EXPECT_TRUE(VisibleFrames().empty());
  EXPECT_EQ(VisibleLinks().size(), 8u);
  window->Action(B::NormalizeAll)->trigger();
  EXPECT_EQ(VisibleFrames().size(), 8u);
  // The two schemes from above and one for each of the three buttons pressed since: minimise,
  // remove and normal.
  EXPECT_EQ(window->SchemeCount(), 5);
}

TEST_F(MultiComponentTest, AbsentComponentStaysHiddenExceptOnTheWifiTransducer) {
  for (uint8_t type : {uint8_t(10), uint8_t(kTypeS66WGWifi)}) {
    // Set again in each round, as the round before may have changed it through the window.
    config.LegendMS = {2, 2, 2, 2, 255, 2, 2, 2};
    Open(type);
    EXPECT_EQ(VisibleFrames(), (std::vector<int>{0, 1, 2, 3, 5, 6, 7}));
    EXPECT_TRUE(VisibleLinks().empty());
    // Both ways to a normal state are tried, for one component and for all of them. On an ordinary
    // transducer the 255 withstands both; on the Wi-Fi type the frame appears.
    window->SetComponentState(4, 2);
    window->Action(B::NormalizeAll)->trigger();
    const bool wifi = type == kTypeS66WGWifi;
    EXPECT_EQ(config.LegendMS[4], wifi ? 2 : 255) << int(type);
    EXPECT_EQ(window->Frame(4)->isVisibleTo(window.get()), wifi) << int(type);
    // The next Open replaces the decoder, so the old window has to be closed and released before
    // that.
    window->Close();
    window.reset();
  }
}

TEST_F(MultiComponentTest, HeightChangeLaysOutWidthChangeDoesNot) {
  Open();
  // High enough for every row at more than its readable height.
  window->resize(900, 1200);
  QCoreApplication::processEvents();
  const int before = window->Frame(0)->height();
  // A change of width alone must leave the heights as they are; the frames just follow the width
  // of the panel that holds them. Lowering the window afterwards shares the height out again, down
  // to the last pixel.
  window->resize(1000, 1200);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->Frame(0)->height(), before);
  EXPECT_EQ(window->Frame(0)->width(), window->PanelForSensors->width());
  window->resize(1000, 1100);
  QCoreApplication::processEvents();
  EXPECT_LT(window->Frame(0)->height(), before);
  EXPECT_EQ(window->Frame(7)->geometry().bottom() + 1, window->FreeHeight());
}

// A window too low for every laid-out component at a readable height scrolls its frames: no chart
// is squeezed below the readable plot, and the value fields keep their digits inside.
TEST_F(MultiComponentTest, LowWindowScrollsItsFramesAndSqueezesNoChart) {
  Open();
  window->resize(900, 300);
  // A layout may post further resize events while it handles the first, so the events are
  // processed a few times before anything is measured.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  for (int i = 0; i < window->ComponentCount(); ++i) {
    TROneSensor* frame = window->Frame(i);
    if (frame == nullptr || !frame->isVisibleTo(window.get())) continue;
    // The plot works out its axis rectangle when it is drawn, so without a replot the height would
    // still be that of the earlier size.
    frame->Chart()->Chart1()->replot();
    EXPECT_GE(frame->Chart()->Chart1()->axisRect()->height(), kReadablePlotHeight) << i;
    // A negative number with a decimal is shown before the check, and the font's line height is
    // compared with the label's, so digits cut at the top or bottom are noticed.
    frame->ShowLiveValue(-123.4f);
    const QLabel* value = frame->ValuePanel()->STValue;
    EXPECT_LE(QFontMetrics(value->font()).height(), value->height()) << i;
  }
  EXPECT_GT(window->FreeHeight(), window->height()) << "the frames are higher than the window: they scroll";
  // Its readable height counts one row, the others scrolled to: at that height a whole row shows.
  EXPECT_LT(window->ReadableHeight(), window->FreeHeight());
  EXPECT_LE(window->ReadableHeight(), window->height());
  // The reported height is tried out: at exactly that height the visible part of the scroll area
  // must hold one whole frame.
  window->resize(900, window->ReadableHeight());
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("FramesScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_GE(scroll->viewport()->height(), window->Frame(0)->height());
}

TEST_F(MultiComponentTest, HorizontalButtonsMoveEveryChart) {
  Open();
  window->EnableToolBar(1);
  struct Case {
    int button;
    double a, b;
    double endTime;
    double t0, t1;
  };
  // A step moves by the full span but not before 0, so 5 to 15 becomes 0 to 10. TBRight puts the
  // end of the data in the middle, 100 at 95 to 105, and leaves the range alone if the data end
  // within it. Zooming halves or doubles the span about its centre: 0 to 10 would become -5 to 15
  // and is moved to 0 to 20. TBNullHoris makes it 10 s again about the centre 42.
  const Case cases[] = {
      {B::TBLeft, 40, 50, 100, 0, 10},           {B::TBPrevHoris, 40, 50, 100, 30, 40},
      {B::TBPrevHoris, 5, 15, 100, 0, 10},       {B::TBNextHoris, 40, 50, 100, 50, 60},
      {B::TBNextHoris, 85, 95, 100, 95, 105},    {B::TBNextHoris, 0, 10, 8, 0, 10},
      {B::TBRight, 10, 20, 100, 95, 105},        {B::TBRight, 0, 10, 8, 0, 10},
      {B::TBPlusHoris, 40, 50, 100, 42.5, 47.5}, {B::TBMinusHoriz, 40, 50, 100, 35, 55},
      {B::TBMinusHoriz, 0, 10, 100, 0, 20},      {B::TBNullHoris, 40, 44, 100, 37, 47},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 8; ++i) window->GraphParams(i).EndTime = c.endTime;
    window->SetTimeRange(c.a, c.b);
    window->ToolButtonClick(c.button, false);
    EXPECT_EQ(Range(), (std::pair<double, double>(c.t0, c.t1))) << B::ToolButtonName(c.button) << " " << c.a;
    // The strip and the charts have axes of their own, and they must agree, or a time on the strip
    // would point at the wrong place in a chart.
    for (int i = 0; i < 8; ++i) {
      const QCPRange r = window->ComponentChart(i)->TimeAxis()->range();
      EXPECT_DOUBLE_EQ(r.lower, c.t0) << i;
      EXPECT_DOUBLE_EQ(r.upper, c.t1) << i;
    }
  }
}

TEST_F(MultiComponentTest, VerticalButtonsActOnTheActiveComponentWithShift) {
  Open();
  window->EnableToolBar(1);
  auto span = [&](int i) { return window->ComponentChart(i)->ValueAxis()->range().size(); };
  std::array<double, 8> before{};
  for (int i = 0; i < 8; ++i) before[size_t(i)] = span(i);
  window->ActivateComponent(3);
  EXPECT_EQ(window->ActiveComponent(), 3);
  // The second argument is the Shift key. With it the button acts on the active component alone;
  // without it the same buttons act on all eight, which the two calls below show.
  window->ToolButtonClick(B::TBPlusVert, true);
  for (int i = 0; i < 8; ++i) {
    if (i == 3)
      EXPECT_LT(span(i), before[size_t(i)]);
    else
      EXPECT_DOUBLE_EQ(span(i), before[size_t(i)]) << i;
  }
  window->ToolButtonClick(B::TBNullVert, false);
  // TBNullVert also restores the chart that was zoomed on its own. The tolerance is for the way
  // through the stored levels, which are floats.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(span(i), before[size_t(i)], 1e-6) << i;
  window->ToolButtonClick(B::TBMinusVert, false);
  for (int i = 0; i < 8; ++i) EXPECT_GT(span(i), before[size_t(i)]) << i;
}

TEST_F(MultiComponentTest, HeldStepButtonRepeatsUntilReleased) {
  Open();
  window->EnableToolBar(1);
  window->SetTimeRange(0, 10);
  // TBLeft goes to a fixed place, so holding it would gain nothing and the timer stays off.
  window->ToolButtonPressed(B::TBLeft);
  EXPECT_FALSE(window->ToolBarTimer()->isActive()) << "only the step buttons repeat";
  window->ToolButtonPressed(B::TBNextHoris);
  EXPECT_TRUE(window->ToolBarTimer()->isActive());
  EXPECT_EQ(window->ToolBarTimer()->interval(), B::kRepeatFirstMs);
  // The timer fires just while events are processed. From 0 to 10 a start of 20 takes two steps,
  // so the timer has had to go over from its first interval to the repeat interval.
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents();
    return Range().first >= 20;
  }));
  EXPECT_EQ(window->ToolBarTimer()->interval(), B::kRepeatNextMs);
  window->ToolButtonReleased();
  EXPECT_FALSE(window->ToolBarTimer()->isActive());
}

TEST_F(MultiComponentTest, CursorOnEveryFrameAndOnlyWhenAllowed) {
  Open();
  // The two events mark where data exist. The cursor uses them later: a time after the end lies in
  // a gap, where a value from an old point would mislead.
  SobitieRecord begin{};  // data flowed from 0 to 50
  begin.TSobitia = kEventBegin;
  begin.TimeSob = 0;
  SobitieRecord end{};
  end.TSobitia = kEventEnd;
  end.TimeSob = 50;
  window->Events().Append(begin);
  window->Events().Append(end);
  TRBaseChart* c0 = window->ComponentChart(0);
  c0->AddPointNoScroll(2.0, 5.5);
  c0->AddPointNoScroll(3.0, 6.5);
  // The time is shown with four decimals, and the panel takes the value of the point at 2.0, not
  // one interpolated between 5.5 and 6.5.
  window->SetKursor(2.34567, true, true);
  EXPECT_EQ(window->STXValue->text().toStdString(), "2.3457");
  EXPECT_EQ(PanelText(0).toStdString(), "5.5");
  EXPECT_TRUE(window->Navigator()->CursorVisible());
  EXPECT_NEAR(window->Navigator()->CursorTime(), 2.34567, 1e-9);
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10))) << "not before the first time";
  window->SetKursor(52, true, false);
  EXPECT_EQ(Range(), (std::pair<double, double>(47, 57))) << "centred";
  EXPECT_EQ(PanelText(0).toStdString(), "") << "after the end of the data flow: a gap";
  // While measuring, the cursor call is refused and the text keeps the 52 from before. ReviewMode
  // lifts this, as the next call shows.
  window->State().SetActive(1);
  window->SetKursor(40, true, true);
  EXPECT_EQ(window->STXValue->text().toStdString(), "52.0000") << "measuring: no cursor";
  host.Session().ReviewMode = 1;
  window->SetKursor(40, true, true);
  EXPECT_EQ(window->STXValue->text().toStdString(), "40.0000");
  window->State().SetActive(0);
  window->ShowCursorTime(3.25);
  // 3.25 has an exact binary form, so this is a true tie between 3.2 and 3.3, and the even digit
  // is taken.
  EXPECT_EQ(window->STXValue->text().toStdString(), "3.2");
}

TEST_F(MultiComponentTest, MarginsFollowTheWidest) {
  Open();
  const int start = window->MaxMargin();
  // Each chart asks for the margin its own labels need, and all of them get the widest, so that
  // equal times stand below each other from the top chart down to the time strip.
  window->AlignChartMargins(2, start + 30);
  EXPECT_EQ(window->MaxMargin(), start + 30);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(window->ComponentChart(i)->LeftMargin(), start + 30) << i;
  EXPECT_EQ(window->ChartForTime()->axisRect()->margins().left(), start + 30);
  window->AlignChartMargins(5, start + 10);
  EXPECT_EQ(window->MaxMargin(), start + 30);
  EXPECT_EQ(window->ComponentChart(5)->LeftMargin(), start + 30);
  // Component 2 gives up the widest margin. The common one has to shrink to the next largest
  // request, at most start + 10 from component 5, instead of keeping its old maximum.
  window->AlignChartMargins(2, start);
  EXPECT_LE(window->MaxMargin(), start + 10);
  EXPECT_EQ(window->ChartForTime()->axisRect()->margins().left(), window->MaxMargin());
}

TEST_F(MultiComponentTest, ComponentParamsWrittenToTheRegistry) {
  Open();
  platform::SetModalDialogHandler([](QDialog& d) {
    // A cast to a reference throws if another kind of dialog opens, so the test fails there rather
    // than going on with a null pointer.
    auto& dialog = dynamic_cast<TFMSOneSensorParam&>(d);
    dialog.CSEAxisBaseMax->setValue(700);
    dialog.CSEAxisBaseMin->setValue(-300);
    dialog.BBtnOK->click();
    return dialog.result();
  });
  window->ShowComponentParams(1);
  EXPECT_FLOAT_EQ(config.Sensors[1].MaxY, 700);
  const QCPRange axis = window->ComponentChart(1)->ValueAxis()->range();
  EXPECT_NEAR(axis.upper, 700, 1e-3);
  EXPECT_NEAR(axis.lower, -300, 1e-3);
  // The keys count channels and sensors from 1, so component index 1 is Sensor2.
  const char* key = "Software\\Kadren\\Transducer\\Config\\Kanal3\\Sensor2";
  uint32_t d = 0;
  ASSERT_EQ(RegistryHive::CurrentUser().ReadDword(key, "MaxY", d), platform::RegStatus::Ok);
  EXPECT_EQ(d, 700u);
  ASSERT_EQ(RegistryHive::CurrentUser().ReadDword(key, "MinY", d), platform::RegStatus::Ok);
  // The registry holds the value as an unsigned 32-bit number: -300 is stored as 4294966996, and
  // the cast brings the sign back.
  EXPECT_EQ(int32_t(d), -300);

  // Cancel writes nothing new.
  platform::SetModalDialogHandler([](QDialog&) { return int(QDialog::Rejected); });
  window->ShowComponentParams(1);
  EXPECT_FLOAT_EQ(config.Sensors[1].MaxY, 700);
}

TEST_F(MultiComponentTest, EventMarksOnEveryChartAndTheTimeStrip) {
  Open();
  // The host needs a row for the event first, as the edited text is written back to it below.
  host.EventListAdd("1", "25", "00:00:01", "");
  window->AddEventMarker(5.0, 1, 0, clRed, "[1] Начало");
  ASSERT_EQ(window->EventMarker()->Count(), 1);
  EXPECT_DOUBLE_EQ(window->EventMarker()->At(0).value, -3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(window->ComponentChart(i)->EventMarkerLines().size(), 1u) << i;

  platform::SetModalDialogHandler([](QDialog& d) {
    auto& editor = dynamic_cast<TFPointMarkerEditor&>(d);
    // The blanks around the text are to be trimmed. The second bracket checks where the host's
    // comment begins: after the first one, so that a bracket typed by the user stays part of the
    // comment.
    editor.EditorMemo->setPlainText(QStringLiteral("  [1] Начало] проверка связи   "));
    editor.BBOk->click();
    return editor.result();
  });
  window->EditEventMarker(0, 1);
  EXPECT_EQ(window->EventMarker()->At(0).text.toStdString(), "[1] Начало] проверка связи");
  ASSERT_EQ(host.EventRows().size(), 1u);
  EXPECT_EQ(host.EventRows()[0].comment, "Начало] проверка связи");
  // The time strip's mark lies over its time axis' ticks: a column of the box where a tick stands
  // shows no more of the ticks' black than a column where none does (the axis line).
  QCustomPlot* strip = window->ChartForTime();
  strip->replot();
  const QRectF box = window->EventMarker()->MarkBox(0);
  ASSERT_FALSE(box.isEmpty());
  const QImage image = strip->grab().toImage();
  // Counts the pixels in one column that are pure black, from a row above the box to a row below
  // it. The positions are in widget units and the image in device pixels, hence the ratio.
  const auto blackRows = [&](int x) {
    int n = 0;
    for (int y = int(box.top()) - 1; y <= int(box.bottom()) + 1; ++y)
      n +=
          image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio())) == Qt::black;
    return n;
  };
  const int callout = int(std::lround(strip->xAxis->coordToPixel(5.0)));
  int crossed = 0;
  for (double tick : strip->xAxis->tickVector()) {
    const int x = int(std::lround(strip->xAxis->coordToPixel(tick)));
    // Columns near the box's border and near the line of the event at 5.0 are skipped: their own
    // dark pixels would upset the comparison.
    if (x < box.left() + 4 || x > box.right() - 4 || std::abs(x - callout) < 3) continue;
    ++crossed;
    // Two pixels beside the tick is a column without one, so equal counts mean that the tick does
    // not show through the mark.
    EXPECT_EQ(blackRows(x), blackRows(x + 2)) << "tick " << tick;
  }
  EXPECT_GT(crossed, 0) << "no tick under the mark: nothing shown";
  // The dialog handler is still in place, so an editor opened by mistake would be handled here and
  // not block the test.
  window->EditEventMarker(7, 1);  // no such mark: nothing opens
  window->ClearData();
  EXPECT_EQ(window->EventMarker()->Count(), 0);
}

// The time strip labels every event whose line the charts draw: events a second or two apart on a
// one-minute axis share the strip's row, each label shortened to its share, none covering another.
TEST_F(MultiComponentTest, EveryEventLineHasItsLabelOnTheTimeStrip) {
  Open();
  // The closest pair, 7.02 and 8.15, is 1.13 s apart. On a minute's axis in a window 1051 wide
  // that is less than 20 pixels, far too little for the full texts, and at 600 it is less than 12.
  const std::vector<std::pair<double, std::string>> events = {{0.0, "[0.00s] Начало измерений"},
                                                              {3.72, "[3.72s] Начало записи в файл"},
                                                              {5.77, "[5.77s] Запись в файл приостановлена"},
                                                              {7.02, "[7.02s] Запись в файл продолжена"},
                                                              {8.15, "[8.15s] Нагрузка"},
                                                              {10.44, "[10.44s] Конец записи в файл"}};
  for (int width : {1051, 600}) {
    SCOPED_TRACE(width);
    window->resize(width, 842);
    QCoreApplication::processEvents();
    // The marks of the width before are removed, or the count below would be twice the number of
    // events.
    window->ClearData();
    window->SetTimeRange(0, 60);
    for (size_t i = 0; i < events.size(); ++i)
      window->AddEventMarker(events[i].first, int32_t(i + 1), 0, clRed, events[i].second);
    QCustomPlot* strip = window->ChartForTime();
    strip->replot();
    const QRectF plot = QRectF(strip->axisRect()->rect());
    TRMarkSeries* marks = window->EventMarker();
    ASSERT_EQ(marks->Count(), int(events.size()));
    std::vector<QRectF> boxes;
    for (int i = 0; i < marks->Count(); ++i) {
      const QRectF box = marks->MarkBox(i);
      ASSERT_FALSE(box.isNull()) << "event " << events[size_t(i)].second << " has no label";
      // Half a pixel of tolerance on each side lets a box lie exactly on the border of the plot.
      EXPECT_TRUE(plot.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box)) << i;
      const QString text = marks->MarkText(i);
      EXPECT_TRUE(text.startsWith(QStringLiteral("["))) << text.toStdString();
      EXPECT_GE(text.size(), 3) << "a readable part of the text";
      boxes.push_back(box);
    }
    // Each pair is compared, not just neighbours: a long label could reach past the next one and
    // cover a third.
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = i + 1; j < boxes.size(); ++j)
        EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " " << j;
    EXPECT_EQ(marks->PlacedMarks().size(), marks->Count());
  }
}

TEST_F(MultiComponentTest, SaveTheActiveChart) {
  Open();
  const QMargins margins = window->ComponentChart(0)->Chart1()->axisRect()->margins();
  QTemporaryDir dir;
  struct Case {
    const char* name;
    int filter;
    const char* written;  // null: refused
  };
  // The filter decides when the name has no extension, 1 for PDF and 2 for BMP, but an extension
  // typed by the user wins over it. A WMF file and the unknown filter 3 are refused.
  const Case cases[] = {
      {"plain", 2, "plain.bmp"}, {"vector", 1, "vector.pdf"}, {"typed.bmp", 1, "typed.bmp"},
      {"meta.wmf", 1, nullptr},  {"other", 3, nullptr},
  };
  for (const Case& c : cases) {
    const bool ok = window->SaveGraphFile(dir.filePath(QString::fromLatin1(c.name)), c.filter);
    EXPECT_EQ(ok, c.written != nullptr) << c.name;
    // Saving goes on after the call has returned, so the file is looked for once no save is left.
    // The wait also keeps the temporary folder from being removed under a running one.
    EXPECT_TRUE(
        testsupport::Eventually([&] { return window->SavingCharts() == 0; }));  // written on its runner
    if (c.written != nullptr) {
      EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(c.written)))) << c.name;
      EXPECT_EQ(window->LastSaveFolder(), QFileInfo(dir.path()).absoluteFilePath());
    }
  }
  EXPECT_EQ(window->ComponentChart(0)->Chart1()->axisRect()->margins(), margins)
      << "the snapshot's margin undone";
}

TEST_F(MultiComponentTest, PrintEveryVisibleChartAndTheTimeStripToPdf) {
  // Two kinds of frame that are not printed: component 3 is removed and component 8 is minimised.
  config.LegendMS = {2, 2, 0, 2, 2, 2, 2, 1};
  Open();
  config.SetTransducerName("MK-6");
  window->ShowTransducerInfo();
  QTemporaryDir dir;
  const QString file = dir.filePath("multi.pdf");
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(file);
  QPointer<TFMultiPrinting> form = window->PrintTo(std::move(printer));
  ASSERT_FALSE(form.isNull());
  // Removed component 3 and minimised component 8 have no row; the time strip is the last.
  EXPECT_TRUE(form->P[0]->isVisibleTo(form.data()));
  EXPECT_FALSE(form->P[2]->isVisibleTo(form.data()));
  EXPECT_FALSE(form->P[7]->isVisibleTo(form.data()));
  EXPECT_TRUE(form->P[8]->isVisibleTo(form.data()));
  EXPECT_EQ(form->VT[8]->text().toStdString(), "Время (сек.)");
  EXPECT_EQ(form->VT[1]->text().toStdString(), "F2 (kN)");
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  // One label may be split into several runs in the PDF, with blanks between them. Joining the
  // runs and dropping white space makes the search independent of that.
  QString all = pdftext::Read(pdf.readAll()).runs.join(QString());
  all.removeIf([](QChar c) { return c.isSpace(); });
  for (const char* text : {"Канал3", "MK-6", "F1(kN)", "n(rpm)", "Время(сек.)"})
    EXPECT_TRUE(all.contains(QString::fromUtf8(text))) << text << "\n" << all.toStdString();

  // A cancelled printer set-up prints nothing.
  platform::SetModalDialogHandler([](QDialog&) { return int(QDialog::Rejected); });
  // The rejected dialog must leave no printing form behind among the window's children.
  window->PrintGraphs();
  EXPECT_TRUE(window->findChildren<TFMultiPrinting*>().isEmpty());
}

// The time strip's event labels print whole in the strip's row at any size of the window (they
// were once laid out for a size one pixel off the strip's and printed below its row, cut).
TEST_F(MultiComponentTest, TheTimeStripPrintsItsLabelsWholeAtEverySize) {
  Open();
  window->SetTimeRange(0, 60);
  // The first and the last mark stand near the ends of the 60 s axis, where a label has the least
  // room to one side.
  window->AddEventMarker(0.0, 1, 0, clBlue, "[0.00s] Начало измерений");
  window->AddEventMarker(15.37, 2, 0, clGreen, "[15.37s] Конец записи в файл");
  window->AddEventMarker(54.75, 3, 0, clBlue, "[54.75s] Конец измерений");
  // Even and odd sizes are mixed, so that a rounding error of one pixel between the screen layout
  // and the printed row appears in at least some of them.
  for (const QSize size : {QSize(1051, 842), QSize(1000, 800), QSize(937, 777), QSize(1200, 900),
                           QSize(811, 700), QSize(1333, 951)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    window->resize(size);
    QCoreApplication::processEvents();
    window->ChartForTime()->replot();
    QTemporaryDir dir;
    const QString file = dir.filePath("strip.pdf");
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    QPointer<TFMultiPrinting> form = window->PrintTo(std::move(printer));
    ASSERT_FALSE(form.isNull());
    QCoreApplication::sendPostedEvents(form.data());
    // The file is read after the form has gone, when the printing it was made for is over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const std::vector<pdftext::PageLayout> pages = pdftext::ReadPages(pdf.readAll());
    ASSERT_EQ(pages.size(), 1u);
    // The page check returns a list of what it finds, so an empty text is the expected result and
    // a failure prints the findings.
    EXPECT_EQ(pdftext::PageProblems(pages[0]).join(QLatin1Char('\n')).toStdString(), "");
    QString all;
    for (const pdftext::TextLine& t : pages[0].texts) all += t.text;
    EXPECT_TRUE(all.contains(QStringLiteral("[15.37s]"))) << all.toStdString();
  }
}

TEST_F(MultiComponentTest, ChartMessagesMoveEveryChart) {
  Open();
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k <= 100; ++k) window->ComponentChart(i)->AddPointNoScroll(k * 0.1, i * 10 + k * 0.01);
  window->SetTimeRange(0, 10);

  // A click on component 4's point: the cursor on every chart (not centred without the flag).
  window->ComponentChart(3)->SetClickedTime(4.0);
  window->OnChartClick(3, 0);
  EXPECT_EQ(window->STXValue->text().toStdString(), "4.0000");
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10)));
  EXPECT_TRUE(window->Navigator()->CursorVisible());
  // The host's event list (its stored time), centred.
  window->Events().SetHostEventTime(50);
  window->GoToHostEvent(1);
  EXPECT_EQ(Range(), (std::pair<double, double>(45, 55)));
  // A double click also asks the host to synchronise the cursors.
  window->OnChartDblClick(3, 1);
  DeliverPosted();
  const std::vector<std::string> synchronised = host.CallsOf("SynchronizeCursors");
  ASSERT_FALSE(synchronised.empty());
  // The host is given the channel's index from zero, hence 2.
  EXPECT_EQ(synchronised.back(), "SynchronizeCursors 2") << "channel 3";
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10)));
  // Refused while measuring outside review mode.
  window->State().SetActive(1);
  window->ComponentChart(3)->SetClickedTime(70);
  window->OnChartClick(3, 1);
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10)));
  // Measuring with Ctrl is refused under the same condition as the cursor, so the timer does not
  // start.
  window->OnChartCtrlKey(0, 0);
  EXPECT_FALSE(window->MouseActivityTimer()->isActive());
  window->State().SetActive(0);

  // Ctrl measuring: mouse following every 20 ms over every chart.
  TRBaseChart* c0 = window->ComponentChart(0);
  c0->Chart1()->replot();
  window->OnChartCtrlKey(0, 0);
  EXPECT_TRUE(window->MouseActivityTimer()->isActive());
  EXPECT_EQ(window->MouseActivityTimer()->interval(), B::kMouseFollowMs);
  // The step is called with a pixel position in place of the real mouse. A whole pixel covers a
  // fraction of a second, which explains the tolerance; at 6 s component 3 reads 20 + 60 * 0.01 =
  // 20.6.
  window->MeasureStep(int(c0->TimeAxis()->coordToPixel(6.0)));
  EXPECT_NEAR(window->STXValue->text().toDouble(), 6.0, 0.15);
  EXPECT_EQ(PanelText(2).left(3).toStdString(), "20.") << "component 3's value at the point";
  window->OnChartCtrlKey(0, 2);
  EXPECT_FALSE(window->MouseActivityTimer()->isActive());

  // The wheel zooms every value axis.
  std::array<QCPRange, 8> before{};
  for (int i = 0; i < 8; ++i) before[size_t(i)] = window->ComponentChart(i)->ValueAxis()->range();
  window->OnChartWheel(-120);
  for (int i = 0; i < 8; ++i)
    EXPECT_LT(window->ComponentChart(i)->ValueAxis()->range().size(), before[size_t(i)].size()) << i;

  // A right-button drag: begun on every chart, a horizontal drag scrolls all of them.
  window->OnChartRightButton(200, 30);
  // The offset travels in an unsigned parameter. Casting through the signed type shows how a
  // negative drag would be passed as well.
  window->OnChartHorizontalDrag(uintptr_t(intptr_t(100)), 2);
  const auto dragged = Range();
  EXPECT_DOUBLE_EQ(dragged.second - dragged.first, 10);
  for (int i = 0; i < 8; ++i)
    EXPECT_DOUBLE_EQ(window->ComponentChart(i)->TimeAxis()->range().lower, dragged.first) << i;

  // The clicked value as a value mark.
  c0->SetClickedPoint(QPointF(2.0, 12.345));
  window->ShowPointValues(0, 0);
  ASSERT_EQ(c0->ValueMarker()->Count(), 1);
  EXPECT_EQ(c0->ValueMarker()->At(0).text.toStdString(), "X=2.0000\r\nY=12.3");
}

TEST_F(MultiComponentTest, TimeStripMarkClicks) {
  Open();
  host.EventListAdd("1", "25", "00:00:01", "");
  window->AddEventMarker(5.0, 1, 0, clRed, "[1] Начало");
  // A mark has its box once the strip has been drawn, and the click is aimed at the middle of that
  // box.
  window->ChartForTime()->replot();
  const QPointF at = window->EventMarker()->MarkBox(0).center();
  auto press = [&](Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonPress, at, window->ChartForTime()->mapToGlobal(at), button, button,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(window->ChartForTime(), &e);
    DeliverPosted();
  };
  press(Qt::RightButton);
  // The list is kept in a variable so that begin and end come from the same container.
  const auto hostCalls = host.Calls();
  EXPECT_NE(std::find(hostCalls.begin(), hostCalls.end(), "GoToEvent 0"), hostCalls.end());
  int opened = 0;
  platform::SetModalDialogHandler([&](QDialog& d) {
    auto& editor = dynamic_cast<TFPointMarkerEditor&>(d);
    EXPECT_EQ(editor.EditorMemo->toPlainText().trimmed().toStdString(), "[1] Начало");
    ++opened;
    return int(QDialog::Rejected);
  });
  // The left button opens the editor with the mark's text. As the dialog is rejected, the mark has
  // to keep it.
  press(Qt::LeftButton);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(window->EventMarker()->At(0).text.toStdString(), "[1] Начало") << "cancelled";
}

TEST_F(MultiComponentTest, HeadEventsCorrectionsAndValuePanels) {
  Open();
  config.SetTransducerName("MK-6");
  config.SetTransducerType("V2-5kN");
  config.SetIdText("16962a");
  DecoderParamsTable()[2].AveragingFactor = 4;
  window->ShowTransducerInfo();
  EXPECT_EQ(window->LNameDat->text().toStdString(), "MK-6");
  EXPECT_EQ(window->LTip->text().toStdString(), "V2-5kN");
  EXPECT_EQ(window->LNom->text().toStdString(), "16962A");
  EXPECT_EQ(window->LKU->text().toStdString(), "4");
  struct Temperature {
    uint8_t byte;
    bool shown;
    const char* text;
  };
  for (const Temperature& t : {Temperature{20, true, "-40.0"}, Temperature{19, false, ""},
                               Temperature{0, false, ""}, Temperature{150, true, "25.0"}}) {
    // The label is emptied before each byte, so a text left from the row above cannot pass for a
    // new one. Byte 20 is the lowest temperature shown, -40.
    window->LTemper->clear();
    window->TemperatureByte = t.byte;
    window->InitTemperature();
    EXPECT_EQ(window->LTemper->isVisibleTo(window.get()), t.shown) << int(t.byte);
    EXPECT_EQ(window->LTemper->text().toStdString(), t.text) << int(t.byte);
  }

  // GoToEvent: the exact number, else the default time; the selected event by number.
  const std::pair<int32_t, double> events[] = {{3, 10.0}, {5, 20.0}, {9, 30.0}};
  for (const auto& e : events) {
    SobitieRecord r{};
    r.NSobitia = e.first;
    r.TimeSob = e.second;
    window->Events().Append(r);
  }
  // The number 5 is looked up, not used as an index: its event stands at place 1. For the unknown
  // number 7 the given time of 70 is used, 0 is returned and the selection stays at place 1.
  EXPECT_EQ(window->GoToEvent(5, 70), 1);
  EXPECT_EQ(window->Events().Selected(), 1);
  EXPECT_EQ(window->STXValue->text().toStdString(), "20.0000");
  EXPECT_EQ(window->GoToEvent(7, 70), 0);
  EXPECT_EQ(window->Events().Selected(), 1);
  EXPECT_EQ(window->STXValue->text().toStdString(), "70.0000");

  // The corrections of the laid-out components.
  window->State().SetIdentifierText("16962a");
  // Halves have an exact float form, so the values can be compared for equality after the copy.
  for (int c = 0; c < 6; ++c) window->State().SetCorrection(size_t(c), float(c) + 0.5f);
  std::string id;
  std::array<float, 6> values{};
  EXPECT_EQ(window->GetCorrections(id, values), 0);
  EXPECT_EQ(id, "16962a");
  EXPECT_EQ(values, (std::array<float, 6>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));

  // Big and small value panels: one column width for all frames.
  window->SetBigValuePanels(false, true, false);
  const int big = window->ValueColumnWidth();
  window->SetBigValuePanels(false, false, false);
  EXPECT_LT(window->ValueColumnWidth(), big);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(window->Frame(i)->PanelForDigitalData->width(), window->ValueColumnWidth() + 1) << i;
}

// ---- The drain
// ---------------------------------------------------------------------------------------------

TEST_F(MultiComponentTest, DrainDisplayRecordsIntoChartsPanelsAndNavigator) {
  GlobalSettingsRecord().TochnostRas = 0;
  Open();
  MakeQueues();
  // Twelve records fill two blocks of five and leave two in the open one. The first component is k
  // + 0.04, so its points show the rounding: 1.04 becomes 1.0. The last time is 12 * 0.02 = 0.24.
  for (int k = 1; k <= 12; ++k) QueueDisplay(k * 0.02, {float(k) + 0.04f, -2.26f, 3, 4, 5, 6, 0, 0, 0, 0});
  ASSERT_TRUE(window->DrainDisplayQueue());
  EXPECT_NEAR(window->ShownTime(), 0.24, 1e-12);
  const auto points = Points(window->ComponentChart(0));
  ASSERT_EQ(points.size(), 12u) << "every record, also those of the block not closed yet";
  EXPECT_NEAR(points[0].second, 1.0, 1e-6) << "rounded to one decimal";
  EXPECT_NEAR(Points(window->ComponentChart(1))[0].second, -2.3, 1e-6);
  EXPECT_EQ(window->Navigator()->PointCount(0), 12);
  EXPECT_EQ(PanelText(0).toStdString(), "6.5");  // (1.04 + ... + 12.04) / 12 = 6.54
  EXPECT_EQ(PanelText(1).toStdString(), "-2.3");
  EXPECT_TRUE(Points(window->ComponentChart(6)).empty()) << "no speed in display records";
  // The return value tells whether there was anything to drain; the first drain has emptied the
  // queue.
  EXPECT_FALSE(window->DrainDisplayQueue()) << "nothing queued";

  // One more digit with TochnostRas.
  GlobalSettingsRecord().TochnostRas = 1;
  QueueDisplay(0.26, {1.04f, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  window->DrainDisplayQueue();
  // The same 1.04 now keeps its second decimal in the chart.
  EXPECT_NEAR(Points(window->ComponentChart(0)).back().second, 1.04, 1e-6);
}

TEST_F(MultiComponentTest, AlarmTestOfTheBlockAverages) {
  Open();
  MakeQueues();
  RecordingLines lines;
  livepath::SetAlarmPortLines(&lines);
  GlobalSettingsRecord().EstZvuk = 1;
  for (size_t c = 0; c < 6; ++c) {
    // The scale is read, changed and set back as a whole, so its other fields keep their values.
    // The alarm limit for these components is then 100.
    ComponentScale scale = window->State().Scales()[c];
    scale.NominalRange = 100;
    window->State().SetScale(c, scale);
  }
  config.Sensors[0].AlarmLine = 1;
  struct Step {
    float c0, c1;
    uint32_t bits;
    std::vector<bool> dtr;
    std::vector<std::string> sound;
  };
  // Both logs grow over the rows. When component 0 returns to 50, DTR drops but the sound goes on
  // for component 2; it stops in the last row, where 99.96 is rounded to 100.0, which equals the
  // limit and counts as inside.
  const Step steps[] = {
      {50, 50, 0, {}, {}},
      {150, 50, 0b1, {true}, {"start"}},
      {150, -101, 0b11, {true}, {"start"}},  // component 2 has no alarm line; the sound runs
      {50, -101, 0b10, {true, false}, {"start"}},
      {50, 99.96f, 0, {true, false}, {"start", "stop"}},  // 100.0 after rounding: inside
  };
  double t = 0.02;
  for (const Step& s : steps) {
    QueueDisplay(t, {s.c0, s.c1, 0, 0, 0, 0, 0, 0, 0, 0});
    t += 0.02;
    window->DrainDisplayQueue();
    EXPECT_EQ(window->Alarms().Bits(), s.bits) << s.c0 << " " << s.c1;
    EXPECT_EQ(lines.dtr, s.dtr) << s.c0 << " " << s.c1;
    EXPECT_EQ(sound.calls, s.sound) << s.c0 << " " << s.c1;
  }
  QueueDisplay(t, {150, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  window->DrainDisplayQueue();
  // Clearing the data in the middle of an alarm must also silence it, or the sound would go on
  // with no value left to end it.
  window->ClearData();
  EXPECT_EQ(window->Alarms().Bits(), 0u);
  EXPECT_EQ(sound.calls.back(), "stop");
}

TEST_F(MultiComponentTest, SpeedAndAngleWithTheWrapAround) {
  Open();
  MakeQueues();
  // Forgets the last angle, so that the first value draws no jump.
  window->ResetDrain();
  QueueSpeed(1.0, 10, 350);
  // Drained after each record, so that each angle is a block of its own. Queued together, 350 and
  // 10 would be handled in one drain and the jump could not be checked point by point.
  window->DrainSpeedQueue();
  QueueSpeed(2.0, 10, 10);
  window->DrainSpeedQueue();
  QueueSpeed(3.0, 10, 350);
  window->DrainSpeedQueue();
  const auto angle = Points(window->ComponentChart(7));
  const std::vector<std::pair<double, double>> expected{{1.0, 350}, {1.99, 360}, {1.99, 0}, {2.0, 10},
                                                        {2.99, 0},  {2.99, 360}, {3.0, 350}};
  ASSERT_EQ(angle.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(angle[i].first, expected[i].first, 1e-9) << i;
    EXPECT_NEAR(angle[i].second, expected[i].second, 1e-4) << i;
  }
  EXPECT_EQ(PanelText(7).toStdString(), "350.0");

  struct Case {
    std::vector<float> speeds;
    const char* text;
    double point;
  };
  // The panel and the chart show the same average of a drained block, (10 + 20) / 2 = 15 in the
  // last row. A speed under 4 is drawn as 0, and the point stands at the time of the block's
  // newest record.
  const Case cases[] = {
      {{3.9f}, "0.0", 0},
      {{999.94f}, "999.9", 999.9},
      {{1000.4f}, "1000", 1000},
      {{10, 20}, "15.0", 15},
  };
  double t = 4;
  for (const Case& c : cases) {
    for (float s : c.speeds) QueueSpeed(t += 0.02, s, 0);
    ASSERT_TRUE(window->DrainSpeedQueue());
    EXPECT_EQ(PanelText(6).toStdString(), c.text);
    EXPECT_NEAR(Points(window->ComponentChart(6)).back().second, c.point, 1e-3);
    EXPECT_NEAR(Points(window->ComponentChart(6)).back().first, t, 1e-9);
  }
  // Three drains came from the angle part and four from the table; the row with two speeds adds
  // one point.
  EXPECT_EQ(window->Navigator()->PointCount(6), 3 + 4) << "one point per drained block";
  EXPECT_FALSE(window->DrainSpeedQueue());

  // The speed alarm above the speed component's limit; no DTR.
  RecordingLines lines;
  livepath::SetAlarmPortLines(&lines);
  GlobalSettingsRecord().EstZvuk = 1;
  QueueSpeed(t += 0.02, 3100, 0);
  window->DrainSpeedQueue();
  // 3100 lies above the speed limit of 3000 set in SetUp. The speed has a bit of its own and
  // sounds the alarm, but leaves the port line alone.
  EXPECT_EQ(window->Alarms().Bits(), 1u << livepath::AlarmTracker::kSpeedBit);
  EXPECT_EQ(sound.calls, (std::vector<std::string>{"start"}));
  EXPECT_TRUE(lines.dtr.empty());
}

TEST_F(MultiComponentTest, BatteryOfTheWifiTransducer) {
  Open(kTypeS66WGWifi);
  MakeQueues();
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{130, "100%"}, {57.4f, "57%"}, {100, "100%"}};
  double t = 0;
  for (const Case& c : cases) {
    // The battery level travels as the last of the ten display values. It is rounded to whole
    // percent and capped at 100.
    QueueDisplay(t += 0.02, {0, 0, 0, 0, 0, 0, 0, 0, 0, c.value});
    window->DrainDisplayQueue();
    EXPECT_EQ(window->BatteryText().toStdString(), c.text);
  }
}

TEST_F(MultiComponentTest, NewestTimeKeptAtNinetyFivePercent) {
  Open();
  MakeQueues();
  window->ResetDrain();
  window->SetTimeRange(0, 10);
  QueueDisplay(9.0, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0});
  window->DrainQueues();
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10))) << "9 s lies before 95 %";
  QueueDisplay(12.0, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0});
  window->DrainQueues();
  // A time beyond 95 % of the span moves the axis so that it stands there: 12 - 0.95 * 10 = 2.5.
  // At 9 s the limit of 9.5 was not reached yet, so nothing moved.
  EXPECT_NEAR(Range().first, 2.5, 1e-9);
  EXPECT_NEAR(Range().second, 12.5, 1e-9);
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(window->ComponentChart(i)->TimeAxis()->range().lower, 2.5, 1e-9) << i;
  // A later speed time counts too.
  QueueSpeed(13.0, 5, 0);
  window->DrainQueues();
  // The later of the two queues' times counts: 13 - 9.5 = 3.5, so the end is 13.5.
  EXPECT_NEAR(Range().second, 13.5, 1e-9);
}

TEST_F(MultiComponentTest, ToolPositionFromTheComponentAverages) {
  Open(kTypeS66WGWifi);
  MakeQueues();
  // Without samples there is no mean to give, so the method must not be called at all.
  window->DrainToolPosition();
  EXPECT_TRUE(window->calls.empty()) << "nothing counted";
  const float a[1] = {2}, b[1] = {4};
  window->ReceiveComponents(3.0, a);
  window->ReceiveComponents(3.1, b);
  // The common drain hands out the tool position too: the mean of 2 and 4 with the time of the
  // later sample, 3.1. One component was passed, so one value comes out.
  window->DrainQueues();
  ASSERT_EQ(window->calls.size(), 1u);
  EXPECT_DOUBLE_EQ(window->calls[0].first, 3.1);
  EXPECT_EQ(window->calls[0].second, (std::vector<float>{3}));
  window->DrainToolPosition();
  EXPECT_EQ(window->calls.size(), 1u) << "the sums were cleared";
}

}  // namespace
