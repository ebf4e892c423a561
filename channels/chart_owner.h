// What a chart, a component frame, a value panel or a tool window tells the window that owns it
// (a channel window, or Quillon's main window), as typed calls of IChartOwner.
//
// The sender never calls its owner directly: NotifyChartOwner queues the call on the GUI thread
// (platform::PostCall), so it runs after the sender's own event handling has returned; a handler may
// rebuild the very chart that sent it. A call to an owner that is gone, or that is not an
// IChartOwner, is dropped. An owner overrides only what it handles; the rest does nothing.
#pragma once

#include <QObject>
#include <cstdint>
#include <utility>

#include "platform/qt/posted_message.h"

// The source of a click or a cursor placement: a chart or component frame gives its sensor index
// (0..7); the others are these.
inline constexpr int32_t kClickFromNavigator = 8;
inline constexpr int32_t kClickFromValueTable = 9;
inline constexpr int32_t kClickFromExtrema = 11;

class IChartOwner {
 public:
  // A chart needs this left margin for its value axes; the owner aligns its charts to it.
  virtual void AlignChartMargins(int32_t /*sensor*/, int32_t /*margin*/) {}
  // A left click: source (see above) and a flag of its own (1: the x is in the shared cursor time;
  // 0 from a chart).
  virtual void OnChartClick(int32_t /*source*/, int32_t /*flag*/) {}
  // A double click: the cursor of every window goes to the source's time (synchronise 1).
  virtual void OnChartDblClick(int32_t /*source*/, int32_t /*synchronise*/) {}
  // Ctrl pressed on a chart (phase 0), released while measuring (2), or a Ctrl click at x (1).
  virtual void OnChartCtrlKey(int32_t /*x*/, int32_t /*phase*/) {}
  virtual void OnChartRightButton(int32_t /*x*/, int32_t /*y*/) {}
  // A right drag sideways by pixel; second: the sensor index (XY charts: the drag's y).
  virtual void OnChartHorizontalDrag(int32_t /*pixel*/, int32_t /*second*/) {}
  // A right drag upwards by pixel on the sensor's chart (value axes not automatic).
  virtual void OnChartVerticalDrag(int32_t /*pixel*/, int32_t /*sensor*/) {}
  virtual void OnChartWheel(int32_t /*delta*/) {}
  // A component frame asks for its component's display state (normal, enlarged, hidden…).
  virtual void SetComponentState(int32_t /*component*/, int32_t /*state*/) {}
  virtual void ActivateComponent(int32_t /*component*/) {}
  virtual void ShowComponentParams(int32_t /*component*/) {}
  // A right click on the sensor's chart hides the cursor.
  virtual void HideCursor(int32_t /*sensor*/) {}
  // An event mark to edit (edit true) or whose text edit ended (false).
  virtual void EditEventMarker(int32_t /*point*/, bool /*edit*/) {}
  // The event mark at that index of the event list was clicked.
  virtual void SelectEventInList(int32_t /*index*/) {}
  // The extrema tool asks for its extrema to be marked on the charts.
  virtual void MarkExtremums() {}
  // A point of the sensor's chart was hit: its values to the value panel (series 0: the main
  // series; 1, 2: an extra series).
  virtual void ShowPointValues(int32_t /*sensor*/, int32_t /*series*/) {}
  // The text of the event mark at that point was edited on the chart.
  virtual void UpdateEventText(int32_t /*point*/) {}
  // The chart was zoomed or its zoom undone.
  virtual void OnChartZoomed() {}
  // The transducer's captions changed: the value panels take them again.
  virtual void RefreshValueCaptions() {}

 protected:
  ~IChartOwner() = default;
};

// Queues call(IChartOwner&) for owner on its thread (see above); never blocks.
template <typename Call>
void NotifyChartOwner(QObject* owner, Call&& call) {
  platform::PostCall(owner, [owner, call = std::forward<Call>(call)] {
    // Qt drops the call of an owner that is gone, so owner is alive here and fully made.
    if (auto* target = dynamic_cast<IChartOwner*>(owner)) call(*target);
  });
}
