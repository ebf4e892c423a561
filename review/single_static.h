// review::TFSingleStatic: the review program's window of one recorded single-component channel:
// the main quantity on the chart of TFSingleComponent with up to two further quantities (speed,
// power, angle, by the record's ExtraQuantity) on their own axes, the navigator strip and the
// value frame or the value table.
//
// The window reads the channel folder "<experiment>/Adapter<n>" on demand: every change of the
// visible range refills the chart from the averaging level that still gives at least 1,000 records
// across it (1,000 to 2,000 records per range), so a recording of any length draws in the same
// time. The readers (TDirectAccess) have no lock: the preparation's job opens two on the window's
// runner and hands them over with its result. The view reader goes to the window's view runner
// ("review-view") for good (SharedReader): the first view and every later range (a scroll, a zoom,
// going to an event or the cursor) are read there, one at a time, a range asked meanwhile waiting
// in place of the one asked before it (LatestReads), and drawn when they come back; the chart shows
// what it showed meanwhile, with the busy arrow. The values at the cursor after a click are read there
// too (the last ones kept for a new value display). The GUI thread's reader serves the value table. The
// global extremes, which walk a whole level, and the export dialog open readers of their own.
//
// Preparation (posted when the window is first shown) takes the transducer's identity from the
// record; then, on the window's request runner ("review-read", through the experiment's file seam
// StaticSource::io), it opens the reader, reads the events, places each level on its first record
// and reads the navigator's points (ReadChannelPreparation). When that comes back it recomputes the
// record's decoder-off flag (set when level 0 cannot be positioned at its first record), arranges
// the chart from the recorded extremes, fills the navigator and sets the first span; the first
// span's records and the values at the cursor's first place are read on the runner (meanwhile the
// window shows the busy arrow and draws nothing), and when they come back the chart is drawn from
// them, the value display made, Prepared set and the main window told. Without a reader the window
// stays empty and never reports ready. A window that goes (or is closed) while its preparation or
// its first view is read gets nothing of it (the reader is closed on the runner).
//
// The global extremes (ShowGlobalExtremums, the extremes button) walk the current level over the
// recording on the same runner, with a reader of their own opened through the same seam, and come
// back to ExtremesRead, which shows the extremes window or the box of what failed. Meanwhile the
// window shows what it showed (with the busy arrow) and a second press starts no second walk. A
// window that goes during the walk stops it between two records; its result reaches no one.
//
// On close (CloseDataFile) the reader is closed and the window's placement and view flags are
// written back into the channel's "AdapterParametrs" (review/archive_writeback.h): only those
// bytes, only when they differ; the rest of the recorded file stays as recorded.
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "channels/charts/complex_chart.h"
#include "channels/window/single_component.h"
#include "platform/qt/request_runner.h"
#include "review/archive_writeback.h"
#include "review/static_common.h"

class QLabel;
class QFrame;
class TRValueTable;

namespace review {

// The chart parameters of a recorded channel: the value axes from the recorded extremes of
// sensors 1, 7 and 8 (see the .cpp), the time axis over [start, end] with the first view's width
// the recording's end time under FixingExtremums and axisMax otherwise.
ComplexGraphParametrs StaticChartParams(const ChannelConfig& config, double start, double end,
                                        double axisMax);

// The extremes of the main quantity (index 0, rounded to `decimals` with the extra digit) and of
// the further quantities of `kind` (6: value 7 for kinds 1..3, 7: value 8 for kinds 2 and 3) over
// the records of `level` from `start` to `end`. result: 0 with values, 1 nothing in the range,
// 3 or 4 when the level could not be positioned, 3 when a read failed on the way.
struct RecordedExtremes {
  int32_t result = 1;
  bool walkFailed = false;  // the read error came while stepping, not while positioning
  GlobalExtremums values{};
};
// `stopped`, when given, is asked between records: true ends the walk early with result 1.
RecordedExtremes ComputeRecordedExtremes(TDirectAccess& reader, int level, double start, double end,
                                         uint8_t kind, int8_t decimals,
                                         const std::function<bool()>& stopped = {});
// The same walk over the channel folder with a reader of its own (opened as the preparation opens
// its reader, through io; closed at the end): the work of the extremes on the window's runner.
// openFailed when the reader could not be opened.
struct WalkedExtremes {
  bool openFailed = false;
  int32_t openError = 0;      // openFailed: the error of the open
  std::string openErrorFile;  // and the file it failed on
  RecordedExtremes found;
};
WalkedExtremes WalkChannelExtremes(int32_t channel, int32_t kuz, const std::filesystem::path& folder,
                                   archive::ArchiveFileIo* io, int level, double start, double end,
                                   uint8_t kind, int8_t decimals, const std::function<bool()>& stopped);

// One view of the chart: the level it is drawn from, the time range, the record's kind of further
// quantities (ExtraQuantity) and the main quantity's decimals.
struct SingleRange {
  int level = 0;
  double left = 0;
  double right = 0;
  uint8_t kind = 0;
  int8_t decimals = 0;
};
// The points of the view read from the reader, as the chart draws them: every record of the level
// within the range (the main quantity rounded for display), a fragment's last record at the
// fragment's end followed by a break, the further quantities as steps (a point where they change by
// more than 0.1). result: the positioning's failure (3, 4), 0 when the range ended before the
// recording, 1 at its end or a fragment's end beyond the range, 3 with readFailed when a step failed.
DrawnRange ReadSingleRange(TDirectAccess& reader, const SingleRange& range);

class TFSingleStatic : public TFSingleComponent {
  Q_OBJECT

 public:
  TFSingleStatic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                 QWidget* parent = nullptr);
  ~TFSingleStatic() override;

  // The experiment the window replays; taken from the main window at construction. A test that
  // has no main window sets it before the window is shown.
  void SetSource(const StaticSource& source) {
    source_ = source;
    SetAutoScaling(source.autoScale);
  }
  const StaticSource& Source() const { return source_; }
  // The file operations of the write-back (null: the real files).
  void SetWritebackIo(WritebackFileIo* io) { writebackIo_ = io; }

  // ---- Replaced operations ----------------------------------------------------------------------
  void CHANNEL_PREPARATION_Processor() override;
  // The preparation's files or its first view are being read on the window's runner.
  bool Preparing() const { return preparing_; }
  void CloseDataFile() override;
  void ArrangeComponents(int32_t flag) override;
  void CreateValuePanel(bool table, bool big, bool left) override;
  void SetBigValuePanels(bool table, bool big, bool left) override;
  // Asks for the range of the chart's time axis as it stands (or the given one): it is read on the
  // view runner and drawn when it comes back (0; 1 when the window has nothing to read from).
  int32_t ChartReflection() override;
  int32_t ChartReflection(double left, double right);
  // A range asked for is being read (or waits) on the view runner.
  bool ReadingView() const { return views_.Busy(); }
  // The values at the cursor's time are being read (or wait) on the view runner.
  bool ReadingCursor() const { return cursors_.Busy(); }
  // How the reading of the range drawn last ended (ReadSingleRange's result).
  int32_t LastViewResult() const { return lastViewResult_; }
  void OnChartZoomed() override;
  // Starts the walk for the extremes on the window's runner (nothing while one is under way).
  void ShowGlobalExtremums() override;
  // The extremes' walk is under way on the window's runner.
  bool ReadingExtremes() const { return readingExtremes_; }
  int32_t IsInDataGap(double time) const override;
  void SetKursor(double time, bool centre, bool line) override;
  // The level-0 record at the time (RecordedValuesAt, read on the view runner), not the drawn
  // level's average; a gap shows empty fields.
  void ShowCursorValues(double time) override;
  double GetExternalCursorTime() override;  // the value table's clicked row
  void SaveWindowState() override {}        // the review keeps its placement in the record only

  // Prints the chart with the experiment's name and its start (date and start time).
  void PrintGraph();
  // The experiment's start as a date-time: its date plus the time part of its start time.
  double ExperimentStart() const;

  // Writes the view bytes of the record into the channel's "AdapterParametrs".
  WritebackResult WriteArchiveFile();

  // ---- State ---------------------------------------------------------------------------------------
  // The view reader (tests look into its table while no view is being read).
  TDirectAccess* Reader() const { return reader_.get(); }
  const std::filesystem::path& DataFolder() const { return dataFolder_; }
  const LevelSteps& Steps() const { return steps_; }
  int CurrentLevel() const { return currentLevel_; }
  double LastDrawnTime() const { return lastDrawnTime_; }
  TRValueTable* ValueTable() const;

  QLabel* PCurrentLevel = nullptr;
  QWidget* PanelForGrid = nullptr;
  QFrame* GridBorderSplitter = nullptr;

 protected:
  // The review program keeps its own caption whatever its windows do.
  void FormResize() override {}

 private:
  // The level for the chart's visible width (level 0 under FixingExtremums); a change is passed
  // to the value table.
  void SelectLevel();
  SingleRange RangeOf(double left, double right) const;
  // A range read on the view runner (ReadLatestView) drawn when it has come back.
  void RangeRead(const SingleRange& range, const DrawnRange& read);
  // The busy arrow while the preparation, a view or the extremes are being read.
  void ShowBusy();
  // Draws the points read for the range (the chart cleared first); the result of the reading.
  int32_t ShowRange(const DrawnRange& read, double left, double right);
  // The rest of the preparation once its files have been read (GUI thread): the chart and the
  // navigator made, the first view's range set and its records read on the runner.
  void PreparationRead(ChannelPreparation prepared);
  // The end of the preparation once the first view has been read (GUI thread).
  void FirstViewRead(const std::shared_ptr<FirstView>& view);
  // The value display at the cursor's time from the values recorded there (none: a gap).
  void ShowRecordedValues(double time, const std::optional<RecordedValues>& recorded);
  // The extremes window, or the box of what failed, once the walk has come back (GUI thread).
  void ExtremesRead(const WalkedExtremes& read, int level, double start);
  void SvetitNavigator(int level, const NavigatorPoints& read);
  void AddEventMarkers();
  void FreeValueTable();

  StaticSource source_;
  std::filesystem::path dataFolder_;
  SharedReader reader_;                            // the view runner's
  std::unique_ptr<TDirectAccess> guiReader_;       // the cursor's values and the value table's
  std::unique_ptr<archive::FragmentTable> table_;  // the reader's fragments (IsInDataGap)
  LevelSteps steps_{};
  // The recording's start and end (its table's header), kept while the reader is on the runner.
  double recordingStart_ = 0;
  double recordingEnd_ = 0;
  int currentLevel_ = -1;
  double lastDrawnTime_ = 0;
  QPointer<TRValueTable> valueTable_;
  WritebackFileIo* writebackIo_ = nullptr;
  // The preparation's and the extremes' file work ("review-read"); made with the first preparation.
  std::unique_ptr<platform::TRequestRunner> reading_;
  // The reads of the view reader (the first view, later ranges); made when the preparation is read.
  std::unique_ptr<platform::TRequestRunner> viewing_;
  LatestReads<SingleRange> views_;
  CursorReads cursors_;
  int32_t lastViewResult_ = 0;
  bool preparing_ = false;
  bool readingExtremes_ = false;
};

}  // namespace review
