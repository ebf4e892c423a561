// What the simulators make up about their transducer: identification blocks (golden bytes),
// amplitudes and speeds derived from them, the temperature steps, and the simulated clock that
// follows the computer's counter without gaining or losing.
#include "decoders/simulator/simulator_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoders/service_info.h"

namespace {

using simulator::SimulatedClock;

constexpr std::array<uint8_t, 7> kZeroId{};

ServiceInfoBytes Block(std::initializer_list<uint8_t> head) {
  ServiceInfoBytes b{};
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

TEST(SimulatorIdentification, OneComponentBlockGoldenBytes) {
  // 02 77 01, temperature code 180, 0, one mark per revolution, 100, 15.11.2010, then seventeen "1".
  ServiceInfoBytes expected = Block({0x02, 0x77, 0x01, 180, 0, 0x01, 0x00, 100, 0x0F, 0x0B, 0x0A});
  for (size_t i = 11; i < 28; ++i) expected[i] = '1';
  EXPECT_EQ(simulator::MakeServiceInfo1(kZeroId), expected);
  EXPECT_EQ(simulator::SerialText1(expected), "027701");

  // A configured identifier gives its first three bytes; the rest stays.
  const std::array<uint8_t, 7> id{0x13, 0x25, 0x9A, 0xFF, 0xFF, 0xFF, 0xFF};
  ServiceInfoBytes withId = expected;
  withId[0] = 0x13;
  withId[1] = 0x25;
  withId[2] = 0x9A;
  EXPECT_EQ(simulator::MakeServiceInfo1(id), withId);
  EXPECT_EQ(simulator::SerialText1(withId), "13259a");
  // Bytes 0..2 zero with later bytes set still count as "no identifier".
  const std::array<uint8_t, 7> tailOnly{0, 0, 0, 5, 5, 5, 5};
  EXPECT_EQ(simulator::MakeServiceInfo1(tailOnly), expected);

  // The calibration date reads back as a valid date.
  const SingleServiceInfo decoded = DecodeSingleServiceInfo(expected);
  EXPECT_EQ(DecodeCalibrationDate(decoded.date), (CalendarDate{2010, 11, 15}));
  EXPECT_EQ(decoded.teeth, 1);
  EXPECT_DOUBLE_EQ(TemperatureFromStatus(decoded.status), 40.0);
}

TEST(SimulatorIdentification, SixComponentBlockGoldenBytes) {
  ServiceInfoBytes expected = Block({0xE1, 0xE1, 0xE1, 0xD6, 0xD6, 0xD6, 0x01});
  expected[25] = 180;
  expected[26] = 1;
  expected[27] = 1;
  expected[28] = 100;
  expected[29] = 0x0F;
  expected[30] = 0x0B;
  expected[31] = 0x0A;
  EXPECT_EQ(simulator::MakeIdentification6(kZeroId), expected);
  EXPECT_EQ(simulator::SerialText6(expected), "e1e1e1d6d6d601");

  const std::array<uint8_t, 7> id{0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0x42};
  ServiceInfoBytes withId = expected;
  std::copy(id.begin(), id.end(), withId.begin());
  EXPECT_EQ(simulator::MakeIdentification6(id), withId);
  EXPECT_EQ(simulator::SerialText6(withId), "8192a3b4c5d642");
  EXPECT_EQ(DecodeCalibrationDate(DecodeMultiServiceInfoV1(expected).date), (CalendarDate{2010, 11, 15}));
}

TEST(SimulatorSignal, AmplitudesFromCodeBytes) {
  struct Case {
    uint8_t code;
    double one;  // one-component amplitude
    double six;  // six-component amplitude
  };
  const Case cases[] = {
      {0x77, 60, 6000},    // the default one-component code
      {0xE1, 15, 150},     // default six-component force code
      {0xD6, 500, 50},     // default six-component moment code
      {0x10, 10, 1000},    // decade 1: 0.01 / 1.0
      {0x29, 120, 1200},   // range code 9 is 1.2
      {0x58, 800, 8000},   // decade 5: 0.1
      {0x83, 250, 250},    // decade 8: 0.1 in both
      {0x95, 4000, 4000},  // decade 9: 1.0 in both
      {0xA0, 10, 10},      // decade 10: 0.01 in both
      {0xB2, 200, 200},    // decade 11: 0.1 in both
      {0xC4, 3000, 3000},  // decade 12: 1.0 in both
      {0xF8, 8, 8000},     // decade 15: 0.001 / 1.0
      {0x0C, 1000, 1000},  // range codes above 9 name no range: factor 1
      {0x6F, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ServiceInfoBytes one{};
    one[1] = c.code;
    EXPECT_NEAR(simulator::Amplitude1(one), c.one, 1e-9);
    ServiceInfoBytes six{};
    six.fill(c.code);
    for (double a : simulator::Amplitudes6(six)) EXPECT_NEAR(a, c.six, 1e-9);
  }

  const ServiceInfoBytes defaults6 = simulator::MakeIdentification6(kZeroId);
  const std::array<double, 6> expected6{150, 150, 150, 50, 50, 50};
  const std::array<double, 6> got6 = simulator::Amplitudes6(defaults6);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(got6[i], expected6[i], 1e-9);
  EXPECT_DOUBLE_EQ(simulator::NominalSpeed6(defaults6), 10000);
  const ServiceInfoBytes defaults1 = simulator::MakeServiceInfo1(kZeroId);
  EXPECT_NEAR(simulator::Amplitude1(defaults1), 60, 1e-9);
  EXPECT_DOUBLE_EQ(simulator::NominalSpeed1(defaults1), 10000);

  // One-component values swing between -63 and +63 with the default block.
  EXPECT_NEAR(simulator::SignalValue(3.14159265358979 / 1.0, 60, simulator::kSwing1), 63.0, 1e-9);
  EXPECT_NEAR(simulator::SimulatedSpeed(0, 10000), (10000 + 10000 * std::sin(1.0)) / 1.95, 1e-9);
  EXPECT_NEAR(simulator::Temperature6(400 * 3.14159265358979 / 2), 23.0, 1e-9);
}

TEST(SimulatorSignal, OneComponentTemperatureClimbsFallsAndClimbs) {
  simulator::TemperatureSteps steps;
  std::vector<double> got;
  for (int i = 0; i < 27; ++i) got.push_back(steps.Next());
  const std::vector<int> tenths{0, 1, 2, 3, 4, 5, 6, 7, 8, 9,  10, 11, 10, 9,
                                8, 7, 6, 5, 4, 3, 2, 1, 0, -1, 0,  1,  2};
  ASSERT_EQ(got.size(), tenths.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], 22.0 + tenths[i] * 0.1, 1e-9) << i;
}

// Runs passes at the given counter readings and gives the samples generated in each.
std::vector<uint64_t> Passes(SimulatedClock& clock, uint32_t averaging,
                             const std::vector<int64_t>& readings) {
  std::vector<uint64_t> counts;
  for (int64_t now : readings) {
    uint64_t n = 0;
    uint64_t ticks = 0;
    while (clock.NextSample(now, averaging, ticks)) ++n;
    counts.push_back(n);
  }
  return counts;
}

TEST(SimulatedClockFollowsCounter, SamplesDueAndRemainderCarried) {
  constexpr int64_t kGHz = 1'000'000'000;
  struct Case {
    const char* name;
    uint32_t averaging;
    std::vector<int64_t> readings;  // counter readings after the set at 0
    std::vector<uint64_t> samples;  // generated at each
  };
  const Case cases[] = {
      // 0.2 ms samples; passes of 10.05 ms: 50, then 50 + the two halves carried = 51, ...
      {"factor 1, uneven passes", 1, {10'050'000, 20'100'000, 30'150'000, 40'200'000}, {50, 50, 50, 51}},
      // Nothing is due before a whole sample period has passed.
      {"partial period", 10, {1'999'999, 2'000'000, 3'999'999, 4'000'000}, {0, 1, 0, 1}},
      // A counter reading that goes backwards generates nothing and loses nothing.
      {"counter backwards", 1, {1'000'000, 500'000, 1'000'000, 1'200'000}, {5, 0, 0, 1}},
      // Averaging 5000: one sample per second.
      {"factor 5000", 5000, {999'999'999, 1'000'000'000, 10'500'000'000}, {0, 1, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedClock clock(kGHz);
    clock.Set(800, 0);
    EXPECT_EQ(Passes(clock, c.averaging, c.readings), c.samples);
    uint64_t total = 0;
    for (uint64_t n : c.samples) total += n;
    EXPECT_EQ(clock.Ticks(), 800 + total * c.averaging * simulator::kTicksPerBaseSample);
  }
}

TEST(SimulatedClockFollowsCounter, NoDriftOverAnHour) {
  // An hour of 10 ms passes that each take a little longer than planned, at averaging 10 (2 ms):
  // the clock ends within one sample period of the counter, never ahead of it.
  constexpr int64_t kGHz = 1'000'000'000;
  constexpr int64_t kStart = 123'456'789'000;
  constexpr int64_t kPass = 10'000'300;  // 10.0003 ms
  constexpr int kPasses = 360'000;
  SimulatedClock clock(kGHz);
  clock.Set(simulator::kTicksPerBaseSample * 5000 * 7, kStart);  // set to 7 s
  uint64_t total = 0;
  uint64_t ticks = 0;
  for (int i = 1; i <= kPasses; ++i) {
    while (clock.NextSample(kStart + i * kPass, 10, ticks)) ++total;
  }
  const int64_t elapsed = kPass * kPasses;
  EXPECT_EQ(total, static_cast<uint64_t>(elapsed / 2'000'000));
  const double behind = 7.0 + static_cast<double>(elapsed) / kGHz - clock.Seconds();
  EXPECT_GE(behind, -1e-9);
  EXPECT_LT(behind, 0.002);
}

TEST(SimulatedClockFollowsCounter, SetAndAveragingChange) {
  constexpr int64_t kGHz = 1'000'000'000;
  SimulatedClock clock(kGHz);
  EXPECT_FALSE(clock.IsSet());
  // Never set: it starts at the first reading, from 0.
  EXPECT_EQ(Passes(clock, 1, {5'000'000, 5'100'000}), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(Passes(clock, 1, {6'000'000}), (std::vector<uint64_t>{5}));
  EXPECT_FALSE(clock.IsSet());

  // A set re-anchors: samples count from the counter reading of the set, at the new time.
  clock.Set(80'000'000, 10'000'000);
  EXPECT_TRUE(clock.IsSet());
  EXPECT_DOUBLE_EQ(clock.Seconds(), 1.0);
  uint64_t ticks = 0;
  EXPECT_FALSE(clock.NextSample(10'100'000, 1, ticks));
  ASSERT_TRUE(clock.NextSample(10'200'000, 1, ticks));
  EXPECT_EQ(ticks, 80'000'000u);

  // Two samples at 0.2 ms, then factor 10 (2 ms) from where the last one fell due (10.4 ms).
  EXPECT_TRUE(clock.NextSample(10'400'000, 1, ticks));
  EXPECT_EQ(Passes(clock, 10, {12'399'999, 12'400'000, 16'400'000}), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(clock.Ticks(), 80'000'000u + 2 * 16'000 + 3 * 160'000);

  clock.Reset();
  EXPECT_FALSE(clock.IsSet());
  EXPECT_EQ(clock.Ticks(), 0u);
}

}  // namespace
