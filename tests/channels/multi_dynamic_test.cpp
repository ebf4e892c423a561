// The live multi-component window: the start and stop of measuring (events, the decoder kept
// measuring for a served channel's remote clients or without network access), the reading-thread
// half of the data path, the Wi-Fi transducer's component flags and tool position, the type-index
// component rules, the wheel and tare read off the GUI thread, the data-conversion combo, the
// dialogs it remembers, and a six-component simulator live in the window offscreen.
#include "channels/window/multi_dynamic.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QThread>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "channels/charts/base_chart.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/navigator_panel.h"
#include "channels/dialogs/about_dialogs.h"
#include "channels/dialogs/correction_dialogs.h"
#include "channels/dialogs/cross_influence.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/sobitie_record.h"
#include "decoders/decoder_codes.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"
#include "links/s_connector.h"
#include "platform/net.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "qcustomplot.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/server_ports.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using channeltest::ResetLiveWindowState;
using channeltest::Settle;
using States = std::array<uint8_t, 8>;

// Channel numbers count from one: channel 2 takes entry 1 of the decoder parameter table in SetUp.
constexpr int32_t kMultiChannel = 2;

// The fake decoder with the requests of this window, each noting the thread it ran on.
class MultiFakeDecoder : public FakeDecoder {
 public:
  using FakeDecoder::FakeDecoder;
  // Only counts, without Note, so a stop never colours the answer of RanOnGuiThread.
  int32_t StopMeasuring() override {
    stops.fetch_add(1);
    return 0;
  }
  // An error code returns before the record is touched, so the caller's buffer keeps what it held.
  // On success the copy stops at the shorter of the two buffers.
  int32_t GetFlashConstant(std::span<uint8_t> record) override {
    Note();
    if (flashResult != 0) return flashResult;
    std::copy_n(flash.begin(), std::min(flash.size(), record.size()), record.begin());
    return 0;
  }
  // Note takes and releases the same mutex, which is not recursive; calling it after the lock
  // below would deadlock.
  int32_t SetDataConversionBit(uint8_t on) override {
    Note();
    std::lock_guard lock(mutex);
    conversion.push_back(on);
    return 0;
  }
  // Returns a copy made under the lock, so a test can compare it while another thread may still
  // append.
  std::vector<uint8_t> Conversion() {
    std::lock_guard lock(mutex);
    return conversion;
  }
  bool RanOnGuiThread() {
    std::lock_guard lock(mutex);
    return onGuiThread;
  }

  std::atomic<int> stops{0};
  // Plain fields without a lock: a test fills them before the call that starts the read, and
  // leaves them alone until the read is done.
  int32_t flashResult = 0;
  std::array<uint8_t, multidyn::kFlashConstantSize> flash{};

 private:
  // The flag only ever goes up: one request on the GUI thread is enough to fail a test, whatever
  // ran elsewhere before or after it.
  void Note() {
    std::lock_guard lock(mutex);
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) onGuiThread = true;
  }
  std::mutex mutex;
  std::vector<uint8_t> conversion;
  bool onGuiThread = false;
};

// Each test gets a fresh environment, host and configuration. Most tests build their window
// through Open; the simulator test at the end makes its own and leaves `window` and `decoder`
// empty.
class MultiDynamicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLiveWindowState(env);
    GlobalSettingsRecord().AxisMax = 10;
    GlobalSettingsRecord().EstAutoScale = 0;
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    // The table is global and outlives the test, so the fields the tests rely on are set again
    // here each time.
    params = &DecoderParamsTable()[kMultiChannel - 1];
    params->AveragingFactor = 1;
    params->DecoderType = 0;
    // Limits of ±500 give each of the six components a chart range of ±525 where a test sets
    // nothing else.
    for (int i = 0; i < 6; ++i) {
      config.Sensors[size_t(i)].UpperLimit = 500;
      config.Sensors[size_t(i)].LowerLimit = -500;
    }
  }
  // The window goes first, while the host, the log and the configuration it points to still exist;
  // only then are the events it left behind delivered and the log state reset.
  void TearDown() override {
    window.reset();
    DeliverPosted();
    Globals().DebugLogFlag = 0;
    dbgprint_detail::ResetForTests();
  }
  // The window of a decoder of that type on a fake decoder, its frames made.
  TFMultiDynamic& Open(uint8_t type) {
    // A test that opens several windows resets `window` before the next call. Otherwise the old
    // window would still be alive while its decoder in the shared configuration is replaced.
    config.DecoderType = type;
    // The raw pointer is kept for the test's checks while ownership passes to the configuration.
    // It must not be used once the window has been reset.
    decoder = new MultiFakeDecoder(kMultiChannel, params, &calls);
    config.DecoderObject.reset(decoder);
    // The window works on the fixture's configuration through a pointer, which is why tests can
    // read changed component states back from config.LegendMS.
    window = std::make_unique<TFMultiDynamic>(&hostWindow, &host, &config, kMultiChannel);
    window->resize(1051, 742);
    // The frames are made by direct calls, so a test can use the charts as soon as Open returns,
    // without running the queued preparation of a shown window.
    window->CreateGraphs();
    window->CreateNavigatorPanel();
    window->ArrangeComponents(0);
    return *window;
  }
  // Flushes first, since lines still waiting in the log's queue would be missing from the file.
  std::string Log() const {
    DbgPrintFlush();
    return testsupport::ReadFile(env.documents() / "Transducer" / "DbgPrint.txt");
  }

  // Members are destroyed in reverse order, so the window, declared last, would still go before
  // everything it points to if TearDown had not run.
  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  CallLog calls;
  DecoderParams* params = nullptr;
  ChannelConfig config;
  MultiFakeDecoder* decoder = nullptr;  // owned by the window
  std::unique_ptr<TFMultiDynamic> window;
};

// ---- Rules ------------------------------------------------------------------------------------------------

TEST(MultiDynamicRules, WiFiFlagsSetTheComponentStates) {
  struct Case {
    const char* name;
    States before;
    uint8_t flags;
    States after;
  };
  // In the second case 0b01011011 has bits 2 and 5 clear, so components 3 and 6 become 255.
  // Components 4 and 7 were 255 and return as 2, while component 2 keeps its 1. Bit 7 is not a
  // component, so the eighth state stays as it was.
  const Case cases[] = {
      {"a zero flags byte changes nothing",
       {2, 1, 0, 3, 255, 255, 255, 2},
       0x00,
       {2, 1, 0, 3, 255, 255, 255, 2}},
      {"clear bits mark absent; set bits restore absent ones and keep the user's",
       {2, 1, 0, 255, 2, 2, 255, 2},
       0b0101'1011,
       {2, 1, 255, 2, 2, 255, 2, 2}},
      {"bit 7 alone: components 1..7 absent, component 8 untouched",
       {2, 2, 2, 2, 2, 2, 2, 1},
       0x80,
       {255, 255, 255, 255, 255, 255, 255, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(multidyn::WiFiComponentStates(c.before, c.flags), c.after) << c.name;
  // The tool position hangs on bit 7 alone: 0x7F sets all the other bits and still gives false.
  EXPECT_TRUE(multidyn::WiFiToolPosition(0x80));
  EXPECT_FALSE(multidyn::WiFiToolPosition(0x7F));
}

// The first half checks which service byte holds the type index: byte 40 for details 0 and 1, byte
// 0 for detail 2, and no index for other details, negative ones included. The second half checks
// what each index asks of the components.
TEST(MultiDynamicRules, TypeIndexTables) {
  ServiceInfoBytes info{};
  info[0] = 4;
  info[40] = 7;
  EXPECT_EQ(multidyn::TransducerTypeIndex(info, 0), std::optional<uint8_t>(7));
  EXPECT_EQ(multidyn::TransducerTypeIndex(info, 1), std::optional<uint8_t>(7));
  EXPECT_EQ(multidyn::TransducerTypeIndex(info, 2), std::optional<uint8_t>(4));
  EXPECT_EQ(multidyn::TransducerTypeIndex(info, 3), std::nullopt);
  EXPECT_EQ(multidyn::TransducerTypeIndex(info, -1), std::nullopt);

  using R = multidyn::StateRequest;
  // A request is a zero-based component and its new state: {6, 0} sets the speed component to 0,
  // and 255 marks a component absent.
  const std::vector<R> removeSpeed{{6, 0}};
  // Components 0, 1, 3 and 4 go absent, which leaves 2 and 5 of the six.
  const std::vector<R> forceOnly{{0, 255}, {1, 255}, {3, 255}, {4, 255}};
  const std::vector<R> speedShown{{6, 2}};
  // The position in this list is the type index: 0 and 3 remove the speed, 1, 4 and 6 leave two
  // components, 7 shows the speed, and 2, 5, 8 and 9 ask for nothing.
  const std::vector<std::vector<R>> expected{removeSpeed, forceOnly, {},         removeSpeed, forceOnly,
                                             {},          forceOnly, speedShown, {},          {}};
  for (uint8_t index = 0; index < expected.size(); ++index)
    EXPECT_EQ(multidyn::TypeIndexStates(index), expected[index]) << int(index);
}

TEST(MultiDynamicRules, WheelAndTareOfTheFlashConstants) {
  std::array<uint8_t, multidyn::kFlashConstantSize> record{};
  const float tare = 98.76f;
  // The tare lies at byte 56 as the raw bytes of a float; memcpy avoids reading it through a
  // misaligned or wrongly typed pointer.
  std::memcpy(&record[56], &tare, 4);
  EXPECT_FALSE(multidyn::ParseWheelInfo(record).right);
  EXPECT_EQ(multidyn::ParseWheelInfo(record).tare, tare);
  // The flag occupies bytes 24 to 27, so this sets its last byte; a parser that looked only at
  // byte 24 would miss it.
  record[27] = 1;  // any byte of the 32-bit flag
  EXPECT_TRUE(multidyn::ParseWheelInfo(record).right);
}

// ---- Start and stop
// -----------------------------------------------------------------------------------------

TEST_F(MultiDynamicTest, EveryStartEmptiesTheEventList) {
  TFMultiDynamic& w = Open(kTypeSimulatorD38);
  // Events are kept while the channel measures or a recording runs.
  const auto userEvent = [&](int32_t number) {
    // The recording flag is raised just for this one call, so the event is accepted while the
    // channel itself is idle.
    host.Session().RecordingActive = 1;
    w.UstSob(14, number, 0.5, "[0.50s] ", "Button pressed");
    host.Session().RecordingActive = 0;
  };
  userEvent(1);
  ASSERT_EQ(w.Events().Count(), 1);
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();
  // The first round starts with one old event, the second with three: the start, the end and the
  // user event of the round before. Both must shrink to the single start event.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The common start is set to the present moment, so times counted from it begin near zero.
    host.Session().GlobalDeferedTime = w.GetComputerCurrentTime();
    ASSERT_EQ(w.StartMeasuringKanala(1), 0);
    EXPECT_EQ(w.State().Active(), 1);
    EXPECT_TRUE(w.ReflectionTimer()->isActive());
    EXPECT_TRUE(w.WatchTimer()->isActive());
    ASSERT_EQ(w.Events().Count(), 1) << "only the start event is left";
    EXPECT_EQ(w.Events().At(0).TSobitia, kEventBegin);
    EXPECT_EQ(w.Events().At(0).TextUtf8(), "Начало измерений");
    w.StopMeasuringKanala(1);
    EXPECT_EQ(w.State().Active(), 0);
    EXPECT_FALSE(w.ReflectionTimer()->isActive());
    EXPECT_FALSE(w.WatchTimer()->isActive());
    ASSERT_EQ(w.Events().Count(), 2);
    EXPECT_EQ(w.Events().At(1).TSobitia, kEventEnd);
    EXPECT_EQ(w.Events().At(1).TextUtf8(), "Конец измерений");
    // The decoder was never opened: the end of the data still lies on the program's clock.
    EXPECT_GE(w.GraphParams(0).EndTime, 0.0);
    // A generous bound: it only has to tell a time counted from the start apart from a raw or
    // unset clock value.
    EXPECT_LT(w.GraphParams(0).EndTime, 60.0);
    // Leaves an event after the end mark, which the next start has to clear as well.
    userEvent(3);
    ASSERT_EQ(w.Events().Count(), 3);
  }
}

// A remote client of a served channel, speaking the connector's wire format: both connections
// with their identifier, then OPEN_REMOTE_DECODER on the request connection.
struct RemoteClient {
  // The sockets close with this object, so it has to live for as long as the server should count
  // the client.
  platform::Socket request, data;
  static constexpr int kIoMs = 10000;

  // Sends the identifier low byte first and expects the same four bytes back; 77 goes out as 4D 00
  // 00 00. A failed connection, a short read or a different echo all return false.
  bool Handshake(platform::Socket& s, uint16_t port, uint32_t id) {
    uint8_t bytes[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    uint8_t echo[4] = {};
    return platform::TcpConnect("127.0.0.1", port, s, kIoMs) == platform::NetResult::Ok &&
           platform::WriteAll(s, bytes, 4, kIoMs) == platform::NetResult::Ok &&
           platform::ReadExact(s, echo, 4, kIoMs) == platform::NetResult::Ok &&
           std::memcmp(bytes, echo, 4) == 0;
  }
  bool Open(const TSConnector& server, uint32_t id) {
    // Both connections carry the same identifier. The request connection is made first, and a
    // failure there skips the data connection.
    if (!Handshake(request, uint16_t(server.requestPort()), id) ||
        !Handshake(data, uint16_t(server.dataPort()), id))
      return false;
    // Two length bytes, low byte first, then the payload: here a length of 1 and the command byte.
    const uint8_t frame[3] = {1, 0, kRemoteOpenDecoder};
    uint8_t head[2] = {};
    if (platform::WriteAll(request, frame, 3, kIoMs) != platform::NetResult::Ok ||
        platform::ReadExact(request, head, 2, kIoMs) != platform::NetResult::Ok)
      return false;
    // The shift binds tighter than the or, so the length is head[0] + 256 * head[1]. The answer is
    // read in full but its content is not checked.
    std::vector<uint8_t> answer(size_t(head[0] | head[1] << 8));
    return platform::ReadExact(request, answer.data(), answer.size(), kIoMs) == platform::NetResult::Ok;
  }
};

// Serves the decoder's channel on a free port pair: OPEN_REMOTE_DECODER starts the client.
bool Serve(TDecoder& decoder, TSConnector*& slot) {
  std::mt19937 random(std::random_device{}());
  // A random port may already be in use, so a failed opening drops the connector and tries another
  // pair, up to a hundred times.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto port = static_cast<int32_t>(testsupport::RandomServerPort(random));
    auto connector = std::make_unique<TSConnector>(
        port, kMultiChannel, 0, &slot,
        [](uint32_t id, void* context, const uint8_t* request, int32_t, uint8_t* answer, int32_t* length) {
          // The context is the address of the caller's slot, so the handler finds its connector
          // through the slot at the time of the request.
          if (request[0] == kRemoteOpenDecoder) (*static_cast<TSConnector**>(context))->ClientStart(id);
          answer[0] = 0;
          *length = 1;
          return 0;
        });
    // The slot is filled before the connector opens, because a request handled right after the
    // opening already reads it.
    slot = connector.get();
    if (connector->OpenConnector() == 0) {
      // The decoder now owns the connector; the slot keeps a plain pointer that is valid only as
      // long as the decoder holds it.
      decoder.ServerConnector = std::move(connector);
      return true;
    }
  }
  // The last connector tried has been destroyed by now, so the slot must not keep pointing at it.
  slot = nullptr;
  return false;
}

TEST_F(MultiDynamicTest, StopLeavesTheDecoderMeasuringForRemoteClientsOrWithoutNetworkAccess) {
  struct Case {
    const char* name;
    bool noNetworkAccess;
    bool served;
    bool client;
    // How many times the decoder itself must be told to stop; the window stops in every case.
    int stops;
  };
  const Case cases[] = {
      {"a channel of its own", false, false, false, 1},
      {"no network access", true, false, false, 0},
      {"served with a remote client", false, true, true, 0},
      {"served without clients", false, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.NoNetworkAccess = c.noNetworkAccess ? 1 : 0;
    config.ServerMode = c.served ? 1 : 0;
    TSConnector* server = nullptr;
    RemoteClient client;  // outlives the window, whose decoder ends the connector
    TFMultiDynamic& w = Open(kTypeSimulatorD38);
    if (c.served) {
      ASSERT_TRUE(Serve(*decoder, server));
    }
    if (c.client) {
      ASSERT_TRUE(client.Open(*server, 77));
      // The connector registers the client in its own time. Stopping before the count reaches 1
      // would look like a channel without clients and stop the decoder.
      ASSERT_TRUE(testsupport::Eventually([&] { return decoder->GetKanalClientCount() == 1; }));
    }
    w.StartMeasuringKanala(1);
    w.StopMeasuringKanala(1);
    Settle(w);
    EXPECT_EQ(decoder->stops.load(), c.stops);
    EXPECT_EQ(w.State().Active(), 0);
    EXPECT_EQ(w.Events().At(size_t(w.Events().Count() - 1)).TSobitia, kEventEnd)
        << "the window stops all the same";
    // Ends the decoder and its connector while this round's client and slot still exist, and
    // clears the way for the next Open.
    window.reset();
  }
}

// ---- Reading thread
// -----------------------------------------------------------------------------------------------

// Hands records at 1 kHz from..to (component i + 1 in value i, speed 750 and angle 45 in values 7
// and 8) and a speed record every 0.05 s, on a thread of its own, as a reading thread does.
void Feed(TDecoder& decoder, double from, double to) {
  // The 1 kHz rate exists only in the time stamps; nothing sleeps. The join makes every record
  // delivered by the time Feed returns, so tests can check the queues at once.
  std::thread reader([&] {
    // Rounding matters: 10.1 - 10.0 is slightly less than 0.1 in floating point, and truncation
    // would lose the hundredth record.
    const int n = static_cast<int>(std::lround((to - from) / 0.001));
    for (int i = 0; i < n; ++i) {
      // Computed from the index rather than summed up, so rounding errors do not build up. The end
      // is exclusive: feeding 10.0 to 10.1 ends at 10.099.
      const double t = from + i * 0.001;
      DecoderDataRecord r;
      r.Time = t;
      for (int c = 0; c < 6; ++c) r.Values[size_t(c)] = float(c + 1);
      r.Values[7] = 750.0f;
      r.Values[8] = 45.0f;
      r.Values[9] = 80.0f;
      decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveData(&r); });
      if (i % 50 == 0)
        decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveSpeed(t, 750.0f, 45.0f); });
    }
  });
  reader.join();
}

TEST_F(MultiDynamicTest, ReadingThreadThinsIntoTheQueuesAndTheDrainFillsTheCharts) {
  Globals().DebugLogFlag = 1;
  // The common start: later checks count times from 10.0, so a record stamped 10.02 is shown at
  // 0.02.
  host.Session().GlobalDeferedTime = 10.0;
  config.ExtraQuantity = 1;
  TFMultiDynamic& w = Open(kTypeSimulatorD38);
  EXPECT_EQ(w.ThinningStep(), 100);
  w.StartMeasuringKanala(1);
  Feed(*decoder, 9.9, 10.0);  // before the common start: nothing
  EXPECT_TRUE(livepath::TakeDisplayBlocks(*w.Live().DisplayQueue()).empty());
  Feed(*decoder, 10.0, 10.1);
  // Taking the blocks also removes them from the queue, so these four records never reach the
  // charts drained further down.
  const auto blocks = livepath::TakeDisplayBlocks(*w.Live().DisplayQueue());
  std::vector<livepath::DisplayRecord> shown;
  for (const auto& b : blocks) shown.insert(shown.end(), b.begin(), b.end());
  ASSERT_EQ(shown.size(), 4u) << "the first record starts the step; one record per 0.02 s after it";
  // The tolerance is just over one record period, since a rounded time stamp may push the step to
  // the neighbouring record.
  EXPECT_NEAR(shown.front().time, 0.02, 0.0011);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(shown.front().values[size_t(c)], float(c + 1));
  EXPECT_EQ(shown.front().values[7], 750.0f) << "the decoder's own speed reaches the display";
  EXPECT_EQ(shown.front().values[8], 45.0f) << "and its own angle";
  size_t speeds = 0;
  // Feed sent two speed records here, stamped 10.0 and 10.05; the first only opens the step.
  for (const auto& b : livepath::TakeSpeedBlocks(*w.Live().SpeedQueue())) speeds += b.size();
  EXPECT_EQ(speeds, 1u) << "the first speed record starts the step; the next is 0.05 s later";

  Feed(*decoder, 10.1, 11.0);
  // The hundred records fed inside the gap must add no points; the first of them writes the log
  // line checked below.
  w.State().SetDataGap(1);
  Feed(*decoder, 11.0, 11.1);
  w.State().SetDataGap(0);
  // The timer slot is called directly, so the drain happens here and does not depend on the event
  // loop or the interval.
  w.ReflectionTimerTimer();
  EXPECT_EQ(w.Live().DisplayQueue()->Count(), 0);
  // The records from 10.1 to 11.0 cover 0.9 s, about 45 points at one per 0.02 s; the range leaves
  // room for step edges.
  const int points = w.ComponentChart(0)->Graph()->dataCount();
  EXPECT_GE(points, 40);
  EXPECT_LE(points, 46);
  EXPECT_EQ(w.ComponentChart(5)->Graph()->dataCount(), points);
  EXPECT_GT(w.ComponentChart(TFMultiDynamic::kSpeedComponent)->Graph()->dataCount(), 0);
  for (int c = 0; c < TFMultiDynamic::kFrames; ++c)
    EXPECT_TRUE(w.ComponentChart(c)->HistoryCompaction()) << "a live chart keeps a working day bounded";
  // The last displayed record may lie one 0.02 s step before the end, plus a record period.
  EXPECT_NEAR(w.ShownTime(), 1.0, 0.021);
  w.WatchTimerTimer();
  EXPECT_EQ(w.STXValue->text().toStdString(), "1.0") << "the latest re-based time";
  const std::string log = Log();
  // The log names the decoder's own time, 11.0000, whereas the window shows 1.0 for the same
  // moment.
  EXPECT_NE(log.find("Получены данные после сообщения об откл датчика Vrema=11.0000"), std::string::npos);
  EXPECT_EQ(log.find("Vrema=11.0010"), std::string::npos) << "one line per gap";
  w.StopMeasuringKanala(0);
}

// Records that stop for four seconds and come back without a message: every component chart and
// the navigator break their lines in the gap.
TEST_F(MultiDynamicTest, ASilentGapInTheDataBreaksEveryComponentChart) {
  host.Session().GlobalDeferedTime = 10.0;
  config.ExtraQuantity = 1;
  TFMultiDynamic& w = Open(kTypeSimulatorD38);
  w.StartMeasuringKanala(1);
  Feed(*decoder, 10.0, 11.0);
  // Drained before the silence, so the gap falls between two drains and has to be noticed across
  // them.
  w.ReflectionTimerTimer();
  Feed(*decoder, 15.0, 16.0);
  w.ReflectionTimerTimer();
  // Collects the keys of NaN points, at which QCustomPlot interrupts a line instead of joining its
  // neighbours.
  auto breaks = [](const QCPGraph* g) {
    std::vector<double> at;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
      if (std::isnan(it->value)) at.push_back(it->key);
    return at;
  };
  std::vector<const QCPGraph*> graphs;
  for (int c = 0; c < 6; ++c) graphs.push_back(w.ComponentChart(c)->Graph());
  graphs.push_back(w.ComponentChart(TFMultiDynamic::kSpeedComponent)->Graph());
  if (w.Navigator() != nullptr) graphs.push_back(w.Navigator()->Series(0));
  for (size_t i = 0; i < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<double> at = breaks(graphs[i]);
    ASSERT_EQ(at.size(), 1u);
    // Counted from the start at 10.0, the data end near 1.0 and resume at 5.0, so the single break
    // must lie between them.
    EXPECT_GT(at[0], 0.9);
    EXPECT_LT(at[0], 5.0);
  }
  w.StopMeasuringKanala(0);
}

// ---- Wi-Fi transducer
// --------------------------------------------------------------------------------------------------

TEST_F(MultiDynamicTest, WiFiInformationSetsComponentsAndMakesTheToolPosition) {
  config.LegendMS = {2, 2, 1, 2, 2, 2, 255, 2};
  TFMultiDynamic& w = Open(kTypeS66WGWifi);
  EXPECT_EQ(w.ThinningStep(), 1) << "every record of the Wi-Fi transducer is averaged";
  EXPECT_EQ(w.Gyroscope(), nullptr) << "ToolPositionVisible is off";
  const int schemes = w.SchemeCount();
  decoder->wifiInfo.fill(0x11);
  // The last byte of the information holds the component flags; the 0x11 in the others only shows
  // that the block was fetched.
  decoder->wifiInfo.back() = 0;
  w.ApplyWiFiInfo();
  EXPECT_EQ(w.WiFiInfo()[0], 0x11) << "fetched";
  EXPECT_EQ(config.LegendMS, (States{2, 2, 1, 2, 2, 2, 255, 2})) << "a zero flags byte changes nothing";
  EXPECT_EQ(w.SchemeCount(), schemes);
  EXPECT_EQ(w.Gyroscope(), nullptr);
  // isVisibleTo tells whether the panel would show if the window did; isVisible would be false
  // here in any case, as the window is never shown.
  EXPECT_FALSE(w.PanelForGrid->isVisibleTo(&w));

  // The value is 0xDB. Bits 2 and 5 are clear, so components 3 and 6 become absent, even though 3
  // held the user's 1; component 7 returns from 255 to 2.
  decoder->wifiInfo.back() = 0x80 | 0x40 | 0x1B;  // components 1, 2, 4, 5, 7 and the tool position
  w.ApplyWiFiInfo();
  EXPECT_EQ(config.LegendMS, (States{2, 2, 255, 2, 2, 255, 2, 2}));
  EXPECT_EQ(w.SchemeCount(), schemes + 1);
  ASSERT_NE(w.Gyroscope(), nullptr);
  EXPECT_TRUE(w.PanelForGrid->isVisibleTo(&w));
  TRGyroscope* gyroscope = w.Gyroscope();
  // The same information a second time must keep the existing gyroscope, not replace it.
  w.ApplyWiFiInfo();
  EXPECT_EQ(w.Gyroscope(), gyroscope) << "made once";

  // The tool position follows the component averages while measuring, re-based on the start.
  host.Session().GlobalDeferedTime = 5.0;
  w.StartMeasuringKanala(1);
  const float values[1] = {7.5f};
  // One second after the common start of 5.0: the value is accepted and becomes the half side. The
  // calls below offer 3.0 under conditions that must refuse it, so 7.5 has to stay.
  w.GyroValueReflection(6.0, values);
  EXPECT_EQ(gyroscope->ToolHalfSide(), 7.5);
  w.GyroValueReflection(4.0, std::array<float, 1>{3.0f});
  EXPECT_EQ(gyroscope->ToolHalfSide(), 7.5) << "before the common start";
  w.State().SetDataGap(1);
  w.GyroValueReflection(6.5, std::array<float, 1>{3.0f});
  EXPECT_EQ(gyroscope->ToolHalfSide(), 7.5) << "in a data gap";
  w.State().SetDataGap(0);
  w.StopMeasuringKanala(1);
  w.GyroValueReflection(7.0, std::array<float, 1>{3.0f});
  EXPECT_EQ(gyroscope->ToolHalfSide(), 7.5) << "not measuring";
}

TEST_F(MultiDynamicTest, ToolPositionVisibleMakesTheGyroscopeAtConstruction) {
  config.ToolPositionVisible = 1;
  TFMultiDynamic& w = Open(kTypeS66WGWifi);
  EXPECT_NE(w.Gyroscope(), nullptr);
  EXPECT_TRUE(w.PanelForGrid->isVisibleTo(&w));
  window.reset();
  // Set again so that the second half does not depend on what the first window left in the
  // configuration.
  config.ToolPositionVisible = 1;
  EXPECT_EQ(Open(kTypeSimulatorD38).Gyroscope(), nullptr) << "only for the Wi-Fi transducer";
}

// ---- Transducer information
// ---------------------------------------------------------------------------------------

TEST_F(MultiDynamicTest, WheelAndTareOfTheIndicatorsAreReadOnTheRequestWorker) {
  struct Case {
    uint8_t type;
    bool right;
    int32_t rc;
    const char* wheel;
    const char* tare;
  };
  // The tare of 98.76 is shown with one decimal, hence 98.8. The last case fails with -5, and both
  // labels must stay empty although the fake holds valid constants.
  const Case cases[] = {
      {kTypeIndicatorS73Can, true, 0, "Правое", "98.8"},
      {kTypeIndicatorS73Usb, false, 0, "Левое", "98.8"},
      {kTypeIndicatorS73Usb, true, -5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.rc));
    TFMultiDynamic& w = Open(c.type);
    decoder->flash[24] = c.right ? 1 : 0;
    const float tare = 98.76f;
    std::memcpy(&decoder->flash[56], &tare, 4);
    decoder->flashResult = c.rc;
    EXPECT_FALSE(w.CBFixation->isHidden());
    w.ShowTransducerInfo();
    EXPECT_TRUE(w.PKoleso->isVisibleTo(&w));
    Settle(w);
    // The result comes back as a posted event, so each try delivers events before looking at the
    // counter. A failed read counts as done too, otherwise the third case would never end.
    ASSERT_TRUE(testsupport::Eventually([&] {
      DeliverPosted();
      return w.FlashReadsDone() >= 1;
    }));
    EXPECT_FALSE(decoder->RanOnGuiThread());
    EXPECT_EQ(w.LKoleso->text().toStdString(), c.wheel);
    EXPECT_EQ(w.LTare->text().toStdString(), c.tare);
    window.reset();
  }
  TFMultiDynamic& other = Open(kTypeSimulatorD38);
  other.ShowTransducerInfo();
  Settle(other);
  // Other decoder types start no read at all, and the wheel panel stays out of sight.
  EXPECT_EQ(other.FlashReadsDone(), 0);
  EXPECT_FALSE(other.PKoleso->isVisibleTo(&other));
  EXPECT_TRUE(other.CBFixation->isHidden());
  EXPECT_FALSE(other.PBattery->isVisibleTo(&other));
}

TEST_F(MultiDynamicTest, DataConversionComboShowsTheBitAndSetsItOnTheWorker) {
  TFMultiDynamic& w = Open(kTypeIndicatorS73Usb);
  // Set before the information is shown, because the combo takes its position from this register.
  w.State().SetFirstHoldingRegister(multidyn::kDataConversionBit);
  w.ShowTransducerInfo();
  EXPECT_EQ(w.CBFixation->currentIndex(), 1) << "Динамика while the bit is set";
  Settle(w);
  EXPECT_TRUE(decoder->Conversion().empty()) << "showing the bit sets nothing";
  // The combo already stands at 1, so it has to move to 0 before a choice of 1 is a change. The
  // index is the bit sent, and the requests must arrive in the order of the choices.
  w.CBFixation->setCurrentIndex(0);
  w.CBFixation->setCurrentIndex(1);
  Settle(w);
  EXPECT_EQ(decoder->Conversion(), (std::vector<uint8_t>{0, 1}));
  EXPECT_FALSE(decoder->RanOnGuiThread());
}

TEST_F(MultiDynamicTest, TypeIndexSetsTheComponentStates) {
  struct Case {
    int16_t detail;
    uint8_t byte0, byte40;
    States after;
  };
  // Detail 0 reads index 1 from byte 40, which marks components 0, 1, 3 and 4 absent. Detail 1
  // reads 3 and sets the speed to 0, and detail 2 reads 7 from byte 0 and shows the speed. Detail
  // 5 has no index, so its bytes change nothing.
  const Case cases[] = {
      {0, 0, 1, {255, 255, 2, 255, 255, 2, 1, 2}},
      {1, 0, 3, {2, 2, 2, 2, 2, 2, 0, 2}},
      {2, 7, 0, {2, 2, 2, 2, 2, 2, 2, 2}},
      {5, 1, 1, {2, 2, 2, 2, 2, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    config.ExtraQuantity = 1;
    config.LegendMS = {2, 2, 2, 2, 2, 2, 1, 2};
    config.DecoderTypeDetail = c.detail;
    TFMultiDynamic& w = Open(kTypeSimulatorD38);
    w.State().SetServiceInfoByte(0, c.byte0);
    w.State().SetServiceInfoByte(40, c.byte40);
    w.ShowTransducerInfo();
    DeliverPosted();
    EXPECT_EQ(config.LegendMS, c.after);
    window.reset();
  }
}

TEST_F(MultiDynamicTest, AllowableLevelsOfTheComponentCharts) {
  config.ExtraQuantity = 1;
  // Component 0 also has limits of ±500 from SetUp, so this checks that a configured range wins
  // over them.
  config.Sensors[0].MaxY = 300;
  config.Sensors[0].MinY = -100;
  config.Sensors[1].UpperLimit = 0;
  config.Sensors[1].LowerLimit = 0;
  config.Sensors[6].UpperLimit = 2000;
  TFMultiDynamic& w = Open(kTypeSimulatorD38);
  struct Case {
    int component;
    float top, bottom;
  };
  // For the speed, a limit of 2000 gives 2000 * 1.05 = 2100 at the top and -0.05 * 2000 = -100 at
  // the bottom.
  const Case cases[] = {
      {0, 300, -100},    // the configured range
      {1, 1000, -1000},  // no limits
      {2, 525, -525},    // the limits widened by 5 %
      {6, 2100, -100},   // speed: from -5 % of its top
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(w.GraphParams(c.component).MaxY, c.top) << c.component;
    EXPECT_FLOAT_EQ(w.GraphParams(c.component).MinY, c.bottom) << c.component;
  }
  std::string id;
  std::array<float, 6> values{};
  w.State().SetIdentifierText("ABC123");
  w.State().SetCorrections({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(w.GetCorrections(id, values), 0);
  EXPECT_EQ(id, "ABC123");
  EXPECT_EQ(values, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
}

// ---- Dialogs
// ------------------------------------------------------------------------------------------------------

TEST_F(MultiDynamicTest, DialogsAreRememberedWhileOpenAndRebuiltOnNewInformation) {
  config.DecoderTypeDetail = 1;  // the V2 frame of the correction dialog
  TFMultiDynamic& w = Open(kTypeSimulatorD38);
  bool sawAbout = false, sawCalibration = false;
  // The handler answers in place of a user, so no dialog blocks the test. The remembered pointers
  // are compared inside it because they are null again once the dialog has closed.
  const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
    if (auto* about = qobject_cast<TFAboutTrMulti*>(&d)) {
      sawAbout = w.AboutDialog() == about;
      w.UpdateOpenDialogs();  // new service information while it is open
    }
    if (auto* k = qobject_cast<TFKalibrovka6*>(&d)) sawCalibration = w.CalibrationDialog() == k;
    return int(QDialog::Rejected);
  });
  w.ShowAboutTransducer();
  w.ShowCalibrationFactors();
  // The handler refers to local variables of this test, so it must be taken out before they go.
  platform::SetModalDialogHandler(previous);
  EXPECT_TRUE(sawAbout);
  EXPECT_TRUE(sawCalibration);
  EXPECT_EQ(w.AboutDialog(), nullptr);
  EXPECT_EQ(w.CalibrationDialog(), nullptr);
  w.UpdateOpenDialogs();  // nothing open: only the head
  Settle(w);
  channeltest::ExpectCorrectionDialogWired<TFCorrectionTrMulti>(w);
}

// ---- Live on a simulator
// ----------------------------------------------------------------------------------------------

using CountingWindow = channeltest::CountingWindow<TFMultiDynamic>;

// Runs the whole path with a real simulator decoder, the window's own timers and the event loop,
// where the other tests call the steps by hand.
TEST_F(MultiDynamicTest, SixComponentSimulatorReachesTheChartsAndStopsCleanly) {
  GlobalSettingsRecord().IntervObnov = 50;
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();
  config.DecoderType = kTypeSimulatorD38;
  params->DecoderType = kTypeSimulatorD38;
  // The fixture's `decoder` stays null here, so everything is checked through the window.
  config.DecoderObject = CreateSimulatorDecoder(kTypeSimulatorD38, kMultiChannel, 0, params);
  ASSERT_NE(config.DecoderObject, nullptr);
  QMdiArea area;
  auto* w = new CountingWindow(&hostWindow, &host, &config, kMultiChannel);
  QMdiSubWindow* sub = channeltest::ShowInMdiArea(area, w, 1100, 800);
  // The preparation goes in queued steps: the first one builds one component frame, and no chart
  // is in place yet.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_TRUE(w->Opening());
  EXPECT_EQ(w->ComponentChart(0), nullptr);
  // Settling repeatedly lets the queued preparation run to its end; charts may be used only when
  // all three conditions hold.
  ASSERT_TRUE(testsupport::Eventually([&] {
    Settle(*w);
    return w->State().Prepared() != 0 && w->ComponentChart(0) != nullptr && !w->Opening();
  }));
  host.Session().GlobalDeferedTime = w->GetComputerCurrentTime();
  w->StartMeasuringKanala(1);
  // Timers fire only while events are processed, so each try runs the loop briefly. Every one of
  // the six charts needs more than ten points, and the time display must hold text.
  ASSERT_TRUE(testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int c = 0; c < 6; ++c)
      if (w->ComponentChart(c)->Graph()->dataCount() <= 10) return false;
    return !w->STXValue->text().isEmpty();
  })) << "the refresh timer fed the six charts";
  EXPECT_GT(w->calls.load(), 0);
  EXPECT_GT(w->ShownTime(), 0.0);

  w->StopMeasuringKanala(1);
  EXPECT_FALSE(w->ReflectionTimer()->isActive());
  EXPECT_EQ(w->State().Active(), 0);
  EXPECT_GE(w->GraphParams(0).EndTime, w->ShownTime()) << "the data end at the stop";
  channeltest::CloseAndExpectNoLaterCall(*w);
  // The subwindow is the parent of the window inside it and deletes it too, so `w` must not be
  // used after this.
  delete sub;
  DeliverPosted();
}

}  // namespace
