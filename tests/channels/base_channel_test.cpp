// The channel window base: construction, caption, opening and closing the decoder, what it hands
// the decoder, the component codes, showing and resizing, the clock and its log lines.
#include "channels/window/base_channel.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using channeltest::TestWindow;
using Strings = std::vector<std::string>;

// Holds what a window points at: the host, the log, the parent window and the configuration. Tests
// keep their windows as locals, so these go before the fixture's members do.
class BaseChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both records are process-wide, so they are put back to defaults before a test; otherwise a
    // zero point or log flag set by an earlier one would carry over.
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
  }
  // Runs messages still in the queue while the log and the host they may reach exist.
  void TearDown() override { DeliverPosted(); }

  // A window on channel 2 whose configuration holds a fake decoder (unless told otherwise).
  std::unique_ptr<TestWindow> MakeWindow(bool withDecoder = true, int32_t channel = 2) {
    if (withDecoder) {
      // Channels count from one and the parameter table from zero, so channel 2 gets entry 1.
      auto d = std::make_unique<FakeDecoder>(channel, &DecoderParamsTable()[channel - 1], &log);
      // The plain pointer lets a test steer the fake after ownership has moved on. It is valid
      // only until the window deletes its decoder.
      decoder = d.get();
      config.DecoderObject = std::move(d);
    }
    return std::make_unique<TestWindow>(&hostWindow, host.get(), &config, channel, &log);
  }

  std::unique_ptr<testsupport::FakeMainHost> host = std::make_unique<testsupport::FakeMainHost>();
  CallLog log;
  HostWindow hostWindow;
  ChannelConfig config;
  FakeDecoder* decoder = nullptr;
};

TEST_F(BaseChannelTest, CaptionByDecoderType) {
  struct Case {
    uint8_t type;
    uint8_t protocol;  // EthernetProtocolType / VComProtocolType
    const char* expected;
  };
  // The type selects the name and which connection details follow. Type 24 on Modbus RTU adds the
  // device address, type 25 on KADREN does not, and the unknown type 99 leaves the name empty.
  const Case cases[] = {
      {10, 0, "Канал 3 Тип декодера: D34 (USB)"},
      {1, 0, "Канал 3 Тип декодера: D15 (MODBUS); адрес 5"},
      {7, 0, "Канал 3 Тип декодера: D27 (RS-485, MODBUS); адрес 5"},
      {11, 0, "Канал 3 Тип декодера: D35 (RS-485, MODBUS); адрес 5"},
      {17, 0, "Канал 3 Тип декодера: Индикатор D31 (RS-485, MODBUS); адрес 5"},
      {2, 0, "Канал 3 Тип декодера: D11 (COM); порт COM4"},
      {8, 0, "Канал 3 Тип декодера: D21 (RS-232); порт COM4"},
      {9, 0, "Канал 3 Тип декодера: D31 (RS-232); порт COM4"},
      {16, 0, "Канал 3 Тип декодера: Индикатор D31 (RS-232); порт COM4"},
      {3, 0, "Канал 3 Тип декодера: Удаленный; адрес 192.168.1.10 Канал 2"},
      {18, 0, "Канал 3 Тип декодера: Индикатор D31 (ETHERNET), Протокол Modbus TCP"},
      {18, 1, "Канал 3 Тип декодера: Индикатор D31 (ETHERNET), Протокол KADREN"},
      {26, 1, "Канал 3 Тип декодера: D38 (ETHERNET), Протокол KADREN"},
      {24, 0, "Канал 3 Тип декодера: Индикатор D31 (VCOM); порт COM4, Протокол Modbus RTU; адрес 5"},
      {25, 1, "Канал 3 Тип декодера: Индикатор D38 (VCOM); порт COM4, Протокол KADREN"},
      {12, 0, "Канал 3 Тип декодера: D36 (ETHERNET)"},
      {21, 0, "Канал 3 Тип декодера: Датчик S66WG (Wi-Fi)"},
      {99, 0, "Канал 3 Тип декодера: "},
  };
  for (const Case& c : cases) {
    // Address, port and server fields are filled for each type, so a caption that shows a detail
    // foreign to its type fails. Window channel 3 and server channel 2 differ to keep the two
    // numbers apart in the remote caption.
    ChannelConfig cfg;
    cfg.DecoderType = c.type;
    cfg.MODBUS_DeviceAddress = 5;
    cfg.ComPortNumber = 4;
    cfg.ServerChannelNumber = 2;
    cfg.SetServerAddress("192.168.1.10");
    cfg.EthernetProtocolType = c.protocol;
    // Both protocol fields get the same value, so a row need not say which of them its type reads.
    cfg.VComProtocolType = c.protocol;
    EXPECT_EQ(TFBaseChannel::BuildCaption(cfg, 3), c.expected) << int(c.type);
  }
}

TEST_F(BaseChannelTest, ConstructionTakesTheDecoderOverAndBecomesCurrent) {
  config.DecoderType = 1;
  config.MODBUS_DeviceAddress = 9;
  // Starts on another channel, so the 4 expected below can only come from the construction.
  host->Session().CurrentChannel = 5;
  auto w = MakeWindow(true, 4);
  // The window moves the decoder out of the configuration, which is left with an empty pointer.
  EXPECT_EQ(config.DecoderObject, nullptr);
  EXPECT_EQ(testsupport::DecoderOf(*w), decoder);
  EXPECT_EQ(host->Session().CurrentChannel, 4);
  // Channel 4 uses entry 3 of the table.
  EXPECT_EQ(w->Params(), &DecoderParamsTable()[3]);
  EXPECT_EQ(w->windowTitle().toStdString(), "Канал 4 Тип декодера: D15 (MODBUS); адрес 9");
  EXPECT_EQ(w->width(), 635);
  EXPECT_EQ(w->height(), 300);
  EXPECT_EQ(w->Events().Count(), 0);
  EXPECT_EQ(w->State().Active(), 0);
}

// An open result sets the two off flags, the network flag and at most one red line. Results 0, 7
// and 8 write no line; 3, 4 and 5 share one. The start values make changes visible: result 2 turns
// flags 1, 0 into 0, 1, while result 0 leaves 1, 1 as they were.
TEST_F(BaseChannelTest, DecoderOpeningResults) {
  struct Case {
    int32_t openResult;
    uint8_t startDecoderOff, startDatchikOff;
    uint8_t decoderOff, datchikOff, noNetwork;
    const char* line;  // red protocol line, nullptr for none
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1, 0, nullptr},
      {1, 0, 0, 1, 0, 0, "Декодер не подключен"},
      {2, 1, 0, 0, 1, 0, "Датчик не подключен"},
      {3, 0, 0, 1, 1, 0, "Критическая ошибка при открытии декодера"},
      {4, 0, 0, 1, 1, 0, "Критическая ошибка при открытии декодера"},
      {5, 0, 0, 1, 1, 0, "Критическая ошибка при открытии декодера"},
      {6, 0, 0, 1, 1, 1, "Нет доступа к сети"},
      {7, 1, 1, 0, 0, 0, nullptr},
      {8, 0, 1, 0, 1, 0, nullptr},
      {9, 0, 0, 1, 0, 0, "Сервер не подключен"},
  };
  // Reappears as the first number of the logged "Open 777 1"; the second number follows the second
  // argument of DecoderOpening.
  Globals().ZeroPointComputerTime = 777;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openResult);
    // A fresh configuration per row is needed because result 6 sets NoNetworkAccess, which would
    // keep the next row from opening at all.
    config = ChannelConfig{};
    config.DecoderOff = c.startDecoderOff;
    config.DatchikOff = c.startDatchikOff;
    auto w = MakeWindow();
    // Set before the opening, since the worker may read it as soon as the request is queued.
    decoder->openResult = c.openResult;
    decoder->differences.DecoderKind = 10;
    EXPECT_TRUE(w->DecoderOpening(1, 1));
    // The Open runs on the window's worker; its result arrives as a posted message.
    EXPECT_EQ(config.DecoderOff, c.startDecoderOff);
    channeltest::Settle(*w);
    // The order matters here: the differences are fetched first, then the device is opened, and
    // the result is reported last.
    EXPECT_EQ(log.Take(), (Strings{"GetDecoderDifferences", "Open 777 1",
                                   "DecoderOpened " + std::to_string(c.openResult)}));
    EXPECT_EQ(w->State().Differences().DecoderKind, 10u);
    EXPECT_EQ(config.DecoderOff, c.decoderOff);
    EXPECT_EQ(config.DatchikOff, c.datchikOff);
    EXPECT_EQ(config.NoNetworkAccess, c.noNetwork);
    const auto lines = host->ProtocolLines();
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, c.line);
      EXPECT_EQ(lines[0].colour, clRed);
      EXPECT_EQ(lines[0].channel, 2);
    }
    // The window goes first because it holds a pointer to the host replaced below. The new host
    // starts with no protocol lines, so the count of one holds for each row.
    w.reset();
    log.Take();
    host = std::make_unique<testsupport::FakeMainHost>();
  }
}

TEST_F(BaseChannelTest, DecoderOpeningWithoutOpen) {
  // No network access: only the differences are fetched.
  config.NoNetworkAccess = 1;
  auto w = MakeWindow();
  decoder->openResult = 6;
  EXPECT_FALSE(w->DecoderOpening(1, 1));
  channeltest::Settle(*w);
  EXPECT_EQ(log.Take(), (Strings{"GetDecoderDifferences"}));

  // A remote channel opens only when forced and never asks for differences.
  config = ChannelConfig{};
  config.DecoderType = 3;
  // The new window is built before the assignment destroys the old one, so whatever the old one
  // logs on its way out is dropped by the Take below.
  w = MakeWindow();
  log.Take();
  // The first argument is the force flag: 0 leaves the remote channel closed, 1 opens it.
  EXPECT_FALSE(w->DecoderOpening(0, 1));
  channeltest::Settle(*w);
  EXPECT_EQ(log.Take(), Strings{});
  decoder->openResult = 7;
  EXPECT_TRUE(w->DecoderOpening(1, 0));
  channeltest::Settle(*w);
  EXPECT_EQ(log.Take(), (Strings{"Open 0 0", "DecoderOpened 7"}));

  // Without a decoder the channel is marked off.
  config = ChannelConfig{};
  config.DecoderOff = 0;
  w = MakeWindow(false);
  log.Take();
  // With no decoder there is no work to wait for, so the flag and the red line are checked without
  // Settle.
  EXPECT_FALSE(w->DecoderOpening(1, 1));
  EXPECT_EQ(config.DecoderOff, 1);
  // The host is the same for the whole test, so one line also shows that the two parts above wrote
  // none.
  ASSERT_EQ(host->ProtocolLines().size(), 1u);
  EXPECT_EQ(host->ProtocolLines()[0].text, "Декодер не подключен");
}

// Measuring stops before recording, both stop before the decoder is closed and deleted, and the
// window state is saved last. A recording is stopped only when the channel is active: with active
// 0 and recording 1 neither stop appears. Without a decoder the stops and the save still run.
TEST_F(BaseChannelTest, CloseOrder) {
  struct Case {
    uint8_t active, recording;
    bool withDecoder;
    Strings expected;
  };
  const Case cases[] = {
      {1,
       1,
       true,
       {"StopMeasuringKanala 1", "StopZapisKanala 1", "decoder Close", "decoder deleted", "SaveWindowState"}},
      {1, 0, true, {"StopMeasuringKanala 1", "decoder Close", "decoder deleted", "SaveWindowState"}},
      {0, 1, true, {"decoder Close", "decoder deleted", "SaveWindowState"}},
      {1, 1, false, {"StopMeasuringKanala 1", "StopZapisKanala 1", "SaveWindowState"}},
  };
  for (const Case& c : cases) {
    config = ChannelConfig{};
    auto w = MakeWindow(c.withDecoder);
    uint32_t connected = 0;
    if (c.withDecoder) decoder->AddListener(w.get(), connected);
    w->State().SetActive(c.active);
    host->Session().RecordingActive = c.recording;
    w->Close();
    EXPECT_EQ(log.Take(), c.expected);
    EXPECT_EQ(testsupport::DecoderOf(*w), nullptr);
    // Destroying a window that is already closed must add nothing to the log, neither a second
    // decoder deletion nor a second save.
    w.reset();
    EXPECT_EQ(log.Take(), Strings{}) << "the decoder was deleted once";
  }
}

TEST_F(BaseChannelTest, ComponentCodes) {
  struct Case {
    int32_t code;
    ComponentCodeIndex expected;
  };
  // For codes 1 to 15 the code equals three times the second number less the first: 7 gives {2,
  // 3}, as 3 * 3 - 2 = 7, and 15 gives {0, 5}. Zero and the codes outside that range, 16 and -1,
  // give {0, 0}.
  const Case cases[] = {{0, {0, 0}}, {1, {2, 1}},  {2, {1, 1}},  {3, {0, 1}},  {4, {2, 2}},  {6, {0, 2}},
                        {7, {2, 3}}, {12, {0, 4}}, {13, {2, 5}}, {15, {0, 5}}, {16, {0, 0}}, {-1, {0, 0}}};
  auto w = MakeWindow(false);
  for (const Case& c : cases) EXPECT_EQ(w->DecodeComponentCode(c.code), c.expected) << c.code;
}

// The pulse thread's call only queues the synchronisation time on the window's worker: with the
// device holding the request, the call returns at once, the request runs on the worker, and a pulse
// that comes while one is still queued is not queued again.
TEST_F(BaseChannelTest, SynchronizationPulseQueuesOnTheWorkerAndNeverWaitsOnTheDevice) {
  auto w = MakeWindow();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0};
  std::thread::id requestThread;
  // Plays a device that holds the request: the worker stays in here until letGo sets release. The
  // wait gives up the mutex, so letGo can take it.
  decoder->onSetSynchroTime = [&] {
    std::unique_lock lock(m);
    requestThread = std::this_thread::get_id();
    ++inside;
    cv.wait(lock, [&] { return release; });
  };
  auto letGo = [&] {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  };
  std::atomic<int> returned{0};
  std::thread::id pulseThread;
  std::thread pulse([&] {
    pulseThread = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
      w->SynchronizationPulse();
      // Waits until the first request is inside the device before the second pulse. Otherwise the
      // first could still be queued, the second would be dropped as a repeat, and the count of two
      // would depend on timing.
      if (i == 0) testsupport::Eventually([&] { return inside.load() == 1; });
      ++returned;
    }
  });
  // The outcome is stored and tested after the release and the join, so a pulse that did wait is
  // still let go and the thread can finish.
  const bool allReturned = testsupport::Eventually([&] { return returned.load() == 3; });
  // Only this thread writes release, so it can be read here without the lock.
  const bool heldByTheDevice = inside.load() == 1 && !release;
  letGo();
  pulse.join();
  EXPECT_TRUE(allReturned) << "the pulse waited for the device";
  EXPECT_TRUE(heldByTheDevice);
  // Lets the queued second request run; release stays true, so it passes straight through the
  // wait.
  channeltest::Settle(*w);
  EXPECT_NE(requestThread, pulseThread) << "the request ran on the window's worker";
  EXPECT_EQ(inside.load(), 2) << "one running, one queued; the third pulse found one queued";
  EXPECT_EQ(log.Take(), (Strings{"SetSynchroTime", "SetSynchroTime"}));
  // The window was declared before the mutex and the condition variable and would outlive them.
  // Closing it here deletes the decoder, whose callback refers to both, while they exist.
  w->Close();
}

// The distinct values show which argument is which in the logged SetParametrs: zero point 123456,
// averaging 7, speed period 25, filter 2, then the six corrections.
TEST_F(BaseChannelTest, StartParametersCorrectionsAndMultipliersReachTheDecoder) {
  Globals().ZeroPointComputerTime = 123456;
  config.SpeedMeasurementPeriod = 25;
  config.FilterIndex = 2;
  config.MultiplierFactors = {1, 2, 3, 4, 5, 6};
  // Averaging comes from the channel's entry in the parameter table, the period and filter from
  // the configuration, and the corrections from the window's state.
  DecoderParamsTable()[1].AveragingFactor = 7;
  auto w = MakeWindow();
  w->State().SetCorrections({0.5f, 0, 0, 0, 0, -1.5f});
  w->PrepareStart();  // on the worker
  channeltest::Settle(*w);
  w->SynchronizationPulse();
  channeltest::Settle(*w);
  EXPECT_EQ(log.Take(),
            (Strings{"SetParametrs 123456 7 25 2 0.500000 0.000000 0.000000 0.000000 0.000000 -1.500000",
                     "SetSynchroTime"}));
  // Copies the factors from the configuration to entry 1 of the table, the one for channel 2.
  w->CopyMultiplierFactors();
  EXPECT_EQ(DecoderParamsTable()[1].MultiplierFactors, config.MultiplierFactors);
  EXPECT_EQ(w->GetDecoderState(), kConnectionOk);
  w->Close();
  EXPECT_EQ(w->GetDecoderState(), kConnectionDecoderOff);
}

// The recording takes a channel's samples only once the device has its measuring start: a unit
// that sets its clock then sends samples on the old clock until the start is through, and a
// recording that kept them would hold a jump of the clock inside a fragment.
TEST_F(BaseChannelTest, TheRecordingTakesSamplesOnceTheDeviceHasItsStart) {
  // Keeps just the sample times, which is enough to tell which samples got through.
  class TimesRecorder : public channeltest::FakeRecorder {
   public:
    using FakeRecorder::FakeRecorder;
    void SaveToFile(const SampleRecord& s) override { times.push_back(s.Time); }
    std::vector<double> times;
  };
  for (const bool withDecoder : {true, false}) {
    SCOPED_TRACE(withDecoder);
    std::promise<void> release;
    // A shared future can be copied, which the callback stored in the decoder needs.
    std::shared_future<void> released = release.get_future().share();
    auto w = MakeWindow(withDecoder);
    if (withDecoder) decoder->onSetParametrs = [released] { released.wait(); };
    TimesRecorder recorder(&log);
    w->SetRecorder(&recorder);
    // The recording itself is already started, so a sample missing below was held back by the
    // pending device start alone.
    w->Recording().Gate().Start(0, true);
    const DecoderDataRecord record{};
    w->PrepareStart();  // held on the worker inside SetParametrs
    // Time 1.0 arrives while the start is held and is dropped. Without a decoder there is no start
    // to wait for, so the same sample is kept.
    w->Live().RecordLiveSample(record, 1.0, 1, false, "test");
    // Has to come before Settle, because the worker cannot finish while SetParametrs is held.
    release.set_value();
    channeltest::Settle(*w);
    w->Live().RecordLiveSample(record, 5.0, 1, false, "test");
    const std::vector<double> expected =
        withDecoder ? std::vector<double>{5.0} : std::vector<double>{1.0, 5.0};
    EXPECT_EQ(recorder.times, expected);
    // The recorder was declared after the window and is destroyed first, so it is detached before
    // that.
    w->TakeRecorder();
    w->Close();
    log.Take();
  }
}

// The block starts with three texts at 0, 40 and 60, followed from 110 by four-byte numbers
// without gaps. Limits, scale and correction are floats; the decimals and the top speed are 32-bit
// integers, low byte first.
TEST_F(BaseChannelTest, PassConfigToDecoderFillsTheFormedInformation) {
  auto w = MakeWindow();
  SensorConfig& s = config.Sensors[0];
  s.SetNames("Крутящий момент", "Крутящий момент");
  s.SetUnit("kNm ");
  s.UpperLimit = 5000;
  s.LowerLimit = -5000;
  s.Decimals = -1;
  config.SetTransducerType("M20-5MNm");
  w->State().SetMaxSpeed(3000);
  // Scales are changed by copy: read the entry, alter one member and put the whole entry back.
  ComponentScale scale = w->State().Scales()[0];
  scale.Scale = 0.1f;
  w->State().SetScale(0, scale);
  w->State().SetCorrection(0, 0.25f);
  w->PassConfigToDecoder();
  const auto& f = decoder->FormedInfo;
  EXPECT_EQ(f[0], 0xCA);  // "К" in Windows-1251
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()) + 40), "kNm ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()) + 60), "M20-5MNm");
  EXPECT_EQ(byte_image::GetFloat(f, 110), 5000.0f);
  EXPECT_EQ(byte_image::GetFloat(f, 114), -5000.0f);
  EXPECT_EQ(byte_image::GetLe<int32_t>(f, 118), -1);
  EXPECT_EQ(byte_image::GetLe<int32_t>(f, 122), 3000);
  EXPECT_EQ(byte_image::GetFloat(f, 126), 0.1f);
  EXPECT_EQ(byte_image::GetFloat(f, 130), 0.25f);
  // Each text ends inside its part of the block even when its field was full.
  std::memset(s.SensorName, 'x', sizeof s.SensorName);
  w->PassConfigToDecoder();
  EXPECT_EQ(f[39], 0);
}

TEST_F(BaseChannelTest, FirstShowPostsThePreparationOnce) {
  auto w = MakeWindow(false);
  w->show();
  EXPECT_EQ(log.Take(), Strings{}) << "the preparation runs from the message queue";
  DeliverPosted();
  EXPECT_EQ(log.Take(), (Strings{"CHANNEL_PREPARATION_Processor"}));
  // Hiding and showing again must not post a second preparation.
  w->hide();
  w->show();
  DeliverPosted();
  EXPECT_EQ(log.Take(), Strings{});
}

TEST_F(BaseChannelTest, TemperatureFromTheReadingThreadIsShownOnTheGuiThread) {
  auto w = MakeWindow(false);
  std::thread reader([&] { w->ReceiveTemperature(21.5f); });
  // After the join the call has returned, so the empty log below does not depend on timing.
  reader.join();
  EXPECT_EQ(log.Take(), Strings{}) << "nothing shown on the reading thread";
  DeliverPosted();
  EXPECT_EQ(log.Take(), (Strings{"ShowTemperature " + std::to_string(21.5f)}));
}

TEST_F(BaseChannelTest, ResizeSetsTheMainCaptionForTheCurrentChannel) {
  QWidget mainWindow;
  // The Qt parents own the area, the sub-window and the channel window. The main window deletes
  // them at the end of the test, before the fixture's host and configuration go.
  auto* area = new QMdiArea(&mainWindow);
  auto* w = new TestWindow(&mainWindow, host.get(), &config, 2, &log);
  QMdiSubWindow* sub = area->addSubWindow(w);
  mainWindow.show();
  // Changing the sub-window's size or state drives the caption: the long title when normal, the
  // short one when maximized. Channel 2 became current when its window was constructed.
  sub->showNormal();
  sub->resize(400, 300);
  EXPECT_EQ(mainWindow.windowTitle().toStdString(), "Программа управления процессом измерений");
  sub->showMaximized();
  EXPECT_EQ(mainWindow.windowTitle().toStdString(), "ПО \"Датчик\"");
  // Another channel is current: the caption stays.
  host->Session().CurrentChannel = 1;
  mainWindow.setWindowTitle("x");
  sub->showNormal();
  EXPECT_EQ(mainWindow.windowTitle().toStdString(), "x");
}

TEST_F(BaseChannelTest, TheClockLogsOnlyWhenTheLogIsOn) {
  testsupport::TempEnvironment env;
  SetProgramFolderName("Transducer");
  std::filesystem::create_directories(env.documents() / "Transducer");
  dbgprint_detail::ResetForTests();
  const std::filesystem::path logFile = env.documents() / "Transducer" / "DbgPrint.txt";

  auto w = MakeWindow(false);
  // Puts the zero point two seconds in the past, so a clock in seconds since then reads at least
  // 2.0.
  Globals().ZeroPointComputerTime = platform::PerformanceCounter() - 2 * platform::kPerformanceFrequency;
  Globals().DebugLogFlag = 0;
  // The qualified name calls the base class version even if the test window overrides it.
  for (int i = 0; i < 1000; ++i) EXPECT_GE(w->TFBaseChannel::GetComputerCurrentTime(), 2.0);
  w->GetFutureChannelTime();
  EXPECT_FALSE(std::filesystem::exists(logFile));

  Globals().DebugLogFlag = 1;
  w->TFBaseChannel::GetComputerCurrentTime();
  // Log text has to be flushed to the file before it can be read back.
  DbgPrintFlush();
  EXPECT_NE(testsupport::ReadFile(logFile).find("ComputerCurrentTime="), std::string::npos);
  Globals().DebugLogFlag = 0;
  dbgprint_detail::ResetForTests();
}

}  // namespace
