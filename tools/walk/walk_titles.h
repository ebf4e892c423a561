// The titles of a window as the user reads them.
//   - A top-level window's title stands in the window manager's title bar: openbox draws it in the
//     font tools/walk/openbox.xml names, in its label less a 2-pixel edge on each side, and elides
//     the middle of a title that does not fit ("Начать з… ь в файл"). The label's width is read from
//     the X server (the frame openbox put around the window), the title measured by Pango on the X
//     display, as openbox measures it.
//   - An MDI window's title stands in the title bar Qt draws: the style elides its end when it
//     does not fit the bar's label.
//   - No MDI window's title lies under another MDI window stacked above it (a window whose title
//     bar is hidden cannot be found, raised or moved).
#pragma once

#include <vector>

#include "tools/walk/walk_checks.h"

class QWidget;

namespace walk {

// Both below: the list's check (walk_checks.h).
std::vector<Problem> CheckTitles(QWidget* window);

// The title of the top-level window whole in its title bar (nothing when the window manager gave
// the window no title bar: a splash, a tool tip).
std::vector<Problem> CheckWindowTitle(QWidget* window);

// The titles of the MDI windows shown in the window's MDI areas: whole, and not under another MDI
// window.
std::vector<Problem> CheckMdiTitles(QWidget* window);

}  // namespace walk
