// TFMultiComponent: the channel window of a multi-component transducer (up to six force and moment
// components, plus speed and angle). A head with the transducer's name, type, identifier, averaging
// factor and temperature; a column of eight component frames (TROneSensor "Sensor1".."Sensor8",
// each a value panel beside a TRBaseChart); the time strip (time field and the event-marker chart
// ChartForTime); the navigator; and a tool bar with the eight links "1".."8" of removed components.
//
// The window moves cursor, scrolling and zoom across all its charts at once, keeps their left
// margins aligned, keeps the component states (0 removed, 1 minimised, 2 normal, 3 maximised,
// 255 absent) in ChannelConfig::LegendMS with a list of layout schemes to go back and forth in,
// saves the active chart and prints all of them.
//
// The drain operations (multi_component_drain.cpp) take what the reading thread queued in
// DisplayQueue and SpeedQueue into the charts, the panels and the navigator; the live window's
// refresh timer calls them. GUI thread only.
//
// Size: about 95 member functions: the view's operations (IChannelView) for eight component frames
// at once, the layout schemes of the frames, and the drain of the live queues. The frames, charts,
// panels and navigator are parts of their own.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "channels/charts/chart_params.h"
#include "channels/charts/live_path.h"
#include "channels/charts/seen_plot.h"
#include "channels/window/component_channel.h"
#include "channels/window/component_value_source.h"

class QAction;
class QCustomPlot;
class QCPAxis;
class QFrame;
class QLabel;
class QPrinter;
class QScrollArea;
class QTimer;
class QToolBar;
class TFMultiPrinting;
class TRBaseChart;
class TRMarkSeries;
class TRNavigatorPanel;
class TROneSensor;

// ---- Layout of the component frames (no widgets) ------------------------------------------------------

namespace multilayout {

inline constexpr int kFrames = 8;
inline constexpr uint8_t kRemoved = 0;
inline constexpr uint8_t kMinimised = 1;
inline constexpr uint8_t kNormal = 2;
inline constexpr uint8_t kMaximised = 3;
inline constexpr uint8_t kAbsent = 255;

struct FrameSlot {
  bool visible = false;
  bool linkVisible = false;  // the frame's SensorLink (shown for a removed frame)
  int top = 0;
  int height = 0;
};

// Where the frames go in a column freeHeight pixels high: only the first `count` frames take part
// (the rest and absent ones are hidden without a link); a maximised frame takes the whole column
// and the others are drawn removed; otherwise removed frames are hidden with their link shown,
// minimised frames take minimisedHeight, normal frames share the rest equally, and the last
// visible frame takes what rounding left (or keeps the minimised height when none is normal).
std::array<FrameSlot, kFrames> LayoutFrames(std::span<const uint8_t, kFrames> states, int count,
                                            int freeHeight, int minimisedHeight);

// The state change of SetComponentState on a copy of the states: a maximised frame becomes normal
// first, then `component` takes `state`. An absent component keeps its state unless
// anyStateChanges (the Wi-Fi transducer, which reports its components itself). False when
// nothing was changed.
bool ApplyComponentState(std::array<uint8_t, kFrames>& states, int component, uint8_t state,
                         bool anyStateChanges);

// The value-axis range of a component chart from its configuration: top = MaxY, or 1.05 x
// UpperLimit when MaxY is 0, or 1000 when that is 0 too; bottom = MinY when not 0; else for the
// speed component -(top / 1.05 x 0.05); else 1.05 x LowerLimit, or -1000 when that is 0.
struct AxisRange {
  float top = 0;
  float bottom = 0;
};
AxisRange AllowableLevels(float maxY, float minY, float upperLimit, float lowerLimit, bool speed);

}  // namespace multilayout

class TFMultiComponent : public TFComponentChannel, private IComponentValueSource {
  Q_OBJECT

 public:
  static constexpr int kFrames = multilayout::kFrames;
  static constexpr int kSpeedComponent = 6;  // component 7
  static constexpr int kAngleComponent = 7;  // component 8
  // The tool bar's buttons after the shared ones (TBLeft .. TBPrintGraph).
  enum ToolButton {
    MinimizeAll = kSharedToolButtons,
    NormalizeAll,
    InvisibleAll,
    TBPrevVerticalMap,
    TBNextVerticalMap,
    kToolButtonCount
  };
  static const char* ToolButtonName(int button);
  static const char* ToolButtonHint(int button);
  // The Tag of a button: 11, 12, 21, 22 for the steps left, right, down, up (they repeat while
  // held), 0 for the others.
  static int ToolButtonTag(int button);
  static constexpr int kRepeatFirstMs = 500;
  static constexpr int kRepeatNextMs = 300;
  static constexpr double kScrollAt = 0.95;  // live data keep the newest time at 95 % of the axis

  TFMultiComponent(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                   QWidget* parent = nullptr);
  ~TFMultiComponent() override;

  // ---- Virtual operations added by this window ------------------------------------------------------
  virtual void SetTimeRange(double from, double to);
  virtual void SetValueColumnWidth(int32_t ignored, int32_t width);
  // The value-axis range of component (0..7) into its GraphParametrs; speed: the speed component.
  virtual void CalcAllowableLevels(int32_t component, bool speed);

  // ---- Overrides of TFBaseChannel
  // ---------------------------------------------------------------------------
  void CreateGraphs() override;
  void ArrangeComponents(int32_t measuring) override;
  int ReadableHeight() const override;
  int ReadableWidth() const override;
  // The opening in posted steps (the live window's preparation), so that no step holds the GUI
  // thread long: one component frame is built per step, hidden and kept aside until all are there
  // (the window has no frames until then, as before its opening); then `built` runs in a step of
  // its own (CreateGraphs takes the frames built); then the frames it left shown are drawn for
  // the first time one per step. The steps of a window that has gone do not run.
  void CreateGraphsInSteps(std::function<void()> built);
  bool Opening() const { return opening_; }  // the steps have not ended yet
  // The height at which every laid-out component row is readable without scrolling; a placement
  // with room to spare gives the window that much.
  int WholeHeight() const;
  int32_t GetDecimals(float a, float b) override;
  void BreakGraphs() override;
  void ClearData() override;
  void AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                      std::string_view caption) override;
  int32_t GetCorrections(std::string& idText, std::span<float, kComponents> values) override;
  void SetKursor(double time, bool centre, bool line) override;
  // Every component's value panel shows its value at a time (empty in a gap of the data).
  void ShowCursorValues(double time) override;
  void ScrollToTime(double time, double width, bool centre, bool line) override;
  int32_t ShowCursorTime(double time) override;
  void EnableToolBar(int32_t on) override;
  void SetBigValuePanels(bool table, bool big, bool left) override;
  void UseBigValuePanels();
  void UseSmallValuePanels();
  void SetReviewMode(bool on) override;
  void ShowAllowableLevels(bool on) override;

  // ---- Chart messages
  // ---------------------------------------------------------------------------------------
  void AlignChartMargins(int32_t component, int32_t margin) override;
  void OnChartRightButton(int32_t x, int32_t y) override;
  void OnChartHorizontalDrag(int32_t pixel, int32_t component) override;
  void OnChartVerticalDrag(int32_t pixel, int32_t component) override;
  void OnChartWheel(int32_t delta) override;
  void SetComponentState(int32_t component, int32_t state) override;
  void ActivateComponent(int32_t component) override;
  void ShowComponentParams(int32_t component) override;
  void EditEventMarker(int32_t point, bool edit) override;
  void ShowPointValues(int32_t component, int32_t) override;
  // What only the single-component window's chart and tools send.
  void MarkExtremums() override {}           // no extrema window: the frames show no global extremes
  void UpdateEventText(int32_t) override {}  // event marks are edited through EditEventMarker
  void OnChartZoomed() override {}           // a frame's zoom changes nothing else in the window
  // One step of mouse following at pixel x of the charts (the 20 ms timer reads the mouse).
  void MeasureStep(int x) override;
  // Called when mouse following found the point at that time (the review windows follow it).
  virtual void PointFollowed(double /*time*/) {}

  // ---- Tool bar
  // ------------------------------------------------------------------------------------------------- A
  // click: the vertical buttons act on the active component only when activeOnly (Shift held).
  void ToolButtonClick(int button, bool activeOnly);
  void ToolButtonClick(int button);  // reads Shift from the keyboard
  // A step button pressed and held: repeats after 500 ms, then every 300 ms, until released.
  void ToolButtonPressed(int button);
  void ToolButtonReleased();
  QTimer* ToolBarTimer() const { return toolBarTimer_; }
  // Saves the active chart: a name without extension gets ".pdf" (filter 1, in place of the
  // metafile) or ".bmp" (filter 2); other extensions are refused. True when written.
  bool SaveGraphFile(const QString& fileName, int filterIndex) override;
  // Asks for the printer (a cancelled set-up prints nothing), then PrintTo.
  void PrintGraphs();
  // The print form with every visible component chart and the time strip, shown (it prints
  // itself and closes); null when there is no chart.
  QPointer<TFMultiPrinting> PrintTo(std::unique_ptr<QPrinter> printer);
  // The printout's second title (the review windows give the experiment's name).
  virtual QString PrintSubtitle() const { return {}; }

  // ---- Component states and schemes
  // ------------------------------------------------------------------------
  uint8_t ComponentState(int component) const { return Config()->LegendMS[size_t(component)]; }
  // Lays the frames out in PanelForSensors by the states.
  void LayoutComponents();
  // The height the laid-out frames need to give each chart a readable plot; the frames area is
  // at least that high (scrolled in a lower window).
  int MinimumFramesHeight() const;
  int RowChrome() const;  // a component chart's height less its plot's
  void SizeFramesArea();
  // Applies scheme `index` of the list (TBPrevVerticalMap / TBNextVerticalMap).
  void ApplyScheme(int index);
  int SchemeCount() const { return int(schemes_.size()); }
  int CurrentScheme() const { return currentScheme_; }

  // ---- Drain (multi_component_drain.cpp): what the live window's refresh timer calls
  // ------------------------ Every queued display record into the six charts (rounded, TochnostRas) and the
  // navigator, then the block averages into the panels with the alarm test; type 21: the battery of value 9.
  // True when records were shown.
  bool DrainDisplayQueue();
  // With ExtraQuantity 1 or 2: the speed queue into component 7 (and the angle into 8).
  bool DrainSpeedQueue();
  // When the newest shown time passed 95 % of the time strip, every chart shifts to keep it there.
  void ScrollToNewest();
  // Type 21: the ReceiveComponents averages to GyroValueReflection.
  void DrainToolPosition();
  // The four above in their order.
  void DrainQueues();
  // Start of measuring: the angle draws no jump, the shown times start again.
  void ResetDrain();
  double ShownTime() const;  // latest time put on the charts (under the statistics lock)
  double ShownSpeedTime() const { return shownSpeedTime_; }
  const livepath::AlarmTracker& Alarms() const { return alarms_; }
  const QString& BatteryText() const { return batteryText_; }
  // Where the alarm sound goes (the program's looped sound unless a test sets another).
  void SetAlarmSound(livepath::IAlarmSound* sound) { sound_ = sound; }

  // ---- Parts
  // ----------------------------------------------------------------------------------------------------
  TROneSensor* Frame(int component) const { return frames_[size_t(component)]; }
  TRBaseChart* ComponentChart(int component) const;
  GraphParametrs& GraphParams(int component) { return graphParams_[size_t(component)]; }
  QCustomPlot* ChartForTime() const { return chartForTime_; }
  TRMarkSeries* EventMarker() const { return eventMarker_; }
  QLabel* SensorLink(int component) const { return links_[size_t(component)]; }
  int ActiveComponent() const { return active_; }
  int ComponentCount() const { return componentCount_; }
  int MaxMargin() const { return maxMargin_; }
  int ValueColumnWidth() const { return valueColumnWidth_; }
  // The free height of the frames' column.
  int FreeHeight() const;

  QWidget* PanelForGrid = nullptr;
  QWidget* TimePanel = nullptr;
  QLabel* STXValue = nullptr;
  QWidget* PanelForToolBars = nullptr;
  QWidget* PanelForLinks = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  // A click on component chart `source`: the cursor to its clicked time, the view centred on it
  // when flag is set.
  void ChartClicked(int32_t source, int32_t flag) override;
  // The laid-out charts; the active component's (the first without one) is followed.
  std::vector<TRBaseChart*> CursorCharts() const override { return Charts(); }
  TRBaseChart* FollowedChart() const override;
  // The battery charge text of a type-21 channel (the live window shows it).
  virtual void ShowBatteryCharge(const QString& text);
  // The charts of the laid-out components (the first ComponentCount()), in order.
  std::vector<TRBaseChart*> Charts() const;
  void StoreScheme();
  void MarkActive(int component);
  void PlaceTimePanel();
  void AddSpeedPoint(double time, float speed);

  std::array<GraphParametrs, kFrames> graphParams_{};
  std::array<TROneSensor*, kFrames> frames_{};
  TRSeenPlot* chartForTime_ = nullptr;
  QCPAxis* markerAxis_ = nullptr;
  TRMarkSeries* eventMarker_ = nullptr;
  int active_ = -1;
  // The time whose values the value panels showed last (the cursor's): panels made anew show the
  // values there.
  std::optional<double> cursorTime_;
  int componentCount_ = 6;
  int minimisedHeight_ = 21;
  int valueColumnWidth_ = 0;
  std::array<int32_t, kFrames> margins_{};
  int32_t maxMargin_ = 0;
  std::vector<std::array<uint8_t, kFrames>> schemes_;
  int currentScheme_ = -1;

  // Drain state (GUI thread; the shown time under the statistics lock).
  double shownTime_ = 0;
  double shownSpeedTime_ = 0;
  livepath::AngleWrap angleWrap_;
  livepath::AlarmTracker alarms_;
  livepath::IAlarmSound* sound_ = nullptr;
  QString batteryText_;

 private:
  // What its component frames read of the window (IComponentValueSource).
  bool DataFlowingAt(double time) const override { return IsInDataGap(time) != 0; }
  std::optional<int32_t> ComponentDecimals(int component) const override;

  void BuildForm();
  void EnableSchemeButtons();
  void TimeStripMouse(QMouseEvent* e);
  TROneSensor* MakeFrame(int component);  // hidden, at its place in the column
  void BuildFrameStep(int component, std::function<void()> built);
  void RevealStep();  // shows the next frame held back
  // The frame is laid out to be seen (shown, or held back by the opening's steps).
  bool FrameShown(int component) const;
  std::array<TROneSensor*, kFrames> stepFrames_{};  // built by the steps, not yet taken
  std::array<bool, kFrames> heldBack_{};            // laid out, shown by a later step
  bool opening_ = false;
  std::array<QLabel*, kFrames> links_{};
  QScrollArea* framesScroll_ = nullptr;
  QWidget* framesArea_ = nullptr;
  QTimer* toolBarTimer_ = nullptr;
  int heldButton_ = -1;
  int laidOutHeight_ = -1;
  QString editText_;
  std::unique_ptr<livepath::IAlarmSound> programSound_;
};
