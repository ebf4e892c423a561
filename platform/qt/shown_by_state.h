// Widgets that tell a state by being there: the recording panel in the main window's menu-bar
// corner, a field of a status bar. Their containers show them on their own accord: a menu bar
// shows its former corner widget again when a maximised MDI window's buttons leave the corner
// (QMdiSubWindow hands the corner back and calls show() on what was there), a status bar shows its
// fields again after a message. A widget placed in a corner or a status bar is therefore shown and
// hidden only through ShowByState: from its first call on, the widget is shown exactly while its
// state says so, whatever its container does (a show against the state is undone before anything
// is painted).
//
//   platform::ShowByState(panel, recording);
#pragma once

class QWidget;

namespace platform {

// The dynamic property that holds a widget's state (a bool), for checks of what a window shows.
inline constexpr char kShownByStateProperty[] = "shownByState";

// Shows w while shown, hides it otherwise, and keeps it so until the next call (GUI thread).
void ShowByState(QWidget* w, bool shown);

}  // namespace platform
