/*
 * Thins one level of a recording into points for a drawn line while keeping its fragment breaks.
 * ReadNavigatorPoints places the reader on the first record, takes a stride from NavigatorStride,
 * then alternates between copying the current record and moving on with NavigatorStep. The
 * reader's own position carries the walk from step to step, so nothing else may move that reader
 * meanwhile.
 */
#include "review/navigator_points.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "archive/direct_access.h"

namespace review {

namespace {

// The fragment holding the record number on the level, -1 when none does.
int NavigatorFragmentOf(const archive::FragmentTable& t, int level, int32_t number) {
  // The scan stops at kMaxFragments even when the header gives a larger count.
  for (uint32_t f = 0; f < t.Header.FragmentCount && f < uint32_t(archive::kMaxFragments); ++f)
    if (t.Fragments[f].FirstRecord[level] <= number && number <= t.Fragments[f].LastRecord[level])
      return int(f);
  return -1;
}

bool NavigatorEndsFragment(const archive::FragmentTable& t, int level, int32_t number) {
  const int f = NavigatorFragmentOf(t, level, number);
  return f >= 0 && number == t.Fragments[size_t(f)].LastRecord[level];
}

// One step of the walk: `stride` records on within the fragment, never past its last record, and
// from that record to the next fragment's first. The result as Next gives it.
int32_t NavigatorStep(TDirectAccess& reader, int level, int32_t stride) {
  if (stride <= 1) return reader.Next(level);
  const LevelRecordView current = reader.CurrentRecord(level);
  if (!current.Valid()) return TDirectAccess::kEndOfData;
  const int32_t number = current.Number();
  const archive::FragmentTable& t = reader.Table();
  const int f = NavigatorFragmentOf(t, level, number);
  if (f < 0) return reader.Next(level);
  const BreakRecord& fr = t.Fragments[size_t(f)];
  int32_t target = 0;
  if (number >= fr.LastRecord[level]) {
    if (uint32_t(f) + 1 >= t.Header.FragmentCount) return TDirectAccess::kEndOfData;
    target = t.Fragments[size_t(f) + 1].FirstRecord[level];
  } else {
    // Records 1 to 10 with stride 4 give 1, 5, 9, 10. The sum is 64-bit because a stride near the
    // int32_t maximum would overflow it.
    target = int32_t(std::min<int64_t>(int64_t(number) + stride, fr.LastRecord[level]));
  }
  const int32_t rc = reader.GoToRecord(level, target);
  if (rc != TDirectAccess::kDone) return rc;
  return NavigatorEndsFragment(t, level, target) ? TDirectAccess::kFragmentEnd : TDirectAccess::kDone;
}

}  // namespace

int32_t NavigatorStride(double records, double budget) {
  // Written as negations so that a NaN also gives 1.
  if (!(records > budget) || !(budget > 0)) return 1;
  // Rounded up to stay within the budget: 15000 records over 6000 give 2.5, so stride 3 and 5000
  // points, where 2 would give 7500.
  const double s = std::ceil(records / budget);
  return s >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(s);
}

NavigatorPoints ReadNavigatorPoints(TDirectAccess& reader, int level, double budget) {
  NavigatorPoints out;
  if (level < 0 || level >= archive::kLevelCount) {
    out.found = TDirectAccess::kReadError;
    return out;
  }
  int32_t number = 0;
  bool inGap = false;
  out.found = reader.FindRandomTimeInFile(level, 0.0, number, inGap);
  if (out.found != TDirectAccess::kDone && out.found != TDirectAccess::kAtStart) return out;
  const int32_t records = reader.RecordsPerLevel(level);
  out.stride = NavigatorStride(double(records), budget);
  out.points.reserve(size_t(std::min<double>(std::max(records, 0), budget)) + archive::kMaxFragments + 1);
  const archive::FragmentTable& t = reader.Table();
  // The first record may itself end its fragment; for later records the step tells.
  bool ends = NavigatorEndsFragment(t, level, reader.CurrentRecord(level).Number());
  for (;;) {
    const LevelRecordView r = reader.CurrentRecord(level);
    if (!r.Valid()) break;
    NavigatorPoint p;
    p.time = r.Time();
    // Copied out now, since the next step may replace the block the view points into.
    for (uint32_t k = 0; k < p.values.size(); ++k) p.values[k] = r.Value(k);
    p.endsFragment = ends;
    out.points.push_back(p);
    const int32_t step = NavigatorStep(reader, level, out.stride);
    if (step == TDirectAccess::kEndOfData) break;
    if (step != TDirectAccess::kDone && step != TDirectAccess::kFragmentEnd) {
      out.walkFailed = true;
      break;
    }
    ends = step == TDirectAccess::kFragmentEnd;
  }
  return out;
}

}  // namespace review
