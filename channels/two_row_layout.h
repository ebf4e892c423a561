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
