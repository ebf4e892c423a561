// Placing a top-level window of a designed size on a smaller screen: the window keeps its size
// where the work area allows and shrinks where it does not (its layout scrolls or squeezes what
// is inside), then stands centred on the work area, its title bar on the screen.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

class QWidget;

namespace platform {

// Room the window manager's frame takes around a window that is not yet shown (title bar and
// borders), which the size left for the client area allows for.
inline constexpr int kFrameAllowanceWidth = 10;
inline constexpr int kFrameAllowanceHeight = 40;

// The client size a window of the designed size gets in a work area of the given size.
QSize FittedClientSize(const QSize& designed, const QSize& workArea);

// Resizes window (not yet shown, or shown and not maximised) to FittedClientSize of its present
// size on its screen's work area and centres it there (CentreOnScreen).
void FitOnScreen(QWidget* window);

// Moves a shown window that grew past the work area's right or bottom edge back inside it, its
// frame included (its top-left corner first, when it is larger than the work area).
void KeepOnScreen(QWidget* window);

// ---- Restoring a saved placement ----
// A placement is saved and restored as the client area (QWidget::geometry() in the normal state),
// never as the frame's corner: the frame's size is known only once the window manager has framed
// the window, so a frame position given to a window not yet framed comes back shifted by the title
// bar, a little more on every start.

// The frame assumed around a window the window manager has not framed yet (title bar and borders;
// together the allowances above).
inline constexpr QMargins kAssumedFrame{kFrameAllowanceWidth / 2,
                                        kFrameAllowanceHeight - kFrameAllowanceWidth,
                                        kFrameAllowanceWidth / 2, kFrameAllowanceWidth / 2};

// The client rectangle a saved one takes in a work area with the given frame around it: unchanged
// when it fits with its frame; else shrunk to the room left by the frame (not below minimum) and
// moved the least distance that brings the frame inside (its title bar first, when even the
// minimum is too large).
QRect PlacedInWorkArea(const QRect& saved, const QRect& workArea, const QMargins& frame,
                       const QSize& minimum = QSize());

// The rectangle a saved child window (an MDI window) takes in a parent area of the given size:
// unchanged when it fits, else shrunk to the area (not below minimum) and moved inside it.
QRect FittedChildRect(const QRect& saved, const QSize& area, const QSize& minimum = QSize());

// The rectangles a layout of child windows saved together (the MDI windows of one main window)
// takes in a parent area of the given size, so that the windows keep their places relative to
// one another and no window's title bar (its top titleHeight pixels) lies under another window:
//   - a layout that fits the area, each window at least its minimum, comes back unchanged;
//   - else it is scaled down as a whole to the area (each axis by the share that brings the
//     layout's right and bottom edges in), and each window is then fitted to the area
//     (FittedChildRect, not below its minimum; minimums by index, absent ones none);
//   - where a window grown to its minimum reaches over the one at its right (tops less than a
//     title bar apart), it is cut short to end beside it where its minimum allows, else that
//     window starts beside it where its minimum allows, else moves right where the area has room,
//     else the two share the width from the left one's left edge to the right one's right edge in
//     proportion to their minimums (each short of its minimum by the same share);
//   - where a window (grown to its minimum, or saved so) covers the title bar of a window whose
//     top lies lower, the upper window moves left to end beside it where the area has room, else
//     is cut short to end beside or above that title bar where its minimum allows, else the lower
//     window moves right or down out from under it where the area has room.
// Fitting the windows one by one instead lays a window saved at the far right of a large area
// over the one beside it.
std::vector<QRect> FittedChildLayout(const std::vector<QRect>& saved, const QSize& area,
                                     const std::vector<QSize>& minimums, int titleHeight);

// The frame a top-level window has now: the window manager's when it has framed the window,
// kAssumedFrame before; none for a window that has no frame (frameless, a splash, a pop-up).
QMargins FrameMarginsOf(const QWidget* window);

// ---- Placing a top-level window: the one rule ----
// A program places a window as its client area (setGeometry), with the frame around it inside the
// work area, never by the frame's corner (QWidget::move): before the window manager has framed a
// window Qt knows no frame, and a move places the client area there instead, so a frame corner
// computed for a window about to be shown put its title bar above the screen. A window placed
// before it is framed is placed again once it is (its real frame in place of the assumed one).

// Gives a top-level window in the normal state the client rectangle, placed into the work area of
// the screen the rectangle is on (the window's screen, else the primary one, when it lies on none):
// PlacedInWorkArea with the window's frame. A window not framed yet (shown or still to be shown) is
// watched for its frame and placed again with it once framed (the size the program has given the
// window by then stays): exactly there where it fits, inside the work area where not.
void PlaceOnScreen(QWidget* window, const QRect& client);

// The client rectangle of the given size whose frame stands centred on area (its top-left corner
// inside the area first, when it is larger than the area).
QRect CentredInArea(const QSize& size, const QRect& area, const QMargins& frame);

// Centres a top-level window of its present size on its screen's work area, frame included
// (PlaceOnScreen). A window that grows later by a known height (a panel it shows) is centred as it
// is at its tallest: tallest, when given, is that size.
void CentreOnScreen(QWidget* window, const QSize& tallest = QSize());

// Centres a dialog of its present size on its owner's window (the owner's frame), inside the work
// area (PlaceOnScreen).
void CentreOnWindow(QWidget* window, const QWidget* owner);

// Gives a top-level window in the normal state the saved client rectangle, placed into the work
// area of the screen the rectangle was on (PlaceOnScreen).
void RestoreOnScreen(QWidget* window, const QRect& saved);

// Watches every top-level window the application shows that its program has not placed through
// PlaceOnScreen (a dialog Qt centres on its owner, a window the window manager places): while its
// placement settles after the window manager framed it, a frame outside the work area is moved
// back, to where Qt placed the window, else the least distance inside. Every program installs it
// at start (StartProgram).
void InstallPlacementGuard();

// For tests: whether the window manager has framed a shown window (by default: the window's frame
// geometry encloses its client area and differs from it; a frame Qt has read while the window
// manager was still making it can be smaller than the client area). Returns the probe it replaces; an empty
// one restores the default.
using FrameProbe = std::function<bool(const QWidget*)>;
FrameProbe SetFrameProbe(FrameProbe probe);

// Gives a child window (an MDI window) the saved rectangle fitted to its parent's area (for a
// QMdiSubWindow: its MDI area's viewport); as saved while that area is not shown (not laid out).
void RestoreInParent(QWidget* child, const QRect& saved);

}  // namespace platform
