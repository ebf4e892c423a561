// The 64-bit extension of the 32-bit stream clock counts, alone and on the whole path from a
// simulated device whose clock wraps to the listeners.
#include "decoders/stream_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devicesim/fake_stream_device.h"
#include "platform/sync.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

constexpr uint64_t kTurn = StreamClockExtender::kTurn;

TEST(StreamClockExtender, CountsAcrossTheWrap) {
  struct Step {
    const char* what;
    std::optional<uint64_t> seed;  // seeded before the count
    uint32_t count;
    uint64_t extended;
  };
  const std::vector<Step> steps = {
      {"unseeded: the first count is turn 0", {}, 0xFFFF'0000u, 0xFFFF'0000u},
      {"forward in the turn", {}, 0xFFFF'FF00u, 0xFFFF'FF00u},
      {"below by more than half the range: next turn", {}, 0x0000'0100u, kTurn + 0x100},
      {"a late count of the turn before", {}, 0xFFFF'FFF0u, 0xFFFF'FFF0u},
      {"and on again into the next turn", {}, 0x0000'0200u, kTurn + 0x200},
      {"a big step forward, under half the range", {}, 0x7FFF'0000u, kTurn + 0x7FFF'0000u},
      {"exactly half the range below: taken as earlier", {}, 0xFFFF'0000u, 0xFFFF'0000u},
      {"seeded in turn 3 near its end", 3 * kTurn + 0xFFFF'0000u, 0xFFFF'1000u, 3 * kTurn + 0xFFFF'1000u},
      {"wraps into turn 4", {}, 0x0000'0005u, 4 * kTurn + 5},
      {"seeded just after a wrap, an old count comes late", 5 * kTurn + 10, 0xFFFF'FFFEu, 5 * kTurn - 2},
      {"seeded at 0: a count from far back stays in turn 0", 0, 0xF000'0000u, 0xF000'0000u},
      {"seeded at 5: a count just below 0 stays in turn 0", 5, 0xFFFF'FFFFu, 0xFFFF'FFFFu},
  };
  StreamClockExtender clock;
  EXPECT_FALSE(clock.Seeded());
  for (const Step& s : steps) {
    if (s.seed) clock.Seed(*s.seed);
    EXPECT_EQ(clock.Extend(s.count), s.extended) << s.what;
    EXPECT_EQ(clock.Last(), s.extended) << s.what;
  }
  EXPECT_TRUE(clock.Seeded());
  clock.Reset();
  EXPECT_FALSE(clock.Seeded());
  EXPECT_EQ(clock.Extend(7), 7u);
}

TEST(StreamClockExtender, StrictlyRisingOverManyTurns) {
  StreamClockExtender clock;
  clock.Seed(kTurn - 1'000'000);
  uint64_t previous = 0;
  uint64_t expected = kTurn - 1'000'000;
  // Steps of a little under half the range carry the count through several turns.
  for (int i = 0; i < 20; ++i) {
    expected += 0x7FFF'FFF0u;
    const uint64_t got = clock.Extend(static_cast<uint32_t>(expected));
    ASSERT_EQ(got, expected) << i;
    ASSERT_GT(got, previous) << i;
    previous = got;
  }
}

// ---- Across the wrap, device to listener --------------------------------------------------------

// Seconds of the 32-bit count of 62,500 ticks per second: about 19.09 hours.
constexpr double kWrapSeconds = 4294967296.0 / 62'500.0;

class StreamClockWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->baseThreadStopMs = 200;
    timeouts_->threadStopRounds = 4;
    timeouts_->threadStopRoundMs = 50;
    timeouts_->readLoopPauseMs = 5;
    timeouts_->ioErrorPauseMs = 5;
    timeouts_->streamWaitSliceMs = 20;
    params_.AveragingFactor = 1;
    devicesim::FakeStreamDevice::Config config;
    config.samplesPerBlock = 27;
    config.blockPauseMs = 0;  // blocks as fast as the reading thread takes them
    config.auxEveryBlocks = 50;
    config.sample = [](uint64_t k, int) { return static_cast<int16_t>(k % 30000); };
    device_ = std::make_unique<devicesim::FakeStreamDevice>(config);
    decoder_ = MakeDecoder<devicesim::TFakeStreamDecoder>(1u, uint8_t{0}, &params_, *device_, false);
    // The computer clock stands still where each run puts it, so the device clock is set exactly.
    decoder_->SetPerformanceCounterSource([this] { return counter_.load(); });
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
  }
  void TearDown() override {
    decoder_.reset();
    device_.reset();
  }

  testsupport::ScopedTimeouts timeouts_;
  DecoderParams params_;
  std::unique_ptr<devicesim::FakeStreamDevice> device_;
  std::unique_ptr<devicesim::TFakeStreamDecoder> decoder_;
  RecordingListener listener_;
  std::atomic<int64_t> counter_{1'000'000'000'000};
};

TEST_F(StreamClockWrap, SampleTimesRiseByOnePeriodAcrossTheWrapAlsoAfterAStopAndStart) {
  struct Run {
    const char* what;
    double start;    // computer time at the opening: the device clock is set to it
    double seconds;  // stream wanted
  };
  const Run runs[] = {
      {"clock set 10 s before the wrap, 30 s of stream", kWrapSeconds - 10, 30},
      {"stopped and started 2 s before the wrap", kWrapSeconds - 2, 6},
      {"stopped and started 5 s after the wrap", kWrapSeconds + 5, 3},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    listener_.Clear();
    const auto startCounter =
        counter_.load() -
        static_cast<int64_t>(run.start * static_cast<double>(platform::kPerformanceFrequency));
    ASSERT_EQ(decoder_->Open(startCounter, 1), 0);
    const size_t wanted = static_cast<size_t>(run.seconds / 0.0002);
    ASSERT_TRUE(testsupport::Eventually([&] { return listener_.DataCount() >= wanted; },
                                        std::chrono::milliseconds(120'000)));
    EXPECT_EQ(decoder_->Close(), 0);

    const std::vector<DecoderDataRecord> data = listener_.Data();
    // The first sample heard follows the clock setting (the first block after a start only sets
    // the time); the last is as far on as the stream went.
    EXPECT_GT(data.front().Time, run.start - 0.001);
    EXPECT_LT(data.front().Time, run.start + 1);
    EXPECT_GE(data.back().Time, run.start + run.seconds - 0.01);
    for (size_t i = 1; i < data.size(); ++i) {
      // One period between neighbours, within the one tick by which the blocks' whole-tick stamps
      // (337 or 338 ticks for 27 samples) move a block's start; the samples consecutive: no jump
      // back by 68,719 s, no block lost.
      ASSERT_NEAR(data[i].Time - data[i - 1].Time, 0.0002, 1.0 / 62'500) << i << " at " << data[i].Time;
      const bool next = data[i].Values[0] == data[i - 1].Values[0] + 1.0f || data[i].Values[0] == 0.0f;
      ASSERT_TRUE(next) << i << ": " << data[i - 1].Values[0] << " then " << data[i].Values[0];
    }
    // Speeds follow the same clock.
    const auto speeds = listener_.Speeds();
    ASSERT_GE(speeds.size(), 2u);
    for (size_t i = 1; i < speeds.size(); ++i) ASSERT_GT(speeds[i].time, speeds[i - 1].time) << i;
    EXPECT_GT(speeds.front().time, run.start - 0.001);
    EXPECT_LT(speeds.back().time, data.back().Time + 1);
  }
}

}  // namespace
