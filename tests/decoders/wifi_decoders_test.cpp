// The Wi-Fi transducer S66WG: the speed word, the walk over a stream datagram, the restoration of
// lost samples from the history every data record repeats (values and times against the
// simulator's own samples), late and repeated records, message records; and end to end on the
// loopback simulator with datagrams dropped, repeated and swapped, a lost connection and the return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/wifi/decoder_wifi.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/exception_answers.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::UseLoopbackAdapter;
using devicesim::WifiTransducerSim;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr std::array<float, 6> kMultipliers{0.5f, 0.25f, 2.0f, 1.0f, 0.1f, 0.01f};

TEST(WifiSpeed, SpeedWordTable) {
  struct Case {
    uint16_t word;
    float speed;
  };
  for (const Case c :
       {Case{0x8123, 29.1f}, Case{0xFFFF, 3276.7f}, Case{0x0123, 291.0f}, Case{0x8000, 0.0f}}) {
    SCOPED_TRACE(c.word);
    EXPECT_FLOAT_EQ(WifiSpeedOf(c.word), c.speed);
  }
}

// ---- The walk ---------------------------------------------------------------------------------------

Bytes Data(uint8_t number) {
  return WifiTransducerSim::DataRecord(1000u + number, number, std::vector<std::array<uint8_t, 16>>(10), 320);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WifiWalk, DatagramTable) {
  const Bytes messages11 = WifiTransducerSim::MessageRecord(5, 11, std::vector<uint16_t>(11, 2));
  Bytes shortData = Data(1);
  shortData.resize(100);
  byte_image::PutLe<uint16_t>(shortData, 1, 97);
  Bytes over512(600, 0);
  over512[0] = 105;
  byte_image::PutLe<uint16_t>(over512, 1, 597);
  Bytes shortMessages = WifiTransducerSim::MessageRecord(5, 3, {4, 5, 2});
  byte_image::PutLe<uint16_t>(shortMessages, 1, 8);  // room for two codes, three counted
  shortMessages.resize(11);
  const Bytes second = Data(2);
  const Bytes cut(second.begin(), second.begin() + 50);
  const Bytes j = {106, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  struct Case {
    const char* name;
    Bytes datagram;
    std::vector<uint8_t> types;  // of the records handed on, in order
    uint32_t skipped;
    bool dropped;
  };
  const Case cases[] = {
      {"two records", Join({Data(1), Data(2)}), {100, 100}, 0, false},
      {"junk between", Join({Data(1), {0, 0x55, 0xAA}, j, {7}, Data(2)}), {100, 106, 100}, 4, false},
      {"past the end", Join({Data(1), cut}), {100}, 0, true},
      {"head cut", Join({Data(1), {100, 5}}), {100}, 0, true},
      {"over 512", Join({Data(1), over512, Data(2)}), {100}, 0, true},
      {"short data record", Join({shortData, Data(2)}), {}, 0, true},
      {"short message record", Join({Data(1), shortMessages, Data(2)}), {100}, 0, true},
      {"count 11", Join({messages11, Data(2)}), {103, 100}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> types;
    const WifiWalkResult r = WalkWifiDatagram(c.datagram, 0, 1, [&](std::span<const uint8_t> record) {
      types.push_back(record[0]);
      if (record[0] == 100) {
        EXPECT_EQ(record.size(), 173u);
      }
    });
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(r.records, c.types.size());
    EXPECT_EQ(r.skippedBytes, c.skipped);
    EXPECT_EQ(r.restDropped, c.dropped);
  }
}

// ---- Conversion and restoration ---------------------------------------------------------------------

// A S66WG decoder fed directly, at averaging factor 10 (one sample each 2 ms = 125 ticks), and
// the simulator's samples to check against.
class S66WGRecords : public ::testing::Test {
 protected:
  S66WGRecords()
      : model(std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG())),
        sim(model, WifiTransducerSim::Config{}) {
    params.DecoderType = kTypeS66WGWifi;
    params.AveragingFactor = 10;
    decoder = CreateS66WGDecoder(1, 0, "", 0, &params);
    decoder->SetMultipliers(kMultipliers);
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
  }
  ~S66WGRecords() override { decoder->RemoveListener(&listener); }

  static uint32_t TicksOf(uint64_t k) { return static_cast<uint32_t>(100000 + 125 * k); }
  static double TimeOf(uint64_t k) { return TicksOf(k) / 62500.0; }
  // Record k as the simulator makes it: samples k-9..k, number k modulo 256.
  Bytes RecordOf(uint64_t k) const {
    std::vector<std::array<uint8_t, 16>> history(10);
    for (uint64_t i = 0; i < 10; ++i)
      if (k + i >= 9) history[i] = sim.SampleOf(k + i - 9);
    return WifiTransducerSim::DataRecord(TicksOf(k), static_cast<uint8_t>(k % 256), history, 20 * 16 + 8);
  }
  void Feed(std::initializer_list<uint64_t> ks) {
    for (uint64_t k : ks) EXPECT_EQ(decoder->ReadDataProcessing(RecordOf(k)), RET_CODE_OK);
  }
  // The delivered samples are samples ks of the simulator, at their times.
  void ExpectSamples(const std::vector<uint64_t>& ks) {
    const std::vector<DecoderDataRecord> data = listener.Data();
    ASSERT_EQ(data.size(), ks.size());
    const auto speeds = listener.Speeds();
    ASSERT_EQ(speeds.size(), ks.size());
    for (size_t n = 0; n < ks.size(); ++n) {
      SCOPED_TRACE(ks[n]);
      EXPECT_NEAR(data[n].Time, TimeOf(ks[n]), 1e-6);
      for (int c = 0; c < 6; ++c)
        EXPECT_FLOAT_EQ(data[n].Values[c], model->Sample(ks[n], c) * kMultipliers[static_cast<size_t>(c)]);
      EXPECT_NEAR(speeds[n].time, TimeOf(ks[n]), 1e-6);
      EXPECT_FLOAT_EQ(speeds[n].speed, WifiSpeedOf(sim.config().speedWord(ks[n])));
    }
  }
  std::vector<uint64_t> Range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> r;
    for (uint64_t k = from; k <= to; ++k) r.push_back(k);
    return r;
  }

  std::shared_ptr<Q7DeviceModel> model;
  WifiTransducerSim sim;
  DecoderParams params;
  std::unique_ptr<TTransducerS66WG> decoder;
  RecordingListener listener;
};

TEST_F(S66WGRecords, RestorationTable) {
  struct Case {
    const char* name;
    std::vector<uint64_t> fed;
    std::vector<uint64_t> delivered;
    uint64_t restored;
    uint64_t incomplete;
    bool bufferLoss;
  };
  const Case cases[] = {
      {"254 255 0 1", {254, 255, 256, 257}, {254, 255, 256, 257}, 0, 0, false},
      {"255 then 2", {255, 258}, {255, 256, 257, 258}, 2, 0, false},
      {"gap 9", {10, 20}, Range(10, 20), 9, 0, false},
      {"gap 10",
       {10, 21},
       [&] {
         auto r = Range(12, 21);
         r.insert(r.begin(), 10);
         return r;
       }(),
       9,
       1,
       false},
      {"gap 51",
       {10, 62},
       [&] {
         auto r = Range(53, 62);
         r.insert(r.begin(), 10);
         return r;
       }(),
       9,
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decoder = CreateS66WGDecoder(1, 0, "", 0, &params);
    decoder->SetMultipliers(kMultipliers);
    uint32_t connected = 0;
    listener.Clear();
    decoder->AddListener(&listener, connected);
    for (uint64_t k : c.fed) EXPECT_EQ(decoder->ReadDataProcessing(RecordOf(k)), RET_CODE_OK);
    ExpectSamples(c.delivered);
    EXPECT_EQ(decoder->SamplesRestored(), c.restored);
    EXPECT_EQ(decoder->IncompleteRestorations(), c.incomplete);
    const auto messages = listener.Messages();
    const auto loss = std::find_if(messages.begin(), messages.end(), [](const RecordingListener::Message& m) {
      return m.code == MESSAGE_BUFFER_LOSS;
    });
    EXPECT_EQ(loss != messages.end(), c.bufferLoss);
    if (loss != messages.end()) {
      EXPECT_NEAR(loss->time, TimeOf(c.fed[0]), 1e-9);
    }
    EXPECT_FLOAT_EQ(listener.Temperatures().back(), 20.5f);
    EXPECT_NEAR(decoder->CurrentTime.load(), TimeOf(c.fed.back()), 1e-9);
    decoder->RemoveListener(&listener);
  }
}

TEST_F(S66WGRecords, LateAndRepeatedRecordsAreDroppedAndLeaveTheCountAlone) {
  Feed({10, 11, 11, 10, 12, 15, 13, 14, 16});
  // 13 and 14 came after 15 had restored them: dropped; 16 follows 15 without a gap.
  ExpectSamples(Range(10, 16));
  EXPECT_EQ(decoder->RecordsDroppedLate(), 4u);
  EXPECT_EQ(decoder->SamplesRestored(), 2u);
}

TEST_F(S66WGRecords, MessageRecords) {
  params.DatchikOff = 1;
  EXPECT_EQ(
      decoder->ReadDataProcessing(WifiTransducerSim::MessageRecord(62500, 11, std::vector<uint16_t>(11, 9))),
      RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(decoder->ReadDataProcessing(WifiTransducerSim::MessageRecord(62500, -1, {})),
            RET_CODE_DATA_DISTORSION);
  EXPECT_TRUE(listener.Messages().empty());
  // On while off: reported; 15 before the service information: not; 0 ignored; others as they are.
  EXPECT_EQ(decoder->ReadDataProcessing(WifiTransducerSim::MessageRecord(62500, 4, {5, 15, 0, 33})),
            RET_CODE_OK);
  EXPECT_EQ(params.DatchikOff.load(), 0);
  EXPECT_EQ(listener.MessageCodes(), (std::vector<int32_t>{5, 33}));
  EXPECT_NEAR(listener.Messages()[0].time, 1.0, 1e-9);
  decoder->Stream.ServiceInfoRead = 1;
  decoder->Stream.AdapterJustConnected = 1;
  listener.Clear();
  // Off right after the adapter came: "not connected" (14); the service information is to be read again.
  EXPECT_EQ(decoder->ReadDataProcessing(WifiTransducerSim::MessageRecord(62500, 3, {19, 4, 2})), RET_CODE_OK);
  EXPECT_EQ(listener.MessageCodes(), (std::vector<int32_t>{19, 14, 2}));
  EXPECT_EQ(params.DatchikOff.load(), 1);
  EXPECT_EQ(decoder->Stream.ServiceInfoRead.load(), 0);
}

// ---- End to end on the loopback ---------------------------------------------------------------------

// A S66WG channel on the loopback transducer simulator (address 127.0.0.3), opened to stream.
class S66WGEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->wifiStreamSilenceMs = 500;
    config_.momentExps = {-1, -2, -3, 0, 1, -2};
    model_ = std::make_shared<Q7DeviceModel>(config_);
    port_ = WifiTransducerSim::FreePortBase();
    sim_ = std::make_unique<WifiTransducerSim>(
        model_, WifiTransducerSim::Config{.address = "127.0.0.3", .port = port_, .id = "S66WG-9"});
    ASSERT_TRUE(sim_->Start());
  }
  void TearDown() override {
    decodertest::CloseChannel(decoder_, listener_);
    sim_.reset();
  }
  void Open() {
    params_.DecoderType = kTypeS66WGWifi;
    params_.AveragingFactor = 10;
    decoder_ = CreateS66WGDecoder(1, port_, "S66WG-9", 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }

  testsupport::ScopedTimeouts timeouts_{devicesim::UseQuickWifiTimeouts};
  UseLoopbackAdapter loopback_;
  Q7DeviceModel::Config config_ = Q7DeviceModel::S66WG();
  std::shared_ptr<Q7DeviceModel> model_;
  uint16_t port_ = 0;
  std::unique_ptr<WifiTransducerSim> sim_;
  DecoderParams params_;
  RecordingListener listener_;
  std::unique_ptr<TTransducerS66WG> decoder_;
};

TEST_F(S66WGEndToEnd, LossyStreamDeliversEverySampleOnceInOrderAndSurvivesALostConnection) {
  // 5 % of the datagrams dropped in bursts of three (six records), some repeated or swapped with
  // the next.
  sim_->SetDrop(60, 3);
  sim_->SetDuplicateEvery(37);
  sim_->SetSwapEvery(29);
  sim_->SetJunkBetweenRecords(true);
  Open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 1500; }));
  EXPECT_GT(sim_->DatagramsDropped(), 10u);

  // Every sample once, in time order, with its values.
  auto check = [&](const std::vector<DecoderDataRecord>& data) {
    const auto sent = sim_->SentRecords();
    std::map<uint32_t, uint64_t> kOfTicks;
    for (const auto& s : sent) kOfTicks[s.ticks] = s.k;
    ASSERT_FALSE(data.empty());
    uint64_t previousK = 0;
    for (size_t n = 0; n < data.size(); ++n) {
      const auto ticks = static_cast<uint32_t>(std::llround(data[n].Time * 62500.0));
      const auto found = kOfTicks.find(ticks);
      ASSERT_NE(found, kOfTicks.end()) << n;
      const uint64_t k = found->second;
      if (n > 0) {
        ASSERT_EQ(k, previousK + 1) << n;
      }
      previousK = k;
      for (int c = 0; c < 6; ++c) {
        const float multiplier =
            static_cast<float>(std::pow(10.0, config_.momentExps[static_cast<size_t>(c)]));
        ASSERT_NEAR(data[n].Values[c], model_->Sample(k, c) * multiplier,
                    1e-3 + 1e-5 * std::fabs(model_->Sample(k, c) * multiplier))
            << n;
      }
    }
  };
  // Times come from the transducer's clock, set by the decoder: the record ticks map to the samples.
  check(listener_.Data());
  EXPECT_GT(decoder_->SamplesRestored(), 0u);
  EXPECT_GT(decoder_->RecordsDroppedLate(), 0u);
  EXPECT_EQ(decoder_->IncompleteRestorations(), 0u);
  std::array<uint8_t, kWifiTransducerInfoSize> info{};
  decoder_->GetWIFITransducerInfo(info);
  EXPECT_EQ(WifiReplyRecord::Parse(info).Id(), "S66WG-9");

  // The stream stops: the link is lost (6), found again (7) and data flow again.
  sim_->SetSilent(true);
  ASSERT_TRUE(Eventually([&] {
    const auto codes = listener_.MessageCodes();
    return std::count(codes.begin(), codes.end(), MESSAGE_DECODER_OFF) >= 1;
  }));
  const size_t before = listener_.DataCount();
  sim_->SetSilent(false);
  ASSERT_TRUE(Eventually([&] {
    const auto codes = listener_.MessageCodes();
    return std::count(codes.begin(), codes.end(), MESSAGE_DECODER_ON) >= 2;
  }));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 500; }));
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  const auto data = listener_.Data();
  for (size_t n = 1; n < data.size(); ++n) ASSERT_GT(data[n].Time, data[n - 1].Time) << n;
}

// A device error answer fails its request only: the connection and the stream stay, no message 6.
TEST_F(S66WGEndToEnd, ExceptionAnswersLeaveTheChannelRunning) {
  Open();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_);
}

// A transducer that refuses or ignores one request of its bring-up from the start: the failure is
// told (message 6), the thread tries again on the connected transducer, and once it answers the
// channel comes up (message 7) and data arrive.
class S66WGBringUpTest : public S66WGEndToEnd,
                         public ::testing::WithParamInterface<bringuptest::BringUpCase> {};

TEST_P(S66WGBringUpTest, FailedBringUpIsToldAndRetried) {
  const bringuptest::BringUpCase& c = GetParam();
  bringuptest::UseQuickRetries(*timeouts_);
  model_->SetFault(c.function, c.fault.fault, c.fault.code);
  Open();
  if (HasFatalFailure()) return;
  bringuptest::ExpectFailureThenRecovery(*decoder_, *model_, listener_);
}

// A transducer that does not answer (or refuses) one function of its bring-up for a spell of 1.5 to
// 20 s (at the program's own time-outs; shortened alike here): once it answers the function again
// no try of the bring-up fails and data come.
class S66WGSpellTest : public S66WGEndToEnd, public ::testing::WithParamInterface<bringuptest::SpellCase> {};

TEST_P(S66WGSpellTest, DataSoonAfterTheTransducerAnswersAgain) {
  const bringuptest::SpellCase& c = GetParam();
  bringuptest::UseSpellTimeouts(*timeouts_);
  model_->SetSpell(c.function, c.Fault(), c.Code(), bringuptest::SpellNs(c));
  Open();
  if (HasFatalFailure()) return;
  bringuptest::ExpectDataAfterSpell(*decoder_, *model_, listener_, config_.firmwareVersion);
}

// A transducer that answers late for a spell: one, two or five answers of its bring-up past their
// requests' time-out, each while the next request waits, some of them refusals. A request that got
// no answer costs the connection, and a late answer goes with it; data come soon after it answers
// promptly again, with the version and the multipliers it has.
class S66WGLateAnswersTest : public S66WGEndToEnd,
                             public ::testing::WithParamInterface<bringuptest::LateCase> {};

TEST_P(S66WGLateAnswersTest, DataSoonAfterTheTransducerAnswersPromptlyAgain) {
  bringuptest::UseSpellTimeouts(*timeouts_);
  sim_->Late().Hold(bringuptest::LateSpell(GetParam(), timeouts_->wifiRequestMs));
  Open();
  if (HasFatalFailure()) return;
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, sim_->Late(), config_, listener_);
}

INSTANTIATE_TEST_SUITE_P(Spells, S66WGLateAnswersTest, ::testing::ValuesIn(bringuptest::AllLateCases()),
                         [](const ::testing::TestParamInfo<bringuptest::LateCase>& info) {
                           return bringuptest::LateCaseName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Spells, S66WGSpellTest, ::testing::ValuesIn(bringuptest::AllSpellCases()),
                         [](const ::testing::TestParamInfo<bringuptest::SpellCase>& info) {
                           return bringuptest::SpellCaseName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Faults, S66WGBringUpTest, ::testing::ValuesIn(bringuptest::AllBringUpCases()),
                         [](const ::testing::TestParamInfo<bringuptest::BringUpCase>& info) {
                           return bringuptest::BringUpCaseName(info.param);
                         });

}  // namespace
