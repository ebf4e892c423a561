// The arrangements of the channel windows shared by the main windows of the measuring and the
// review program, pure functions of the MDI client's size: the two-row tiling ("Замостить окна
// датчиков в 2 ряда"), the start arrangement, the cascade ("Каскадом").
#pragma once

#include <vector>

struct WindowRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct TwoRowArea {
  int clientWidth = 0;
  int clientHeight = 0;
  int toolPanelHeight = 0;
  bool eventPanelShown = false;
  int eventPanelWidth = 0;
  int splitterWidth = 0;
};

// The places of `count` windows in channel order, in MDI-client coordinates: the top row holds
// count / 2 windows, the bottom row the rest; each row is half the height, its windows share the
// width equally. W = client width - 4 (less the event panel and its splitter when the panel is
// shown), H = client height - tool panel - 4. Fewer than two windows: nothing to place (empty).
std::vector<WindowRect> TwoRowGeometry(const TwoRowArea& area, int count);

// The start arrangement of the channel windows, in channel order over a client area of
// width x height (less 4 pixels at the right and bottom, as the two-row tiling leaves): as few
// columns as let every window have its need (the height at which its charts and panels are
// readable), the windows filling the columns in channel order, one above the other; columns no
// narrower than kMinSharedColumnWidth, nor than columnWidth (the widest window's need), where the
// width allows. When no such columns hold the
// needs, as many columns as that width allows. In a column each window gets its need and a share
// of what is left in proportion to it; a column whose needs do not fit gives each its need and
// reaches below the area (the MDI area scrolls) rather than squeeze a chart. No windows:
// nothing to place.
inline constexpr int kMinSharedColumnWidth = 320;
std::vector<WindowRect> SharedGeometry(int width, int height, const std::vector<int>& needs,
                                       int columnWidth = kMinSharedColumnWidth);

// The least size at which a window's charts and panels are readable.
struct WindowNeed {
  int width = 0;
  int height = 0;
};

// A tiling made readable: windows of one row (the same top) keep their order; where any window
// is narrower or lower than its need, each is widened to at least its need, each row is made as
// high as the highest need of its windows (and at least as high as it was), the windows of a row
// placed side by side and the rows one under the other, from the first window's corner. Needs
// and places correspond by index. Where every need is met nothing moves; where not, the windows
// reach past the area (the MDI area scrolls) rather than squeeze a chart.
std::vector<WindowRect> GrowToNeeds(const std::vector<WindowRect>& places,
                                    const std::vector<WindowNeed>& needs);

// The cascade of `count` windows over a client area of width x height (less 4 pixels at the right
// and bottom, as the tilings leave): window i at (i x step, i x step), each as large as the area
// less the steps of the windows after it, so the windows use the area and each one's title bar
// (step high) shows above the next. A window is never smaller than need: where the area is too
// small for it the windows reach past the area (the MDI area scrolls) rather than squeeze a chart.
// No windows: nothing to place.
std::vector<WindowRect> CascadeGeometry(int width, int height, int count, int step, WindowNeed need);
