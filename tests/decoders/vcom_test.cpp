// The current-generation decoders on a virtual COM port, end to end on the serial device simulator
// without CRC (a pty mapped to COM3): the single-component indicator and the six-component D38
// deliver the model's values; the six-component block sizes per averaging factor and mode; the
// link's read size is the block length + 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_vcom.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/serial_device_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::SerialDeviceSim;
using testsupport::Eventually;

TEST(D38Vcom, BlockSizesPerFactorAndMode) {
  struct Case {
    uint32_t factor;
    bool floatMode;
    uint32_t records;
    uint32_t length;
  };
  const Case cases[] = {
      {1, false, 40, 488}, {50, false, 1, 20}, {1, true, 20, 488}, {4, true, 5, 128}, {50, true, 1, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(TDecoderD38_VCOM::RecordsPerBlockFor(c.factor, c.floatMode), c.records);
    EXPECT_EQ(TDecoderD38_VCOM::DataBlockLengthFor(c.factor, c.floatMode), c.length);
  }
  // The read size given to the link: the block length + 3 (no CRC on this link).
  testsupport::TempEnvironment env;
  DecoderParams params;
  params.AveragingFactor = 50;
  auto d38 = CreateD38VCOMDecoder(1, 3, kVcomPortSettings, 0, &params);
  EXPECT_EQ(d38->LinkBufferLength(), 23u);
  EXPECT_FLOAT_EQ(d38->Stream.NominalSamplePeriod.load(), 50 * 0.0004f);
  DecoderParams params1;
  params1.AveragingFactor = 1;
  auto indicator = CreateIndicatorVCOM(2, 3, kVcomPortSettings, 0, &params1);
  EXPECT_EQ(indicator->LinkBufferLength(), TDecoderD31::DataBlockLengthFor(1, false) + 3);
  EXPECT_EQ(indicator->UseSoftwareFilter.load(), 0);
  EXPECT_EQ(indicator->SoftwareCorrection.load(), 0);
  EXPECT_EQ(d38->UseSoftwareFilter.load(), 0);
  EXPECT_EQ(d38->SoftwareCorrection.load(), 0);
}

class VcomEndToEnd : public ::testing::TestWithParam<bool> {};

// The indicator (false) and the six-component D38 (true) on a virtual COM device: brought up by
// their threads on the virtual-COM link, they deliver the model's samples in order.
TEST_P(VcomEndToEnd, DeliversTheModelsValues) {
  const bool six = GetParam();
  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  timeouts->q7IdPauseMs = 1;
  timeouts->q7StatePollMs = 5;
  timeouts->readLoopPauseMs = 10;
  timeouts->threadStopRoundMs = 50;
  Q7DeviceModel::Config config = six ? Q7DeviceModel::SixComponent(2) : Q7DeviceModel::Config{};
  config.samplesPerBlock =
      six ? TDecoderD38_VCOM::RecordsPerBlockFor(1, false) : TDecoderD31::SamplesPerBlockFor(1, false);
  auto model = std::make_shared<Q7DeviceModel>(config);
  SerialDeviceSim sim(model, SerialDeviceSim::Config{3, true, 0});
  ASSERT_TRUE(sim.Start());

  DecoderParams params;
  params.DecoderType = static_cast<uint8_t>(six ? kTypeIndicatorD38Vcom : kTypeIndicatorD31Vcom);
  params.VComProtocolType = 1;
  params.AveragingFactor = 1;
  params.SpeedMeasurementPeriod = 500;
  RecordingListener listener;
  std::unique_ptr<TIndicatorVCOM> decoder =
      six ? std::unique_ptr<TIndicatorVCOM>(CreateD38VCOMDecoder(1, 3, kVcomPortSettings, 0, &params))
          : CreateIndicatorVCOM(1, 3, kVcomPortSettings, 0, &params);
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] {
    const auto codes = listener.MessageCodes();
    return std::count(codes.begin(), codes.end(), MESSAGE_POLUCHEN_ID) >= 1;
  }));
  EXPECT_NE(std::dynamic_pointer_cast<TVCOM_Exchange>(decoder->CurrentLink()), nullptr);
  if (six) {
    EXPECT_NE(dynamic_cast<TPotokReadD38_VCOM*>(decoder->Thread()), nullptr);
    EXPECT_EQ(decoder->DataBlockLength(), 488u);
  } else {
    EXPECT_NE(dynamic_cast<TPotokReadVCOM*>(decoder->Thread()), nullptr);
  }
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 200; }));

  const std::vector<DecoderDataRecord> data = listener.Data();
  const int components = six ? 6 : 1;
  const auto value = [&](uint64_t k, int c) {
    const float exponent = six ? MomentExpFactor(config.momentExps[static_cast<size_t>(c)]) : 0.01f;
    return static_cast<float>(model->Sample(k, c)) * exponent;
  };
  const uint64_t made = model->SamplesMade();
  uint64_t first = made;
  for (uint64_t k = 0; k < made && first == made; ++k) {
    bool all = true;
    for (size_t j = 0; j < 20 && all; ++j) {
      for (int c = 0; c < components && all; ++c) all = std::fabs(data[j].Values[c] - value(k + j, c)) < 1e-3f;
    }
    if (all) first = k;
  }
  ASSERT_LT(first, made) << "the values are not the model's samples";
  for (size_t j = 0; j < 200; ++j) {
    for (int c = 0; c < components; ++c) ASSERT_NEAR(data[j].Values[c], value(first + j, c), 1e-3) << j;
  }
  const double period = six ? 0.0004 : 0.0002;
  for (size_t j = 1; j < 200; ++j) ASSERT_NEAR(data[j].Time - data[j - 1].Time, period, 2e-5) << j;
  EXPECT_EQ(decoder->Close(), RET_CODE_OK);
}

INSTANTIATE_TEST_SUITE_P(Classes, VcomEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "D38" : "Indicator"; });

}  // namespace
