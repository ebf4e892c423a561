// TMainForm of Quillon, "Программа построения дополнительных зависимомтей": the archive browser
// and the choice of channel, argument X (the time or a sensor) and function Y on the left; the
// XY chart with its tool bar and the optional value table on the right.
//
// The experiment's files are read on the window's request runner ("quillon-read"), never on the GUI
// thread: the opening of an experiment or a channel (GlobalParametrs, the channel's records, its
// reader and display level) and the walk of the display level that builds the graph; the results
// come back as posted calls, and a new opening cancels what was asked of the old reader, which is
// closed on the runner. The settings are written on the registry's writer thread.
//
// The text export reads through a reader of its own (ExportReaders) on its thread, so the graph,
// the table and a new selection keep working while it runs; the window's export session
// (export/ui/export_session.h) runs it, and at the window's close hands what is left of it to its
// runner (the threads asked to stop, joined there, never on the GUI thread).
//
// Boxes go through platform::ShowMessage, modal dialogs through platform::RunModal; the file
// dialogs and the printer are behind hooks the tests replace.
//
// Size: 91 member functions and 68 data members, counted as TFBaseChannel's are
// (channels/window/base_channel.h: clang's AST of the class, every declared function, the
// constructor and destructor included, the 5 functions Q_OBJECT adds not). 21 functions override
// a base: 18 of the chart's owner (IChartOwner, 10 of them empty: one window, no events or
// component frames), Qt's 2 events and the destructor. Most of the other 70 are the handlers of
// the window's own controls (the archive browser's, the axis choices', the tool bar's and the
// table's), one each, and the accessors and hooks the tests use. 21 data members are public: the
// widgets the tests reach. The reading, the export and the chart are parts of their own.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/archive_file_io.h"
#include "channels/chart_owner.h"
#include "channels/charts/chart_params.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/experiment_files.h"
#include "export/ui/export_session.h"
#include "platform/qt/request_runner.h"
#include "quillon/extrema_dialog.h"
#include "quillon/xy_graph.h"

class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolBar;
class QAction;
class QTreeWidgetItem;
class TDirectAccess;
class TRArchiveService;

namespace quillon {

class TRUniversalChart;
class TRValueTable;

inline constexpr char kMainCaption[] = "Программа построения дополнительных зависимомтей";
inline constexpr char kSettingsKey[] = "Software\\Kadren\\Transducer\\Quillon";
inline constexpr char kBaseKey[] = "Software\\Kadren\\Transducer";
inline constexpr char kGlobalKey[] = "Software\\Kadren\\Transducer\\Config\\Global";

// What the opening of a channel reads on the runner.
struct ChannelOpening {
  int index = 0;
  std::filesystem::path folder;
  bool paramsRead = false;  // AdapterParametrs read whole
  ChannelConfig config;
  experiment_files::ReadResult differencesRead = experiment_files::ReadResult::kMissing;
  DecoderDifferences differences{};
  std::shared_ptr<TDirectAccess> reader;  // null when the channel's files could not be opened
  int level = 0;                          // the display level
  int32_t levelRecords = 0;
  double start = 0, end = 0;
};

// What the opening of an experiment reads on the runner: its folder, GlobalParametrs and the
// first channel.
struct ExperimentOpening {
  std::filesystem::path folder;
  bool folderFound = false;
  int globalError = 0;  // 0, or the system error code for the read failure's box
  GlobalParametrs global;
  ChannelOpening channel;
};

// Texts of the program's messages.
namespace text {
inline constexpr char kCantOpenRegistry[] = "Невозможно открыть раздел системного реестра";
inline constexpr char kDirectoryNotFound[] = "Не найден архивный каталог:\r\n%1";
inline constexpr char kNotExistCatalog[] = "Не удалось найти указанный каталог архива";
inline constexpr char kReadFileError[] =
    "Ошибка завершения операции ReadFile в файле %1. KodOsh=%2\r\nТекст=%3";
inline constexpr char kChannelParamsError[] = "Не удалось прочитать параметры канала";
inline constexpr char kErrorOpeningExperimentDataFile[] =
    "Ошибка при открытии файлов эксперимента\r\nКаталог: %1";
inline constexpr char kCanNotEqual[] = "Аргумент и функция не должны совпадать";
inline constexpr char kErrorOpeningDataFile[] = "Ошибка при открытии файла с данными\r\nФайл: %1";
inline constexpr char kConvSuccess[] = "Преобразование успешно завершено";
inline constexpr char kConvInterrupt[] = "Преобразование было прервано";
inline constexpr char kArchiveReadError1[] = "Ошибка чтения архивных данных\r\nCurrentLevel=%1 LeftBorder=%2";
inline constexpr char kPageFormats[] = "Страница графика сохраняется в файлах .pdf и .bmp";
}  // namespace text

// The program folder when SourcePath is missing: the program's folder, or its parent when the
// folder is named "SYSTEM" in any case; with a trailing separator.
std::string DefaultSourcePath(const std::filesystem::path& programFolder);

class TMainForm : public QMainWindow, public IChartOwner {
  Q_OBJECT

 public:
  // A save dialog: start folder, proposed name, filters ("text|*.ext|..."), filter index (1-based,
  // in and out). Returns the chosen name, empty when cancelled.
  using SaveDialogHook = std::function<QString(const QString& folder, const QString& name,
                                               const QString& filter, int& filterIndex)>;
  using PrinterHook = std::function<std::unique_ptr<QPrinter>()>;

  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  void SetSaveDialogHook(SaveDialogHook hook) { saveDialog_ = std::move(hook); }
  // A printer for the page without the set-up dialog (tests: a PDF printer).
  void SetPrinterHook(PrinterHook hook) { printer_ = std::move(hook); }
  // The file operations of the export's output (null: the real files); not owned.
  void SetExportFileIo(archive::ArchiveFileIo* io) { exportIo_ = io; }

  // ---- Settings and archive ----------------------------------------------------------------------
  void ReadSettings();
  void SaveSettings();
  void CheckArchiveRoot();
  void FormShow();
  // Splits the window between the archive panel and the chart (at the first show).
  void ShareWidth();

  // ---- Loading --------------------------------------------------------------------------------------
  void RArchiveService1ListView1SelectItem(QTreeWidgetItem* item, bool selected);
  // Starts loading the experiment of a catalog entry (its first channel) on the runner and
  // returns; Busy() until it has come back. LoadedOk() then says whether it loaded or stopped
  // with a box.
  bool LoadExperiment(const ExperimentInfo& info);
  // Starts loading channel index k (0-based) of the loaded experiment; the channel entry shows it.
  // False when there is no such channel.
  bool LoadChannel(int k);
  // A loading or a graph's build is under way on the runner.
  bool Busy() const;
  // The last loading came back with a reader.
  bool LoadedOk() const { return loadOk_; }
  // The file operations of the experiment's files and the reader (null: the real files); not owned.
  // Also the archive browser's files (its catalog and history): set before the window is shown.
  void SetArchiveFileIo(archive::ArchiveFileIo* io);

  // ---- Commands --------------------------------------------------------------------------------------
  void BGraphReflectionClick();
  // Walks the display level on the runner and draws the graph when it comes back, then calls then.
  // LastBuild() gives the walk's result: 0 end reached, 3 read error, -1 no records.
  void BuildGraph(std::function<void()> then = {});
  int32_t LastBuild() const { return lastBuild_; }
  void BConversionClick();
  void TBTableClick();
  void CreateValueTable();
  // The page drawn now and written on the runner (SavingPages() until it is on disk).
  void TBSaveGraphClick();
  int SavingPages() const { return savingPages_->load(); }
  void TBPrintGraphClick();
  void TBMaximumClick();
  void ShowExtremumDialog();
  void CBChannelNumberChange();
  void CBXVariableChange();
  void CBYVariableChange();
  void Horizontal(HorizontalStep step);

  // ---- Calls of the chart, the value table and the extrema dialog (channels/chart_owner.h) ----------
  // The tick labels' room, and the value axis's title beside them.
  void AlignChartMargins(int32_t sensor, int32_t margin) override;
  void OnChartClick(int32_t source, int32_t flag) override;
  void OnChartCtrlKey(int32_t x, int32_t phase) override;
  void OnChartRightButton(int32_t x, int32_t y) override;
  void OnChartHorizontalDrag(int32_t pixel, int32_t y) override;
  void HideCursor(int32_t sensor) override;
  void MarkExtremums() override;
  void ShowPointValues(int32_t sensor, int32_t series) override;
  // What the XY chart does by itself, and what only a channel window has.
  void OnChartDblClick(int32_t, int32_t) override {}      // one window: no other cursor to bring
  void OnChartVerticalDrag(int32_t, int32_t) override {}  // the chart drags its value axis itself
  void OnChartWheel(int32_t) override {}                  // the chart zooms on the wheel itself
  void SetComponentState(int32_t, int32_t) override {}    // no component frames
  void ActivateComponent(int32_t) override {}             // no component frames
  void ShowComponentParams(int32_t) override {}           // no component frames
  void EditEventMarker(int32_t, bool) override {}         // no event marks
  void SelectEventInList(int32_t) override {}             // no event list
  void UpdateEventText(int32_t) override {}               // no event marks
  void OnChartZoomed() override {}                        // the chart holds every point it shows
  void MoveCursorTo(double x, bool scroll, bool line);
  void FollowCursor();
  void FollowCursorAt(int x);

  // ---- State ------------------------------------------------------------------------------------------
  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& ArchiveRoot() const { return archiveRoot_; }
  double RememberedDate() const { return rememberedDate_; }
  bool FullListFlag() const { return fullList_; }
  // The loaded channel's reader (used on the runner only; null while none is loaded).
  TDirectAccess* Reader() const { return reader_.get(); }
  int DisplayLevelIndex() const { return level_; }
  int ChannelIndex() const { return channelIndex_; }
  const ChannelConfig& Adapter() const { return adapter_; }
  const GlobalParametrs& Global() const { return global_; }
  const QuantityList& Quantities() const { return quantities_; }
  // Slot of the X entry (-1: the time) and of the Y entry.
  int XSlotOfEntry() const;
  int YSlotOfEntry() const;
  const std::vector<XyPoint>& Points() const { return points_; }
  const std::vector<XyRun>& Runs() const { return runs_; }
  const XyExtremes& Extremes() const { return extremes_; }
  bool GraphComplete() const { return graphComplete_; }
  const GraphParametrs& Params() const { return params_; }
  QString PrintTitle() const;
  // From the export's start until its completion has been handled.
  bool ExportRunning() const { return exportSession_.Running(); }
  // The running export's progress window, or the last one's.
  TFormWait* ExportWindow() const { return exportSession_.Window(); }
  const TExportSession& ExportSession() const { return exportSession_; }
  TFInformaton3* LastExtremaDialog() const { return lastExtrema_; }

  TRArchiveService* RArchiveService1 = nullptr;
  QScrollArea* PanelScroll = nullptr;
  QWidget* Panel1 = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* LChannelNumber = nullptr;
  QComboBox* CBChannelNumber = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* CBXVariable = nullptr;
  QLabel* LYVariable = nullptr;
  QComboBox* CBYVariable = nullptr;
  QPushButton* BGraphReflection = nullptr;
  QPushButton* BConversion = nullptr;
  QPushButton* BExit = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* PanelForGrid = nullptr;
  QWidget* GridBorderSplitter = nullptr;
  TRUniversalChart* RUniversalChart1 = nullptr;
  QToolBar* ToolBarForChannel = nullptr;
  QAction* TBTable = nullptr;
  QAction* TBMaximum = nullptr;
  QTimer* MouseActivityTimer = nullptr;
  TRValueTable* ValueTable() const { return valueTable_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildUi();
  QAction* AddTool(const char* name, const QString& hint, const QString& glyph,
                   std::function<void()> handler);
  void Box(const QString& text, bool warning = false);
  void ClearForChange();
  void FillQuantityCombos();
  bool ReadGlobalFile();
  void ReadFileErrorBox(const std::filesystem::path& file, int code);
  void SetButtonsEnabled(bool on);
  bool PlotAllowed() const;
  void ApplyBuild(XyGraphBuilder& builder);
  void ExperimentOpened(ExperimentOpening o);
  void ChannelOpened(ChannelOpening o);
  // Cancels what was asked of the loaded reader and closes it on the runner.
  void ReleaseReader();
  // The busy cursor while a loading or a graph's walk is under way on the runner.
  void ShowBusy();
  std::filesystem::path ChannelFolder(int k) const;

  SaveDialogHook saveDialog_;
  PrinterHook printer_;
  archive::ArchiveFileIo* exportIo_ = nullptr;
  // Pages being written on the runner (lowered there once written).
  std::shared_ptr<std::atomic<int>> savingPages_ = std::make_shared<std::atomic<int>>(0);

  std::string programFolder_;
  std::string archiveRoot_;
  double rememberedDate_ = 0;
  bool fullList_ = false;
  QString lastSaveFolder_;
  bool shown_ = false;
  int listWidth_ = 0;  // the archive list's columns and frame

  bool hasExperiment_ = false;
  ExperimentInfo info_{};
  std::filesystem::path experimentFolder_;
  GlobalParametrs global_;
  ChannelConfig adapter_;
  DecoderDifferences differences_{};
  int kolKan_ = 0;
  int channelIndex_ = 0;
  std::array<int32_t, 8> decimals_{};
  QuantityList quantities_;
  int xSlot_ = -1;
  int ySlot_ = 0;
  int32_t xDecimals_ = -4;
  int32_t yDecimals_ = 0;
  int32_t kuz_ = 1;
  int level_ = 0;
  // The loaded channel's reader: used by the runner's jobs alone, closed on the runner.
  std::shared_ptr<TDirectAccess> reader_;
  int32_t levelRecords_ = 0;                // records of the display level
  double readerStart_ = 0, readerEnd_ = 0;  // the recording's start and end
  archive::ArchiveFileIo* archiveIo_ = nullptr;
  bool loading_ = false;
  bool building_ = false;
  bool loadOk_ = false;
  int32_t lastBuild_ = -1;

  GraphParametrs params_;
  std::vector<XyPoint> points_;
  std::vector<XyRun> runs_;
  XyExtremes extremes_;
  bool graphComplete_ = false;
  int32_t cursorIndex_ = 0;
  int lastMouseX_ = -1;

  TRValueTable* valueTable_ = nullptr;
  QPointer<TFInformaton3> lastExtrema_;
  double extremaChosenX_ = 0;

  // The running (or last) export.
  TExportSession exportSession_{this};
  // The experiment's file work; goes first as the window goes (nothing more is delivered).
  std::unique_ptr<platform::TRequestRunner> files_ =
      std::make_unique<platform::TRequestRunner>(this, "quillon-read");
};

}  // namespace quillon
