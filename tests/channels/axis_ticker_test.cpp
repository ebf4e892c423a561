/*
 * Checks SpacedTicks, which picks tick values inside a range so that labels of a given pixel size
 * fit, first on fixed cases and then as a spacing rule over many ranges and sizes.
 */
#include "channels/charts/axis_ticker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Case {
  const char* what;
  double lower, upper;
  int pixels, label;
  std::vector<double> expected;
};

// With 330 units on 58 pixels, a step of 100 takes 17.6 pixels and fits a label of 14, while 50
// would take 8.8. In the narrow time axis a step of 10 would give exactly 20 pixels for a label of
// 20, and 20 is expected instead.
TEST(AxisTickerTest, TicksByTheRoomOfTheAxis) {
  const std::vector<Case> cases = {
      {"a short six-component row: three labels", -165, 165, 58, 14, {-100, 0, 100}},
      {"the same range in a tall chart",
       -165,
       165,
       400,
       14,
       {-160, -140, -120, -100, -80, -60, -40, -20, 0, 20, 40, 60, 80, 100, 120, 140, 160}},
      {"a time axis by the width of its labels",
       0,
       60,
       300,
       20,
       {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}},
      {"a narrow time axis", 0, 60, 120, 20, {0, 20, 40, 60}},
      {"no room: one label at most per span", 0, 10, 5, 14, {0}},
      {"an empty range", 5, 5, 100, 14, {}},
      {"a range that is not finite", 0, INFINITY, 100, 14, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SpacedTicks(c.lower, c.upper, c.pixels, c.label), c.expected);
  }
}

// Whatever the range and the room, neighbouring labels never touch.
TEST(AxisTickerTest, NeighbouringLabelsNeverOverlap) {
  for (double span : {0.3, 1.0, 7.0, 60.0, 330.0, 12345.0, 2e6})
    for (int pixels : {20, 37, 58, 61, 140, 333, 1000})
      for (int label : {10, 14, 40}) {
        // The axis runs from -span/3 to span, so its length is span * 4 / 3, the divisor used
        // below.
        const std::vector<double> t = SpacedTicks(-span / 3, span, pixels, label);
        for (size_t i = 1; i < t.size(); ++i)
          EXPECT_GE((t[i] - t[i - 1]) / (span * 4 / 3) * pixels, label)
              << span << " " << pixels << " " << label;
      }
}

}  // namespace
