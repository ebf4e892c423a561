// TMainForm: the main window of the measuring program. It reads the configuration store, makes
// one decoder per configured channel (CreateChannelDecoder) and, once it is shown, the channel
// windows (CreateChannelWindow) in an MDI area; it keeps the work protocol, the event list of the
// current channel and one indicator per channel, and it is the channel windows' host (IMainHost).
//
// Everything runs on the GUI thread. The channel windows reach it by IMainHost calls (among them
// ChannelStateChanged and SynchronizeCursors); the start-up preparation is a call the window queues
// to itself (MAIN_PREPARATION_Processor). Measuring and recording control (main_form_recording.cpp) and the
// menus with their commands (main_form_menus.cpp) are files of their own; the pulse thread, the about box and
// the zero-setting dialog are other parts of the program, and their hooks are marked.
//
// Size: about 140 member functions and 70 public fields, on purpose. Most functions are the
// handlers of the window's own actions and controls, one each (the menus, the tool bar, the
// indicators, the event list), and the host operations the channel windows call (IMainHost); the
// public fields are those actions, timers and panels under their design names, which the walk, the
// tests and the about box reach by name. The work itself is in parts of their own: the recorder
// and its stop (a request runner, main_form_recording.cpp), the work protocol and its writer, the
// pulse, the zero setting, the alarm port.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QSize>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channels/recording/config_store.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/host.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/window/fragment_save.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "transducer/alarm_port.h"
#include "transducer/channel_state.h"
#include "transducer/protocol_writer.h"
#include "transducer/save_dialogs.h"
#include "transducer/sync_pulse.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QGroupBox;
class QLabel;
class QMenu;
class QMdiArea;
class QMdiSubWindow;
class QSplitter;
class QTextEdit;
class QTimer;
class QTreeWidget;
class QWidget;
class IDeviceOwner;
class TRIndicator;
class TUSB_Manager;
struct USBDeviceEvent;
struct TGUID;

namespace platform {
class ModemLines;
class PostedMessage;
}  // namespace platform

namespace transducer {

class TWorkProtocol;

// The extra parameters of a channel that its decoder is told of when the channel dialog changes them.
struct DecoderExtraParameters {
  uint32_t FilterIndex = 0;
  uint8_t VneshnDatchSkor = 0;
  uint32_t SpeedMeasurementPeriod = 0;
  uint32_t MinimumSpeed = 0;
  static DecoderExtraParameters Of(const ChannelConfig& c) {
    return {c.FilterIndex, c.VneshnDatchSkor, c.SpeedMeasurementPeriod, c.MinimumSpeed};
  }
};

// What a test (or the program) may set before the window is built; the defaults are the
// program's own.
struct MainFormOptions {
  platform::RegistryHive* hive = nullptr;  // the current user's store when null
  std::filesystem::path programFolder;     // the running program's folder when empty
  std::filesystem::path programFile;       // the running program's file when empty (help language)
  std::function<QDateTime()> now;          // the local time (day folder, protocol lines)
  // Makes a channel window with the main window as its owner window and its host;
  // CreateChannelWindow when empty.
  std::function<TFBaseChannel*(QObject* hostWindow, IMainHost* host, ChannelConfig& config, int32_t index,
                               QWidget* parent)>
      makeWindow;
  // Alarm port: a device path in place of the COM number's, and the modem lines to switch
  // (the port's own when null).
  std::string alarmPortPath;
  platform::ModemLines* alarmLines = nullptr;
  // The review program started by "Просмотр файла"; programFolder/Review when empty.
  std::filesystem::path reviewProgram;
  // The recorder's file operations (the real files when null; also the completion's after a crash,
  // which may end after the window: the seam outlives TRequestRunner::JoinRetired) and the free
  // bytes of the archive folder's disk (statvfs when empty).
  archive::ArchiveFileIo* recorderIo = nullptr;
  std::function<int64_t(const std::string& folder)> archiveFreeSpace;
  // The work protocol's file operations (the real files when null) and the pauses of its writer.
  archive::ArchiveFileIo* protocolIo = nullptr;
  ProtocolWriterTiming protocolTiming;
  // The pulse thread's last step as it ends (TSynchronizationPulse's ending; nothing when empty).
  std::function<void()> pulseEnding;
};

class TMainForm : public QMainWindow, public IMainHost, public ISaveMeasurementHost, private IConfigStoreUi {
  Q_OBJECT

 public:
  explicit TMainForm(MainFormOptions options = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- IMainHost ---------------------------------------------------------------------------------
  THostSession& Session() override { return session_; }
  void AddProtocolLine(int32_t channel, std::string_view text, TColor colour) override;
  int32_t GoToEvent(int32_t eventIndex) override;
  void IndicatorClicked(int32_t channel) override { RIndicator1ButtonClick(channel); }
  // A channel window's own recording control: starts recording without a name.
  void StartZapis(int32_t fromWindow) override;
  void StopZapis() override { StopZapis(0.0); }
  void StepProgress(bool last) override;
  void SynchronizeCursors(int32_t channelIndex) override;
  // The indicator of the channel takes its window's state; the current channel's actions follow.
  void ChannelStateChanged(int32_t channelIndex) override;
  void EventListClear() override;
  void EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                    std::string_view comment) override;
  void EventListSetComment(int32_t row, std::string_view comment) override;
  bool ActionEnabled(HostAction action) const override;
  void SetActionEnabled(HostAction action, bool enabled) override;
  TFBaseChannel* ChannelWindow(int32_t channel) const override;
  TRIndicator* Indicator(int32_t channel) const override;

  // ---- Start-up and shutdown ---------------------------------------------------------------------
  void MAIN_PREPARATION_Processor();
  void ZapuskTimerTimer();
  void GotovoTimerTimer();
  // The close handler; false when the program goes on running.
  bool FormClose();
  // Closes as the close button does, answering Yes to the question (SIGINT, SIGTERM).
  void CloseAnsweringYes();
  // The archive's day folder of today (created when missing).
  // Makes the day's archive folder and reads the stored protocol (on the runner), then keeps the
  // protocol saved.
  void ReadStoredProtocol();
  // Builds the device-change record (path upper-cased, cut at 299 bytes) and hands it to the USB
  // manager when there is one. The manager's own device monitor is the source of arrivals and
  // removals; this is the window's path for a notification it is given.
  USBDeviceEvent SendMessageToUSB_Manager(uint32_t eventCode, const TGUID& interfaceClass,
                                          std::string_view path);
  void HelpContents1Execute();
  // The synchronisation pulse thread (NeedSynchro): started by the preparation, stopped when the
  // close goes ahead, before any channel window closes. The stop never waits for the thread: it is
  // joined by a job retired on a request runner, which the program's end joins
  // (platform::TRequestRunner::JoinRetired), never on the GUI thread; PulseEnding tells a stopped
  // thread that has not ended yet.
  void StartSynchronizationPulse();
  void StopSynchronizationPulse();
  TSynchronizationPulse* PulseThread() const { return pulseThread_.get(); }
  bool PulseEnding() const { return pulseEnded_ && !pulseEnded_->IsSet(); }
  // "О программе": the about box as a dialog (the first box of the run is the start-up splash).
  void N7AboutClick();
  // "О декодере" of a channel (1..8): its decoder's information, modally.
  void AboutDecoderClick(int32_t channel);

  // ---- Protocol, event list, indicators ---------------------------------------------------------
  void VisvIndicator();
  void InitEventListColumns();
  void IndicatorColourOf(int32_t channelIndex);  // IndicatorColour of the window of that channel
  void UpdateChannelActions();
  void RIndicator1ButtonClick(int32_t channel);
  void RIndicator1STKClick(int32_t channel);
  void AKanal1Execute(int32_t channel);
  void MigalkaTimer();
  void EventListClick();
  void EventListDblClick();
  void EventListPanelResize();
  // The event list's first three columns take columns pixels: the panel is at least as wide.
  void SetEventListBaseWidth(int columns);
  void CBUvRazradnostClick(bool checked);

  // ---- Measuring and recording control (main_form_recording.cpp) ---------------------------------
  // autoStart: 1 from the start-up's automatic start; it changes nothing of what is done.
  void StartMeasuring(int32_t autoStart = 0);
  void StopMeasuring();
  void PriostZapis(bool pause);
  // time: the stop event's time, 0 for now (CommonTimeSob).
  void StopZapis(double time);
  double CommonTimeSob();
  // ISaveMeasurementHost: the fragment save, as steps on the event loop.
  void SaveMeasurementToFile(const std::string& name, double begin, double end) override;
  void InterruptSave() override;
  void AStartZapisExecute() { StartZapis(0); }
  void APriostZapisExecute();
  void AUstSobExecute();
  void AClearDatExecute();
  void ANullExecute();
  void ASaveMeasurementsExecute();
  void AProsmotrExecute();
  void TimerZapisTimer() { APriostZapisExecute(); }

  bool MeasuringStartedByRecording = false;
  bool NamePromptOpen() const { return namePromptOpen_; }
  bool FragmentSaving() const { return fragmentSaving_; }
  // A recording's stop is being finished off the GUI thread ("Остановка записи…"): no recording
  // or fragment save starts and no second stop is taken until it has come back.
  bool RecordingStopping() const { return recorderStopping_; }
  // A recording's or fragment's saver is being prepared off the GUI thread (its folders, the
  // catalog, GlobalParametrs, the mark): the windows begin once it has come back. For a recording,
  // also until every channel's files and journal are on the disk: only then does the window say
  // that it records.
  bool RecordingStarting() const { return recorderStarting_ || channelsOpening_; }
  TDSaver* Saver() const { return saver_.get(); }
  const GlobalParametrs& GlobalParametrsRecord() const { return globalParametrs_; }
  // What the recorder's channels counted, taken just before the last saver went (channel 1..8 at
  // n - 1; all zero for a channel that did not record).
  const std::array<RecorderStats, kMaxChannels>& LastRecordingStats() const { return lastStats_; }
  // The experiment folder of the last recording or fragment (empty when none was made).
  const std::string& LastExperimentDirectory() const { return lastExperimentDirectory_; }
  // Recordings a crash left unfinished in the archive: completed at the start-up preparation on a
  // worker thread ("archive-recover"), each told by a protocol line when the result comes back.
  void CompleteInterruptedRecordings();
  // True once the result of the start-up's completion has come back to the window.
  bool InterruptedRecordingsChecked() const { return interruptedChecked_; }
  // True once the archive folder of this start is settled (ARXDIR as found, made, or the
  // fallback): looked at and made on the "recorder-stop" runner at the preparation, the question
  // about a missing folder asked between. A recording or fragment asked for before waits for it.
  bool ArchiveSettled() const { return archiveSettled_; }
  // The completion's worker has been started (it may still run).
  bool CompletionStarted() const { return recovery_ != nullptr; }
  const std::vector<ExperimentCompletion>& CompletedRecordings() const { return completedRecordings_; }
  TFSaveMeasurementDialog* SaveDialog() const { return saveDialog_; }

  QAction* AStartMeasur = nullptr;
  QAction* AStopMeasur = nullptr;
  QAction* AStartZapis = nullptr;
  QAction* APriostZapis = nullptr;
  QAction* AStopZapis = nullptr;
  QAction* AUstSob = nullptr;
  QAction* ASaveMeasurements = nullptr;
  QAction* AProsmotr = nullptr;
  QLineEdit* EEventLabel = nullptr;
  QLabel* PIdetZapis = nullptr;
  QTimer* TimerZapis = nullptr;

  // ---- Main menu, settings and channel commands (main_form_menus.cpp) ----------------------------
  void ASettingsExecute();
  void ASettingsKanExecute();
  void AKalibrovkaExecute();
  void AParamDatchExecute();
  void AAdminExecute();
  void ACalibrationFactorsExecute();
  void AManualOperationExecute();
  void AAboutDatchExecute();
  void AAboutDecoderExecute();
  void AReadConfigurationExecute() {}
  // Parameter hand-overs of ASettingsKanExecute still running on the channels' workers.
  int32_t PendingParameterHandOvers() const { return pendingHandOvers_; }

  // ---- View commands and window arrangement (main_form_menus.cpp) -------------------------------
  void MIPanelProtokolClick();
  void MISGSobitiaClick();
  void MIAllowableLewelsClick();
  void MIReviewModeClick();
  void MIBigPanelClick();
  void MISmallPanelClick() { MIBigPanelClick(); }
  void MILeftPanelClick() { MIBigPanelClick(); }
  void MITopPanelClick() { MIBigPanelClick(); }
  void AAutoScaleExecute();
  void AWindowMaximizedExecute();
  void APlaceInTwoRowExecute();
  // "Горизонтальная мозаика" (windows one above the other) and "Вертикальная мозаика" (side by
  // side), in channel order over the MDI area.
  void TileWindows(Qt::Orientation orientation);
  void SplitterBottomMoved();
  void FitWindowsAboveProtocol();
  // How the channel windows are placed. Every arrangement but the user's own follows the work
  // area: a change of the main window's size or of the protocol splitter places the windows
  // again. The shared arrangement (SharedGeometry) is the first start's; a tiling command sets
  // its own; moving or resizing a window by its frame, or cascading, leaves the placement to the
  // user. Kept with the view settings.
  enum class WindowArrangement : uint32_t {
    Manual = 0,
    Shared = 1,
    TileVertical = 2,
    TileHorizontal = 3,
    TwoRows = 4
  };
  WindowArrangement Arrangement() const { return arrangement_; }
  void ArrangeWindows();
  // The MDI area's visible part, in which the channel windows are placed.
  QSize MdiViewportSize() const;

  QMenu* MIzmereniya = nullptr;  // "Измерения"
  QMenu* MZapis = nullptr;       // "Запись в файл"
  QMenu* MNastroiki = nullptr;   // "Настройки"
  QMenu* MVid = nullptr;         // "Вид"
  QMenu* MWindow = nullptr;      // "Окно"
  QMenu* MHelp = nullptr;        // "Помощь"
  QAction* ASettings = nullptr;
  QAction* ASettingsKan = nullptr;
  QAction* AAdmin = nullptr;
  QAction* AAboutDatch = nullptr;
  QAction* AAboutDecoder = nullptr;
  QAction* AReadConfiguration = nullptr;
  QAction* HelpContents1 = nullptr;
  QAction* N7About = nullptr;  // "О программе"
  QAction* MIPanelProtokol = nullptr;
  QAction* MISGSobitia = nullptr;
  QAction* MIAllowableLewels = nullptr;
  QAction* MIReviewMode = nullptr;
  QAction* MIBigPanel = nullptr;
  QAction* MISmallPanel = nullptr;
  QAction* MITopPanel = nullptr;
  QAction* MILeftPanel = nullptr;
  QAction* AAutoScale = nullptr;  // also the tool button TBAutoScale
  QAction* AWindowCascade = nullptr;
  QAction* AWindowTileVertical = nullptr;
  QAction* AWindowTileHorizontal = nullptr;
  QAction* AWindowMinimizeAll = nullptr;
  QAction* AWindowArrange = nullptr;  // invisible
  QAction* AWindowMaximized = nullptr;
  QAction* APlaceInTwoRow = nullptr;
  QGroupBox* ProtocolPanel = nullptr;
  QSplitter* SplitterBottom = nullptr;  // between the MDI area (with the event list) and the protocol
  QSplitter* SplitterRight = nullptr;   // between the MDI area and the event list
  QMdiSubWindow* ChannelFrame(int32_t channel) const;

  // ---- State (read by tests and the other parts of the window) ----------------------------------
  bool Measuring = false;
  bool ProtocolLoadFailed = false;
  bool EnglishHelp = false;
  int32_t SavedWindowState = 0;
  TUSB_Manager* USBManager = nullptr;
  std::filesystem::path DayFolder;
  std::filesystem::path ProtocolFileName;
  // The file this run's protocol is kept in: ProtocolFileName, or the file beside it when the
  // stored protocol could not be read.
  std::filesystem::path ProtocolSaveFile;
  std::filesystem::path HelpFile;

  TWorkProtocol& Protocol() const { return *protocol_; }
  QTextEdit* REProtocol = nullptr;
  QTreeWidget* EventList = nullptr;
  QWidget* EventListPanel = nullptr;
  QMdiArea* MdiArea = nullptr;
  QCheckBox* CBUvRazradnost = nullptr;
  QAction* AKalibrovka = nullptr;
  QAction* ACalibrationFactors = nullptr;
  QAction* AParamDatch = nullptr;
  QAction* ANull = nullptr;
  QAction* AManualOperation = nullptr;
  QAction* AClearDat = nullptr;
  QAction* AExit = nullptr;
  QMenu* MAdministration = nullptr;  // "Администрирование": shown when CalibrationComputer is set
  std::array<QAction*, kMaxChannels> AKanal{};
  QTimer* ZapuskTimer = nullptr;
  QTimer* GotovoTimer = nullptr;
  QTimer* Migalka = nullptr;
  TAlarmPort& AlarmPort() { return alarm_; }
  // Channels in the order their decoders were made.
  const std::vector<int32_t>& DecoderOrder() const { return decoderOrder_; }
  // True once the close handler closed every channel window and each had released its decoder.
  bool DecodersClosed() const { return decodersClosed_; }
  int32_t StartupTicks() const { return startupTicks_; }
  bool SplashShown() const { return splashShown_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // IConfigStoreUi: boxes titled with the window's caption.
  void Warning(std::string_view text) override;
  bool Confirm(std::string_view text) override;

  void BuildWidgets();
  // main_form_menus.cpp: the menu bar in its order, the view and window commands.
  void BuildMenus();
  void ApplyStoredView(const StoredView& view);
  // Places the windows once the event loop turns (coalesces the resizes of one change).
  void ScheduleArrangement();
  // Applies a tiling: its arrangement is kept and followed from now on.
  void PlaceWindows(WindowArrangement arrangement);
  bool WatchChannelFrame(QMdiSubWindow* frame, QEvent* e);
  // Hands the changed extra parameters to the channel's decoder on its worker.
  void HandParametersToDecoder(IDeviceOwner& window, const DecoderExtraParameters& before,
                               const DecoderExtraParameters& after);
  // Raises administrator mode when it is not set; true when it is set afterwards (the
  // "Администрирование" menu is then shown).
  bool EnsureAdministratorMode();
  // Channels 1..KolKan, those with a transducer identifier first (decoders and windows alike).
  std::vector<int32_t> CreationOrder() const;
  void CreateDecoders();
  void CreateWindows();
  // The window of channel n into the work area (GUI thread; also late, once a remote channel's
  // server has told what it serves).
  void AddChannelWindow(int32_t n, TFBaseChannel* window);
  void SelectFirstWindowChannel();
  void LoadViewSettings();
  void SaveViewSettings();
  // The archive folder of this start (ARXDIR) settled off the GUI thread; then the day folder, the
  // stored protocol and the completion after a crash, and what waited for it.
  void CheckArchiveFolder();
  void ArchiveFolderSettled(const std::string& configured, const std::string& settled);
  void WhenArchiveSettled(std::function<void()> command);
  void SelectHelpFile();
  // main_form_recording.cpp: the measuring and recording actions and their tool bar (the menus
  // take them from there).
  void BuildMeasuringActions();
  // Takes the keys of the window's actions off a channel frame's system menu (its "Close" has
  // Ctrl+F4, the pause key: with both, Qt would fire neither).
  void FreeWindowShortcuts(QMdiSubWindow* frame);
  void SetRecordingPanel(const char* text, TColor colour);
  // A notice of the recorder of recording `serial` (recordingSerial_ when it was made).
  void RecorderNoticeArrived(const RecorderNotice& notice, uint64_t serial);
  // The channels of recording `serial` have their files on the disk: the window says it records.
  void RecordingChannelsBegun(uint64_t serial);
  void SetRecorderSink(TDSaver& saver);
  // A write of the protocol file failed (the writer keeps the lines and tries again): a red line.
  void ProtocolWriteFailed(const std::filesystem::path& file, int error);
  void InterruptedRecordingsCompleted(std::vector<ExperimentCompletion> done);
  // Hands the saver to a recorder-stop job (with a fragment's writers, run first); its result
  // comes back to RecorderStopped.
  void FinishSaverOffThread(std::vector<fragmentsave::FragmentWriterFn> writers = {});
  // failed: a write of the recording failed (a fragment's dialog then says so).
  void RecorderStopped(const std::array<RecorderStats, kMaxChannels>& stats, bool fragment, bool failed);
  // The saver of a recording or fragment with its own copy of globalParametrs_ (the copy goes with
  // the saver to the jobs that prepare and finish it); its file work is the host's.
  std::shared_ptr<TDSaver> MakeSaver(std::string_view name);
  // Runs the saver's Prepare on the recorder-start runner; begin(saver) on the GUI thread when it
  // has made the experiment folder, else a red line and a box (and the save dialog told).
  void PrepareSaverOffThread(std::shared_ptr<TDSaver> saver,
                             std::function<void(std::shared_ptr<TDSaver>)> begin);
  // A start whose saver is still being prepared is given up (a close, measuring stopped).
  void CancelRecordingStart();
  // The saver is ready: measuring starts if it was off, and the recording begins once every
  // measuring device has started or failed its start (RecordingDevicesStarted), or at the latest
  // after Timeouts::recordingDeviceStartMs.
  void BeginRecording(std::shared_ptr<TDSaver> saver);
  // A measuring channel's device has neither started nor failed its start.
  bool DeviceStartsPending() const;
  // A device's start came or failed (or the wait is over): the recording held for it begins, the
  // devices not started named in the protocol.
  void RecordingDevicesStarted(uint64_t start, bool waitOver);
  // The measuring channels whose devices have not started, in red: the start failed, or not yet.
  void NameDevicesNotStarted();
  void BeginRecordingNow(std::shared_ptr<TDSaver> saver);
  void BeginFragmentSave(std::shared_ptr<TDSaver> saver, double begin, double end);
  // Ends a recording or a fragment save at once, windows first (closing and destruction).
  void EndRecordingNow();
  void SaveFragmentStep(size_t windowIndex);
  void FinishFragmentSave();
  void ApplyWindowState(int32_t state);
  ChannelStateFlags FlagsOf(int32_t channelIndex) const;
  QString Caption() const;
  QDateTime Now() const;

  MainFormOptions options_;
  THostSession session_;  // this window's state its channel windows read and change
  platform::RegistryHive& hive_;
  std::unique_ptr<TWorkProtocol> protocol_;
  std::array<TFBaseChannel*, kMaxChannels> windows_{};
  std::array<QMdiSubWindow*, kMaxChannels> subWindows_{};
  std::array<TRIndicator*, kMaxChannels> indicators_{};
  std::array<QAction*, kMaxChannels> indicatorActions_{};  // the tool bar shows or hides these
  std::array<TColor, kMaxChannels> shownColours_{};
  std::map<HostAction, QAction*> hostActions_;
  std::vector<std::string> pendingLines_;  // channel lines of the decoder factory, until the protocol exists
  std::vector<int32_t> pendingLineChannels_;
  std::vector<int32_t> decoderOrder_;
  TAlarmPort alarm_;
  int32_t closeAttempts_ = 0;
  std::unique_ptr<SynchronizationTicker> syncTicker_;
  std::unique_ptr<TSynchronizationPulse> pulseThread_;  // after the ticker: it goes first
  std::shared_ptr<const platform::Event> pulseEnded_;   // of the stopped pulse thread
  int32_t startupTicks_ = 0;
  int32_t blinkCounter_ = 0;
  int eventListBaseWidth_ = 0;
  bool answerYes_ = false;
  bool closed_ = false;
  bool prepared_ = false;
  bool splashShown_ = false;
  bool decodersClosed_ = false;
  // The bottom of the MDI area's viewport as last seen (valid after the first start-up tick).
  int splitterBottom_ = 0;
  bool splitterBottomValid_ = false;
  WindowArrangement arrangement_ = WindowArrangement::Shared;
  bool arranging_ = false;           // the program itself is placing the windows
  bool arrangementPending_ = false;  // a placement is queued for the next turn of the event loop
  bool windowGrabbed_ = false;       // a channel window's frame is held by the mouse
  int32_t pendingHandOvers_ = 0;

  // Measuring and recording control.
  std::shared_ptr<TDSaver> saver_;
  std::shared_ptr<GlobalParametrs> saverParametrs_;  // what saver_ writes, a copy of globalParametrs_
  bool recorderStopping_ = false;
  bool recorderStarting_ = false;
  // The recording's channels are making their files: "Идет запись в файл" and "Начало записи в
  // файл" wait for the saver's notice that they are on the disk.
  bool channelsOpening_ = false;
  uint64_t startSerial_ = 0;  // one per start prepared, so a start given up knows its late result
  // A recording's saver, ready, while the devices' measuring starts are still on their way.
  std::shared_ptr<TDSaver> devicesAwaited_;
  std::string fragmentFailure_;  // the failure's text of the fragment save under way
  // The recordings' stops and fragments, written off the GUI thread ("recorder-stop": retired
  // jobs, which write their files whole even when the window goes; the protocol writer's end, too);
  // its token is also the way back of the recorder's notices, of the protocol writer's failures and
  // of the settings writer's result. Cancelled first as the window goes, so nothing reaches it
  // afterwards.
  std::unique_ptr<platform::TRequestRunner> recorderStops_ =
      std::make_unique<platform::TRequestRunner>(this, "recorder-stop");
  uint64_t recordingSerial_ = 0;     // one per saver made, so a late notice knows its recording
  GlobalParametrs globalParametrs_;  // zeroed with the window; what the recorder writes
  std::array<RecorderStats, kMaxChannels> lastStats_{};
  std::string lastExperimentDirectory_;
  TFSaveMeasurementDialog* saveDialog_ = nullptr;
  bool namePromptOpen_ = false;
  bool stoppingMeasuring_ = false;
  bool fragmentSaving_ = false;
  bool fragmentInterrupted_ = false;
  double fragmentBegin_ = 0;
  double fragmentEnd_ = 0;
  std::vector<TFBaseChannel*> fragmentWindows_;
  std::vector<fragmentsave::FragmentWriterFn> fragmentWriters_;  // the windows' copies, for the job
  // "Прервать" for the job (between two windows' samples).
  std::shared_ptr<std::atomic<bool>> fragmentCancel_ = std::make_shared<std::atomic<bool>>(false);
  // Completion of interrupted recordings (a close cancels it; the experiment under way is finished).
  std::vector<ExperimentCompletion> completedRecordings_;
  bool interruptedChecked_ = false;
  bool archiveSettled_ = false;
  StoredView storedView_;  // Vid as the constructor read it (before the window is shown)
  std::vector<std::function<void()>> afterArchiveSettled_;   // recordings asked for before it
  std::unique_ptr<platform::TRequestRunner> recovery_;       // the completion after a crash
  std::unique_ptr<platform::TRequestRunner> recorderStart_;  // a saver's file work at the start
  std::unique_ptr<platform::TRequestRunner> probeRunner_;    // asks the remote channels' servers
};

// SIGINT and SIGTERM close the main window as the close button does, answering Yes. Install()
// before the QApplication exists (signals that arrive earlier wait); Attach() once the window is
// there.
class TerminationSignals {
 public:
  static bool Install();
  static void Attach(TMainForm& form);
};

}  // namespace transducer
