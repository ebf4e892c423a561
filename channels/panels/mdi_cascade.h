// The cascade ("Каскадом") of the channel windows in an MDI area, for the main windows of the
// measuring and the review program: Qt's own cascade sizes each window by its size hint (a strip
// of about 200 pixels) and keeps the stacking as it was, so the active window, raised, may hide
// the titles of the windows after it.
#pragma once

#include <vector>

#include "channels/panels/two_row_layout.h"

class QMdiArea;
class QMdiSubWindow;

// Makes the frames normal and places them by CascadeGeometry over the area's viewport, one title
// bar apart, in the order given except that `top` (the active window; may be null) takes the last
// place: each frame is raised in turn, so the last is in front and every title shows above the
// window after it. Every window is at least `need`.
void CascadeFrames(QMdiArea& area, std::vector<QMdiSubWindow*> frames, QMdiSubWindow* top, WindowNeed need);
