// review::TMainForm: the main window of the review program, an MDI frame that holds one static
// channel window per recorded channel of the open experiment, the event list of the current
// channel, a strip of eight channel indicators and a panel with the experiment's identity. It is
// the channel windows' host (IMainHost). Everything runs on the GUI thread but the file work: the
// opening's reading (a request runner of its own, as each channel window has for its preparation),
// the completion after a crash, the exports (their session) and the settings' write (the
// registry's writer thread).
//
// Boxes and modal dialogs go through platform::ShowMessage / RunModal, so tests answer them. The
// help file is opened through a replaceable opener (SetHelpOpener).
//
// Size: 111 member functions and 83 data members (besides 1 static constant), counted as
// TFBaseChannel's are (channels/window/base_channel.h: clang's AST of the class, every declared
// function, the constructor and destructor included, the 5 functions Q_OBJECT adds not). 19
// functions override a base: 16 host operations the channel windows call (IMainHost), Qt's 2
// events and the destructor. Most of the others are the handlers of the window's actions and
// controls, one each, and the accessors tests and the channel windows read. 49 data members are
// public: the widgets, menus and actions the tests reach. Opening an experiment, the exports, the
// archive's clean-up and the completion after a crash are parts of their own.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/host.h"
#include "decoders/decoder_differences.h"
#include "platform/qt/request_runner.h"
#include "review/experiment.h"
#include "review/review_settings.h"
#include "review/start_conversion.h"
#include "review/static_window_factory.h"

class QAction;
class QActionGroup;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeWidget;

class TRArchiveService;

namespace review {

// Opens a help file; false when it could not be opened. The default asks the desktop to open it.
using HelpOpener = std::function<bool(const QString& file)>;
HelpOpener SetHelpOpener(HelpOpener opener);  // an empty function restores the default

struct MainFormOptions {
  // The program file whose language value is read and whose folder holds the help files and
  // gives SourcePath; empty: the running program.
  std::string programPath;
};

class TMainForm : public QMainWindow, public IMainHost {
  Q_OBJECT

 public:
  explicit TMainForm(MainFormOptions options = {}, QWidget* parent = nullptr);
  ~TMainForm() override;

  static constexpr char kCaption[] = "Программа просмотра записей измерений";

  // ---- Start-up and closing ---------------------------------------------------------------------
  // The store's values read in the constructor (Vid and the language key after them), before the
  // window is on screen.
  void ReadGlobalSettings();
  void MAIN_PREPARATION_Processor();
  void LoadViewSettings();
  void SaveViewSettings();
  void FormClose();

  // ---- Commands ---------------------------------------------------------------------------------
  // "Открыть новый эксперимент": the picker, then the windows of the previous experiment are
  // closed and freed, the picked experiment's folders and records are read on the window's runner
  // ("review-open", through the archive's file seam), and when they come back one channel window
  // per recorded channel is made; the opening ends as soon as every window is prepared (each window
  // reads its own files on a runner of its own and tells EndOpeningWhenReady); GotovoTimer bounds
  // the wait for one that is not. The picked experiment's folder missing gives the box "Не удалось
  // найти указанный каталог архива".
  void OpenExperiment();
  // The records read on the runner into the channel tables, and the windows made; false when
  // GlobalParametrs could not be read whole (its box is shown), and then no window is made.
  bool ReadExperimentFiles(ExperimentOpening& opened);
  // Makes channel index's (0..7) window of the kind its records name and enters it in the slot.
  void CreateChannelWindow(int32_t index);
  // The saved places of the windows just made, fitted to this MDI area together before each
  // window takes its own (platform::FittedChildLayout): a layout saved in a larger main window
  // comes back scaled down as a whole, no window over another's title bar.
  void FitSavedLayout();
  // The shown windows' layout fitted again where a window is smaller than the size at which its
  // charts and panels can be read, now that the windows are laid out; again: measured once more
  // after the fitting.
  void FitShownLayout(bool again = true);
  // Every 200 ms while an experiment opens: ends the opening once every window is prepared, or at
  // the tenth tick.
  void GotovoTimerTimer();
  // Ends the opening at once when it is still open, the main window is the active window and
  // every channel window is prepared.
  void EndOpeningWhenReady();
  // The creator of the channel windows (the default one when empty); returns the previous one.
  ChannelWindowCreator SetWindowCreator(ChannelWindowCreator creator);
  void AArchiveServicingExecute();
  void AConversionExecute();
  void AWindowMaximizedExecute();
  void APlaceInTwoRowExecute();
  void AKanalExecute(int32_t channel);
  void AGridPanelExecute();
  void ALeftPanelExecute();
  void ATopPanelExecute();
  void MIBigPanelClick();
  void MISmallPanelClick();
  void AAutoScaleExecute();
  void MIAllowableLewelsClick();
  void MISGSobitiaClick();
  void HelpContents1Execute();
  // The windows in cascade, the current channel's in front (CascadeFrames).
  void AWindowCascadeExecute();
  void AWindowTileVExecute();
  void AWindowTileHExecute();
  void AWindowMinimizeAllExecute();
  void AWindowArrangeExecute();

  // ---- Channels, indicators, events -------------------------------------------------------------
  void RIndicator1ButtonClick(int32_t channel);
  void MigalkaTimer();
  void RefreshIndicators();
  void EventListClick();
  void EventListDblClick();
  // A window placed its cursor by a double click: every window but the sender's moves its cursor to
  // the shared cursor time (IMainHost::SynchronizeCursors).
  void SynchronizeCursorsOf(int32_t channelIndex);
  // The splitter moved to `position` (the MDI client's right edge): windows are fitted to it.
  void SplitterRightMoved(int position);

  // Enters a static window into the slot of its channel (1..8) as an MDI child and shows it; the
  // window is owned by the MDI area. Null empties the slot (the window is freed).
  void SetChannelWindow(int32_t channel, TFBaseChannel* window);
  // The end of opening an experiment: shows and activates the lowest channel's window, refreshes
  // the indicators, uncovers the client area, starts following the active window and enables the
  // view and window menus and the tool buttons from the export button on.
  void ShowExperiment();

  // ---- IMainHost ---------------------------------------------------------------------------------
  THostSession& Session() override { return session_; }
  void AddProtocolLine(int32_t channel, std::string_view text, TColor colour) override;
  int32_t GoToEvent(int32_t row) override;
  void IndicatorClicked(int32_t channel) override { RIndicator1ButtonClick(channel); }
  void StartZapis(int32_t) override {}
  void StopZapis() override {}
  void StepProgress(bool) override {}
  void SynchronizeCursors(int32_t channelIndex) override { SynchronizeCursorsOf(channelIndex); }
  // A recorded channel's state does not change while it is shown: the indicators are set when the
  // experiment opens.
  void ChannelStateChanged(int32_t) override {}
  void EventListClear() override;
  void EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                    std::string_view comment) override;
  void EventListSetComment(int32_t row, std::string_view comment) override;
  bool ActionEnabled(HostAction) const override { return false; }
  void SetActionEnabled(HostAction, bool) override {}
  TFBaseChannel* ChannelWindow(int32_t channel) const override;
  TRIndicator* Indicator(int32_t channel) const override;

  // ---- State --------------------------------------------------------------------------------------
  int32_t CurrentChannel() const;
  QMdiSubWindow* SubWindow(int32_t channel) const;
  const std::string& SourcePath() const { return sourcePath_; }
  const std::string& ArchiveFolder() const { return arxdir_; }
  // The archive folder has been checked (and the fallback made where it was missing) on the runner.
  bool ArchiveChecked() const { return archiveChecked_; }
  bool LiftMachine() const { return liftMachine_; }
  bool EnglishHelp() const { return englishHelp_; }
  const QString& HelpFile() const { return helpFile_; }
  bool AutoScale() const { return autoScale_; }
  bool NoFilter() const { return noFilter_; }
  bool GridChecked() const { return gridPanel_; }
  bool BigChecked() const { return bigPanel_; }
  bool LeftChecked() const { return leftPanel_; }
  int32_t ChannelCount() const { return channelCount_; }
  void SetChannelCount(int32_t count) { channelCount_ = count; }
  const ExperimentInfo& Experiment() const { return experiment_; }
  // The open experiment: its catalog entry, folder, channel count (KolKan) and level-0 factor.
  void SetOpenExperiment(const ExperimentInfo& info, std::filesystem::path folder, int32_t channelCount,
                         int32_t kuz);
  const std::filesystem::path& ExperimentFolder() const { return experimentFolder_; }
  const std::filesystem::path& DayFolder() const { return dayFolder_; }
  int32_t KUZ() const { return kuz_; }
  double AxisMax() const { return axisMax_; }
  int32_t ReadinessCounter() const { return readiness_; }
  // True from the pick until GotovoTimer ends the opening (the records' reading included).
  bool Opening() const;
  // The picked experiment's folders and records are being read on the runner.
  bool ReadingRecords() const { return readingRecords_; }
  // Runs job on the runner of the opening, after what it reads now and before what it reads next,
  // even when the window goes meanwhile (the windows' view bytes written back at their close).
  void RetireFileWork(std::function<void()> job) {
    if (opening_) opening_->Retire(std::move(job));
  }
  // The file operations the experiment's files are read through, by the opening and the windows
  // (null: the real files; not owned, outlives the windows and the program's last join).
  void SetArchiveFileIo(archive::ArchiveFileIo* io) { archiveIo_ = io; }
  archive::ArchiveFileIo* ArchiveIo() const { return archiveIo_; }
  // Recordings a crash left unfinished in an archive folder that a browser frame lists are
  // completed on a worker thread ("archive-recover"), once per folder and run; the frame lists
  // again when entries were added, and a box tells of an experiment that could not be completed.
  void CompleteInterruptedRecordings(TRArchiveService& frame, const std::string& folder);
  // True once the completion for the folder has come back to the window.
  bool InterruptedRecordingsChecked(const std::string& folder) const {
    return checkedFolders_.count(folder) != 0;
  }
  // The channel records read for channel n (1..8).
  const ChannelConfig& ChannelRecord(int32_t channel) const {
    return configs_[static_cast<size_t>(channel - 1)];
  }
  const DecoderDifferences& ChannelDifferences(int32_t channel) const {
    return differences_[static_cast<size_t>(channel - 1)];
  }
  // What the export dialog needs of the open experiment and its windows.
  ExportSource ExportSourceNow() const;
  bool AllowableLevelsVisible() const;
  // The places of the MDI children as APlaceInTwoRow computes them.
  TwoRowArea TwoRowAreaNow() const;

  // ---- Components (names as in the designed form) -------------------------------------------
  QToolBar* TBUpravl = nullptr;
  QWidget* TopPanel = nullptr;  // experiment panel and indicator strip above the client area
  QWidget* PReviewPanel = nullptr;
  QLabel* LDate = nullptr;
  QLabel* LTimeStart = nullptr;
  QLabel* LTimeStop = nullptr;
  QLabel* LNumber = nullptr;
  QLabel* LName = nullptr;
  QLabel* LKUZ = nullptr;
  std::array<TRIndicator*, kMaxChannels> RIndicator{};
  QSplitter* SplitterRight = nullptr;
  QWidget* ClientPanel = nullptr;
  QMdiArea* MdiArea = nullptr;
  QWidget* PCover = nullptr;
  QWidget* EventListPanel = nullptr;
  QTreeWidget* EventList = nullptr;
  QTimer* GotovoTimer = nullptr;
  QTimer* Migalka = nullptr;

  QMenu* MFile = nullptr;
  QMenu* MView = nullptr;
  QMenu* MWindow = nullptr;
  QMenu* MHelp = nullptr;
  QMenu* MIShowChannel = nullptr;  // "Показать канал..."
  QMenu* MIPanelSize = nullptr;
  QMenu* MIPanelPlace = nullptr;

  QAction* ANewObj = nullptr;
  QAction* AConversion = nullptr;
  QAction* AArchiveServicing = nullptr;
  QAction* MIExit = nullptr;
  QAction* AWindowMaximized = nullptr;
  QAction* AWindowCascade = nullptr;
  QAction* AWindowTileV = nullptr;
  QAction* AWindowTileH = nullptr;
  QAction* AWindowMinimizeAll = nullptr;
  QAction* AWindowArrange = nullptr;
  QAction* APlaceInTwoRow = nullptr;
  std::array<QAction*, kMaxChannels> AKanal{};
  QAction* AGridPanel = nullptr;   // tool button TBGridPanel and the table-mode menu item
  QAction* ALeftPanel = nullptr;   // tool button TBLeftPanel
  QAction* ATopPanel = nullptr;    // tool button TBTopPanel
  QAction* MILeftPanel = nullptr;  // position menu items
  QAction* MITopPanel = nullptr;
  QAction* MIBigPanel = nullptr;
  QAction* MISmallPanel = nullptr;
  QAction* AAutoScale = nullptr;  // tool button TBAutoScale and MIAutoScale
  QAction* MIAllowableLewels = nullptr;
  QAction* MISGSobitia = nullptr;
  QAction* HelpContents1 = nullptr;
  QAction* N7About = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildClientArea();
  void ChooseHelpFile();
  void CheckArchiveFolder();
  // Runs command once the archive folder has been checked (at once when it has been).
  void WhenArchiveChecked(std::function<void()> command);
  void ShowRegistryWarning(const QString& text);
  // Menu checks and tool-button states from the view flags.
  void SyncViewControls();
  void ApplyValueDisplay();
  void SetToolButtonsFromExportEnabled(bool enabled);
  // The "Вид" and "Окно" menus, "Показать канал..." and the commands from the export button on.
  void SetReviewingCommandsEnabled(bool enabled);
  void ShowExperimentPanel();
  // The opening's records have come back (GUI thread).
  void ExperimentRead(ExperimentOpening opened);
  void FitWindows(int position);
  // The vertical (side by side) or horizontal (stacked) mosaic of the windows not minimised.
  void TileWindows(bool sideBySide);
  template <typename F>
  void ForEachWindow(F&& f) const;
  bool EveryWindowPrepared() const;

  MainFormOptions options_;
  THostSession session_;  // this window's state its channel windows read and change
  std::string sourcePath_;
  std::string arxdir_;
  // Vid as the constructor read it (before the window is shown); LoadViewSettings applies it.
  ReviewView storedView_;
  KeyState storedViewState_ = KeyState::Missing;
  bool liftMachine_ = false;
  bool englishHelp_ = false;
  QString helpFile_;
  bool autoScale_ = false;
  bool noFilter_ = false;
  bool gridPanel_ = false;
  bool bigPanel_ = true;
  bool leftPanel_ = true;
  int32_t channelCount_ = 0;
  ExperimentInfo experiment_{};
  std::filesystem::path experimentFolder_;
  int32_t kuz_ = 1;
  std::vector<std::string> withoutSamples_;  // labels of the opened channels without samples
  bool withoutChannels_ = false;             // the opened experiment has no channel to show or name
  double axisMax_ = 0;
  std::filesystem::path dayFolder_;
  int32_t readiness_ = 0;
  ChannelWindowCreator creator_;
  // The channel tables of the open experiment; each window keeps a pointer to its record.
  std::array<ChannelConfig, kMaxChannels> configs_{};
  std::array<DecoderDifferences, kMaxChannels> differences_{};
  std::array<ChannelWindowKind, kMaxChannels> kinds_{};
  int splitterPosition_ = -1;  // the MDI client's width when last fitted
  std::array<QPointer<TFBaseChannel>, kMaxChannels> windows_{};
  std::array<QPointer<QMdiSubWindow>, kMaxChannels> subWindows_{};
  bool closed_ = false;
  // Completion of interrupted recordings: folders asked for, and those whose result came back.
  std::set<std::string> askedFolders_;
  std::set<std::string> checkedFolders_;
  std::unique_ptr<platform::TRequestRunner> recovery_;  // the completion after a crash
  archive::ArchiveFileIo* archiveIo_ = nullptr;
  bool readingRecords_ = false;  // the opening's records are being read on the runner
  bool archiveChecked_ = false;
  std::function<void()> afterArchiveCheck_;  // a command that waits for the archive's check
  // The opening's records; also the way back of the settings writer's result. Goes first with
  // the window: nothing more is delivered.
  std::unique_ptr<platform::TRequestRunner> opening_ =
      std::make_unique<platform::TRequestRunner>(this, "review-open");
};

}  // namespace review
