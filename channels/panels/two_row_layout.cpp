/*
 * Computes window rectangles from plain numbers, with no widget involved: two rows, shared
 * columns, the enlargement of an existing tiling, and a cascade. The functions keep no state, and
 * their results come back in input order, so a caller can match rectangle i to window i. The
 * tilings and the cascade start from the client size less 4 pixels, while GrowToNeeds takes
 * finished places and may push them past the area.
 */
#include "channels/panels/two_row_layout.h"

#include <algorithm>
#include <cstdint>
#include <map>

std::vector<WindowRect> TwoRowGeometry(const TwoRowArea& area, int count) {
  std::vector<WindowRect> places;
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
      // The 64-bit product cannot overflow, and each left edge is rounded down on its own: three
      // windows over 100 pixels start at 0, 33 and 66, each 33 wide.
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

std::vector<WindowRect> SharedGeometry(int width, int height, const std::vector<int>& needs,
                                       int columnWidth) {
  std::vector<WindowRect> places;
  const int count = int(needs.size());
  if (count == 0) return places;
  const int w = std::max(0, width - 4);
  const int h = std::max(0, height - 4);
  // A need of at least 1 keeps the sum of a column above zero, which the division below relies on.
  auto need = [&needs](int k) { return int64_t(std::max(1, needs[size_t(k)])); };
  const int widest = std::clamp(w / std::max(kMinSharedColumnWidth, columnWidth), 1, count);
  int perColumn = 0;
  for (int columns = 1; columns <= widest && perColumn == 0; ++columns) {
    const int per = (count + columns - 1) / columns;
    bool fits = true;
    for (int first = 0; first < count && fits; first += per) {
      int64_t sum = 0;
      for (int k = first; k < std::min(count, first + per); ++k) sum += need(k);
      fits = sum <= h;
    }
    if (fits) perColumn = per;
  }
  if (perColumn == 0) perColumn = (count + widest - 1) / widest;
  // Rounding up can leave fewer columns than were tried: 4 windows over 3 columns take 2 each and
  // fill only 2 columns.
  const int columns = (count + perColumn - 1) / perColumn;
  places.reserve(size_t(count));
  for (int c = 0; c < columns; ++c) {
    const int left = int(int64_t(c) * w / columns);
    const int right = int(int64_t(c + 1) * w / columns);
    const int first = c * perColumn;
    const int last = std::min(count, first + perColumn);
    int64_t sum = 0;
    for (int k = first; k < last; ++k) sum += need(k);
    int top = 0;
    for (int k = first; k < last; ++k) {
      // With 600 pixels and needs of 100 and 200, the 300 left over are split 100 to 200, giving
      // heights of 200 and 400.
      int64_t height_k = sum <= h ? need(k) + (h - sum) * need(k) / sum : need(k);
      if (k + 1 == last && sum <= h) height_k = h - top;  // the last one takes the rounding
      places.push_back(WindowRect{left, top, right - left, int(height_k)});
      top += int(height_k);
    }
  }
  return places;
}

std::vector<WindowRect> GrowToNeeds(const std::vector<WindowRect>& places,
                                    const std::vector<WindowNeed>& needs) {
  auto need = [&needs](size_t i) { return i < needs.size() ? needs[i] : WindowNeed{}; };
  bool short_ = false;
  for (size_t i = 0; i < places.size(); ++i)
    short_ = short_ || places[i].width < need(i).width || places[i].height < need(i).height;
  if (!short_) return places;
  std::vector<WindowRect> out = places;
  // Rows by their top, in order; in each row the windows by their left.
  std::map<int, std::vector<size_t>> rows;
  for (size_t i = 0; i < places.size(); ++i) rows[places[i].top].push_back(i);
  int top = rows.empty() ? 0 : rows.begin()->first;
  for (auto& [rowTop, members] : rows) {
    std::sort(members.begin(), members.end(),
              [&places](size_t a, size_t b) { return places[a].left < places[b].left; });
    int height = 0;
    for (size_t i : members) height = std::max({height, places[i].height, need(i).height});
    // Each later window is packed against the widened one before it, so a gap between them in the
    // input disappears.
    int left = places[members.front()].left;
    for (size_t i : members) {
      WindowRect& r = out[i];
      r.left = left;
      r.top = top;
      r.width = std::max(places[i].width, need(i).width);
      r.height = height;
      left += r.width;
    }
    top += height;
  }
  return out;
}

std::vector<WindowRect> CascadeGeometry(int width, int height, int count, int step, WindowNeed need) {
  std::vector<WindowRect> out;
  if (count <= 0) return out;
  step = std::max(step, 0);
  const int spread = step * (count - 1);
  // All windows share one size: 4 of them in a width of 1004 with step 30 spread over 90, so each
  // is 910 wide and the last ends at 1000.
  const int w = std::max({need.width, width - 4 - spread, 1});
  const int h = std::max({need.height, height - 4 - spread, 1});
  for (int i = 0; i < count; ++i) out.push_back(WindowRect{i * step, i * step, w, h});
  return out;
}
