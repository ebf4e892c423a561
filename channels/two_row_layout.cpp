/*
 * Computes window rectangles from plain numbers, keeping no state between calls. The two tilings
 * are independent; each clamps negative space to zero and returns its places in input order.
 */
#include "channels/two_row_layout.h"

#include <algorithm>
#include <cstdint>

std::vector<WindowRect> TwoRowGeometry(const TwoRowArea& area, int count) {
  std::vector<WindowRect> places;
  // Also keeps top at 1 or more, so the divisions by it below are defined.
  if (count < 2) return places;
  int width = area.clientWidth - 4;
  if (area.eventPanelShown) width -= area.eventPanelWidth + area.splitterWidth;
  width = std::max(0, width);
  const int height = std::max(0, area.clientHeight - area.toolPanelHeight - 4);
  const int top = count / 2;
  const int bottom = top + count % 2;
  places.reserve(size_t(count));
  for (int k = 0; k < count; ++k) {
    WindowRect r;
    r.height = height / 2;
    if (k < top) {
      r.top = 0;
      // Multiplying before dividing keeps rounding from accumulating: width 101 with top 3 gives
      // lefts 0, 33, 67, each 33 wide.
      r.left = int(int64_t(k) * width / top);
      r.width = width / top;
    } else {
      r.top = height / 2;
      r.left = int(int64_t(k - top) * width / bottom);
      r.width = width / bottom;
    }
    places.push_back(r);
  }
  return places;
}

std::vector<WindowRect> SharedGeometry(int width, int height, const std::vector<int>& needs) {
  std::vector<WindowRect> places;
  const int count = int(needs.size());
  if (count == 0) return places;
  const int w = std::max(0, width - 4);
  const int h = std::max(0, height - 4);
  const int perColumn = count <= 2 ? 1 : 2;
  const int columns = (count + perColumn - 1) / perColumn;
  places.reserve(size_t(count));
  for (int c = 0; c < columns; ++c) {
    const int left = int(int64_t(c) * w / columns);
    // The next column's left edge by the same formula, so columns meet without gaps.
    const int right = int(int64_t(c + 1) * w / columns);
    const int first = c * perColumn;
    const int last = std::min(count, first + perColumn);
    int64_t sum = 0;
    // Counting a need below 1 as 1 keeps sum above zero for the division.
    for (int k = first; k < last; ++k) sum += std::max(1, needs[size_t(k)]);
    int top = 0;
    for (int k = first; k < last; ++k) {
      const int64_t need = std::max(1, needs[size_t(k)]);
      // With h 300, needs 100 and 50 give 200 and 100; needs 400 and 200 also give 200 and 100.
      int64_t height_k = sum <= h ? need + (h - sum) * need / sum : int64_t(h) * need / sum;
      if (k + 1 == last) height_k = h - top;  // the last one takes the rounding
      places.push_back(WindowRect{left, top, right - left, int(height_k)});
      top += int(height_k);
    }
  }
  return places;
}
