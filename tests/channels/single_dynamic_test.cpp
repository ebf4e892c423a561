// The live single-component window's data path: the reading-thread half fed from a thread of its
// own through the decoder's listener list (a real recorder in a temporary archive behind it), the
// refresh timer's drain, the display backlog bound, and the window on a simulated channel.
#include "channels/single_dynamic.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <atomic>
#include <filesystem>
#include <thread>

#include "qcustomplot.h"

#include "channels/complex_chart.h"
#include "channels/recording/ds_saver.h"
#include "channels/value_complex.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"
#include "platform/sync.h"
#include "tests/channels/channel_test_support.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;

constexpr int32_t kChannel = 1;

// A second listener after the window: what the decoder's record holds when its turn comes.
class SecondListener : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord* r) override {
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

class SingleDynamicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
    SetProgramFolderName("Transducer");
    std::filesystem::create_directories(env.documents() / "Transducer");
    dbgprint_detail::ResetForTests();
    root = (env.root() / "Archive").string();
    std::filesystem::create_directories(root);
    params = &DecoderParamsTable()[kChannel - 1];
    params->Fenwey = 0;
    params->AveragingFactor = 1;
    config.Sensors[0].UpperLimit = 200;
    config.Sensors[0].LowerLimit = -200;
  }
  void TearDown() override {
    Globals().DebugLogFlag = 0;
    dbgprint_detail::ResetForTests();
    SetCurrentSaver(nullptr);
    DeliverPosted();
  }
  std::string Log() const { return testsupport::ReadFile(env.documents() / "Transducer" / "DbgPrint.txt"); }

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
void Feed(TDecoder& decoder, double from, double to) {
  std::thread reader([&] {
    const int n = static_cast<int>(std::lround((to - from) / 0.0002));
    DecoderDataRecord r;
    for (int i = 0; i < n; ++i) {
      const double t = from + i * 0.0002;
      if (i % 500 == 0) decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveSpeed(t, 500.0f, 20.0f); });
      r = DecoderDataRecord{};
      r.Time = t;
      r.Values[0] = 100.0f;
      r.Values[6] = 25.0f;
      decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveData(&r); });
    }
  });
  reader.join();
}

TEST_F(SingleDynamicTest, ReadingThreadToQueuesChartAndRecorder) {
  Globals().DebugLogFlag = 1;
  Globals().LiftMachine = 1;
  Globals().GlobalDeferedTime = 10.0;
  config.ExtraQuantity = 2;
  auto* decoder = new FakeDecoder(kChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &config, kChannel);
  SecondListener second;
  uint32_t connected = 0;
  decoder->AddListener(&second, connected);
  w.CreateGraphs();
  w.CreateNavigatorPanel();
  w.CreateValuePanel(false, true, false);
  w.ArrangeComponents(1);
  ASSERT_EQ(w.StartMeasuringKanala(0), 0);
  EXPECT_EQ(w.Active.load(), 1);

  // A recording that starts 0.5 s after the common start.
  GlobalParametrs gp = MakeGlobalParametrs(GlobalSettings{}, 0, false);
  TDSaver saver("", 0, &gp, root);
  SetCurrentSaver(&saver);
  Globals().RecordingActive = 1;
  Globals().TimeStartZapKan = 0.4999;  // clear of the rounding of the sample times
  w.Differences.AveragingFactor = 1;
  w.Differences.BaseSamplePeriod = 0.0002;
  w.PrepareZapis({1, 1, 1, 1, 1, 1, 2, 2});
  w.StartZapis(0);
  saver.Start(0);

  Feed(*decoder, 9.9, 10.0);  // before the common start
  Feed(*decoder, 10.0, 11.0);
  w.DataGap = 1;
  Feed(*decoder, 11.0, 11.2);  // the transducer is reported off
  w.DataGap = 0;
  Feed(*decoder, 11.2, 12.0);

  EXPECT_EQ(second.first0, 50.0f) << "LiftMachine halves value 0 in the decoder's record";
  EXPECT_EQ(second.first7, 500.0f) << "the window stamps its latest speed into value 7";
  EXPECT_GT(w.DisplayQueue->Count() + 1, 1);

  w.ReflectionTimerTimer();
  EXPECT_EQ(w.DisplayQueue->Count(), 0) << "every queued block is drained in one tick";
  EXPECT_TRUE(livepath::TakeDisplayBlocks(*w.DisplayQueue).empty());
  EXPECT_TRUE(livepath::TakeSpeedBlocks(*w.SpeedQueue).empty());
  const int shown = w.Chart()->Graph()->dataCount();
  EXPECT_GE(shown, 89);  // 1.8 s of data at one display record per 0.02 s
  EXPECT_LE(shown, 91);
  EXPECT_EQ(w.Chart()->Extra1Series()->dataCount(), 20) << "one speed record per 0.1 s from the start";
  EXPECT_NEAR(w.ShownTime(), 2.0, 0.021);
  EXPECT_NEAR(w.Chart()->Graph()->data()->at(0)->value, 50.0, 1e-6);
  EXPECT_EQ(w.ValuePanel()->LValue->text().toStdString().find("50"), 0u);

  w.StopZapisKanala(1);
  const std::string dir = saver.Channel(1)->Directory();
  saver.StopZapis();
  saver.CloseChannels();
  const rectest::ReadBack back = rectest::ReadChannel(dir);
  ASSERT_EQ(back.openResult, 0);
  ASSERT_EQ(back.samples.size(), 2500u + 4000u) << "from the recording start, without the gap";
  EXPECT_NEAR(back.samples.front().Time, 0.0001, 1e-6) << "re-based on the recording start";
  EXPECT_NEAR(back.samples.back().Time, 1.4999, 1e-6);
  EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[0]), 50.0f);
  EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[6]), 500.0f) << "speed with ExtraQuantity";
  EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[7]), 20.0f) << "power with ExtraQuantity";

  const std::string log = Log();
  EXPECT_NE(log.find("Vrema=11.0000"), std::string::npos) << "the first record in the gap is logged";
  EXPECT_EQ(log.find("Vrema=11.0002"), std::string::npos) << "one line per gap";
  EXPECT_NE(log.find("Vrema=0.000100"), std::string::npos) << "the first recorded sample";
  w.StopMeasuringKanala(0);
  decoder->RemoveListener(&second);
}

TEST_F(SingleDynamicTest, ValueSevenIsZeroWithoutExtraQuantity) {
  Globals().GlobalDeferedTime = 10.0;
  auto* decoder = new FakeDecoder(kChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &config, kChannel);
  w.StartMeasuringKanala(0);
  GlobalParametrs gp = MakeGlobalParametrs(GlobalSettings{}, 0, false);
  TDSaver saver("", 0, &gp, root);
  SetCurrentSaver(&saver);
  Globals().RecordingActive = 1;
  w.Differences.AveragingFactor = 1;
  w.Differences.BaseSamplePeriod = 0.0002;
  w.PrepareZapis({1, 1, 1, 1, 1, 1, 2, 2});
  w.StartZapis(0);
  saver.Start(0);
  Feed(*decoder, 10.0, 10.1);
  w.StopZapisKanala(1);
  const std::string dir = saver.Channel(1)->Directory();
  saver.StopZapis();
  saver.CloseChannels();
  const rectest::ReadBack back = rectest::ReadChannel(dir);
  ASSERT_EQ(back.samples.size(), 500u);
  for (const SampleRecord& s : {back.samples.front(), back.samples.back()}) {
    EXPECT_EQ(std::bit_cast<float>(s.Values[0]), 100.0f);
    EXPECT_EQ(std::bit_cast<float>(s.Values[6]), 0.0f);
    EXPECT_EQ(std::bit_cast<float>(s.Values[7]), 0.0f) << "never the previous content";
  }
}

TEST_F(SingleDynamicTest, BackloggedDisplayDropsTheOldestBlocksOnly) {
  Globals().DebugLogFlag = 1;
  auto* decoder = new FakeDecoder(kChannel, params, &calls);
  config.DecoderObject.reset(decoder);
  TFSingleDynamic w(&hostWindow, &config, kChannel);
  w.CreateGraphs();
  w.ArrangeComponents(1);
  w.StartMeasuringKanala(0);
  Feed(*decoder, 0.0, 20.0);  // the GUI thread does not drain for 20 s
  EXPECT_GT(w.DroppedDisplayRecords(), 0);
  // Bounded: at most the blocks of livepath::kBacklogSeconds (and the open block) wait.
  EXPECT_LE(w.DisplayQueue->Count(), livepath::DisplayBacklogBlocks(30, 50));
  w.ReflectionTimerTimer();
  EXPECT_GT(w.ShownTime(), 19.9) << "the newest records are kept";
  const int shown = w.Chart()->Graph()->dataCount();
  EXPECT_LE(shown, 300);
  const std::string log = Log();
  const size_t first = log.find("Окно не успевает");
  EXPECT_NE(first, std::string::npos);
  w.StopMeasuringKanala(0);
}

// Counts the listener calls that reach the window.
class CountingWindow : public TFSingleDynamic {
 public:
  using TFSingleDynamic::TFSingleDynamic;
  void ReceiveData(DecoderDataRecord* r) override {
    calls.fetch_add(1);
    TFSingleDynamic::ReceiveData(r);
  }
  std::atomic<int> calls{0};
};

TEST_F(SingleDynamicTest, SimulatedChannelReachesChartAndPanelAndStopsCleanly) {
  GlobalSettingsRecord().IntervObnov = 50;
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();
  config.DecoderType = 4;
  params->DecoderType = 4;
  params->AveragingFactor = 1;
  config.DecoderObject = CreateSimulatorDecoder(4, kChannel, 0, params);
  ASSERT_NE(config.DecoderObject, nullptr);
  QMdiArea area;
  auto* w = new CountingWindow(&hostWindow, &config, kChannel);
  QMdiSubWindow* sub = area.addSubWindow(w);
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  area.resize(1100, 600);
  area.show();
  sub->show();
  ASSERT_TRUE(testsupport::Eventually([&] {
    channeltest::Settle(*w);
    return w->Prepared.load() != 0 && w->Chart() != nullptr;
  }));
  Globals().GlobalDeferedTime = w->GetComputerCurrentTime();
  w->StartMeasuringKanala(1);
  EXPECT_TRUE(w->ReflectionTimer()->isActive());
  EXPECT_TRUE(w->WatchTimer()->isActive());
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return w->Chart()->Graph()->dataCount() > 20 && !w->ValuePanel()->LValue->text().isEmpty();
  })) << "the refresh timer fed the chart and the value panel";
  EXPECT_GT(w->calls.load(), 0);
  EXPECT_NE(w->ValuePanel()->STTime->text().toStdString(), "") << "the watch timer shows the time";

  w->StopMeasuringKanala(1);
  EXPECT_FALSE(w->ReflectionTimer()->isActive());
  EXPECT_EQ(w->Active.load(), 0);
  w->Close();
  EXPECT_EQ(w->Decoder(), nullptr);
  const int after = w->calls.load();
  // Nothing is waited for here: a listener call after Close would be a fault, so give one a
  // chance to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w->calls.load(), after) << "no listener call after Close";
  delete sub;
  DeliverPosted();
}

}  // namespace
