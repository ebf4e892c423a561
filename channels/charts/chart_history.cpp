#include "channels/charts/chart_history.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

TRLiveHistory::TRLiveHistory(QCPGraphDataContainer* data) : data_(data) {
  Clear();
}

TRLiveHistory::~TRLiveHistory() = default;

void TRLiveHistory::SetEnabled(bool on) {
  enabled_ = on;
  nextCheck_ = ExactBegin() + shape_.recentPoints + shape_.chunkPoints;
}

void TRLiveHistory::SetShape(const Shape& shape) {
  shape_ = shape;
  shape_.groupPoints = std::max(shape_.groupPoints, 4);
  shape_.chunkPoints = std::max(shape_.chunkPoints / shape_.groupPoints, 1) * shape_.groupPoints;
  shape_.recentPoints = std::max(shape_.recentPoints, 1);
  shape_.levelPoints = std::max(shape_.levelPoints, shape_.chunkPoints);
  nextCheck_ = ExactBegin() + shape_.recentPoints + shape_.chunkPoints;
}

bool TRLiveHistory::Due() const {
  return enabled_ && data_->size() >= nextCheck_;
}

int32_t TRLiveHistory::LevelEnd(size_t level) const {
  return level == 0 ? data_->size() : begins_[level - 1];
}

int32_t TRLiveHistory::LevelCap(size_t level) const {
  return level == 0 ? shape_.recentPoints : shape_.levelPoints;
}

TRLiveHistory::Compaction TRLiveHistory::Compact(const View& view) {
  Compaction result;
  if (!enabled_) return result;
  bool held = false;
  // A new coarsest level is appended while the loop runs; it is then looked at as well.
  for (size_t k = 0; k < begins_.size(); ++k) {
    while (LevelEnd(k) - begins_[k] >= LevelCap(k) + shape_.chunkPoints) {
      if (!Allowed(k, view)) {
        held = true;
        break;
      }
      const double through = data_->at(begins_[k] + shape_.chunkPoints - 1)->key;
      result.through = result.chunks == 0 ? through : std::max(result.through, through);
      result.removed += CompactChunk(k);
      ++result.chunks;
    }
  }
  // The slots the compaction freed lie in front of the points (the container drops from its front
  // by moving its start); moved back behind them, they take the points added next, so the storage
  // follows the points held instead of growing by doubling while freed slots pile up in front.
  if (result.removed > 0) data_->squeeze(true, false);
  nextCheck_ = ExactBegin() + shape_.recentPoints + shape_.chunkPoints;
  if (held) nextCheck_ = std::max(nextCheck_, data_->size() + shape_.chunkPoints);
  return result;
}

bool TRLiveHistory::Allowed(size_t level, const View& view) const {
  if (view.timePerPixel <= 0) return true;  // not laid out: nothing is drawn at any scale yet
  const double first = data_->at(begins_[level])->key;
  const double last = data_->at(begins_[level] + shape_.chunkPoints - 1)->key;
  if (last < view.lower || first > view.upper) return true;  // out of sight
  const double bucket = (last - first) * shape_.groupPoints / shape_.chunkPoints;
  return bucket <= view.timePerPixel;
}

int32_t TRLiveHistory::CompactChunk(size_t level) {
  QCPGraphDataContainer& d = *data_;
  const int32_t b = begins_[level];
  const int32_t c = shape_.chunkPoints;
  const bool gapBefore = b > 0 && std::isnan(d.at(b - 1)->value);
  const bool gapAfter = b + c < d.size() && std::isnan(d.at(b + c)->value);
  Reduce(d, b, b + c, shape_.groupPoints, gapBefore, gapAfter, scratch_);
  const int32_t m = int32_t(scratch_.size());
  const int32_t removed = c - m;
  if (level + 1 == begins_.size()) begins_.push_back(b);  // a new coarsest level, empty, at the front
  // The coarser levels in front move up by `removed`, the reduced chunk follows them, and the
  // freed slots at the front are dropped: the points after the chunk stay where they are.
  const auto it = d.begin();
  std::copy_backward(it, it + b, it + b + removed);
  std::copy(scratch_.begin(), scratch_.end(), it + b + removed);
  DropOldest(d, removed);
  begins_[level] = b + m;
  for (size_t j = 0; j < level; ++j) begins_[j] -= removed;
  return removed;
}

void TRLiveHistory::Inserted(int32_t index) {
  for (int32_t& b : begins_)
    if (b > index) ++b;
}

void TRLiveHistory::DroppedFront(int32_t n) {
  for (int32_t& b : begins_) b = std::max(b - n, 0);
  nextCheck_ = ExactBegin() + shape_.recentPoints + shape_.chunkPoints;
}

void TRLiveHistory::Clear() {
  begins_.assign(1, 0);
  nextCheck_ = shape_.recentPoints + shape_.chunkPoints;
}

int32_t TRLiveHistory::DropOldest(QCPGraphDataContainer& d, int32_t n) {
  n = std::min(n, d.size());
  if (n <= 0) return 0;
  // Keys below every real one, so the container's own front drop takes exactly these n points
  // whatever keys they shared with the points kept.
  constexpr double kBelow = -std::numeric_limits<double>::infinity();
  const auto it = d.begin();
  for (int32_t i = 0; i < n; ++i) (it + i)->key = kBelow;
  const int32_t before = d.size();
  d.removeBefore(std::numeric_limits<double>::lowest());
  return before - d.size();
}

void TRLiveHistory::Reduce(const QCPGraphDataContainer& d, int32_t first, int32_t last, int32_t group,
                           bool gapBefore, bool gapAfter, std::vector<QCPGraphData>& out) {
  out.clear();
  int32_t bucketFirst = -1, minI = -1, maxI = -1, lastI = -1, count = 0;
  bool keepFirst = gapBefore;  // the bucket opens after a gap: its first point is a line's end
  const auto flush = [&](bool keepLast) {
    if (count == 0) return;
    int32_t idx[4];
    int n = 0;
    if (keepFirst) idx[n++] = bucketFirst;
    idx[n++] = minI;
    idx[n++] = maxI;
    if (keepLast) idx[n++] = lastI;
    std::sort(idx, idx + n);
    const int32_t* end = std::unique(idx, idx + n);
    for (const int32_t* p = idx; p != end; ++p) out.push_back(*d.at(*p));
    count = 0;
    keepFirst = false;
  };
  for (int32_t i = first; i < last; ++i) {
    const QCPGraphData& p = *d.at(i);
    if (std::isnan(p.value)) {
      flush(true);
      out.push_back(p);
      keepFirst = true;
      continue;
    }
    if (count == 0) {
      bucketFirst = minI = maxI = i;
    } else {
      if (p.value < d.at(minI)->value) minI = i;
      if (p.value > d.at(maxI)->value) maxI = i;
    }
    lastI = i;
    ++count;
    const bool gapNext = i + 1 < last ? std::isnan(d.at(i + 1)->value) : gapAfter;
    if (count == group || gapNext || i + 1 == last) flush(gapNext);
  }
}
