// TFComponentChannel: what the single- and multi-component channel windows (single_component.h,
// multi_component.h) have alike, between TFBaseChannel and them: the head's labels and what they
// show (name, type, identifier, averaging factor, temperature), the navigator in its slot, the
// tool bar's shared buttons (time and value axes, navigator, save, print) with the folder a chart
// was last saved to, the cursor sources of OnChartClick that are not a chart of the window
// (navigator, value table, double click), the time line and Ctrl measuring across
// the window's charts, the print title and the choice of GoToEvent. Each window builds its own form and fills
// these in; its charts answer the rest.
//
// Its charts, frames, panels and tool windows tell it what happened to them as its IChartOwner
// (channels/chart_owner.h): the cursor's sources and the event list are answered here, the rest by
// each window, which answers every call (an empty body says why it has nothing to do). It is also
// their ICursorTimeSink, set on each chart and the navigator as they are made: a double click's
// cursor time goes at once into its host's session.
//
// It is the window's view (IChannelView, channels/window/channel_view.h), set at construction:
// the head's operations and the navigator are here, the charts' and panels' in each window. The
// operations one family of windows has nothing to do for are empty here, each saying why; the
// live and review forms override them.
//
// GUI thread only (PeredatDannye and PeredatSkorost: the reading thread, see channel_view.h).
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/chart_owner.h"
#include "channels/window/base_channel.h"
#include "platform/qt/request_runner.h"

class QAction;
class QFrame;
class QLabel;
class QTimer;
class QToolBar;
class TRBaseChart;
class TRNavigatorPanel;

class TFComponentChannel : public TFBaseChannel,
                           public IChannelView,
                           public IChartOwner,
                           public ICursorTimeSink {
  Q_OBJECT

 public:
  // The tool bar's first buttons, alike in both windows and in this order; each window numbers
  // its own buttons on from kSharedToolButtons.
  enum SharedToolButton {
    TBLeft,
    TBPrevHoris,
    TBNextHoris,
    TBRight,
    TBPlusHoris,
    TBMinusHoriz,
    TBNullHoris,
    TBBottom,
    TBPrevVert,
    TBNextVert,
    TBTop,
    TBPlusVert,
    TBMinusVert,
    TBNullVert,
    TBNavigator,
    TBSaveGraph,
    TBPrintGraph,
    kSharedToolButtons
  };

  TFComponentChannel(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                     QWidget* parent = nullptr);
  ~TFComponentChannel() override;

  // ---- Head ------------------------------------------------------------------------------------
  // Name, type, upper-case identifier and averaging factor into the head's labels.
  void ShowTransducerInfo() override;
  // The averaging factor of the samples the window shows ("КУ"): a remote channel's is its
  // server's, once known; any other channel's is its parameter record's.
  uint32_t ShownAveragingFactor() const;
  // The temperature labels (and the line before them, where the window has one) are shown when
  // TemperatureByte carries a temperature, which they then show.
  void InitTemperature() override;
  void ShowTemperature(float temperature) override;
  // "Канал <n>,  <name> <type>,  ID=<identifier>" from the head.
  QString PrintTitle() const;

  // ---- Events and cursor -----------------------------------------------------------------------
  void SelectEventInList(int32_t index) override;
  // The last event numbered up to `number` is selected; the cursor goes to the first event with
  // exactly that number, or to defaultTime. 1 when there is such an event.
  int32_t GoToEvent(int32_t number, double defaultTime) override;
  // From the navigator: its clicked time; from the value table: GetExternalCursorTime; any other
  // source goes to ChartClicked. Nothing while the cursor is not allowed.
  void OnChartClick(int32_t source, int32_t flag) override;
  // The click, then the host is asked to bring the other windows' cursors to this one's.
  void OnChartDblClick(int32_t source, int32_t flag) override;
  // ---- ICursorTimeSink: a chart's or the navigator's double click, into the host's session ----
  void SetSynchroCursorTime(double time) override;
  // The time of a value-table click (the review program's windows replace it).
  virtual double GetExternalCursorTime() { return 0.0; }
  void ShowTimeLine(double time);
  void HideCursor(int32_t) override;
  // Ctrl pressed (phase 0) at chart pixel x: the cursor charts measure and the mouse is followed
  // every kMouseFollowMs from the followed chart's point at x; released (phase 2): it ends. Not
  // while the cursor is not allowed.
  void OnChartCtrlKey(int32_t x, int32_t phase) override;
  static constexpr int kMouseFollowMs = 20;
  // One step of mouse following at pixel x of the followed chart (the timer reads the mouse).
  virtual void MeasureStep(int x) = 0;
  QTimer* MouseActivityTimer() const { return mouseActivityTimer_; }

  // ---- Tool bar --------------------------------------------------------------------------------
  void EnableToolBar(int32_t on) override;
  QAction* Action(int button) const { return actions_[size_t(button)]; }
  QToolBar* ToolBarForChannel() const { return toolBar_; }
  // Saves the window's chart (see the windows): drawn now, the file written off the GUI thread
  // (WriteChartFile); true when the chart was drawn for a file of a known kind, whose folder then
  // becomes the folder last used.
  virtual bool SaveGraphFile(const QString& fileName, int filterIndex) = 0;
  const QString& LastSaveFolder() const { return saveFolder_; }
  // Charts drawn and not yet on disk.
  int SavingCharts() const { return savingCharts_->load(); }
  // The files the charts of the saves from now on are written through (null: the real files; not
  // owned, it outlives the windows' runners); tests hold or fail the disk with it. Returns the
  // previous one.
  static archive::ArchiveFileIo* SetChartFileIo(archive::ArchiveFileIo* io);

  // ---- Parts -----------------------------------------------------------------------------------
  void CreateNavigatorPanel() override;

  // ---- What the window by itself has nothing to do for --------------------------------------------
  // Measuring, the device and its dialogs are the live forms' (single_dynamic, multi_dynamic); the
  // review forms and the windows by themselves have no decoder.
  int32_t StartMeasuringKanala(int32_t) override { return 0; }  // no decoder to measure with
  int32_t StopMeasuringKanala(int32_t) override { return 0; }   // nothing measures
  void ShowCorrectionDialog() override {}                       // no transducer to correct
  void ShowCalibrationDialog() override {}                      // no transducer to calibrate
  void ShowCalibrationFactors() override {}                     // no transducer to calibrate
  void ShowAboutTransducer() override {}                        // no transducer to ask
  void UpdateOpenDialogs() override {}                          // no device dialogs are opened
  void RefreshValueCaptions() override {}  // only the live single-component form names its extra quantity
  int32_t SaveMeasurementResults(double, double) override { return 0; }  // no measured data held
  int32_t GetPointCount() override { return 0; }                         // no measured data held
  void ControlButtonPressed() override {}    // only the one-component live window has the button
  void ControlButtonReleased() override {}   // (see ControlButtonPressed)
  void ControlButton2Pressed() override {}   // (see ControlButtonPressed)
  void ControlButton2Released() override {}  // (see ControlButtonPressed)
  void ApplyWiFiInfo() override {}           // only the multi-component live window has Wi-Fi units
  void ShowCorrections() override {}         // only the one-component live window shows corrections
  // The open's result and the accepted service information need nothing more of these windows: the
  // live forms go on from CHANNEL_PREPARATION_Processor, whose message the host posts.
  void DecoderOpened(int32_t) override {}
  void AfterServiceInfoAccepted() override {}
  // Whoever makes a window by itself prepares it (the tests); the live and review forms override.
  void CHANNEL_PREPARATION_Processor() override {}
  // No live data path: the live forms override (reading thread).
  void PeredatDannye(DecoderDataRecord*) override {}
  void PeredatSkorost(double, float, float) override {}
  // Only the review forms have a channel file and redraw from it.
  void CloseDataFile() override {}
  int32_t ChartReflection() override { return 0; }
  // Only the multi-component window has a time strip and gyro values; only the one-component
  // window has an extra quantity of its own.
  int32_t ShowCursorTime(double) override { return 0; }
  void GyroValueReflection(double, std::span<const float>) override {}
  void SetExtraQuantity() override {}
  // The one-component window by itself has only its chart, which fills it; its live and review
  // forms lay their panels out (the multi-component window arranges its frames).
  void ArrangeComponents(int32_t) override {}
  TRNavigatorPanel* Navigator() const { return navigator_; }

  // The temperature byte of the service information (set by the service-information decoding).
  uint8_t TemperatureByte = 0;

  QLabel* LNameDat = nullptr;
  QLabel* LTip = nullptr;
  QLabel* LNom = nullptr;
  QLabel* LKU = nullptr;
  QLabel* LTemper = nullptr;
  QLabel* LabelTemperatura = nullptr;
  QFrame* BevelTemperature = nullptr;  // the single-component window's only
  QWidget* TopDockPanel = nullptr;
  QWidget* PanelForSensors = nullptr;

 protected:
  // A click on a chart of the window itself (or another source of its own).
  virtual void ChartClicked(int32_t source, int32_t flag) = 0;
  // The charts the time line and measuring act on, and the one whose points the mouse follows
  // (null: none yet).
  virtual std::vector<TRBaseChart*> CursorCharts() const = 0;
  virtual TRBaseChart* FollowedChart() const = 0;
  // The mouse-following timer (MouseActivityTimer), made by the window's form.
  void MakeMouseActivityTimer();
  // A follow step on chart at pixel x: the index of its next point from the last one in the
  // direction the mouse moved, which becomes the last one; none when x is unchanged or no point
  // lies there.
  std::optional<int32_t> FollowMouse(TRBaseChart& chart, int x);
  // TBNavigator shows or hides the navigator's slot, TBSaveGraph asks for a file and saves the
  // chart into it; true when the button was one of these.
  bool SharedToolButtonClick(int button);
  // After a chart was written to `fileName`: its folder is the one the save dialog opens next.
  void ChartSavedTo(const QString& fileName);
  // Writes a chart's bytes as the whole file on the window's runner ("chart-save", made by the
  // first save; also after the window has gone), never on the GUI thread; a failure is logged.
  void WriteChartFile(const QString& fileName, QByteArray bytes);

  TRNavigatorPanel* navigator_ = nullptr;
  QWidget* navigatorSlot_ = nullptr;  // the navigator goes here when created
  QToolBar* toolBar_ = nullptr;
  std::vector<QAction*> actions_;  // one a button, sized by the window

 private:
  QString saveFolder_;
  std::shared_ptr<std::atomic<int>> savingCharts_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<platform::TRequestRunner> chartFiles_;
  QTimer* mouseActivityTimer_ = nullptr;
  int32_t lastMouseX_ = 0;
  int32_t pointIndex_ = 0;
};
