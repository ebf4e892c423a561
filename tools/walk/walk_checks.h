// What the walk checks on a window as the user sees it:
//   - no visible text (label, button, check box, radio button, group title, header section, tab,
//     item-view cell) is cut: wider or taller than the box it is drawn in, or clipped by a parent,
//     unless the widget elides it on purpose and shows the whole text as its tool tip;
//   - every chart's plot area is at least kMinPlotHeight pixels high (but an axis strip: a plot
//     marked with the property "axisStrip" that shows an axis and marks, no curve), its value-axis tick
//     labels do not overlap, and its text marks neither overlap one another nor stand outside the plot;
//   - the window fits the screen.
#pragma once

#include <QString>
#include <vector>

class QWidget;

namespace walk {

inline constexpr int kMinPlotHeight = 60;
// The least plot of a channel window's chart (the plot "Chart1" of a chart frame) in the
// measuring program's arrangements: room for a curve and for an event label beside it.
inline constexpr int kMinChartPlotWidth = 200;
inline constexpr int kMinChartPlotHeight = 80;

struct Problem {
  QString widget;  // path below the window
  QString what;
};

std::vector<Problem> CheckWindow(QWidget* window);

// Every MDI window shown in an MDI area of the window lies inside the area (a layout restored
// from a larger window must not run under the area's neighbours or off its bottom, where no
// scroll bar reaches it). Not part of CheckWindow: the scenarios that restore layouts ask for it.
// With scrolled, a window may also reach past an edge of the area that a shown scroll bar of the
// area brings into view.
std::vector<Problem> CheckMdiWindows(QWidget* window, bool scrolled = false);

// No part of an MDI window's content (what lies below its title bar: charts, value panels, tool
// bars) is hidden under another MDI window stacked above it, nor past an edge of its area (under
// the area's neighbours: the event list, the work protocol) unless, with scrolled, a shown scroll
// bar of the area reaches it. With stacked (a cascade), only the topmost window is checked: the
// others show their title bars by design. A maximised window hides the others until restored.
std::vector<Problem> CheckMdiCovered(QWidget* window, bool scrolled = false, bool stacked = false);

// Every channel chart's plot shown in the window (a QCustomPlot named "Chart1"; axis strips
// excepted) is at least minWidth x minHeight pixels. Not part of CheckWindow: the measuring
// program's scenario asks for it after each arrangement.
std::vector<Problem> CheckChartPlots(QWidget* window, int minWidth = kMinChartPlotWidth,
                                     int minHeight = kMinChartPlotHeight);

// A readable name of a widget: its object name, else its class.
QString WidgetName(const QWidget* w);
// The path of names from the window down to the widget.
QString WidgetPath(const QWidget* w);

// The widget tree of a window with geometry and texts, for writing a scenario.
QString DumpTree(QWidget* window);

}  // namespace walk
