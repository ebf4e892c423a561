// The navigator's reading of a recorded channel (ReadNavigatorPoints): a level read whole when it
// fits the budget, thinned otherwise, every point the very record a full walk of the level gives
// for its time, each fragment's last record kept with its break, and a block that cannot be read
// ending the points before it.
#include "review/navigator_points.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "archive/direct_access.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;

struct WalkedRecord {
  std::array<float, 8> values{};
  bool endsFragment = false;
};

// Fragments of `samples` each, 1 ms apart, with a gap of 0.5 s between them; eight components
// that differ from sample to sample and from one another.
void WriteNavigatorChannel(const fs::path& folder, const std::vector<int>& fragments) {
  fs::create_directories(folder);
  TDirectAccess writer(1, 0);
  const std::vector<uint8_t> kinds(8, 1);
  ASSERT_EQ(writer.Open(false, 1, folder.string(), 8, kinds.data()), 0);
  double t = 0;
  int index = 0;
  for (const int samples : fragments) {
    for (int i = 0; i < samples; ++i, ++index, t += 0.001) {
      SampleRecord s;
      s.Time = t;
      for (int k = 0; k < 8; ++k) s.SetValue(k, float((index * (k + 3)) % 977) * 0.25f - float(k));
      writer.AddRecord(s);
    }
    writer.Break(12);
    writer.Recovery();
    t += 0.5;
  }
  ASSERT_EQ(writer.Close(t - 0.5), 0);
}

// Every record of the level in file order by time, as Next walks it.
std::map<double, WalkedRecord> WalkLevel(TDirectAccess& reader, int level) {
  std::map<double, WalkedRecord> out;
  if (reader.First(level) != TDirectAccess::kDone) return out;
  bool ends = false;
  for (;;) {
    const LevelRecordView r = reader.CurrentRecord(level);
    WalkedRecord w;
    for (uint32_t k = 0; k < 8; ++k) w.values[k] = r.Value(k);
    w.endsFragment = ends;
    out[r.Time()] = w;
    const int32_t rc = reader.Next(level);
    if (rc != TDirectAccess::kDone && rc != TDirectAccess::kFragmentEnd) break;
    ends = rc == TDirectAccess::kFragmentEnd;
  }
  return out;
}

TEST(NavigatorPointsTest, EveryPointIsTheRecordTheFullWalkGivesAndEveryBreakIsKept) {
  const struct Case {
    const char* what;
    std::vector<int> fragments;
    int level;
    double budget;
    int32_t stride;
  } cases[] = {
      {"the level fits the budget: read whole", {6000, 4000}, 3, 2000, 1},
      {"thinned by 3", {20000, 11000}, 3, 1300, 3},
      {"thinned by 10, one short fragment between", {30000, 200, 12000}, 2, 1100, 10},
      {"thinned past a block's records (stride above 100)", {60000, 30000}, 0, 400, 225},
      {"level 7 of many fragments", {70000, 2000, 50000, 9000}, 7, 110, 10},
  };
  for (const Case& c : cases) {
    testsupport::TempEnvironment env;
    const fs::path folder = env.root() / "Adapter1";
    WriteNavigatorChannel(folder, c.fragments);
    TDirectAccess reader(1, 0), walker(1, 0);
    ASSERT_EQ(reader.Open(true, 1, folder.string(), 0, nullptr), 0) << c.what;
    ASSERT_EQ(walker.Open(true, 1, folder.string(), 0, nullptr), 0) << c.what;
    const std::map<double, WalkedRecord> all = WalkLevel(walker, c.level);
    const review::NavigatorPoints read = review::ReadNavigatorPoints(reader, c.level, c.budget);
    EXPECT_EQ(read.found, TDirectAccess::kDone) << c.what;
    EXPECT_FALSE(read.walkFailed) << c.what;
    EXPECT_EQ(read.stride, c.stride) << c.what;
    const size_t fragments = c.fragments.size();
    EXPECT_LE(read.points.size(), size_t(c.budget) + 2 * fragments) << c.what;
    if (c.stride == 1) {
      EXPECT_EQ(read.points.size(), all.size()) << c.what;
    }
    size_t breaks = 0;
    double previous = -1;
    for (const review::NavigatorPoint& p : read.points) {
      const auto it = all.find(p.time);
      ASSERT_NE(it, all.end()) << c.what << ": no record at " << p.time;
      EXPECT_GT(p.time, previous) << c.what;
      previous = p.time;
      for (size_t k = 0; k < 8; ++k) EXPECT_EQ(p.values[k], it->second.values[k]) << c.what << " " << p.time;
      EXPECT_EQ(p.endsFragment, it->second.endsFragment) << c.what << " " << p.time;
      breaks += p.endsFragment ? 1 : 0;
    }
    EXPECT_EQ(breaks, fragments) << c.what << ": each fragment's last record";
    ASSERT_FALSE(read.points.empty());
    EXPECT_EQ(read.points.front().time, all.begin()->first) << c.what;
    EXPECT_EQ(read.points.back().time, all.rbegin()->first) << c.what;
  }
}

TEST(NavigatorPointsTest, ABlockThatCannotBeReadEndsThePointsBeforeIt) {
  testsupport::TempEnvironment env;
  const fs::path folder = env.root() / "Adapter1";
  WriteNavigatorChannel(folder, {40000});
  // Level 2 keeps its first blocks only: the walk fails on the way.
  const fs::path level2 = folder / "Level2";
  fs::resize_file(level2, fs::file_size(level2) / 3);
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, folder.string(), 0, nullptr), 0);
  const review::NavigatorPoints read = review::ReadNavigatorPoints(reader, 2, 1000);
  EXPECT_EQ(read.found, TDirectAccess::kDone);
  EXPECT_TRUE(read.walkFailed);
  ASSERT_FALSE(read.points.empty());
  EXPECT_LT(read.points.back().time, 40.0 / 3 + 0.1);
  EXPECT_EQ(review::ReadNavigatorPoints(reader, 8, 1000).found, TDirectAccess::kReadError) << "no level 8";
}

}  // namespace
