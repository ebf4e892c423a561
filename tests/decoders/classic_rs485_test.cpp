// The classic RS-485 decoders on a pty line of classic units (temporary registry): the frame bytes
// as the peer reads and writes them, one master per port, D21 on its own master, D15's start block
// and exception codes, the answer checks, and the polling threads (message walk, blocks without a
// pause, silence and return, Close while queued behind other decoders, the important-operation pair).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/decoder_modbus.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "devicesim/classic_line_sim.h"
#include "foundation/ret_codes.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::ClassicDeviceModel;
using devicesim::ClassicLineSim;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr int kComA = 11;
constexpr int kComB = 12;

ClassicDeviceModel::Config UnitConfig(ClassicDeviceModel::Family family, bool reportIdOnStart = true,
                                      bool clockRuns = true) {
  ClassicDeviceModel::Config config;
  config.family = family;
  config.reportIdOnStart = reportIdOnStart;
  config.clockRuns = clockRuns;
  return config;
}
constexpr ClassicDeviceModel::Family kD15 = ClassicDeviceModel::Family::D15;
constexpr ClassicDeviceModel::Family kD27 = ClassicDeviceModel::Family::D27;

size_t Count(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// Records the order of the three deliveries of a block.
class OrderListener : public RecordingListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override {
    RecordingListener::ReceiveData(record);
    Note('D');
  }
  void ReceiveSpeed(double time, float speed, float power) override {
    RecordingListener::ReceiveSpeed(time, speed, power);
    Note('S');
  }
  void ReceiveTemperature(float temperature) override {
    RecordingListener::ReceiveTemperature(temperature);
    Note('T');
  }
  std::string Order() const {
    std::lock_guard lock(m_);
    return order_;
  }

 private:
  void Note(char c) {
    std::lock_guard lock(m_);
    if (order_.size() < 30) order_ += c;
  }
  mutable std::mutex m_;
  std::string order_;
};

class ClassicRs485Test : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->classicPollPauseMs = 10;
    timeouts_->readIdPauseMs = 1;
    timeouts_->threadStopRoundMs = 100;
  }
  void TearDown() override {
    for (auto& d : decoders_) {
      d.decoder->Close();
      d.decoder->RemoveListener(d.listener.get());
    }
    decoders_.clear();
    lines_.clear();
    EXPECT_EQ(TDecoderMODBUS::SharedMasterCount(), 0u);
  }
  ClassicLineSim& Line(int com, uint32_t pacedBaud = 0) {
    auto line = std::make_unique<ClassicLineSim>(ClassicLineSim::Config{com, pacedBaud});
    EXPECT_TRUE(line->Start());
    lines_.push_back(std::move(line));
    return *lines_.back();
  }
  std::shared_ptr<ClassicDeviceModel> Unit(ClassicLineSim& line, uint8_t address,
                                           ClassicDeviceModel::Config config = {}) {
    auto unit = std::make_shared<ClassicDeviceModel>(config);
    line.AddDevice(address, unit);
    return unit;
  }
  struct Channel {
    std::unique_ptr<DecoderParams> params;
    std::unique_ptr<TDecoderMODBUS> decoder;
    std::unique_ptr<OrderListener> listener;
  };
  Channel& Make(int32_t type, uint8_t address, int com, uint32_t speedPeriod = 1000) {
    Channel c;
    c.params = std::make_unique<DecoderParams>();
    c.params->DecoderType = static_cast<uint8_t>(type);
    c.params->AveragingFactor = 10;
    c.params->SpeedMeasurementPeriod = speedPeriod;
    DecoderConstructionArgs args;
    args.ModbusDeviceAddress = address;
    args.ComPortNumber = static_cast<uint8_t>(com);
    // 9,600 baud: the master waits at least 100 ms for an answer, ample for a loaded machine.
    args.PortSettings.Speed = 9600;
    std::unique_ptr<TDecoder> d =
        CreateDecoderOfType(type, static_cast<uint32_t>(decoders_.size() + 1), 0, c.params.get(), args);
    c.decoder.reset(dynamic_cast<TDecoderMODBUS*>(d.release()));
    EXPECT_NE(c.decoder, nullptr);
    c.listener = std::make_unique<OrderListener>();
    uint32_t connected = 0;
    c.decoder->AddListener(c.listener.get(), connected);
    decoders_.push_back(std::move(c));
    return decoders_.back();
  }

  // After message 6: data again (5 more than before), with 7 and then 2 after the 6.
  static void ExpectBackAfterOff(const Channel& c, size_t before) {
    ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= before + 5; }));
    const std::vector<int32_t> codes = c.listener->MessageCodes();
    const auto off = std::find(codes.begin(), codes.end(), MESSAGE_DECODER_OFF);
    const auto on = std::find(off, codes.end(), MESSAGE_DECODER_ON);
    ASSERT_NE(on, codes.end());
    EXPECT_NE(std::find(on, codes.end(), MESSAGE_POLUCHEN_ID), codes.end());
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  std::vector<std::unique_ptr<ClassicLineSim>> lines_;
  std::deque<Channel> decoders_;  // references stay valid as channels are added
};

// ---- Frames and answer checks ---------------------------------------------------------------------

TEST_F(ClassicRs485Test, GetStateBytesOnTheWire) {
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 3, UnitConfig(kD27, true, false));
  unit->SetClock(80'000'000);
  Channel& c = Make(kTypeD27Rs485, 3, kComA);
  ASSERT_EQ(c.decoder->Open_Short(), RET_CODE_OK);
  double time = 0;
  ASSERT_EQ(c.decoder->TestingTransducerAccess(time), RET_CODE_OK);
  EXPECT_DOUBLE_EQ(time, 1.0);
  ASSERT_EQ(line.RequestFrames(3).size(), 1u);
  EXPECT_EQ(line.RequestFrames(3)[0], (Bytes{0x03, 0x48, 0x00, 0xB7, 0xC0}));
  EXPECT_EQ(line.AnswerFrames(3)[0], (Bytes{0x03, 0x48, 0x0A, 0x00, 0x00, 0xB4, 0xC4, 0x04, 0x00, 0x00, 0x00,
                                            0x00, 0x01, 0x88, 0x1F}));

  // The same answer with its CRC high byte first is distorted.
  line.SetFault(3, ClassicLineSim::Fault::CrcSwapped);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  EXPECT_EQ(c.decoder->SendRequest(Bytes{0x03, 0x48, 0x00, 0xB7, 0xC0}, answer, length),
            RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(line.AnswerFrames(3).back(), (Bytes{0x03, 0x48, 0x0A, 0x00, 0x00, 0xB4, 0xC4, 0x04, 0x00, 0x00,
                                                0x00, 0x00, 0x01, 0x1F, 0x88}));
  EXPECT_EQ(c.decoder->TestingTransducerAccess(time), RET_CODE_DECODER_OFF);

  // No transducer: 2.
  line.SetFault(3, ClassicLineSim::Fault::None);
  unit->SetTransducerOn(false);
  EXPECT_EQ(c.decoder->TestingTransducerAccess(time), classic::kTransducerNotConnected);
}

TEST_F(ClassicRs485Test, AnswerChecks) {
  ClassicLineSim& line = Line(kComA);
  auto d27 = Unit(line, 3);
  auto d15 = Unit(line, 4, UnitConfig(kD15));
  Channel& a = Make(kTypeD27Rs485, 3, kComA);
  Channel& b = Make(kTypeD15Modbus, 4, kComA);
  ASSERT_EQ(a.decoder->Open_Short(), RET_CODE_OK);
  ASSERT_EQ(b.decoder->Open_Short(), RET_CODE_OK);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;

  // D15's exception 6 is 103 and parsed; D27's is 6 and not.
  d15->FailNext(READ_COMPLEX, 6);
  EXPECT_EQ(b.decoder->ReadComplex(answer, length), RET_CODE_NO_DATA);
  ASSERT_EQ(length, 1);
  EXPECT_EQ(answer[0], 6);
  d27->FailNext(READ_COMPLEX, 6);
  EXPECT_EQ(a.decoder->ReadComplex(answer, length), 6);
  EXPECT_EQ(length, 0);
  const struct {
    uint8_t error;
    int32_t d15;
  } codes[] = {{classic::kD15ExceptionUnknownCommand, classic::kD15AnswerUnknownCommand},
               {classic::kD15ExceptionBadData, classic::kD15AnswerBadData},
               {classic::kD15ExceptionBusy, classic::kD15AnswerBusy},
               {9, 9}};
  for (const auto& row : codes) {
    d15->FailNext(GET_ID, row.error);
    EXPECT_EQ(b.decoder->GetID(answer, length), row.d15) << int(row.error);
  }

  // A foreign address is accepted; a wrong CRC is 4, an exception answer included.
  line.SetFault(3, ClassicLineSim::Fault::OtherAddress);
  // A short answer of another address is refused by the master already (its head is checked).
  EXPECT_EQ(a.decoder->GetMessage(answer, length), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(a.decoder->GetID(answer, length), RET_CODE_OK);
  EXPECT_EQ(length, static_cast<int32_t>(kServiceInfoSize));
  line.SetFault(3, ClassicLineSim::Fault::WrongCrc);
  EXPECT_EQ(a.decoder->GetID(answer, length), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(a.decoder->GetMessage(answer, length), RET_CODE_DATA_DISTORSION);
  line.SetFault(3, ClassicLineSim::Fault::None);

  // Nothing answers: 8; no master: 11.
  d27->SetSilent(true);
  EXPECT_EQ(a.decoder->GetID(answer, length), RET_CODE_INPUT_TIMEOUT);
  a.decoder->Close_Short();
  EXPECT_EQ(a.decoder->GetID(answer, length), RET_CODE_ANSWER_TIMEOUT);
}

TEST_F(ClassicRs485Test, D15StartBlockFlagAtTwoSeconds) {
  for (const uint32_t period : {1999u, 2000u}) {
    SCOPED_TRACE(period);
    ClassicLineSim& line = Line(kComA + static_cast<int>(period % 2));
    auto unit = Unit(line, 2, UnitConfig(kD15));
    Channel& c = Make(kTypeD15Modbus, 2, kComA + static_cast<int>(period % 2), period);
    c.params->Popravka[0] = 1.5f;
    ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
    ASSERT_TRUE(Eventually([&] { return unit->LastStartBlock().has_value(); }));
    const Bytes block = *unit->LastStartBlock();
    const auto expected = classic::EncodeStartMeasuringD15(10, period, 1.5f);
    EXPECT_EQ(block, Bytes(expected.begin(), expected.end()));
    EXPECT_EQ(block[2], period >= 2000 ? 1 : 0);
    // The D15 clock is never set.
    EXPECT_EQ(unit->RequestCount(SET_CURRENT_TIME), 0u);
  }
}

// ---- Masters ----------------------------------------------------------------------------------------

TEST_F(ClassicRs485Test, OneMasterPerPort) {
  ClassicLineSim& lineA = Line(kComA);
  ClassicLineSim& lineB = Line(kComB);
  auto unitA = Unit(lineA, 3);
  auto unitB = Unit(lineB, 4);
  auto unitC = Unit(lineA, 5);
  Channel& a = Make(kTypeD27Rs485, 3, kComA);
  Channel& b = Make(kTypeD27Rs485, 4, kComB);
  ASSERT_EQ(a.decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_EQ(b.decoder->Open(0, 1), RET_CODE_OK);
  EXPECT_NE(a.decoder->Master(), b.decoder->Master());
  EXPECT_EQ(TDecoderMODBUS::SharedMasterCount(), 2u);
  // Each polls its own port.
  ASSERT_TRUE(Eventually([&] { return unitA->ComplexServed() >= 5 && unitB->ComplexServed() >= 5; }));

  Channel& c = Make(kTypeD27Rs485, 5, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  EXPECT_EQ(c.decoder->Master(), a.decoder->Master());
  EXPECT_EQ(TDecoderMODBUS::OpenModbusMasterCount(kComA), 2u);
  ASSERT_TRUE(Eventually([&] { return unitC->ComplexServed() >= 5; }));

  // The first opener closes; the master stays for the other.
  a.decoder->Close();
  EXPECT_EQ(TDecoderMODBUS::OpenModbusMasterCount(kComA), 1u);
  const uint64_t served = unitC->ComplexServed();
  ASSERT_TRUE(Eventually([&] { return unitC->ComplexServed() >= served + 5; }));
  c.decoder->Close();
  EXPECT_EQ(TDecoderMODBUS::OpenModbusMasterCount(kComA), 0u);
  EXPECT_EQ(TDecoderMODBUS::SharedMasterCount(), 1u);
  // Nothing of address 3 after its Close but the STOP_MEASURING it sent.
  const Bytes lastToA = lineA.RequestFrames(3).back();
  EXPECT_EQ(lastToA[1], STOP_MEASURING);
}

TEST_F(ClassicRs485Test, D21PollsAddressOneOnItsOwnMaster) {
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 1);
  Channel& c = Make(kTypeD21Rs232, 9, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  EXPECT_NE(c.decoder->Master(), nullptr);
  EXPECT_EQ(TDecoderMODBUS::SharedMasterCount(), 0u);
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 5; }));
  DecoderDifferences differences;
  c.decoder->GetDecoderDifferences(differences);
  EXPECT_EQ(differences.DecoderKind, 7u);
  EXPECT_EQ(differences.SamplesPerBlock, 60u);
  EXPECT_EQ(differences.FixedDeliveryTicks, 64000);
}

// ---- Polling -----------------------------------------------------------------------------------------

TEST_F(ClassicRs485Test, MessageListWalkReportsEveryCodeBut15) {
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 3, UnitConfig(kD27, false));
  const Bytes list{9, 15, 2, 13, 8, 15};
  unit->QueueMessages(list);
  Channel& c = Make(kTypeD27Rs485, 3, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  // The third delivery's speed and temperature follow its data record.
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 3 && c.listener->Order().size() >= 9; }));
  std::vector<int32_t> codes = c.listener->MessageCodes();
  EXPECT_EQ(Count(codes, MESSAGE_BUFFER_LOSS), 0u);
  codes.erase(std::remove(codes.begin(), codes.end(), MESSAGE_DECODER_ON), codes.end());
  EXPECT_EQ(codes, (std::vector<int32_t>{9, 2, 13, 8}));
  // D27 is timed by the block's ticks; every delivery of a block goes data, speed, temperature.
  EXPECT_EQ(c.listener->Order().substr(0, 9), "DSTDSTDST");
  const std::vector<DecoderDataRecord> data = c.listener->Data();
  for (size_t i = 1; i < data.size(); ++i) EXPECT_GT(data[i].Time, data[i - 1].Time);
  EXPECT_FLOAT_EQ(data[1].Values[0] - data[0].Values[0], 1.0f);
  EXPECT_FLOAT_EQ(data[0].Values[DecoderDataRecord::kSpeed], 1000.0f + data[0].Values[0]);
}

TEST_F(ClassicRs485Test, BlocksFollowWithoutAPauseAndNoDataGoesOnToTheBlock) {
  // A pause is taken only after a failed request (a late answer on a busy machine is one); it
  // is long here, so a pause after "no messages" would show as a long gap before the block.
  constexpr int kPauseMs = 5000;
  timeouts_->classicPollPauseMs = kPauseMs;
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 3);
  Channel& c = Make(kTypeD27Rs485, 3, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 50; }, std::chrono::seconds(60)));
  // After the service information every GET_MESSAGE (answered 103) is followed by a READ_COMPLEX
  // at once; after a failure the loop starts again with GET_MESSAGE.
  const std::vector<ClassicDeviceModel::Request> requests = unit->Requests();
  auto it = std::find_if(requests.begin(), requests.end(),
                         [](const ClassicDeviceModel::Request& r) { return r.command == READ_COMPLEX; });
  ASSERT_NE(it, requests.end());
  size_t followed = 0;
  for (; it + 1 < requests.end(); ++it) {
    if (it->command != GET_MESSAGE || (it + 1)->command != READ_COMPLEX) continue;
    ++followed;
    EXPECT_LT((it + 1)->atUs - it->atUs, int64_t(kPauseMs) * 1000) << "no pause after no messages";
  }
  EXPECT_GE(followed, 40u);
}

TEST_F(ClassicRs485Test, SilenceGivesSixAndReturnSevenAndTwo) {
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 3);
  Channel& c = Make(kTypeD27Rs485, 3, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 5; }));
  unit->SetSilent(true);
  ASSERT_TRUE(Eventually([&] { return Count(c.listener->MessageCodes(), MESSAGE_DECODER_OFF) >= 1; }));
  EXPECT_EQ(c.params->DecoderOff.load(), 1);
  const size_t before = c.listener->DataCount();
  unit->SetSilent(false);
  ExpectBackAfterOff(c, before);
}

// The line's USB-serial adapter pulled out: the decoder is off (6) while it is away, the master
// opens the port again as soon as it is listed, and the decoder comes back (7, 2) with its data.
TEST_F(ClassicRs485Test, AnAdapterPulledOutAndPutBackIsReopened) {
  ClassicLineSim& line = Line(kComA);
  Unit(line, 3);
  Channel& c = Make(kTypeD27Rs485, 3, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 5; }));
  line.PullOut();
  ASSERT_TRUE(Eventually([&] { return Count(c.listener->MessageCodes(), MESSAGE_DECODER_OFF) >= 1; }));
  EXPECT_EQ(c.params->DecoderOff.load(), 1);
  const size_t before = c.listener->DataCount();
  ASSERT_TRUE(line.PutBack());
  ExpectBackAfterOff(c, before);
  EXPECT_EQ(c.params->DecoderOff.load(), 0);
}

// A unit that answers late for a spell: one, two or five answers past the master's time-out, each
// while the next request waits, some of them refusals; then it answers promptly again. The channel
// comes up soon after (its service information read) and polls on, every value read from its own
// answer: the samples rise and each speed is its sample's (1000 above it).
TEST_F(ClassicRs485Test, DataSoonAfterAUnitAnsweringLateForASpell) {
  timeouts_->lateAnswerWindowMs = 600;
  const struct {
    int late;
    std::set<int> refused;
  } spells[] = {{1, {}}, {1, {1}}, {2, {}}, {2, {2}}, {5, {}}, {5, {2, 4}}};
  for (const auto& spell : spells) {
    SCOPED_TRACE("late " + std::to_string(spell.late) + ", refused " +
                 ::testing::PrintToString(spell.refused));
    ClassicLineSim& line = Line(kComA);
    Unit(line, 3);
    // At 9,600 baud the master waits at most a few hundred milliseconds for these answers.
    line.Late().Hold({.count = spell.late, .holdMs = 900, .refused = spell.refused});
    std::atomic<bool> prompt{false};
    line.Late().SetPromptAgainObserver([&] { prompt = true; });
    Channel& c = Make(kTypeD27Rs485, 3, kComA);
    ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
    ASSERT_TRUE(Eventually([&] { return prompt.load(); })) << "the unit never answered promptly again";
    const size_t then = c.listener->DataCount();
    ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= then + 10; }))
        << "no data after the unit answered promptly again; messages "
        << ::testing::PrintToString(c.listener->MessageCodes());
    EXPECT_EQ(line.Late().SentLate(), static_cast<uint64_t>(spell.late));
    EXPECT_GE(Count(c.listener->MessageCodes(), MESSAGE_POLUCHEN_ID), 1u);
    EXPECT_EQ(c.params->DecoderOff.load(), 0);
    const std::vector<DecoderDataRecord> data = c.listener->Data();
    for (size_t i = then + 1; i < data.size(); ++i) {
      EXPECT_GT(data[i].Values[0], data[i - 1].Values[0]) << i;
      EXPECT_FLOAT_EQ(data[i].Values[DecoderDataRecord::kSpeed], 1000.0f + data[i].Values[0]) << i;
    }
    line.Late().SetPromptAgainObserver(nullptr);
    TearDown();
  }
}

TEST_F(ClassicRs485Test, D15PollsOnTheComputerClock) {
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 2, UnitConfig(kD15));
  Channel& c = Make(kTypeD15Modbus, 2, kComA);
  c.params->Inversion = 1;
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 5; }));
  const std::vector<int32_t> codes = c.listener->MessageCodes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], MESSAGE_DECODER_ON);
  EXPECT_EQ(codes[1], MESSAGE_POLUCHEN_ID);
  const std::vector<DecoderDataRecord> data = c.listener->Data();
  EXPECT_FLOAT_EQ(data[1].Values[0] - data[0].Values[0], -1.0f);  // inverted
  EXPECT_FLOAT_EQ(data[0].Values[DecoderDataRecord::kTemperature],
                  20.0f + static_cast<float>(static_cast<int>(-data[0].Values[0]) % 10));
  EXPECT_EQ(c.listener->Order().substr(0, 6), "DSTDST");
  for (size_t i = 1; i < data.size(); ++i) EXPECT_GE(data[i].Time, data[i - 1].Time);
  DecoderDifferences differences;
  c.decoder->GetDecoderDifferences(differences);
  EXPECT_EQ(differences.DecoderKind, 1u);
  EXPECT_EQ(differences.SamplesPerBlock, 62u);
}

TEST_F(ClassicRs485Test, ImportantOperationPairStopsAndRestartsThePolling) {
  ClassicLineSim& line = Line(kComA);
  auto unit = Unit(line, 3);
  Channel& c = Make(kTypeD27Rs485, 3, kComA);
  ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return c.listener->DataCount() >= 5; }));
  EXPECT_EQ(c.decoder->ImportantOperationBeginPrepare(), RET_CODE_OK);
  EXPECT_EQ(c.decoder->Thread(), nullptr);
  EXPECT_FALSE(unit->Started());
  const uint64_t served = unit->ComplexServed();
  EXPECT_EQ(c.decoder->ImportantOperationEndPrepare(), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return unit->Started() && unit->ComplexServed() >= served + 5; }));
}

TEST_F(ClassicRs485Test, CloseWhileQueuedBehindThreeDecoders) {
  ClassicLineSim& line = Line(kComA, 38400);  // answers take their time on the wire
  std::vector<std::shared_ptr<ClassicDeviceModel>> units;
  for (uint8_t address = 1; address <= 4; ++address) {
    units.push_back(Unit(line, address));
    Channel& c = Make(kTypeD27Rs485, address, kComA);
    ASSERT_EQ(c.decoder->Open(0, 1), RET_CODE_OK);
  }
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(units.begin(), units.end(), [](const auto& u) { return u->ComplexServed() >= 2; });
  }));
  for (int round = 0; round < 3; ++round) {
    // The last opened closes while its request waits behind the others'; the rest poll on.
    Channel& last = decoders_.back();
    EXPECT_EQ(last.decoder->Close(), RET_CODE_OK);
    EXPECT_EQ(last.decoder->Thread(), nullptr);
    last.decoder->RemoveListener(last.listener.get());
    decoders_.pop_back();
    const uint64_t served = units[0]->ComplexServed();
    ASSERT_TRUE(Eventually([&] { return units[0]->ComplexServed() >= served + 2; }));
  }
  EXPECT_EQ(TDecoderMODBUS::OpenModbusMasterCount(kComA), 1u);
}

}  // namespace
