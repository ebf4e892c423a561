// The data processing of the current-generation decoders: stream blocks against what the
// listeners receive, the corrupt-input table, speed, temperature, message lists, the six-component
// conversion and the polling path.
#include "decoders/data_processing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <numbers>
#include <vector>

#include "devicesim/fake_stream_device.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::Bytes;

// A decoder with the current-generation clock and no device.
class StreamClockDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;
  double StreamTicksToSeconds(uint64_t ticks) override { return CurrentGenerationTicksToSeconds(ticks); }
  uint64_t SecondsToStreamTicks(double seconds) override {
    return SecondsToTicksAt(seconds, kStreamTicksPerSecond);
  }
  void ClearExchangeBuffers() override { ++clears; }
  int GetBlockSampleCount() override { return blockSampleCount; }
  int clears = 0;
  int blockSampleCount = 0;
};

constexpr uint32_t kT0 = 625'000;  // 10 s of the 62.5 kHz clock
constexpr uint32_t kBlock4 = 50;   // four samples of 0.0002 s

std::vector<int16_t> Four(int16_t first) {
  return {first, static_cast<int16_t>(first + 1), static_cast<int16_t>(first + 2),
          static_cast<int16_t>(first + 3)};
}

class Comp1Test : public ::testing::Test {
 protected:
  Comp1Test() {
    params.AveragingFactor = 1;
    params.MultiplierFactors[0] = 2.0f;
    params.Popravka[0] = 1.0f;
    decoder.Stream.KoefUmn = 0.5f;
    uint32_t connected = 0;
    decoder.AddListener(&listener, connected);
  }
  DecoderParams params;
  StreamClockDecoder decoder{1, 0, &params};
  TComp1_DataProcessing processing{&decoder, 0, 1, &params};
  RecordingListener listener;
};

TEST_F(Comp1Test, BlocksAgainstWhatTheListenerReceives) {
  Bytes tooShort = devicesim::DataMessage1(kT0, 0, Four(0));
  tooShort.resize(kStreamMessageHead + 5);
  Bytes countTooLarge = devicesim::DataMessage1(kT0 + 5 * kBlock4, 5, Four(0));
  countTooLarge[kStreamMessageHead + 5] = 200;  // 200 samples claimed, 4 carried
  Bytes trailing = devicesim::DataMessage1(kT0 + 4 * kBlock4, 5, Four(40));
  trailing.insert(trailing.end(), {0xEE, 0xEE, 0xEE});  // bytes behind the samples are ignored
  Bytes unknown = devicesim::DataMessage1(kT0, 0, Four(0));
  unknown[0] = 99;

  // dataGaps: stretches without samples told (MESSAGE_DATA_GAP): a block whose own time puts it two
  // sample periods or more per sample after the one before, not the first block, not a block timed
  // before the last. When its record number shows blocks missing, the block itself is whole and is
  // handed out; otherwise nothing tells its sample period and it only sets the time.
  struct Step {
    const char* what;
    Bytes message;
    int32_t result;
    size_t newRecords;
    uint32_t gaps;
    uint64_t dataGaps;
  };
  const std::vector<Step> steps = {
      {"first block after start only sets the time", devicesim::DataMessage1(kT0, 0, Four(0)), 0, 0, 0, 0},
      {"next block in order", devicesim::DataMessage1(kT0 + kBlock4, 1, Four(10)), 0, 4, 0, 0},
      {"record 3 after 1: one gap, resynchronised", devicesim::DataMessage1(kT0 + 2 * kBlock4, 3, Four(20)),
       0, 4, 1, 0},
      {"record 4 in order again", devicesim::DataMessage1(kT0 + 3 * kBlock4, 4, Four(30)), 0, 4, 1, 0},
      {"block shorter than its head", tooShort, RET_CODE_DATA_DISTORSION, 0, 1, 0},
      {"count beyond the carried samples", countTooLarge, RET_CODE_DATA_DISTORSION, 0, 1, 0},
      {"message of two bytes", Bytes{100, 0}, RET_CODE_DATA_DISTORSION, 0, 1, 0},
      {"unknown message code", unknown, RET_CODE_DATA_DISTORSION, 0, 1, 0},
      {"bytes behind the samples", trailing, 0, 4, 1, 0},
      {"a second later, records 6 to 9 missing: the stretch is told, the block handed out",
       devicesim::DataMessage1(kT0 + 62'500, 10, Four(50)), 0, 4, 2, 1},
      {"the block after the stretch", devicesim::DataMessage1(kT0 + 62'500 + kBlock4, 11, Four(60)), 0, 4, 2,
       1},
      {"a second later with the next record number: told, nothing tells its period",
       devicesim::DataMessage1(kT0 + 2 * 62'500, 12, Four(70)), 0, 0, 2, 2},
      {"a block timed before the previous one", devicesim::DataMessage1(kT0, 13, Four(80)), 0, 0, 2, 2},
  };
  size_t expectedRecords = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(processing.ReadDataProcessing(s.message), s.result) << s.what;
    expectedRecords += s.newRecords;
    EXPECT_EQ(listener.DataCount(), expectedRecords) << s.what;
    EXPECT_EQ(processing.RecordNumberGaps(), s.gaps) << s.what;
    EXPECT_EQ(processing.DataGaps(), s.dataGaps) << s.what;
  }
  // Each stretch is told once, at the time of the last sample before it, with its length to the
  // first sample after it.
  const std::vector<RecordingListener::Message> told = listener.Messages();
  ASSERT_EQ(told.size(), 2u);
  const double lastBefore = (kT0 + 4 * kBlock4) / 62'500.0 + 3 * 0.0002;
  EXPECT_EQ(told[0].code, MESSAGE_DATA_GAP);
  EXPECT_NEAR(told[0].time, lastBefore, 1e-9);
  EXPECT_NEAR(told[0].gapLength, (kT0 + 62'500) / 62'500.0 - lastBefore, 1e-9);
  EXPECT_EQ(told[0].dataBefore, 16u);
  const double secondBefore = (kT0 + 62'500 + kBlock4) / 62'500.0 + 3 * 0.0002;
  EXPECT_EQ(told[1].code, MESSAGE_DATA_GAP);
  EXPECT_NEAR(told[1].time, secondBefore, 1e-9);
  EXPECT_NEAR(told[1].gapLength, (kT0 + 2 * 62'500) / 62'500.0 - secondBefore, 1e-9);
  // The block after the first stretch at the sample period before it.
  const std::vector<DecoderDataRecord> after = listener.Data();
  ASSERT_EQ(after.size(), 24u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(after[16 + i].Time, (kT0 + 62'500) / 62'500.0 + 0.0002 * static_cast<double>(i), 1e-9);

  // Values: (raw x KoefUmn + Popravka) x MultiplierFactors; times one sample period apart from the
  // block's tick count.
  const std::vector<DecoderDataRecord> data = listener.Data();
  ASSERT_GE(data.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(data[i].Values[0], ((10 + static_cast<float>(i)) * 0.5f + 1.0f) * 2.0f);
    EXPECT_NEAR(data[i].Time, (kT0 + kBlock4) / 62'500.0 + 0.0002 * static_cast<double>(i), 1e-9);
    for (size_t v = 1; v < DecoderDataRecord::kValueCount; ++v) EXPECT_EQ(data[i].Values[v], 0.0f);
  }
  EXPECT_EQ(params.DatchikOff.load(), 0);
}

TEST_F(Comp1Test, RecordNumbersWrapFrom255To0WithoutAGap) {
  for (uint32_t i = 0; i < 600; ++i) {
    ASSERT_EQ(processing.ReadDataProcessing(
                  devicesim::DataMessage1(kT0 + i * kBlock4, static_cast<uint8_t>(i), Four(0))),
              0);
  }
  EXPECT_EQ(processing.RecordNumberGaps(), 0u);
  EXPECT_EQ(processing.ExpectedRecordNumber(), 600 % 256);
  EXPECT_EQ(listener.DataCount(), 599u * 4);
}

TEST_F(Comp1Test, FloatSamplesInversionAndTheFilter) {
  decoder.Stream.FloatMode = 1;
  params.Inversion = 1;
  const std::vector<float> samples{1.5f, -2.0f};
  processing.ReadDataProcessing(devicesim::DataMessage1Float(kT0, 0, samples));
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1Float(kT0 + 25, 1, samples)), 0);
  ASSERT_EQ(listener.DataCount(), 2u);
  EXPECT_FLOAT_EQ(listener.Data()[0].Values[0], -(1.5f + 1.0f) * 2.0f);
  EXPECT_FLOAT_EQ(listener.Data()[1].Values[0], -(-2.0f + 1.0f) * 2.0f);

  // With the 100 Hz filter a step does not reach its height at once.
  params.Inversion = 0;
  decoder.SetFilter(1);
  listener.Clear();
  const std::vector<float> step(20, 100.0f);
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1Float(kT0 + 25 + 250, 2, step)), 0);
  ASSERT_EQ(listener.DataCount(), 20u);
  EXPECT_LT(listener.Data()[0].Values[0], 0.5f * 202.0f);
}

TEST_F(Comp1Test, SpeedPowerAndTemperature) {
  params.Popravka[0] = 0;
  params.MultiplierFactors[0] = 1;
  decoder.Stream.KoefUmn = 1;
  processing.ReadDataProcessing(devicesim::DataMessage1(kT0, 0, Four(0)));
  processing.ReadDataProcessing(devicesim::DataMessage1(kT0 + kBlock4, 1, Four(10)));  // mean 11.5

  Bytes shortSpeed = devicesim::SpeedMessage(kT0, 1, 1);
  shortSpeed.resize(kStreamMessageHead + 6);
  EXPECT_EQ(processing.ReadDataProcessing(shortSpeed), RET_CODE_DATA_DISTORSION);

  EXPECT_EQ(processing.ReadDataProcessing(devicesim::SpeedMessage(kT0 + 100, 600.0f, 999.0f)), 0);
  // No sample since the last speed: power 0, not a mean of nothing.
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::SpeedMessage(kT0 + 200, 50'000.0f, 999.0f)), 0);
  decoder.Stream.StatusWord = 0xC0;  // the device computes the power
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::SpeedMessage(kT0 + 300, 10.0f, 77.0f)), 0);

  const auto speeds = listener.Speeds();
  ASSERT_EQ(speeds.size(), 3u);
  EXPECT_NEAR(speeds[0].time, (kT0 + 100) / 62'500.0, 1e-9);
  EXPECT_FLOAT_EQ(speeds[0].speed, 600.0f);
  EXPECT_NEAR(speeds[0].power, 11.5 * 600.0 * std::numbers::pi / 30.0, 1e-2);
  EXPECT_FLOAT_EQ(speeds[1].speed, 40'000.0f);
  EXPECT_EQ(speeds[1].power, 0.0f);
  EXPECT_FLOAT_EQ(speeds[2].power, 77.0f);

  Bytes shortTemperature = devicesim::TemperatureMessage(kT0, 1);
  shortTemperature.pop_back();
  EXPECT_EQ(processing.ReadDataProcessing(shortTemperature), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::TemperatureMessage(kT0, 36.5f)), 0);
  EXPECT_EQ(listener.Temperatures(), std::vector<float>{36.5f});
  EXPECT_FLOAT_EQ(processing.LastTemperature(), 36.5f);
}

TEST_F(Comp1Test, MessageLists) {
  struct Step {
    const char* what;
    Bytes message;
    int32_t result;
    std::vector<int32_t> heard;
  };
  const int16_t off[] = {MESSAGE_DATCHIK_OFF};
  const int16_t on[] = {MESSAGE_DATCHIK_ON};
  const int16_t lossAndId[] = {0, MESSAGE_BUFFER_LOSS, MESSAGE_POLUCHEN_ID, 9};
  const std::vector<int16_t> eleven(11, 9);
  const int16_t one[] = {9};
  Bytes shortList = devicesim::MessageListMessage(kT0, one);
  shortList.resize(kStreamMessageHead + 4);

  decoder.Stream.AdapterJustConnected = 1;
  const std::vector<Step> steps = {
      {"eleven messages claimed", devicesim::MessageListMessage(kT0, eleven), RET_CODE_DATA_DISTORSION, {}},
      {"negative count", devicesim::MessageListMessage(kT0, one, -2), RET_CODE_DATA_DISTORSION, {}},
      {"three claimed, one carried",
       devicesim::MessageListMessage(kT0, one, 3),
       RET_CODE_DATA_DISTORSION,
       {}},
      {"no room for the count", shortList, RET_CODE_DATA_DISTORSION, {}},
      {"transducer off right after the adapter came", devicesim::MessageListMessage(kT0, off), 0, {14}},
      {"transducer off again while off", devicesim::MessageListMessage(kT0, off), 0, {}},
      {"transducer on", devicesim::MessageListMessage(kT0, on), 0, {5}},
      {"transducer on while on", devicesim::MessageListMessage(kT0, on), 0, {}},
      {"transducer off later", devicesim::MessageListMessage(kT0, off), 0, {4}},
      {"buffer loss before the service information; id",
       devicesim::MessageListMessage(kT0, lossAndId),
       0,
       {2, 9}},
  };
  for (const Step& s : steps) {
    listener.Clear();
    EXPECT_EQ(processing.ReadDataProcessing(s.message), s.result) << s.what;
    EXPECT_EQ(listener.MessageCodes(), s.heard) << s.what;
  }
  EXPECT_EQ(decoder.clears, 2);  // each transducer-off message drops the link's queue
  EXPECT_EQ(decoder.Stream.AdapterJustConnected.load(), 0);

  decoder.Stream.ServiceInfoRead = 1;
  listener.Clear();
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::MessageListMessage(kT0 + 625, lossAndId)), 0);
  EXPECT_EQ(listener.MessageCodes(), (std::vector<int32_t>{15, 9}));
  ASSERT_FALSE(listener.Messages().empty());
  EXPECT_NEAR(listener.Messages()[0].time, (kT0 + 625) / 62'500.0, 1e-9);
}

TEST_F(Comp1Test, BlockSpeedAndMessageTimesRunOnPastTheWrapOfTheCount) {
  constexpr uint64_t kTurn = uint64_t{1} << 32;
  constexpr uint32_t kBefore = 0xFFFF'FFFFu - 60;  // 61 ticks before the wrap
  const int16_t nine[] = {9};
  struct Step {
    const char* what;
    Bytes message;
    uint64_t extended;  // the count the listener's time stands for
  };
  const std::vector<Step> steps = {
      {"block before the wrap (sets the time)", devicesim::DataMessage1(kBefore, 0, Four(0)), 0},
      {"block across the wrap", devicesim::DataMessage1(kBefore + kBlock4, 1, Four(4)), kBefore + kBlock4},
      {"speed after the wrap", devicesim::SpeedMessage(kBefore + 2 * kBlock4, 100.0f, 0.0f),
       uint64_t{kBefore} + 2 * kBlock4},
      {"block after the wrap", devicesim::DataMessage1(kBefore + 2 * kBlock4, 2, Four(8)),
       uint64_t{kBefore} + 2 * kBlock4},
      {"message list after the wrap", devicesim::MessageListMessage(kBefore + 3 * kBlock4, nine),
       uint64_t{kBefore} + 3 * kBlock4},
  };
  for (const Step& s : steps) {
    listener.Clear();
    ASSERT_EQ(processing.ReadDataProcessing(s.message), 0) << s.what;
    const double expected = static_cast<double>(s.extended) / 62'500.0;
    const auto data = listener.Data();
    const auto speeds = listener.Speeds();
    const auto messages = listener.Messages();
    if (!data.empty()) {
      EXPECT_NEAR(data.front().Time, expected, 1e-9) << s.what;
    }
    if (!speeds.empty()) {
      EXPECT_NEAR(speeds.front().time, expected, 1e-9) << s.what;
    }
    if (!messages.empty()) {
      EXPECT_NEAR(messages.front().time, expected, 1e-9) << s.what;
    }
    EXPECT_EQ(data.empty() && speeds.empty() && messages.empty(), s.extended == 0) << s.what;
  }
  EXPECT_GT(uint64_t{kBefore} + 2 * kBlock4, kTurn);

  // A stream restarted after a pause longer than half the count's range (the transducer was off
  // for 20 hours): once the clock has been set, the turn comes from the computer clock that has
  // carried the setting on, not from the last count heard.
  std::atomic<int64_t> counter{0};
  decoder.SetPerformanceCounterSource([&] { return counter.load(); });
  decoder.StartCounter = 0;
  const double set = 100.0;
  decoder.StreamClockSet(set);
  listener.Clear();
  processing.StreamRestarted();
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(6'250'000, 3, Four(0))), 0);
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(6'250'000 + kBlock4, 4, Four(4))), 0);
  ASSERT_FALSE(listener.Data().empty());
  EXPECT_NEAR(listener.Data().front().Time, (6'250'000 + kBlock4) / 62'500.0, 1e-9);
  constexpr double kPause = 20 * 3600.0;
  counter = static_cast<int64_t>(kPause * 1e9);
  const uint64_t later = SecondsToTicksAt(set + kPause, kStreamTicksPerSecond);
  listener.Clear();
  processing.StreamRestarted();
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(static_cast<uint32_t>(later), 5, Four(0))),
            0);
  ASSERT_EQ(processing.ReadDataProcessing(
                devicesim::DataMessage1(static_cast<uint32_t>(later + kBlock4), 6, Four(4))),
            0);
  ASSERT_FALSE(listener.Data().empty());
  EXPECT_NEAR(listener.Data().front().Time, static_cast<double>(later + kBlock4) / 62'500.0, 1e-9);
  decoder.SetPerformanceCounterSource({});
}

// The device's buffer still held blocks from before the clock was set again when the stream came
// back: they belong to the gap and are not delivered, and the first block at the new reference only
// times the next. The reference is the tick the clock was set to, so a record stamped there is not
// before the decoder-on message.
TEST_F(Comp1Test, BlocksMadeBeforeTheClockWasSetAgainAreDropped) {
  constexpr uint32_t kSet = kT0 + 10 * kBlock4;
  decoder.TimeReferencePoint = kSet / 62'500.0;
  decoder.StreamClockSet(kSet / 62'500.0);
  processing.StreamRestarted();
  const uint32_t stamps[] = {kSet - 3 * kBlock4, kSet - 2 * kBlock4, kSet - 1, kSet,
                             kSet + kBlock4,     kSet + 2 * kBlock4};
  uint8_t record = 0;
  for (uint32_t stamp : stamps) {
    ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(stamp, record, Four(record))), 0);
    ++record;
  }
  const auto data = listener.Data();
  ASSERT_EQ(data.size(), 8u);  // the two blocks after the one at the reference
  EXPECT_DOUBLE_EQ(data.front().Time, (kSet + kBlock4) / 62'500.0);
  for (const auto& r : data) EXPECT_GE(r.Time, decoder.TimeReferencePoint.load());

  // Once the stream runs again, a later setting of the clock (a client's) does not stop it.
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(kT0, record++, Four(0))), 0);
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(kT0 + kBlock4, record++, Four(4))), 0);
  EXPECT_NEAR(listener.Data().back().Time, (kT0 + kBlock4 + 3 * 12.5) / 62'500.0, 1e-9);
}

// ---- Six components ------------------------------------------------------------------------------

class Comp6Test : public ::testing::Test {
 protected:
  Comp6Test() {
    params.AveragingFactor = 2;
    params.Popravka = {1, 2, 3, 4, 5, 6};
    params.MultiplierFactors = {1, 2, 1, 1, 1, 3};
    decoder.Stream.NominalSamplePeriod = 0.0004f;
    decoder.Stream.FirmwareVersion = 34;
    for (size_t i = 0; i < 6; ++i) decoder.Stream.Multipliers[i] = 0.1f * static_cast<float>(i + 1);
    uint32_t connected = 0;
    decoder.AddListener(&listener, connected);
  }
  std::vector<std::array<int16_t, 6>> Samples(int16_t base, size_t n) {
    std::vector<std::array<int16_t, 6>> s(n);
    for (size_t k = 0; k < n; ++k) {
      for (size_t c = 0; c < 6; ++c) s[k][c] = static_cast<int16_t>(base + 10 * k + c);
    }
    return s;
  }
  DecoderParams params;
  StreamClockDecoder decoder{2, 0, &params};
  TComp6_DataProcessing processing{&decoder, 0, 2, &params};
  RecordingListener listener;
};

TEST_F(Comp6Test, ConversionRecordNumbersAndCorruptBlocks) {
  constexpr uint32_t kTwo = 50;  // two samples of 0.0004 s
  // The first record number seen is taken as it comes.
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::DataMessage6(kT0, 77, Samples(0, 2))), 0);
  EXPECT_EQ(listener.DataCount(), 0u);
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::DataMessage6(kT0 + kTwo, 78, Samples(100, 2))), 0);
  EXPECT_EQ(processing.RecordNumberGaps(), 0u);
  ASSERT_EQ(listener.DataCount(), 2u);
  const DecoderDataRecord r = listener.Data()[1];
  for (size_t c = 0; c < 6; ++c) {
    const float raw = static_cast<float>(110 + c);
    EXPECT_FLOAT_EQ(r.Values[c], (raw * 0.1f * static_cast<float>(c + 1) + params.Popravka[c]) *
                                     params.MultiplierFactors[c])
        << c;
  }
  EXPECT_NEAR(r.Time, (kT0 + kTwo) / 62'500.0 + 0.0004, 1e-9);

  Bytes shortHead = devicesim::DataMessage6(kT0, 79, Samples(0, 2));
  shortHead.resize(kStreamMessageHead + 7);
  Bytes countTooLarge = devicesim::DataMessage6(kT0 + 2 * kTwo, 79, Samples(0, 2));
  countTooLarge[kStreamMessageHead + 7] = 3;
  EXPECT_EQ(processing.ReadDataProcessing(shortHead), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(processing.ReadDataProcessing(countTooLarge), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(listener.DataCount(), 2u);

  // Type 19 and 20 leave the multiplier factors to the device; without software corrections the
  // zero corrections are not added either.
  params.DecoderType = kTypeIndicatorS73Can;
  decoder.SoftwareCorrection = 0;
  listener.Clear();
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage6(kT0 + 2 * kTwo, 79, Samples(0, 2))), 0);
  ASSERT_EQ(listener.DataCount(), 2u);
  EXPECT_FLOAT_EQ(listener.Data()[0].Values[5], 5.0f * 0.6f);
}

TEST_F(Comp6Test, FloatMode) {
  decoder.Stream.FloatMode = 1;
  const std::vector<std::array<float, 6>> samples{{1, 2, 3, 4, 5, 6}};
  processing.ReadDataProcessing(devicesim::DataMessage6Float(kT0, 0, samples));
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage6Float(kT0 + 25, 1, samples)), 0);
  ASSERT_EQ(listener.DataCount(), 1u);
  EXPECT_FLOAT_EQ(listener.Data()[0].Values[1], (2 + 2) * 2.0f);
}

// Firmware before version 34 leaves the count byte of a block unset: the count is what the block's
// length holds, in the sample size of the current form. A block whose count is 0, or whose length
// is no whole number of samples, gives no value and nothing to time the next block by: it is
// dropped and counted, the first of a run tells the listeners (50), and so does the first usable
// block after it (52). (Old firmware's blocks were once all dropped unsaid: their count came from a
// base operation that answers 0.)
TEST_F(Comp6Test, SampleCountsOfOldAndNewFirmware) {
  struct Step {
    const char* what;
    uint16_t firmware;
    bool floatMode;
    size_t samples;
    int countByte;      // the count byte as sent; -1: the sample count
    size_t strayBytes;  // behind the samples
    size_t delivered;   // records handed out by this block
    uint64_t unusable;  // blocks dropped so far
    std::vector<int32_t> told;
  };
  const Step steps[] = {
      {"old firmware, first block: it sets the time", 33, false, 2, 0, 0, 0, 0, {}},
      {"old firmware, count from the length", 33, false, 2, 0, 0, 2, 0, {}},
      {"old firmware, a length of no whole sample", 33, false, 2, 0, 5, 0, 1, {MESSAGE_UNUSABLE_BLOCKS}},
      {"old firmware, again: counted, not told again", 33, false, 2, 0, 5, 0, 2, {}},
      {"new firmware, count 0", 34, false, 2, 0, 0, 0, 3, {}},
      {"new firmware, usable again: the stretch the dropped blocks leave is told, the block handed out",
       34,
       false,
       2,
       -1,
       0,
       2,
       3,
       {MESSAGE_DATA_GAP, MESSAGE_BLOCKS_FIT_AGAIN}},
      {"new firmware, data", 34, false, 2, -1, 0, 2, 3, {}},
      {"old firmware, float samples", 33, true, 2, 0, 0, 2, 3, {}},
  };
  uint32_t ticks = kT0;
  uint8_t record = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    decoder.Stream.FirmwareVersion = step.firmware;
    decoder.Stream.FloatMode = step.floatMode ? 1 : 0;
    Bytes block;
    if (step.floatMode) {
      block = devicesim::DataMessage6Float(
          ticks, record, std::vector<std::array<float, 6>>(step.samples, {1, 2, 3, 4, 5, 6}));
    } else {
      block = devicesim::DataMessage6(ticks, record, Samples(0, step.samples));
    }
    if (step.countByte >= 0) block[kStreamMessageHead + 7] = static_cast<uint8_t>(step.countByte);
    block.insert(block.end(), step.strayBytes, 0x55);
    byte_image::PutLe<uint16_t>(block, 1, static_cast<uint16_t>(block.size() - kStreamMessageHead));
    ticks += static_cast<uint32_t>(25 * step.samples);  // 0.0004 s a sample
    ++record;
    listener.Clear();
    EXPECT_EQ(processing.ReadDataProcessing(block), RET_CODE_OK);
    EXPECT_EQ(listener.DataCount(), step.delivered);
    EXPECT_EQ(processing.UnusableBlocks(), step.unusable);
    EXPECT_EQ(listener.MessageCodes(), step.told);
  }
  processing.ForgetUnusableBlocks();
  EXPECT_EQ(processing.UnusableBlocks(), 0u);
}

TEST_F(Comp6Test, SpeedPowerComesFromTheBlock) {
  EXPECT_EQ(processing.ReadDataProcessing(devicesim::SpeedMessage(kT0, 45'000.0f, 12.0f)), 0);
  ASSERT_EQ(listener.Speeds().size(), 1u);
  EXPECT_FLOAT_EQ(listener.Speeds()[0].speed, 40'000.0f);
  EXPECT_FLOAT_EQ(listener.Speeds()[0].power, 12.0f);
  Bytes noPower = devicesim::SpeedMessage(kT0, 1, 1);
  noPower.resize(kStreamMessageHead + kSpeedBlockShort);
  EXPECT_EQ(processing.ReadDataProcessing(noPower), RET_CODE_DATA_DISTORSION);
}

// ---- Polling path --------------------------------------------------------------------------------

// Answers GetMessage and the MODBUS requests of ReadComplex from scripts.
class PolledDecoder : public StreamClockDecoder {
 public:
  using StreamClockDecoder::StreamClockDecoder;
  int32_t GetMessage(std::span<uint8_t> answer, int32_t& length) override {
    length = 0;
    if (messageResults.empty()) return RET_CODE_NO_DATA;
    const auto [rc, bytes] = messageResults.front();
    messageResults.pop_front();
    std::copy(bytes.begin(), bytes.end(), answer.begin());
    length = static_cast<int32_t>(bytes.size());
    return rc;
  }
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer, int32_t& length) override {
    length = 0;
    if (request[0] == 3) {  // the clock: 10000 ticks unless scripted
      uint32_t ticks = 10'000;
      if (!clockTicks.empty()) {
        ticks = clockTicks.front();
        clockTicks.pop_front();
      }
      const Bytes a{3,
                    4,
                    static_cast<uint8_t>(ticks),
                    static_cast<uint8_t>(ticks >> 8),
                    static_cast<uint8_t>(ticks >> 16),
                    static_cast<uint8_t>(ticks >> 24)};
      std::copy(a.begin(), a.end(), answer.begin());
      length = static_cast<int32_t>(a.size());
      return complexResult;
    }
    // Input registers: torque 1234 x 10^-1, speed 300 x 10^0, temperature 235 -> 23.
    const Bytes a{4, 10, 0xD2, 0x04, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00, 0xEB, 0x00};
    std::copy(a.begin(), a.end(), answer.begin());
    length = static_cast<int32_t>(a.size());
    return complexResult;
  }
  int32_t PrepareForRead(uint8_t) override { return RET_CODE_OK; }

  std::deque<std::pair<int32_t, Bytes>> messageResults;
  std::deque<uint32_t> clockTicks;  // what the next clock reads give
  int32_t complexResult = RET_CODE_OK;
};

TEST(PollingPath, MessagesComplexRecordAndFailures) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->ioErrorPauseMs = 1;
  timeouts->pollRetries = 0;  // a poll without an answer is the loss at once (retries: below)
  DecoderParams params;
  params.AveragingFactor = 1;
  params.DatchikOff = 1;
  PolledDecoder decoder(3, 0, &params);
  TComp1_DataProcessing processing(&decoder, 0, 3, &params);
  RecordingListener listener;
  uint32_t connected = 0;
  decoder.AddListener(&listener, connected);

  // Messages: time 62500 ticks (1 s), then codes 15 (skipped: no service information yet), 5, 2.
  Bytes list(9, 0);
  byte_image::PutLe<int64_t>(list, 1, 62'500);
  list.insert(list.end(), {15, 5, 2});
  decoder.messageResults.push_back({RET_CODE_OK, list});
  uint8_t up = 1;
  EXPECT_EQ(processing.ReadRequstedData(up), 0);
  EXPECT_EQ(listener.MessageCodes(), (std::vector<int32_t>{5, 2}));
  EXPECT_EQ(listener.Messages()[0].time, 1.0);
  EXPECT_EQ(params.DatchikOff.load(), 0);
  ASSERT_EQ(listener.DataCount(), 1u);
  const DecoderDataRecord r = listener.Data()[0];
  EXPECT_NEAR(r.Time, 10'000 / 62'500.0, 1e-12);
  EXPECT_FLOAT_EQ(r.Values[0], 123.4f);
  EXPECT_FLOAT_EQ(r.Values[DecoderDataRecord::kTemperature], 23.0f);
  EXPECT_FLOAT_EQ(r.Values[DecoderDataRecord::kSpeed], 300.0f);
  EXPECT_NEAR(r.Values[DecoderDataRecord::kPower], 123.4 * 300 * std::numbers::pi / 30, 0.05);

  struct Case {
    int32_t messageResult;
    int32_t complexResult;
    int32_t result;
    bool decoderOff;
  };
  const Case cases[] = {
      {RET_CODE_NO_DATA, RET_CODE_OK, 0, false},        {RET_CODE_NO_DATA, RET_CODE_IO_ERROR, 0, false},
      {RET_CODE_NO_DATA, RET_CODE_END_POTOK, 1, false}, {RET_CODE_IO_ERROR, RET_CODE_OK, 0, false},
      {RET_CODE_END_POTOK, RET_CODE_OK, 1, false},      {RET_CODE_INPUT_TIMEOUT, RET_CODE_OK, 0, true},
  };
  for (const Case& c : cases) {
    params.DecoderOff = 0;
    decoder.Stream.ServiceInfoRead = 1;
    decoder.messageResults.push_back({c.messageResult, {}});
    decoder.complexResult = c.complexResult;
    listener.Clear();
    up = 1;
    EXPECT_EQ(processing.ReadRequstedData(up), c.result) << c.messageResult << "/" << c.complexResult;
    EXPECT_EQ(params.DecoderOff.load() != 0, c.decoderOff) << c.messageResult << "/" << c.complexResult;
    EXPECT_EQ(up, c.decoderOff ? 0 : 1);
    if (c.decoderOff) {
      EXPECT_EQ(listener.MessageCodes(), std::vector<int32_t>{MESSAGE_DECODER_OFF});
    }
  }
  // A message list shorter than its head is no list.
  decoder.messageResults.push_back({RET_CODE_OK, Bytes{0, 1, 2}});
  listener.Clear();
  EXPECT_EQ(processing.ReadRequstedData(up), 0);
  EXPECT_TRUE(listener.MessageCodes().empty());
}

// A polled device keeps no history between polls: a poll that comes late (the machine too busy to
// poll) leaves no sample out and is no gap, however long the pause. A poll that gets no answer is
// a missing sample: the poll is sent again, and once a record comes the stretch from the record
// before is told, once, at that record's time, with its length. An answer without a value
// (distorted, refused) shows the device there and is told as such, no gap. When the retries are
// spent the device counts as gone (message 6), and the first record after the loss starts afresh.
// (Late polls on a busy machine were once told as gaps, hundreds of red lines a day; and a single
// poll without an answer took the device down and through a new bring-up.)
TEST(PollingPath, LatePollsAreNoGapUnansweredPollsAre) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->ioErrorPauseMs = 1;
  timeouts->pollRetries = 2;
  DecoderParams params;
  params.AveragingFactor = 1;
  PolledDecoder decoder(3, 0, &params);
  decoder.Stream.ServiceInfoRead = 1;
  TComp1_DataProcessing processing(&decoder, 0, 3, &params);
  RecordingListener listener;
  uint32_t connected = 0;
  decoder.AddListener(&listener, connected);
  constexpr uint32_t kSpacing = 3125;  // 50 ms of the 62.5 kHz clock
  struct Step {
    const char* what;
    uint32_t after;     // ticks of the device clock after the previous poll
    int32_t messageRc;  // of the message poll
    int32_t complexRc;  // of the record's reads
    uint64_t dataGaps;  // told so far
    bool decoderOff;    // the device counts as gone after this poll
  };
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i)
    steps.push_back({"the usual spacing", kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 0, false});
  steps.push_back(
      {"a poll 8 spacings (0.4 s) late: no gap", 8 * kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 0, false});
  steps.push_back({"a poll 2 s late: no gap", 40 * kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 0, false});
  steps.push_back(
      {"the record's read without an answer", kSpacing, RET_CODE_NO_DATA, RET_CODE_INPUT_TIMEOUT, 0, false});
  steps.push_back({"answered again: the stretch is told", kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 1, false});
  steps.push_back(
      {"the message poll without an answer", kSpacing, RET_CODE_INPUT_TIMEOUT, RET_CODE_OK, 1, false});
  steps.push_back({"a distorted answer: the device is there", kSpacing, RET_CODE_NO_DATA,
                   RET_CODE_DATA_DISTORSION, 1, false});
  steps.push_back({"no answer again", kSpacing, RET_CODE_NO_DATA, RET_CODE_INPUT_TIMEOUT, 1, false});
  steps.push_back(
      {"answered: one stretch for the three polls", kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 2, false});
  steps.push_back({"no answer 1", kSpacing, RET_CODE_NO_DATA, RET_CODE_INPUT_TIMEOUT, 2, false});
  steps.push_back({"no answer 2", kSpacing, RET_CODE_INPUT_TIMEOUT, RET_CODE_OK, 2, false});
  steps.push_back({"no answer 3: the retries are spent, the device is gone", kSpacing, RET_CODE_NO_DATA,
                   RET_CODE_INPUT_TIMEOUT, 2, true});
  steps.push_back(
      {"the first record after the loss: no gap", 40 * kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 2, false});
  steps.push_back({"a refused answer", kSpacing, RET_CODE_NO_DATA, RET_CODE_ANSWER_ERROR, 2, false});
  steps.push_back({"a distorted answer", kSpacing, RET_CODE_NO_DATA, RET_CODE_DATA_DISTORSION, 2, false});
  steps.push_back(
      {"answered after answers without a value: no gap", kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 2, false});
  steps.push_back({"an I/O error: nothing came", kSpacing, RET_CODE_IO_ERROR, RET_CODE_OK, 2, false});
  steps.push_back({"answered: the stretch is told", kSpacing, RET_CODE_NO_DATA, RET_CODE_OK, 3, false});
  uint32_t ticks = 625'000;
  std::vector<uint32_t> stepTicks;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ticks += step.after;
    stepTicks.push_back(ticks);
    decoder.clockTicks = {ticks, ticks};  // the message list's clock and the complex record's
    decoder.messageResults.push_back({step.messageRc, {}});
    decoder.complexResult = step.complexRc;
    uint8_t up = 1;
    EXPECT_EQ(processing.ReadRequstedData(up), 0);
    EXPECT_EQ(processing.DataGaps(), step.dataGaps);
    EXPECT_EQ(params.DecoderOff.load() != 0, step.decoderOff);
    EXPECT_EQ(up, step.decoderOff ? 0 : 1);
    params.DecoderOff = 0;  // the thread's bring-up
  }
  // From the record before each stretch (steps 11, 13 and 24) to the record after it: two spacings
  // for one poll without an answer, four for three polls without a record.
  const std::vector<RecordingListener::Message> gaps = listener.Gaps();
  ASSERT_EQ(gaps.size(), 3u);
  const int32_t from[] = {11, 13, 24};
  const uint32_t spacings[] = {2, 4, 2};
  for (size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_NEAR(gaps[i].time, stepTicks[static_cast<size_t>(from[i])] / 62'500.0, 1e-9) << i;
    EXPECT_NEAR(gaps[i].gapLength, spacings[i] * kSpacing / 62'500.0, 1e-9) << i;
  }
  EXPECT_EQ(listener.MessageCodes().size(), 4u);  // the three gaps and the loss
}

}  // namespace
