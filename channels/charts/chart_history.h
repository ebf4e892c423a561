// TRLiveHistory: the history of one live graph, kept in bounded memory over a long measurement.
//
// The newest points stay exact (at least RecentPoints of them). Older points are kept by levels,
// as the archive keeps its levels: when the exact part has ChunkPoints more than it keeps, its
// oldest chunk becomes level 1, where every GroupPoints neighbouring points are stored as their
// minimum and maximum (in time order, each at its own time); when level 1 holds ChunkPoints more
// than LevelPoints, its oldest chunk goes on into level 2 the same way, and so on. Each level
// thins four times more than the one before, so the points held grow with the logarithm of the
// measurement's length. A minimum/maximum pair per pixel column draws the same envelope as the
// points it stands for, so the chart looks the same wherever a bucket is narrower than a pixel.
//
// Gaps stay gaps: a null point (NaN value) is never merged; it closes the bucket before it and
// opens a new one, and the last point before a gap and the first after it are kept as they are.
//
// The graph's container stays sorted and holds the levels one after the other, the coarsest
// first: [level n] ... [level 1] [exact points]. A chunk is compacted in place (the coarser
// levels in front of it move, the exact part does not), once per ChunkPoints added, so the work
// per point is a small constant. A chunk is left as it is while the chart shows it at a scale
// where its buckets would be wider than a pixel (the user looking at it at full zoom); it is
// compacted later.
//
// GUI thread, as the graph itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QCPGraphData;
template <class DataType>
class QCPDataContainer;
using QCPGraphDataContainer = QCPDataContainer<QCPGraphData>;

class TRLiveHistory {
 public:
  struct Shape {
    int32_t recentPoints = 16'384;  // newest points always exact (5.5 min at 50 points/s)
    int32_t chunkPoints = 4'096;    // points compacted at once (a multiple of groupPoints)
    int32_t levelPoints = 16'384;   // points a coarse level keeps before its oldest chunk goes on
    int32_t groupPoints = 8;        // points of a level that become one minimum/maximum pair
  };
  // What the chart shows now: the time axis' range and the time one pixel spans (0: not laid out).
  struct View {
    double lower = 0;
    double upper = 0;
    double timePerPixel = 0;
  };
  // What one Compact changed.
  struct Compaction {
    int32_t chunks = 0;   // chunks compacted (0: nothing changed)
    int32_t removed = 0;  // points fewer in the container (indices after the change moved by it)
    double through = 0;   // the newest time of the points compacted (points after it are unchanged)
  };

  explicit TRLiveHistory(QCPGraphDataContainer* data);
  ~TRLiveHistory();
  TRLiveHistory(const TRLiveHistory&) = delete;
  TRLiveHistory& operator=(const TRLiveHistory&) = delete;

  void SetEnabled(bool on);
  bool Enabled() const { return enabled_; }
  void SetShape(const Shape& shape);
  const Shape& GetShape() const { return shape_; }

  // Whether Compact has work to do; cheap, meant for every point added.
  bool Due() const;
  // Compacts what is due and allowed at this view.
  Compaction Compact(const View& view);

  // The container changed outside: a point inserted at index (a point earlier than the newest),
  // n points dropped from the front, or everything cleared.
  void Inserted(int32_t index);
  void DroppedFront(int32_t n);
  void Clear();

  // Index of the first exact point (0 while nothing is compacted).
  int32_t ExactBegin() const { return begins_[0]; }
  // Coarse levels held (0 while nothing is compacted).
  int32_t Levels() const { return int32_t(begins_.size()) - 1; }

  // Drops the n oldest points of a container (QCustomPlot's container drops from the front without
  // copying); returns how many went.
  static int32_t DropOldest(QCPGraphDataContainer& d, int32_t n);

  // Minimum and maximum of every group of `group` points of [first, last) (a null point closes a
  // group and is kept; the point before a null point and the point after it are kept), in time
  // order. `gapBefore`: the point before first is a null point; `gapAfter`: the point at last is.
  static void Reduce(const QCPGraphDataContainer& d, int32_t first, int32_t last, int32_t group,
                     bool gapBefore, bool gapAfter, std::vector<QCPGraphData>& out);

 private:
  int32_t LevelEnd(size_t level) const;
  int32_t LevelCap(size_t level) const;
  // Compacts [begin of level, + chunk) into the level below; returns the points removed.
  int32_t CompactChunk(size_t level);
  bool Allowed(size_t level, const View& view) const;
  void Backoff();

  QCPGraphDataContainer* data_;
  Shape shape_;
  bool enabled_ = false;
  // begins_[k]: first index of level k (level 0: the exact points); the coarsest level starts at 0.
  std::vector<int32_t> begins_{0};
  int32_t nextCheck_ = 0;  // container size at which Due looks again
  std::vector<QCPGraphData> scratch_;
};
