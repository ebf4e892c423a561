// Placing a top-level window of a designed size on a smaller screen: the window keeps its size
// where the work area allows and shrinks where it does not (its layout scrolls or squeezes what
// is inside), then stands centred on the work area, its title bar on the screen.
#pragma once

#include <QSize>

class QWidget;

namespace platform {

// Room the window manager's frame takes around a window that is not yet shown (title bar and
// borders), which the size left for the client area allows for.
inline constexpr int kFrameAllowanceWidth = 10;
inline constexpr int kFrameAllowanceHeight = 40;

// The client size a window of the designed size gets in a work area of the given size.
QSize FittedClientSize(const QSize& designed, const QSize& workArea);

// Resizes window (not yet shown, or shown and not maximised) to FittedClientSize of its present
// size on its screen's work area and centres it there.
void FitOnScreen(QWidget* window);

// Moves a shown window that grew past the work area's right or bottom edge back inside it (its
// top-left corner first, when it is larger than the work area).
void KeepOnScreen(QWidget* window);

}  // namespace platform
