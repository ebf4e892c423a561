// TDecoderD31 end to end on the serial device simulator (a pty pair mapped to COM3 in a temporary
// registry, the Q7 register model behind it): bring-up messages, the model's samples at their
// times, the adapter pulled out and put back, the important-operation pair, closing while the
// reading thread waits, and the construction table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d31.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/serial_device_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/exception_answers.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::SerialDeviceSim;
using testsupport::Eventually;

size_t CountD31(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// ---- Construction -----------------------------------------------------------------------------------

TEST(D31ConstructionTest, FactorSamplesAndBlockLengths) {
  const struct {
    uint32_t baud;
    uint16_t factor;       // configured
    uint16_t chosen;       // in DecoderParams afterwards
    uint32_t samples;      // per block
    uint32_t blockLength;  // L of the data block
  } rows[] = {
      {115200, 0, 1, 240, 486}, {9600, 0, 20, 12, 30},   {12345, 0, 100, 2, 10},   {2400, 0, 520, 1, 8},
      {128000, 0, 1, 240, 486}, {57600, 0, 2, 120, 246}, {115200, 520, 520, 1, 8}, {115200, 7, 7, 34, 74},
  };
  testsupport::TempEnvironment env;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.baud << " " << row.factor);
    DecoderParams params;
    params.AveragingFactor = row.factor;
    params.SpeedMeasurementPeriod = 500;
    auto d = CreateD31Decoder(1, 30, D31PortSettings{row.baud, 8, 0, 0}, 0, &params);
    EXPECT_EQ(params.AveragingFactor, row.chosen);
    EXPECT_EQ(d->GetChannelValues().AveragingFactor, row.chosen);
    // Everything derived from the factor uses the chosen one.
    EXPECT_EQ(d->RecordsPerPacket, TDecoder::RecordsPerPacketFor(row.chosen));
    EXPECT_FLOAT_EQ(d->Stream.NominalSamplePeriod.load(), static_cast<float>(row.chosen * 0.0002));
    EXPECT_EQ(d->SamplesPerBlock, row.samples);
    EXPECT_EQ(d->DataBlockLength(), row.blockLength);
    EXPECT_EQ(d->LinkBufferLength(), row.blockLength + 5);
    EXPECT_EQ(d->PauseDuration(), 100u);
  }
  // Float mode halves the samples: 120 of 4 bytes at factor 1.
  EXPECT_EQ(TDecoderD31::DataBlockLengthFor(1, true), 486u);
  EXPECT_EQ(TDecoderD31::SamplesPerBlockFor(1, true), 120u);
  EXPECT_EQ(TDecoderD31::SamplesPerBlockFor(520, true), 1u);
  DecoderParams params;
  params.AveragingFactor = 1;
  auto d = CreateD31Decoder(1, 30, D31PortSettings{}, 0, &params);
  d->CalculateBlockSize(1, 1);
  EXPECT_EQ(d->DataBlockLength(), 486u);
  d->CalculateBlockSize(0, 1);
  EXPECT_EQ(d->DataBlockLength(), 486u);  // 240 int16 samples + 6
}

// ---- End to end -------------------------------------------------------------------------------------

template <class Param>
class D31Fixture : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    timeouts_->serialConnectWaitMs = 200;
    params_.DecoderType = kTypeD31Rs232;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
  }
  void TearDown() override {
    listener_.Release();
    decodertest::CloseChannel(decoder_, listener_);
    sim_.reset();
  }
  void StartDevice(uint16_t factor) {
    Q7DeviceModel::Config config;
    config.samplesPerBlock = TDecoderD31::SamplesPerBlockFor(factor, false);
    model_ = std::make_shared<Q7DeviceModel>(config);
    sim_ = std::make_unique<SerialDeviceSim>(model_, SerialDeviceSim::Config{3, false, 0});
    ASSERT_TRUE(sim_->Start());
  }
  void MakeD31(uint16_t factor) {
    params_.AveragingFactor = factor;
    decoder_ = CreateD31Decoder(1, 3, D31PortSettings{115200, 8, 0, 0}, 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
  }
  // The values from index `from` on are a run of the model's samples (times 10^MomentExp), in
  // order and without a gap, and every time rises.
  void ExpectRunOfModelSamples(size_t from, size_t count) {
    const std::vector<DecoderDataRecord> data = listener_.Data();
    ASSERT_GE(data.size(), from + count);
    const uint64_t made = model_->SamplesMade() + 100000;
    const auto value = [&](uint64_t k) { return static_cast<float>(model_->Sample(k)) * 0.01f; };
    uint64_t first = made;
    for (uint64_t k = 0; k < made; ++k) {
      bool all = true;
      for (size_t j = 0; j < 40 && all; ++j) all = std::fabs(data[from + j].Values[0] - value(k + j)) < 1e-4f;
      if (all) {
        first = k;
        break;
      }
    }
    ASSERT_LT(first, made) << "the values are not a run of the model's samples";
    for (size_t j = 0; j < count; ++j) ASSERT_NEAR(data[from + j].Values[0], value(first + j), 1e-4) << j;
  }
  void ExpectTimesRise() {
    const std::vector<DecoderDataRecord> data = listener_.Data();
    for (size_t j = 1; j < data.size(); ++j) ASSERT_GT(data[j].Time, data[j - 1].Time) << j;
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  DecoderParams params_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<SerialDeviceSim> sim_;
  HoldingListener listener_;
  std::unique_ptr<TDecoderD31> decoder_;
};

using D31SerialTest = D31Fixture<uint16_t>;

TEST_P(D31SerialTest, StreamsPullsOutPutsBackAndCloses) {
  const uint16_t factor = GetParam();
  StartDevice(factor);
  MakeD31(factor);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);

  // Bring-up: 7, then 5, then 2, then the samples.
  ASSERT_TRUE(Eventually([&] { return CountD31(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID) >= 1; }));
  const std::vector<int32_t> codes = listener_.MessageCodes();
  const auto at = [&](int32_t code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  EXPECT_LT(at(MESSAGE_DECODER_ON), at(MESSAGE_DATCHIK_ON));
  EXPECT_LT(at(MESSAGE_DATCHIK_ON), at(MESSAGE_POLUCHEN_ID));
  EXPECT_EQ(decoder_->ServiceInfoCopy(), model_->ServiceInfo());
  const size_t want = factor == 1 ? 600 : 40;
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= want; }));
  ExpectRunOfModelSamples(0, want);
  if (HasFatalFailure()) return;
  EXPECT_EQ(decoder_->CurrentLink()->DataBlockLength(), static_cast<int32_t>(decoder_->DataBlockLength()));
  EXPECT_EQ(sim_->BadRequestBytes(), 0u);

  // Pulled out: message 6 once, no more data.
  sim_->PullOut();
  ASSERT_TRUE(Eventually([&] { return CountD31(listener_.MessageCodes(), MESSAGE_DECODER_OFF) == 1; }));
  ASSERT_TRUE(Eventually([&] { return params_.DecoderOff.load() == 1; }));
  const size_t stopped = listener_.DataCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a repeated 6 that must not come
  EXPECT_EQ(CountD31(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 1u);
  EXPECT_EQ(listener_.DataCount(), stopped);

  // Put back: a second 7 and data again, the times still rising across the gap.
  ASSERT_TRUE(sim_->PutBack());
  ASSERT_TRUE(Eventually([&] { return CountD31(listener_.MessageCodes(), MESSAGE_DECODER_ON) == 2; }));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= stopped + want; }));
  EXPECT_EQ(CountD31(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 1u);
  ExpectRunOfModelSamples(stopped, want);
  ExpectTimesRise();

  // Close: device stopped, link and thread gone within the stop wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_EQ(decoder_->Thread(), nullptr);
  EXPECT_EQ(decoder_->CurrentLink(), nullptr);
  EXPECT_FALSE(model_->Streaming());
}

INSTANTIATE_TEST_SUITE_P(Factors, D31SerialTest, ::testing::Values<uint16_t>(1, 20),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return "Factor" + std::to_string(info.param);
                         });

TEST_F(D31SerialTest, ImportantOperationPairRedoesTheBringUp) {
  StartDevice(1);
  MakeD31(1);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }));

  EXPECT_EQ(decoder_->ImportantOperationBeginPrepare(), RET_CODE_OK);
  EXPECT_EQ(decoder_->Thread(), nullptr);
  EXPECT_FALSE(model_->Coil(1));  // streaming off
  EXPECT_FALSE(model_->Coil(0));  // measuring off
  const size_t before = listener_.DataCount();

  EXPECT_EQ(decoder_->ImportantOperationEndPrepare(), RET_CODE_OK);
  ASSERT_NE(decoder_->Thread(), nullptr);
  ASSERT_TRUE(Eventually([&] { return CountD31(listener_.MessageCodes(), MESSAGE_DECODER_ON) == 2; }));
  ASSERT_TRUE(Eventually([&] { return CountD31(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID) == 2; }));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 300; }));
  EXPECT_TRUE(model_->Coil(1));
  ExpectTimesRise();
}

// Answers that reach the program over 0.2 s after their request (a reader thread that waits for the
// CPU on a busy machine) are answers all the same: the channel comes up once, with no loss told,
// and streams. (The answer time of 200 ms once made every such request fail, and the channel told
// "Декодер отключился" and "Декодер подключился" with nothing done to it.) The device answers just
// later than those 200 ms, so that the rest of the program's own 600 ms is the margin for the test
// machine's load, which comes on top of the delay (400 ms, and 250 ms, left too little of it under
// the sanitizers beside busy loops).
TEST_F(D31SerialTest, AnswersTakenLateOnABusyMachineAreNoLoss) {
  StartDevice(1);
  sim_->SetAnswerDelayMs(210);
  MakeD31(1);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }))
      << "messages " << ::testing::PrintToString(listener_.MessageCodes());
  const std::vector<int32_t> codes = listener_.MessageCodes();
  EXPECT_EQ(CountD31(codes, MESSAGE_DECODER_ON), 1u);
  EXPECT_EQ(CountD31(codes, MESSAGE_DECODER_OFF), 0u) << ::testing::PrintToString(codes);
}

// A reading thread that does not get the CPU (a loaded machine) while the device streams and then
// falls silent past the silence limit, so that the line's reader releases the waiters and opens the
// port again: the blocks that came before the silence still reach the channel once the thread runs,
// every one of them. (The silence once dropped the blocks the reading thread had not yet taken.)
TEST_F(D31SerialTest, BlocksThatCameBeforeASilenceReachALateReadingThread) {
  timeouts_->serialSilenceMs = 300;
  StartDevice(1);
  MakeD31(1);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }));
  const std::shared_ptr<TSerialExchange> link = decoder_->CurrentLink();
  ASSERT_NE(link, nullptr);

  listener_.HoldNext();
  ASSERT_TRUE(Eventually([&] { return listener_.Held(); }));
  ASSERT_TRUE(Eventually([&] { return link->QueuedCount() >= 8; })) << link->QueuedCount();
  const uint64_t openings = link->Openings();
  sim_->SetSilent(true);
  ASSERT_TRUE(Eventually([&] { return link->Openings() > openings; })) << "the silence was not noticed";
  const uint64_t sent = sim_->StreamMessagesSent();
  const size_t queued = link->QueuedCount();
  listener_.Release();

  TPotokReadD31* thread = decoder_->Thread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(Eventually([&] { return thread->MessagesProcessed() >= sent; }))
      << "blocks sent " << sent << ", taken " << thread->MessagesProcessed() << ", queued after the silence "
      << queued;
  EXPECT_EQ(thread->MessagesProcessed(), sent);
  ExpectRunOfModelSamples(0, listener_.DataCount());
  ExpectTimesRise();
}

// A device error answer fails its request only: no restart with messages 6 and 7, the port and
// the stream stay.
TEST_F(D31SerialTest, ExceptionAnswersLeaveTheChannelRunning) {
  StartDevice(1);
  MakeD31(1);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }));
  const uint64_t openings = decoder_->CurrentLink()->Openings();
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_);
  EXPECT_EQ(decoder_->CurrentLink()->Openings(), openings);
}

// A D31 that answers late for a spell: one, two or five answers of its bring-up come past their
// requests' time-out, each while the next request waits, some of them refusals. Once it answers
// promptly again, data come soon, read with the firmware version and the multiplier it has, the
// values the model's samples.
class D31LateAnswersTest : public D31Fixture<bringuptest::LateCase> {};

TEST_P(D31LateAnswersTest, DataSoonAfterTheDeviceAnswersPromptlyAgain) {
  timeouts_->rs232AnswerMs = 300;
  timeouts_->lateAnswerWindowMs = 300;
  StartDevice(1);
  sim_->Late().Hold(bringuptest::LateSpell(GetParam(), timeouts_->rs232AnswerMs));
  MakeD31(1);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, sim_->Late(), Q7DeviceModel::Config{}, listener_);
  ExpectRunOfModelSamples(0, 50);
}

INSTANTIATE_TEST_SUITE_P(Spells, D31LateAnswersTest, ::testing::ValuesIn(bringuptest::AllLateCases()),
                         [](const ::testing::TestParamInfo<bringuptest::LateCase>& info) {
                           return bringuptest::LateCaseName(info.param);
                         });

TEST_F(D31SerialTest, CloseWhileTheThreadWaitsForThePortJoinsItAtOnce) {
  MakeD31(1);  // no device: COM3 is never listed
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_NE(decoder_->Thread(), nullptr);
  ASSERT_TRUE(Eventually([&] { return decoder_->CurrentLink()->ConnectionWaiters() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  // Well inside one stop round: the thread's wait ends on its stop, not on a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(decoder_->Thread(), nullptr);
  EXPECT_EQ(CountD31(listener_.MessageCodes(), MESSAGE_DECODER_ON), 0u);
}

TEST_F(D31SerialTest, SynchronousOpeningIsBoundedAndWorksWithADevice) {
  MakeD31(1);
  // No port: 1 after the bounded wait, for both openings.
  EXPECT_EQ(decoder_->Open(0, 0), 1);
  EXPECT_EQ(decoder_->Open_Short(), 1);
  decoder_->Close();

  StartDevice(1);
  ASSERT_EQ(decoder_->Open(0, 0), RET_CODE_OK);
  EXPECT_EQ(params_.DecoderOff.load(), 0);
  EXPECT_TRUE(model_->Coil(0));  // measuring
  EXPECT_EQ(decoder_->Thread(), nullptr);
  decoder_->Close();
  EXPECT_FALSE(model_->Coil(0));
  ASSERT_EQ(decoder_->Open_Short(), RET_CODE_OK);
  EXPECT_EQ(params_.DecoderOff.load(), 0);
}

}  // namespace
