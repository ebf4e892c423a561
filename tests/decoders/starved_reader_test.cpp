// A reading thread that waits for the CPU (a busy machine, a listener that takes its time) takes
// the device's samples late but whole, and that is no gap: not on the polling path (a D35 on the
// RS-485 line, an Ethernet unit over MODBUS TCP), where a late poll leaves out no sample of a device
// that keeps no history, nor on the stream (a D31 on RS-232), whose blocks wait in the link and
// carry their own times. The reader is held by its listener inside a delivery until the device's
// clock has moved on by 50 to 300 ms. A device that misses its polls for a second gives one gap,
// with its length, and stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d31.h"
#include "decoders/q7/decoder_d35.h"
#include "decoders/q7/decoder_eth.h"
#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/serial_device_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::EthUnitSim;
using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;
using devicesim::SerialDeviceSim;
using testsupport::Eventually;

constexpr uint8_t kLineCom = 5;
constexpr uint8_t kLineAddress = 7;
constexpr uint8_t kSerialCom = 3;
constexpr double kDeviceTicksPerMs = 62.5;  // the device clock: 62,500 ticks a second

size_t CountOf(const RecordingListener& l, int32_t code) {
  const std::vector<int32_t> codes = l.MessageCodes();
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

double LongestSpacing(const std::vector<DecoderDataRecord>& data) {
  double longest = 0;
  for (size_t i = 1; i < data.size(); ++i) longest = std::max(longest, data[i].Time - data[i - 1].Time);
  return longest;
}

enum class Channel : uint8_t { D35Rs485, EthModbusTcp, D31Rs232 };

struct StarvedCase {
  const char* name;
  Channel channel;
  bool polled;
  size_t recordsBetweenHolds;  // taken after each hold before the next
};

void PrintTo(const StarvedCase& c, std::ostream* os) {
  *os << c.name;
}

class StarvedReaderTest : public ::testing::TestWithParam<StarvedCase> {
 protected:
  void SetUp() override {
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    timeouts_->serialConnectWaitMs = 200;
    timeouts_->ethRetryPauseMs = 20;
  }
  void TearDown() override {
    listener_.Release();
    decodertest::CloseChannel(decoder_, listener_);
    line_.reset();
    unit_.reset();
    sim_.reset();
  }

  // The channel of the case up and handing out records.
  void BringUp(Channel channel) {
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
    Q7DeviceModel::Config config;
    switch (channel) {
      case Channel::D35Rs485:
        config.bigEndianWords = true;
        model_ = std::make_shared<Q7DeviceModel>(config);
        line_ = std::make_unique<RtuLineSim>(RtuLineSim::Config{.comNumber = kLineCom});
        line_->AddDevice(kLineAddress, model_);
        ASSERT_TRUE(line_->Start());
        decoder_ =
            CreateD35Decoder(1, kLineAddress, kLineCom, ModbusPortSettings{115200, 8, 0, 0}, 0, &params_);
        break;
      case Channel::EthModbusTcp:
        config.bigEndianWords = true;
        model_ = std::make_shared<Q7DeviceModel>(config);
        unit_ = std::make_unique<EthUnitSim>(model_, EthUnitSim::Config{.ownFraming = false});
        ASSERT_TRUE(unit_->Start());
        params_.DecoderType = kTypeIndicatorD31Ethernet;
        params_.EthernetProtocolType = 0;
        decoder_ = CreateIndicatorETH(1, unit_->port(), "127.0.0.1", 0, &params_);
        break;
      case Channel::D31Rs232:
        config.samplesPerBlock = TDecoderD31::SamplesPerBlockFor(1, false);
        model_ = std::make_shared<Q7DeviceModel>(config);
        sim_ = std::make_unique<SerialDeviceSim>(model_, SerialDeviceSim::Config{kSerialCom, false, 0});
        ASSERT_TRUE(sim_->Start());
        params_.DecoderType = kTypeD31Rs232;
        decoder_ = CreateD31Decoder(1, kSerialCom, D31PortSettings{115200, 8, 0, 0}, 0, &params_);
        break;
    }
    model_->SetTransducerOn(true);
    model_->SetServiceInfoReady(true);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
    // Enough records for any usual spacing to have been learnt.
    ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 40; }))
        << ::testing::PrintToString(listener_.MessageCodes());
  }
  // Waits until the device's clock has moved on by ms from now.
  bool DeviceClockMovesOn(int ms) {
    const uint32_t from = model_->ClockTicks();
    return Eventually(
        [&] { return model_->ClockTicks() - from >= static_cast<uint32_t>(ms * kDeviceTicksPerMs); });
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  DecoderParams params_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<RtuLineSim> line_;
  std::unique_ptr<EthUnitSim> unit_;
  std::unique_ptr<SerialDeviceSim> sim_;
  HoldingListener listener_;
  std::unique_ptr<TDecoder> decoder_;
};

TEST_P(StarvedReaderTest, ReaderHeldFiftyToThreeHundredMsGivesNoGap) {
  const StarvedCase& c = GetParam();
  BringUp(c.channel);
  if (HasFatalFailure()) return;
  size_t queuedWhileHeld = 0;
  for (const int holdMs : {50, 100, 200, 300}) {
    SCOPED_TRACE("held " + std::to_string(holdMs) + " ms");
    const size_t before = listener_.DataCount();
    listener_.HoldNext();
    ASSERT_TRUE(Eventually([&] { return listener_.Held(); }));
    ASSERT_TRUE(DeviceClockMovesOn(holdMs));
    if (sim_) {
      if (std::shared_ptr<TSerialExchange> link = static_cast<TDecoderD31&>(*decoder_).CurrentLink())
        queuedWhileHeld = std::max(queuedWhileHeld, link->QueuedCount());
    }
    listener_.Release();
    ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + c.recordsBetweenHolds; }));
  }
  EXPECT_TRUE(listener_.Gaps().empty()) << "the first told at " << listener_.Gaps().front().time;
  EXPECT_EQ(CountOf(listener_, MESSAGE_DECODER_OFF), 0u);
  const std::vector<DecoderDataRecord> data = listener_.Data();
  if (c.polled) {
    // The device's clock stamps the polls: the reader was held, the polls came late.
    EXPECT_GE(LongestSpacing(data), 0.3);
  } else {
    // The blocks waited in the link and came whole: one sample period apart throughout.
    EXPECT_GT(queuedWhileHeld, 0u);
    EXPECT_LT(LongestSpacing(data), 1.5 * 0.0002);
    // The model's sample k is (37 k) mod 4001 - 2000, times 10^-2: none left out.
    const auto raw = [](float value) { return static_cast<int>(std::lround(value * 100)); };
    for (size_t i = 1; i < data.size(); ++i) {
      ASSERT_EQ(((raw(data[i].Values[0]) - raw(data[i - 1].Values[0])) % 4001 + 4001) % 4001, 37) << i;
    }
  }
}

const StarvedCase kStarvedCases[] = {
    {"D35Rs485", Channel::D35Rs485, true, 5},
    {"EthModbusTcp", Channel::EthModbusTcp, true, 5},
    {"D31Rs232", Channel::D31Rs232, false, 480},
};
INSTANTIATE_TEST_SUITE_P(Channels, StarvedReaderTest, ::testing::ValuesIn(kStarvedCases),
                         [](const ::testing::TestParamInfo<StarvedCase>& info) {
                           return std::string(info.param.name);
                         });

// A device that misses its polls for a second, then answers again: one gap from the last record
// before to the first after, at least the second long, and the device stays up (no message 6 and
// no new bring-up). Each poll waits 600 ms for its answer, so the second costs at most two polls,
// within the retries. (A single poll without an answer once took the device down.)
TEST_F(StarvedReaderTest, DeviceMissingItsPollsForASecondGivesOneGap) {
  timeouts_->modbusAnswerMs = 600;
  timeouts_->pollRetries = 2;
  BringUp(Channel::D35Rs485);
  if (HasFatalFailure()) return;
  const size_t before = listener_.DataCount();
  line_->SetFault(kLineAddress, RtuLineSim::Fault::Silent);
  ASSERT_TRUE(DeviceClockMovesOn(1000));
  line_->ClearFaults();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 10; }));
  const std::vector<RecordingListener::Message> gaps = listener_.Gaps();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_GE(gaps[0].gapLength, 1.0);
  EXPECT_EQ(CountOf(listener_, MESSAGE_DECODER_OFF), 0u);
  EXPECT_EQ(CountOf(listener_, MESSAGE_DECODER_ON), 1u);
  // Told at the last record before the silence, with the length to the first after it.
  const std::vector<DecoderDataRecord> data = listener_.Data();
  const size_t after = gaps[0].dataBefore;
  ASSERT_GT(after, 0u);
  ASSERT_LT(after, data.size());
  EXPECT_DOUBLE_EQ(gaps[0].time, data[after - 1].Time);
  EXPECT_NEAR(gaps[0].gapLength, data[after].Time - data[after - 1].Time, 1e-9);
}

}  // namespace
