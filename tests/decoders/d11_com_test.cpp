// TDecoderCOM end to end on a D11 stream written into a pty mapped to COM7 (temporary registry):
// the service information and then the samples at n x period, a silent unit (message 6 once, then
// 7 when data return), its adapter pulled out and put back (reopened), garbage in the stream (message 1 once,
// no sample lost), the speed of a mark train (also when the mark is already set as the code arrives), and
// Close while the thread waits in a read or while a caller waits for the service information.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>

#include "decoders/classic/classic_scaling.h"
#include "decoders/classic/decoder_com.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "devicesim/classic_line_sim.h"
#include "foundation/ret_codes.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::ClassicDeviceModel;
using devicesim::D11StreamSim;
using testsupport::Eventually;

constexpr int kCom = 7;

size_t CountD11(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

class D11ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->d11IdPauseMs = 5;
    timeouts_->d11ErrorPauseMs = 10;
    params_.DecoderType = kTypeD11Com;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 1000;
    DecoderConstructionArgs args;
    args.ComPortNumber = kCom;
    std::unique_ptr<TDecoder> d = CreateDecoderOfType(kTypeD11Com, 1, 0, &params_, args);
    decoder_.reset(dynamic_cast<TDecoderCOM*>(d.release()));
    ASSERT_NE(decoder_, nullptr);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
  }
  // The unit's stream on COM7 at a byte rate (10,470 bytes/s is the real unit).
  void StartUnit(ClassicDeviceModel::Config config = {}, uint32_t bytesPerSecond = 10470) {
    unit_ = std::make_shared<ClassicDeviceModel>(config);
    sim_ = std::make_unique<D11StreamSim>(unit_, D11StreamSim::Config{kCom, bytesPerSecond});
    ASSERT_TRUE(sim_->Start());
  }
  void TearDown() override {
    if (decoder_) {
      decoder_->Close();
      decoder_->RemoveListener(&listener_);
    }
    decoder_.reset();
    sim_.reset();
  }
  // The raw samples behind the delivered values (value = raw x scale, no correction).
  std::vector<int> RawValues() const {
    std::vector<int> raw;
    for (const DecoderDataRecord& r : listener_.Data())
      raw.push_back(static_cast<int>(std::lround(r.Values[0] / scale_)));
    return raw;
  }
  // Every raw value follows the one before in the unit's sequence (-4000 .. 3999, again).
  static size_t Breaks(const std::vector<int>& raw) {
    size_t breaks = 0;
    for (size_t i = 1; i < raw.size(); ++i) {
      const int expected = raw[i - 1] == 3999 ? -4000 : raw[i - 1] + 1;
      if (raw[i] != expected) ++breaks;
    }
    return breaks;
  }

  // The unit sends marks at twenty times the real byte rate; every speed report gives the speed of
  // the mark period, and the records after the first one carry it.
  void ExpectSpeedOfMarkTrain(const ClassicDeviceModel::Config& config) {
    StartUnit(config, 20 * 10470);
    ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
    ASSERT_TRUE(Eventually([&] { return listener_.Speeds().size() >= 2; }));
    const double rpm = 60.0 / (config.d11MarkPeriod * d11::kSamplePeriod);
    for (const RecordingListener::Speed& s : listener_.Speeds()) {
      EXPECT_NEAR(s.speed, rpm, rpm * 1e-4);
      EXPECT_GE(s.time, 2.0);
    }
    // The records after a report carry its speed.
    const RecordingListener::Speed first = listener_.Speeds()[0];
    const std::vector<DecoderDataRecord> data = listener_.Data();
    const auto after = std::find_if(data.begin(), data.end(),
                                    [&](const DecoderDataRecord& r) { return r.Time >= first.time; });
    ASSERT_NE(after, data.end());
    EXPECT_FLOAT_EQ(after->Values[DecoderDataRecord::kSpeed], first.speed);
  }

  // After message 6: data again (500 more than before), with 7 and 2 after the 6.
  void ExpectBackAfterOff(size_t before) {
    ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= before + 500; }));
    const std::vector<int32_t> codes = listener_.MessageCodes();
    const auto off = std::find(codes.begin(), codes.end(), MESSAGE_DECODER_OFF);
    ASSERT_NE(off, codes.end());
    EXPECT_NE(std::find(off, codes.end(), MESSAGE_DECODER_ON), codes.end());
    EXPECT_NE(std::find(off, codes.end(), MESSAGE_POLUCHEN_ID), codes.end());
    EXPECT_EQ(params_.DecoderOff.load(), 0);
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  std::shared_ptr<ClassicDeviceModel> unit_;
  std::unique_ptr<D11StreamSim> sim_;
  DecoderParams params_;
  std::unique_ptr<TDecoderCOM> decoder_;
  RecordingListener listener_;
  const double scale_ = classic::SampleScale(0x62);  // code 12345: range 2.0, decade 1.0
};

TEST_F(D11ComTest, ServiceInformationThenSamplesAtTheirPeriod) {
  StartUnit();
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 3000; }));
  const std::vector<int32_t> codes = listener_.MessageCodes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], MESSAGE_DECODER_ON);
  EXPECT_EQ(codes[1], MESSAGE_DATCHIK_ON);
  EXPECT_EQ(codes[2], MESSAGE_POLUCHEN_ID);

  const std::vector<DecoderDataRecord> data = listener_.Data();
  for (size_t i = 0; i < 3000; ++i) {
    ASSERT_NEAR(data[i].Time, static_cast<double>(i) * d11::kSamplePeriod, 1e-9) << i;
    EXPECT_FLOAT_EQ(data[i].Values[DecoderDataRecord::kTemperature], 25.0f);  // code 150
  }
  EXPECT_EQ(Breaks(RawValues()), 0u);

  ServiceInfoBytes info{};
  std::string serial;
  ASSERT_EQ(decoder_->ReadTransducerParametrs(info, &serial), RET_CODE_OK);
  EXPECT_EQ(serial, "12345");
  EXPECT_EQ(info[0], 4);
  EXPECT_EQ(info[1], 0x62);
  EXPECT_EQ(info[2], 45);
  EXPECT_EQ(info[3], 150);
  EXPECT_EQ(decoder_->ServiceInfoCopy(), info);
  EXPECT_DOUBLE_EQ(decoder_->GetSamplePeriod(), 0.00019093527);
}

TEST_F(D11ComTest, SilenceGivesSixOnceAndDataSeven) {
  StartUnit();
  timeouts_->d11ReadMs = 150;
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 500; }));
  sim_->SetStalled(true);
  ASSERT_TRUE(Eventually([&] { return CountD11(listener_.MessageCodes(), MESSAGE_DECODER_OFF) == 1; }));
  const uint64_t reads = decoder_->Thread()->ReadsDone();
  ASSERT_TRUE(Eventually([&] { return decoder_->Thread()->ReadsDone() >= reads + 4; }));
  EXPECT_EQ(CountD11(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 1u);
  EXPECT_EQ(params_.DecoderOff.load(), 1);

  const size_t before = listener_.DataCount();
  sim_->SetStalled(false);
  ExpectBackAfterOff(before);
}

// The unit's USB-serial adapter pulled out: message 6 once while it is away, the port opened again
// as soon as it is listed, and the stream with its service information back (7, 2).
TEST_F(D11ComTest, AnAdapterPulledOutAndPutBackIsReopened) {
  StartUnit();
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 500; }));
  sim_->PullOut();
  ASSERT_TRUE(Eventually([&] { return params_.DecoderOff.load() == 1; }));
  const uint64_t reads = decoder_->Thread()->ReadsDone();
  ASSERT_TRUE(Eventually([&] { return decoder_->Thread()->ReadsDone() >= reads + 4; }));
  EXPECT_EQ(CountD11(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 1u);
  EXPECT_EQ(CountD11(listener_.MessageCodes(), MESSAGE_IO_ERROR), 0u);

  const size_t before = listener_.DataCount();
  ASSERT_TRUE(sim_->PutBack());
  ExpectBackAfterOff(before);
}

TEST_F(D11ComTest, GarbageGivesOneOnceAndNoSampleIsLost) {
  StartUnit();
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 500; }));
  sim_->InjectGarbage({0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02});  // bit 0 clear: never a frame start
  ASSERT_TRUE(Eventually([&] { return decoder_->Thread()->SyncFaults() >= 1; }));
  const size_t after = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= after + 1000; }));
  EXPECT_EQ(CountD11(listener_.MessageCodes(), MESSAGE_SBOI_SYNCHRO), 1u);
  EXPECT_EQ(Breaks(RawValues()), 0u);
  // Sample times go on counting without a gap.
  const std::vector<DecoderDataRecord> data = listener_.Data();
  EXPECT_NEAR(data.back().Time, static_cast<double>(data.size() - 1) * d11::kSamplePeriod, 1e-9);
}

TEST_F(D11ComTest, MarkTrainGivesSpeed) {
  ClassicDeviceModel::Config config;
  config.d11MarkPeriod = 100;  // code 12345: one mark a revolution, reported every 2 s
  ExpectSpeedOfMarkTrain(config);
}

// The serial period is 48 frames (96 samples): with marks every 96 samples rising 8 samples before
// a block ends, every block that brings the code ends inside a set mark, so the first counted
// sample carries a mark that rose before it.
TEST_F(D11ComTest, MarkAlreadySetWhenTheCodeArrivesIsNoRisingMark) {
  ClassicDeviceModel::Config config;
  config.d11MarkPeriod = 96;
  config.d11MarkPhase = 10;  // rising at samples 96 m + 86, set through 96 m + 37
  ExpectSpeedOfMarkTrain(config);
}

TEST_F(D11ComTest, CloseEndsAWaitingReadAndAWaitingCaller) {
  StartUnit();
  sim_->SetStalled(true);
  timeouts_->d11ReadMs = 600000;
  timeouts_->baseThreadStopMs = 600000;
  timeouts_->d11IdPauseMs = 600000;
  ASSERT_EQ(decoder_->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return decoder_->Thread() && decoder_->Thread()->ReadsDone() == 0; }));
  std::atomic<pid_t> caller{0};
  auto waiting = std::async(std::launch::async, [&] {
    caller = testsupport::CurrentThreadId();
    ServiceInfoBytes info{};
    return decoder_->ReadTransducerParametrs(info, nullptr);
  });
  ASSERT_TRUE(Eventually([&] { return caller.load() != 0 && testsupport::ThreadIsWaiting(caller.load()); }));
  EXPECT_EQ(decoder_->Close(), RET_CODE_OK);  // would take ten minutes if the read did not end
  EXPECT_EQ(waiting.get(), RET_CODE_END_POTOK);
  EXPECT_EQ(decoder_->Thread(), nullptr);
  ServiceInfoBytes info{};
  EXPECT_EQ(decoder_->ReadTransducerParametrs(info, nullptr), RET_CODE_DECODER_OFF);  // no thread
}

}  // namespace
