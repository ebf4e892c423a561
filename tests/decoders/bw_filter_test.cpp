// The software Butterworth low-pass filter as the decoders set it up (order 4, 5000 Hz).
#include "decoders/bw_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kFs = TBW_Filter::kDecoderSamplingRate;

// Steady-state amplitude of a sine of frequency f through a freshly initialised filter, taken by
// correlation over a whole number of periods (a sampled sine rarely hits its crest).
double Gain(uint32_t index, double f) {
  TBW_Filter filter;
  filter.Init(TBW_Filter::kDecoderOrder, kFs, index);
  const int settle = 20000;
  const int measure = 20000;  // a whole number of periods for every frequency used here
  double in = 0, quad = 0;
  for (int n = 0; n < settle + measure; ++n) {
    const double phase = 2 * std::numbers::pi * f * n / kFs;
    const double y = filter.Filter(std::sin(phase));
    if (n < settle) continue;
    in += y * std::sin(phase);
    quad += y * std::cos(phase);
  }
  return 2.0 / measure * std::hypot(in, quad);
}

TEST(BwFilter, CutOffIsTheMinus3dBPoint) {
  for (uint32_t index : {1u, 2u, 3u}) {
    const double fc = TBW_Filter::CutOffOfIndex(index);
    EXPECT_NEAR(Gain(index, fc), 1.0 / std::numbers::sqrt2, 0.005) << "index " << index;
    EXPECT_GT(Gain(index, fc / 4), 0.99) << "index " << index;
    EXPECT_LT(Gain(index, std::min(2 * fc, 0.45 * kFs)), 0.1) << "index " << index;
  }
  EXPECT_EQ(TBW_Filter::CutOffOfIndex(1), 100.0);
  EXPECT_EQ(TBW_Filter::CutOffOfIndex(2), 300.0);
  EXPECT_EQ(TBW_Filter::CutOffOfIndex(3), 1000.0);
}

TEST(BwFilter, StepResponseSettlesToOneWithButterworthOvershoot) {
  for (uint32_t index : {1u, 2u, 3u}) {
    TBW_Filter filter;
    filter.Init(TBW_Filter::kDecoderOrder, kFs, index);
    ASSERT_FALSE(filter.Bypass());
    ASSERT_EQ(filter.Sections(), 2);
    const double first = filter.Filter(1.0);
    EXPECT_GT(first, 0.0);
    EXPECT_LT(first, 0.1);
    double peak = first, y = first;
    for (int n = 1; n < 5000; ++n) {
      y = filter.Filter(1.0);
      peak = std::max(peak, y);
    }
    // A fourth-order Butterworth overshoots a step by about 10.8 %; the bilinear transform adds a
    // little as the cut-off nears the sampling rate.
    EXPECT_GT(peak, 1.09) << "index " << index;
    EXPECT_LT(peak, index < 3 ? 1.12 : 1.17) << "index " << index;
    EXPECT_NEAR(y, 1.0, 1e-9) << "index " << index;
  }
}

TEST(BwFilter, IndexZeroBypassesAndLargeIndexesActAsThree) {
  TBW_Filter bypass;
  bypass.Init(4, kFs, 0);
  for (double x : {0.0, 1.5, -3.25, 1e6}) EXPECT_EQ(bypass.Filter(x), x);

  TBW_Filter three, four, big;
  three.Init(4, kFs, 3);
  four.Init(4, kFs, 4);
  big.Init(4, kFs, 1000);
  EXPECT_EQ(four.CutOff(), 1000.0);
  for (int n = 0; n < 200; ++n) {
    const double x = (n % 7) - 3.0;
    const double y = three.Filter(x);
    EXPECT_EQ(four.Filter(x), y);
    EXPECT_EQ(big.Filter(x), y);
  }
}

TEST(BwFilter, ReinitialisingWithAnIndexLeavesBypass) {
  TBW_Filter filter;
  filter.Init(4, kFs, 2);
  filter.Init(4, kFs, 0);
  EXPECT_TRUE(filter.Bypass());
  EXPECT_EQ(filter.Filter(1.0), 1.0);
  filter.Init(4, kFs, 1);
  EXPECT_FALSE(filter.Bypass());
  EXPECT_LT(filter.Filter(1.0), 0.01);  // filtering again, from cleared states
}

TEST(BwFilter, RateThatCannotCarryTheCutOffBypasses) {
  for (double fs : {0.0, -5000.0, 2000.0, std::nan("")}) {
    TBW_Filter filter;
    filter.Init(4, fs, 3);
    EXPECT_TRUE(filter.Bypass()) << fs;
    EXPECT_EQ(filter.Filter(2.0), 2.0) << fs;
  }
}

}  // namespace
