// The current-generation decoders on a virtual COM port, end to end on the serial device simulator
// without CRC (a pty mapped to COM3): the single-component indicator and the six-component D38
// deliver the model's values; the six-component block sizes per averaging factor and mode; the
// link's read size is the block length + 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_vcom.h"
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
  auto d38 = CreateD38VCOMDecoder(1, 3, kD31VcomPortSettings, 0, &params);
  EXPECT_EQ(d38->LinkBufferLength(), 23u);
  EXPECT_FLOAT_EQ(d38->Stream.NominalSamplePeriod.load(), 50 * 0.0004f);
  DecoderParams params1;
  params1.AveragingFactor = 1;
  auto indicator = CreateIndicatorVCOM(2, 3, kD31VcomPortSettings, 0, &params1);
  EXPECT_EQ(indicator->LinkBufferLength(), TDecoderD31::DataBlockLengthFor(1, false) + 3);
  EXPECT_EQ(indicator->UseSoftwareFilter.load(), 0);
  EXPECT_EQ(indicator->SoftwareCorrection.load(), 0);
  EXPECT_EQ(d38->UseSoftwareFilter.load(), 0);
  EXPECT_EQ(d38->SoftwareCorrection.load(), 0);
}

// The indicator (false) and the six-component D38 (true) on a virtual COM device, brought up by
// their threads on the virtual-COM link.
template <class Param>
class VcomFixture : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { decodertest::UseQuickQ7Timeouts(*timeouts_); }
  void TearDown() override {
    decodertest::CloseChannel(decoder_, listener_);
    sim_.reset();
  }
  // The device of the class, serving.
  void StartDevice(bool six) {
    six_ = six;
    config_ = six ? Q7DeviceModel::SixComponent(2) : Q7DeviceModel::Config{};
    config_.samplesPerBlock =
        six ? TDecoderD38_VCOM::RecordsPerBlockFor(1, false) : TDecoderD31::SamplesPerBlockFor(1, false);
    model_ = std::make_shared<Q7DeviceModel>(config_);
    sim_ = std::make_unique<SerialDeviceSim>(model_, SerialDeviceSim::Config{3, true, 0});
    ASSERT_TRUE(sim_->Start());
  }
  // The channel of the class opened: its thread brings the device up.
  void OpenChannel() {
    params_.DecoderType = static_cast<uint8_t>(six_ ? kTypeIndicatorD38Vcom : kTypeIndicatorD31Vcom);
    params_.VComProtocolType = 1;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
    decoder_ =
        six_ ? std::unique_ptr<TIndicatorVCOM>(CreateD38VCOMDecoder(1, 3, kD31VcomPortSettings, 0, &params_))
             : CreateIndicatorVCOM(1, 3, kD31VcomPortSettings, 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  bool six_ = false;
  Q7DeviceModel::Config config_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<SerialDeviceSim> sim_;
  DecoderParams params_;
  RecordingListener listener_;
  std::unique_ptr<TIndicatorVCOM> decoder_;
};

class VcomEndToEnd : public VcomFixture<bool> {
 protected:
  // Device and decoder up until the service information is read and the first records are in.
  void BringUp() {
    StartDevice(GetParam());
    if (HasFatalFailure()) return;
    OpenChannel();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Eventually([&] {
      const auto codes = listener_.MessageCodes();
      return std::count(codes.begin(), codes.end(), MESSAGE_POLUCHEN_ID) >= 1;
    }));
    ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 200; }));
  }
};

// They deliver the model's samples in order.
TEST_P(VcomEndToEnd, DeliversTheModelsValues) {
  const bool six = GetParam();
  BringUp();
  if (HasFatalFailure()) return;
  EXPECT_NE(std::dynamic_pointer_cast<TVCOM_Exchange>(decoder_->CurrentLink()), nullptr);
  if (six) {
    EXPECT_NE(dynamic_cast<TPotokReadD38_VCOM*>(decoder_->Thread()), nullptr);
    EXPECT_EQ(decoder_->DataBlockLength(), 488u);
  } else {
    EXPECT_NE(dynamic_cast<TPotokReadVCOM*>(decoder_->Thread()), nullptr);
  }
  const std::vector<DecoderDataRecord> data = listener_.Data();
  const int components = six ? 6 : 1;
  const auto value = [&](uint64_t k, int c) {
    const float exponent = six ? MomentExpFactor(config_.momentExps[static_cast<size_t>(c)]) : 0.01f;
    return static_cast<float>(model_->Sample(k, c)) * exponent;
  };
  const uint64_t made = model_->SamplesMade();
  uint64_t first = made;
  for (uint64_t k = 0; k < made && first == made; ++k) {
    bool all = true;
    for (size_t j = 0; j < 20 && all; ++j) {
      for (int c = 0; c < components && all; ++c)
        all = std::fabs(data[j].Values[c] - value(k + j, c)) < 1e-3f;
    }
    if (all) first = k;
  }
  ASSERT_LT(first, made) << "the values are not the model's samples";
  for (size_t j = 0; j < 200; ++j) {
    for (int c = 0; c < components; ++c) ASSERT_NEAR(data[j].Values[c], value(first + j, c), 1e-3) << j;
  }
  const double period = six ? 0.0004 : 0.0002;
  for (size_t j = 1; j < 200; ++j) ASSERT_NEAR(data[j].Time - data[j - 1].Time, period, 2e-5) << j;
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
}

// A device error answer fails its request only: the port and the stream stay, no message 6.
TEST_P(VcomEndToEnd, ExceptionAnswersLeaveTheChannelRunning) {
  BringUp();
  if (HasFatalFailure()) return;
  const uint64_t openings = decoder_->CurrentLink()->Openings();
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_);
  EXPECT_EQ(decoder_->CurrentLink()->Openings(), openings);
}

INSTANTIATE_TEST_SUITE_P(Classes, VcomEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "D38" : "Indicator";
                         });

// Both classes on a device that answers late for a spell: one, two or five answers of the bring-up
// past their requests' time-out, each while the next request waits, some of them refusals. Data
// come soon after it answers promptly again, with the version and the multipliers it has.
struct VcomLateCase {
  bool six;
  bringuptest::LateCase late;
};

void PrintTo(const VcomLateCase& c, std::ostream* out) {
  *out << (c.six ? "D38" : "Indicator") << bringuptest::LateCaseName(c.late);
}

class VcomLateAnswersTest : public VcomFixture<VcomLateCase> {};

TEST_P(VcomLateAnswersTest, DataSoonAfterTheDeviceAnswersPromptlyAgain) {
  timeouts_->vcomAnswerMs = 300;
  timeouts_->lateAnswerWindowMs = 300;
  StartDevice(GetParam().six);
  if (HasFatalFailure()) return;
  sim_->Late().Hold(bringuptest::LateSpell(GetParam().late, timeouts_->vcomAnswerMs));
  OpenChannel();
  if (HasFatalFailure()) return;
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, sim_->Late(), config_, listener_);
}

std::vector<VcomLateCase> VcomLateCases() {
  std::vector<VcomLateCase> cases;
  for (bool six : {false, true}) {
    for (const bringuptest::LateCase& late : bringuptest::AllLateCases()) cases.push_back({six, late});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Spells, VcomLateAnswersTest, ::testing::ValuesIn(VcomLateCases()),
                         [](const ::testing::TestParamInfo<VcomLateCase>& info) {
                           return std::string(info.param.six ? "D38" : "Indicator") +
                                  bringuptest::LateCaseName(info.param.late);
                         });

}  // namespace
