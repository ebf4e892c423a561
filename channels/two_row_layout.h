// The two-row tiling of the channel windows ("Замостить окна датчиков в 2 ряда"), shared by the
// main windows of the measuring and the review program: a pure function of the MDI client's size.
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
// width x height (less 4 pixels at the right and bottom, as the two-row tiling leaves): one or two
// windows side by side, more in columns of two (one above the other, the last column alone
// when the count is odd), columns sharing the width equally. In a column the height goes by
// each window's need (the height at which its charts and panels are readable): each gets its
// need and a share of what is left in proportion to it, or, when the needs do not fit, a
// share of the column in proportion to its need. No windows: nothing to place.
std::vector<WindowRect> SharedGeometry(int width, int height, const std::vector<int>& needs);
