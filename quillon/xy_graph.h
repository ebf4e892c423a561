// The XY graph of Quillon without its window: the points of one display level turned into the
// point list and its runs, the extremes, the axis ranges after a build, the horizontal navigation
// of the tool bar, the quantity lists of a channel and the choice of the display level. Qt-free,
// so the tests drive it on archives written with TDirectAccess.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "channels/recording/channel_config.h"

namespace quillon {

struct XyPoint {
  double x = 0;
  double y = 0;
  bool operator==(const XyPoint&) const = default;
};

// One run of a sensor X: the points [first, first + count) of the point list.
struct XyRun {
  bool homeward = false;
  size_t first = 0;
  size_t count = 0;
};

struct XyExtremes {
  double minX = 0, maxX = 0;
  double minY = 0, xOfMinY = 0;
  double maxY = 0, xOfMaxY = 0;
};

enum class PointKind { Start, Next, Last };

// Which slotIndexes and decimals a build reads; X slot -1 is the time.
struct XySelection {
  int xSlot = -1;
  int ySlot = 0;
  int32_t xDecimals = -4;
  int32_t yDecimals = 0;
  double threshold = 0;  // split threshold of a sensor X: 0.001 x its upper limit
};

// The point of a level record: x the time to 4 decimals or the X sensor rounded to one decimal
// more than its power, y the Y sensor likewise.
XyPoint RecordToPoint(const LevelRecordView& record, const XySelection& s);

// Points are appended one step late, to the run chosen when the next point is seen, so a turning
// point opens the new run; the first point stands twice at the head of the list.
class XyGraphBuilder {
 public:
  explicit XyGraphBuilder(const XySelection& selection) : s_(selection) {}
  void AddGraphPoint(const XyPoint& p, PointKind kind);
  // The point just added (still pending) is the last of its fragment: the recording paused
  // after it, and the line breaks before the next point.
  void EndFragment() { pendingEndsFragment_ = true; }
  void Reserve(size_t n) { points_.reserve(n); }

  const std::vector<XyPoint>& Points() const { return points_; }
  std::vector<XyPoint>& Points() { return points_; }
  const std::vector<XyRun>& Runs() const { return runs_; }
  // Indexes in the point list of the points that open a fragment after a pause, ascending.
  const std::vector<size_t>& Breaks() const { return breaks_; }
  const XyExtremes& Extremes() const { return e_; }
  bool Empty() const { return points_.empty(); }
  const XySelection& Selection() const { return s_; }

 private:
  void AppendPoint(const XyPoint& p);
  void OpenRun(bool homeward);
  void UpdateExtremes(const XyPoint& p);

  XySelection s_;
  std::vector<XyPoint> points_;
  std::vector<XyRun> runs_;
  std::vector<size_t> breaks_;
  XyExtremes e_;
  XyPoint pending_;
  bool homeward_ = false;
  bool pendingEndsFragment_ = false;
};

// One pass over a level: 0 end reached, 3 read error (the points so far stay), -1 no records.
// Fragment ends become breaks of the builder.
int32_t WalkLevel(TDirectAccess& reader, int level, XyGraphBuilder& builder);

struct AxisRange {
  double min = 0;
  double max = 0;
  bool operator==(const AxisRange&) const = default;
};
// The bottom axis after a build: the data's range with 5 % on each side (5 % of |X end| when all
// x are equal, 1 when that is 0 too).
AxisRange BottomAxisAfterBuild(double xStart, double xEnd);
// The value axis after a build: the data's range, widened to a tenth of |Y upper limit| when it
// is narrower, with 5 % on each side (1 when that is 0).
AxisRange ValueAxisAfterBuild(double minY, double maxY, double yUpperLimit);

// Horizontal navigation of the tool bar. XMin, XMax, XWidth: the data's range and width; the
// present axis [min, max]; cursor: the x of the cursor line (0 when none).
enum class HorizontalStep { Left, Prev, Next, Right, Plus, Minus, Null };
struct HorizontalView {
  double xMin = 0, xMax = 0, xWidth = 0;
  double min = 0, max = 0;
  double cursor = 0;
};
struct HorizontalMove {
  AxisRange range;
  bool showLine = false;  // the cursor line is drawn at centre
  double centre = 0;
};
HorizontalMove NavigateHorizontally(HorizontalStep step, const HorizontalView& v);
// [c - w/2, c + w/2] kept within the data's range the way the tool bar keeps it.
AxisRange CentreBottomRange(double c, double w, double xMin, double xMax);

// The combo lists of a channel: the present sensors' slotIndexes in slot order and their names.
struct QuantityList {
  std::vector<int> slotIndexes;
  std::vector<std::string> names;  // UTF-8
};
QuantityList PresentQuantities(const ChannelConfig& config);

// The display level of a reader: records about 0.01 s apart, from the mean sample period (0 is
// taken as 1 s), within 0..7, lowered while the level holds no records. -1 when no level has any.
int DisplayLevel(const TDirectAccess& reader);
int DisplayLevelForPeriod(double meanSamplePeriod);

}  // namespace quillon
