// The points a static window's navigator draws: one level of a recorded channel read from its
// first record to its end, at most a budget of records a series, so that the navigator of a long
// recording reads and draws no more than that of a short one. Qt-free.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class TDirectAccess;

namespace review {

// Points a navigator series takes at most: the coarsest level holding more than 3,000 records
// gives up to about 6,000 (a shorter recording reads its navigator's level whole), and level 7 of
// a longer recording is thinned to as many.
inline constexpr double kNavigatorPointBudget = 6000;

struct NavigatorPoint {
  double time = 0;
  std::array<float, 8> values{};  // the first eight component slots as stored
  bool endsFragment = false;      // the fragment's last record: the line breaks after it
};

struct NavigatorPoints {
  // The positioning on the level's first record (FindRandomTimeInFile): 0 or 2 when the points
  // were read, else its failure (3, 4) and no points.
  int32_t found = 0;
  bool walkFailed = false;  // a block could not be read on the way: the points end before it
  int32_t stride = 1;       // records per step within a fragment
  std::vector<NavigatorPoint> points;
};

// Records skipped per step so that `records` records give at most `budget` points (1: none).
int32_t NavigatorStride(double records, double budget);

// Reads the level's records for the navigator: every record when the level holds at most
// `budget`, else every stride-th record of each fragment from its first, and always each
// fragment's last record (so every break is drawn where it is). Each point holds the record's
// stored values; the walk reads only the blocks that hold a point.
NavigatorPoints ReadNavigatorPoints(TDirectAccess& reader, int level, double budget = kNavigatorPointBudget);

}  // namespace review
