// The pure pieces of the D14 stream: samples, the scale of byte 1, the block forms and the
// start-of-stream search, the block clock, the three-fold serial channel and the speed.
#include "decoders/classic/d14_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <numbers>
#include <vector>

#include "decoders/classic/classic_scaling.h"
#include "foundation/byte_image.h"

namespace {

using Event = d14::ServiceInfoReceiver::Event;

// The table pins down the bit layout and the loop below checks it in both directions. The value is
// the signed 13-bit number in bits 4 to 16: {0x10, 0, 0} has only bit 4 set and gives 1, {0, 0,
// 0x01} has only the sign bit 16 and gives -4096, and {0xF0, 0xFF, 0x01} has all thirteen set and
// gives -1.
TEST(D14Stream, SampleValueMarkAndSerialBit) {
  const struct {
    std::array<uint8_t, 3> bytes;
    int16_t value;
    bool mark, serial;
  } rows[] = {
      {{0x10, 0x00, 0x00}, 1, false, false},  {{0x00, 0x00, 0x01}, -4096, false, false},
      {{0x1F, 0x00, 0x00}, 1, false, true},  // bits 0..3 do not change the value; bit 1 is the serial bit
      {{0x10, 0x00, 0x02}, 1, true, false},  // bit 17 is the mark
      {{0xF0, 0xFF, 0x01}, -1, false, false}, {{0x00, 0x00, 0xFC}, 0, false, false},  // bits 18..23 unused
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.bytes));
    const d14::Sample s = d14::UnpackSample(row.bytes);
    EXPECT_EQ(s.value, row.value);
    EXPECT_EQ(s.mark, row.mark);
    EXPECT_EQ(s.serialBit, row.serial);
  }
  // An encode and decode round trip over both signs. The odd step of 13 alternates the parity of v
  // and walks through the remainders of 3, so every combination of mark and serial bit occurs.
  for (int v = -4096; v <= 4095; v += 13) {
    std::array<uint8_t, 3> b{};
    d14::EncodeSample(static_cast<int16_t>(v), v % 2 == 0, v % 3 == 0, b);
    const d14::Sample s = d14::UnpackSample(b);
    ASSERT_EQ(s.value, v);
    EXPECT_EQ(s.mark, v % 2 == 0);
    EXPECT_EQ(s.serialBit, v % 3 == 0);
  }
  EXPECT_DOUBLE_EQ(classic::SampleScale(0x13), 2.5 * 0.01 / 3.837);
}

std::vector<uint8_t> Blocks(const std::vector<uint64_t>& times, bool oldForm) {
  const d14::Geometry g = d14::GeometryOf(oldForm);
  // Everything but the time stays zero, so the same times can be laid out in either block form and
  // the expected results compared directly.
  std::vector<uint8_t> out(times.size() * d14::kBlockSize, 0);
  for (size_t i = 0; i < times.size(); ++i) {
    uint8_t* block = out.data() + i * d14::kBlockSize;
    if (oldForm) {
      // The old form holds only 32 bits of time, so a larger value in `times` would lose its upper
      // half here.
      byte_image::PutLe<uint32_t>(block + g.timeOffset, static_cast<uint32_t>(times[i]));
    } else {
      byte_image::PutLe<uint64_t>(block + g.timeOffset, times[i]);
    }
  }
  return out;
}

TEST(D14Stream, BlockFormsAndStreamStart) {
  for (const bool oldForm : {false, true}) {
    SCOPED_TRACE(oldForm);
    const d14::Geometry g = d14::GeometryOf(oldForm);
    EXPECT_EQ(g.stride, oldForm ? 5u : 3u);
    EXPECT_EQ(g.multiplier, oldForm ? 2461u : 1u);
    // The times fall from 600 to 100 at index 2, and that block is the expected start. The purely
    // rising list below has no fall and starts at 0.
    const std::vector<uint8_t> buffer = Blocks({500, 600, 100, 200}, oldForm);
    EXPECT_EQ(d14::StreamStart(buffer, g), 2u);
    EXPECT_EQ(d14::StreamStart(Blocks({1, 2, 3}, oldForm), g), 0u);
    // Both forms must give 500, although the old form has a multiplier of 2461: the raw time is
    // the stored number before any scaling.
    EXPECT_EQ(d14::RawBlockTime(std::span<const uint8_t>(buffer).first<d14::kBlockSize>(), g), 500u);
  }
}

// One clock takes the rows in order, so each row depends on the one before. An accepted advance is
// spread over twelve steps: 192000 / 12 = 16000 and 204000 / 12 = 17000. A time that goes back, or
// an advance of 208001, is a jump and gives the step 16000. The row after the first jump counts
// from 150000, so a jump also moves the base.
TEST(D14Stream, BlockClock) {
  d14::BlockClock clock;
  const struct {
    uint64_t ticks, step;
    bool jump;
  } rows[] = {{0, 16000, false},
              {192000, 16000, false},
              {150000, 16000, true},
              {150000 + 204000, 17000, false},
              {150000 + 204000 + 208001, 16000, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ticks);
    const d14::BlockClock::Step s = clock.Next(row.ticks);
    EXPECT_EQ(s.blockTicks, row.ticks);
    EXPECT_EQ(s.stepTicks, row.step);
    EXPECT_EQ(s.jump, row.jump);
  }
}

// The bits of one reception behind `zeros` zeros (bit 7 of byte 0 is the start bit).
std::vector<bool> Reception(uint32_t zeros, ServiceInfoBytes info) {
  // `info` is a copy, so the start bit is added to what is sent and not to the caller's bytes.
  info[0] |= 0x80;
  std::vector<bool> bits(zeros, false);
  for (uint8_t byte : info) {
    // Highest bit first, which puts the start bit directly behind the zeros.
    for (int b = 7; b >= 0; --b) bits.push_back(((byte >> b) & 1) != 0);
  }
  return bits;
}

// Bits that cause no event are left out, so an empty result means the receiver reported nothing.
// The receiver keeps its state between calls, and several receptions can be fed one after another.
std::vector<Event> Feed(d14::ServiceInfoReceiver& rx, const std::vector<bool>& bits) {
  std::vector<Event> events;
  for (bool bit : bits) {
    const Event e = rx.Push(bit);
    if (e != Event::None) events.push_back(e);
  }
  return events;
}

TEST(D14Stream, SerialChannelNeeds96ZerosAndThreeReceptions) {
  ServiceInfoBytes info{};
  // The mask keeps bit 7 of byte 0 clear. Accepted() is compared with these bytes later, so the
  // receiver has to hand them back without the start bit.
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i * 7 + 1) & 0x7F;
  // Byte 3 carries the temperature in half degrees with an offset of 50: 150 / 2 - 50 = 25, and
  // the 160 used further down gives 30.
  info[3] = 150;
  {
    d14::ServiceInfoReceiver rx;
    EXPECT_TRUE(Feed(rx, Reception(95, info)).empty());
    EXPECT_EQ(Feed(rx, Reception(96, info)), std::vector<Event>{Event::Match});
  }
  d14::ServiceInfoReceiver rx;
  std::vector<Event> events;
  for (int i = 0; i < 3; ++i) {
    const std::vector<Event> e = Feed(rx, Reception(100, info));
    events.insert(events.end(), e.begin(), e.end());
  }
  EXPECT_EQ(events, (std::vector<Event>{Event::Match, Event::Match, Event::Accepted}));
  EXPECT_TRUE(rx.EstID());
  EXPECT_EQ(rx.Accepted(), info);
  EXPECT_FLOAT_EQ(rx.Temperature(), 25.0f);

  // After acceptance a change in the temperature byte alone still counts as the same information,
  // and the new temperature is taken over.
  ServiceInfoBytes warmer = info;
  warmer[3] = 160;
  EXPECT_EQ(Feed(rx, Reception(100, warmer)), std::vector<Event>{Event::Same});
  EXPECT_FLOAT_EQ(rx.Temperature(), 30.0f);
  ServiceInfoBytes changed = info;
  changed[8] ^= 1;
  EXPECT_EQ(Feed(rx, Reception(100, changed)), std::vector<Event>{Event::Distorted});
  EXPECT_EQ(rx.Accepted(), info);  // stays

  // Before acceptance a differing reception starts the count again.
  d14::ServiceInfoReceiver again;
  Feed(again, Reception(100, info));
  EXPECT_EQ(Feed(again, Reception(100, changed)), std::vector<Event>{Event::Mismatch});
  // The differing reception clears the count and is not itself counted as a first one.
  EXPECT_EQ(again.Count(), 0);
  EXPECT_FALSE(again.EstID());
}

TEST(D14Stream, SpeedFromMarksAndZeroOnce) {
  // That is 40,000,000 ticks, at 80,000 ticks to the millisecond.
  const double period = 500 * 80000.0;  // SpeedMeasurementPeriod 500 ms in ticks
  d14::SpeedCalculator calc;
  float speed = -1, power = -1;
  std::vector<float> speeds;
  uint64_t t = 0;
  // The mark is high for ten samples in each hundred, so a count of marked samples instead of
  // rising edges would give a speed ten times too high.
  for (int i = 0; i < 20000; ++i, t += d14::kSampleTicks) {  // a rising mark every 100 samples
    if (calc.Step(1, t, (i % 100) < 10, 2.0, period, speed, power)) speeds.push_back(speed);
  }
  ASSERT_GE(speeds.size(), 5u);
  // 4,800,000,000 is the number of ticks in a minute (60,000 ms of 80,000), divided by the ticks
  // of one revolution.
  const double rpm = 4'800'000'000.0 / (100.0 * d14::kSampleTicks);  // 3,000 rpm
  for (float s : speeds) EXPECT_NEAR(s, rpm, 1e-3);
  // Power is the fourth argument of Step, 2.0, times the angular speed: 3,000 rpm is about 314.16
  // rad/s, so about 628.3.
  EXPECT_NEAR(power, rpm * 2.0 * std::numbers::pi / 30.0, 1e-2);
  const size_t withMarks = speeds.size();
  // `t` runs on from the first loop, so the clock sees a long pause after the last mark and not a
  // restart.
  for (int i = 0; i < 40000; ++i, t += d14::kSampleTicks) {  // 8 s without a mark
    if (calc.Step(1, t, false, 2.0, period, speed, power)) speeds.push_back(speed);
  }
  // Sixteen measurement periods pass here, yet just one more result is due: the zero is reported
  // once and not repeated for each period.
  ASSERT_EQ(speeds.size(), withMarks + 1);
  EXPECT_EQ(speeds.back(), 0.0f);
  EXPECT_EQ(power, 0.0f);
}

}  // namespace
