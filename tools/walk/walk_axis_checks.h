// What the walk checks on the axes of every chart a window shows: each tick label is drawn whole.
// A label's box is where QCustomPlot draws it (beside its tick, outside the axis rect, past the
// axis' offset, its out-ticks and padding); the label is cut when that box
//   - leaves the chart widget (a left axis pushed past the widget's left edge loses its minus
//     signs and first digits),
//   - is clipped by a parent of the chart or the window's edge (what a scroll area's viewport hides
//     counts as clipped unless the user sees the scroll bar that brings it into view), or
//   - is crossed by a neighbouring axis of the same side (its base line runs through the label)
//     or overlaps one of that axis' labels.
// Labels QCustomPlot leaves out itself (those that would reach past the plot's viewport along the
// axis) are not drawn and not counted.
#pragma once

#include <QRect>
#include <QString>
#include <vector>

#include "tools/walk/walk_checks.h"

class QCPAxis;
class QWidget;

namespace walk {

// One tick label as drawn: its text and its box in the chart widget's pixels.
struct DrawnTickLabel {
  QString text;
  QRect box;
};

// The tick labels of the axis as its last replot drew them (ticks inside the range, labels not
// empty and not left out by the plot).
std::vector<DrawnTickLabel> DrawnTickLabels(const QCPAxis* axis);

// Every tick label of every visible chart of the window drawn whole (see above): a check of the
// walk's list (walk_checks.h).
std::vector<Problem> CheckAxisLabels(QWidget* window);

}  // namespace walk
