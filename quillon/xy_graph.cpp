/*
 * Turns the records of one display level into rounded points and works out what a chart needs from
 * them. WalkLevel drives the reader and feeds XyGraphBuilder, which needs Start first, then Next
 * for each further point, and Last to flush the pending one. Holding one point back lets a change
 * of direction or a pause be placed before that point is appended. The axis and navigation
 * functions keep no state and work on the numbers they are given.
 */
#include "quillon/xy_graph.h"

#include <algorithm>
#include <cmath>

#include "foundation/numbers.h"

namespace quillon {

XyPoint RecordToPoint(const LevelRecordView& record, const XySelection& s) {
  XyPoint p;
  if (s.xSlot < 0)
    p.x = RoundToDigitsDouble(record.Time(), -4, false);
  else
    p.x = RoundToDigits(record.Value(uint32_t(s.xSlot)), int8_t(s.xDecimals), true);
  p.y = RoundToDigits(record.Value(uint32_t(s.ySlot)), int8_t(s.yDecimals), true);
  return p;
}

void XyGraphBuilder::OpenRun(bool homeward) {
  homeward_ = homeward;
  runs_.push_back(XyRun{homeward, points_.size(), 0});
}

void XyGraphBuilder::AppendPoint(const XyPoint& p) {
  points_.push_back(p);
  if (!runs_.empty()) ++runs_.back().count;
}

void XyGraphBuilder::UpdateExtremes(const XyPoint& p) {
  // Strict comparisons: the earliest of equal values stays.
  if (p.x < e_.minX) e_.minX = p.x;
  if (p.x > e_.maxX) e_.maxX = p.x;
  if (p.y < e_.minY) {
    e_.minY = p.y;
    e_.xOfMinY = p.x;
  }
  if (p.y > e_.maxY) {
    e_.maxY = p.y;
    e_.xOfMaxY = p.x;
  }
}

void XyGraphBuilder::AddGraphPoint(const XyPoint& p, PointKind kind) {
  const bool sensorX = s_.xSlot >= 0;
  switch (kind) {
    case PointKind::Start:
      points_.clear();  // keeps its capacity
      runs_.clear();
      breaks_.clear();
      pendingEndsFragment_ = false;
      if (sensorX) OpenRun(false);
      AppendPoint(p);
      pending_ = p;
      e_ = XyExtremes{p.x, p.x, p.y, p.x, p.y, p.x};
      break;
    case PointKind::Next:
      if (sensorX) {
        // These tests come before AppendPoint so that the turning point starts the new run. With
        // threshold 0.1 and x 1, 2, 1.5, the third point opens a homeward run whose first point is
        // 2. Just neighbouring points are compared, so a drift in steps below the threshold opens
        // no run.
        if (pending_.x + s_.threshold < p.x && homeward_) OpenRun(false);
        if (pending_.x - s_.threshold > p.x && !homeward_) OpenRun(true);
      }
      AppendPoint(pending_);
      if (pendingEndsFragment_) {
        pendingEndsFragment_ = false;
        breaks_.push_back(points_.size());  // p, appended next, opens the new fragment
      }
      pending_ = p;
      UpdateExtremes(p);
      break;
    case PointKind::Last:
      // WalkLevel passes the pending point again, so it enters the list here, once: records a, b,
      // c give a, a, b, c. A fragment end flagged on this point leaves no break.
      AppendPoint(p);
      pending_ = p;
      UpdateExtremes(p);
      break;
  }
}

int32_t WalkLevel(TDirectAccess& reader, int level, XyGraphBuilder& builder) {
  const int32_t count = reader.RecordsPerLevel(level);
  if (count <= 0) return -1;
  if (reader.First(level) != TDirectAccess::kDone) return TDirectAccess::kReadError;
  builder.Reserve(size_t(count) + 1);
  const XySelection& s = builder.Selection();
  XyPoint last = RecordToPoint(reader.CurrentRecord(level), s);
  builder.AddGraphPoint(last, PointKind::Start);
  // First has already taken one record, so count calls of Next are enough to meet the end; the
  // bound also stops the loop if no end is reported.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = reader.Next(level);
    if (r == TDirectAccess::kEndOfData) {
      builder.AddGraphPoint(last, PointKind::Last);
      return 0;
    }
    if (r == TDirectAccess::kReadError) return TDirectAccess::kReadError;
    last = RecordToPoint(reader.CurrentRecord(level), s);
    builder.AddGraphPoint(last, PointKind::Next);
    // Called after AddGraphPoint because the flag refers to the pending point; set earlier, the
    // break would fall one point too soon.
    if (r == TDirectAccess::kFragmentEnd) builder.EndFragment();
  }
  // The count was reached without the end being reported: the last point is still pending.
  builder.AddGraphPoint(last, PointKind::Last);
  return 0;
}

AxisRange BottomAxisAfterBuild(double xStart, double xEnd) {
  const double r = xEnd - xStart;
  // 10 and 30 give a margin of 1 and the axis 9..31. For a descending pair the margin is negative
  // and still widens: 30 and 10 give 31..9.
  const double margin = r != 0 ? 0.05 * r : (xEnd != 0 ? 0.05 * std::fabs(xEnd) : 1.0);
  return AxisRange{xStart - margin, xEnd + margin};
}

AxisRange ValueAxisAfterBuild(double minY, double maxY, double yUpperLimit) {
  double d = maxY - minY;
  const double centre = minY + d / 2;
  const double tenth = 0.1 * std::fabs(yUpperLimit);
  // Widening keeps the data centred: 4..6 with a limit of 100 has centre 5, d becomes 10, and the
  // axis is -0.5..10.5.
  if (d < tenth) d = tenth;
  double e = 0.05 * d;
  if (e == 0) e = 1.0;
  return AxisRange{centre - d / 2 - e, centre + d / 2 + e};
}

AxisRange CentreBottomRange(double c, double w, double xMin, double xMax) {
  const double lo = c - w / 2;
  if (lo <= xMin) return AxisRange{xMin, xMin + w};
  // The axis may pass the data's end by half a width. For data 0..100 and w 40, c 50 gives 30..70,
  // while c 115 fails this test and gives 80..120.
  if (lo + w < xMax + w / 2) return AxisRange{lo, lo + w};
  if (w < xMax - xMin) return AxisRange{xMax + w / 2 - w, xMax + w / 2};
  return AxisRange{xMin, xMin + w};
}

HorizontalMove NavigateHorizontally(HorizontalStep step, const HorizontalView& v) {
  const double w = v.max - v.min;
  const double span = v.xMax - v.xMin;  // widths are compared with the data's width
  HorizontalMove m;
  switch (step) {
    case HorizontalStep::Left:
      m.range = {v.xMin, v.xMin + w};
      break;
    case HorizontalStep::Prev:
      m.range = v.min - w <= v.xMin ? AxisRange{v.xMin, v.xMin + w} : AxisRange{v.min - w, v.max - w};
      break;
    case HorizontalStep::Next:
      if (v.max + w < v.xMax)
        m.range = {v.min + w, v.max + w};
      else if (w < span)
        m.range = {v.xMax + w / 2 - w, v.xMax + w / 2};
      else
        m.range = {v.xMin, v.xMin + w};
      break;
    case HorizontalStep::Right:
      m.range = w < span ? AxisRange{v.xMax - w / 2, v.xMax + w / 2} : AxisRange{v.xMin, v.xMin + w};
      break;
    case HorizontalStep::Plus:
    case HorizontalStep::Minus:
    case HorizontalStep::Null: {
      const bool valid = v.cursor != 0 && v.cursor >= v.min && v.cursor <= v.max;
      const double c = valid ? v.cursor : v.min + (v.max - v.min) / 2;
      AxisRange first;
      if (step == HorizontalStep::Plus)
        first = {c - (c - v.min) / 2, c + (v.max - c) / 2};
      else if (step == HorizontalStep::Minus)
        first = {c - 2 * (c - v.min), c + 2 * (v.max - c)};
      else
        first = {c - v.xWidth / 2, c + v.xWidth / 2};
      // Of first, just the width is used. For data 0..100, axis 0..40 and cursor 30, Plus makes
      // first 15..35, and its width 20 is centred again to 20..40.
      m.range = CentreBottomRange(c, first.max - first.min, v.xMin, v.xMax);
      m.showLine = valid;
      m.centre = c;
      break;
    }
  }
  return m;
}

QuantityList PresentQuantities(const ChannelConfig& config) {
  QuantityList list;
  for (int k = 0; k < 8; ++k) {
    const SensorConfig& s = config.Sensors[size_t(k)];
    if (s.InUse == 0) continue;
    // The two lists grow together, so a list position leads to its slot: with slots 0 and 3 in
    // use, position 1 is slot 3.
    list.slotIndexes.push_back(k);
    list.names.push_back(s.ShortName());
  }
  return list;
}

int DisplayLevelForPeriod(double meanSamplePeriod) {
  const double period = meanSamplePeriod > 0 && std::isfinite(meanSamplePeriod) ? meanSamplePeriod : 1.0;
  // The formula takes the record spacing to double with each level: a period of 0.001 gives
  // log2(10) = 3.32, so level 3; a period of 1 gives a negative value, clamped to 0.
  const double level = std::floor(std::log2(0.01 / period));
  return int(std::clamp(level, 0.0, double(archive::kLevelCount - 1)));
}

int DisplayLevel(const TDirectAccess& reader) {
  for (int level = DisplayLevelForPeriod(reader.Table().Header.MeanSamplePeriod); level >= 0; --level)
    if (reader.RecordsPerLevel(level) > 0) return level;
  return -1;
}

}  // namespace quillon
