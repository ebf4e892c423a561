// The single-component window offscreen: its tool bar and scrolling, the cursor operations and the
// measuring rule, point-value and extremum marks, saving, the temperature and the registry writes
// (with the roller diameter sent to a fake decoder on the window's request worker).
#include "channels/window/single_component.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QToolBar>
#include <filesystem>

#include "channels/charts/chart_marks.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/complex_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/value_complex.h"
#include "foundation/ret_codes.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "qcustomplot.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"
#include "tools/controlled_file_io.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using platform::RegistryHive;
using platform::RegStatus;

// Drives one single-component window with a fake host, a fake decoder and a registry file in a
// temporary folder. The fixture builds the window with its chart, navigator and value panel over a
// record from 0 to 100 with a 10-wide time window, and the expected ranges in the tests follow
// from those numbers. Tests call the window's methods or trigger its tool bar actions, then read
// the outcome from the chart, the navigator, the host's call list, the registry or the disk. Work
// the window posts to itself needs DeliverPosted before it shows, and work on its worker is
// awaited with Eventually or Settle. The stalled-device test builds its own window with a decoder
// that blocks.
class RollerDecoder : public FakeDecoder {
 public:
  using FakeDecoder::FakeDecoder;
  // Runs on the window's request worker: it notes the diameter for the test thread to poll and
  // answers with the preset result.
  int32_t SetRollerDiameterToDecoder(int16_t d) override {
    diameter = d;
    return rollerResult;
  }
  // Atomic because the worker writes it while the test thread polls it. Zero doubles as "not
  // called": the roller test resets it to 0 and later checks that it is still 0.
  std::atomic<int16_t> diameter{0};
  int32_t rollerResult = 0;
};

// Keeps the window and all it points to. The window gets plain pointers to the host, the config
// and the host window, so it is declared last and would be destroyed before them even without
// TearDown.
class SingleComponentTest : public ::testing::Test {
 protected:
  // The process-wide records and the registry path are set before the window is made, so nothing
  // left by an earlier test reaches it.
  void SetUp() override {
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
    GlobalSettingsRecord().EstAutoScale = 0;
    // The tests read and write through RegistryHive::CurrentUser(), so it is pointed at the
    // temporary file to keep the user's own settings out of reach.
    RegistryHive::SetCurrentUserPath(env.registryFile());
    config.ExtraQuantity = 2;
    config.Sensors[0].UpperLimit = 2000;
    config.Sensors[0].LowerLimit = -2000;
    // Channel 3 has entry 2 of the parameter table: the table counts from 0, the window's channel
    // number from 1.
    decoder = new RollerDecoder(3, &DecoderParamsTable()[2], &calls);
    // The config owns the decoder from here on; the plain pointer stays only for looking into the
    // fake.
    config.DecoderObject.reset(decoder);
    window = std::make_unique<TFSingleComponent>(&hostWindow, &host, &config, 3);
    window->resize(1051, 542);
    window->CreateGraphs();
    window->CreateNavigatorPanel();
    window->CreateValuePanel(false, true, false);
    // A reference into the window's own chart record. Tests change EndTime through it later, and
    // the tool buttons then work with the new end.
    ComplexGraphParametrs& p = window->ChartParams();
    p.StartTime = 0;
    p.EndTime = 100;
    // The width the reset button returns to, and half of it, 5, is the margin seen in the centred
    // views the tests expect.
    p.TimeWindow = 10;
    p.ExtraQuantity = 2;
    p.MaxY = 2000;
    p.MinY = -2000;
    p.Extra1Max = 3000;
    p.Extra1Min = -3000;
    p.Extra2Max = 3000;
    p.Extra2Min = -3000;
    // Comes after the limits are filled in, since the chart is set up from this record.
    Chart()->InitComplexChart(window.get(), false, &p, 0);
    window->show();
  }
  // Close comes before the window is destroyed, and what is still posted is run after that. The
  // registry path is reset last, so any write made on the way still lands in the temporary file.
  void TearDown() override {
    window->Close();
    window.reset();
    DeliverPosted();
    RegistryHive::SetCurrentUserPath({});
  }
  TRComplexChart* Chart() const { return window->Chart(); }
  // The visible time range as a pair, so that a test can compare both ends in one step.
  std::pair<double, double> Range() const {
    const QCPRange r = Chart()->TimeAxis()->range();
    return {r.lower, r.upper};
  }
  void SetRange(double a, double b) { Chart()->SetTimeRange(a, b); }

  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  CallLog calls;
  ChannelConfig config;
  RollerDecoder* decoder = nullptr;
  std::unique_ptr<TFSingleComponent> window;
};

// Checks the order and hints of the buttons, then which of them review mode turns off, then the
// navigator's toggle.
TEST_F(SingleComponentTest, ToolBarButtonsInOrderWithTheirHints) {
  QToolBar* bar = window->ToolBarForChannel();
  EXPECT_FALSE(bar->isEnabled()) << "disabled until the live window enables it";
  std::vector<std::string> names;
  for (QAction* a : bar->actions())
    if (!a->isSeparator()) names.push_back(a->objectName().toStdString());
  // Asserted, not just expected, because front() and back() on an empty list would be undefined.
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names.front(), "TBLeft");
  EXPECT_EQ(names.back(), "TBMaximum");
  EXPECT_EQ(window->Action(TFSingleComponent::TBNextHoris)->toolTip().toStdString(), "Один шаг вправо");
  EXPECT_EQ(window->Action(TFSingleComponent::TBNullVert)->toolTip().toStdString(),
            "Исходный масштаб по вертикали (Shift - только для активного)");
  EXPECT_TRUE(window->Action(TFSingleComponent::TBNavigator)->isCheckable());
  window->EnableToolBar(1);
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_TRUE(window->Action(TFSingleComponent::TBBottom)->isEnabled());
  // Review mode turns off these three buttons and leaves TBTop on; leaving the mode gives them
  // back.
  window->SetReviewMode(true);
  for (int b : {TFSingleComponent::TBBottom, TFSingleComponent::TBPrevVert, TFSingleComponent::TBNextVert})
    EXPECT_FALSE(window->Action(b)->isEnabled()) << b;
  EXPECT_TRUE(window->Action(TFSingleComponent::TBTop)->isEnabled());
  window->SetReviewMode(false);
  EXPECT_TRUE(window->Action(TFSingleComponent::TBPrevVert)->isEnabled());

  // The navigator shows while its button is down.
  window->Action(TFSingleComponent::TBNavigator)->trigger();
  // Asks whether the panel would show inside the window, which does not depend on the window
  // itself being on screen.
  EXPECT_TRUE(window->Navigator()->isVisibleTo(window.get()));
  window->Action(TFSingleComponent::TBNavigator)->trigger();
  EXPECT_FALSE(window->Navigator()->isVisibleTo(window.get()));
}

// Each row sets the end of the record and the visible range, presses one button and compares the
// new range. The vertical buttons and ScrollToTime follow.
TEST_F(SingleComponentTest, HorizontalButtonsAndScrollToTime) {
  struct Case {
    int button;
    double a, b;     // time axis before
    double endTime;  // EndTime of the chart record
    double t0, t1;   // after
  };
  using B = TFSingleComponent;
  // A step moves by the whole width and stops at 0 with the width kept: 5..15 goes back to 0..10,
  // not -5..5. Forward, 80..90 becomes 90..100, but 90..100 would pass the end at 100 and becomes
  // 100 - 5 to 100 + 5. With a record that ends at 6 the view stays 0..10. Zooming halves or
  // doubles around the middle, 45 giving 42.5..47.5 or 35..55, except that a view starting at 0
  // keeps its start. The reset takes the middle of 44..46 and the window of 10, so 40..50.
  const Case cases[] = {
      {B::TBLeft, 40, 50, 100, 0, 10},
      {B::TBPrevHoris, 40, 50, 100, 30, 40},
      {B::TBPrevHoris, 5, 15, 100, 0, 10},
      {B::TBNextHoris, 40, 50, 100, 50, 60},
      {B::TBNextHoris, 80, 90, 100, 90, 100},
      {B::TBNextHoris, 90, 100, 100, 95, 105},  // near the end: the latest data half a screen from the right
      {B::TBNextHoris, 0, 10, 6, 0, 10},
      {B::TBRight, 20, 30, 100, 95, 105},
      {B::TBRight, 20, 30, 5, 0, 10},
      {B::TBPlusHoris, 40, 50, 100, 42.5, 47.5},
      {B::TBPlusHoris, 0, 10, 100, 0, 5},
      {B::TBMinusHoriz, 40, 50, 100, 35, 55},
      {B::TBNullHoris, 44, 46, 100, 40, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << TFSingleComponent::ToolButtonName(c.button) << " [" << c.a << ", "
                                    << c.b << "] end " << c.endTime);
    // Set before the click, as the forward and end buttons depend on where the record ends.
    window->ChartParams().EndTime = c.endTime;
    SetRange(c.a, c.b);
    window->ToolButtonClick(c.button);
    EXPECT_NEAR(Range().first, c.t0, 1e-9);
    EXPECT_NEAR(Range().second, c.t1, 1e-9);
  }

  // The vertical buttons act on every value axis.
  const QCPRange before = Chart()->ValueAxis()->range();
  // Only the height of the range is compared: zooming in must shrink it, and the reset must bring
  // the first height back.
  window->ToolButtonClick(TFSingleComponent::TBPlusVert);
  EXPECT_LT(Chart()->ValueAxis()->range().size(), before.size());
  window->ToolButtonClick(TFSingleComponent::TBNullVert);
  EXPECT_NEAR(Chart()->ValueAxis()->range().size(), before.size(), 1e-6);

  // One ScrollToTime call: the time to go to, the width wanted, the end of the record, whether to
  // centre, and the range expected.
  struct Scroll {
    double time, width, endTime;
    bool centre;
    double t0, t1;
  };
  // Time 2 would centre on -3..7 and is moved to 0..10. Time 120 lies past the end, so the view
  // takes the end instead: 95..105 for 100, and 0..10 for 5. Width 0 gives a view 10 wide, width
  // 20 around 50 gives 40..60. Without centring, 50 is already on the edge of 40..50 and the view
  // does not move.
  const Scroll scrolls[] = {
      {50, 0, 100, true, 45, 55}, {2, 0, 100, true, 0, 10},    {120, 0, 100, true, 95, 105},
      {120, 0, 5, true, 0, 10},   {50, 20, 100, true, 40, 60}, {50, 0, 100, false, 40, 50},
  };
  for (const Scroll& s : scrolls) {
    SCOPED_TRACE(testing::Message() << "ScrollToTime " << s.time << " " << s.width << " end " << s.endTime);
    window->ChartParams().EndTime = s.endTime;
    // Every row starts from the same range, so no result depends on the row before.
    SetRange(40, 50);
    window->ScrollToTime(s.time, s.width, s.centre, true);
    EXPECT_NEAR(Range().first, s.t0, 1e-9);
    EXPECT_NEAR(Range().second, s.t1, 1e-9);
    // The cursor takes the requested time itself, even 120 where the view was held at the end of
    // the record.
    EXPECT_NEAR(window->Navigator()->CursorTime(), s.time, 1e-9) << "the time line follows";
  }
}

// Measuring is State().SetActive(1) with the host's ReviewMode at 0. The same click is tried in
// both modes, then the cursor's values, the double click and the Ctrl measuring.
TEST_F(SingleComponentTest, CursorOperationsAreRefusedWhileMeasuringOutsideReviewMode) {
  SetRange(0, 10);
  // OnChartClick carries no time of its own; it uses the one the chart remembers, so this must be
  // set first.
  Chart()->SetClickedTime(50);
  window->State().SetActive(1);
  window->OnChartClick(0, 1);
  window->SetKursor(70, true, true);
  EXPECT_EQ(Range(), (std::pair<double, double>(0, 10))) << "measuring: nothing moves";
  // The window is still active here; the host's review mode alone lets the cursor move. The view
  // centres on 50, hence a lower end of 45.
  host.Session().ReviewMode = 1;
  window->OnChartClick(0, 1);
  EXPECT_NEAR(Range().first, 45, 1e-9);
  EXPECT_NEAR(window->Navigator()->CursorTime(), 50, 1e-9);
  EXPECT_EQ(window->ValuePanel()->STTime->text().toStdString(), "50.0000");
  host.Session().ReviewMode = 0;
  window->State().SetActive(0);

  // The cursor's values: empty in a gap of the data, the chart's values elsewhere.
  for (int i = 0; i <= 400; ++i) Chart()->AddMainPoint(i * 0.1, 7.0f);
  window->State().SetActive(1);  // events are kept while measuring
  // The transducer goes off at 20 and comes back at 30, so 20 to 30 is the gap. The chart has
  // points there too, at 25.0 for one, so an empty value can only come from these events.
  window->UstSob(kEventBegin, 1, 0.0, "", "Начало измерений");
  window->UstSob(kEventTransducerOff, 2, 20.0, "", "off");
  window->UstSob(kEventTransducerOn, 3, 30.0, "", "on");
  window->UstSob(kEventEnd, 4, 40.0, "", "Конец измерений");
  window->State().SetActive(0);
  window->SetKursor(25.0, true, true);
  EXPECT_TRUE(window->ValuePanel()->LValue->text().isEmpty()) << "in the gap";
  // The values are read before the view moves: the second call finds the time on screen.
  window->SetKursor(10.0, true, true);
  window->SetKursor(10.0, true, true);
  EXPECT_EQ(window->ValuePanel()->LValue->text().toStdString().substr(0, 1), "7");

  // A double click synchronises the cursors of the host.
  host.ClearCalls();
  window->OnChartDblClick(0, 1);
  DeliverPosted();
  // The window for channel 3 names itself to the host by its index from 0, so 2.
  EXPECT_EQ(host.CallsOf("SynchronizeCursors"), std::vector<std::string>{"SynchronizeCursors 2"});

  // Ctrl measuring runs the mouse timer at 20 ms until the key is released.
  window->State().SetActive(1);
  window->OnChartCtrlKey(100, 0);
  EXPECT_FALSE(window->MouseActivityTimer()->isActive()) << "refused while measuring";
  window->State().SetActive(0);
  for (int i = 0; i < 100; ++i) Chart()->AddMainPoint(i * 0.1, float(i));
  window->OnChartCtrlKey(100, 0);
  EXPECT_TRUE(window->MouseActivityTimer()->isActive());
  EXPECT_EQ(window->MouseActivityTimer()->interval(), 20);
  // One timer step is made by hand, so the test need not wait for the timer.
  window->MeasureStep(300);
  EXPECT_TRUE(window->Navigator()->CursorVisible());
  // The release of the key arrives through the same method, told apart by its second argument, and
  // stops the timer.
  window->OnChartCtrlKey(0, 2);
  EXPECT_FALSE(window->MouseActivityTimer()->isActive());
}

// The texts of the marks of one series.
std::vector<std::string> Texts(const TRMarkSeries* s) {
  // The texts come in the order the marks hold, so a test that expects a maximum before a minimum
  // also checks that order.
  std::vector<std::string> out;
  for (int i = 0; i < s->Count(); ++i) out.push_back(s->At(i).text.toStdString());
  return out;
}

// A click on a point of the power line marks the power there, not the torque: the chart names the
// series it hit and the window marks that one.
TEST_F(SingleComponentTest, AClickOnAPowerPointMarksThePower) {
  // Puts time 5 inside the view; the replot below lays the axes out, which the conversion to
  // pixels relies on.
  Chart()->SetTimeRange(0, 10);
  // The two values, 1500 and 1000, are drawn on axes with the same limits of -3000 to 3000, so
  // their points lie at different heights and the click is on the second one.
  Chart()->AddExtraPoints(5, 1500, 1000);
  Chart()->Chart1()->replot();
  // The height is taken from the second extra axis, as the same number lies elsewhere on the main
  // axis.
  const QPointF at(Chart()->TimeAxis()->coordToPixel(5), Chart()->Extra2Axis()->coordToPixel(1000));
  // Press and release at one spot make a click; a release somewhere else would be a drag. The
  // release reports no button held, as a real one does.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, Chart()->Chart1()->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Chart()->Chart1(), &e);
  }
  // The mark is made by a posted call, so nothing is there to check until it has run.
  DeliverPosted();
  EXPECT_EQ(Texts(Chart()->Extra2Marks()), (std::vector<std::string>{"X=5.0000\r\nY=1000"}));
  EXPECT_EQ(Chart()->ValueMarker()->Count(), 0) << "no torque mark at the power's point";
}

// The second argument names the series: 0 the main one, 1 and 2 the extra ones. One clicked point
// is marked in all three, so the texts differ only by the series' number format: -1500.0 for the
// main and the first extra series, -1500 for the second.
TEST_F(SingleComponentTest, PointValueTextsByExtraSeries) {
  window->State().SetDisplayDecimals(0, -1);
  Chart()->SetClickedPoint(QPointF(1.5, -1500));
  window->ShowPointValues(0, 1);
  window->ShowPointValues(0, 2);
  window->ShowPointValues(0, 0);
  EXPECT_EQ(Texts(Chart()->Extra1Marks()), (std::vector<std::string>{"X=1.5000\r\nY=-1500.0"}));
  EXPECT_EQ(Texts(Chart()->Extra2Marks()), (std::vector<std::string>{"X=1.5000\r\nY=-1500"}));
  EXPECT_EQ(Texts(Chart()->ValueMarker()), (std::vector<std::string>{"X=1.5000\r\nY=-1500.0"}));
  EXPECT_EQ(Chart()->Extra1Marks()->At(0).colour, ToQColor(clGreen));
  EXPECT_EQ(Chart()->Extra2Marks()->At(0).colour, ToQColor(clRed));
}

// The main line is flat at 1 with one peak at sample 300, time 3, and one dip at sample 700, time
// 7. The extra lines have one outlier each, so their other extreme is a tie.
TEST_F(SingleComponentTest, ExtremumMarksAreReplacedAndCentreTheView) {
  window->State().SetDisplayDecimals(0, -1);
  for (int i = 0; i <= 1000; ++i) {
    const double t = i * 0.01;
    Chart()->AddMainPoint(t, i == 300 ? 1234.56f : i == 700 ? -99.0f : 1.0f);
  }
  for (int i = 0; i <= 100; ++i)
    Chart()->AddExtraPoints(i * 0.1, i == 20 ? 2500.0f : 100.0f, i == 50 ? -1500.0f : 0.0f);
  window->ShowGlobalExtremums();
  ASSERT_NE(window->GlobalExtremumWindow(), nullptr);
  window->MarkExtremums();
  const auto main = Texts(Chart()->ValueMarker());
  // Must stop here on a wrong count, since the next lines index both marks.
  ASSERT_EQ(main.size(), 2u);
  // 1234.56 is shown with one decimal, rounded to 1234.6.
  EXPECT_EQ(main[0], "Maximum\r\nX=3.0000\r\nY=1234.6");
  EXPECT_EQ(main[1], "Minimum\r\nX=7.0000\r\nY=-99.0");
  // Where many samples share the extreme, the earliest is marked: the low value 100 first occurs
  // at time 0. Large values drop the decimal, so 2500 stands beside 100.0.
  EXPECT_EQ(Texts(Chart()->Extra1Marks()),
            (std::vector<std::string>{"Maximum\r\nX=2.0000\r\nY=2500", "Minimum\r\nX=0.0000\r\nY=100.0"}));
  EXPECT_EQ(Texts(Chart()->Extra2Marks()),
            (std::vector<std::string>{"Maximum\r\nX=0.0000\r\nY=0.0", "Minimum\r\nX=5.0000\r\nY=-1500"}));
  // The view is centred on the maximum by the posted click.
  SetRange(50, 60);
  // The view was moved away to 50..60 just before, so finding it back at the start shows that the
  // posted click moved it, not the marking.
  DeliverPosted();
  EXPECT_NEAR(Range().first, 0, 1e-9) << "3 - 5 is before the start";
  EXPECT_NEAR(window->Navigator()->CursorTime(), 3.0, 1e-9);

  // New data, marked again: the old marks go.
  Chart()->AddMainPoint(10.5, 5000.0f);
  window->ShowGlobalExtremums();
  window->MarkExtremums();
  // The new point at 10.5 takes over as maximum while the minimum stays. Two marks in all, not
  // four, show that the first pair was removed.
  EXPECT_EQ(Texts(Chart()->ValueMarker()),
            (std::vector<std::string>{"Maximum\r\nX=10.5000\r\nY=5000.0", "Minimum\r\nX=7.0000\r\nY=-99.0"}));
  EXPECT_EQ(Chart()->Extra1Marks()->Count(), 2);
  // Each entry is 2 while its series is shown; marking leaves all three shown.
  EXPECT_EQ(window->ChartParams().SeriesVisible, (std::array<uint8_t, 3>{2, 2, 2}));
  DeliverPosted();
}

// Checks how the file name and the chosen filter decide the format, then that a slow disk does not
// hold up the caller, then the texts made from the transducer's data.
TEST_F(SingleComponentTest, SavingByFilterAndExtension) {
  for (int i = 0; i < 50; ++i) Chart()->AddMainPoint(i * 0.1, float(i));
  struct Case {
    const char* name;
    int filter;
    const char* written;  // nullptr: nothing
  };
  // A name without extension gets one from the filter: 1 gives .pdf, 2 gives .bmp, 3 is refused. A
  // name with an extension goes by that instead, so f.bmp stays a bitmap under filter 1, while
  // .wmf and .png are refused.
  const Case cases[] = {{"a", 1, "a.pdf"},     {"b", 2, "b.bmp"},     {"c", 3, nullptr},
                        {"d.wmf", 1, nullptr}, {"e.png", 2, nullptr}, {"f.bmp", 1, "f.bmp"}};
  const std::filesystem::path dir = env.root() / "pictures";
  std::filesystem::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result says whether the save was accepted. The file itself follows later, so the size is
    // checked only after SavingCharts has dropped to 0.
    const bool saved = window->SaveGraphFile(QString::fromStdString((dir / c.name).string()), c.filter);
    EXPECT_EQ(saved, c.written != nullptr);
    // Written on the window's runner.
    EXPECT_TRUE(testsupport::Eventually([&] { return window->SavingCharts() == 0; }));
    if (c.written != nullptr) {
      EXPECT_GT(std::filesystem::file_size(dir / c.written), 0u);
      EXPECT_EQ(window->LastSaveFolder().toStdString(), dir.string());
    }
  }
  // A refused save must not leave even an empty file under the name given.
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "d.wmf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "e.png"));

  // On a disk that stalls the chart is written off the GUI thread: the save returns while its
  // file waits at the held seam, and the file is there once the disk goes on.
  {
    recordingio::ControlledIo io;
    // The previous file access is kept and put back before io goes out of scope, as the setter
    // takes a plain pointer.
    archive::ArchiveFileIo* previous = TFComponentChannel::SetChartFileIo(&io);
    {
      // Lives only for the inner block: leaving it lets the disk go on, and the save can then
      // finish.
      recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
      hold.Hold(std::chrono::seconds(5));
      EXPECT_TRUE(window->SaveGraphFile(QString::fromStdString((dir / "held").string()), 1));
      EXPECT_EQ(window->SavingCharts(), 1);
      // Two seconds of looking are well inside the five of the hold. A write on this thread would
      // have kept SaveGraphFile from returning until the hold was over, and nothing would be
      // waiting by now.
      EXPECT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }, std::chrono::seconds(2)))
          << "the chart was written on the GUI thread";
      EXPECT_FALSE(std::filesystem::exists(dir / "held.pdf"));
    }
    EXPECT_TRUE(testsupport::Eventually([&] { return window->SavingCharts() == 0; }));
    EXPECT_GT(std::filesystem::file_size(dir / "held.pdf"), 0u);
    TFComponentChannel::SetChartFileIo(previous);
  }
  config.SetTransducerName("Датчик момента");
  config.SetTransducerType("M25");
  config.SetIdText("16962a");
  window->ShowTransducerInfo();
  // The identification was set as 16962a; the window shows it, and prints it, in capitals.
  EXPECT_EQ(window->LNom->text().toStdString(), "16962A");
  EXPECT_EQ(window->PrintTitle().toStdString(), "Канал 3,  Датчик момента M25,  ID=16962A");
}

// "Сохранить" opens its dialog in the user's Documents folder, and at home where there is none,
// never in the folder the program was started from.
TEST_F(SingleComponentTest, TheSaveDialogOpensInDocumentsElseAtHome) {
  // The tool bar starts disabled, so it is enabled before the action is triggered.
  window->EnableToolBar(1);
  QAction* save = window->findChild<QAction*>(QStringLiteral("TBSaveGraph"));
  ASSERT_NE(save, nullptr);
  std::vector<QString> opened;
  // Takes the place of running the dialog, which would wait for a user. Rejecting it means no file
  // is saved.
  const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
    // The folder the dialog shows once it is open, as the user sees it.
    d.show();
    if (auto* files = qobject_cast<QFileDialog*>(&d)) opened.push_back(files->directory().absolutePath());
    d.hide();
    return int(QDialog::Rejected);
  });
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::create_directories(env.root() / "Started");
  // The working folder becomes one that is neither Documents nor home, so a dialog that opened
  // there would be noticed.
  std::filesystem::current_path(env.root() / "Started");
  save->trigger();
  // Documents configured where there is no folder (nor its parent).
  env.Set("XDG_DOCUMENTS_DIR", (env.root() / "Papers" / "Documents").string());
  save->trigger();
  // The working folder belongs to the whole process, so it is put back before the assertion below
  // can end the test early.
  std::filesystem::current_path(started);
  platform::SetModalDialogHandler(previous);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].toStdString(), env.documents().string());
  EXPECT_EQ(opened[1].toStdString(), env.root().string());
  EXPECT_FALSE(std::filesystem::exists(env.root() / "Papers")) << "the dialog makes no folder";
}

// A byte of 20 shows the temperature with -40.0 as its first text; 19 and 0 hide it.
TEST_F(SingleComponentTest, TemperatureBytesAndDecimals) {
  window->TemperatureByte = 20;
  window->InitTemperature();
  EXPECT_FALSE(window->LTemper->isHidden());
  EXPECT_EQ(window->LTemper->text().toStdString(), "-40.0");
  window->TemperatureByte = 19;
  window->InitTemperature();
  EXPECT_TRUE(window->LTemper->isHidden());
  EXPECT_TRUE(window->LabelTemperatura->isHidden());
  window->ShowTemperature(30);
  // A reading that comes while the display is off does not replace the text: -40.0 is still there,
  // not 30.
  EXPECT_EQ(window->LTemper->text().toStdString(), "-40.0") << "the display is off";
  window->TemperatureByte = 0;
  window->InitTemperature();
  EXPECT_TRUE(window->LTemper->isHidden());
  // 3000 gives -1 and 3000.5 gives 0, so the result changes right above 3000. Zero has a result of
  // its own, 0, though the small 0.5 gives -4.
  EXPECT_EQ(window->GetDecimals(3000, 0), -1);
  EXPECT_EQ(window->GetDecimals(3000.5f, 0), 0);
  EXPECT_EQ(window->GetDecimals(0.5f, 0), -4);
  EXPECT_EQ(window->GetDecimals(0, 0), 0);
}

// The values come from the config handed in, but the roller mode is read from the channel's own
// config, so Fenwey is set there and not in c.
TEST_F(SingleComponentTest, WriteDecoderParametrsWithTheRoller) {
  ChannelConfig c;
  c.SpeedMeasurementPeriod = 500;
  c.MinimumSpeed = 7;
  c.FilterIndex = 3;
  c.RollerDiameter = 250;
  c.Sensors[0].MaxY = 99.9f;
  config.Fenwey = 1;
  window->WriteDecoderParametrs(c, 2);
  // Index 2 in the call writes the key of channel 3.
  const std::string key = "Software\\Kadren\\Transducer\\Config\\Kanal3";
  RegistryHive& hive = RegistryHive::CurrentUser();
  uint32_t d = 0;
  struct Dw {
    const char* name;
    uint32_t value;
  };
  for (const Dw& v : {Dw{"SpeedMeasurementPeriod", 500}, Dw{"MinimumSpeed", 7}, Dw{"FilterIndex", 3},
                      Dw{"RollerDiameter", 250}, Dw{"VneshnDatchSkor", 0}}) {
    SCOPED_TRACE(v.name);
    ASSERT_EQ(hive.ReadDword(key, v.name, d), RegStatus::Ok);
    EXPECT_EQ(d, v.value);
  }
  std::string s;
  EXPECT_EQ(hive.ReadString(key, "MultiplierFactors_SZ", s), RegStatus::Ok);
  ASSERT_EQ(hive.ReadDword(key + "\\Sensor1", "MaxY", d), RegStatus::Ok);
  // The limit is stored as a whole number with its fraction cut off: 99.9 becomes 99, not 100.
  EXPECT_EQ(d, 99u);
  // The roller: factor, DecoderParams and the decoder's call on the worker.
  EXPECT_NEAR(window->RollerFactor(), 250 * 60 * 3.14159265 / 1e6, 1e-6);
  EXPECT_EQ(DecoderParamsTable()[2].RollerDiameter, 250);
  // The decoder is called on the worker, so the value may arrive after WriteDecoderParametrs has
  // returned.
  EXPECT_TRUE(testsupport::Eventually([&] { return decoder->diameter.load() == 250; }));
  // Lets the worker finish first; a late call could otherwise overwrite the 0 set below.
  channeltest::Settle(*window);

  // Without the roller mode neither the value nor the call.
  config.Fenwey = 0;
  decoder->diameter = 0;
  // The first write left this value behind. Deleting it makes Missing a proof that the second
  // write leaves it out.
  ASSERT_EQ(RegistryHive::CurrentUser().DeleteValue(key, "RollerDiameter"), RegStatus::Ok);
  window->WriteDecoderParametrs(c, 2);
  // Waits for the worker before looking for a call that must not happen; checked at once, the 0
  // would prove nothing.
  channeltest::Settle(*window);
  EXPECT_EQ(RegistryHive::CurrentUser().ReadDword(key, "RollerDiameter", d), RegStatus::Missing);
  EXPECT_EQ(RegistryHive::CurrentUser().ReadDword(key, "FilterIndex", d), RegStatus::Ok);
  EXPECT_EQ(decoder->diameter.load(), 0);
}

}  // namespace

namespace {

// The roller call stalls as a device that never answers until its time-out.
class StalledComponentDecoder : public FakeDecoder {
 public:
  using FakeDecoder::FakeDecoder;
  // Reports its arrival, then blocks until the test sets the event or 20000 ms pass. It answers
  // with the time-out code in both cases.
  int32_t SetRollerDiameterToDecoder(int16_t) override {
    entered = true;
    release.Wait(20000);
    return RET_CODE_INPUT_TIMEOUT;
  }
  std::atomic<bool> entered{false};
  platform::Event release;
};

// The worker is held inside the decoder's call while a chart click is sent to the window, which
// must handle it before the call ends.
TEST(SingleComponentStalled, AStalledDeviceLeavesTheWindowResponsive) {
  Globals() = ProcessGlobals{};
  GlobalSettingsRecord() = GlobalSettings{};
  testsupport::TempEnvironment env;
  RegistryHive::SetCurrentUserPath(env.registryFile());
  CallLog calls;
  HostWindow hostWindow;
  ChannelConfig config;
  config.Fenwey = 1;
  // Channel 2 uses entry 1 of the table, and the config takes ownership on the next line.
  auto* decoder = new StalledComponentDecoder(2, &DecoderParamsTable()[1], &calls);
  config.DecoderObject.reset(decoder);
  // Made without a host. Declared after the config it points to, so it is destroyed first.
  TFSingleComponent window(&hostWindow, nullptr, &config, 2);
  window.CreateGraphs();
  window.CreateNavigatorPanel();
  window.ChartParams().EndTime = 100;
  window.Chart()->InitComplexChart(&window, false, &window.ChartParams(), 0);
  window.Chart()->SetTimeRange(0, 10);
  config.RollerDiameter = 300;
  window.WriteDecoderParametrs(config, 1);  // returns while the device stalls
  // Without this wait the click could be handled before the device stalls, and the test would show
  // nothing.
  ASSERT_TRUE(testsupport::Eventually([&] { return decoder->entered.load(); }));
  window.Chart()->SetClickedTime(50);
  // Sends the click by way of the owner reference; DeliverPosted then runs it on this thread.
  // Centring 50 in a view 10 wide gives a lower end of 45.
  TChartOwnerRef(&window).Notify([](IChartOwner& o) { o.OnChartClick(0, 1); });
  DeliverPosted();
  EXPECT_NEAR(window.Chart()->TimeAxis()->range().lower, 45, 1e-9) << "the click was handled meanwhile";
  // The event is set before Close, so the worker's call can end at once and closing does not meet
  // a stall of up to 20000 ms.
  decoder->release.Set();
  window.Close();
  RegistryHive::SetCurrentUserPath({});
}

// Sensor 0 names the main axis, 6 and 7 the two extra ones. Blanks are removed on both sides, so "
// rpm  " gives "(rpm)".
TEST_F(SingleComponentTest, AxisTitlesShowTheUnitWithoutItsPadding) {
  config.Sensors[0].SetNames("M", "Крутящий момент");
  config.Sensors[0].SetUnit("kNm ");
  config.Sensors[6].SetNames("n", "Частота");
  config.Sensors[6].SetUnit(" rpm  ");
  config.Sensors[7].SetNames("P", "Мощность");
  config.Sensors[7].SetUnit("kW");
  QString value, extra1, extra2;
  window->AxisTitles(value, extra1, extra2);
  EXPECT_EQ(value, QStringLiteral("Крутящий момент (kNm)"));
  EXPECT_EQ(extra1, QStringLiteral("Частота (rpm)"));
  EXPECT_EQ(extra2, QStringLiteral("Мощность (kW)"));
  EXPECT_EQ(config.Sensors[0].Unit(), "kNm ") << "the stored unit stays as it is";
}

// One button leads to two windows, chosen by LiftMachine when it is triggered; the second part
// checks what SaveWindowState keeps of the legend.
TEST_F(SingleComponentTest, MaximumButtonAndLegendState) {
  for (int i = 0; i <= 500; ++i) Chart()->AddMainPoint(i * 0.01, i == 100 ? 900.0f : 1.0f);
  window->EnableToolBar(1);
  window->Action(TFSingleComponent::TBMaximum)->trigger();
  ASSERT_NE(window->GlobalExtremumWindow(), nullptr) << "global extremes without LiftMachine";
  EXPECT_TRUE(window->GlobalExtremumWindow()->isVisible());
  Globals().LiftMachine = 1;
  window->Action(TFSingleComponent::TBMaximum)->trigger();
  // The average window is looked for among the application's top-level widgets, by its type.
  TFInformaton* average = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* i = qobject_cast<TFInformaton*>(w)) average = i;
  EXPECT_NE(average, nullptr) << "the average load with LiftMachine";
  // Removed here so that it does not outlive the test; deleting a null pointer, if none was found,
  // does nothing.
  delete average;
  Globals().LiftMachine = 0;

  // Groups count from 0, so this hides the third series. Its entry goes from 2 to 0 and the others
  // keep 2.
  Chart()->ToggleGroup(2);
  window->SaveWindowState();
  EXPECT_EQ(config.LegendSS, (std::array<uint8_t, 3>{2, 2, 0})) << "the legend goes into LegendSS";
}

}  // namespace
