#include "channels/two_row_layout.h"

#include <algorithm>
#include <cstdint>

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
