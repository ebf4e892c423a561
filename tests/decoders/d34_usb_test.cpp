// TDecoderD34 end to end on the simulated USB device with the Q7 register model behind it: the
// process-wide USB manager hands the device over, the reading thread brings it up, the stream
// reaches the listener as the physical values the model generated; pulling the device out gives
// message 6 and stops the data, plugging it in again resumes it; the close ends everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d34.h"
#include "decoders/q7/q7_requests.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/usb_exchange.h"
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/exception_answers.h"
#include "tests/decoders/recording_listener.h"
#include "tests/decoders/usb_channel_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/proc_counts.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::UsbSimBackend;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;
using testsupport::Eventually;

using testsupport::ThreadCount;

bool Has(const std::vector<int32_t>& codes, int32_t code, size_t times = 1) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code)) >= times;
}

class D34UsbTest : public decodertest::UsbChannelTest<TDecoderD34> {
 protected:
  void SetUp() override {
    UsbChannelTest::SetUp();
    params_.DecoderType = kTypeD34Usb;
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
  }
  void TearDown() override {
    UsbChannelTest::TearDown();
    if (device_) device_->StopStream();
  }

  std::shared_ptr<UsbSimDevice> MakeDevice(std::string serial, std::string product = "Decoder D34") {
    UsbSimConfig config = UsbSimConfig::Fsp(std::move(serial));
    config.Product = std::move(product);
    return MakeDevice(std::move(config));
  }
  std::shared_ptr<UsbSimDevice> MakeDevice(UsbSimConfig config) {
    auto device = UsbSimDevice::Create(std::move(config), std::make_shared<devicesim::Q7UsbFirmware>(model_));
    device->StartStream(2);
    return device;
  }
  void OpenDecoder() {
    decoder_ = MakeDecoder<TDecoderD34>(1, 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  }
  // The first `count` values at the listener are the model's samples times 10^MomentExp, in order,
  // without a gap, and with rising times.
  void ExpectRunOfModelSamples(size_t count) {
    const std::vector<DecoderDataRecord> data = listener_.Data();
    ASSERT_GE(data.size(), count);
    const uint64_t made = model_->SamplesMade();
    const auto value = [&](uint64_t k) { return static_cast<float>(model_->Sample(k)) * 0.01f; };
    uint64_t first = made;
    for (uint64_t k = 0; k + count <= made; ++k) {
      bool all = true;
      for (size_t j = 0; j < 40 && all; ++j) all = std::fabs(data[j].Values[0] - value(k + j)) < 1e-4f;
      if (all) {
        first = k;
        break;
      }
    }
    ASSERT_LT(first, made) << "the first values are not a run of the model's samples";
    for (size_t j = 0; j < count; ++j) ASSERT_NEAR(data[j].Values[0], value(first + j), 1e-4) << j;
    for (size_t j = 1; j < count; ++j) ASSERT_GT(data[j].Time, data[j - 1].Time) << j;
  }

  std::shared_ptr<UsbSimDevice> device_;
};

// The two variants of the device behind the decoder. With a WinUSB device present the decoder
// takes it on its first subscription; the HID variant (product 003F) is found by the second
// subscription, made when no WinUSB device is there, and there each request leaves as one report
// (identifier 0, then the request) and the answers and stream messages come back one per 64-byte
// report.
struct D34Variant {
  const char* name;
  UsbSimConfig (*config)(std::string serial);
  const char* pathStem;  // the device path up to the instance
  bool hid;              // the link is TUSB_ExchangeHID (else TUSB_ExchangeFSP)
  size_t requestBytes;   // every request reaches the device as this many bytes (0: its own length)
};

const D34Variant kD34Variants[] = {
    {"WinUsb", &UsbSimConfig::Fsp, R"(\\?\USB#VID_04D8&PID_0052#)", false, 0},
    {"Hid", &UsbSimConfig::Hid, R"(\\?\HID#VID_04D8&PID_003F#)", true, 64},
};

class D34EndToEndTest : public D34UsbTest, public ::testing::WithParamInterface<D34Variant> {
 protected:
  // The link the decoder talks over is the variant's.
  void ExpectVariantLink() {
    const std::shared_ptr<TUSB_Exchange> link = decoder_->CurrentLink();
    ASSERT_NE(link, nullptr);
    if (GetParam().hid) {
      EXPECT_NE(std::dynamic_pointer_cast<TUSB_ExchangeHID>(link), nullptr);
    } else {
      EXPECT_NE(std::dynamic_pointer_cast<TUSB_ExchangeFSP>(link), nullptr);
    }
  }
};

TEST_P(D34EndToEndTest, StreamsUnplugsReplugsAndCloses) {
  const D34Variant& variant = GetParam();
  device_ = MakeDevice(variant.config("A1"));
  ASSERT_TRUE(backend_.Plug(device_));
  const size_t threadsBefore = ThreadCount();
  OpenDecoder();

  // Bring-up: message 7, the service information (message 2), then the physical values.
  ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID); }));
  EXPECT_TRUE(Has(listener_.MessageCodes(), MESSAGE_DECODER_ON));
  EXPECT_FALSE(Has(listener_.MessageCodes(), MESSAGE_DECODER_NOT_CONNECTED));
  EXPECT_EQ(decoder_->DevicePath().rfind(variant.pathStem, 0), 0u) << decoder_->DevicePath();
  ExpectVariantLink();
  EXPECT_EQ(decoder_->ServiceInfoCopy(), model_->ServiceInfo());
  EXPECT_FLOAT_EQ(decoder_->Stream.KoefUmn.load(), 0.01f);
  EXPECT_TRUE(model_->Coil(0));
  EXPECT_GE(model_->RequestCount(q7::REPORT_SLAVE_ID), 1u);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 300; }));

  // The values are the model's samples times 10^MomentExp, in order and without a gap.
  ExpectRunOfModelSamples(300);
  if (HasFatalFailure()) return;

  // Every request reached the device (on HID as the 64 bytes of one report).
  const auto requests = device_->Requests();
  ASSERT_FALSE(requests.empty());
  if (variant.requestBytes != 0) {
    for (const auto& request : requests) EXPECT_EQ(request.size(), variant.requestBytes);
  }

  // Pulled out: message 6, no more data, the link's handles closed.
  ASSERT_TRUE(backend_.Unplug(device_));
  ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_DECODER_OFF); }));
  ASSERT_TRUE(Eventually([&] { return decoder_->LinkAbsent(); }));
  const size_t stopped = listener_.DataCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for data that must not come
  EXPECT_EQ(listener_.DataCount(), stopped);
  EXPECT_EQ(params_.DecoderOff.load(), 1);
  EXPECT_TRUE(Eventually([&] { return device_->OpenHandles() == 0u; }));

  // Plugged in again: a second message 7 and data again, on the variant's link.
  ASSERT_TRUE(backend_.Plug(device_));
  ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_DECODER_ON, 2); }));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= stopped + 200; }));
  ExpectVariantLink();

  // The close ends the device's stream, the link and the thread within the stop wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took,
            std::chrono::milliseconds(timeouts_->threadStopRounds * timeouts_->threadStopRoundMs + 1000));
  EXPECT_EQ(decoder_->Thread(), nullptr);
  EXPECT_TRUE(decoder_->LinkAbsent());
  EXPECT_FALSE(model_->Streaming());
  EXPECT_EQ(device_->OpenHandles(), 0u);
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsBefore; }));
  const size_t afterClose = listener_.DataCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for data that must not come
  EXPECT_EQ(listener_.DataCount(), afterClose);
}

// A device error answer fails its request only, on the WinUSB link (answer pipe) and on HID (the
// waiting request) alike: the link and the stream stay, no message 6.
TEST_P(D34EndToEndTest, ExceptionAnswersLeaveTheChannelRunning) {
  device_ = MakeDevice(GetParam().config("A1"));
  ASSERT_TRUE(backend_.Plug(device_));
  OpenDecoder();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 50; }));
  const std::shared_ptr<TUSB_Exchange> link = decoder_->CurrentLink();
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder_, *model_, listener_);
  EXPECT_EQ(decoder_->CurrentLink(), link);
}

INSTANTIATE_TEST_SUITE_P(Variants, D34EndToEndTest, ::testing::ValuesIn(kD34Variants),
                         [](const ::testing::TestParamInfo<D34Variant>& info) { return info.param.name; });

// A device pulled out while a request waits for its answer: the manager's removal and the failed
// request both find the loss, and it is reported once (one message 6 before the next 7).
TEST_F(D34UsbTest, APullOutDuringARequestIsReportedOnce) {
  device_ = MakeDevice("R1");
  ASSERT_TRUE(backend_.Plug(device_));
  OpenDecoder();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  model_->SetFault(q7::READ_HOLDING_REGISTERS, Q7DeviceModel::Fault::NoAnswer, 0);
  const size_t asked = model_->RequestCount(q7::READ_HOLDING_REGISTERS);
  std::atomic<int32_t> rc{-100};
  std::thread worker([&] {
    std::array<uint8_t, 64> answer{};
    int32_t length = 0;
    rc = decoder_->SendRequest(q7::ReadHoldingRegistersPdu(0, 1, false).view(), answer, length);
  });
  ASSERT_TRUE(Eventually([&] { return model_->RequestCount(q7::READ_HOLDING_REGISTERS) > asked; }));
  ASSERT_TRUE(backend_.Unplug(device_));
  worker.join();
  EXPECT_EQ(rc.load(), RET_CODE_DECODER_OFF);
  model_->SetFault(q7::READ_HOLDING_REGISTERS, Q7DeviceModel::Fault::None, 0);
  ASSERT_TRUE(backend_.Plug(device_));
  ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_DECODER_ON, 2); }));
  const std::vector<int32_t> codes = listener_.MessageCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), MESSAGE_DECODER_OFF), 1)
      << ::testing::PrintToString(codes);
}

// A device that refuses or ignores one request of its bring-up from the start (every function the
// bring-up sends, exception 1, exception 6 or silence): the failure is told (message 6), the thread
// tries again on the device it was given, which sends no second arrival, and once the device
// answers the channel comes up (message 7) and data arrive.
class D34BringUpTest : public D34UsbTest, public ::testing::WithParamInterface<bringuptest::BringUpCase> {};

TEST_P(D34BringUpTest, FailedBringUpIsToldAndRetried) {
  const bringuptest::BringUpCase& c = GetParam();
  // A silent device costs an answer time per request: a short one keeps the nine tries of the
  // service information quick.
  timeouts_->usbAnswerMs = 200;
  bringuptest::UseQuickRetries(*timeouts_);
  device_ = MakeDevice("G1");
  ASSERT_TRUE(backend_.Plug(device_));
  model_->SetFault(c.function, c.fault.fault, c.fault.code);
  OpenDecoder();
  bringuptest::ExpectFailureThenRecovery(*decoder_, *model_, listener_, 100, 6,
                                         c.fault.fault == devicesim::Q7DeviceModel::Fault::NoAnswer);
}

INSTANTIATE_TEST_SUITE_P(Faults, D34BringUpTest, ::testing::ValuesIn(bringuptest::AllBringUpCases()),
                         [](const ::testing::TestParamInfo<bringuptest::BringUpCase>& info) {
                           return bringuptest::BringUpCaseName(info.param);
                         });

// A D34 that answers late for a spell, the way a busy device does: one, two or five answers of its
// bring-up come past their requests' time-out, each while the next request waits, in order, none
// lost, some of them refusals; then it answers promptly again. Data come soon after, on the
// full-speed link and on HID, read with the firmware version and the multiplier the device has.
// (The full-speed link once counted the owed answers and forgot them all at the first answer that
// fitted: every later request read the answer before its own, the version read as 512, and the
// channel gave no record until it was reopened.)
struct D34LateCase {
  D34Variant variant;
  bringuptest::LateCase late;
};

void PrintTo(const D34LateCase& c, std::ostream* out) {
  *out << c.variant.name << bringuptest::LateCaseName(c.late);
}

class D34LateAnswersTest : public D34UsbTest, public ::testing::WithParamInterface<D34LateCase> {};

TEST_P(D34LateAnswersTest, DataSoonAfterTheDeviceAnswersPromptlyAgain) {
  const D34LateCase& c = GetParam();
  bringuptest::UseSpellTimeouts(*timeouts_);
  device_ = MakeDevice(c.variant.config("L1"));
  device_->Late().Hold(bringuptest::LateSpell(c.late, timeouts_->usbAnswerMs));
  ASSERT_TRUE(backend_.Plug(device_));
  OpenDecoder();
  bringuptest::ExpectDataAfterLateAnswers(*decoder_, device_->Late(), Q7DeviceModel::Config{}, listener_);
  ExpectRunOfModelSamples(50);
}

std::vector<D34LateCase> D34LateCases() {
  std::vector<D34LateCase> cases;
  for (const D34Variant& v : kD34Variants) {
    for (const bringuptest::LateCase& late : bringuptest::AllLateCases()) cases.push_back({v, late});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Spells, D34LateAnswersTest, ::testing::ValuesIn(D34LateCases()),
                         [](const ::testing::TestParamInfo<D34LateCase>& info) {
                           return std::string(info.param.variant.name) +
                                  bringuptest::LateCaseName(info.param.late);
                         });

TEST_F(D34UsbTest, DeviceWithAnotherNameIsRefusedWithoutARequest) {
  device_ = MakeDevice("B1", "Decoder D38");
  ASSERT_TRUE(backend_.Plug(device_));
  OpenDecoder();
  // Neither device is ours: the HID subscription reports "not connected" once.
  ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_DECODER_NOT_CONNECTED); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a bring-up that must not come
  EXPECT_FALSE(Has(listener_.MessageCodes(), MESSAGE_DECODER_ON));
  EXPECT_TRUE(model_->Requests().empty());
  EXPECT_TRUE(decoder_->LinkAbsent());
}

TEST_F(D34UsbTest, ConfiguredIdentifierIsComparedOnAStartedDevice) {
  struct Case {
    std::array<uint8_t, 3> id;
    bool accepted;
  };
  for (const Case& c : {Case{{0x12, 0x34, 0x56}, true}, Case{{0x12, 0x34, 0x57}, false}}) {
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
    device_ = MakeDevice(c.accepted ? "C1" : "C2");
    ASSERT_TRUE(backend_.Plug(device_));
    std::copy(c.id.begin(), c.id.end(), params_.DatchikID.begin());
    listener_.Clear();
    OpenDecoder();
    if (c.accepted) {
      ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_POLUCHEN_ID); }));
    } else {
      ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_DECODER_NOT_CONNECTED); }));
      EXPECT_FALSE(Has(listener_.MessageCodes(), MESSAGE_DECODER_ON));
    }
    // The examination started the device, read and compared the identifier, and stopped it again.
    const auto requests = model_->Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front(), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x05, 0x00}));
    EXPECT_GE(model_->RequestCount(q7::REPORT_SLAVE_ID), 1u);
    const std::vector<uint8_t> coil0Off = {0x05, 0x00, 0x00, 0x00, 0x00};
    EXPECT_NE(std::find(requests.begin(), requests.end(), coil0Off), requests.end());
    decoder_->RemoveListener(&listener_);
    decoder_->Close();
    decoder_.reset();
    device_->StopStream();
    backend_.Unplug(device_);
  }
}

TEST_F(D34UsbTest, OpenWithoutDeviceThenArrivalAndCloseWithoutThread) {
  OpenDecoder();
  ASSERT_TRUE(Eventually([&] { return Has(listener_.MessageCodes(), MESSAGE_DECODER_NOT_CONNECTED); }));
  device_ = MakeDevice("D1");
  ASSERT_TRUE(backend_.Plug(device_));
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 50; }));
  EXPECT_FALSE(decoder_->DevicePath().empty());
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_EQ(decoder_->Thread(), nullptr);
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);  // a second close finds nothing to do
}

TEST_F(D34UsbTest, SynchronousOpenStartsAndCloseStopsTheDevice) {
  device_ = MakeDevice("E1");
  ASSERT_TRUE(backend_.Plug(device_));
  decoder_ = MakeDecoder<TDecoderD34>(1, 0, &params_);
  uint32_t connected = 0;
  decoder_->AddListener(&listener_, connected);
  ASSERT_EQ(decoder_->Open(0, 0), RET_CODE_OK);
  EXPECT_EQ(params_.DecoderOff.load(), 0);
  EXPECT_TRUE(Has(listener_.MessageCodes(), MESSAGE_DECODER_ON));
  EXPECT_TRUE(model_->Coil(0));
  EXPECT_EQ(decoder_->Thread(), nullptr);
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
  EXPECT_FALSE(model_->Coil(0));
  EXPECT_FALSE(model_->Coil(5));
  EXPECT_EQ(device_->OpenHandles(), 0u);

  // Without a device the synchronous opening gives up after its wait.
  ASSERT_TRUE(backend_.Unplug(device_));
  timeouts_->d34ConnectWaitMs = 50;
  EXPECT_EQ(decoder_->Open(0, 0), 1);
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
}

TEST_F(D34UsbTest, TransducerMemoryWriteStopsWritesAndRestarts) {
  Q7DeviceModel::Config config;
  config.statusWord = q7::kStatusSelfMeasuring;
  model_ = std::make_shared<Q7DeviceModel>(config);
  device_ = MakeDevice("F1");
  ASSERT_TRUE(backend_.Plug(device_));
  OpenDecoder();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));

  // The preparation switches coil 0 off even on a self-measuring device, and streaming with it.
  model_->ClearRequests();
  ASSERT_EQ(decoder_->ImportantOperationBeginPrepare(), RET_CODE_OK);
  const auto requests = model_->Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), std::vector<uint8_t>{0x05, 0x00, 0x00, 0x00, 0x00}),
            requests.end());
  EXPECT_FALSE(model_->Coil(1));
  EXPECT_FALSE(model_->Streaming());
  EXPECT_EQ(decoder_->Stream.StatusWord.load() & q7::kStatusSelfMeasuring, q7::kStatusSelfMeasuring);

  ServiceInfoBytes written = model_->ServiceInfo();
  written[10] ^= 0xFF;
  ASSERT_EQ(decoder_->SaveToEEPROM(written), RET_CODE_OK);
  EXPECT_EQ(model_->ServiceInfo(), written);

  ASSERT_EQ(decoder_->ImportantOperationEndPrepare(), RET_CODE_OK);
  EXPECT_FALSE(model_->Coil(0));  // measuring by itself again: the start leaves coil 0 alone
  EXPECT_TRUE(model_->Coil(1));
  EXPECT_TRUE(model_->Streaming());
  // The reading thread reads the service information again and the data go on.
  ASSERT_TRUE(Eventually([&] { return decoder_->ServiceInfoCopy() == written; }));
  const size_t before = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 100; }));
}

}  // namespace
