// The live single-component window's data path: the reading-thread half fed from a thread of its
// own through the decoder's listener list (a real recorder in a temporary archive behind it), the
// refresh timer's drain, the display backlog bound, and the window on a simulated channel.
#include "channels/window/single_dynamic.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "channels/charts/axis_ticker.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/complex_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/dialogs/about_dialogs.h"
#include "channels/dialogs/calibration_dialog.h"
#include "channels/dialogs/correction_dialogs.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/ds_saver.h"
#include "channels/window/value_complex.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "qcustomplot.h"
#include "tests/channels/channel_test_support.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"
#include "tools/held_hive_reads.h"
#include "tools/pdf_text.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using channeltest::ResetLiveWindowState;

// One-based: the parameter table is indexed with this number minus one, and the decoder, the
// window and the saver are all asked for channel 1.
constexpr int32_t kSingleChannel = 1;

// A second listener after the window: what the decoder's record holds when its turn comes.
class SecondListener : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord* r) override {
    // The first record at 10.0 or later is kept and later ones leave it alone. The start value -1
    // marks "nothing yet", which works because the values fed here are never negative. Records fed
    // from 9.9 s pass by without being kept.
    if (r->Time >= 10.0 && first0 < 0) {
      first0 = r->Values[0];
      first7 = r->Values[7];
    }
    last0 = r->Values[0];
    last7 = r->Values[7];
  }
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override {}
  float first0 = -1, first7 = -1, last0 = -1, last7 = -1;
};

// The tests run on the GUI thread with no event loop of their own. Timers and posted calls
// therefore act only where a test calls the handler itself, delivers the posted calls or pumps
// events, which keeps the moment of each drain under the test's control.
class SingleDynamicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLiveWindowState(env);
    root = (env.root() / "Archive").string();
    std::filesystem::create_directories(root);
    // This is a pointer into the decoder parameter table, not a copy: what a test writes through
    // it is seen by everything that reads the channel's entry.
    params = &DecoderParamsTable()[kSingleChannel - 1];
    params->Fenwey = 0;
    params->AveragingFactor = 1;
    config.Sensors[0].UpperLimit = 200;
    config.Sensors[0].LowerLimit = -200;
  }
  void TearDown() override {
    Globals().DebugLogFlag = 0;
    dbgprint_detail::ResetForTests();
    // Savers are locals of the test bodies and are already destroyed when this runs. The
    // current-saver pointer is cleared first, so that the posted calls delivered next cannot reach
    // a dead saver.
    SetCurrentSaver(nullptr);
    DeliverPosted();
  }
  std::string Log() const {
    // The flush comes first, so that lines still waiting to be written are in the file when it is
    // read.
    DbgPrintFlush();
    return testsupport::ReadFile(env.documents() / "Transducer" / "DbgPrint.txt");
  }

  // Members are destroyed in reverse order. The configuration, which owns the decoder, goes first,
  // while the call log the fake decoder points to, the host and the temporary directories still
  // exist. A new member that the decoder or the configuration refers to belongs above the
  // configuration.
  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  CallLog calls;
  std::string root;
  DecoderParams* params = nullptr;
  ChannelConfig config;
};

// Hands records of value 100 at 5 kHz from..to (seconds) and a speed record every 0.1 s, on a
// thread of its own, through the decoder's listener list as a reading thread does.
void FeedSingle(TDecoder& decoder, double from, double to) {
  // The lambda holds references to the arguments, which is sound only because the thread is joined
  // before the function returns. The join also means that every record has gone through the
  // listeners when the caller goes on to its checks.
  std::thread reader([&] {
    // Rounded, not truncated: 10.0 - 9.9 is not exactly 0.1 in binary, and a quotient just under
    // 500 would lose a record. Later checks count samples exactly, for example 0.8 s / 0.0002 s =
    // 4000.
    const int n = static_cast<int>(std::lround((to - from) / 0.0002));
    DecoderDataRecord r;
    for (int i = 0; i < n; ++i) {
      // The time is computed from the index, so rounding errors do not add up over a long feed
      // such as the 100000 records of 20 s.
      const double t = from + i * 0.0002;
      // 500 records x 0.0002 s = 0.1 s. Index 0 also matches, so each feed opens with a speed
      // record, and the window knows a speed before the first data record arrives.
      if (i % 500 == 0)
        decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveSpeed(t, 500.0f, 20.0f); });
      // Listeners write into the record they are given, so each sample starts from a cleared one.
      // Without this, the speed the window put into value 7 would still be there for the next
      // sample.
      r = DecoderDataRecord{};
      r.Time = t;
      r.Values[0] = 100.0f;
      r.Values[6] = 25.0f;
      decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveData(&r); });
    }
  });
  reader.join();
}

// Starts the window's recording of every sample (no averaging, 5 kHz) at the saver's start.
void StartRecordingEverySample(TFSingleDynamic& w, TDSaver& saver) {
  // The differences are read, changed in two fields and set back as a whole, so the others keep
  // their values. The period of 0.0002 s is the 5 kHz spacing that FeedSingle uses.
  DecoderDifferences d = w.State().Differences();
  d.AveragingFactor = 1;
  d.BaseSamplePeriod = 0.0002;
  w.State().SetDifferences(d);
  w.PrepareZapis({1, 1, 1, 1, 1, 1, 2, 2});
  w.StartZapis(0);
  saver.Start(0);
}

// Stops the window's recording and the saver, and reads back what the channel's files hold.
rectest::ReadBack StopAndReadRecording(TFSingleDynamic& w, TDSaver& saver) {
  // The window stops handing over samples before the saver stops. The directory name is copied
  // while the saver's channel is still at hand, and the files are read only after the channels are
  // closed.
  w.StopZapisKanala(1);
  const std::string dir = saver.Channel(1)->Directory();
  saver.StopZapis();
  saver.CloseChannels();
  return rectest::ReadChannel(dir);
}

// Follows the same records along both ways out of the reading thread: through the display queue to
// the chart and the value panel, and through the recorder to the archive files. The feeds cover
// the time before the common start, a normal stretch, a reported gap and the stretch after it.
TEST_F(SingleDynamicTest, ReadingThreadToQueuesChartAndRecorder) {
  Globals().DebugLogFlag = 1;
  Globals().LiftMachine = 1;
  host.Session().GlobalDeferedTime = 10.0;
  config.ExtraQuantity = 2;
  auto* decoder = new FakeDecoder(kSingleChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  SecondListener second;
  uint32_t connected = 0;
  // The window was built on this decoder before, and this listener is added after it. What it sees
  // in the shared record is therefore what the window has left there, not what the feeding thread
  // put in.
  decoder->AddListener(&second, connected);
  w.CreateGraphs();
  w.CreateNavigatorPanel();
  w.CreateValuePanel(false, true, false);
  w.ArrangeComponents(1);
  ASSERT_EQ(w.StartMeasuringKanala(0), 0);
  EXPECT_EQ(w.State().Active(), 1);

  // A recording that starts 0.5 s after the common start.
  GlobalParametrs gp = MakeGlobalParametrs(GlobalSettings{}, 0, false);
  TDSaver saver("", 0, &gp, root);
  SetCurrentSaver(&saver);
  host.Session().RecordingActive = 1;
  // The recording begins at 10.0 + 0.4999 = 10.4999 s on the decoder's clock, halfway between two
  // samples. The one at 10.4998 is clearly out and the one at 10.5 clearly in; a start of exactly
  // 0.5 would leave that to the last bit of a double.
  host.Session().TimeStartZapKan = 0.4999;  // clear of the rounding of the sample times
  StartRecordingEverySample(w, saver);

  FeedSingle(*decoder, 9.9, 10.0);  // before the common start
  FeedSingle(*decoder, 10.0, 11.0);
  w.State().SetDataGap(1);
  FeedSingle(*decoder, 11.0, 11.2);  // the transducer is reported off
  w.State().SetDataGap(0);
  FeedSingle(*decoder, 11.2, 12.0);

  EXPECT_EQ(second.first0, 50.0f) << "LiftMachine halves value 0 in the decoder's record";
  EXPECT_EQ(second.first7, 500.0f) << "the window stamps its latest speed into value 7";
  // This holds when at least one block is waiting. Nothing has drained the queue so far, because
  // the timer's handler is first called by hand below.
  EXPECT_GT(w.Live().DisplayQueue()->Count() + 1, 1);

  w.ReflectionTimerTimer();
  EXPECT_EQ(w.Live().DisplayQueue()->Count(), 0) << "every queued block is drained in one tick";
  EXPECT_TRUE(livepath::TakeDisplayBlocks(*w.Live().DisplayQueue()).empty());
  EXPECT_TRUE(livepath::TakeSpeedBlocks(*w.Live().SpeedQueue()).empty());
  // The data lasts 2.0 s after the common start, less the 0.2 s gap: 1.8 / 0.02 = 90 display
  // records. One more or less is accepted, since an averaging block may be cut at the edges of the
  // gap.
  const int shown = w.Chart()->Graph()->dataCount();
  EXPECT_GE(shown, 89);  // 1.8 s of data at one display record per 0.02 s
  EXPECT_LE(shown, 91);
  // Ten speed records come from the first second, two from the gap and eight from the rest. The
  // gap thus holds back data records but not the speed, and the speed record at 9.9 s, before the
  // common start, is left out.
  EXPECT_EQ(w.Chart()->Extra1Series()->dataCount(), 20) << "one speed record per 0.1 s from the start";
  EXPECT_TRUE(w.Chart()->HistoryCompaction()) << "a live chart keeps a working day bounded";
  EXPECT_NEAR(w.ShownTime(), 2.0, 0.021);
  EXPECT_NEAR(w.Chart()->Graph()->data()->at(0)->value, 50.0, 1e-6);
  // Position 0 means that the panel's text begins with 50, the halved value, whatever decimals
  // follow.
  EXPECT_EQ(w.ValuePanel()->LValue->text().toStdString().find("50"), 0u);

  const rectest::ReadBack back = StopAndReadRecording(w, saver);
  ASSERT_EQ(back.openResult, 0);
  // 10.5 to 11.0 s gives 0.5 / 0.0002 = 2500 samples and 11.2 to 12.0 s gives 4000. The 1000
  // samples of the gap are absent, but time runs on across it: the last sample is at 11.9998 -
  // 10.4999 = 1.4999 s.
  ASSERT_EQ(back.samples.size(), 2500u + 4000u) << "from the recording start, without the gap";
  EXPECT_NEAR(back.samples.front().Time, 0.0001, 1e-6) << "re-based on the recording start";
  EXPECT_NEAR(back.samples.back().Time, 1.4999, 1e-6);
  // The read-back values are raw 32-bit words holding the bits of a float, so they are
  // reinterpreted, not converted. A plain cast would turn the bit pattern into a huge number.
  EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[0]), 50.0f);
  EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[6]), 500.0f) << "speed with ExtraQuantity";
  EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[7]), 20.0f) << "power with ExtraQuantity";

  const std::string log = Log();
  EXPECT_NE(log.find("Vrema=11.0000"), std::string::npos) << "the first record in the gap is logged";
  EXPECT_EQ(log.find("Vrema=11.0002"), std::string::npos) << "one line per gap";
  EXPECT_NE(log.find("Vrema=0.000100"), std::string::npos) << "the first recorded sample";
  w.StopMeasuringKanala(0);
  // The listener is declared after the window and so is destroyed before it, while the decoder in
  // the configuration lives on. It must leave the list first, or the decoder would keep a pointer
  // to a dead object.
  decoder->RemoveListener(&second);
}

// Records that stop for four seconds and come back (a unit unplugged and plugged in again before
// any message said so): the chart, its speed series and the navigator break their lines in the
// gap instead of joining its two sides.
TEST_F(SingleDynamicTest, ASilentGapInTheDataBreaksTheLiveLines) {
  host.Session().GlobalDeferedTime = 10.0;
  config.ExtraQuantity = 1;
  auto* decoder = new FakeDecoder(kSingleChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.CreateGraphs();
  w.CreateNavigatorPanel();
  w.CreateValuePanel(false, true, false);
  w.ArrangeComponents(1);
  ASSERT_EQ(w.StartMeasuringKanala(0), 0);
  // The chart breaks a line where two points lie further apart than this step. It has a lower
  // bound, and here it must also be below 2 s, so that the four seconds of silence below are
  // clearly a gap.
  EXPECT_GE(w.Chart()->GapStep(), livepath::kMinGapStep);
  EXPECT_LT(w.Chart()->GapStep(), 2.0);
  FeedSingle(*decoder, 10.0, 11.0);
  // Draining between the two feeds puts the two sides of the gap into different timer ticks. The
  // break must therefore be found against the last point already drawn, not only within one batch
  // of blocks.
  w.ReflectionTimerTimer();
  FeedSingle(*decoder, 15.0, 16.0);  // four seconds without a record
  w.ReflectionTimerTimer();

  // Null points between 1 and 5 s (re-based), none elsewhere.
  auto breaks = [](const QCPGraph* g) {
    // A break is stored as a point whose value is NaN, at which QCustomPlot interrupts the line.
    // Its key tells where the break was put.
    std::vector<double> at;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
      if (std::isnan(it->value)) at.push_back(it->key);
    return at;
  };
  for (const QCPGraph* g : {w.Chart()->Graph(), w.Chart()->Extra1Series(), w.Navigator()->Series(0)}) {
    SCOPED_TRACE(g->name().toStdString());
    const std::vector<double> at = breaks(g);
    // Exactly one: none would mean that the sides are joined, and more would mean that the
    // ordinary spacing of the points is taken for a gap as well.
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GT(at[0], 0.9);
    EXPECT_LT(at[0], 5.0);
  }
  w.StopMeasuringKanala(0);
}

// A device's samples before its measuring start is through run on its old clock (here three
// seconds ahead of the new one): they are held back from the live lines as from the recording, and
// the lines show the data from its first sample on the new clock. Shown, they put points three
// seconds ahead and kept the lines from the new clock's samples until it had caught up with the
// old one: the lines began seconds after the data the recording held from its first 20 ms.
TEST_F(SingleDynamicTest, TheLiveLinesShowTheDataFromTheDevicesFirstSampleOnItsNewClock) {
  host.Session().GlobalDeferedTime = 10.0;
  config.ExtraQuantity = 1;
  auto* decoder = new FakeDecoder(kSingleChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.CreateGraphs();
  w.CreateNavigatorPanel();
  w.CreateValuePanel(false, true, false);
  w.ArrangeComponents(1);
  // The token is taken before measuring starts, so the gate is already waiting for the device when
  // the first record arrives. Taken later, it could let old-clock records through.
  const livepath::RecordingGate::DeviceToken start = w.Recording().Gate().AwaitDevice();
  ASSERT_EQ(w.StartMeasuringKanala(0), 0);
  FeedSingle(*decoder, 13.0, 14.0);  // the old clock, before the device has its start
  // Draining while the gate still waits gives old-clock records a chance to reach the lines. On
  // the common time base they would be points at 3 to 4 s.
  w.ReflectionTimerTimer();
  start.DeviceReady();
  FeedSingle(*decoder, 10.0, 12.0);  // the new clock, from the common start
  w.ReflectionTimerTimer();
  for (const QCPGraph* g : {w.Chart()->Graph(), w.Chart()->Extra1Series(), w.Navigator()->Series(0)}) {
    SCOPED_TRACE(g->name().toStdString());
    ASSERT_FALSE(g->data()->isEmpty());
    EXPECT_LT(g->data()->constBegin()->key, 1.0) << "the first point: of the first samples";
    // The new clock runs from 10 to 12 s, which is 0 to 2 s after the common start. A key above
    // 2.01 could only come from the old clock, whose records begin at 3 s.
    EXPECT_LT((g->data()->constEnd() - 1)->key, 2.01) << "no point on the old clock";
    double previous = -1;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
      EXPECT_GE(it->key, previous) << "the line goes back in time";
      previous = it->key;
    }
  }
  // The chart has one display record per 0.02 s, so its first point must lie within the first such
  // step. The bound of 1 s above is wider because the speed series and the navigator are checked
  // with it too.
  EXPECT_LT(w.Chart()->Graph()->data()->constBegin()->key, 0.03) << "the chart's: the first sample's";
  EXPECT_GE(w.Chart()->Graph()->dataCount(), 99);  // two seconds at one display record per 0.02 s
  w.StopMeasuringKanala(0);
}

// The feed carries 25 in value 6 and speed records of 500 and 20, yet both extra values must be
// recorded as 0, because no extra quantity is configured. Value 0 stays 100, as LiftMachine is not
// set by this test.
TEST_F(SingleDynamicTest, ValueSevenIsZeroWithoutExtraQuantity) {
  host.Session().GlobalDeferedTime = 10.0;
  auto* decoder = new FakeDecoder(kSingleChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.StartMeasuringKanala(0);
  GlobalParametrs gp = MakeGlobalParametrs(GlobalSettings{}, 0, false);
  TDSaver saver("", 0, &gp, root);
  SetCurrentSaver(&saver);
  host.Session().RecordingActive = 1;
  StartRecordingEverySample(w, saver);
  FeedSingle(*decoder, 10.0, 10.1);
  const rectest::ReadBack back = StopAndReadRecording(w, saver);
  ASSERT_EQ(back.samples.size(), 500u);
  for (const SampleRecord& s : {back.samples.front(), back.samples.back()}) {
    EXPECT_EQ(std::bit_cast<float>(s.Values[0]), 100.0f);
    EXPECT_EQ(std::bit_cast<float>(s.Values[6]), 0.0f);
    EXPECT_EQ(std::bit_cast<float>(s.Values[7]), 0.0f) << "never the previous content";
  }
}

TEST_F(SingleDynamicTest, BackloggedDisplayDropsTheOldestBlocksOnly) {
  Globals().DebugLogFlag = 1;
  auto* decoder = new FakeDecoder(kSingleChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.CreateGraphs();
  w.ArrangeComponents(1);
  w.StartMeasuringKanala(0);
  // 20 s at 5 kHz is 100000 records, or about 1000 display records at one per 0.02 s. All of them
  // arrive before a single drain, so the queue has to discard some by itself.
  FeedSingle(*decoder, 0.0, 20.0);  // the GUI thread does not drain for 20 s
  EXPECT_GT(w.DroppedDisplayRecords(), 0);
  // Bounded: at most the blocks of livepath::kBacklogSeconds (and the open block) wait.
  EXPECT_LE(w.Live().DisplayQueue()->Count(), livepath::DisplayBacklogBlocks(30, 50));
  w.ReflectionTimerTimer();
  EXPECT_GT(w.ShownTime(), 19.9) << "the newest records are kept";
  const int shown = w.Chart()->Graph()->dataCount();
  // 300 points x 0.02 s is 6 s of the 20 fed. Together with the shown time above 19.9 s, this
  // proves that the end of the data survived and the start was dropped.
  EXPECT_LE(shown, 300);
  const std::string log = Log();
  // The log line says in Russian that the window is not keeping up; it is looked for in the file
  // as UTF-8 text.
  const size_t first = log.find("Окно не успевает");
  EXPECT_NE(first, std::string::npos);
  w.StopMeasuringKanala(0);
}

using SingleCountingWindow = channeltest::CountingWindow<TFSingleDynamic>;

TEST_F(SingleDynamicTest, SimulatedChannelReachesChartAndPanelAndStopsCleanly) {
  GlobalSettingsRecord().IntervObnov = 50;
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();
  config.DecoderType = 4;
  params->DecoderType = 4;
  params->AveragingFactor = 1;
  config.DecoderObject = CreateSimulatorDecoder(4, kSingleChannel, 0, params);
  ASSERT_NE(config.DecoderObject, nullptr);
  QMdiArea area;
  // The window is created on the heap because the sub-window takes it over; deleting the
  // sub-window at the end deletes the window as well.
  auto* w = new SingleCountingWindow(&hostWindow, &host, &config, kSingleChannel);
  QMdiSubWindow* sub = channeltest::ShowInMdiArea(area, w, 1100, 600);
  ASSERT_TRUE(testsupport::Eventually([&] {
    channeltest::Settle(*w);
    return w->State().Prepared() != 0 && w->Chart() != nullptr;
  }));
  const std::vector<std::string> hostCalls = host.Calls();
  EXPECT_NE(std::find(hostCalls.begin(), hostCalls.end(), "IndicatorClicked 1"), hostCalls.end())
      << "the preparation makes the first channel current";
  // The common start is set to the window's present time just before measuring begins. The
  // simulator's records then count from about zero, where otherwise they might lie before the
  // start or far after it.
  host.Session().GlobalDeferedTime = w->GetComputerCurrentTime();
  w->StartMeasuringKanala(1);
  EXPECT_TRUE(w->ReflectionTimer()->isActive());
  EXPECT_TRUE(w->WatchTimer()->isActive());
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return w->Chart()->Graph()->dataCount() > 20 && !w->ValuePanel()->LValue->text().isEmpty();
  })) << "the refresh timer fed the chart and the value panel";
  EXPECT_GT(w->calls.load(), 0);
  EXPECT_NE(w->ValuePanel()->STTime->text().toStdString(), "") << "the watch timer shows the time";

  // The power row, the chart's power legend and its axis speak one unit, whichever the panel took.
  ASSERT_EQ(config.ExtraQuantity, 2);
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !w->ValuePanel()->LPower->text().isEmpty();
  }));
  const QString unit = w->ValuePanel()->LPowerUnit->text();
  EXPECT_TRUE(w->Chart()->Extra2Series()->name().endsWith(QStringLiteral("(") + unit + QStringLiteral(")")))
      << w->Chart()->Extra2Series()->name().toStdString() << " beside " << unit.toStdString();
  // The ticker is the only place where the axis shows its unit: its label scale multiplies the
  // numbers, while the series keeps its data in the configured prefix.
  auto* ticker = dynamic_cast<TRSpacedTicker*>(w->Chart()->Extra2Axis()->ticker().data());
  ASSERT_NE(ticker, nullptr);
  int index = 0;
  while (index < 8 && PowerUnitText(index) != unit) ++index;
  EXPECT_DOUBLE_EQ(ticker->LabelScale(), std::pow(1000.0, index - config.PowerPrefixIndex))
      << unit.toStdString();

  w->StopMeasuringKanala(1);
  EXPECT_FALSE(w->ReflectionTimer()->isActive());
  EXPECT_EQ(w->State().Active(), 0);
  // Checked after measuring has stopped and the timers are off: the counting window must receive
  // no further call once it is closed.
  channeltest::CloseAndExpectNoLaterCall(*w);
  delete sub;
  DeliverPosted();
}

// The window's stored state (Kanal<n>) is read off the GUI thread at its preparation: while the
// registry's file is held, the GUI thread goes on (a call posted to the window runs) and the
// preparation waits; once the file is released, the stored placement, legends and FixingExtremums
// are applied and the window is prepared.
TEST_F(SingleDynamicTest, PreparationReadsTheStoredStateOffTheGuiThread) {
  // The current user's hive is redirected to a file of the temporary environment, so the test
  // writes no real settings. The last line of the test sets the path back.
  platform::RegistryHive::SetCurrentUserPath(env.registryFile());
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  const std::string key = "Software\\Kadren\\Transducer\\Kanal" + std::to_string(kSingleChannel);
  const std::pair<const char*, uint32_t> dwords[] = {
      {"WindowState", 0}, {"Left", 30}, {"Top", 40}, {"Width", 700}, {"Height", 450}, {"FixingExtremums", 1}};
  for (const auto& [name, v] : dwords) ASSERT_EQ(hive.WriteDword(key, name, v), platform::RegStatus::Ok);
  const uint8_t legend[3] = {0, 2, 0};
  ASSERT_EQ(hive.WriteBinary(key, "LegendSS", legend, sizeof legend), platform::RegStatus::Ok);
  // The configuration and the sub-window's geometry are given values that differ from the stored
  // ones, so that finding the stored ones later proves they were really applied.
  config.FixingExtremums = 0;
  config.LegendSS = {2, 2, 2};
  config.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
  QMdiArea area;
  auto* w = new TFSingleDynamic(&hostWindow, &host, &config, kSingleChannel);
  {
    hivehold::HeldHiveReads held(hive);
    QMdiSubWindow* sub = channeltest::ShowInMdiArea(area, w, 1100, 600);
    sub->setGeometry(5, 5, 400, 300);
    DeliverPosted();  // the preparation the first show posted
    // Until the read comes to the file (a read on the GUI thread comes while the GUI thread delivers).
    ASSERT_TRUE(testsupport::Eventually([&] {
      DeliverPosted();
      return !held.Threads().empty();
    }));
    bool ran = false;
    // A call posted to the window itself shows that its queue is still served. If the preparation
    // blocked the GUI thread, the delivery below would not return.
    platform::PostCall(w, [&] { ran = true; });
    DeliverPosted();
    EXPECT_TRUE(ran) << "the GUI thread went on while the registry's file was held";
    EXPECT_FALSE(held.ReadOn(std::this_thread::get_id())) << "the registry's file was read on the GUI thread";
    EXPECT_EQ(w->State().Prepared(), 0) << "prepared before its stored state was read";
    held.Release();
    ASSERT_TRUE(testsupport::Eventually([&] {
      channeltest::Settle(*w);
      return w->State().Prepared() != 0;
    }));
    EXPECT_EQ(sub->geometry(), QRect(30, 40, 700, 450));
    EXPECT_EQ(config.LegendSS, (std::array<uint8_t, 3>{0, 2, 0}));
    EXPECT_EQ(config.FixingExtremums, 1);
    EXPECT_NE(w->Chart(), nullptr);
    w->Close();
    delete sub;
  }
  DeliverPosted();
  platform::RegistryHive::SetCurrentUserPath({});
}

// ---- Window operations ------------------------------------------------------------------------------------

struct RangeCase {
  uint8_t extra;
  std::array<uint8_t, 8> inUse;
  float extra1Max, extra1Min, extra1Span, extra2Max, extra2Min, extra2Span;
  uint8_t angleAxis;
};

// With all limits at zero the window has to choose the axis ranges itself. The rows give, per
// extra quantity, the sensors left in use and the ranges expected: from 1 on, value 6 gets -50 to
// 1000; for 2 and 3, value 7 gets -1000 to 1000 or -198 to 198.
TEST_F(SingleDynamicTest, ArrangeComponentsRangesWithZeroLimits) {
  const RangeCase cases[] = {
      {0, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0},
      {1, {1, 0, 0, 0, 0, 0, 1, 0}, 1000, -50, 0, 0, 0, 0, 0},
      {2, {1, 0, 0, 0, 0, 0, 1, 1}, 1000, -50, 100, 1000, -1000, 200, 0},
      {3, {1, 0, 0, 0, 0, 0, 1, 1}, 1000, -50, 0, 198, -198, 39.6f, 1},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(int(c.extra));
    ChannelConfig cfg;
    for (SensorConfig& s : cfg.Sensors) {
      s.UpperLimit = 0;
      s.LowerLimit = 0;
      s.MaxY = 0;
      s.MinY = 0;
      // All eight sensors start in use, so the zeros in the expected row can come only from the
      // window switching off what the extra quantity does not need. This is checked right after
      // construction, before any graph exists.
      s.InUse = 1;
    }
    cfg.ExtraQuantity = c.extra;
    cfg.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
    TFSingleDynamic w(&hostWindow, &host, &cfg, kSingleChannel);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(cfg.Sensors[i].InUse, c.inUse[i]) << i;
    w.CreateGraphs();
    w.ArrangeComponents(1);
    const ComplexGraphParametrs& p = w.ChartParams();
    EXPECT_EQ(p.MaxY, 1000.0f);
    EXPECT_EQ(p.MinY, -1000.0f);
    EXPECT_EQ(p.MinAutoSpan, 0.0f);
    EXPECT_EQ(p.ExtraQuantity, c.extra);
    EXPECT_FLOAT_EQ(p.Extra1Max, c.extra1Max);
    EXPECT_FLOAT_EQ(p.Extra1Min, c.extra1Min);
    EXPECT_FLOAT_EQ(p.Extra1MinAutoSpan, c.extra1Span);
    EXPECT_FLOAT_EQ(p.Extra2Max, c.extra2Max);
    EXPECT_FLOAT_EQ(p.Extra2Min, c.extra2Min);
    // The second extra axis may not zoom in closer than a tenth of its range: 2000 x 0.1 = 200 for
    // quantity 2 and 396 x 0.1 = 39.6 for quantity 3.
    EXPECT_FLOAT_EQ(p.Extra2MinAutoSpan, c.extra2Span);
    EXPECT_EQ(p.AngleAxis, c.angleAxis);
    EXPECT_EQ(p.TimeTitle.toStdString(), "Время (сек.)");
  }
}

TEST_F(SingleDynamicTest, PeakFixingShowsEveryRecord) {
  platform::RegistryHive::SetCurrentUserPath(env.registryFile());
  for (bool fixing : {false, true}) {
    SCOPED_TRACE(fixing);
    ChannelConfig cfg;
    cfg.Sensors[0].UpperLimit = 200;
    cfg.FixingExtremums = fixing ? 1 : 0;
    auto* decoder = new FakeDecoder(kSingleChannel, params, &calls);
    cfg.DecoderObject.reset(decoder);
    TFSingleDynamic w(&hostWindow, &host, &cfg, kSingleChannel);
    w.CreateGraphs();
    w.EnableToolBar(1);
    w.ArrangeComponents(1);
    EXPECT_EQ(w.TB_FixingExtremums()->isChecked(), fixing) << "the button is pressed for a stored mode";
    // The window is never shown here, so isVisible would be false in both modes. isVisibleTo tells
    // whether the label would appear if the window did.
    EXPECT_EQ(w.P_FixingExtremums()->isVisibleTo(&w), fixing);
    w.StartMeasuringKanala(0);
    // 0.1 s at 5 kHz is 500 records. With peak fixing each becomes a point; without it, one point
    // per 0.02 s gives five, and six allows for a block left open.
    FeedSingle(*decoder, 0.0, 0.1);  // 500 records
    w.ReflectionTimerTimer();
    if (fixing)
      EXPECT_EQ(w.Chart()->Graph()->dataCount(), 500) << "none averaged away";
    else
      EXPECT_LE(w.Chart()->Graph()->dataCount(), 6);
    w.StopMeasuringKanala(0);
    // The button's click turns the mode over.
    w.TB_FixingExtremums()->trigger();
    EXPECT_EQ(w.TB_FixingExtremums()->isChecked(), !fixing);
    EXPECT_EQ(cfg.FixingExtremums, fixing ? 0 : 1);
    EXPECT_EQ(w.P_FixingExtremums()->isVisibleTo(&w), !fixing);
  }
  platform::RegistryHive::SetCurrentUserPath({});
}

// Keeps only the recording commands of the host's call list. The start is matched by its
// beginning, since the channel number follows it, and the stop as a whole.
std::vector<std::string> RecordingCalls(const testsupport::FakeMainHost& host) {
  std::vector<std::string> out;
  for (const std::string& c : host.Calls())
    if (c.rfind("StartZapis", 0) == 0 || c == "StopZapis") out.push_back(c);
  return out;
}

TEST_F(SingleDynamicTest, ControlButtonTogglesRecordingAndPrintsThePeak) {
  config.FixingExtremums = 1;
  config.SetTransducerName("TQ-1");
  config.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.resize(900, 500);
  w.CreateGraphs();
  w.CreateValuePanel(false, true, false);
  w.ShowTransducerInfo();
  w.ArrangeComponents(1);
  w.SetTimeRangeAll(0, 10);
  // 101 points from 0 to 5 s lie at 10, apart from a maximum of 150 at 40 / 20 = 2.0 s and a
  // minimum of -30 at 3.5 s. The peak window must find the 150.
  for (int k = 0; k <= 100; ++k)
    w.Chart()->AddMainPoint(k / 20.0, k == 40 ? 150.0f : k == 70 ? -30.0f : 10.0f);
  QTemporaryDir dir;
  const QString file = dir.filePath("peak.pdf");
  int printers = 0;
  w.SetPrinterFactory([&] {
    ++printers;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    return printer;
  });
  // One action is disabled and the other enabled before the cycle. The checks at its end can then
  // tell a true restoration from simply enabling or disabling both.
  host.SetActionEnabled(HostAction::StartMeasur, false);
  host.SetActionEnabled(HostAction::StopMeasur, true);
  host.Session().MeasurementStopTime = 5.0;

  w.ControlButtonReleased();  // a release with no press before it
  EXPECT_TRUE(RecordingCalls(host).empty()) << "stops nothing the button did not start";

  // One cycle is two clicks: the first press starts the recording and locks the host's actions,
  // the first release and the second press change nothing, and the second release stops the
  // recording, restores the actions and opens the peak window.
  w.ControlButtonPressed();
  EXPECT_EQ(RecordingCalls(host), (std::vector<std::string>{"StartZapis 1"}));
  for (HostAction a : {HostAction::StartZapis, HostAction::StopZapis, HostAction::PriostZapis,
                       HostAction::StartMeasur, HostAction::StopMeasur})
    EXPECT_FALSE(host.ActionEnabled(a)) << int(a);
  w.ControlButtonReleased();
  w.ControlButtonPressed();
  EXPECT_EQ(RecordingCalls(host), (std::vector<std::string>{"StartZapis 1"}))
      << "the second press starts nothing";
  w.ControlButtonReleased();
  EXPECT_EQ(RecordingCalls(host), (std::vector<std::string>{"StartZapis 1", "StopZapis"}));
  EXPECT_FALSE(host.ActionEnabled(HostAction::StartMeasur)) << "restored as it was";
  EXPECT_TRUE(host.ActionEnabled(HostAction::StopMeasur));

  // The extremes are shown for a second without the GUI thread waiting; then the print.
  ASSERT_NE(w.PeakWindow(), nullptr);
  EXPECT_TRUE(w.PeakWindow()->ValueLabels[0]->text().startsWith(QStringLiteral("150")))
      << w.PeakWindow()->ValueLabels[0]->text().toStdString();
  EXPECT_TRUE(w.PeakPrintTimer()->isActive());
  EXPECT_EQ(printers, 0);
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Objects released with deleteLater are not destroyed by processEvents when no event loop is
    // running around it. The deferred deletions are therefore sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return printers == 1 && w.PeakWindow() == nullptr && QFile(file).size() > 0;
  }));
  const QCPRange r = w.Chart()->TimeAxis()->range();
  EXPECT_DOUBLE_EQ(r.lower, 0.0);
  EXPECT_DOUBLE_EQ(r.upper, 5.25) << "the measuring stop time x 1.05";
  // Text in a PDF may be cut into runs at arbitrary places, so the runs are joined and all white
  // space is removed before the search. That is why the channel title is looked for without its
  // space.
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QFile pdf(file);
    if (!pdf.open(QIODevice::ReadOnly)) return false;
    QString all = pdftext::Read(pdf.readAll()).runs.join(QString());
    all.removeIf([](QChar c) { return c.isSpace(); });
    return all.contains(QStringLiteral("Канал1")) && all.contains(QStringLiteral("TQ-1"));
  }));

  // A third cycle starts again.
  w.ControlButtonPressed();
  // The first cycle left two calls, a start and a stop; the third is the new start, so the click
  // state went back to its beginning.
  EXPECT_EQ(RecordingCalls(host).size(), 3u);
}

TEST_F(SingleDynamicTest, PeakPrintWithoutPrinterTellsTheUser) {
  config.FixingExtremums = 1;
  config.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.CreateGraphs();
  w.ArrangeComponents(1);
  w.Chart()->AddMainPoint(0.5, 7.0f);
  // An empty pointer from the factory stands for a computer without a printer.
  w.SetPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
  std::vector<QString> boxes;
  platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return QMessageBox::Ok;
  });
  w.ControlButtonPressed();
  w.ControlButtonReleased();
  w.ControlButtonPressed();
  w.ControlButtonReleased();
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !boxes.empty();
  }));
  // The handler refers to the local list of texts, so it is removed before the list goes out of
  // scope. The message appears only after the peak has been shown, which is why events are pumped
  // until it arrives.
  platform::SetMessageBoxHandler({});
  EXPECT_TRUE(boxes.front().contains(QStringLiteral("Принтер не установлен")));
}

TEST_F(SingleDynamicTest, ButtonTwoAddsClickEventsAndCorrectionsUseThreeIdentifierBytes) {
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();
  host.Session().CommonEventCounter = 4;
  config.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.State().SetActive(1);
  w.ControlButton2Pressed();
  w.ControlButton2Released();
  ASSERT_EQ(w.Events().Count(), 2);
  EXPECT_EQ(w.Events().At(0).TSobitia, 14);
  // The events take their numbers from the session's common counter, which starts at 4: the press
  // gets 4, the release 5, and the counter is left at 6 for the next event.
  EXPECT_EQ(w.Events().At(0).NSobitia, 4);
  EXPECT_EQ(w.Events().At(1).NSobitia, 5);
  EXPECT_EQ(w.Events().At(0).TextUtf8(), "Button pressed");
  EXPECT_EQ(w.Events().At(1).TextUtf8(), "Button released");
  EXPECT_EQ(w.Events().At(0).ShortTextUtf8().rfind("[", 0), 0u);
  EXPECT_EQ(host.Session().CommonEventCounter, 6);

  ServiceInfoBytes info{};
  // Every byte is filled with a non-zero pattern before the first three are set. The name must
  // hold 01 A2 03 followed by four zero bytes; a 5A in it would show that more than three bytes of
  // the service information are used.
  info.fill(0x5A);
  w.State().SetServiceInfo(info);
  w.State().SetServiceInfoByte(0, 0x01);
  w.State().SetServiceInfoByte(1, 0xA2);
  w.State().SetServiceInfoByte(2, 0x03);
  EXPECT_EQ(TChannelSettingsStore::CorrectionValueName(w.CorrectionIdentifier(), 0),
            "Datchik_01A20300000000_0");
  config.Sensors[0].Decimals = -2;  // rounding power: hundredths
  w.State().SetCorrection(0, 1.25f);
  w.ShowCorrections();
  EXPECT_EQ(w.LPopravka->text().toStdString(), "1.25");
}

TEST_F(SingleDynamicTest, CorrectionFieldsByDecoderType) {
  struct Case {
    uint8_t type;
    uint8_t calibrationComputer;
    bool shown;
  };
  // Type 17 shows its correction only on a calibration computer, type 10 shows it even without
  // one, and 15, 16, 18 and 24 hide it although the flag is set.
  for (const Case& c : {Case{17, 1, true}, Case{17, 0, false}, Case{15, 1, false}, Case{16, 1, false},
                        Case{18, 1, false}, Case{24, 1, false}, Case{10, 0, true}}) {
    SCOPED_TRACE(int(c.type));
    Globals().CalibrationComputer = c.calibrationComputer;
    ChannelConfig cfg;
    cfg.DecoderType = c.type;
    cfg.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
    TFSingleDynamic w(&hostWindow, &host, &cfg, kSingleChannel);
    w.ShowCorrectionFields();
    EXPECT_EQ(w.LPopravka->isVisibleTo(&w), c.shown);
  }
}

TEST_F(SingleDynamicTest, DialogsAreRememberedWhileOpenAndTheCalibrationCorrectionReachesTheDecoder) {
  config.DecoderType = 10;
  params->DecoderType = 10;
  config.DecoderObject.reset(new FakeDecoder(kSingleChannel, params, &calls));
  TFSingleDynamic w(&hostWindow, &host, &config, kSingleChannel);
  w.CreateGraphs();
  w.CreateValuePanel(false, true, false);
  std::vector<std::string> seen;
  // The handler runs in place of the dialog's own modal loop, so its checks are made while the
  // window still counts the dialog as open. After both calls the remembered pointers must be null
  // again.
  platform::SetModalDialogHandler([&](QDialog& d) {
    if (auto* k = qobject_cast<TFKalibrovka*>(&d)) {
      seen.push_back(w.CalibrationDialog() == k ? "calibration remembered" : "calibration unknown");
      w.State().SetCorrection(0, 0.5f);  // as the dialog's zero setting leaves it
    } else if (auto* a = qobject_cast<TFAboutTrSingle*>(&d)) {
      seen.push_back(w.AboutDialog() == a ? "about remembered" : "about unknown");
    }
    w.UpdateOpenDialogs();  // new service information while the dialog is open
    return int(QDialog::Rejected);
  });
  w.ShowCalibrationDialog();
  w.ShowAboutTransducer();
  platform::SetModalDialogHandler({});
  EXPECT_EQ(seen, (std::vector<std::string>{"calibration remembered", "about remembered"}));
  EXPECT_EQ(w.CalibrationDialog(), nullptr);
  EXPECT_EQ(w.AboutDialog(), nullptr);
  std::vector<std::string> all;
  ASSERT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    // The log is taken piece by piece while the worker runs, so the pieces are gathered in one
    // list. The entry sought is "SetPopravka 0.500000", as std::to_string writes six decimals, and
    // it must come even though the dialog ended as rejected.
    for (std::string& c : calls.Take()) all.push_back(std::move(c));
    return std::find(all.begin(), all.end(), "SetPopravka " + std::to_string(0.5f)) != all.end();
  })) << "the corrections go to the decoder on the request worker";
  channeltest::ExpectCorrectionDialogWired<TFCorrectionTrSingle>(w);
}

}  // namespace
