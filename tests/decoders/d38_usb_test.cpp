// The D38 six-component USB line end to end on the simulated high-speed USB device (product 0053)
// with the six-component row of the Q7 register model behind it: six values at their times in
// integer and float mode, the moment exponents (little-endian on USB, big-endian on RS-485), the
// cached service information of both layouts and the initial temperature, the device name each
// class takes, and the dialog operations (cross-influence table, flash constants, factory
// settings, the data-conversion coil).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d35.h"
#include "decoders/q7/decoder_d38.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/exception_answers.h"
#include "tests/decoders/recording_listener.h"
#include "tests/decoders/usb_channel_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;
using testsupport::Eventually;

constexpr std::array<int16_t, 6> kExponents{-1, -2, -3, 0, 1, -2};

bool HasD38(const std::vector<int32_t>& codes, int32_t code) {
  return std::count(codes.begin(), codes.end(), code) > 0;
}

enum class Line { D38, D38V2, S73 };

std::unique_ptr<TDecoderD38> Make(Line line, DecoderParams* params) {
  switch (line) {
    case Line::D38:
      return CreateD38Decoder(1, 0, params);
    case Line::D38V2:
      return CreateD38V2Decoder(1, 0, params);
    case Line::S73:
      return CreateIndicatorS73USB(1, 0, params);
  }
  return nullptr;
}

class D38UsbTest : public decodertest::UsbChannelTest<TDecoderD38> {
 protected:
  void SetUp() override {
    UsbChannelTest::SetUp();
    timeouts_->d34ConnectWaitMs = 3000;
  }
  void TearDown() override {
    UsbChannelTest::TearDown();
    if (device_) device_->StopStream();
  }
  // A six-component device of the service-information version, reporting name.
  void Plug(int version, const char* name, bool floatMode = false) {
    Q7DeviceModel::Config config = Q7DeviceModel::SixComponent(version);
    config.momentExps = kExponents;
    if (floatMode) config.statusWord = 0x0008;
    model_ = std::make_shared<Q7DeviceModel>(config);
    UsbSimConfig usb = UsbSimConfig::Hsp("S1");
    usb.Product = name;
    device_ = UsbSimDevice::Create(std::move(usb), std::make_shared<devicesim::Q7UsbFirmware>(model_));
    device_->StartStream(2);
    ASSERT_TRUE(backend_.Plug(device_));
  }
  void Open(Line line, int32_t type) {
    params_.DecoderType = static_cast<uint8_t>(type);
    decoder_ = Make(line, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }

  std::shared_ptr<UsbSimDevice> device_;
};

struct StreamCase {
  const char* name;
  Line line;
  int32_t type;
  int version;
  const char* device;
  bool floatMode;
};

class D38StreamTest : public D38UsbTest, public ::testing::WithParamInterface<StreamCase> {};

// Six values per sample, each the model's sample times its component's multiplier (or the float
// as it came), one sample period (0.0004 s) apart.
TEST_P(D38StreamTest, SixValuesAtTheirTimes) {
  const StreamCase& c = GetParam();
  Plug(c.version, c.device, c.floatMode);
  Open(c.line, c.type);
  ASSERT_TRUE(Eventually([&] { return HasD38(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID); }));
  EXPECT_TRUE(HasD38(listener_.MessageCodes(), MESSAGE_DECODER_ON));
  EXPECT_NE(std::dynamic_pointer_cast<TUSB_ExchangeHSP>(decoder_->CurrentLink()), nullptr);
  EXPECT_NE(decoder_->DevicePath().find("PID_0053"), std::string::npos) << decoder_->DevicePath();
  EXPECT_NE(dynamic_cast<TPotokReadD38*>(decoder_->Thread()), nullptr);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_FLOAT_EQ(decoder_->Stream.Multipliers[i].load(), MomentExpFactor(kExponents[i]));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 200; }));
  const std::vector<DecoderDataRecord> data = listener_.Data();
  const auto expected = [&](uint64_t k, size_t comp) {
    const float raw = static_cast<float>(model_->Sample(k, static_cast<int>(comp)));
    return c.floatMode ? raw : raw * MomentExpFactor(kExponents[comp]);
  };
  // Find the model's sample index of the first record by its first value.
  uint64_t first = model_->SamplesMade();
  for (uint64_t k = 0; k < model_->SamplesMade(); ++k) {
    bool all = true;
    for (size_t j = 0; j < 20 && all; ++j) {
      for (size_t comp = 0; comp < 6 && all; ++comp)
        all = std::fabs(data[j].Values[comp] - expected(k + j, comp)) < 1e-3f;
    }
    if (all) {
      first = k;
      break;
    }
  }
  ASSERT_LT(first, model_->SamplesMade()) << "the values are not the model's samples";
  for (size_t j = 0; j < 200; ++j) {
    for (size_t comp = 0; comp < 6; ++comp)
      ASSERT_NEAR(data[j].Values[comp], expected(first + j, comp), 1e-3) << j;
  }
  for (size_t j = 1; j < 200; ++j) ASSERT_NEAR(data[j].Time - data[j - 1].Time, 0.0004, 2e-5) << j;
  EXPECT_FLOAT_EQ(decoder_->Stream.NominalSamplePeriod.load(), 0.0004f);
}

// A device error answer to a request of a dialog (here READ_FILE_RECORD, as the cross-influence
// table and the flash constants read it) fails that request only: the link and the stream stay.
TEST_P(D38StreamTest, ExceptionAnswersLeaveTheChannelRunning) {
  const StreamCase& c = GetParam();
  Plug(c.version, c.device, c.floatMode);
  Open(c.line, c.type);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 50; }));
  const std::shared_ptr<TUSB_Exchange> link = decoder_->CurrentLink();
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_);
  EXPECT_EQ(decoder_->CurrentLink(), link);
}

const StreamCase kStreamCases[] = {
    {"D38Int", Line::D38, kTypeD38Usb, 1, "Decoder D38", false},
    {"D38V2Int", Line::D38V2, kTypeD38Usb, 2, "Decoder D38", false},
    {"D38V2Float", Line::D38V2, kTypeD38Usb, 2, "Decoder D38", true},
    {"S73Int", Line::S73, kTypeIndicatorS73Usb, 2, "Indicator S73", false},
    {"S73Float", Line::S73, kTypeIndicatorS73Usb, 2, "Indicator S73", true},
};
INSTANTIATE_TEST_SUITE_P(Modes, D38StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A D38 that does not answer (or refuses) one function of its bring-up for a spell of 1.5 to 20 s
// (at the program's own time-outs; shortened alike here): once it answers again, the bring-up goes
// through on its next try at the latest and data come, read with the firmware version the device
// has. (Its answer to the firmware-version read after the spell was once taken for the late answer
// of a request it had ignored, the version stayed 0 and every data block was dropped unsaid.)
class D38SpellTest : public D38UsbTest, public ::testing::WithParamInterface<bringuptest::SpellCase> {};

TEST_P(D38SpellTest, DataSoonAfterTheDeviceAnswersAgain) {
  const bringuptest::SpellCase& c = GetParam();
  bringuptest::UseSpellTimeouts(*timeouts_);
  Plug(2, "Decoder D38");
  if (HasFatalFailure()) return;
  model_->SetSpell(c.function, c.Fault(), c.Code(), bringuptest::SpellNs(c));
  Open(Line::D38V2, kTypeD38Usb);
  if (HasFatalFailure()) return;
  bringuptest::ExpectDataAfterSpell(*decoder_, *model_, listener_, Q7DeviceModel::Config{}.firmwareVersion);
}

INSTANTIATE_TEST_SUITE_P(Spells, D38SpellTest, ::testing::ValuesIn(bringuptest::AllSpellCases()),
                         [](const ::testing::TestParamInfo<bringuptest::SpellCase>& info) {
                           return bringuptest::SpellCaseName(info.param);
                         });

// A D38 that answers late for a spell: one, two or five answers of its bring-up past their requests'
// time-out, each while the next request waits, some of them refusals. Data come soon after it
// answers promptly again, read with the firmware version and the six multipliers it has.
class D38LateAnswersTest : public D38UsbTest, public ::testing::WithParamInterface<bringuptest::LateCase> {};

TEST_P(D38LateAnswersTest, DataSoonAfterTheDeviceAnswersPromptlyAgain) {
  bringuptest::UseSpellTimeouts(*timeouts_);
  Plug(2, "Decoder D38");
  if (HasFatalFailure()) return;
  device_->Late().Hold(bringuptest::LateSpell(GetParam(), timeouts_->usbAnswerMs));
  Open(Line::D38V2, kTypeD38Usb);
  if (HasFatalFailure()) return;
  Q7DeviceModel::Config device = Q7DeviceModel::SixComponent(2);
  device.momentExps = kExponents;
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, device_->Late(), device, listener_);
}

INSTANTIATE_TEST_SUITE_P(Spells, D38LateAnswersTest, ::testing::ValuesIn(bringuptest::AllLateCases()),
                         [](const ::testing::TestParamInfo<bringuptest::LateCase>& info) {
                           return bringuptest::LateCaseName(info.param);
                         });

// The cached service information: the layout's meaningful bytes and nothing more; the identifier
// text of seven bytes. Read afresh, the initial temperature comes from the layout's status byte.
TEST_F(D38UsbTest, CachedServiceInformationAndInitialTemperaturePerLayout) {
  struct Case {
    Line line;
    int version;
    size_t copied;
    float temperature;
  };
  const Case cases[] = {{Line::D38, 1, 32, 20.0f}, {Line::D38V2, 2, 45, 30.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copied);
    // Both status bytes set, so the one the class reads shows.
    ServiceInfoBytes block = Q7DeviceModel::SixComponentServiceInfo(2);
    block[25] = 140;
    block[37] = 160;
    Plug(c.version, "Decoder D38");
    model_->SetServiceInfo(block);
    Open(c.line, kTypeD38Usb);
    ASSERT_TRUE(Eventually(
        [&] { return decoder_->Stream.ServiceInfoRead.load() != 0 && listener_.DataCount() > 0; }));
    ServiceInfoBytes info;
    info.fill(0xEE);
    std::string id;
    ASSERT_EQ(decoder_->ReadTransducerParametrs(info, &id), RET_CODE_OK);
    for (size_t i = 0; i < info.size(); ++i) EXPECT_EQ(info[i], i < c.copied ? block[i] : 0xEE) << i;
    EXPECT_EQ(id, "20212264242526");
    // Afresh: all 60 bytes and the temperature of the layout's byte.
    decoder_->Stream.ServiceInfoRead = 0;
    info.fill(0xEE);
    ASSERT_EQ(decoder_->ReadTransducerParametrs(info, nullptr), RET_CODE_OK);
    EXPECT_EQ(info, block);
    ASSERT_NE(decoder_->Thread(), nullptr);
    EXPECT_FLOAT_EQ(decoder_->Thread()->InitialTemperature(), c.temperature);
    decoder_->RemoveListener(&listener_);
    decoder_->Close();
    decoder_.reset();
    device_->StopStream();
    backend_.Unplug(device_);
  }
}

// Each class takes only a device reporting its own name: a "Decoder D34" is refused by the D38,
// a "Decoder D38" by the S73 indicator.
TEST_F(D38UsbTest, DeviceOfAnotherNameIsRefused) {
  struct Case {
    Line line;
    const char* device;
  };
  for (const Case& c : {Case{Line::D38V2, "Decoder D34"}, Case{Line::S73, "Decoder D38"}}) {
    SCOPED_TRACE(c.device);
    Plug(2, c.device);
    Open(c.line, c.line == Line::S73 ? kTypeIndicatorS73Usb : kTypeD38Usb);
    EXPECT_FALSE(
        Eventually([&] { return decoder_->CurrentLink() != nullptr; }, std::chrono::milliseconds(300)));
    EXPECT_FALSE(HasD38(listener_.MessageCodes(), MESSAGE_DECODER_ON));
    EXPECT_EQ(model_->RequestCount(q7::REPORT_SLAVE_ID), 0u);
    decoder_->RemoveListener(&listener_);
    decoder_->Close();
    decoder_.reset();
    device_->StopStream();
    backend_.Unplug(device_);
  }
}

std::vector<uint8_t> FloatBytes(size_t count, float first) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i)
    byte_image::AppendLe<uint32_t>(out, std::bit_cast<uint32_t>(first + static_cast<float>(i)));
  return out;
}

// What the dialogs call, on the simulated device: the cross-influence table (file 5) as it came,
// the flash constants (file 3) at most into their destination, the factory settings (file 4,
// 100 bytes), file 3 kept by ReadFile3, coil 4.
TEST_F(D38UsbTest, DialogOperationsOnTheDevice) {
  Plug(2, "Indicator S73");
  model_->SetFile(5, FloatBytes(36, 1.0f));
  std::vector<uint8_t> flash(50);
  for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i + 1);
  model_->SetFile(3, flash);
  std::vector<uint8_t> factory(120);
  for (size_t i = 0; i < factory.size(); ++i) factory[i] = static_cast<uint8_t>(200 - i);
  model_->SetFile(4, factory);
  params_.DecoderType = kTypeIndicatorS73Usb;
  auto s73 = CreateIndicatorS73USB(1, 0, &params_);
  ASSERT_EQ(s73->Open_Short(), RET_CODE_OK);

  std::array<uint8_t, kCrossInfluenceAnswerSize> table{};
  ASSERT_EQ(s73->ReadCrossInfluenceTable(table), RET_CODE_OK);
  EXPECT_EQ(table[0], q7::READ_FILE_RECORD);
  for (size_t i = 0; i < 36; ++i) {
    float v = 0;
    std::memcpy(&v, table.data() + 4 + 4 * i, 4);
    EXPECT_FLOAT_EQ(v, 1.0f + static_cast<float>(i)) << i;
  }

  // A destination shorter than the answer gets only what fits; the bytes behind it stay.
  std::array<uint8_t, 32> small{};
  small.fill(0xAA);
  ASSERT_EQ(s73->GetFlashConstant(std::span<uint8_t>(small.data(), 20)), RET_CODE_OK);
  EXPECT_EQ(small[0], q7::READ_FILE_RECORD);
  EXPECT_EQ(small[4], 1);
  EXPECT_EQ(small[19], 16);
  for (size_t i = 20; i < small.size(); ++i) EXPECT_EQ(small[i], 0xAA) << i;
  std::array<uint8_t, 100> whole{};
  ASSERT_EQ(s73->GetFlashConstant(whole), RET_CODE_OK);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), whole.begin() + 4));

  std::array<uint8_t, 110> settings{};
  settings.fill(0xAA);
  ASSERT_EQ(s73->GetFactorySetting(settings), RET_CODE_OK);
  EXPECT_EQ(settings[4], 200);
  EXPECT_EQ(settings[99], 200 - 95);
  for (size_t i = 100; i < settings.size(); ++i) EXPECT_EQ(settings[i], 0xAA) << i;

  ASSERT_EQ(s73->ReadFile3(), RET_CODE_OK);
  int32_t length = 0;
  const auto file3 = s73->File3(length);
  EXPECT_EQ(length, 54);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), file3.begin() + 4));

  ASSERT_EQ(s73->SetDataConversionBit(1), RET_CODE_OK);
  EXPECT_TRUE(model_->Coil(4));
  ASSERT_EQ(s73->SetDataConversionBit(0), RET_CODE_OK);
  EXPECT_FALSE(model_->Coil(4));
  s73->Close();
}

// The same six exponent words give equal multipliers whether they travel low byte first (USB) or
// high byte first (RS-485, swapped by the indicator).
TEST_F(D38UsbTest, ExponentsOnUsbAndRs485GiveEqualMultipliers) {
  Plug(2, "Decoder D38");
  Open(Line::D38V2, kTypeD38Usb);
  ASSERT_TRUE(Eventually([&] { return HasD38(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID); }));

  testsupport::TempEnvironment env;
  devicesim::RtuLineSim line({.comNumber = 5});
  Q7DeviceModel::Config config = Q7DeviceModel::SixComponent(2, true);
  config.momentExps = kExponents;
  line.AddDevice(4, std::make_shared<Q7DeviceModel>(config));
  ASSERT_TRUE(line.Start());
  DecoderParams params;
  params.DecoderType = kTypeD38Rs485;
  auto rs485 = CreateIndicator485_6(2, 4, 5, {115200, 8, 0, 0}, 0, &params);
  ASSERT_EQ(rs485->Open_Short(), RET_CODE_OK);
  ASSERT_EQ(rs485->PrepareForRead(0), RET_CODE_OK);
  // The request went out high byte first: input register 6, six registers.
  const auto requests = line.Requests(4);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), (std::vector<uint8_t>{0x04, 0x00, 0x06, 0x00, 0x06}));
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(rs485->Stream.Multipliers[i].load(), decoder_->Stream.Multipliers[i].load()) << i;
    EXPECT_FLOAT_EQ(rs485->Stream.Multipliers[i].load(), MomentExpFactor(kExponents[i])) << i;
  }
  rs485->Close();
}

}  // namespace
