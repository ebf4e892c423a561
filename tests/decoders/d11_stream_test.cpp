// The pure pieces of the D11 stream: frame validity, the samples with their sign and mark bits, the
// search for a frame start, the serial channel and the code it carries, the service information
// built from the code, and the speed from a mark train.
#include "decoders/classic/d11_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "decoders/classic/classic_scaling.h"

namespace {

using d11::FrameStart;
using d11::StartKind;

TEST(D11Frame, Validity) {
  const struct {
    d11::Frame frame;
    bool valid;
  } rows[] = {
      {{0x81, 0x00, 0x00, 0x00}, true},  {{0x81, 0x01, 0x00, 0x00}, true},   // the serial bit is free
      {{0x80, 0x00, 0x00, 0x00}, false}, {{0x81, 0x00, 0x01, 0x00}, false},  // start clear; byte 2 bit 0
      {{0x81, 0x00, 0x00, 0x01}, false}, {{0xFF, 0xFE, 0xFE, 0xFE}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.frame));
    EXPECT_EQ(d11::IsValidFrame(row.frame), row.valid);
  }
}

TEST(D11Frame, SampleValueSignAndMark) {
  const struct {
    uint8_t p0, p1;
    int16_t value;
    bool mark;
  } rows[] = {
      {0x01, 0x00, 0, false},      // only the start bit
      {0x81, 0x00, 128, false},    // r0 bit 0: value bit 7
      {0x05, 0x00, -4096, false},  // r0 bit 5: the sign
      {0x03, 0x00, 0, true},       // r0 bit 6: the mark
      {0x01, 0x02, 64, false},     // r1 bit 6: value bit 6
      {0xFD, 0xFE, -1, false},     // every value bit set
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.p0) << " " << int(row.p1));
    const d11::Sample s = d11::UnpackSample(row.p0, row.p1);
    EXPECT_EQ(s.value, row.value);
    EXPECT_EQ(s.mark, row.mark);
  }
  // Every value and mark survives the device's encoding; the frame stays valid.
  for (int v = -4096; v <= 4095; v += 7) {
    const d11::Frame f = d11::EncodeFrame({static_cast<int16_t>(v), v % 2 == 0},
                                          {static_cast<int16_t>(-v - 1), v % 3 == 0}, v % 5 == 0);
    ASSERT_TRUE(d11::IsValidFrame(f));
    EXPECT_EQ(d11::UnpackSample(f[0], f[1]).value, v);
    EXPECT_EQ(d11::UnpackSample(f[0], f[1]).mark, v % 2 == 0);
    EXPECT_EQ(d11::UnpackSample(f[2], f[3]).value, -v - 1);
    EXPECT_EQ(d11::UnpackSample(f[2], f[3]).mark, v % 3 == 0);
    EXPECT_EQ(d11::SerialBit(f), v % 5 == 0);
  }
}

TEST(D11Frame, FindBeginTrueFrame) {
  const std::vector<uint8_t> frame{0x81, 0x00, 0x00, 0x00};
  std::vector<uint8_t> twoIn{0x00, 0x00};  // the buffer starts two bytes into a frame
  for (int i = 0; i < 3; ++i) twoIn.insert(twoIn.end(), frame.begin(), frame.end());
  std::vector<uint8_t> lastStart(5, 0x00);  // the only start is at n - 4
  lastStart.insert(lastStart.end(), frame.begin(), frame.end());
  const std::vector<uint8_t> garbage(200, 0x02);
  const std::vector<uint8_t> fakes(200, 0xFF);  // every byte a start, every frame invalid
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    StartKind kind;
    size_t position;
  } rows[] = {
      {"at start", {0x81, 0x00, 0x00, 0x00, 0x81}, StartKind::AtStart, 0},
      {"two bytes in", twoIn, StartKind::Shifted, 2},
      {"three bytes", {0x81, 0x00, 0x00}, StartKind::ShortTail, 0},
      {"nothing", {}, StartKind::ShortTail, 0},
      {"start at n - 4", lastStart, StartKind::Shifted, 5},
      {"garbage: keep the last three", garbage, StartKind::None, 197},
      {"false starts", fakes, StartKind::None, 197},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const FrameStart s = d11::FindFrameStart(row.bytes);
    EXPECT_EQ(s.kind, row.kind);
    EXPECT_EQ(s.position, row.position);
  }
}

// The bits of one block behind `zeros` zero bits.
std::vector<bool> BlockBits(uint32_t zeros, uint16_t code, uint8_t temperature) {
  std::vector<bool> bits(zeros, false);
  for (size_t k = d11::kSerialStartZeros; k < d11::kSerialPeriodBits; ++k) {
    bits.push_back(d11::SerialBitOfBlock(code, temperature, k));
  }
  return bits;
}

TEST(D11Serial, StartAfter24ZerosNotAfter23) {
  for (uint32_t zeros : {23u, 24u, 40u}) {
    SCOPED_TRACE(zeros);
    d11::SerialReceiver rx;
    d11::SerialBlock block{};
    int blocks = 0;
    for (bool bit : BlockBits(zeros, 12345, 150)) blocks += rx.Push(bit, block) ? 1 : 0;
    EXPECT_EQ(blocks, zeros >= 24 ? 1 : 0);
    if (blocks == 1) {
      EXPECT_EQ(block[0], 0x80 | (12345 >> 8));  // the start bit stays in until decoded
      const d11::SerialCode code = d11::DecodeSerialBlock(block);
      EXPECT_EQ(code.id10, 12345u);
      EXPECT_FLOAT_EQ(code.temperature, 25.0f);
    }
  }
  // The periodic stream gives one block a period once the receiver has seen 24 zeros.
  d11::SerialReceiver rx;
  d11::SerialBlock block{};
  int blocks = 0;
  for (size_t k = 30; k < 30 + 10 * d11::kSerialPeriodBits; ++k) {
    blocks += rx.Push(d11::SerialBitOfBlock(7612, 100, k), block) ? 1 : 0;
  }
  EXPECT_EQ(blocks, 9);  // the first, cut block is skipped
}

TEST(D11Serial, CodeSubstitution) {
  const d11::SerialCode c = d11::DecodeSerialBlock({0x88, 0x07, 0x64});
  EXPECT_EQ(c.high, 0x2F);
  EXPECT_EQ(c.low, 0xAB);
  EXPECT_EQ(c.id10, 12203u);
  EXPECT_FLOAT_EQ(c.temperature, 0.0f);
  EXPECT_EQ(d11::DecodeSerialBlock({0x88, 0x08, 0}).id10, 0x0808u);
}

TEST(D11Serial, ServiceInformationFromCode) {
  const CalendarDate date{2026, 12, 14};
  const struct {
    uint32_t code;
    uint8_t b0, b1, b2, b5;
    double interval;
  } rows[] = {
      {12345, 4, 0x62, 45, 1, 2.0},   {7612, 1, 0xB5, 12, 20, 8.0}, {650, 17, 0x45, 50, 0, 8.0},
      {25981, 2, 0x98, 81, 20, 16.0}, {31099, 4, 0x50, 99, 1, 2.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const ServiceInfoBytes info = d11::BuildServiceInfo(row.code, 150, 10000, date);
    EXPECT_EQ(info[0], row.b0);
    EXPECT_EQ(info[1], row.b1);
    EXPECT_EQ(info[2], row.b2);
    EXPECT_EQ(info[3], 150);
    EXPECT_EQ(info[5], row.b5);
    EXPECT_EQ(info[7], 100);
    EXPECT_EQ(info[8], 14);
    EXPECT_EQ(info[9], 12);
    EXPECT_EQ(info[10], 25);
    EXPECT_EQ(info[4] | info[6], 0);
    EXPECT_DOUBLE_EQ(d11::ReportingInterval(row.code), row.interval);
  }
  // Range 2.0 (low nibble 2), decade 1.0 (high nibble 6): 2 / 3.837.
  EXPECT_DOUBLE_EQ(classic::SampleScale(0x62), 2.0 / 3.837);
  EXPECT_DOUBLE_EQ(classic::SampleScale(0x19), 1.2 * 0.01 / 3.837);
  EXPECT_DOUBLE_EQ(classic::Decade1(0xF0), 0.001);
  EXPECT_DOUBLE_EQ(classic::RangeFactor(0x0C), 1.0);
}

TEST(D11Speed, MarkTrainGivesRpmAndPower) {
  const double dt = d11::kSamplePeriod;
  for (uint32_t marksPerRev : {1u, 20u}) {
    SCOPED_TRACE(marksPerRev);
    d11::SpeedComputer speed;
    speed.Reset(marksPerRev, 2.0);
    const uint32_t period = 100;  // samples between rising marks
    std::vector<d11::SpeedReport> reports;
    for (uint64_t k = 0; k < 40000; ++k) {
      d11::SpeedReport r;
      if (speed.Step(k * dt, (k % period) < 50, 10.0, r)) reports.push_back(r);
    }
    ASSERT_GE(reports.size(), 3u);
    const double rpm = 60.0 / (marksPerRev * period * dt);
    for (const d11::SpeedReport& r : reports) {
      EXPECT_NEAR(r.speed, rpm, rpm * 1e-6);
      EXPECT_NEAR(r.power, rpm * 10.0 * std::numbers::pi / 30.0, rpm * 1e-4);
    }
    // A report comes with the first mark that completes two seconds of periods.
    EXPECT_NEAR(reports[0].time, std::ceil(2.0 / (period * dt)) * period * dt, 1e-9);
  }
}

// Joining a running mark train anywhere: the mark bit of the sample before the first decides
// whether the first sample is a rising mark, so the first report is as exact as the others.
TEST(D11Speed, JoiningInsideASetMarkKeepsTheFirstPeriodWhole) {
  const double dt = d11::kSamplePeriod;
  const uint32_t period = 100;
  const auto mark = [&](uint64_t k) { return (k % period) < 50; };
  const double rpm = 60.0 / (period * dt);
  for (uint64_t join : {100u, 101u, 130u, 149u, 150u, 199u}) {
    SCOPED_TRACE(join);
    d11::SpeedComputer speed;
    speed.Reset(1, 2.0, mark(join - 1));
    std::vector<d11::SpeedReport> reports;
    for (uint64_t k = join; k < join + 25000; ++k) {
      d11::SpeedReport r;
      if (speed.Step(static_cast<double>(k - join) * dt, mark(k), 1.0, r)) reports.push_back(r);
    }
    ASSERT_GE(reports.size(), 2u);
    for (const d11::SpeedReport& r : reports) EXPECT_NEAR(r.speed, rpm, rpm * 1e-6);
  }
}

TEST(D11Speed, NoMarkForTheIntervalGivesZeroOnce) {
  const double dt = d11::kSamplePeriod;
  d11::SpeedComputer speed;
  speed.Reset(1, 2.0);
  std::vector<d11::SpeedReport> reports;
  uint64_t k = 0;
  for (; k < 20000; ++k) {  // marks for 3.8 s
    d11::SpeedReport r;
    if (speed.Step(k * dt, (k % 100) < 50, 1.0, r)) reports.push_back(r);
  }
  const size_t withMarks = reports.size();
  ASSERT_GE(withMarks, 1u);
  for (; k < 80000; ++k) {  // the shaft stands for 11 s: one zero
    d11::SpeedReport r;
    if (speed.Step(k * dt, false, 1.0, r)) reports.push_back(r);
  }
  ASSERT_EQ(reports.size(), withMarks + 1);
  EXPECT_EQ(reports.back().speed, 0.0f);
  EXPECT_EQ(reports.back().power, 0.0f);
  EXPECT_GE(reports.back().time, 20000 * dt + 2.0 - 0.02);
  // Marks again: the first only sets the start, the speed comes back after the interval.
  for (; k < 100000; ++k) {
    d11::SpeedReport r;
    if (speed.Step(k * dt, (k % 100) < 50, 1.0, r)) reports.push_back(r);
  }
  ASSERT_GT(reports.size(), withMarks + 1);
  EXPECT_GT(reports.back().speed, 0.0f);
  // No marks per revolution: no speed at all.
  d11::SpeedComputer none;
  none.Reset(0, 2.0);
  d11::SpeedReport r;
  for (uint64_t j = 0; j < 30000; ++j) EXPECT_FALSE(none.Step(j * dt, (j % 100) < 50, 1.0, r));
}

}  // namespace
