// The indicator family: the family table against the classes built (flags, product, name, sample
// period, reading thread, the class each type makes); TIndicatorUSB end to end on the simulated
// high-speed USB device with product 0053 beside a D34 device with product 0052; TIndicator232 end
// to end on the serial device simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "decoders/q7/decoder_can.h"
#include "decoders/q7/decoder_d35.h"
#include "decoders/q7/decoder_d38.h"
#include "decoders/q7/decoder_eth.h"
#include "decoders/q7/decoder_vcom.h"
#include "decoders/q7/indicators.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/serial_device_sim.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/recording_listener.h"
#include "tests/decoders/usb_channel_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using testsupport::Eventually;

// Checks the indicator family table in both directions, from its rows to the classes the factory
// names and from built objects back to their rows, and then runs two of the indicators on
// simulated devices. The table tests look only at lookups, flags and the type of the reading
// thread, so no device has to answer. In the end-to-end tests the bring-up and the data arrive on
// the decoder's reading thread, so the test polls a recording listener with Eventually before it
// inspects the link, the thread or the values.
TEST(IndicatorFamily, TableNamesTheClassEachTypeMakes) {
  for (const IndicatorFamilyRow& row : kIndicatorFamily) {
    SCOPED_TRACE(row.className);
    // Only a row value of exactly 1 is looked up as protocol 1; other values become 0, so the
    // field can hold something else in rows for which the protocol plays no part.
    const uint8_t vcom = row.vcomProtocolType == 1 ? 1 : 0;
    const DecoderTypeInfo* info = FindDecoderClass(row.decoderType, vcom);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->className, row.className);
    // A negative alsoType means that no second type makes this class. Otherwise the second type is
    // looked up with protocol 0 and has to name the same class.
    if (row.alsoType >= 0) {
      const DecoderTypeInfo* also = FindDecoderClass(row.alsoType, 0);
      ASSERT_NE(also, nullptr);
      EXPECT_STREQ(also->className, row.className);
    }
    // The addresses are compared, not the contents, so this also keeps class names unique in the
    // table: of two rows with one name, the lookup could return only one.
    EXPECT_EQ(FindIndicatorRow(row.className), &row);
    EXPECT_TRUE(row.components == 1 || row.components == 6);
    // Comparing the two conditions checks both directions: a USB row must have product 0053, and a
    // row for another link must not.
    EXPECT_EQ(row.link == IndicatorLink::Usb, std::string(row.usbProduct) == "0053");
  }
  EXPECT_EQ(FindIndicatorRow("TDecoderD34"), nullptr);
}

// One factory call and what it should make. The loop sees the object only as TDecoder&, so the
// callables carry the concrete class. The casts in createThread and threadIsClass are unchecked
// static_casts and rely on the object being of the class named in className.
struct BuiltIndicator {
  int32_t type;
  uint8_t vcom;
  const char* className;
  std::function<bool(TDecoder&)> isClass;
  std::function<bool(TDecoder&)> threadIsClass;  // after CreatePotokRead
  std::function<void(TDecoder&)> createThread;
};

// Builds each type through the factory, compares the object with its table row, then creates the
// reading thread and checks its dynamic type. Some types share a class, and kTypeIndicatorD31Vcom
// makes either of two classes depending on the protocol, so the case list is longer than the list
// of classes.
TEST(IndicatorFamily, EachBuiltClassMatchesItsRow) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->serialConnectWaitMs = 10;
  timeouts->readLoopPauseMs = 10;
  // Declared before the scope and the manager that use it, so the backend is destroyed after both.
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  TUSB_Manager manager(0, &backend);
  DecoderConstructionArgs args;
  args.UsbManager = &manager;
  args.ComPortNumber = 200;  // no such port: the threads wait for it
  args.ModbusDeviceAddress = 3;

  const BuiltIndicator cases[] = {
      {kTypeIndicatorD31Usb, 0, "TIndicatorUSB",
       [](TDecoder& d) { return dynamic_cast<TIndicatorUSB*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokReadUSB*>(static_cast<TIndicatorUSB&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicatorUSB&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD31Rs232, 0, "TIndicator232",
       [](TDecoder& d) { return dynamic_cast<TIndicator232*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokRead232*>(static_cast<TIndicator232&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicator232&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD31Rs485, 0, "TIndicator485",
       [](TDecoder& d) { return dynamic_cast<TIndicator485*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokRead485*>(static_cast<TIndicator485&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicator485&>(d).CreatePotokRead(); }},
      {kTypeIndicatorS73Usb, 0, "TIndicatorS73_USB",
       [](TDecoder& d) { return dynamic_cast<TIndicatorS73_USB*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokReadD38*>(static_cast<TIndicatorS73_USB&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicatorS73_USB&>(d).CreatePotokRead(); }},
      {kTypeD38Rs485, 0, "TIndicator485_6",
       [](TDecoder& d) { return dynamic_cast<TIndicator485_6*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokRead485_6*>(static_cast<TIndicator485_6&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicator485_6&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD38Vcom, 0, "TIndicator485_6",
       [](TDecoder& d) { return dynamic_cast<TIndicator485_6*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokRead485_6*>(static_cast<TIndicator485_6&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicator485_6&>(d).CreatePotokRead(); }},
      {kTypeIndicatorS73Can, 0, "TIndicatorS73_CAN",
       [](TDecoder& d) { return dynamic_cast<TIndicatorS73_CAN*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokReadS73_CAN*>(static_cast<TIndicatorS73_CAN&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicatorS73_CAN&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD31Can, 0, "TIndicatorD31_CAN",
       [](TDecoder& d) { return dynamic_cast<TIndicatorD31_CAN*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokReadD31_CAN*>(static_cast<TIndicatorD31_CAN&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicatorD31_CAN&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD31Ethernet, 0, "TIndicatorETH",
       [](TDecoder& d) { return dynamic_cast<TIndicatorETH*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokReadETH*>(static_cast<TIndicatorETH&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicatorETH&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD31Vcom, 1, "TIndicatorVCOM",
       [](TDecoder& d) { return dynamic_cast<TIndicatorVCOM*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokReadVCOM*>(static_cast<TIndicatorVCOM&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicatorVCOM&>(d).CreatePotokRead(); }},
      {kTypeIndicatorD31Vcom, 0, "TIndicator485",
       [](TDecoder& d) { return dynamic_cast<TIndicator485*>(&d) != nullptr; },
       [](TDecoder& d) {
         return dynamic_cast<TPotokRead485*>(static_cast<TIndicator485&>(d).Thread()) != nullptr;
       },
       [](TDecoder& d) { static_cast<TIndicator485&>(d).CreatePotokRead(); }},
  };
  for (const BuiltIndicator& c : cases) {
    SCOPED_TRACE(c.type);
    // The row is found by class name, not by type. With kTypeIndicatorD31Vcom, protocol 1
    // therefore leads to the TIndicatorVCOM row and protocol 0 to the TIndicator485 row.
    const IndicatorFamilyRow* row = FindIndicatorRow(c.className);
    ASSERT_NE(row, nullptr);
    // Fresh for each case, and declared before the decoder so that it is destroyed after it.
    DecoderParams params;
    params.DecoderType = static_cast<uint8_t>(c.type);
    // A factor other than 1 lets the period check below see the multiplication: a row value p must
    // give 3p, while a decoder that ignored averaging would give p.
    params.AveragingFactor = 3;
    params.VComProtocolType = c.vcom;
    std::unique_ptr<TDecoder> d = CreateDecoderOfType(c.type, 4, 0, &params, args);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(c.isClass(*d));
    EXPECT_EQ(d->UseSoftwareFilter.load() != 0, row->pcFilter);
    EXPECT_EQ(d->SoftwareCorrection.load() != 0, row->pcCorrections);
    EXPECT_FLOAT_EQ(d->Stream.NominalSamplePeriod.load(), static_cast<float>(3 * row->periodPerAveraging));
    DecoderDifferences differences{};
    ASSERT_EQ(d->GetDecoderDifferences(differences), RET_CODE_OK);
    // The six-component indicators share the differences row of their base class.
    int32_t kind = row->decoderType;
    if (c.type == kTypeIndicatorS73Usb) kind = kTypeD38Usb;
    // The condition reads the row, not the case, so both cases that name TIndicator485_6 get the
    // same expected kind.
    if (row->decoderType == kTypeD38Rs485) kind = kTypeIndicatorD31Rs485;
    if (row->link == IndicatorLink::Can) kind = kTypeIndicatorD31Rs232;  // the CAN indicators' row
    EXPECT_EQ(differences.DecoderKind, static_cast<uint32_t>(kind));
    params.DecoderObject = d.get();  // as the opening writes it
    // The thread is created only after DecoderObject is set, because the params are its way to the
    // decoder.
    c.createThread(*d);
    EXPECT_TRUE(c.threadIsClass(*d));
    // Ends the thread while the decoder and the params of this case still exist.
    d->Close();
  }
}

class IndicatorUsbTest : public decodertest::UsbChannelTest<TIndicatorUSB> {
 protected:
  void SetUp() override {
    UsbChannelTest::SetUp();
    params_.DecoderType = kTypeIndicatorD31Usb;
    // One model per test goes into the firmware of each plugged device, so two devices in one test
    // draw on the same samples.
    model_ = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::Config{});
  }
  // The devices go on streaming through the base class's teardown and are stopped only after it;
  // devices_ keeps them alive until then.
  void TearDown() override {
    UsbChannelTest::TearDown();
    for (auto& device : devices_) device->StopStream();
  }
  // Replaces only the product string and leaves the rest of the configuration alone, so a test can
  // pair a product number with a name that does not belong to it, such as Hsp with "Decoder D34".
  std::shared_ptr<devicesim::UsbSimDevice> Plug(devicesim::UsbSimConfig config, std::string product) {
    config.Product = std::move(product);
    auto device = devicesim::UsbSimDevice::Create(std::move(config),
                                                  std::make_shared<devicesim::Q7UsbFirmware>(model_));
    device->StartStream(2);
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(backend_.Plug(device));
    devices_.push_back(device);
    return device;
  }

  std::vector<std::shared_ptr<devicesim::UsbSimDevice>> devices_;
};

// Offered product 0053 (the D38 line's), not the D34's 0052, it takes the indicator over the
// high-speed link, brings it up and streams the model's values.
TEST_F(IndicatorUsbTest, TakesProduct0053OverTheHighSpeedLinkAndStreams) {
  // Both devices report the same name, so only the product number tells them apart; the path check
  // below shows which one was taken.
  Plug(devicesim::UsbSimConfig::Fsp("D34"), "Indicator D31");  // product 0052: not offered
  Plug(devicesim::UsbSimConfig::Hsp("IND"), "Indicator D31");
  decoder_ = CreateIndicatorUSB(1, 0, &params_);
  ASSERT_NE(decoder_, nullptr);
  uint32_t connected = 0;
  decoder_->AddListener(&listener_, connected);
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  // Open returns before the device is up. The path, link and thread are looked at only once this
  // message has been heard.
  ASSERT_TRUE(Eventually([&] {
    const auto codes = listener_.MessageCodes();
    return std::count(codes.begin(), codes.end(), MESSAGE_DECODER_ON) >= 1;
  }));
  EXPECT_NE(decoder_->DevicePath().find("PID_0053"), std::string::npos) << decoder_->DevicePath();
  EXPECT_NE(std::dynamic_pointer_cast<TUSB_ExchangeHSP>(decoder_->CurrentLink()), nullptr);
  EXPECT_NE(dynamic_cast<TPotokReadUSB*>(decoder_->Thread()), nullptr);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);
}

// A device reporting the D34's name on product 0053 is not the indicator's.
TEST_F(IndicatorUsbTest, RefusesADeviceWithAnotherName) {
  Plug(devicesim::UsbSimConfig::Hsp("OTHER"), "Decoder D34");
  decoder_ = CreateIndicatorUSB(1, 0, &params_);
  ASSERT_NE(decoder_, nullptr);
  uint32_t connected = 0;
  decoder_->AddListener(&listener_, connected);
  decoder_->Open(0, 1);
  // This passes only when the full 300 ms go by without a link, so a successful run always spends
  // that time here.
  EXPECT_FALSE(
      Eventually([&] { return decoder_->CurrentLink() != nullptr; }, std::chrono::milliseconds(300)));
  const auto codes = listener_.MessageCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), MESSAGE_DECODER_ON), 0);
  EXPECT_EQ(listener_.DataCount(), 0u);
}

// TIndicator232 on the serial device simulator (a pty mapped to COM3): brought up by its own
// thread, it delivers the model's samples as they are, the channel's corrections left to the device.
TEST(Indicator232Test, StreamsTheModelsValuesWithoutAddingTheCorrections) {
  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  decodertest::UseQuickQ7Timeouts(*timeouts);
  timeouts->serialConnectWaitMs = 200;
  devicesim::Q7DeviceModel::Config config;
  // The block size comes from the decoder class's own function, so the simulator and the decoder
  // agree on it.
  config.samplesPerBlock = TDecoderD31::SamplesPerBlockFor(1, false);
  auto model = std::make_shared<devicesim::Q7DeviceModel>(config);
  // The 3 is the port number and has to match the one given to CreateIndicator232 below.
  devicesim::SerialDeviceSim sim(model, devicesim::SerialDeviceSim::Config{3, false, 0});
  ASSERT_TRUE(sim.Start());

  DecoderParams params;
  params.DecoderType = kTypeIndicatorD31Rs232;
  params.AveragingFactor = 1;
  params.SpeedMeasurementPeriod = 500;
  // Set on component 0, the one compared below: a second addition would move each value by 5.0,
  // against a tolerance of 1e-4.
  params.Popravka[0] = 5.0f;  // applied by the device, not added again
  // Declared before the decoder, so the listener outlives it even when an ASSERT leaves the test
  // early.
  RecordingListener listener;
  std::unique_ptr<TIndicator232> decoder =
      CreateIndicator232(1, 3, D31PortSettings{115200, 8, 0, 0}, 0, &params);
  ASSERT_NE(decoder, nullptr);
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] {
    const auto codes = listener.MessageCodes();
    return std::count(codes.begin(), codes.end(), MESSAGE_POLUCHEN_ID) >= 1;
  }));
  EXPECT_NE(dynamic_cast<TPotokRead232*>(decoder->Thread()), nullptr);
  // The comparison below indexes 300 records without a size check, so this wait has to cover at
  // least that many.
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 300; }));

  const std::vector<DecoderDataRecord> data = listener.Data();
  // Upper bound of the search, with a margin over the samples made so far. It doubles as the mark
  // for "not found", since first starts out equal to it.
  const uint64_t made = model->SamplesMade() + 100000;
  // A raw model sample counts hundredths: 250 becomes 2.5.
  const auto value = [&](uint64_t k) { return static_cast<float>(model->Sample(k)) * 0.01f; };
  uint64_t first = made;
  // The model index of the first record heard is not known, so each k is tried as the start. For k
  // = 54, records 0 to 39 must equal samples 54 to 93. A run of 40 is asked for because a single
  // value could match in several places.
  for (uint64_t k = 0; k < made && first == made; ++k) {
    bool all = true;
    for (size_t j = 0; j < 40 && all; ++j) all = std::fabs(data[j].Values[0] - value(k + j)) < 1e-4f;
    if (all) first = k;
  }
  ASSERT_LT(first, made) << "the values are not a run of the model's samples";
  // From the start found, the records must follow the model one by one, so a block lost or
  // repeated after the first 40 records fails at its index j.
  for (size_t j = 0; j < 300; ++j) ASSERT_NEAR(data[j].Values[0], value(first + j), 1e-4) << j;

  decoder->RemoveListener(&listener);
  EXPECT_EQ(decoder->Close(), RET_CODE_OK);
  // Close also gives up the thread object, not just its run.
  EXPECT_EQ(decoder->Thread(), nullptr);
}

}  // namespace
