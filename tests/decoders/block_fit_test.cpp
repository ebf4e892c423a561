// Data blocks a streaming decoder cannot use: the judgement of a block against the one asked for
// and the watch that says when to tell the channel (tables), then TDecoderD31 on a pty against the
// serial unit simulator: blocks of a length no factor gives, blocks of another averaging factor and
// frames of an unknown code are each said once, counted in the decoder's differences and dropped,
// and data flow once the blocks fit; and the device_sim RS-232 unit streams what the decoder
// expects at the factor it sets.
#include "decoders/block_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "decoders/q7/decoder_d31.h"
#include "devicesim/demo_units.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/serial_device_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::DemoUnit;
using devicesim::Q7DeviceModel;
using devicesim::SerialDeviceSim;
using testsupport::Eventually;
using Kind = BlockJudgement::Kind;
using Say = TBlockFitWatch::Say;

size_t CountCode(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// ---- The judgement and the watch ----------------------------------------------------------------------

TEST(BlockFitJudgement, CodeAndLengthAgainstTheBlockAskedFor) {
  const struct {
    uint8_t code;
    uint32_t length;
    uint32_t expected;
    bool floatMode;
    Kind kind;
    uint32_t deviceFactor;
  } rows[] = {
      {100, 486, 486, false, Kind::Fits, 0},         // factor 1: 240 int16 samples
      {100, 60, 486, false, Kind::WrongLength, 0},   // 27 samples (a D34's block): no factor gives it
      {100, 246, 486, false, Kind::OtherFactor, 2},  // 120 samples
      {100, 486, 246, false, Kind::OtherFactor, 1},  // asked 2, the device sends at 1
      {100, 30, 486, false, Kind::OtherFactor, 19},  // 12 samples: 19 and 20 give it, the smaller
      {100, 8, 486, false, Kind::OtherFactor, 121},  // one sample
      {100, 7, 486, false, Kind::WrongLength, 0},    // odd: no whole int16 sample
      {100, 246, 486, true, Kind::OtherFactor, 2},   // float: 60 samples of 4 bytes
      {100, 126, 486, true, Kind::OtherFactor, 4},   // float: 30 samples
      {100, 486, 486, true, Kind::Fits, 0},          // float at factor 1: 120 x 4 + 6
      {101, 12, 486, false, Kind::NotData, 0},       // speed
      {102, 8, 486, false, Kind::NotData, 0},        // temperature
      {103, 10, 486, false, Kind::NotData, 0},       // message list
      {107, 24, 486, false, Kind::NotData, 0},       // complex record
      {104, 10, 486, false, Kind::WrongCode, 0},     // no stream message has it
      {127, 486, 486, false, Kind::WrongCode, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.code) << " L=" << r.length << " expected " << r.expected
                                    << (r.floatMode ? " float" : ""));
    const BlockJudgement j =
        JudgeBlock(r.code, r.length, r.expected, r.floatMode, &TDecoderD31::DataBlockLengthFor);
    EXPECT_EQ(j.kind, r.kind);
    EXPECT_EQ(j.deviceFactor, r.deviceFactor);
  }
}

TEST(BlockFitWatch, SaysOncePerRunAndAgainAfterTheBlocksFit) {
  const BlockJudgement fits{Kind::Fits, 0};
  const BlockJudgement wrong{Kind::WrongLength, 0};
  const BlockJudgement code{Kind::WrongCode, 0};
  const BlockJudgement other{Kind::OtherFactor, 2};
  const BlockJudgement speed{Kind::NotData, 0};
  const struct Step {
    BlockJudgement judgement;
    Say say;
    uint64_t counted;
    uint32_t deviceFactor;
  } steps[] = {
      {fits, Say::Nothing, 0, 0},   {speed, Say::Nothing, 0, 0},
      {wrong, Say::Unusable, 1, 0}, {wrong, Say::Nothing, 2, 0},
      {other, Say::Nothing, 3, 2},  {speed, Say::Nothing, 3, 2},  // the run goes on
      {code, Say::Nothing, 4, 0},   {fits, Say::FitsAgain, 4, 0},
      {fits, Say::Nothing, 4, 0},   {other, Say::FactorDiffers, 5, 2},
      {other, Say::Nothing, 6, 2},  {fits, Say::FitsAgain, 6, 0},
      {code, Say::Unusable, 7, 0},
  };
  TBlockFitWatch watch;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(watch.Take(steps[i].judgement), steps[i].say);
    EXPECT_EQ(watch.UnusableBlocks(), steps[i].counted);
    EXPECT_EQ(watch.DeviceFactor(), steps[i].deviceFactor);
  }
  EXPECT_TRUE(watch.Reported());
  watch.Restart();
  EXPECT_EQ(watch.UnusableBlocks(), 0u);
  EXPECT_FALSE(watch.Reported());
  EXPECT_EQ(watch.Take(wrong), Say::Unusable);
}

// ---- D31 on a pty -----------------------------------------------------------------------------------

class D31BlockFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    timeouts_->serialConnectWaitMs = 200;
    params_.DecoderType = kTypeD31Rs232;
    params_.SpeedMeasurementPeriod = 500;
  }
  void TearDown() override {
    decodertest::CloseChannel(decoder_, listener_);
    sim_.reset();
  }
  void Start(std::shared_ptr<Q7DeviceModel> model, uint16_t factor) {
    model_ = std::move(model);
    sim_ = std::make_unique<SerialDeviceSim>(model_, SerialDeviceSim::Config{3, false, 0});
    ASSERT_TRUE(sim_->Start());
    params_.AveragingFactor = factor;
    decoder_ = CreateD31Decoder(1, 3, D31PortSettings{115200, 8, 0, 0}, 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }
  size_t Said(int32_t code) const { return CountCode(listener_.MessageCodes(), code); }
  DecoderDifferences Differences() {
    DecoderDifferences d;
    EXPECT_EQ(decoder_->GetDecoderDifferences(d), RET_CODE_OK);
    return d;
  }
  // The values from `from` on are a run of the model's samples (times 10^MomentExp, -2).
  void ExpectRunOfModelSamples(size_t from, size_t count) {
    const std::vector<DecoderDataRecord> data = listener_.Data();
    ASSERT_GE(data.size(), from + count);
    const uint64_t made = model_->SamplesMade() + 100000;
    const auto value = [&](uint64_t k) { return static_cast<float>(model_->Sample(k)) * 0.01f; };
    uint64_t first = made;
    for (uint64_t k = 0; k < made && first == made; ++k) {
      bool all = true;
      for (size_t j = 0; j < std::min<size_t>(count, 40) && all; ++j)
        all = std::fabs(data[from + j].Values[0] - value(k + j)) < 1e-4f;
      if (all) first = k;
    }
    ASSERT_LT(first, made) << "the values are not a run of the model's samples";
    for (size_t j = 0; j < count; ++j) ASSERT_NEAR(data[from + j].Values[0], value(first + j), 1e-4) << j;
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  DecoderParams params_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<SerialDeviceSim> sim_;
  RecordingListener listener_;
  std::unique_ptr<TDecoderD31> decoder_;
};

// The user's case: a unit that streams 27-sample blocks to a D31 channel at factor 1.
TEST_F(D31BlockFitTest, BlocksOfAWrongLengthAreSaidOnceCountedAndDataComeOnceTheyFit) {
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});  // 27 samples a block
  model->SetTransducerOn(true);
  Start(model, 1);
  ASSERT_TRUE(Eventually([&] { return Differences().UnusableBlocks >= 30; }));
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 1u);
  EXPECT_EQ(Said(MESSAGE_AVERAGING_FACTOR_DIFFERS), 0u);
  EXPECT_EQ(Said(MESSAGE_BLOCKS_FIT_AGAIN), 0u);
  EXPECT_EQ(listener_.DataCount(), 0u);
  EXPECT_EQ(Differences().DeviceAveragingFactor, 0u);
  EXPECT_GE(decoder_->CurrentLink()->ForeignFrames(), 30u);
  // Before it: the bring-up, so the channel knows the decoder and transducer are there.
  const std::vector<int32_t> codes = listener_.MessageCodes();
  const auto at = [&](int32_t code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  EXPECT_LT(at(MESSAGE_POLUCHEN_ID), at(MESSAGE_UNUSABLE_BLOCKS));

  // The unit sends what the decoder expects: one message that they fit, then the samples.
  model->SetSamplesPerFactor(240);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 600; }));
  EXPECT_EQ(Said(MESSAGE_BLOCKS_FIT_AGAIN), 1u);
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 1u);
  const size_t first = listener_.DataCount() - 600;
  ExpectRunOfModelSamples(first, 600);
  const uint64_t counted = Differences().UnusableBlocks;
  EXPECT_GE(counted, 30u);

  // A new run of unusable blocks is said again.
  model->SetSamplesPerBlock(27);
  ASSERT_TRUE(Eventually([&] { return Said(MESSAGE_UNUSABLE_BLOCKS) == 2; }));
  ASSERT_TRUE(Eventually([&] { return Differences().UnusableBlocks >= counted + 20; }));
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 2u);
  EXPECT_EQ(Said(MESSAGE_DECODER_OFF), 0u);

  // A new opening starts the count afresh.
  decoder_->Close();
  EXPECT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  EXPECT_LT(Differences().UnusableBlocks, counted);
}

TEST_F(D31BlockFitTest, AUnitAtAnotherAveragingFactorIsSaid) {
  // The unit keeps factor 2 whatever the decoder writes; the channel is at 1.
  auto model = devicesim::MakeDemoUnit(DemoUnit::Rs232, 2);
  Start(model, 1);
  ASSERT_TRUE(Eventually([&] { return Differences().UnusableBlocks >= 10; }));
  EXPECT_EQ(model->HoldingRegister(1), 2);
  EXPECT_EQ(Said(MESSAGE_AVERAGING_FACTOR_DIFFERS), 1u);
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 0u);
  EXPECT_EQ(listener_.DataCount(), 0u);
  const DecoderDifferences d = Differences();
  EXPECT_EQ(d.DeviceAveragingFactor, 2u);
  EXPECT_EQ(d.AveragingFactor, 1u);
  // The image the archive and the remote clients get is unchanged by the counters.
  DecoderDifferences parsed;
  ASSERT_TRUE(ParseDecoderDifferences(SerializeDecoderDifferences(d), parsed));
  EXPECT_EQ(parsed.UnusableBlocks, 0u);
  EXPECT_EQ(parsed.AveragingFactor, 1u);

  // Set to the channel's factor on the unit: the blocks fit.
  model->PinAveragingFactor(1);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 600; }));
  EXPECT_EQ(Said(MESSAGE_BLOCKS_FIT_AGAIN), 1u);
  EXPECT_EQ(Said(MESSAGE_AVERAGING_FACTOR_DIFFERS), 1u);
  EXPECT_EQ(Differences().DeviceAveragingFactor, 0u);
}

TEST_F(D31BlockFitTest, FramesOfAnUnknownCodeAreSaidAndCountedWhileDataGoOn) {
  Start(devicesim::MakeDemoUnit(DemoUnit::Rs232), 1);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }));
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 0u);
  // Two frames of code 104 with a good CRC, between the unit's blocks.
  const std::vector<uint8_t> body = {104, 6, 0, 1, 2, 3, 4, 5, 6};
  sim_->Send(sim_->Frame(body));
  sim_->Send(sim_->Frame(body));
  ASSERT_TRUE(
      Eventually([&] { return Differences().UnusableBlocks == 2 && Said(MESSAGE_BLOCKS_FIT_AGAIN) == 1; }));
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 1u);
  const size_t before = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 300; }));
  EXPECT_EQ(Said(MESSAGE_DECODER_OFF), 0u);
}

// What device_sim rs232 serves: blocks of 240 / factor samples at the factor the decoder writes.
class D31DemoUnitTest : public D31BlockFitTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(D31DemoUnitTest, StreamsTheBlocksTheDecoderExpects) {
  const uint16_t factor = GetParam();
  Start(devicesim::MakeDemoUnit(DemoUnit::Rs232), factor);
  const size_t want = factor == 1 ? 600 : 60;
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= want; }));
  EXPECT_EQ(model_->HoldingRegister(1), factor);
  EXPECT_EQ(model_->SamplesPerBlock(), TDecoderD31::SamplesPerBlockFor(factor, false));
  EXPECT_EQ(Said(MESSAGE_UNUSABLE_BLOCKS), 0u);
  EXPECT_EQ(Said(MESSAGE_AVERAGING_FACTOR_DIFFERS), 0u);
  EXPECT_EQ(Differences().UnusableBlocks, 0u);
  ExpectRunOfModelSamples(0, want);
  const std::vector<DecoderDataRecord> data = listener_.Data();
  for (size_t j = 1; j < data.size(); ++j) ASSERT_GT(data[j].Time, data[j - 1].Time) << j;
}

INSTANTIATE_TEST_SUITE_P(Factors, D31DemoUnitTest, ::testing::Values<uint16_t>(1, 7, 20),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return "Factor" + std::to_string(info.param);
                         });

}  // namespace
