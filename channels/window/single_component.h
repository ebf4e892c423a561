// TFSingleComponent: the channel window of a single-component transducer (torque, force, pressure
// and the like, optionally with speed or angle and power or a second quantity beside it). It adds
// to TFBaseChannel the layout: a head with the transducer's name, type, identifier, averaging
// factor, tare and temperature; a value panel (big or small, at the top or on the left); the
// navigator; one TRComplexChart; and a tool bar that scrolls and zooms the chart. It handles the
// chart messages for its chart (cursor, Ctrl measuring, point values, extremes), saves and prints
// the chart and writes its part of the configuration store.
//
// GUI thread only. The live window TFSingleDynamic (single_dynamic.h) derives from it and feeds the
// chart from its refresh timer; the review program's static window derives from it too.
//
// Device requests (the roller diameter of WriteDecoderParametrs) go through the window's request
// worker; their results come back as posted messages.
#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "channels/charts/chart_params.h"
#include "channels/window/component_channel.h"

class QAction;
class QLabel;
class QFrame;
class QTimer;
class QToolBar;
class TFInformaton2;
struct GlobalExtremums;
class TRComplexChart;
class TRComplexValue;
class TRNavigatorPanel;

class TFSingleComponent : public TFComponentChannel {
  Q_OBJECT

 public:
  // The tool bar's buttons after the shared ones (TBLeft .. TBPrintGraph).
  enum ToolButton { TBMaximum = kSharedToolButtons, kToolButtonCount };
  // Object names and hints of the buttons (UTF-8).
  static const char* ToolButtonName(int button);
  static const char* ToolButtonHint(int button);

  TFSingleComponent(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                    QWidget* parent = nullptr);
  ~TFSingleComponent() override;

  // ---- Layout -----------------------------------------------------------------------------------
  void CreateGraphs() override;
  virtual void CreateValuePanel(bool table, bool big, bool left);
  int ReadableHeight() const override;
  // The value panel's power row took the unit of this prefix index: the chart follows.
  void PowerUnitShown(int prefixIndex);
  int ReadableWidth() const override;
  void SetBigValuePanels(bool table, bool big, bool left) override;
  void SetAxisTitles();
  // The three axis titles "<quantity> (<unit>)" of sensors 1, 7 and 8 by ExtraQuantity.
  void AxisTitles(QString& value, QString& extra1, QString& extra2) const;
  void SetExtraQuantity() override;
  void ShowAllowableLevels(bool on) override;
  void SetReviewMode(bool on) override;
  void ClearData() override;
  void BreakGraphs() override;
  void AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                      std::string_view caption) override;
  int32_t GetCorrections(std::string& idText, std::span<float, kComponents> values) override;
  int32_t GetDecimals(float a, float b) override;

  // ---- Cursor, scrolling, time axis ----------------------------------------------------------------
  void SetKursor(double time, bool centre, bool line) override;
  void ScrollToTime(double time, double width, bool centre, bool line) override;
  void SetTimeRangeAll(double t0, double t1);
  void ShowCursorValues(double time) override;

  // ---- Tool bar ---------------------------------------------------------------------------------------
  // The button's click (the tool bar's actions call it; tests too).
  void ToolButtonClick(int button);
  // Saves the chart: a name without extension gets ".pdf" (filter 1, in place of the metafile) or
  // ".bmp" (filter 2), another filter saves nothing; then only ".bmp" and ".pdf" are written.
  // True when a file was written; its folder becomes the folder last used.
  bool SaveGraphFile(const QString& fileName, int filterIndex) override;

  // ---- Chart calls (channels/chart_owner.h) -------------------------------------------------------------
  void OnChartHorizontalDrag(int32_t x, int32_t) override;
  void MarkExtremums() override;
  void ShowPointValues(int32_t sensor, int32_t series) override;
  void UpdateEventText(int32_t index) override;
  // What the one chart does by itself, and what only the multi-component window has.
  void AlignChartMargins(int32_t, int32_t) override {}    // one chart: no margins to line up
  void OnChartRightButton(int32_t, int32_t) override {}   // the chart begins its drag itself
  void OnChartVerticalDrag(int32_t, int32_t) override {}  // the chart moves its value axes itself
  void OnChartWheel(int32_t) override {}                  // the chart zooms on the wheel itself
  void SetComponentState(int32_t, int32_t) override {}    // no component frames
  void ActivateComponent(int32_t) override {}             // no component frames
  void ShowComponentParams(int32_t) override {}           // no component frames
  void EditEventMarker(int32_t, bool) override {}         // the chart edits its marks (UpdateEventText)
  // The live chart holds its data: the zoomed span is drawn from it (the review form reads its file
  // again).
  void OnChartZoomed() override {}
  // One step of Ctrl measuring with the mouse at x (chart pixels); the timer reads the mouse.
  void MeasureStep(int x) override;

  // ---- Other operations
  // ------------------------------------------------------------------------------------
  virtual void ShowGlobalExtremums();
  void SaveWindowState() override;
  void WriteDecoderParametrs(const ChannelConfig& config, int32_t channelIndex) override;
  // RollerDiameter x 60 x pi / 1,000,000 (rpm x factor = km/h on a roller of that diameter in mm).
  static float RollerFactorOf(int32_t rollerDiameter);

  // ---- Parts (for the live window and tests) -------------------------------------------------------------
  TRComplexChart* Chart() const { return chart_; }
  TRComplexValue* ValuePanel() const;
  ComplexGraphParametrs& ChartParams() { return chartParams_; }
  TFInformaton2* GlobalExtremumWindow() const;
  float RollerFactor() const { return rollerFactor_; }
  bool ExtremumsMarked() const { return extremumsMarked_; }

  QLabel* LPopravka = nullptr;
  QWidget* LeftDockPanel = nullptr;

 protected:
  float rollerFactor_ = 0;
  ComplexGraphParametrs chartParams_;
  TRComplexChart* chart_ = nullptr;
  QPointer<TRComplexValue> valuePanel_;
  // Global extremes of the chart (index 0 main, 6 first extra, 7 second extra).
  std::array<float, 8> maxima_{}, minima_{};
  std::array<double, 8> maxTimes_{}, minTimes_{};
  std::array<double, 8> markedMaxTimes_{}, markedMinTimes_{};
  bool extremumsMarked_ = false;

  // Source 11: the time chosen in the global-extremes window; others: the chart's clicked time,
  // the view centred on it when flag is set.
  void ChartClicked(int32_t source, int32_t flag) override;
  std::vector<TRBaseChart*> CursorCharts() const override;
  TRBaseChart* FollowedChart() const override;

  // Takes the extremes for marking and opens a global-extremes window with them in slot (the
  // global-extremes window's own by default), replacing the one the slot held.
  void ShowExtremumWindow(const GlobalExtremums& g);
  void ShowExtremumWindow(const GlobalExtremums& g, QPointer<TFInformaton2>& slot);
  // For a ShowCursorValues of a subclass that shows the values its own way.
  void RememberCursorTime(double time) { cursorTime_ = time; }

 private:
  void BuildForm();
  void ApplyRollerDiameter(int16_t diameter);
  QTimer* toolBarTimer_ = nullptr;
  QPointer<TFInformaton2> globalExtremumWindow_;
  // The time whose values the value panel showed last (the cursor's): a panel made anew shows the
  // values there.
  std::optional<double> cursorTime_;
  int32_t heldButtonTag_ = 0;
};
