// What the walk checks on every picture. PictureChecks() is the one list: Walker::CaptureNow runs
// each of its checks on every window of every capture of every run, whatever the program, so a
// check added there holds every window the walk shows. The checks:
//   - texts whole: no visible text (label, button, check box, radio button, group title, header
//     section, tab, item-view cell, a message box's text) is cut: wider or taller than the box it
//     is drawn in, or clipped by a parent, unless the widget elides it on purpose and shows the
//     whole text as its tool tip; a list box's chosen text (which the box clips without an
//     ellipsis: "COM2 — FTDI FT23" reads as a port) fits its field whatever its tool tip;
//   - titles whole, none covered (walk_titles.h): a window's or dialog's title in the window
//     manager's title bar, an MDI window's title in its own bar, and no MDI window's title under
//     another MDI window;
//   - tick labels whole (walk_axis_checks.h): every tick label of every chart drawn whole with
//     every digit and sign, none crossed by or overlapping a neighbouring axis or label;
//   - plots readable: every chart's plot area (but an axis strip: a plot marked with the property
//     "axisStrip" that shows an axis and marks, no curve) shows at least kMinPlotWidth x
//     kMinPlotHeight pixels, its text marks neither overlap one another nor stand outside the plot
//     and are readable, and every mark the chart lays out itself (event and value marks) shows its
//     point's whole text (but where its series opens the whole text on a click: a strip's one row
//     shared by its marks), drawn inside its box;
//   - nothing outside what can be seen: the window fits the screen, every MDI window lies inside
//     its area or where a shown scroll bar of the area reaches, no MDI window's content lies under
//     another MDI window stacked above it (but in a cascade, where each window shows only its
//     title bar under the next);
//   - progress consistent with a finished job: while a box says a job is done, or a window says it
//     ended successfully, no progress bar shows less than its end;
//   - states told as they are (walk_state_checks.cpp): every widget of a menu bar's corner or a
//     status bar is bound to the state it tells and shown exactly while it holds, and the measuring
//     program's recording panel says what its recording commands say.
// "Clipped by a parent" everywhere means: hidden by an ancestor, unless the ancestor is a scroll
// area's viewport whose scroll bar in that direction the user sees (shown, and itself not hidden):
// then scrolling brings it into view.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

class QWidget;

namespace walk {

// The least plot area of a chart that draws curves: room for a curve and for an event label
// beside it. The programs lay their plots out 200 pixels wide at least; a live chart's value axis
// widens afterwards as its values swing ("50" becomes "-120"), by up to three digits' room, so a
// plot the layout gave 200 pixels is read at 180 (a capture just after measuring starts again
// found 188 or 193 as often as not).
inline constexpr int kMinPlotWidth = 180;
inline constexpr int kMinPlotHeight = 80;

struct Problem {
  QString widget;  // path below the window
  QString what;
};

// One check of the list: its name (the walk's log and docs) and what it finds on a top-level
// window as it is shown.
struct PictureCheck {
  const char* name;
  std::vector<Problem> (*run)(QWidget* window);
};

// The picture checks, in the order they run.
const std::vector<PictureCheck>& PictureChecks();

// ---- The checks of the list ----
std::vector<Problem> CheckTexts(QWidget* window);
std::vector<Problem> CheckPlots(QWidget* window);
std::vector<Problem> CheckInSight(QWidget* window);
std::vector<Problem> CheckProgress(QWidget* window);
std::vector<Problem> CheckToldStates(QWidget* window);

// A top-level window's client area inside its screen, and its title bar not above it (a window
// manager's frame of a maximised window may reach past the screen's edges).
bool FitsTheScreen(const QWidget* window);

// ---- What the user sees of a widget ----
struct Sight {
  QRect visible;        // the part of the rectangle its ancestors leave visible, in the widget's pixels
  bool hidden = false;  // an ancestor cuts part of it that no scroll bar the user sees brings into view
  QString by;           // that ancestor, as a finding names it
  QSize room;           // the least viewport of the scroll areas that cut it (invalid when none does)
};
// What the ancestors of w up to its window leave of rect (in w's pixels).
Sight SightOf(const QWidget* w, const QRect& rect);

// ---- For scenarios that expect more of a layout than the list asks ----
// Every MDI window shown in an MDI area of the window lies inside the area; with scrolled, it may
// also reach past an edge of the area that a shown scroll bar of the area brings into view (the
// list's own check). A scenario that expects a placement to need no scrolling asks without.
std::vector<Problem> CheckMdiWindows(QWidget* window, bool scrolled = false);

// A readable name of a widget: its object name, else its class.
QString WidgetName(const QWidget* w);
// The path of names from the window down to the widget.
QString WidgetPath(const QWidget* w);

// The widget tree of a window with geometry and texts, for writing a scenario.
QString DumpTree(QWidget* window);

}  // namespace walk
