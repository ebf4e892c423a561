// The Ethernet decoders end to end on the loopback unit simulator over the Q7 register model, with
// both framings: the own framing streams on port P + 1, MODBUS TCP polls the registers. Each
// delivers the model's values (six of them for the D38, its integer samples multiplied by their
// exponents), reports message 6 when the unit goes away and 7 with data again when it is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_eth.h"
#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/exception_answers.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::EthUnitSim;
using devicesim::Q7DeviceModel;
using testsupport::Eventually;

constexpr std::array<int16_t, 6> kEthExponents{-1, -2, -3, 0, 1, -2};

struct EthCase {
  const char* name;
  bool own;
  bool six;
};

size_t CountEth(const RecordingListener& l, int32_t code) {
  const auto codes = l.MessageCodes();
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// A channel of the case's class and framing on the unit simulator, brought up by its thread.
class EthDecoderTest : public ::testing::TestWithParam<EthCase> {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    timeouts_->ethRetryPauseMs = 20;
    timeouts_->ethStreamWaitMs = 20;
  }
  void TearDown() override {
    decodertest::CloseChannel(decoder_, listener_);
    unit_.reset();
  }
  // Unit and decoder up until the service information is read (message 2, after one message 7)
  // and the first records are in.
  void BringUp() {
    const EthCase& c = GetParam();
    Q7DeviceModel::Config config = c.six ? Q7DeviceModel::SixComponent(1, !c.own) : Q7DeviceModel::Config{};
    config.bigEndianWords = !c.own;
    config.momentExps = kEthExponents;
    model_ = std::make_shared<Q7DeviceModel>(config);
    if (!c.own) {
      // Polled values: value words from input register 0, their exponents 0.
      for (uint16_t i = 0; i < Components(); ++i) model_->SetInputRegister(i, static_cast<uint16_t>(100 + i));
      if (c.six) {
        for (uint16_t i = 0; i < 6; ++i) model_->SetInputRegister(static_cast<uint16_t>(6 + i), 0);
      } else {
        model_->SetInputRegister(1, 0);
      }
    }
    unit_ = std::make_unique<EthUnitSim>(model_, EthUnitSim::Config{.ownFraming = c.own});
    ASSERT_TRUE(unit_->Start());

    params_.DecoderType = static_cast<uint8_t>(c.six ? kTypeD38Ethernet : kTypeIndicatorD31Ethernet);
    params_.EthernetProtocolType = c.own ? 1 : 0;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
    decoder_ =
        c.six
            ? std::unique_ptr<TIndicatorETH>(CreateD38ETHDecoder(1, unit_->port(), "127.0.0.1", 0, &params_))
            : CreateIndicatorETH(1, unit_->port(), "127.0.0.1", 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
    ASSERT_TRUE(Eventually([&] { return CountEth(listener_, MESSAGE_POLUCHEN_ID) >= 1; }));
    EXPECT_EQ(CountEth(listener_, MESSAGE_DECODER_ON), 1u);
    ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 50; }));
  }
  uint16_t Components() const { return GetParam().six ? 6 : 1; }

  testsupport::ScopedTimeouts timeouts_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<EthUnitSim> unit_;
  DecoderParams params_;
  RecordingListener listener_;
  std::unique_ptr<TIndicatorETH> decoder_;
};

TEST_P(EthDecoderTest, ValuesLossAndReturn) {
  const EthCase& c = GetParam();
  BringUp();
  if (HasFatalFailure()) return;
  const int components = Components();
  if (c.six && c.own) {
    // The exponents the unit holds (the polled rows set them to 0 above).
    for (size_t i = 0; i < 6; ++i)
      EXPECT_FLOAT_EQ(decoder_->Stream.Multipliers[i].load(), MomentExpFactor(kEthExponents[i]));
  }

  const std::vector<DecoderDataRecord> data = listener_.Data();
  if (c.own) {
    const auto value = [&](uint64_t k, int comp) {
      const float m = c.six ? MomentExpFactor(kEthExponents[static_cast<size_t>(comp)]) : 0.01f;
      return static_cast<float>(model_->Sample(k, comp)) * m;
    };
    const uint64_t made = model_->SamplesMade();
    uint64_t first = made;
    for (uint64_t k = 0; k < made && first == made; ++k) {
      bool all = true;
      for (size_t j = 0; j < 20 && all; ++j) {
        for (int comp = 0; comp < components && all; ++comp)
          all = std::fabs(data[j].Values[comp] - value(k + j, comp)) < 1e-3f;
      }
      if (all) first = k;
    }
    ASSERT_LT(first, made) << "the values are not the model's samples";
    for (size_t j = 0; j < 50; ++j) {
      for (int comp = 0; comp < components; ++comp)
        ASSERT_NEAR(data[j].Values[comp], value(first + j, comp), 1e-3) << j;
    }
  } else {
    for (const auto& r : data) {
      for (int comp = 0; comp < components; ++comp) ASSERT_FLOAT_EQ(r.Values[comp], 100.0f + comp);
    }
  }

  // The unit goes away: message 6 once; back: message 7 and data again.
  unit_->Refuse();
  ASSERT_TRUE(Eventually([&] { return CountEth(listener_, MESSAGE_DECODER_OFF) == 1; }));
  const std::vector<DecoderDataRecord> beforeLoss = listener_.Data();
  const size_t atLoss = beforeLoss.size();
  ASSERT_TRUE(unit_->Listen());
  ASSERT_TRUE(Eventually([&] { return CountEth(listener_, MESSAGE_DECODER_ON) == 2; }));
  const size_t before = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 20; }));
  EXPECT_EQ(CountEth(listener_, MESSAGE_DECODER_OFF), 1u);
  if (c.own) {
    // Nothing delivered before the loss is touched, and no sample is stamped across the gap: the
    // first block after the return only sets the time, so every record delivered after the
    // return's message 7 lies after it and after every record before. (A block the reading thread
    // had already taken when the link thread reported the loss may still be delivered after
    // message 6; it comes before message 7, which the same thread sends.)
    const std::vector<DecoderDataRecord> all = listener_.Data();
    ASSERT_GT(all.size(), atLoss);
    for (size_t j = 0; j < atLoss; ++j) ASSERT_EQ(all[j].Time, beforeLoss[j].Time) << j;
    double returned = 0;
    size_t atReturn = 0;
    for (const auto& m : listener_.Messages()) {
      if (m.code == MESSAGE_DECODER_ON) {
        returned = m.time;
        atReturn = m.dataBefore;
      }
    }
    ASSERT_GE(atReturn, atLoss);
    ASSERT_GT(all.size(), atReturn);
    EXPECT_GE(all[atReturn].Time, returned);
    for (size_t j = 1; j < all.size(); ++j) ASSERT_GT(all[j].Time, all[j - 1].Time) << j;
  }
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_EQ(decoder_->CurrentLink(), nullptr);
  EXPECT_EQ(decoder_->Thread(), nullptr);
}

// A device error answer fails its request only, with either framing: the connection and the
// stream (or the polling) stay, no message 6; a busy unit's 6 reads as 103 here too (the exception
// answer is handed over).
TEST_P(EthDecoderTest, ExceptionAnswersLeaveTheChannelRunning) {
  BringUp();
  if (HasFatalFailure()) return;
  const std::shared_ptr<TETH_Exchange> link = decoder_->CurrentLink();
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_, 10);
  EXPECT_EQ(decoder_->CurrentLink(), link);
  if (!GetParam().own) return;
  // Error messages on the stream socket (the error byte at byte 3) neither: the stream goes on.
  for (const uint8_t error : {uint8_t{1}, uint8_t{3}, uint8_t{44}}) {
    SCOPED_TRACE(int(error));
    unit_->SendOnStream({kStreamData | 0x80, 1, 0, error});
    const size_t before = listener_.DataCount();
    ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 20; }));
  }
  EXPECT_EQ(CountEth(listener_, MESSAGE_DECODER_OFF), 0u);
  EXPECT_EQ(params_.DecoderOff.load(), 0);
  EXPECT_EQ(decoder_->CurrentLink(), link);
}

const EthCase kCases[] = {
    {"OwnFraming", true, false},
    {"ModbusTcp", false, false},
    {"D38OwnFraming", true, true},
    {"D38ModbusTcp", false, true},
};
INSTANTIATE_TEST_SUITE_P(Framings, EthDecoderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EthCase>& info) { return info.param.name; });

// A unit that refuses or ignores one request of its bring-up from the start, with either framing:
// the failure is told (message 6; silence costs the connection, which the link makes again), the
// thread tries again on the connected unit, and once it answers the channel comes up (message 7)
// and data arrive.
struct EthBringUpCase {
  bool own;
  bringuptest::BringUpCase fault;
};

std::string EthBringUpCaseName(const EthBringUpCase& c) {
  return std::string(c.own ? "OwnFraming" : "ModbusTcp") + bringuptest::BringUpCaseName(c.fault);
}

void PrintTo(const EthBringUpCase& c, std::ostream* out) {
  *out << EthBringUpCaseName(c);
}

std::vector<EthBringUpCase> EthBringUpCases() {
  std::vector<EthBringUpCase> cases;
  for (bool own : {true, false}) {
    for (const bringuptest::BringUpCase& c : bringuptest::AllBringUpCases()) cases.push_back({own, c});
  }
  return cases;
}

// A simulated Ethernet unit and the decoder that reads it, closed in that order at the end.
template <typename Case>
class EthUnitTest : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    decodertest::CloseChannel(decoder_, listener_);
    unit_.reset();
  }

  // A six-component unit of the framing on the model, serving; with MODBUS TCP its polled values
  // (input registers 0..5) are 100..105.
  void StartSixComponentUnit(bool own) {
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::SixComponent(1, !own));
    if (!own) {
      for (uint16_t i = 0; i < 6; ++i) model_->SetInputRegister(i, static_cast<uint16_t>(100 + i));
    }
    unit_ = std::make_unique<EthUnitSim>(model_, EthUnitSim::Config{.ownFraming = own});
    ASSERT_TRUE(unit_->Start());
  }
  // A D38 channel on the unit, opened: its thread brings the unit up.
  void OpenD38(bool own) {
    params_.DecoderType = static_cast<uint8_t>(kTypeD38Ethernet);
    params_.EthernetProtocolType = own ? 1 : 0;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
    decoder_ = CreateD38ETHDecoder(1, unit_->port(), "127.0.0.1", 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }

  testsupport::ScopedTimeouts timeouts_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<EthUnitSim> unit_;
  DecoderParams params_;
  RecordingListener listener_;
  std::unique_ptr<TIndicatorETH> decoder_;
};

class EthBringUpTest : public EthUnitTest<EthBringUpCase> {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    timeouts_->ethRetryPauseMs = 20;
    timeouts_->ethStreamWaitMs = 20;
    timeouts_->ethAnswerMs = 200;
    bringuptest::UseQuickRetries(*timeouts_);
  }
};

TEST_P(EthBringUpTest, FailedBringUpIsToldAndRetried) {
  const EthBringUpCase& c = GetParam();
  Q7DeviceModel::Config config;
  config.bigEndianWords = !c.own;
  model_ = std::make_shared<Q7DeviceModel>(config);
  model_->SetFault(c.fault.function, c.fault.fault.fault, c.fault.fault.code);
  unit_ = std::make_unique<EthUnitSim>(model_, EthUnitSim::Config{.ownFraming = c.own});
  ASSERT_TRUE(unit_->Start());
  params_.DecoderType = static_cast<uint8_t>(kTypeIndicatorD31Ethernet);
  params_.EthernetProtocolType = c.own ? 1 : 0;
  params_.AveragingFactor = 1;
  params_.SpeedMeasurementPeriod = 500;
  decoder_ = CreateIndicatorETH(1, unit_->port(), "127.0.0.1", 0, &params_);
  uint32_t connected = 0;
  decoder_->AddListener(&listener_, connected);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  bringuptest::ExpectFailureThenRecovery(*decoder_, *model_, listener_, c.own ? 100 : 10);
}

INSTANTIATE_TEST_SUITE_P(Faults, EthBringUpTest, ::testing::ValuesIn(EthBringUpCases()),
                         [](const ::testing::TestParamInfo<EthBringUpCase>& info) {
                           return EthBringUpCaseName(info.param);
                         });

// A six-component unit that does not answer (or refuses) one function of its bring-up for a spell
// of 1.5 to 20 s (at the program's own time-outs; shortened alike here), with either framing: a
// request it ignores costs the connection, which the link makes again; once it answers the
// function again no try of the bring-up fails and data come.
struct EthSpellCase {
  bool own;
  bringuptest::SpellCase spell;
};

std::string EthSpellCaseName(const EthSpellCase& c) {
  return std::string(c.own ? "OwnFraming" : "ModbusTcp") + bringuptest::SpellCaseName(c.spell);
}

void PrintTo(const EthSpellCase& c, std::ostream* out) {
  *out << EthSpellCaseName(c);
}

std::vector<EthSpellCase> EthSpellCases() {
  std::vector<EthSpellCase> cases;
  for (bool own : {true, false}) {
    for (const bringuptest::SpellCase& c : bringuptest::AllSpellCases()) cases.push_back({own, c});
  }
  return cases;
}

class EthSpellTest : public EthUnitTest<EthSpellCase> {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    bringuptest::UseSpellTimeouts(*timeouts_);
  }
};

TEST_P(EthSpellTest, DataSoonAfterTheUnitAnswersAgain) {
  const EthSpellCase& c = GetParam();
  StartSixComponentUnit(c.own);
  if (HasFatalFailure()) return;
  if (!c.own) {
    // Polled values from input register 0, their exponents 0.
    for (uint16_t i = 0; i < 6; ++i) model_->SetInputRegister(static_cast<uint16_t>(6 + i), 0);
  }
  model_->SetSpell(c.spell.function, c.spell.Fault(), c.spell.Code(), bringuptest::SpellNs(c.spell));
  OpenD38(c.own);
  if (HasFatalFailure()) return;
  bringuptest::ExpectDataAfterSpell(*decoder_, *model_, listener_, Q7DeviceModel::Config{}.firmwareVersion,
                                    c.own ? 50 : 5);
}

// A six-component unit that answers late for a spell, with either framing: one, two or five
// answers of its bring-up past their requests' time-out, each while the next request waits, some of
// them refusals. A request that got no answer costs its connection, and a late answer goes with it;
// data come soon after the unit answers promptly again, with the version and the multipliers it
// has.
struct EthLateCase {
  bool own;
  bringuptest::LateCase late;
};

std::string EthLateCaseName(const EthLateCase& c) {
  return std::string(c.own ? "OwnFraming" : "ModbusTcp") + bringuptest::LateCaseName(c.late);
}

void PrintTo(const EthLateCase& c, std::ostream* out) {
  *out << EthLateCaseName(c);
}

class EthLateAnswersTest : public EthUnitTest<EthLateCase> {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    bringuptest::UseSpellTimeouts(*timeouts_);
  }
};

TEST_P(EthLateAnswersTest, DataSoonAfterTheUnitAnswersPromptlyAgain) {
  const EthLateCase& c = GetParam();
  StartSixComponentUnit(c.own);
  if (HasFatalFailure()) return;
  unit_->Late().Hold(bringuptest::LateSpell(c.late, timeouts_->ethAnswerMs));
  OpenD38(c.own);
  if (HasFatalFailure()) return;
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, unit_->Late(), Q7DeviceModel::SixComponent(1, !c.own),
                                          listener_, c.own ? 50 : 5);
}

std::vector<EthLateCase> EthLateCases() {
  std::vector<EthLateCase> cases;
  for (bool own : {true, false}) {
    for (const bringuptest::LateCase& late : bringuptest::AllLateCases()) cases.push_back({own, late});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Spells, EthLateAnswersTest, ::testing::ValuesIn(EthLateCases()),
                         [](const ::testing::TestParamInfo<EthLateCase>& info) {
                           return EthLateCaseName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Spells, EthSpellTest, ::testing::ValuesIn(EthSpellCases()),
                         [](const ::testing::TestParamInfo<EthSpellCase>& info) {
                           return EthSpellCaseName(info.param);
                         });

// The own framing's stream silence counts from streaming switched on, not across the bring-up: a
// unit whose service information is not ready keeps the bring-up going with the transducer on and
// streaming still off for several silence windows; once it streams the channel is up with one
// message 7, no message 6 and its first connection. A stream that then stops with the transducer on
// is still a loss (one 6), and the channel comes back (7, data).
struct SlowBringUpCase {
  const char* name;
  bool six;
};

void PrintTo(const SlowBringUpCase& c, std::ostream* out) {
  *out << c.name;
}

class EthSlowBringUpTest : public EthUnitTest<SlowBringUpCase> {};

TEST_P(EthSlowBringUpTest, SilenceCountsFromStreamingOn) {
  const SlowBringUpCase& c = GetParam();
  decodertest::UseQuickQ7Timeouts(*timeouts_);
  timeouts_->ethRetryPauseMs = 20;
  // A silence window of 5 x 20 ms; each state poll of the waiting bring-up takes at least 5 ms.
  timeouts_->ethStreamWaitMs = 20;
  timeouts_->ethStreamSilenceRounds = 5;
  model_ = std::make_shared<Q7DeviceModel>(c.six ? Q7DeviceModel::SixComponent(1, false)
                                                 : Q7DeviceModel::Config{});
  model_->SetServiceInfoReady(false);
  unit_ = std::make_unique<EthUnitSim>(model_, EthUnitSim::Config{.ownFraming = true});
  ASSERT_TRUE(unit_->Start());
  params_.DecoderType = static_cast<uint8_t>(c.six ? kTypeD38Ethernet : kTypeIndicatorD31Ethernet);
  params_.EthernetProtocolType = 1;
  params_.AveragingFactor = 1;
  params_.SpeedMeasurementPeriod = 500;
  decoder_ =
      c.six ? std::unique_ptr<TIndicatorETH>(CreateD38ETHDecoder(1, unit_->port(), "127.0.0.1", 0, &params_))
            : CreateIndicatorETH(1, unit_->port(), "127.0.0.1", 0, &params_);
  uint32_t connected = 0;
  decoder_->AddListener(&listener_, connected);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);

  // The transducer is on and the thread polls for the service information: 150 polls are at
  // least 750 ms, more than seven silence windows.
  ASSERT_TRUE(Eventually([&] { return params_.DatchikOff.load() == 0 && unit_->RequestsServed() > 0; }));
  const size_t served = unit_->RequestsServed();
  ASSERT_TRUE(Eventually([&] { return unit_->RequestsServed() >= served + 150; }));
  model_->SetServiceInfoReady(true);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }))
      << "no data; messages " << ::testing::PrintToString(listener_.MessageCodes());
  EXPECT_EQ(CountEth(listener_, MESSAGE_DECODER_ON), 1u)
      << ::testing::PrintToString(listener_.MessageCodes());
  EXPECT_EQ(CountEth(listener_, MESSAGE_DECODER_OFF), 0u)
      << ::testing::PrintToString(listener_.MessageCodes());
  EXPECT_EQ(decoder_->CurrentLink()->Connections(), 1u);
  EXPECT_EQ(params_.DecoderOff.load(), 0);

  // The unit stops streaming with the transducer on: one loss, then the channel comes back.
  model_->SetCoil(1, false);
  ASSERT_TRUE(Eventually([&] { return CountEth(listener_, MESSAGE_DECODER_OFF) == 1; }))
      << ::testing::PrintToString(listener_.MessageCodes());
  ASSERT_TRUE(Eventually([&] {
    const std::vector<RecordingListener::Message> messages = listener_.Messages();
    const auto on = std::find_if(messages.rbegin(), messages.rend(),
                                 [](const auto& m) { return m.code == MESSAGE_DECODER_ON; });
    return CountEth(listener_, MESSAGE_DECODER_ON) == 2 && listener_.DataCount() >= on->dataBefore + 100;
  })) << ::testing::PrintToString(listener_.MessageCodes());
  EXPECT_EQ(CountEth(listener_, MESSAGE_DECODER_OFF), 1u)
      << ::testing::PrintToString(listener_.MessageCodes());
  EXPECT_EQ(decoder_->CurrentLink()->Connections(), 2u);
}

const SlowBringUpCase kSlowBringUp[] = {{"Indicator", false}, {"D38", true}};
INSTANTIATE_TEST_SUITE_P(Classes, EthSlowBringUpTest, ::testing::ValuesIn(kSlowBringUp),
                         [](const ::testing::TestParamInfo<SlowBringUpCase>& info) {
                           return info.param.name;
                         });

// MODBUS TCP with start mode 0: the link's connection alone does not count the decoder as up; the
// synchronous start does. The request carries the application header (goldens) and the words go
// high byte first; an exception answer is copied without the header, one that ends within its
// header is not copied.
TEST(EthDecoderSync, ModbusTcpSynchronousOpen) {
  testsupport::ScopedTimeouts timeouts;
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetHoldingRegister(1, 0x0102);
  EthUnitSim unit(model, {.ownFraming = false});
  ASSERT_TRUE(unit.Start());
  DecoderParams params;
  params.DecoderType = kTypeIndicatorD31Ethernet;
  params.AveragingFactor = 1;
  auto decoder = CreateIndicatorETH(1, unit.port(), "127.0.0.1", 0, &params);
  ASSERT_EQ(decoder->Open(0, 0), RET_CODE_OK);
  EXPECT_EQ(params.DecoderOff.load(), 0);
  EXPECT_EQ(decoder->Thread(), nullptr);
  std::array<uint8_t, 16> answer{};
  int32_t length = 0;
  const std::vector<uint8_t> read = {0x03, 0x00, 0x02, 0x00, 0x01};  // holding register 2
  ASSERT_EQ(decoder->SendRequest(read, answer, length), RET_CODE_OK);
  ASSERT_EQ(length, 4);  // without the application header
  EXPECT_EQ(answer[0], 0x03);
  EXPECT_EQ(answer[1], 2);
  // The request goldens: transaction 0, protocol 0, length high byte first, unit 1, the unit.
  EXPECT_EQ(unit.LastRequest(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 6, 1, 0x03, 0x00, 0x02, 0x00, 0x01}));
  ServiceInfoBytes info{};
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(decoder->SaveToEEPROM(info), RET_CODE_OK);
  std::vector<uint8_t> golden = {0, 0, 0, 0, 0, 62, 1, 65};
  golden.insert(golden.end(), info.begin(), info.end());
  EXPECT_EQ(unit.LastRequest(), golden);
  std::array<uint16_t, 1> word{0x1234};
  decoder->SwapBytes(word);
  EXPECT_EQ(word[0], 0x3412);
  // An exception answer gives 128 and is handed over without its header: its code tells why.
  answer.fill(0xEE);
  const std::vector<uint8_t> bad = {0x2B};
  EXPECT_EQ(decoder->SendRequest(bad, answer, length), RET_CODE_ANSWER_ERROR);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(answer[0], 0xAB);
  EXPECT_EQ(answer[1], q7::kExceptionIllegalFunction);
  answer.fill(0xEE);
  // An answer that ends within its application header (6 bytes): 4, nothing copied, and the
  // connection stays.
  unit.RewriteNextAnswer({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(decoder->SendRequest(read, answer, length), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(answer[0], 0xEE);
  EXPECT_EQ(params.DecoderOff.load(), 0);
  EXPECT_EQ(decoder->SendRequest(read, answer, length), RET_CODE_OK);
  decoder->Close();
}

// The own framing has no checksum: a peer that answers REPORT_SLAVE_ID with 61 bytes of another
// answer gets no service information accepted; the unit's own answer then is.
TEST(EthDecoderSync, OwnFramingServiceInformationNeedsItsFunctionCode) {
  testsupport::ScopedTimeouts timeouts;
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
  model->SetServiceInfoReady(true);
  EthUnitSim unit(model, {.ownFraming = true});
  ASSERT_TRUE(unit.Start());
  DecoderParams params;
  params.DecoderType = kTypeIndicatorD31Ethernet;
  params.AveragingFactor = 1;
  params.EthernetProtocolType = 1;
  auto decoder = CreateIndicatorETH(1, unit.port(), "127.0.0.1", 0, &params);
  ASSERT_EQ(decoder->Open(0, 0), RET_CODE_OK);
  std::vector<uint8_t> junk(61, 0x5A);
  junk[0] = 0x03;  // a register answer whose byte count makes it 61 bytes long
  junk[1] = 59;
  unit.RewriteNextAnswer(junk);
  std::array<uint8_t, 64> info{};
  int32_t length = -1;
  EXPECT_EQ(decoder->GetID(info, length), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(decoder->Stream.ServiceInfoRead, 0);
  EXPECT_EQ(decoder->GetID(info, length), RET_CODE_OK);
  EXPECT_EQ(length, 60);
  EXPECT_EQ(decoder->Stream.ServiceInfoRead, 1);
  decoder->Close();
}

}  // namespace

namespace {

struct ModeZeroCase {
  const char* name;
  bool own;
  int32_t decoderOffAfterReturn;  // what AdapterConnected leaves after the link is made again
};

class EthModeZeroTest : public ::testing::TestWithParam<ModeZeroCase> {};

// Start mode 0 (no reading thread): Open starts the unit and counts the decoder as up. A request
// that finds the unit gone marks it lost (message 6); when the link is made again, AdapterConnected
// counts it as up again with the own framing (message 7), while MODBUS TCP leaves DecoderOff set
// for a synchronous start.
TEST_P(EthModeZeroTest, AdapterConnectedAfterALoss) {
  const ModeZeroCase& c = GetParam();
  testsupport::ScopedTimeouts timeouts;
  timeouts->ethRetryPauseMs = 20;
  Q7DeviceModel::Config config;
  config.bigEndianWords = !c.own;
  auto model = std::make_shared<Q7DeviceModel>(config);
  EthUnitSim unit(model, {.ownFraming = c.own});
  ASSERT_TRUE(unit.Start());
  DecoderParams params;
  params.DecoderType = kTypeIndicatorD31Ethernet;
  params.EthernetProtocolType = c.own ? 1 : 0;
  params.AveragingFactor = 1;
  auto decoder = CreateIndicatorETH(1, unit.port(), "127.0.0.1", 0, &params);
  RecordingListener listener;
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  ASSERT_EQ(decoder->Open(0, 0), RET_CODE_OK);
  EXPECT_EQ(params.DecoderOff.load(), 0);
  EXPECT_EQ(decoder->Thread(), nullptr);
  const size_t onBefore = CountEth(listener, MESSAGE_DECODER_ON);

  unit.Drop();
  std::array<uint8_t, 16> answer{};
  int32_t length = 0;
  const std::vector<uint8_t> read = c.own ? std::vector<uint8_t>{0x03, 0x02, 0x00, 0x01, 0x00}
                                          : std::vector<uint8_t>{0x03, 0x00, 0x02, 0x00, 0x01};
  EXPECT_EQ(decoder->SendRequest(read, answer, length), RET_CODE_DECODER_OFF);
  EXPECT_EQ(params.DecoderOff.load(), 1);
  EXPECT_EQ(CountEth(listener, MESSAGE_DECODER_OFF), 1u);
  // AdapterConnected has run when the connection event is set again (Open's wait took the first).
  ASSERT_TRUE(Eventually([&] { return decoder->ConnectionEvent().IsSet(); }));
  EXPECT_EQ(decoder->CurrentLink()->Connections(), 2u);
  if (c.own) {
    ASSERT_TRUE(Eventually([&] { return CountEth(listener, MESSAGE_DECODER_ON) == onBefore + 1; }));
  }
  EXPECT_EQ(params.DecoderOff.load(), c.decoderOffAfterReturn);
  EXPECT_EQ(CountEth(listener, MESSAGE_DECODER_ON), onBefore + (c.own ? 1 : 0));
  ASSERT_EQ(decoder->SendRequest(read, answer, length), RET_CODE_OK);
  decoder->Close();
}

const ModeZeroCase kModeZero[] = {{"OwnFraming", true, 0}, {"ModbusTcp", false, 1}};
INSTANTIATE_TEST_SUITE_P(Framings, EthModeZeroTest, ::testing::ValuesIn(kModeZero),
                         [](const ::testing::TestParamInfo<ModeZeroCase>& info) { return info.param.name; });

}  // namespace
