// The Ethernet link against the loopback unit simulator's faults. Every fault that leaves the byte
// stream without a trustworthy frame boundary (an answer whose head gives no length, an answer cut
// after its head, a stream message of an unknown code, a stream message whose L is above 509) and
// a unit that falls silent or goes away: the stream waiter is released with 1, the link drops the
// connection and makes it again, and then requests and the stream work as before. An answer whose
// MODBUS TCP header ends the frame before the function code keeps the connection.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/eth_exchange.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devicesim::EthUnitSim;
using devicesim::Q7DeviceModel;
using testsupport::Eventually;

class Listener : public IETH_Listener {
 public:
  void AdapterConnected() override { ++connected; }
  void AdapterDisconnected(uint8_t first) override { (first ? firstFailures : losses)++; }
  int32_t TransducerStationGet(uint8_t& on) override {
    on = 0;
    return 0;
  }
  std::atomic<int> connected{0}, firstFailures{0}, losses{0};
};

enum class Trigger {
  HeadWithoutLength,
  AnswerCutShort,
  UnitSilent,
  UnknownStreamCode,
  StreamLengthOver509,
  UnitGoesAway
};

struct FaultCase {
  const char* name;
  Trigger trigger;
  int32_t requestResult;  // of the request made after the fault was set (0: no request)
};

class EthUnitFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    timeouts_->ethStreamWaitMs = 20;
    timeouts_->ethRetryPauseMs = 20;
    timeouts_->ethAnswerMs = 300;
    timeouts_->threadStopRoundMs = 50;
  }
  static int32_t Request(TETH_Exchange& link, const Bytes& request, Bytes& answer) {
    answer.assign(512, 0xEE);
    int32_t length = 0;
    const int32_t rc = link.SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                                     answer.data(), 512, &length);
    answer.resize(static_cast<size_t>(std::max(length, 0)));
    return rc;
  }

  testsupport::ScopedTimeouts timeouts_;
  Listener listener_;
};

TEST_P(EthUnitFaultTest, LinkDropsTheConnectionAndMakesItAgain) {
  const FaultCase& c = GetParam();
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
  model->SetHoldingRegister(2, 0x1234);
  EthUnitSim unit(model, {.ownFraming = true});
  ASSERT_TRUE(unit.Start());
  TETH_Exchange link(&listener_, 1, 0, 1, 1, unit.port(), "127.0.0.1", 512);
  ASSERT_TRUE(Eventually([&] { return link.Connected() && unit.Connections() == 1; }));
  const Bytes read = {0x03, 0x02, 0x00, 0x01, 0x00};  // holding register 2, words low byte first
  Bytes answer;
  ASSERT_EQ(Request(link, read, answer), RET_CODE_OK);
  EXPECT_EQ(answer, (Bytes{0x03, 2, 0x34, 0x12}));

  std::atomic<int32_t> waited{-100};
  std::thread waiter([&] {
    std::array<uint8_t, 512> b{};
    int32_t n = 0;
    waited = link.WaitAnswer(100, b.data(), 512, &n);
  });
  ASSERT_TRUE(Eventually([&] { return link.WaitingCount() == 1; }));
  switch (c.trigger) {
    case Trigger::HeadWithoutLength:
      unit.BadLengthNextAnswer(EthUnitSim::LengthFault::NoLength);
      break;
    case Trigger::AnswerCutShort:
      unit.BadLengthNextAnswer(EthUnitSim::LengthFault::CutShort);
      break;
    case Trigger::UnitSilent:
      unit.SetSilent(true);
      break;
    case Trigger::UnknownStreamCode:
      unit.SendGarbage(EthUnitSim::Garbage::UnknownCode);
      break;
    case Trigger::StreamLengthOver509:
      unit.SendGarbage(EthUnitSim::Garbage::OverLong);
      break;
    case Trigger::UnitGoesAway:
      unit.Refuse();
      break;
  }
  // A request gets its answer within ethAnswerMs or 1.
  if (c.requestResult != 0) {
    EXPECT_EQ(Request(link, read, answer), c.requestResult);
  }
  if (c.trigger == Trigger::UnitSilent) unit.SetSilent(false);
  waiter.join();
  EXPECT_EQ(waited.load(), RET_CODE_DECODER_OFF);
  if (c.trigger == Trigger::UnitGoesAway) {
    // Requests fail while the unit is away; no new report of a first failure.
    ASSERT_TRUE(Eventually([&] { return !link.Connected(); }));
    EXPECT_EQ(Request(link, read, answer), RET_CODE_DECODER_OFF);
    ASSERT_TRUE(unit.Listen());
  }
  ASSERT_TRUE(
      Eventually([&] { return link.Connections() == 2 && link.Connected() && unit.Connections() == 2; }));
  EXPECT_EQ(listener_.connected.load(), 2);
  EXPECT_EQ(listener_.firstFailures.load(), 0);

  // Both sockets serve again.
  ASSERT_EQ(Request(link, read, answer), RET_CODE_OK);
  EXPECT_EQ(answer, (Bytes{0x03, 2, 0x34, 0x12}));
  unit.SendOnStream({102, 4, 0, 9, 8, 7, 6});
  std::array<uint8_t, 512> b{};
  int32_t n = 0;
  ASSERT_EQ(link.WaitAnswer(100, b.data(), 512, &n, 5000), RET_CODE_OK);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + n), (Bytes{102, 4, 0, 9, 8, 7, 6}));
  EXPECT_EQ(link.Close(), RET_CODE_OK);
}

const FaultCase kFaults[] = {
    {"HeadWithoutLength", Trigger::HeadWithoutLength, RET_CODE_DECODER_OFF},
    {"AnswerCutShort", Trigger::AnswerCutShort, RET_CODE_DECODER_OFF},
    {"UnitSilent", Trigger::UnitSilent, RET_CODE_DECODER_OFF},
    {"UnknownStreamCode", Trigger::UnknownStreamCode, 0},
    {"StreamLengthOver509", Trigger::StreamLengthOver509, 0},
    {"UnitGoesAway", Trigger::UnitGoesAway, 0},
};
INSTANTIATE_TEST_SUITE_P(Faults, EthUnitFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// MODBUS TCP: the request goes out behind its application header; an answer whose header says
// it ends before the function code (6 bytes) is handed over as it is and the connection stays; a
// head without a length drops it.
TEST(EthUnitModbusTcp, ShortHeaderAnswerKeepsTheConnection) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->ethRetryPauseMs = 20;
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetHoldingRegister(2, 0x1234);
  EthUnitSim unit(model, {.ownFraming = false});
  ASSERT_TRUE(unit.Start());
  Listener listener;
  TETH_Exchange link(&listener, 0, 0, 0, 1, unit.port(), "127.0.0.1", 512);
  ASSERT_TRUE(Eventually([&] { return link.Connected(); }));
  const Bytes read = {0, 0, 0, 0, 0, 6, 1, 0x03, 0x00, 0x02, 0x00, 0x01};
  Bytes answer(512);
  int32_t length = 0;
  ASSERT_EQ(link.SendRequestAndWaitAnswer(read.data(), 12, answer.data(), 512, &length), RET_CODE_OK);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + length),
            (Bytes{0, 0, 0, 0, 0, 5, 1, 0x03, 2, 0x12, 0x34}));
  EXPECT_EQ(unit.LastRequest(), read);

  unit.RewriteNextAnswer({0, 0, 0, 0, 0, 0});
  ASSERT_EQ(link.SendRequestAndWaitAnswer(read.data(), 12, answer.data(), 512, &length), RET_CODE_OK);
  EXPECT_EQ(length, 6);
  ASSERT_EQ(link.SendRequestAndWaitAnswer(read.data(), 12, answer.data(), 512, &length), RET_CODE_OK);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(link.Connections(), 1u);

  unit.BadLengthNextAnswer(EthUnitSim::LengthFault::NoLength);
  EXPECT_EQ(link.SendRequestAndWaitAnswer(read.data(), 12, answer.data(), 512, &length),
            RET_CODE_DECODER_OFF);
  ASSERT_TRUE(Eventually([&] { return link.Connections() == 2 && link.Connected(); }));
  ASSERT_EQ(link.SendRequestAndWaitAnswer(read.data(), 12, answer.data(), 512, &length), RET_CODE_OK);
  EXPECT_EQ(length, 11);
}

}  // namespace
