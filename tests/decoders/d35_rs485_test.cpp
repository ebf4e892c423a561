// The RS-485 decoder's RTU framing and answer checks on a pty line (the RTU line simulator, COM5
// in a temporary registry): each fault of the device gives its completion code and, for
// distortion, message 8; the next request gets its own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "decoders/q7/decoder_d35.h"
#include "decoders/q7/q7_requests.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/serial.h"
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/exception_answers.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kD35Com = 5;
const ModbusPortSettings kSettings{115200, 8, 0, 0};
const Bytes kReadFactor = {0x03, 0x00, 0x01, 0x00, 0x01};  // holding register 1

// Short pauses of the polling thread.
void ShortLinePolls(Timeouts& t) {
  t.readLoopPauseMs = 20;
  t.q7IdPauseMs = 10;
  t.q7StatePollMs = 10;
  t.threadStopRoundMs = 50;
}

// The words of the devices on this line travel high byte first.
Q7DeviceModel::Config BigEndian() {
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  return config;
}

// A device with the transducer on and its service information ready.
std::shared_ptr<Q7DeviceModel> ReadyBigEndianModel() {
  auto model = std::make_shared<Q7DeviceModel>(BigEndian());
  model->SetTransducerOn(true);
  model->SetServiceInfoReady(true);
  return model;
}

size_t CountOf(const RecordingListener& l, int32_t code) {
  size_t n = 0;
  for (const auto& m : l.Messages()) n += m.code == code;
  return n;
}

struct Result {
  int32_t rc = -100;
  Bytes answer;
};

Result Send(TDecoderD35& d, const Bytes& pdu) {
  std::array<uint8_t, 256> buffer{};
  int32_t length = -1;
  Result r;
  r.rc = d.SendRequest(pdu, buffer, length);
  r.answer.assign(buffer.begin(), buffer.begin() + std::clamp(length, 0, 256));
  return r;
}

class D35Rs485Test : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->modbusAnswerMs = 300;
    model_ = std::make_shared<Q7DeviceModel>(BigEndian());
    model_->SetHoldingRegister(1, 0x1234);
    line_.AddDevice(7, model_);
    ASSERT_TRUE(line_.Start());
    decoder_ = CreateD35Decoder(1, 7, kD35Com, kSettings, 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
  }
  void TearDown() override {
    decoder_->Close();
    decoder_.reset();
  }
  // Short pauses of the polling thread.
  void ShortPolls() { ShortLinePolls(*timeouts_); }
  // Short pauses; the transducer on and its service information ready.
  void ReadyToPoll() {
    ShortPolls();
    model_->SetTransducerOn(true);
    model_->SetServiceInfoReady(true);
  }
  size_t Distortions() const { return CountOf(listener_, MESSAGE_DATA_DISTORSION); }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  RtuLineSim line_{{.comNumber = kD35Com}};
  std::shared_ptr<Q7DeviceModel> model_;
  DecoderParams params_;
  RecordingListener listener_;
  std::unique_ptr<TDecoderD35> decoder_;
};

TEST_F(D35Rs485Test, NoManagerGives11AndNothingIsSent) {
  EXPECT_EQ(Send(*decoder_, kReadFactor).rc, 11);
  EXPECT_TRUE(line_.Requests(7).empty());
  // A decoder whose port has no number gets no manager.
  DecoderParams params;
  auto none = CreateD35Decoder(2, 7, 0, kSettings, 0, &params);
  EXPECT_EQ(none->Open_Short(), 6);
  EXPECT_EQ(params.DecoderOff, 1);
  EXPECT_EQ(params.DatchikOff, 1);
}

TEST_F(D35Rs485Test, RegistersTravelHighByteFirst) {
  ASSERT_EQ(decoder_->Open_Short(), RET_CODE_OK);
  const Result r = Send(*decoder_, kReadFactor);
  ASSERT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer, (Bytes{0x03, 0x02, 0x12, 0x34}));  // without address and CRC
  std::array<uint16_t, 1> words{0x1234};
  decoder_->SwapBytes(words);
  EXPECT_EQ(words[0], 0x3412);
  EXPECT_EQ(line_.Requests(7).front(), kReadFactor);
}

struct FaultCase {
  const char* name;
  RtuLineSim::Fault fault;
  uint8_t value;
  int32_t rc;
  Bytes answer;     // what the caller gets
  bool distortion;  // message 8 reported
};

TEST_F(D35Rs485Test, SendRequestOnTheLine) {
  const FaultCase cases[] = {
      {"foreign address", RtuLineSim::Fault::OtherAddress, 0, RET_CODE_DATA_DISTORSION, {}, true},
      {"wrong CRC", RtuLineSim::Fault::WrongCrc, 0, RET_CODE_DATA_DISTORSION, {}, true},
      {"CRC high byte first", RtuLineSim::Fault::CrcHighFirst, 0, RET_CODE_DATA_DISTORSION, {}, true},
      {"flipped byte", RtuLineSim::Fault::FlipByte, 0, RET_CODE_DATA_DISTORSION, {}, true},
      {"short", RtuLineSim::Fault::Short, 3, RET_CODE_DATA_DISTORSION, {}, true},
      {"over 100 bytes", RtuLineSim::Fault::Over100, 0, RET_CODE_DATA_DISTORSION, {}, true},
      {"exception", RtuLineSim::Fault::Exception, 2, RET_CODE_ANSWER_ERROR, {0x83, 0x02}, false},
      {"silent", RtuLineSim::Fault::Silent, 0, RET_CODE_INPUT_TIMEOUT, {}, false},
  };
  ASSERT_EQ(decoder_->Open_Short(), RET_CODE_OK);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Distortions();
    line_.SetFault(7, c.fault, c.value);
    // Only the silent device's request waits its answer out, shortened; a request that is
    // answered has the program's own wait, so that the test machine's load cannot time it out
    // (and leave its answer to the next request).
    timeouts_->modbusAnswerMs = c.fault == RtuLineSim::Fault::Silent ? 300 : Timeouts{}.modbusAnswerMs;
    const Result r = Send(*decoder_, kReadFactor);
    line_.ClearFaults();
    timeouts_->modbusAnswerMs = Timeouts{}.modbusAnswerMs;
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_EQ(Distortions() - before, c.distortion ? 1u : 0u);
    const Result next = Send(*decoder_, kReadFactor);
    EXPECT_EQ(next.rc, RET_CODE_OK);
    EXPECT_EQ(next.answer, (Bytes{0x03, 0x02, 0x12, 0x34}));
  }
}

TEST_F(D35Rs485Test, CloseReleasesItsUseOfTheManagerOnly) {
  DecoderParams params;
  auto other = CreateD35Decoder(2, 7, kD35Com, kSettings, 0, &params);
  ASSERT_EQ(decoder_->Open_Short(), RET_CODE_OK);
  ASSERT_EQ(other->Open_Short(), RET_CODE_OK);
  EXPECT_EQ(decoder_->Manager(), other->Manager());
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 2);
  other->Close();
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 1);
  EXPECT_EQ(Send(*decoder_, kReadFactor).rc, RET_CODE_OK);
  EXPECT_EQ(Send(*other, kReadFactor).rc, 11);
  decoder_->Close();
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 0);
}

// The polling thread brings the device up, polls values, reports a silent device once and
// brings it up again when it answers.
TEST_F(D35Rs485Test, PollsReportsALossOnceAndComesBack) {
  ReadyToPoll();
  const auto count = [&](int32_t code) {
    size_t n = 0;
    for (const auto& m : listener_.Messages()) n += m.code == code;
    return n;
  };
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return count(MESSAGE_DECODER_ON) == 1; }));
  ASSERT_TRUE(testsupport::Eventually([&] { return listener_.Data().size() >= 5; }));
  line_.SetFault(7, RtuLineSim::Fault::Silent);
  ASSERT_TRUE(testsupport::Eventually([&] { return count(MESSAGE_DECODER_OFF) == 1; }));
  // Retries go on without a second report.
  const size_t requests = line_.Requests(7).size();
  ASSERT_TRUE(testsupport::Eventually([&] { return line_.Requests(7).size() >= requests + 3; }));
  EXPECT_EQ(count(MESSAGE_DECODER_OFF), 1u);
  line_.ClearFaults();
  ASSERT_TRUE(testsupport::Eventually([&] { return count(MESSAGE_DECODER_ON) == 2; }));
  const size_t data = listener_.Data().size();
  ASSERT_TRUE(testsupport::Eventually([&] { return listener_.Data().size() > data + 3; }));
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 0);
  EXPECT_EQ(decoder_->Thread(), nullptr);
}

// A device error answer to a request beside the polling fails that request only: the device stays
// up and is polled on, no message 6 (nor 8: an exception answer is no distortion).
TEST_F(D35Rs485Test, ExceptionAnswersLeaveTheChannelRunning) {
  ReadyToPoll();
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return listener_.DataCount() >= 5; }));
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_, 3);
}

// The function codes a device got from request `from` on, between the first and the last
// REPORT_SLAVE_ID: only those, when nothing of this decoder comes between its tries.
std::vector<uint8_t> FunctionsOfTheSequence(const std::vector<Bytes>& requests, size_t from) {
  std::vector<uint8_t> functions;
  for (size_t i = from; i < requests.size(); ++i)
    functions.push_back(requests[i].empty() ? 0 : requests[i][0]);
  const auto first = std::find(functions.begin(), functions.end(), q7::REPORT_SLAVE_ID);
  const auto last = std::find(functions.rbegin(), functions.rend(), q7::REPORT_SLAVE_ID);
  if (first == functions.end()) return {};
  return std::vector<uint8_t>(first, last.base());
}

// The service information read from a channel window's worker while the line is silent: the nine
// tries go out back to back, the decoder's own polling stays out of the pauses between them, and
// the whole read takes about nine tries (each a pause and the manager's answer time).
TEST_F(D35Rs485Test, ServiceInformationOnASilentLineKeepsPollingOutOfItsTries) {
  timeouts_->modbusAnswerMs = 150;
  timeouts_->readLoopPauseMs = 10;
  timeouts_->q7IdPauseMs = 20;
  timeouts_->q7StatePollMs = 10;
  timeouts_->threadStopRoundMs = 50;
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return listener_.Data().size() >= 5; }));
  line_.SetFault(7, RtuLineSim::Fault::Silent);
  // The polling thread has found the line silent and polls for the device again.
  ASSERT_TRUE(testsupport::Eventually([&] { return params_.DecoderOff.load() == 1; }));
  const size_t before = line_.Requests(7).size();
  ASSERT_TRUE(testsupport::Eventually([&] { return line_.Requests(7).size() >= before + 2; }));

  const size_t from = line_.Requests(7).size();
  const auto start = std::chrono::steady_clock::now();
  ServiceInfoBytes info{};
  EXPECT_EQ(decoder_->ReadFullID(info), RET_CODE_INPUT_TIMEOUT);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<uint8_t> sequence = FunctionsOfTheSequence(line_.Requests(7), from);
  EXPECT_EQ(sequence, std::vector<uint8_t>(9, q7::REPORT_SLAVE_ID)) << "polls between the tries";
  // Nine tries of a pause and an answer time (0.17 s here): a generous bound against the polls
  // (each another answer time) that would double it.
  EXPECT_LT(seconds, 9 * 0.17 * 3) << seconds;
  // The polling goes on once the read is over.
  const size_t after = line_.Requests(7).size();
  ASSERT_TRUE(testsupport::Eventually([&] { return line_.Requests(7).size() > after; }));
}

// A close while the service information is being read off the reading thread ends the read after
// the try in flight, instead of pausing on through the tries left; a stop of the reading thread
// while that thread reads it does the same.
TEST_F(D35Rs485Test, CloseOrStopEndsTheServiceInformationReadWithinOneTry) {
  timeouts_->modbusAnswerMs = 200;
  timeouts_->readLoopPauseMs = 10;
  timeouts_->q7IdPauseMs = 2000;  // the tries left would take 16 s
  timeouts_->q7StatePollMs = 10;
  timeouts_->threadStopRoundMs = 100;
  const auto tries = [&] {
    size_t n = 0;
    for (const Bytes& r : line_.Requests(7)) n += !r.empty() && r[0] == q7::REPORT_SLAVE_ID;
    return n;
  };
  // Off the reading thread (a window's worker): the device answers all but REPORT_SLAVE_ID.
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return listener_.Data().size() >= 5; }));
  model_->SetFault(q7::REPORT_SLAVE_ID, Q7DeviceModel::Fault::NoAnswer, 0);
  std::atomic<bool> done{false};
  std::atomic<int32_t> rc{-100};
  std::thread worker([&] {
    ServiceInfoBytes info{};
    rc = decoder_->ReadFullID(info);
    done = true;
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return tries() >= 1; }));
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::Eventually([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(rc.load(), RET_CODE_END_POTOK);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  EXPECT_EQ(tries(), 1u);

  // On the reading thread: the device says its service information is ready and never gives it.
  const size_t before = tries();
  model_->SetServiceInfoReady(true);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return tries() >= before + 1; }));
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_EQ(decoder_->Thread(), nullptr) << "the thread ended within its stop wait";
  EXPECT_LE(tries(), before + 2);
}

// Three decoders at three addresses on one line, polled at once through the one manager: each
// gets its own device's values; a silent address reports its loss alone.
// A D35 that answers late for a spell, in its bring-up and again while it is polled: one, two or
// five answers past their requests' time-out, each while the next request waits, some of them
// refusals. The polls go on with the device's own answers soon after it answers promptly again,
// with the version and the multiplier it has. (The manager once took whatever came first after a
// request for its answer: a late answer of the same shape was read as the next request's.)
class D35LateAnswersTest : public D35Rs485Test,
                           public ::testing::WithParamInterface<bringuptest::LateCase> {};

TEST_P(D35LateAnswersTest, PollsGoOnSoonAfterTheDeviceAnswersPromptlyAgain) {
  ReadyToPoll();
  timeouts_->lateAnswerWindowMs = 300;
  line_.Late().Hold(bringuptest::LateSpell(GetParam(), timeouts_->modbusAnswerMs));
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, line_.Late(), BigEndian(), listener_, 10);
  if (HasFatalFailure()) return;
  // The same while the device is polled.
  line_.Late().Hold(bringuptest::LateSpell(GetParam(), timeouts_->modbusAnswerMs));
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, line_.Late(), BigEndian(), listener_, 10);
}

INSTANTIATE_TEST_SUITE_P(Spells, D35LateAnswersTest, ::testing::ValuesIn(bringuptest::AllLateCases()),
                         [](const ::testing::TestParamInfo<bringuptest::LateCase>& info) {
                           return bringuptest::LateCaseName(info.param);
                         });

TEST(D35Rs485Line, ThreeAddressesOnOneLine) {
  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  ShortLinePolls(*timeouts);
  timeouts->modbusAnswerMs = 300;
  RtuLineSim line({.comNumber = kD35Com});
  std::shared_ptr<Q7DeviceModel> models[3];
  for (int i = 0; i < 3; ++i) {
    models[i] = ReadyBigEndianModel();
    line.AddDevice(static_cast<uint8_t>(i + 1), models[i]);
  }
  ASSERT_TRUE(line.Start());
  DecoderParams params[3];
  RecordingListener listeners[3];
  std::unique_ptr<TDecoderD35> decoders[3];
  for (int i = 0; i < 3; ++i) {
    decoders[i] = CreateD35Decoder(static_cast<uint32_t>(i + 1), static_cast<uint8_t>(i + 1), kD35Com,
                                   kSettings, 0, &params[i]);
    // The polled torque word and its exponent, the first two words of the value block.
    const uint16_t values = decoders[i]->GetInputRegisterAddress(q7::kInputValues);
    models[i]->SetInputRegister(values, static_cast<uint16_t>(100 * (i + 1)));
    models[i]->SetInputRegister(static_cast<uint16_t>(values + 1), 0);
    uint32_t connected = 0;
    decoders[i]->AddListener(&listeners[i], connected);
    ASSERT_EQ(decoders[i]->Open(0, 1), RET_CODE_OK);
  }
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(testsupport::Eventually([&] { return listeners[i].Data().size() >= 5; })) << i;
  }
  std::vector<float> firsts;
  for (int i = 0; i < 3; ++i) {
    const auto data = listeners[i].Data();
    for (const auto& r : data) ASSERT_FLOAT_EQ(r.Values[0], data.front().Values[0]) << i;
    firsts.push_back(data.front().Values[0]);
  }
  EXPECT_NE(firsts[0], firsts[1]);
  EXPECT_NE(firsts[1], firsts[2]);
  EXPECT_FLOAT_EQ(firsts[1], 2 * firsts[0]);
  EXPECT_FLOAT_EQ(firsts[2], 3 * firsts[0]);
  const auto offs = [&](int i) {
    size_t n = 0;
    for (const auto& m : listeners[i].Messages()) n += m.code == MESSAGE_DECODER_OFF;
    return n;
  };
  line.SetFault(2, RtuLineSim::Fault::Silent);
  ASSERT_TRUE(testsupport::Eventually([&] { return offs(1) == 1; }));
  const size_t d0 = listeners[0].Data().size();
  const size_t d2 = listeners[2].Data().size();
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return listeners[0].Data().size() > d0 + 3 && listeners[2].Data().size() > d2 + 3; }));
  EXPECT_EQ(offs(0), 0u);
  EXPECT_EQ(offs(1), 1u);
  EXPECT_EQ(offs(2), 0u);
  // Closing one keeps the rest.
  decoders[1]->Close();
  const size_t e0 = listeners[0].Data().size();
  ASSERT_TRUE(testsupport::Eventually([&] { return listeners[0].Data().size() > e0 + 3; }));
  EXPECT_EQ(line.BadRequestBytes(), 0u);
  for (auto& d : decoders) d->Close();
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 0);
}

// The RS-485 indicator beside a D35 on the same line: its own differences, the device filters
// and corrects, and it is polled like the decoder.
TEST_F(D35Rs485Test, IndicatorBesideTheDecoder) {
  ShortPolls();
  auto indicatorModel = ReadyBigEndianModel();
  line_.AddDevice(8, indicatorModel);
  DecoderParams params;
  auto indicator = CreateIndicator485(2, 8, kD35Com, kSettings, 0, &params);
  EXPECT_EQ(indicator->UseSoftwareFilter.load(), 0);
  EXPECT_EQ(indicator->SoftwareCorrection.load(), 0);
  EXPECT_EQ(decoder_->UseSoftwareFilter.load(), 1);
  DecoderDifferences d35{};
  DecoderDifferences i485{};
  decoder_->GetDecoderDifferences(d35);
  indicator->GetDecoderDifferences(i485);
  EXPECT_EQ(d35.DifferencesCode1, 5u);
  EXPECT_EQ(d35.SamplesPerBlock, 240u);
  EXPECT_EQ(d35.DifferencesCode2, 5u);
  EXPECT_EQ(d35.DecoderKind, 11u);
  EXPECT_EQ(i485.DifferencesCode1, 2u);
  EXPECT_EQ(i485.SamplesPerBlock, 240u);
  EXPECT_EQ(i485.DifferencesCode2, 30u);
  EXPECT_EQ(i485.DecoderKind, 17u);
  RecordingListener listener;
  uint32_t connected = 0;
  indicator->AddListener(&listener, connected);
  model_->SetTransducerOn(true);
  model_->SetServiceInfoReady(true);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_EQ(indicator->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(
      testsupport::Eventually([&] { return listener.Data().size() >= 3 && listener_.Data().size() >= 3; }));
  indicator->Close();
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 1);
}

// A type-24 channel without the VCOM protocol runs on its own port at 921,000 baud, through a
// manager of its own, beside the shared line.
TEST_F(D35Rs485Test, IndicatorOnItsOwnPortBesideTheLine) {
  ShortPolls();
  RtuLineSim own({.comNumber = 6});
  auto ownModel = ReadyBigEndianModel();
  own.AddDevice(1, ownModel);
  ASSERT_TRUE(own.Start());
  model_->SetTransducerOn(true);
  model_->SetServiceInfoReady(true);
  DecoderParams params;
  auto indicator = CreateIndicator485(2, 1, 6, kOwnPortRs485Settings, 0, &params);
  RecordingListener listener;
  uint32_t connected = 0;
  indicator->AddListener(&listener, connected);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_EQ(indicator->Open(0, 1), RET_CODE_OK);
  ASSERT_NE(indicator->Manager(), decoder_->Manager());
  ASSERT_TRUE(
      testsupport::Eventually([&] { return listener.Data().size() >= 3 && listener_.Data().size() >= 3; }));
  const auto applied = platform::LastAppliedSerialSettings(own.SlavePath());
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->baudRate, 921000u);
  EXPECT_TRUE(line_.Requests(1).empty());  // nothing of it on the shared line
  indicator->Close();
  EXPECT_EQ(ModbusManagerUsers(6), 0);
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 1);
}

}  // namespace

namespace {

// Types 11, 17 and 23 made by the factory at three addresses on one line, polled at once, while a
// fourth thread sends its own requests through the first of them: each channel gets its own
// device's values, only whole frames reach the line, a silent address reports its loss alone and
// once, closing one keeps the rest, pulling the adapter out stops all three once and putting it
// back brings all three up again. A type-24 channel without VComProtocolType runs beside them on
// its own port.
TEST(D35Rs485Line, ThreeTypesOnOneLineAndOneOnItsOwnPort) {
  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  // The answer wait stays the program's own (2 s): every request here but the silent address's must
  // be answered, and a shortened wait lets the test machine's load time an answer out (300 ms, and
  // 1 s on the port of its own, did under the sanitizers beside busy loops).
  ShortLinePolls(*timeouts);
  RtuLineSim line({.comNumber = kD35Com});
  RtuLineSim own({.comNumber = 6});
  struct Channel {
    int32_t type;
    uint8_t address;
    bool six;
  };
  const Channel channels[4] = {{kTypeD35Rs485, 1, false},
                               {kTypeIndicatorD31Rs485, 2, false},
                               {kTypeD38Rs485, 3, true},
                               {kTypeIndicatorD31Vcom, 1, false}};
  std::shared_ptr<Q7DeviceModel> models[4];
  for (int i = 0; i < 4; ++i) {
    Q7DeviceModel::Config config = channels[i].six ? Q7DeviceModel::SixComponent(2, true) : BigEndian();
    models[i] = std::make_shared<Q7DeviceModel>(config);
    // Value words from input register 0, exponents 0: a channel's values are 100 x its number.
    for (uint16_t c = 0; c < (channels[i].six ? 6 : 1); ++c)
      models[i]->SetInputRegister(c, static_cast<uint16_t>(100 * (i + 1) + c));
    if (channels[i].six) {
      for (uint16_t c = 0; c < 6; ++c) models[i]->SetInputRegister(static_cast<uint16_t>(6 + c), 0);
    } else {
      models[i]->SetInputRegister(1, 0);
    }
    (i < 3 ? line : own).AddDevice(channels[i].address, models[i]);
  }
  ASSERT_TRUE(line.Start());
  ASSERT_TRUE(own.Start());
  DecoderParams params[4];
  RecordingListener listeners[4];
  std::unique_ptr<TDecoder> decoders[4];
  for (int i = 0; i < 4; ++i) {
    params[i].DecoderType = static_cast<uint8_t>(channels[i].type);
    params[i].VComProtocolType = 0;
    DecoderConstructionArgs args;
    args.ModbusDeviceAddress = channels[i].address;
    args.ComPortNumber = static_cast<uint8_t>(i < 3 ? kD35Com : 6);
    args.PortSettings.Speed = 115200;
    decoders[i] = CreateDecoderOfType(channels[i].type, static_cast<uint32_t>(i + 1), 0, &params[i], args);
    ASSERT_NE(decoders[i], nullptr) << i;
    uint32_t connected = 0;
    decoders[i]->AddListener(&listeners[i], connected);
    ASSERT_EQ(decoders[i]->Open(0, 1), RET_CODE_OK);
  }
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 3);
  EXPECT_EQ(ModbusManagerUsers(6), 1);
  // The manager's thread configures its port: read the locked record of the port's path, not the
  // port object that thread writes.
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return platform::LastAppliedSerialSettings(own.SlavePath()).has_value(); }));
  EXPECT_EQ(platform::LastAppliedSerialSettings(own.SlavePath())->baudRate, 921000u);

  // A fourth thread beside the three polling threads.
  std::atomic<bool> stopSender{false};
  std::atomic<size_t> sent{0};
  std::atomic<size_t> failed{0};
  std::thread sender([&] {
    while (!stopSender) {
      std::array<uint8_t, 64> answer{};
      int32_t length = 0;
      const int32_t rc = decoders[0]->SendRequest(kReadFactor, answer, length);
      ++sent;
      if (rc != RET_CODE_OK || length != 4) ++failed;
    }
  });
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(testsupport::Eventually([&] { return listeners[i].Data().size() >= 5; })) << i;
    for (const auto& r : listeners[i].Data()) {
      for (int c = 0; c < (channels[i].six ? 6 : 1); ++c)
        ASSERT_FLOAT_EQ(r.Values[c], 100.0f * (i + 1) + c) << i;
    }
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return sent.load() >= 20; }));
  stopSender = true;
  sender.join();
  EXPECT_EQ(failed.load(), 0u);
  EXPECT_EQ(line.BadRequestBytes(), 0u);

  // A silent address: message 6 for it alone, once. Each of its requests holds the shared line for
  // the whole answer wait, so the other two channels get a turn a wait apart: the limits here
  // bound that slower line (a loaded machine took over the generous default for their records).
  constexpr std::chrono::milliseconds kSilentLineLimit = 3 * testsupport::kGenerousWait;
  line.SetFault(2, RtuLineSim::Fault::Silent);
  ASSERT_TRUE(testsupport::Eventually([&] { return CountOf(listeners[1], MESSAGE_DECODER_OFF) == 1; },
                                      kSilentLineLimit));
  const size_t d0 = listeners[0].Data().size();
  const size_t d2 = listeners[2].Data().size();
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return listeners[0].Data().size() > d0 + 3 && listeners[2].Data().size() > d2 + 3; },
      kSilentLineLimit));
  const size_t silentRequests = line.Requests(2).size();
  ASSERT_TRUE(testsupport::Eventually([&] { return line.Requests(2).size() >= silentRequests + 3; },
                                      kSilentLineLimit));
  EXPECT_EQ(CountOf(listeners[1], MESSAGE_DECODER_OFF), 1u);
  for (int i : {0, 2, 3}) EXPECT_EQ(CountOf(listeners[i], MESSAGE_DECODER_OFF), 0u) << i;
  line.ClearFaults();
  ASSERT_TRUE(testsupport::Eventually([&] { return CountOf(listeners[1], MESSAGE_DECODER_ON) == 2; },
                                      kSilentLineLimit));

  // Closing one keeps the rest.
  decoders[1]->Close();
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 2);
  const size_t e0 = listeners[0].Data().size();
  const size_t e2 = listeners[2].Data().size();
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return listeners[0].Data().size() > e0 + 3 && listeners[2].Data().size() > e2 + 3; }));

  // The adapter pulled out: both channels left on the line stop once; the one on its own port
  // goes on. Put back, both come up again.
  line.PullOut();
  for (int i : {0, 2}) {
    ASSERT_TRUE(testsupport::Eventually([&] { return CountOf(listeners[i], MESSAGE_DECODER_OFF) >= 1; }))
        << i << " " << CountOf(listeners[i], MESSAGE_DECODER_OFF);
  }
  const size_t f3 = listeners[3].Data().size();
  ASSERT_TRUE(testsupport::Eventually([&] { return listeners[3].Data().size() > f3 + 3; }));
  ASSERT_TRUE(line.PutBack());
  for (int i : {0, 2}) {
    ASSERT_TRUE(testsupport::Eventually([&] { return CountOf(listeners[i], MESSAGE_DECODER_ON) == 2; })) << i;
    const size_t g = listeners[i].Data().size();
    ASSERT_TRUE(testsupport::Eventually([&] { return listeners[i].Data().size() > g + 3; })) << i;
    EXPECT_EQ(CountOf(listeners[i], MESSAGE_DECODER_OFF), 1u) << i;
  }
  EXPECT_EQ(CountOf(listeners[3], MESSAGE_DECODER_OFF), 0u);
  for (auto& d : decoders) d->Close();
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 0);
  EXPECT_EQ(ModbusManagerUsers(6), 0);
}

// A request in flight when the adapter is pulled out gives 1 to its sender, and so does every
// request while the port is gone (a channel closed meanwhile stops at once); the next request is
// served once the port is listed again.
TEST(D35Rs485Line, PullOutGivesTheRequestInFlightOne) {
  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  timeouts->modbusAnswerMs = 60000;
  RtuLineSim line({.comNumber = kD35Com});
  line.AddDevice(7, std::make_shared<Q7DeviceModel>(BigEndian()));
  ASSERT_TRUE(line.Start());
  DecoderParams params;
  auto d = CreateD35Decoder(1, 7, kD35Com, kSettings, 0, &params);
  ASSERT_EQ(d->Open_Short(), RET_CODE_OK);
  line.SetFault(7, RtuLineSim::Fault::Silent);
  std::atomic<int32_t> rc{-100};
  std::thread sender([&] { rc = Send(*d, kReadFactor).rc; });
  ASSERT_TRUE(testsupport::Eventually([&] { return line.Requests(7).size() == 1; }));
  line.PullOut();
  sender.join();
  EXPECT_EQ(rc.load(), RET_CODE_DECODER_OFF);
  // A polling channel closed while the adapter is out is not held up by it.
  DecoderParams pollerParams;
  auto poller = CreateD35Decoder(2, 8, kD35Com, kSettings, 0, &pollerParams);
  ASSERT_EQ(poller->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(testsupport::Eventually([&] { return poller->Thread() != nullptr; }));
  EXPECT_EQ(poller->Close(), RET_CODE_OK);
  EXPECT_EQ(ModbusManagerUsers(kD35Com), 1);
  line.ClearFaults();
  ASSERT_TRUE(line.PutBack());
  ASSERT_TRUE(testsupport::Eventually([&] { return Send(*d, kReadFactor).rc == RET_CODE_OK; }));
  d->Close();
}

}  // namespace
