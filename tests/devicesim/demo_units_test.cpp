// The units device_sim serves (devicesim/demo_units.h): the value registers of the polled units
// move with time (read from the model, over the RS-485 line and over the Ethernet link), a model
// made without the option keeps them at 0, the RS-232 unit's blocks follow the averaging factor,
// and a unit whose factor is set on the unit keeps it.
#include "devicesim/demo_units.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/eth_exchange.h"
#include "links/modbus_manager.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::DemoUnit;
using devicesim::Q7DeviceModel;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

// Input register `address` as the model answers function 4 (its words in the unit's order).
int16_t ReadInput(Q7DeviceModel& model, uint16_t address, bool bigEndian) {
  const Bytes request = bigEndian ? Bytes{0x04, 0x00, static_cast<uint8_t>(address), 0x00, 0x01}
                                  : Bytes{0x04, static_cast<uint8_t>(address), 0x00, 0x01, 0x00};
  const Bytes answer = model.HandlePdu(request);
  EXPECT_EQ(answer.size(), 4u);
  if (answer.size() < 4) return 0;
  return static_cast<int16_t>(bigEndian ? (answer[2] << 8 | answer[3]) : (answer[3] << 8 | answer[2]));
}

TEST(DemoUnits, ValueRegistersMoveWithTime) {
  const struct {
    DemoUnit unit;
    bool bigEndian;
    std::vector<uint16_t> values;  // the value registers
    uint16_t speed;
    uint16_t exponent;  // a register that keeps what it holds: the (first) moment exponent
    int16_t exponentValue;
  } rows[] = {
      {DemoUnit::Rs485, true, {0}, 2, 1, -2},
      {DemoUnit::Rs485Six, true, {0, 1, 2, 3, 4, 5}, 12, 6, -2},
      {DemoUnit::EthernetModbus, true, {0}, 2, 1, -2},
      {DemoUnit::EthernetOwn, false, {0}, 2, 1, -2},
      {DemoUnit::Rs232, false, {0}, 2, 1, -2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.unit));
    auto model = devicesim::MakeDemoUnit(r.unit);
    for (uint16_t reg : r.values) {
      const int16_t first = ReadInput(*model, reg, r.bigEndian);
      EXPECT_GE(first, -1000);
      EXPECT_LE(first, 1007);
      ASSERT_TRUE(Eventually([&] { return ReadInput(*model, reg, r.bigEndian) != first; })) << reg;
    }
    // The components are a sixth of a turn apart: never all equal.
    if (r.values.size() == 6) {
      std::set<int16_t> seen;
      for (uint16_t reg : r.values) seen.insert(ReadInput(*model, reg, r.bigEndian));
      EXPECT_GT(seen.size(), 1u);
    }
    const int16_t speed = ReadInput(*model, r.speed, r.bigEndian);
    EXPECT_GE(speed, 1400);
    EXPECT_LE(speed, 1600);
    EXPECT_EQ(ReadInput(*model, r.exponent, r.bigEndian), r.exponentValue);
  }
}

TEST(DemoUnits, AModelWithoutMovingValuesKeepsThemAtZero) {
  Q7DeviceModel model(Q7DeviceModel::Config{});
  model.SetTransducerOn(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadInput(model, 0, false), 0);
    EXPECT_EQ(ReadInput(model, 2, false), 0);
  }
  EXPECT_EQ(Q7DeviceModel::MovingValue(0.0, 0, 0), 0);
  EXPECT_EQ(Q7DeviceModel::MovingValue(2.5, 3, 0), 1003);  // a quarter turn, phase 3
  EXPECT_EQ(Q7DeviceModel::MovingSpeed(2.5), 1600);
}

TEST(DemoUnits, Rs232BlocksFollowTheFactorAndAPinnedFactorStays) {
  auto model = devicesim::MakeDemoUnit(DemoUnit::Rs232);
  const struct {
    uint16_t factor;
    uint32_t samples;
  } rows[] = {{1, 240}, {2, 120}, {7, 34}, {20, 12}, {100, 2}, {520, 1}};
  for (const auto& r : rows) {
    // Holding register 1 as the decoder writes it (function 16, with the speed period).
    const Bytes write = {0x10,
                         0x01,
                         0x00,
                         0x02,
                         0x00,
                         0x04,
                         static_cast<uint8_t>(r.factor),
                         static_cast<uint8_t>(r.factor >> 8),
                         0xF4,
                         0x01};
    ASSERT_EQ(model->HandlePdu(write).size(), 5u);
    EXPECT_EQ(model->HoldingRegister(1), r.factor);
    EXPECT_EQ(model->SamplesPerBlock(), r.samples) << r.factor;
  }
  auto pinned = devicesim::MakeDemoUnit(DemoUnit::Rs232, 2);
  const Bytes write = {0x10, 0x01, 0x00, 0x02, 0x00, 0x04, 0x01, 0x00, 0xF4, 0x01};
  EXPECT_EQ(pinned->HandlePdu(write).size(), 5u);  // answered as usual
  EXPECT_EQ(pinned->HoldingRegister(1), 2);
  EXPECT_EQ(pinned->HoldingRegister(2), 500);
  EXPECT_EQ(pinned->SamplesPerBlock(), 120u);
  pinned->PinAveragingFactor(0);
  pinned->HandlePdu(write);
  EXPECT_EQ(pinned->HoldingRegister(1), 1);
}

// Over the wire: the RS-485 line (MODBUS RTU) and the Ethernet unit (own framing).
TEST(DemoUnits, ValuesMoveOverTheRs485LineAndTheEthernetLink) {
  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  timeouts->modbusRecoveryPauseMs = 20;
  timeouts->modbusListPollMs = 10;
  constexpr uint8_t kCom = 6;
  devicesim::RtuLineSim line({.comNumber = kCom});
  line.AddDevice(1, devicesim::MakeDemoUnit(DemoUnit::Rs485));
  ASSERT_TRUE(line.Start());
  TMODBUS_Manager* manager = GetModbusManager(ModbusPortSettings{115200, 8, 0, 0}, kCom);
  ASSERT_TRUE(Eventually([&] { return manager->PortOpen(); }));
  const auto rtuValue = [&]() -> int32_t {
    const Bytes frame = devicesim::RtuLineSim::Frame(1, {0x04, 0x00, 0x00, 0x00, 0x01});
    std::array<uint8_t, kModbusAnswerCapacity> answer{};
    int32_t length = 0;
    if (manager->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), answer.data(), &length) !=
            RET_CODE_OK ||
        length < 7)
      return -100000;
    return static_cast<int16_t>(answer[3] << 8 | answer[4]);
  };
  const int32_t rtuFirst = rtuValue();
  ASSERT_NE(rtuFirst, -100000);
  ASSERT_TRUE(Eventually([&] {
    const int32_t v = rtuValue();
    return v != -100000 && v != rtuFirst;
  }));
  while (ModbusManagerUsers(kCom) > 0) CloseModbusManager(manager);

  class NoListener : public IETH_Listener {
    void AdapterConnected() override {}
    void AdapterDisconnected(uint8_t) override {}
    int32_t TransducerStationGet(uint8_t& on) override {
      on = 1;
      return 0;
    }
  } listener;
  devicesim::EthUnitSim unit(devicesim::MakeDemoUnit(DemoUnit::EthernetOwn), {.ownFraming = true});
  ASSERT_TRUE(unit.Start());
  TETH_Exchange link(&listener, 1, 0, 0, 1, unit.port(), "127.0.0.1", 512);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  const auto ethValue = [&]() -> int32_t {
    const Bytes request = {0x04, 0x00, 0x00, 0x01, 0x00};  // input 0, words low byte first
    std::array<uint8_t, 512> answer{};
    int32_t length = 0;
    if (link.SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()), answer.data(),
                                      512, &length) != RET_CODE_OK ||
        length < 4)
      return -100000;
    return static_cast<int16_t>(answer[3] << 8 | answer[2]);
  };
  const int32_t ethFirst = ethValue();
  ASSERT_NE(ethFirst, -100000);
  ASSERT_TRUE(Eventually([&] {
    const int32_t v = ethValue();
    return v != -100000 && v != ethFirst;
  }));
}

}  // namespace
