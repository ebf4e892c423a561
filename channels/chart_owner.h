// What a chart, a component frame, a value panel or a tool window tells the window that owns it
// (a component channel window, or Quillon's main window), as typed calls of IChartOwner.
//
// The sender is handed its owner typed at construction, as a TChartOwnerRef: the owner's
// IChartOwner together with the QObject it is. It never calls its owner directly: Notify queues
// the call on the owner's thread (platform::PostCall), so it runs after the sender's own event
// handling has returned; a handler may rebuild the very chart that sent it. A call to an owner
// that has gone is dropped (Qt drops the queued calls of a deleted object).
//
// Every owner answers every call: what an owner has nothing to do for is an empty body of its own
// that says why, so a call a window must handle cannot be forgotten.
#pragma once

#include <QObject>
#include <QPointer>
#include <concepts>
#include <cstddef>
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
  virtual void AlignChartMargins(int32_t sensor, int32_t margin) = 0;
  // A left click: source (see above) and a flag of its own (1: the x is in the shared cursor time;
  // 0 from a chart).
  virtual void OnChartClick(int32_t source, int32_t flag) = 0;
  // A double click: the cursor of every window goes to the source's time (synchronise 1).
  virtual void OnChartDblClick(int32_t source, int32_t synchronise) = 0;
  // Ctrl pressed on a chart (phase 0), released while measuring (2), or a Ctrl click at x (1).
  virtual void OnChartCtrlKey(int32_t x, int32_t phase) = 0;
  virtual void OnChartRightButton(int32_t x, int32_t y) = 0;
  // A right drag sideways by pixel; second: the sensor index (XY charts: the drag's y).
  virtual void OnChartHorizontalDrag(int32_t pixel, int32_t second) = 0;
  // A right drag upwards by pixel on the sensor's chart (value axes not automatic).
  virtual void OnChartVerticalDrag(int32_t pixel, int32_t sensor) = 0;
  virtual void OnChartWheel(int32_t delta) = 0;
  // A component frame asks for its component's display state (normal, enlarged, hidden…).
  virtual void SetComponentState(int32_t component, int32_t state) = 0;
  virtual void ActivateComponent(int32_t component) = 0;
  virtual void ShowComponentParams(int32_t component) = 0;
  // A right click on the sensor's chart hides the cursor.
  virtual void HideCursor(int32_t sensor) = 0;
  // An event mark to edit (edit true) or whose text edit ended (false).
  virtual void EditEventMarker(int32_t point, bool edit) = 0;
  // The event mark at that index of the event list was clicked.
  virtual void SelectEventInList(int32_t index) = 0;
  // The extrema tool asks for its extrema to be marked on the charts.
  virtual void MarkExtremums() = 0;
  // A point of the sensor's chart was hit: its values to the value panel (series 0: the main
  // series; 1, 2: an extra series).
  virtual void ShowPointValues(int32_t sensor, int32_t series) = 0;
  // The text of the event mark at that point was edited on the chart.
  virtual void UpdateEventText(int32_t point) = 0;
  // The chart was zoomed or its zoom undone.
  virtual void OnChartZoomed() = 0;

 protected:
  ~IChartOwner() = default;
};

// Where a chart's or the navigator's double click puts the cursor time every window is to move
// to: its window, which hands it to its host's session. Called at the click, before the owner's
// OnChartDblClick is queued, so the owner reads that time; the window that sets it on a chart
// outlives the chart (its Qt parent).
class ICursorTimeSink {
 public:
  virtual void SetSynchroCursorTime(double time) = 0;

 protected:
  ~ICursorTimeSink() = default;
};

// A sender's hold on its owner (see above); empty when it has none or the owner has gone.
class TChartOwnerRef {
 public:
  TChartOwnerRef() = default;
  TChartOwnerRef(std::nullptr_t) {}  // NOLINT: implicit, as a null owner
  // owner: a QObject that is an IChartOwner (a window, Quillon's main window, a test's log).
  template <typename Owner>
  requires std::derived_from<Owner, QObject> && std::derived_from<Owner, IChartOwner> TChartOwnerRef(
      Owner* owner)  // NOLINT: implicit, as the owner it holds
      : owner_(owner), object_(owner) {}

  // The owner as a QObject (null once it has gone).
  QObject* Object() const { return object_.data(); }
  explicit operator bool() const { return !object_.isNull(); }

  // Queues call(IChartOwner&) for the owner on its thread; never blocks, nothing without an owner.
  template <typename Call>
  void Notify(Call&& call) const {
    QObject* object = object_.data();
    if (object == nullptr) return;
    // Qt drops the call of an owner that is gone, so owner is alive when it runs.
    platform::PostCall(object, [owner = owner_, call = std::forward<Call>(call)]() mutable { call(*owner); });
  }

 private:
  IChartOwner* owner_ = nullptr;
  QPointer<QObject> object_;
};
