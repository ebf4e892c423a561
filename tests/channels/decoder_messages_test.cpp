// Decoder messages posted from a reading thread and handled on the GUI thread: protocol lines,
// state flags, channel events, recorder calls; the event store, its search and the data gaps.
#include <gtest/gtest.h>

#include <QLabel>
#include <thread>

#include "channels/window/base_channel.h"
#include "decoders/service_info.h"
#include "platform/qt/posted_message.h"
#include "platform/registry.h"
#include "platform/vci_can/virtual_can_bus.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/temp_env.h"
#include "tools/held_hive_reads.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::FakeRecorder;
using channeltest::HostWindow;
using channeltest::TestWindow;
using Strings = std::vector<std::string>;

constexpr int32_t kMessagesChannel = 2;

class DecoderMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalSettingsRecord() = GlobalSettings{};
    // The stored corrections are read with the service information: from a hive of the test's.
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
  }
  void TearDown() override {
    window.reset();
    DeliverPosted();
    platform::RegistryHive::SetCurrentUserPath({});
  }

  // A fresh measuring window on channel 2 with a fake decoder and recorder; the common start of
  // measuring is at 10 s and the next event gets number 7.
  void Open(uint8_t decoderType = 10) {
    window.reset();
    Globals() = ProcessGlobals{};
    host = std::make_unique<testsupport::FakeMainHost>();
    host->Session().GlobalDeferedTime = 10;
    host->Session().CommonEventCounter = 7;
    config = ChannelConfig{};
    config.DecoderType = decoderType;
    auto d =
        std::make_unique<FakeDecoder>(kMessagesChannel, &DecoderParamsTable()[kMessagesChannel - 1], &log);
    decoder = d.get();
    config.DecoderObject = std::move(d);
    hostWindow.messages.clear();
    window = std::make_unique<TestWindow>(&hostWindow, host.get(), &config, kMessagesChannel, &log);
    window->clock = 15;  // 5 s after the common start
    window->SetRecorder(&recorder);
    window->State().SetActive(1);
    log.Take();
  }

  // The reading thread reports the message; nothing happens until the GUI thread runs its queue.
  // The window open on a one-component transducer whose service information the decoder gives.
  void OpenWithSingleTransducer() {
    Open();
    window->SetTransducerProperty(std::make_unique<TSingleTransducerProperty>(window.get()));
    SingleServiceInfo info;
    info.purpose = 1;
    info.type = 6;
    info.code = {9, 6};
    info.serial = 0x2A;
    decoder->block = EncodeServiceInfo(info);
  }
  void Report(int32_t code, double time = 20) {
    const size_t lines = host->ProtocolLines().size();
    const size_t calls = log.Size();
    std::thread reader([&] { window->ReceiveMessage(time, code, 0); });
    reader.join();
    EXPECT_EQ(host->ProtocolLines().size(), lines);
    EXPECT_EQ(log.Size(), calls);
    // The handler's device requests run on the window's worker; their results come back posted.
    channeltest::Settle(*window);
  }

  testsupport::TempEnvironment env;
  std::unique_ptr<testsupport::FakeMainHost> host;
  CallLog log;
  FakeRecorder recorder{&log};
  HostWindow hostWindow;
  ChannelConfig config;
  FakeDecoder* decoder = nullptr;
  std::unique_ptr<TestWindow> window;
};

TEST_F(DecoderMessagesTest, MessageCodes) {
  struct Line {
    const char* text;
    TColor colour;
  };
  struct Case {
    int32_t code;
    bool startDown;  // the decoder and transducer start as off, the data gap open
    std::vector<Line> lines;
    Strings calls;
    // Flags after: Identified, AlarmOn, DecoderOff, DatchikOff, NoNetworkAccess, data gap.
    std::array<int, 6> flags;
    int32_t eventType;  // 0: no event
    const char* eventText;
    uint8_t decoderType = 10;
    const char* listName = nullptr;  // the event list's name when not the type's
  };
  const std::array<int, 6> up{1, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {1, false, {{"Сбой синхронизации", clRed}}, {}, up, 0, nullptr},
      {3, false, {{"Служебная информация искажена", clRed}}, {}, up, 0, nullptr},
      {4,
       false,
       {{"Датчик отключился", clRed}},
       {"UpdateOpenDialogs", "AddEventMarker 5.00 6 0 0000ff [5.00s] Датчик отключился", "BreakGraphs",
        "recorder Break 15"},
       {0, 1, 0, 1, 0, 1},
       15,
       "Датчик отключился"},
      {5,
       true,
       {{"Датчик подключился", clGreen}},
       {"AddEventMarker 5.00 6 0 008000 [5.00s] Датчик подключился", "recorder Recovery"},
       {1, 0, 1, 0, 0, 0},
       16,
       "Датчик подключился"},
      {6,
       false,
       {{"Декодер отключился", clRed}},
       {"UpdateOpenDialogs", "AddEventMarker 5.00 6 0 0000ff [5.00s] Декодер отключился", "BreakGraphs",
        "recorder Break 17"},
       {0, 1, 1, 0, 0, 1},
       17,
       "Декодер отключился"},
      {7,
       true,
       {{"Декодер подключился", clGreen}},
       {"AddEventMarker 5.00 6 0 008000 [5.00s] Декодер подключился", "recorder Recovery"},
       {1, 0, 0, 1, 0, 0},
       18,
       "Декодер подключился"},
      {7,
       true,
       {{"Декодер подключился", clGreen}},
       {"AddEventMarker 5.00 6 0 008000 [5.00s] Декодер подключился", "recorder Recovery", "ApplyWiFiInfo"},
       {1, 0, 0, 1, 0, 0},
       18,
       "Декодер подключился",
       21},
      {8, false, {{"Искажение данных", clRed}}, {}, up, 0, nullptr},
      {9, false, {{"Ошибка ввода-вывода", clRed}}, {}, up, 0, nullptr},
      {10, false, {{"Нет паузы в приеме", clRed}}, {}, up, 0, nullptr},
      {11, false, {{"Нет доступа к сети", clRed}}, {"StopMeasuringKanala 1"}, {0, 1, 0, 0, 1, 0}, 0, nullptr},
      {12,
       false,
       {{"Декодер не подключен", clRed}},
       {"UpdateOpenDialogs", "AddEventMarker 5.00 6 0 0000ff [5.00s] Декодер отключился", "BreakGraphs",
        "recorder Break 17"},
       {0, 1, 1, 0, 0, 1},
       17,
       "Декодер отключился"},
      {13, false, {{"Восстановление синхронизации", clGreen}}, {}, up, 0, nullptr},
      {14,
       false,
       {{"Датчик не подключен", clRed}},
       {"UpdateOpenDialogs", "AddEventMarker 5.00 6 0 0000ff [5.00s] Датчик отключился", "BreakGraphs",
        "recorder Break 15"},
       {0, 1, 0, 1, 0, 1},
       15,
       "Датчик отключился"},
      // A stretch without samples: a line and an event of the channel's own where the data stop,
      // red and drawn as the state events are, not as a user's mark.
      {15,
       false,
       {{"Потеря буфера данных при потоковом чтении", clRed}},
       {"AddEventMarker 10.00 6 0 0000ff [10.00s] Data loss"},
       up,
       14,
       "Data loss",
       10,
       "DataLoss"},
      {18, false, {{"Очередь измерений переполнена", clRed}}, {}, up, 0, nullptr},
      {19, false, {{"Переполнение очереди сообщений", clRed}}, {}, up, 0, nullptr},
      {20, false, {{"Нет ответа на запрос в течение 2 сек", clRed}}, {}, up, 0, nullptr},
      {22, false, {{"Button pressed", clGreen}}, {"ControlButton2Pressed"}, up, 0, nullptr},
      {23, false, {{"Button released", clGreen}}, {"ControlButton2Released"}, up, 0, nullptr},
      {27, false, {{"Подключился клиент", clNavy}}, {}, up, 0, nullptr},
      {28, false, {{"Отключился клиент", clNavy}}, {}, up, 0, nullptr},
      {29,
       false,
       {{"Сервер отключился", clRed}},
       {"AddEventMarker 5.00 6 0 0000ff [5.00s] Декодер отключился", "BreakGraphs", "recorder Break 17"},
       {0, 1, 1, 0, 0, 1},
       17,
       "Декодер отключился"},
      {30,
       true,
       {{"Сервер подключился", clGreen}},
       {"AddEventMarker 5.00 6 0 008000 [5.00s] Декодер подключился", "recorder Recovery"},
       {1, 0, 0, 1, 0, 0},
       18,
       "Декодер подключился"},
      {40, false, {}, {"ControlButtonPressed"}, up, 0, nullptr},
      {41, false, {}, {"ControlButtonReleased"}, up, 0, nullptr},
      {43, false, {{"Полная служебная информация искажена", clRed}}, {}, up, 0, nullptr},
      // The decoder is up but its blocks do not fit: the alarm, no data gap, no event.
      {50,
       false,
       {{"Блоки данных декодера не подходят - данные не принимаются", clRed}},
       {},
       {1, 1, 0, 0, 0, 0},
       0,
       nullptr},
      {51,
       false,
       {{"Коэффициент усреднения декодера отличается от заданного - данные не принимаются", clRed}},
       {},
       {1, 1, 0, 0, 0, 0},
       0,
       nullptr},
      {52, false, {{"Блоки данных декодера подходят - данные принимаются", clGreen}}, {}, up, 0, nullptr},
      // The channel stays up; told without its length (a remote channel's), the texts alone.
      {53,
       false,
       {{"Пропуск в данных: нет отсчетов", clRed}},
       {"AddEventMarker 10.00 6 0 0000ff [10.00s] Пропуск в данных"},
       up,
       14,
       "Пропуск в данных",
       10,
       "DataGap"},
  };
  std::vector<int32_t> all;
  for (const Case& c : cases) all.push_back(c.code);
  for (int32_t code : {0, 16, 17, 21, 24, 25, 26, 31, 32, 33, 34, 35, 36, 37, 38, 39, 44, 99}) {
    all.push_back(code);
  }

  for (size_t i = 0; i < all.size(); ++i) {
    const bool tabled = i < std::size(cases);
    const Case quiet{all[i], false, {}, {}, up, 0, nullptr};
    const Case& c = tabled ? cases[i] : quiet;
    SCOPED_TRACE("code " + std::to_string(c.code) + " type " + std::to_string(c.decoderType));
    Open(c.decoderType);
    window->State().SetIdentified(1);
    config.DecoderOff = config.DatchikOff = c.startDown ? 1 : 0;
    window->State().SetDataGap(c.startDown ? 1 : 0);
    host->Session().CurrentChannel = kMessagesChannel;

    Report(c.code);

    const auto lines = host->ProtocolLines();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].text, c.lines[k].text);
      EXPECT_EQ(lines[k].colour, c.lines[k].colour);
      EXPECT_EQ(lines[k].channel, kMessagesChannel);
    }
    EXPECT_EQ(log.Take(), c.calls);
    const std::array<int, 6> flags{
        window->State().Identified(), window->State().AlarmOn(), config.DecoderOff, config.DatchikOff,
        config.NoNetworkAccess,       window->State().DataGap()};
    EXPECT_EQ(flags, c.flags);
    if (c.eventType != 0) {
      ASSERT_EQ(window->Events().Count(), 1);
      EXPECT_EQ(window->Events().At(0).TSobitia, c.eventType);
      EXPECT_EQ(window->Events().At(0).NSobitia, 7);
      EXPECT_EQ(window->Events().At(0).TextUtf8(), c.eventText);
      EXPECT_EQ(host->Session().CommonEventCounter, 8);
      const auto rows = host->EventRows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].number, "7");
      EXPECT_EQ(rows[0].type, c.listName != nullptr ? c.listName : EventTypeName(c.eventType));
      EXPECT_EQ(rows[0].comment, c.eventText);
    } else {
      EXPECT_EQ(window->Events().Count(), 0);
      EXPECT_EQ(host->Session().CommonEventCounter, 7);
    }
    // Every message ends with the host's indicator update.
    EXPECT_EQ(host->CallsOf("ChannelStateChanged"),
              std::vector<std::string>{"ChannelStateChanged " + std::to_string(kMessagesChannel - 1)});
  }
}

// A CAN interface that kept its own bit rate: the work protocol says which, at which rate, and why,
// as the process's CAN backend found it when the converter opened.
TEST_F(DecoderMessagesTest, ACanInterfaceThatKeepsItsOwnRateIsSaidInTheProtocol) {
  vci::VirtualCanBus bus;
  vci::CanBackendScope scope(bus);
  bus.SetRateOutcome({"can0", 500000, 250000, vci::CanRateResult::NotPermitted, EPERM});
  Open(kTypeIndicatorD31Can);
  host->Session().CurrentChannel = kMessagesChannel;
  Report(MESSAGE_CAN_OWN_BIT_RATE);
  const auto lines = host->ProtocolLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].text,
      "CAN-интерфейс can0 работает на своей скорости 250 000 бит/с: у программы нет права CAP_NET_ADMIN "
      "задать 500 000 бит/с");
  EXPECT_EQ(lines[0].colour, clRed);
  EXPECT_EQ(window->Events().Count(), 0);
}

TEST_F(DecoderMessagesTest, BufferLossOfAnInactiveChannelOrBeforeTheStartAddsNoEvent) {
  Open();
  window->State().SetActive(0);
  Report(MESSAGE_BUFFER_LOSS);
  Open();
  Report(MESSAGE_BUFFER_LOSS, 9.5);
  EXPECT_EQ(window->Events().Count(), 0);
  EXPECT_EQ(host->Session().CommonEventCounter, 7);
}

// The transducer's stored corrections are read with its service information on the window's
// worker: while the registry's file is held, the GUI thread goes on (a call posted to the window
// runs) and the acceptance waits; once the file is released, the corrections are applied.
TEST_F(DecoderMessagesTest, StoredCorrectionsAreReadOffTheGuiThread) {
  OpenWithSingleTransducer();
  window->State().SetCorrectionThreshold(0.5f);
  window->State().SetCorrections({1, 2, 3, 4, 5, 6});
  const std::array<uint8_t, 7> id = TFBaseChannel::CorrectionIdentifierOf(decoder->block, 7);
  {
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kadren\\Transducer\\Popravki", true));
    ASSERT_TRUE(reg.WriteFloat(TChannelSettingsStore::CorrectionValueName(id, 0), 0.75));
    ASSERT_TRUE(reg.WriteFloat(TChannelSettingsStore::CorrectionValueName(id, 1), -0.25));
  }
  hivehold::HeldHiveReads held(platform::RegistryHive::CurrentUser());
  std::thread reader([&] { window->ReceiveMessage(20, MESSAGE_POLUCHEN_ID, 0); });
  reader.join();
  DeliverPosted();  // the message's handler queues the reads on the worker
  // Until the read comes to the file (a read on the GUI thread comes while the GUI thread delivers).
  ASSERT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    return !held.Threads().empty();
  }));
  bool ran = false;
  platform::PostCall(window.get(), [&] { ran = true; });
  DeliverPosted();
  EXPECT_TRUE(ran) << "the GUI thread went on while the registry's file was held";
  EXPECT_FALSE(held.ReadOn(std::this_thread::get_id())) << "the registry's file was read on the GUI thread";
  EXPECT_TRUE(host->ProtocolLines().empty()) << "accepted before its corrections were read";
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
  held.Release();
  channeltest::Settle(*window);
  EXPECT_EQ(window->State().Identified(), 1);
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{0.75f, -0.25f, 3, 4, 5, 6}));
  EXPECT_EQ(window->State().LargeCorrection(), (std::array<uint8_t, 6>{1, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(config.Sensors[0].Correction, 0.75f);
}

TEST_F(DecoderMessagesTest, ServiceInformationAcceptedLateJoinsTheRecording) {
  OpenWithSingleTransducer();
  decoder->CurrentTime = 3.5;
  host->Session().RecordingActive = 1;
  host->Session().GlobalDeferedTime = 1.0;  // the common start of measuring
  host->Session().TimeStartZapKan = 0.5;    // the recording's start on the shown axis
  host->Session().CommonEventCounter = 4;
  window->State().SetAlarmOn(1);

  Report(MESSAGE_POLUCHEN_ID);
  ASSERT_EQ(host->ProtocolLines().size(), 1u);
  EXPECT_EQ(host->ProtocolLines()[0].text, "Получена служебная информация от датчика");
  EXPECT_EQ(host->ProtocolLines()[0].colour, clNavy);
  DeliverPosted();               // the decoding asked for new value captions
  channeltest::Settle(*window);  // the corrections go to the device on the worker
  EXPECT_EQ(channeltest::DeviceCallsLast(log.Take(), "SetPopravka"),
            (Strings{"ReadTransducerParametrs", "SetExtraQuantity", "InitTemperature", "ShowTransducerInfo",
                     "ArrangeComponents 1", "EnableToolBar 1", "AfterServiceInfoAccepted", "SetReviewMode 1",
                     "ApplyCorrections", "ShowCorrections", "PrepareZapis 1 1 1 1 1 1 2 2",
                     "AddEventMarker 0.50 3 0 00ff00 [0.50s] Начало записи в файл",
                     // joins on the recording's axis: 3.5 - 1.0 - 0.5
                     "recorder Start 2.000000", "UpdateOpenDialogs", "RefreshValueCaptions",
                     "SetPopravka 0.000000"}));
  EXPECT_EQ(window->Recording().FirstRecordPending(), 1);
  EXPECT_EQ(window->State().Identified(), 1);
  EXPECT_EQ(window->State().AlarmOn(), 0);
  EXPECT_EQ(window->Recording().Prepared(), 1);
  EXPECT_EQ(config.DecoderOff, 0);
  EXPECT_EQ(config.DatchikOff, 0);
  EXPECT_EQ(config.IdText(), "16962a");
  EXPECT_EQ(window->State().ServiceInfo(), decoder->block);

  // Again while identified: no new decoding and no second preparation.
  Report(MESSAGE_POLUCHEN_ID);
  EXPECT_EQ(host->ProtocolLines().size(), 1u);
  channeltest::Settle(*window);
  EXPECT_EQ(channeltest::DeviceCallsLast(log.Take(), "SetPopravka"),
            (Strings{"ReadTransducerParametrs", "ShowTransducerInfo", "ArrangeComponents 1",
                     "EnableToolBar 1", "AfterServiceInfoAccepted", "SetReviewMode 1", "ApplyCorrections",
                     "ShowCorrections", "UpdateOpenDialogs", "SetPopravka 0.000000"}));

  // A read that fails raises the alarm and forgets the identification.
  decoder->readResult = 9;
  Report(MESSAGE_POLUCHEN_ID);
  ASSERT_EQ(host->ProtocolLines().size(), 2u);
  EXPECT_EQ(host->ProtocolLines()[1].text, "Не удалось получить служебные данные датчика");
  EXPECT_EQ(host->ProtocolLines()[1].colour, clRed);
  EXPECT_EQ(window->State().Identified(), 0);
  EXPECT_EQ(window->State().AlarmOn(), 1);
  EXPECT_EQ(log.Take(), (Strings{"ReadTransducerParametrs"}));
}

TEST_F(DecoderMessagesTest, ServiceInformationWithoutDecodingIsAnError) {
  Open();
  Report(MESSAGE_POLUCHEN_ID);
  const auto lines = host->ProtocolLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "Ошибка при обработке служебных данных");
  EXPECT_EQ(window->State().AlarmOn(), 1);
  EXPECT_EQ(log.Take(), (Strings{"ReadTransducerParametrs"}));
}

TEST_F(DecoderMessagesTest, FullServiceInformationIsReportedOnce) {
  Open();
  window->SetTransducerProperty(std::make_unique<TMultiTransducerPropertyV2>(window.get()));
  decoder->typeDetail = 0;
  Report(MESSAGE_FULL_ID);
  Report(MESSAGE_FULL_ID);
  const auto lines = host->ProtocolLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Получена полная служебная информация от датчика");
  EXPECT_EQ(lines[0].colour, clNavy);
  EXPECT_EQ(log.Take(), (Strings{"ReadFullID", "InitTemperature", "UpdateOpenDialogs", "ReadFullID",
                                 "InitTemperature", "UpdateOpenDialogs"}));
  EXPECT_EQ(window->State().Identified(), 1);
}

TEST_F(DecoderMessagesTest, TheHundredAndFirstEventIsLeftOut) {
  Open();
  for (int i = 1; i <= 105; ++i) window->UstSob(14, i, i * 0.5, "[x] ", "event " + std::to_string(i));
  EXPECT_EQ(window->Events().Count(), 100);
  EXPECT_EQ(window->Events().At(99).NSobitia, 100);
  EXPECT_EQ(window->Events().At(99).TextUtf8(), "event 100");
  size_t markers = 0;
  for (const std::string& call : log.Take()) markers += call.rfind("AddEventMarker", 0) == 0;
  EXPECT_EQ(markers, 100u);
  // The events make a whole AdapterEvents image.
  for (const SobitieRecord& r : window->ChannelEvents()) {
    SobitieRecord back;
    ASSERT_TRUE(ParseSobitieRecord(SerializeSobitieRecord(r), back));
    EXPECT_EQ(back.NSobitia, r.NSobitia);
  }
}

TEST_F(DecoderMessagesTest, UstSobStoresOnlyWhileMeasuringOrRecording) {
  Open();
  host->Session().CurrentChannel = kMessagesChannel;
  window->State().SetActive(0);
  window->UstSob(14, 1, 1.0, "s", "t");
  EXPECT_EQ(window->Events().Count(), 0);
  EXPECT_TRUE(host->EventRows().empty());
  EXPECT_TRUE(log.Take().empty());

  host->Session().RecordingActive = 1;
  window->UstSob(12, 2, 1.5, std::string(25, 's'), std::string(120, 't'));
  ASSERT_EQ(window->Events().Count(), 1);
  EXPECT_EQ(window->Events().At(0).ShortTextUtf8(), std::string(19, 's'));
  EXPECT_EQ(window->Events().At(0).TextUtf8(), std::string(99, 't'));
  EXPECT_EQ(log.Take(),
            (Strings{"AddEventMarker 1.50 1 0 00ffff [1.50s] " + std::string(99, 't')}));  // one caption form
  ASSERT_EQ(host->EventRows().size(), 1u);
  EXPECT_EQ(host->EventRows()[0].type, "Pause");
  EXPECT_EQ(host->EventRows()[0].time, "1.5000");

  // Another channel is current: no list row.
  host->Session().CurrentChannel = 1;
  window->UstSob(13, 3, 2.0, "", "");
  EXPECT_EQ(host->EventRows().size(), 1u);
}

TEST_F(DecoderMessagesTest, UserEventsAndTheEventList) {
  Open();
  host->Session().TimeCurrSob = 12.5;
  host->Session().CommonEventCounter = 4;
  window->CreateUserEvent("Отметка");
  ASSERT_EQ(window->Events().Count(), 1);
  EXPECT_EQ(window->Events().At(0).TSobitia, 14);
  EXPECT_EQ(window->Events().At(0).NSobitia, 4);
  EXPECT_EQ(window->Events().At(0).TimeSob, 12.5);
  EXPECT_EQ(window->Events().At(0).ShortTextUtf8(), "[12.50s] ");
  EXPECT_EQ(host->Session().CommonEventCounter, 4) << "the host advances the counter";
  window->UstSob(16, 5, 20.25, "", "Датчик подключился");
  window->FillEventList();
  const auto rows = host->EventRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, "4");
  EXPECT_EQ(rows[0].type, "Click");
  EXPECT_EQ(rows[0].time, "12.5000");
  EXPECT_EQ(rows[0].comment, "Отметка");
  EXPECT_EQ(rows[1].type, "TrON");
  EXPECT_EQ(rows[1].time, "20.2500");
}

// A gap the decoder found, told from the reading thread with its length: one red protocol line
// with the length, one event of the channel's own at the last sample before it (type 14, the
// format's type for a data loss, told apart from a user's mark by its short text), drawn red and
// solid and listed as "DataGap", while the user's mark beside it stays a green dashed "Click". (Gaps
// were once stored and listed exactly as the user's marks.)
TEST_F(DecoderMessagesTest, AGapWithItsLengthIsToldApartFromTheUsersMarks) {
  Open();
  host->Session().CurrentChannel = kMessagesChannel;
  std::thread reader([&] { window->ReceiveDataGap(20.25, 0.35); });
  reader.join();
  channeltest::Settle(*window);
  const auto lines = host->ProtocolLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Пропуск в данных: нет отсчетов 0.350 с");
  EXPECT_EQ(lines[0].colour, clRed);
  ASSERT_EQ(window->Events().Count(), 1);
  const SobitieRecord gap = window->Events().At(0);
  EXPECT_EQ(gap.TSobitia, kEventClick);
  EXPECT_EQ(gap.TimeSob, 10.25);
  EXPECT_EQ(gap.ShortTextUtf8(), "Data gap");
  EXPECT_EQ(gap.TextUtf8(), "Пропуск в данных 0.350 с");
  EXPECT_EQ(DataStretchOf(gap), DataStretch::Gap);

  host->Session().TimeCurrSob = 12.5;
  window->CreateUserEvent("Отметка");
  EXPECT_EQ(log.Take(), (Strings{"AddEventMarker 10.25 6 0 0000ff [10.25s] Пропуск в данных 0.350 с",
                                 "AddEventMarker 12.50 7 2 008000 [12.50s] Отметка"}));
  window->FillEventList();
  const auto rows = host->EventRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "DataGap");
  EXPECT_EQ(rows[0].time, "10.2500");
  EXPECT_EQ(rows[0].comment, "Пропуск в данных 0.350 с");
  EXPECT_EQ(rows[1].type, "Click");
  EXPECT_EQ(rows[1].comment, "Отметка");
}

TEST_F(DecoderMessagesTest, FindAndGoToEvents) {
  Open();
  const std::pair<int32_t, double> events[] = {{3, 1.0}, {5, 2.0}, {8, 3.0}};
  for (const auto& [n, t] : events) window->UstSob(14, n, t, "", "");
  window->State().SetActive(0);
  log.Take();

  double t = 0;
  EXPECT_TRUE(window->FindEventTime(5, t));
  EXPECT_EQ(t, 2.0);
  EXPECT_FALSE(window->FindEventTime(4, t));

  struct Case {
    int32_t number;
    double defaultTime;
    int32_t result, selected;
    const char* scroll;
  };
  const Case cases[] = {{5, 99, 1, 1, "ScrollToTime 2.000000"},
                        {6, 99, 0, 1, "ScrollToTime 99.000000"},
                        {9, 42, 0, 2, "ScrollToTime 42.000000"},
                        {1, 42, 0, 2, "ScrollToTime 42.000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(window->GoToEvent(c.number, c.defaultTime), c.result);
    EXPECT_EQ(window->Events().Selected(), c.selected);
    EXPECT_EQ(log.Take(), (Strings{c.scroll}));
  }
  // While measuring only with the review mode.
  window->State().SetActive(1);
  EXPECT_EQ(window->GoToEvent(3, 0), 0);
  EXPECT_TRUE(log.Take().empty());
  host->Session().ReviewMode = 1;
  EXPECT_EQ(window->GoToEvent(3, 0), 1);
  EXPECT_EQ(window->Events().Selected(), 0);
}

TEST_F(DecoderMessagesTest, DataGapsFromEventSequences) {
  struct Query {
    double time;
    int32_t inData;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, double>> events;
    std::vector<Query> queries;
  };
  const Case cases[] = {
      {"begin and end", {{25, 0}, {26, 10}}, {{5, 1}, {0, 1}, {10, 1}, {10.5, 0}, {-1, 0}}},
      {"transducer off and on",
       {{25, 0}, {15, 4}, {16, 6}, {26, 10}},
       {{2, 1}, {4, 1}, {5, 0}, {6, 1}, {7, 1}}},
      {"pause and resume", {{13, 1}, {12, 3}, {13, 5}, {17, 8}}, {{2, 1}, {4, 0}, {6, 1}, {9, 0}}},
      {"a later on moves the start", {{16, 1}, {16, 2}, {15, 4}}, {{1.5, 0}, {3, 1}}},
      {"the first end stops the walk", {{25, 0}, {26, 5}, {25, 7}, {26, 9}}, {{3, 1}, {8, 0}}},
      {"an open span has no data yet", {{25, 0}}, {{1, 0}}},
      {"an off without a start closes nothing", {{15, 1}, {25, 2}, {12, 4}}, {{1, 0}, {3, 1}}},
      {"recording marks alone", {{10, 0}, {11, 5}}, {{2, 0}}},
      {"resume keeps an earlier start", {{13, 1}, {13, 2}, {12, 3}}, {{1, 1}, {1.5, 1}}},
      {"other events are ignored", {{25, 0}, {14, 1}, {18, 2}, {11, 3}, {17, 4}}, {{3.5, 1}, {4.5, 0}}},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->Events().Clear();
    for (const auto& [type, time] : c.events) {
      SobitieRecord r{};
      r.TSobitia = type;
      r.TimeSob = time;
      window->Events().Append(r);
    }
    for (const Query& q : c.queries) EXPECT_EQ(window->IsInDataGap(q.time), q.inData) << q.time;
  }
  // A full store of spans.
  window->Events().Clear();
  for (int i = 0; i < 50; ++i) {
    window->Events().Append(SobitieRecord{2.0 * i, 0, 16, i, {}, {}});
    window->Events().Append(SobitieRecord{2.0 * i + 1, 0, 15, i, {}, {}});
  }
  EXPECT_EQ(window->IsInDataGap(98.5), 1);
  EXPECT_EQ(window->IsInDataGap(97.5), 0);
}

TEST_F(DecoderMessagesTest, StatusBlinksWhileTheAlarmIsOn) {
  Open();
  QLabel indicator;
  window->SetStatusControl(&indicator, clGreen);
  EXPECT_EQ(window->ShownStatusColour(), clGreen);
  window->BlinkStatus(2);
  EXPECT_EQ(window->ShownStatusColour(), clGreen) << "no alarm, no blinking";

  Report(MESSAGE_DATCHIK_OFF);
  ASSERT_EQ(window->State().AlarmOn(), 1);
  window->BlinkStatus(2);
  EXPECT_EQ(window->ShownStatusColour(), clRed);
  EXPECT_EQ(indicator.palette().color(QPalette::Window), QColor(255, 0, 0));
  window->BlinkStatus(3);
  EXPECT_EQ(window->ShownStatusColour(), clGreen);
  window->BlinkStatus(4);
  window->ResetStatusColour();
  EXPECT_EQ(window->State().AlarmOn(), 0);
  EXPECT_EQ(window->ShownStatusColour(), clGreen);
  EXPECT_EQ(indicator.palette().color(QPalette::Window), QColor(0, 128, 0));
  window->BlinkStatus(6);
  EXPECT_EQ(window->ShownStatusColour(), clGreen);
}

// A remote channel takes its decoder's copy of the server's record when the server connects, so
// a recording started later stores the served type and averaging factor.
TEST_F(DecoderMessagesTest, ServerConnectRefreshesTheRemoteChannelsRecord) {
  Open(kTypeRemote);
  decoder->differences.AveragingFactor = 10;
  Report(MESSAGE_SERVER_CONNECT);
  EXPECT_EQ(window->State().Differences().AveragingFactor, 10);
  Open(4);  // other channels read it at opening only
  decoder->differences.AveragingFactor = 10;
  {
    DecoderDifferences d = window->State().Differences();
    d.AveragingFactor = 1;
    window->State().SetDifferences(d);
  }
  Report(MESSAGE_SERVER_CONNECT);
  EXPECT_EQ(window->State().Differences().AveragingFactor, 1);
}

}  // namespace
