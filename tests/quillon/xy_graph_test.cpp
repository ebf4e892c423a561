// The XY graph without its window: builds on archives written with TDirectAccess, the axis ranges
// after a build, the horizontal navigation, the quantity lists and the display level.
#include "quillon/xy_graph.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/quillon/quillon_support.h"
#include "tests/support/temp_env.h"

namespace {

using quillon::AxisRange;
using quillon::HorizontalStep;
using quillon::XyGraphBuilder;
using quillon::XyPoint;
using quillon::XySelection;

struct Built {
  int32_t result = 0;
  std::vector<XyPoint> points;
  std::vector<quillon::XyRun> runs;
  std::vector<size_t> breaks;
  quillon::XyExtremes extremes;
};

class XyGraphTest : public ::testing::Test {
 protected:
  // One channel, slot 0 and slot 2 present, records 0.01 s apart (display level 0).
  // pauseAfter: the recording paused for 5 s after that many records (0: no pause).
  Built Build(const std::vector<float>& x, const std::vector<float>& y, XySelection s,
              const std::function<void(const std::filesystem::path&)>& damage = {}, size_t pauseAfter = 0) {
    std::vector<double> times = quillontest::Times(1.0, 0.01, int(x.size()));
    std::vector<exporttest::Fragment> fragments;
    if (pauseAfter > 0) {
      for (size_t i = pauseAfter; i < times.size(); ++i) times[i] += 5;
      fragments.push_back({std::vector<double>(times.begin(), times.begin() + long(pauseAfter)), 1});
      fragments.push_back({std::vector<double>(times.begin() + long(pauseAfter), times.end()), 0});
    } else {
      fragments.push_back({times, 0});
    }
    const auto channel = quillontest::Channel(10, {{0, "X"}, {2, "Y"}}, times, [&](int i, int slot) {
      return slot == 0 ? x[size_t(i)] : (slot == 2 ? y[size_t(i)] : 0.0f);
    });
    const std::filesystem::path folder = dir_.path() / "ch";
    std::filesystem::remove_all(folder);
    exporttest::WriteChannel(folder, 1, fragments, times.back(), 8,
                             [&](int i, int j) { return exporttest::Bits(channel.value(i, j)); });
    if (damage) damage(folder);
    TDirectAccess reader(1, 0.0);
    EXPECT_EQ(reader.Open(true, 1, folder.string(), 8, nullptr), 0);
    EXPECT_EQ(quillon::DisplayLevel(reader), 0);
    XyGraphBuilder builder(s);
    Built b;
    b.result = quillon::WalkLevel(reader, 0, builder);
    b.points = builder.Points();
    b.runs = builder.Runs();
    b.breaks = builder.Breaks();
    b.extremes = builder.Extremes();
    reader.Close(0);
    return b;
  }
  testsupport::TempDir dir_;
};

XySelection SensorX(int xSlot = 0, int ySlot = 2) {
  return XySelection{xSlot, ySlot, -2, -2, 0.1};
}

TEST_F(XyGraphTest, TimeAsXGivesOneSeriesWithTheFirstPointTwice) {
  const Built b = Build({0, 1, 2}, {5, 6, 7}, XySelection{-1, 2, -4, -2, 0});
  EXPECT_EQ(b.result, 0);
  EXPECT_TRUE(b.runs.empty()) << "no run series when X is the time";
  const std::vector<XyPoint> expected = {{1.0, 5}, {1.0, 5}, {1.01, 6}, {1.02, 7}};
  ASSERT_EQ(b.points.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(b.points[i].x, expected[i].x, 1e-9) << i;
    EXPECT_FLOAT_EQ(float(b.points[i].y), float(expected[i].y)) << i;
  }
}

TEST_F(XyGraphTest, APauseBreaksTheLineBeforeTheFirstPointAfterIt) {
  // Time as X and a sensor as X: the break stands at the first record of the second fragment.
  for (const XySelection& s : {XySelection{-1, 2, -4, -2, 0}, XySelection{0, 2, -2, -2, 0.1}}) {
    const Built b = Build({0, 1, 2, 3, 4, 5}, {5, 6, 7, 8, 9, 10}, s, {}, 3);
    EXPECT_EQ(b.result, 0);
    ASSERT_EQ(b.points.size(), 7u) << "the head twice, then every record once";
    ASSERT_EQ(b.breaks, std::vector<size_t>{4}) << "after the points of records 0, 0, 1, 2";
    EXPECT_FLOAT_EQ(float(b.points[3].y), 7);
    EXPECT_FLOAT_EQ(float(b.points[4].y), 8);
    if (s.xSlot < 0) {
      EXPECT_NEAR(b.points[4].x - b.points[3].x, 5.01, 1e-9);
    }
  }
  // Without a pause there is no break.
  EXPECT_TRUE(Build({0, 1, 2}, {5, 6, 7}, XySelection{-1, 2, -4, -2, 0}).breaks.empty());
}

TEST_F(XyGraphTest, RunsSplitWhereXTurns) {
  struct Case {
    const char* name;
    std::vector<float> x;
    XySelection s;
    std::vector<std::pair<bool, size_t>> runs;  // homeward, count
  };
  const std::vector<Case> cases = {
      // Rise, then fall by more than the threshold: the turning point (x = 3) opens the homeward run.
      {"rise then fall", {0, 1, 2, 3, 2, 1}, SensorX(), {{false, 4}, {true, 3}}},
      // A fall of exactly the threshold (0.1) does not switch: the tests are strict.
      {"exactly the threshold", {0, 1, 2, 1.75f, 1.5f}, XySelection{0, 2, -2, -2, 0.25}, {{false, 6}}},
      // Slot 0 as X works like any other slot (Y in slot 2 here, X in slot 0).
      {"up, down, up", {0, 2, 0, 2}, SensorX(0, 2), {{false, 2}, {true, 1}, {false, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> y(c.x.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = float(i);
    const Built b = Build(c.x, y, c.s);
    ASSERT_EQ(b.result, 0);
    ASSERT_EQ(b.runs.size(), c.runs.size());
    size_t first = 0;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      EXPECT_EQ(b.runs[r].homeward, c.runs[r].first) << r;
      EXPECT_EQ(b.runs[r].count, c.runs[r].second) << r;
      EXPECT_EQ(b.runs[r].first, first) << r;
      first += b.runs[r].count;
    }
    EXPECT_EQ(first, b.points.size());
  }
  // The homeward run of the first case starts with the turning point.
  const Built b = Build({0, 1, 2, 3, 2, 1}, {0, 1, 2, 3, 4, 5}, SensorX());
  EXPECT_EQ(b.points[b.runs[1].first], (XyPoint{3, 3}));
}

TEST_F(XyGraphTest, OneRecordGivesItsPointTwice) {
  const Built b = Build({4}, {7}, SensorX());
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.points, (std::vector<XyPoint>{{4, 7}, {4, 7}}));
}

TEST_F(XyGraphTest, EqualMaximaKeepTheEarlierAndTheExtremesAreTheData) {
  const Built b = Build({0, 1, 2, 3}, {1, 9, 9, -4}, SensorX());
  EXPECT_DOUBLE_EQ(b.extremes.maxY, 9);
  EXPECT_DOUBLE_EQ(b.extremes.xOfMaxY, 1);
  EXPECT_DOUBLE_EQ(b.extremes.minY, -4);
  EXPECT_DOUBLE_EQ(b.extremes.xOfMinY, 3);
  EXPECT_DOUBLE_EQ(b.extremes.minX, 0);
  EXPECT_DOUBLE_EQ(b.extremes.maxX, 3);
}

TEST_F(XyGraphTest, CorruptBlockMidWalkKeepsThePointsRead) {
  std::vector<float> x(250), y(250);
  for (size_t i = 0; i < x.size(); ++i) x[i] = y[i] = float(i);
  const uint32_t R = archive::RecordSizeFor(8);
  const Built b = Build(x, y, SensorX(), [&](const std::filesystem::path& folder) {
    // The second block's byte count: that block cannot be trusted.
    std::string data = testsupport::ReadFile(folder / "Level0");
    archive::PutU32(reinterpret_cast<uint8_t*>(data.data()) + archive::BlockSizeFor(R), 0);
    testsupport::WriteFile(folder / "Level0", data);
  });
  EXPECT_EQ(b.result, TDirectAccess::kReadError);
  EXPECT_EQ(b.points.size(), 100u) << "the first block's points (the last of them still pending)";
}

TEST(XyAxes, RangesAfterABuild) {
  // All x equal: 5 % of |X end|, or 1 when it is 0; a negative end never inverts the axis.
  EXPECT_EQ(quillon::BottomAxisAfterBuild(5, 5), (AxisRange{4.75, 5.25}));
  EXPECT_EQ(quillon::BottomAxisAfterBuild(0, 0), (AxisRange{-1, 1}));
  EXPECT_EQ(quillon::BottomAxisAfterBuild(-5, -5), (AxisRange{-5.25, -4.75}));
  EXPECT_EQ(quillon::BottomAxisAfterBuild(0, 10), (AxisRange{-0.5, 10.5}));
  // Y span under a tenth of the limit: widened to that tenth about the data's centre.
  const AxisRange v = quillon::ValueAxisAfterBuild(9.9, 10.1, 100);
  EXPECT_NEAR(v.min, 10 - 5 - 0.5, 1e-9);
  EXPECT_NEAR(v.max, 10 + 5 + 0.5, 1e-9);
  const AxisRange n = quillon::ValueAxisAfterBuild(9.9, 10.1, -100);
  EXPECT_LT(n.min, n.max) << "a negative limit never inverts the axis";
  EXPECT_EQ(quillon::ValueAxisAfterBuild(3, 3, 0), (AxisRange{2, 4}));
}

TEST(XyNavigation, EveryButton) {
  struct Case {
    const char* name;
    HorizontalStep step;
    quillon::HorizontalView v;
    AxisRange expected;
    bool line;
  };
  // Data 0..100 (width 100), axis 40..60.
  const quillon::HorizontalView base{0, 100, 100, 40, 60, 0};
  auto with = [&](double min, double max, double cursor) {
    quillon::HorizontalView v = base;
    v.min = min;
    v.max = max;
    v.cursor = cursor;
    return v;
  };
  // Data -100..-20 (width 80), axis -70..-50.
  const quillon::HorizontalView negative{-100, -20, 80, -70, -50, 0};
  const std::vector<Case> cases = {
      {"left", HorizontalStep::Left, base, {0, 20}, false},
      {"prev", HorizontalStep::Prev, base, {20, 40}, false},
      {"prev at the start", HorizontalStep::Prev, with(10, 30, 0), {0, 20}, false},
      {"next", HorizontalStep::Next, base, {60, 80}, false},
      {"next at the end", HorizontalStep::Next, with(70, 90, 0), {90, 110}, false},
      {"right", HorizontalStep::Right, base, {90, 110}, false},
      {"plus, no cursor", HorizontalStep::Plus, base, {45, 55}, false},
      {"plus about the cursor", HorizontalStep::Plus, with(40, 60, 44), {39, 49}, true},
      {"cursor outside the axis is not valid", HorizontalStep::Plus, with(40, 60, 80), {45, 55}, false},
      {"minus", HorizontalStep::Minus, base, {30, 70}, false},
      {"null", HorizontalStep::Null, base, {0, 100}, false},
      {"null about the cursor", HorizontalStep::Null, with(40, 60, 42), {0, 100}, true},
      // Negative data: widths are compared with the data's width, not with XMax.
      {"right, negative data", HorizontalStep::Right, negative, {-30, -10}, false},
      {"next, negative data", HorizontalStep::Next, negative, {-50, -30}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const quillon::HorizontalMove m = quillon::NavigateHorizontally(c.step, c.v);
    EXPECT_NEAR(m.range.min, c.expected.min, 1e-9);
    EXPECT_NEAR(m.range.max, c.expected.max, 1e-9);
    EXPECT_EQ(m.showLine, c.line);
  }
}

TEST(XyQuantities, ComboEntriesNameThePresentSlots) {
  struct Case {
    uint8_t type;
    std::vector<int> present;
  };
  // Whatever the decoder type, an entry maps to the slot of the sensor it names (gaps included).
  const std::vector<Case> cases = {
      {1, {0, 6, 7}},  {13, {0, 1, 2, 3, 4, 5}}, {14, {1, 3, 5}}, {19, {0, 1, 2, 3, 4, 5, 6, 7}},
      {23, {0, 2, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    ChannelConfig config;
    config.DecoderType = c.type;
    exporttest::NoSensors(config);
    for (int s : c.present) exporttest::Present(config, s, ("S" + std::to_string(s)).c_str(), -2);
    const quillon::QuantityList q = quillon::PresentQuantities(config);
    EXPECT_EQ(q.slotIndexes, c.present);
    ASSERT_EQ(q.names.size(), c.present.size());
    for (size_t i = 0; i < c.present.size(); ++i) EXPECT_EQ(q.names[i], "S" + std::to_string(c.present[i]));
  }
}

TEST(XyDisplayLevel, FromTheMeanPeriod) {
  const std::vector<std::pair<double, int>> cases = {{1e-6, 7}, {0.0002, 5}, {0.01, 0},
                                                     {10, 0},   {0, 0},      {NAN, 0}};
  for (auto [period, level] : cases) EXPECT_EQ(quillon::DisplayLevelForPeriod(period), level) << period;
}

TEST_F(XyGraphTest, DisplayLevelHasRecords) {
  // 0.0002 s asks for level 5; the level taken is the highest up to 5 that holds records.
  const std::vector<double> times = quillontest::Times(0, 0.0002, 20);
  const std::filesystem::path folder = dir_.path() / "short";
  exporttest::WriteChannel(folder, 1, {exporttest::Fragment{times, 0}}, times.back(), 8,
                           [](int, int) { return 0u; });
  TDirectAccess reader(1, 0.0);
  ASSERT_EQ(reader.Open(true, 1, folder.string(), 8, nullptr), 0);
  EXPECT_EQ(quillon::DisplayLevelForPeriod(reader.Table().Header.MeanSamplePeriod), 5);
  int expected = 5;
  while (expected > 0 && reader.RecordsPerLevel(expected) == 0) --expected;
  const int level = quillon::DisplayLevel(reader);
  EXPECT_EQ(level, expected);
  EXPECT_GT(reader.RecordsPerLevel(level), 0);
  reader.Close(0);
}

}  // namespace
