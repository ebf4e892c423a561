// The service-information decoding of each layout into the channel configuration and the
// window's scales; blocks are made with the service-information codec.
#include "channels/window/transducer_property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "decoders/decoder_codes.h"
#include "decoders/service_info.h"
#include "decoders/wifi/decoder_wifi.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/timeouts.h"
#include "platform/cp1251.h"
#include "platform/qt/request_runner.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::TestWindow;
using Strings = std::vector<std::string>;

// Each test follows one path: Give puts the raw block and identifier into the window's state,
// Decode runs the property class over them, and the results are read from config and from the
// window's state. Give must come first, because both halves of Decode work from that state.
class TransducerPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a test, so they are set back before anything is built on them.
    Globals() = ProcessGlobals{};
    config.DecoderType = 10;
    // The raw pointer is kept because config takes ownership two lines below. It stays valid as
    // long as config.DecoderObject holds this fake.
    auto d = std::make_unique<FakeDecoder>(1, &DecoderParamsTable()[0], &log);
    decoder = d.get();
    config.DecoderObject = std::move(d);
    window = std::make_unique<TestWindow>(nullptr, &host, &config, 1, &log);
  }
  void TearDown() override {
    // The window goes first and the posted calls are run after it, so that none stays queued for
    // the next test.
    window.reset();
    DeliverPosted();
  }

  // The window holds the block and identifier text as message 2 leaves them.
  void Give(const ServiceInfoBytes& block, std::string id) {
    window->State().SetServiceInfo(block);
    window->State().SetIdentifierText(std::move(id));
  }
  // The reads of the layout on this thread (the window makes them on its worker), then the decoding.
  int32_t Decode(TTransducerProperty& p, TDecoder& d) {
    // DeviceReader returns a callable that does the device reads; its result is handed to
    // ObrabotkaSK, which does the decoding. Keeping the two apart lets the slow reads run on
    // another thread.
    return p.ObrabotkaSK(p.DeviceReader()(d, window->State().ServiceInfo()));
  }
  int32_t Decode(TTransducerProperty& p) { return Decode(p, *decoder); }
  // Lays the first register out low byte first and leaves the others zero: 0x0040 becomes the
  // bytes 0x40, 0x00.
  static std::array<uint8_t, kHoldingRegistersSize> Registers(uint16_t first) {
    std::array<uint8_t, kHoldingRegistersSize> r{};
    r[0] = static_cast<uint8_t>(first);
    r[1] = static_cast<uint8_t>(first >> 8);
    return r;
  }

  // Members are destroyed from the bottom up, so the window goes before the config, log and host
  // it was given pointers to. Keep it last.
  testsupport::FakeMainHost host;
  CallLog log;
  ChannelConfig config;
  FakeDecoder* decoder = nullptr;
  std::unique_ptr<TestWindow> window;
};

// Builds a one-channel block with a fixed serial of 0x12. The maximum speed is given in hundreds,
// so 30 stands for 3000.
SingleServiceInfo Single(uint8_t purpose, uint8_t type, uint8_t degree, uint8_t multiplier,
                         uint8_t maxSpeed100) {
  SingleServiceInfo info;
  info.purpose = purpose;
  info.type = type;
  info.code = {degree, multiplier};
  info.serial = 0x12;
  info.maxSpeed100 = maxSpeed100;
  return info;
}

TEST_F(TransducerPropertyTest, SingleTorqueTransducer) {
  // Torque, type 0, degree 9, multiplier code 6 (5): 5 x 1000 x 1.0 = 5000 kNm.
  const ServiceInfoBytes block = EncodeServiceInfo(Single(0, 0, 9, 6, 30));
  Give(block, "009612");
  TSingleTransducerProperty p(window.get());
  EXPECT_EQ(Decode(p), 0);

  EXPECT_EQ(config.IdText(), "009612");
  EXPECT_TRUE(std::equal(block.begin(), block.end(), config.ServiceInfoCopy().begin()));
  // The identifier's hex pairs 00, 96 and 12 fill the first three bytes; the other four must be
  // zero.
  EXPECT_EQ(config.TransducerID, (std::array<uint8_t, 7>{0x00, 0x96, 0x12, 0, 0, 0, 0}));
  const SensorConfig& s = config.Sensors[0];
  EXPECT_EQ(s.InUse, 1);
  EXPECT_EQ(s.ShortName(), "Крутящий момент");
  EXPECT_EQ(s.QuantityName(), "Крутящий момент");
  EXPECT_EQ(s.Unit(), "kNm ");
  EXPECT_EQ(s.UpperLimit, 5000.0f);
  EXPECT_EQ(s.LowerLimit, -5000.0f);
  EXPECT_EQ(s.Decimals, -2) << "from GetDecimals";
  // The type text moves to the larger prefix, 5000 kNm becoming 5MNm, while the sensor keeps kNm
  // as its unit.
  EXPECT_EQ(config.TransducerTypeText(), "M20-5MNm");
  EXPECT_EQ(config.TransducerNameText(), "Датчик крутящего момента");
  EXPECT_EQ(window->State().MaxSpeed(), 3000);
  const ComponentScale& scale = window->State().Scales()[0];
  EXPECT_EQ(scale.Degree, 9);
  EXPECT_EQ(scale.MultiplierCode, 6);
  EXPECT_EQ(scale.Multiplier, 5.0f);
  EXPECT_EQ(scale.Scale, 1.0f);
  EXPECT_EQ(scale.NominalRange, 5000.0f);
  EXPECT_FLOAT_EQ(window->State().Resolution(), 0.1f);
  EXPECT_EQ(window->State().Identified(), 1);

  // Type 0 without holding registers: the rotation angle.
  EXPECT_EQ(config.ExtraQuantity, 1);
  const SensorConfig& angle = config.Sensors[6];
  EXPECT_EQ(angle.InUse, 1);
  EXPECT_EQ(angle.ShortName(), "Угол поворота");
  EXPECT_EQ(angle.Unit(), "degree");
  EXPECT_EQ(angle.UpperLimit, 3000.0f);

  // The configuration reaches the decoder and the window refreshes its captions.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder->FormedInfo.data()) + 60), "M20-5MNm");
  // Posted calls run here, so the log is complete only after this line. The comparison also fixes
  // their order.
  DeliverPosted();
  EXPECT_EQ(log.Take(), (Strings{"SetExtraQuantity", "InitTemperature", "RefreshValueCaptions"}));
}

// ExtraQuantity selects what the slots behind the main channel hold: 1 is the rotation angle, 2
// speed and power, 3 angle and pressure, 0 nothing. Without holding registers the transducer type
// chooses. With them, bit 6 of the first register takes over: type 7 gains the angle, and type 2
// with detail 1 gets 3 instead of 2. With that bit clear, type 2 keeps its speed and power.
TEST_F(TransducerPropertyTest, SingleExtraQuantitiesByTypeAndRegisters) {
  struct Case {
    const char* name;
    uint8_t type;
    std::optional<uint16_t> firstRegister;
    std::optional<int16_t> detail;
    uint8_t fenwey;
    uint8_t extra;
  };
  const Case cases[] = {
      {"type 0", 0, std::nullopt, std::nullopt, 0, 1},
      {"type 2", 2, std::nullopt, std::nullopt, 0, 2},
      {"type 10", 10, std::nullopt, std::nullopt, 1, 2},
      {"type 7", 7, std::nullopt, std::nullopt, 0, 0},
      {"type 7 bit 6", 7, 0x0040, 0, 0, 1},
      {"type 2 bit 6 detail 1", 2, 0x0040, 1, 0, 3},
      {"type 2 no bit 6", 2, 0x0001, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one config and one fake decoder, so the inputs of the row before are cleared
    // here. A leftover register block would override the choice by type.
    config.Fenwey = c.fenwey;
    config.DecoderTypeDetail = 0;
    decoder->holdingRegisters.reset();
    // An unset value means a device without holding registers, which is a different case from
    // registers holding zero.
    if (c.firstRegister) decoder->holdingRegisters = Registers(*c.firstRegister);
    decoder->typeDetail = c.detail;
    // Degree 8 (k, 1 decimal), multiplier code 2 (2): 200 kNm; maximum speed 6000.
    Give(EncodeServiceInfo(Single(0, c.type, 8, 2, 60)), "000812");
    TSingleTransducerProperty p(window.get());
    Decode(p);
    EXPECT_EQ(config.ExtraQuantity, c.extra);
    if (c.detail) {
      EXPECT_EQ(config.DecoderTypeDetail, *c.detail);
    }
    if (c.extra == 2) {
      // Fenwey turns the rotation speed into a road speed: the name and unit change, but the limit
      // stays the block's 60 x 100.
      EXPECT_EQ(config.Sensors[6].ShortName(), c.fenwey ? "Скорость" : "Частота вр.");
      EXPECT_EQ(config.Sensors[6].Unit(), c.fenwey ? "км/час" : "rpm");
      EXPECT_EQ(config.Sensors[6].UpperLimit, 6000.0f);
      const SensorConfig& power = config.Sensors[7];
      EXPECT_EQ(power.InUse, 1);
      EXPECT_EQ(power.ShortName(), "Мощность");
      EXPECT_EQ(power.Unit(), "kW");
      // Power is torque times angular speed, and n rpm is n x pi / 30 rad/s. With 200 kNm and 6000
      // rpm that gives 40000 x pi, about 125664 kW; kNm times rad/s is already kW.
      EXPECT_FLOAT_EQ(power.UpperLimit, static_cast<float>(6000.0 * 200.0 * std::numbers::pi / 30.0));
      EXPECT_FLOAT_EQ(power.LowerLimit, -power.UpperLimit);
      EXPECT_EQ(config.PowerPrefixIndex, 3);
    }
    // Empties the log, so that calls do not pile up from row to row.
    log.Take();
  }
}

TEST_F(TransducerPropertyTest, PressureTextsComeFromTheDecoderWithinBounds) {
  // The buffer is 124 bytes, with the name at offset 4 and the unit at 44. The zero fill ends both
  // texts.
  std::vector<uint8_t> record(4 + 124 - 4, 0);
  const std::string name = platform::Utf8ToCp1251("Давление газа");
  const std::string unit = platform::Utf8ToCp1251("бар");
  std::copy(name.begin(), name.end(), record.begin() + 4);
  std::copy(unit.begin(), unit.end(), record.begin() + 44);
  struct Case {
    int32_t result;
    int32_t length;  // as reported by the device
    const char* name;
    const char* unit;
  };
  // The pressure texts are used when the read succeeds and the reported length is large enough.
  // Otherwise the built-in name and unit stand in.
  const Case cases[] = {
      {0, 124, "Давление газа", "бар"},
      {0, 100000, "Давление газа", "бар"},  // a length beyond the buffer is bounded
      {0, 10, "Давление", "kgs/cm2"},       // too short
      {-1, 124, "Давление", "kgs/cm2"},     // not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Bit 6 together with detail 1 selects quantity 3, the one with a pressure channel.
    decoder->holdingRegisters = Registers(0x40);
    decoder->typeDetail = 1;
    decoder->fileRecord = record;
    decoder->fileRecordLength = c.length;
    decoder->fileRecordResult = c.result;
    Give(EncodeServiceInfo(Single(0, 1, 9, 6, 0)), "000912");
    TSingleTransducerProperty p(window.get());
    Decode(p);
    EXPECT_EQ(config.ExtraQuantity, 3);
    EXPECT_EQ(config.Sensors[6].ShortName(), "Угол поворота");
    // A maximum speed of 0 would leave the angle without a range, so its limit falls back to 1000.
    EXPECT_EQ(config.Sensors[6].UpperLimit, 1000.0f) << "maximum speed 0";
    // The channel stays in use even when its texts could not be read; a failed read costs the
    // names, not the measurement.
    EXPECT_EQ(config.Sensors[7].InUse, 1);
    EXPECT_EQ(config.Sensors[7].ShortName(), c.name);
    EXPECT_EQ(config.Sensors[7].Unit(), c.unit);
    const Strings calls = log.Take();
    // The request is searched for among the calls, so other calls may come before or after it.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ReadFileRecord 1 11"), calls.end());
  }
}

TEST_F(TransducerPropertyTest, SingleTypeNamesAndOtherPurposes) {
  struct Case {
    uint8_t purpose, type;
    std::string id;
    const char* transducerType;
    const char* transducerName;
    const char* unit;
  };
  // The two rows of purpose 1 and type 3 encode equal blocks; the identifier's length alone
  // separates FS (five characters) from F23 (six). Type 13 has no name of its own and gets "?",
  // while its transducer name and unit still follow from the purpose.
  const Case cases[] = {
      {1, 6, "16962a", "F20-5MN", "Датчик силы", "kN  "},
      {1, 3, "16362", "FS-5MN", "Датчик силы", "kN  "},
      {1, 3, "16362a", "F23-5MN", "Датчик силы", "kN  "},
      {3, 1, "31962a", "P21-5MN", "Датчик давления", "kPa "},
      {7, 0, "70962a", "TA20-5MN", "Тензоусилитель", "kmV/V"},
      {0, 13, "0d962a", "?-5MNm", "Датчик крутящего момента", "kNm "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transducerType);
    Give(EncodeServiceInfo(Single(c.purpose, c.type, 9, 6, 0)), c.id);
    TSingleTransducerProperty p(window.get());
    Decode(p);
    EXPECT_EQ(config.TransducerTypeText(), c.transducerType);
    EXPECT_EQ(config.TransducerNameText(), c.transducerName);
    EXPECT_EQ(config.Sensors[0].Unit(), c.unit);
  }
}

TEST_F(TransducerPropertyTest, LongIdentifierTextsStayInTheirField) {
  const ServiceInfoBytes block = EncodeServiceInfo(Single(1, 0, 9, 6, 0));
  Give(block, std::string(200, 'A'));
  TSingleTransducerProperty p(window.get());
  Decode(p);
  // 200 characters are cut to 15.
  EXPECT_EQ(config.IdText(), std::string(15, 'A'));
  // Comparing the block copy as well shows that the long text did not spill over it.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), config.ServiceInfoCopy().begin()));
}

// The codes are in the order Fx, Fy, Fz, Mx, My, Mz, each a degree and a multiplier code. The
// teeth code is the one input the tests vary, because it decides whether there is a speed channel.
MultiServiceInfoV1 V1Block(uint8_t teethCode) {
  MultiServiceInfoV1 info;
  info.components = {ComponentCode{12, 6}, ComponentCode{12, 6}, ComponentCode{13, 6},
                     ComponentCode{11, 6}, ComponentCode{5, 6},  ComponentCode{15, 12}};
  info.serial = 0x21;
  info.typeIndex = 0;
  info.teethCode = teethCode;
  info.maxSpeed100 = 20;
  return info;
}

TEST_F(TransducerPropertyTest, MultiComponentV1) {
  struct Case {
    const char* name;
    uint8_t teethCode;
    std::optional<uint16_t> firstRegister;
    uint8_t extra;
    uint32_t components;
    int32_t maxSpeed;
  };
  // The six components are joined by ExtraQuantity further channels, so the count is 6, 7 or 8.
  // Register 0x0040 gives speed and angle even with no teeth, with a speed limit of 250 instead of
  // the block's 20 x 100. Register 0x0004 lacks that bit and leaves the choice to the teeth code.
  const Case cases[] = {
      {"teeth", 0x59, std::nullopt, 1, 7, 2000},
      {"no teeth", 0, std::nullopt, 0, 6, 0},
      {"angle register", 0, 0x0040, 2, 8, 250},
      {"register without the angle bit", 0x59, 0x0004, 1, 7, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker value 0xEE lets the check below see whether bytes past the copied part were
    // touched.
    std::fill(config.ServiceInfoCopy().begin(), config.ServiceInfoCopy().end(), 0xEE);
    decoder->holdingRegisters.reset();
    if (c.firstRegister) decoder->holdingRegisters = Registers(*c.firstRegister);
    const ServiceInfoBytes block = EncodeServiceInfo(V1Block(c.teethCode));
    // The text spells the block's first seven bytes in hex. c6 is degree 12 with multiplier code
    // 6, fc is 15 with 12, and the closing 21 is the serial.
    Give(block, "c6c6d6b656fc21");
    // Without this, the row with no teeth, which expects 0, could see the 2000 left by the row
    // before it.
    window->State().SetMaxSpeed(0);
    TMultiTransducerProperty p(window.get());
    EXPECT_EQ(Decode(p), 0);

    EXPECT_EQ(config.IdText(), "c6c6d6b656fc21");
    const std::span<uint8_t> copy = config.ServiceInfoCopy();
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 32, copy.begin()));
    EXPECT_EQ(copy[32], 0xEE) << "only the meaningful 32 bytes are copied";
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 7, config.TransducerID.begin()));
    EXPECT_EQ(config.TransducerNameText(), "Многокомпонентный датчик");
    // Fx 5 kN (code 12: N, 0 decimals), Fz 50 kN (13: k, 2), Mx 500 Nm (11: N, 1).
    EXPECT_EQ(config.TransducerTypeText(), "S61-5kN-50kN-500Nm");
    const char* names[6] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
    const char* units[6] = {"N", "N", "kN", "Nm", "Nm", "kNm"};
    // Limits are in the unit listed above them, so 50 for Fz means 50 kN, ten times the 5000 N of
    // Fx.
    const float limits[6] = {5000, 5000, 50, 500, 5000, 1000};
    for (int i = 0; i < 6; ++i) {
      const SensorConfig& s = config.Sensors[static_cast<size_t>(i)];
      EXPECT_EQ(s.InUse, 1);
      EXPECT_EQ(s.ShortName(), names[i]);
      EXPECT_EQ(s.QuantityName(), i < 3 ? "Сила" : "Крутящий момент");
      EXPECT_EQ(s.Unit(), units[i]) << i;
      EXPECT_FLOAT_EQ(s.UpperLimit, limits[i]) << i;
      EXPECT_FLOAT_EQ(s.LowerLimit, -limits[i]) << i;
    }
    EXPECT_EQ(config.ExtraQuantity, c.extra);
    EXPECT_EQ(config.ComponentCount, c.components);
    EXPECT_EQ(window->State().MaxSpeed(), c.maxSpeed);
    // Slot 6 is the speed and is used with any extra quantity; slot 7, the angle, needs quantity
    // 2. Unused slots must read 0, which also shows that the row before was cleared.
    EXPECT_EQ(config.Sensors[6].InUse, c.extra > 0 ? 1 : 0);
    EXPECT_EQ(config.Sensors[7].InUse, c.extra == 2 ? 1 : 0);
    if (c.extra > 0) {
      EXPECT_EQ(config.Sensors[6].ShortName(), "Частота вращения");
      EXPECT_EQ(config.Sensors[6].Unit(), "rpm");
      EXPECT_EQ(config.Sensors[6].LowerLimit, 0.0f);
      EXPECT_EQ(config.Sensors[6].UpperLimit, static_cast<float>(c.maxSpeed));
    }
    if (c.extra == 2) {
      EXPECT_EQ(config.Sensors[7].ShortName(), "Угол");
      EXPECT_EQ(config.Sensors[7].UpperLimit, 360.0f);
      EXPECT_EQ(config.Sensors[7].Decimals, -1);
    }
    EXPECT_EQ(window->State().Identified(), 1);
  }
}

TEST_F(TransducerPropertyTest, WiFiTypeTextIsBoundedToItsRecord) {
  config.DecoderType = 21;
  decoder->wifiInfo.fill(0);
  std::fill(decoder->wifiInfo.begin() + 20, decoder->wifiInfo.begin() + 51, 'W');  // no terminator
  // A non-zero byte 51 makes the device's own text count. It directly follows the 31 bytes of
  // text, so a read without a bound would run into it.
  decoder->wifiInfo[51] = 1;
  Give(EncodeServiceInfo(V1Block(0)), "x");
  TMultiTransducerProperty p(window.get());
  Decode(p);
  EXPECT_EQ(config.TransducerTypeText(), std::string(31, 'W'));

  // The text is still in place, but with this byte at 0 the type is again composed from the
  // component codes.
  decoder->wifiInfo[51] = 0;
  Decode(p);
  EXPECT_EQ(config.TransducerTypeText(), "S61-5kN-50kN-500Nm");
}

// The same row from a simulated Wi-Fi transducer found on the loopback: its discovery reply's text.
TEST_F(TransducerPropertyTest, WiFiTypeTextFromASimulatedTransducer) {
  testsupport::ScopedTimeouts timeouts(devicesim::UseQuickWifiTimeouts);
  devicesim::UseLoopbackAdapter loopback;
  auto model = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::S66WG());
  // The simulator and the decoder must be given this same port, or the discovery finds nothing.
  const uint16_t port = devicesim::WifiTransducerSim::FreePortBase();
  devicesim::WifiTransducerSim sim(
      model,
      {.address = "127.0.0.6", .port = port, .id = "S66WG-3", .info = "S66WG-50kN-5kNm-Wi-Fi", .mask = 7});
  ASSERT_TRUE(sim.Start());
  // The window was built around the fake decoder, so it has to go before config.DecoderObject is
  // replaced.
  window.reset();
  DecoderParams& params = DecoderParamsTable()[0];
  params.DecoderType = kTypeS66WGWifi;
  params.AveragingFactor = 10;
  auto wifi = CreateS66WGDecoder(1, port, "S66WG-3", 0, &params);
  // Ownership moves into config further down; this pointer keeps the concrete type needed for
  // CurrentLink and Decode.
  TTransducerS66WG* d = wifi.get();
  ASSERT_EQ(d->Open(0, 1), 0);
  // A successful Open does not yet mean a connected transducer, so the test waits for the link
  // before anything is read from it.
  ASSERT_TRUE(testsupport::Eventually([&] { return d->CurrentLink() && d->CurrentLink()->Connected(); }));
  config.DecoderType = kTypeS66WGWifi;
  // This frees the fake, and the fixture's decoder pointer must not be used from here on. That is
  // why Decode below is given *d.
  config.DecoderObject = std::move(wifi);
  window = std::make_unique<TestWindow>(nullptr, &host, &config, 1, &log);
  Give(EncodeServiceInfo(V1Block(0)), "x");
  TMultiTransducerProperty p(window.get());
  Decode(p, *d);
  EXPECT_EQ(config.TransducerTypeText(), "S66WG-50kN-5kNm-Wi-Fi");
  // The window closes and frees the decoder.
  window.reset();
  // The order matters: the window is gone, then its retired requests are joined, and the decoder
  // is freed last, when no worker can still be using it.
  platform::TRequestRunner::JoinRetired();
  config.DecoderObject.reset();
}

TEST_F(TransducerPropertyTest, MultiComponentV2) {
  struct Case {
    uint8_t typeIndex;
    uint16_t teeth;
    const char* type;
    uint8_t extra;
  };
  // The type index also selects which components name the transducer. S66 takes Fz and Mz, here 50
  // kN and 5000 Nm written as 5kNm; S73 takes Fx, Fz and Mx. With 0 teeth there is no speed
  // channel, and the block's maximum speed of 30 x 100 is ignored.
  const Case cases[] = {
      {4, 0, "S66-50kN-5kNm", 0},
      {5, 60, "S73-5kN-50kN-500Nm", 1},
      {1, 60, "S66-50kN-5kNm", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    MultiServiceInfoV2 info;
    info.components = {ComponentCode{12, 6}, ComponentCode{12, 6}, ComponentCode{13, 6},
                       ComponentCode{11, 6}, ComponentCode{11, 6}, ComponentCode{12, 6}};
    info.typeIndex = c.typeIndex;
    info.teeth = c.teeth;
    info.maxSpeed100 = 30;
    const ServiceInfoBytes block = EncodeServiceInfo(info);
    std::fill(config.ServiceInfoCopy().begin(), config.ServiceInfoCopy().end(), 0xEE);
    // In this class the device's type detail picks the layout: 1 is the six-component block, 2 the
    // two-component one.
    decoder->typeDetail = 1;
    window->State().SetMaxSpeed(0);
    Give(block, "c6c6d6b6b6c601");
    TMultiTransducerPropertyV2 p(window.get());
    EXPECT_EQ(Decode(p), 0);
    EXPECT_EQ(config.DecoderTypeDetail, 1);
    EXPECT_EQ(config.TransducerTypeText(), c.type);
    // This layout copies 45 bytes, against 32 in the first version; byte 45 must keep its marker.
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 45, config.ServiceInfoCopy().begin()));
    EXPECT_EQ(config.ServiceInfoCopy()[45], 0xEE);
    EXPECT_EQ(config.ExtraQuantity, c.extra);
    EXPECT_EQ(window->State().MaxSpeed(), c.extra != 0 ? 3000 : 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(config.Sensors[static_cast<size_t>(i)].InUse, 1);
  }
}

TEST_F(TransducerPropertyTest, TwoComponentV2I) {
  TwoComponentServiceInfoV2I info;
  info.force = {7, 6};   // k, 2 decimals: 50 kN
  info.moment = {5, 6};  // plain unit, 1 decimal: 500 Nm
  info.serial = 0x33;
  info.teeth = 100;
  info.maxSpeed100 = 40;
  const ServiceInfoBytes block = EncodeServiceInfo(info);
  // The marker shows how much of the identifier is written: this layout has four bytes, and the
  // last three stay as they were.
  config.TransducerID.fill(0xAA);
  decoder->typeDetail = 2;
  Give(block, "0123456789abcdef");
  TMultiTransducerPropertyV2 p(window.get());
  EXPECT_EQ(Decode(p), 0);

  // Four identifier bytes make eight hex digits, so the 16-character text is cut to 8.
  EXPECT_EQ(config.IdText(), "01234567");
  EXPECT_TRUE(std::equal(block.begin(), block.end(), config.ServiceInfoCopy().begin()));
  EXPECT_EQ(config.TransducerID,
            (std::array<uint8_t, 7>{block[0], block[1], block[2], block[3], 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(config.TransducerNameText(), "Двухкомпонентный датчик");
  EXPECT_EQ(config.TransducerTypeText(), "S66I-50kN-500Nm");
  // The two components keep the slots they have in the six-component layout, Fz at 2 and Mz at 5,
  // with the speed at 6. The slots between them are switched off, not closed up.
  const uint8_t inUse[8] = {0, 0, 1, 0, 0, 1, 1, 0};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(config.Sensors[i].InUse, inUse[i]) << i;
  EXPECT_EQ(config.Sensors[2].ShortName(), "Fz");
  EXPECT_EQ(config.Sensors[2].Unit(), "kN");
  EXPECT_FLOAT_EQ(config.Sensors[2].UpperLimit, 50);
  EXPECT_EQ(config.Sensors[5].ShortName(), "Mz");
  EXPECT_EQ(config.Sensors[5].Unit(), "Nm");
  EXPECT_FLOAT_EQ(config.Sensors[5].UpperLimit, 500);
  EXPECT_EQ(config.ExtraQuantity, 1);
  // The count covers slots up to the speed at index 6, although just three of them are in use.
  // Code that walks the channels has to check InUse too.
  EXPECT_EQ(config.ComponentCount, 7u);
  EXPECT_EQ(window->State().MaxSpeed(), 4000);
  EXPECT_EQ(config.Sensors[6].UpperLimit, 4000.0f);
}

TEST_F(TransducerPropertyTest, UnknownDetailedTypeDecodesNothing) {
  decoder->typeDetail = 3;
  // A known text is put in first, so that a decoding that writes anything here would show.
  config.SetTransducerType("before");
  Give(EncodeServiceInfo(V1Block(0)), "x");
  TMultiTransducerPropertyV2 p(window.get());
  // The result is 0 even though nothing was decoded, and the detail is still stored. Identified
  // staying 0 is what tells this case from a success.
  EXPECT_EQ(Decode(p), 0);
  EXPECT_EQ(config.DecoderTypeDetail, 3);
  EXPECT_EQ(config.TransducerTypeText(), "before");
  EXPECT_EQ(window->State().Identified(), 0);
}

}  // namespace
