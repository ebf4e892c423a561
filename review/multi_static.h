// review::TFMultiStatic: the review program's window of one recorded multi-component channel. It
// is the multi-component channel window (TFMultiComponent) filled from the channel's archive
// folder instead of a decoder: the window owns a channel reader (TDirectAccess) and, on every
// change of the visible time range, refills its component charts from the averaging level whose
// record spacing fits the range (about 1,000 to 2,000 records per component; a range wider than
// the coarsest level allows is thinned by jumping through the level, never read whole). The
// navigator is drawn once, from one level; the optional value table (TRValueTable) pages through
// the current level beside the charts.
//
// The preparation's file work (the readers opened, the events read, each level placed on its first
// record, the navigator's points read) runs on the window's request runner ("review-read", through
// the experiment's file seam StaticSource::io) and hands the readers over with its result. The view
// reader goes to the window's view runner ("review-view") for good (SharedReader): the first view
// with the values at the cursor's first place, and every later range (a scroll, a zoom, going to an
// event or the cursor) are read there, one at a time, a range asked meanwhile waiting in place of
// the one asked before it (LatestReads), and drawn when they come back; the charts show what they
// showed meanwhile, with the busy arrow. The values at the cursor after a click are read there too
// (the last ones kept for new value panels). The GUI thread's reader serves the value table. The export makes
// readers of its own. The host (the main window) creates the window, shows it (which starts the preparation)
// and waits for the Prepared flag, which the window tells it of once its first view is drawn.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/window/multi_component.h"
#include "platform/qt/request_runner.h"
#include "review/archive_writeback.h"
#include "review/static_common.h"

class QLabel;
class QSplitter;
class TRValueTable;
struct BreakInfo;

namespace review {

inline constexpr int kStaticLevels = 8;
// The channel's events that one AdapterEvents file may hold (14,000 bytes of 140-byte records).
inline constexpr size_t kEventsFileLimit = 14000;

// The navigator's level: from 7 down, the first whose record count exceeds 3,000; else 0.
int ChooseNavigatorLevel(const std::array<int32_t, kStaticLevels>& recordCounts);
// Records skipped per step so that `records` records give at most `budget` points (1: none).
int32_t ThinningStride(double records, double budget);

// The allowable levels of a component from its recorded extremes: span = max - min, at least 100
// x the largest change; with no recorded change the span is twice the configured value-axis span.
// Levels at middle +/- 0.55 x span. No value when the span comes out 0 (nothing to go by).
struct AllowableBand {
  float upper = 0;
  float lower = 0;
};
std::optional<AllowableBand> AllowableBandFromExtremes(float maximum, float minimum, float largestChange,
                                                       float configuredSpan);

// One view of the component charts: the level it is drawn from, the time range, the components
// drawn and their decimals, the thinning stride (ThinningStride) and the log flag of the failures.
struct MultiRange {
  int level = 0;
  double left = 0;
  double right = 0;
  int count = 0;
  std::array<int8_t, 8> decimals{};
  int32_t stride = 1;
  uint8_t log = 0;
};
// The points of the view read from the reader, as the charts draw them (series: the component):
// every stride-th record of the level within the range, rounded for display, the further
// quantities (7, 8) as steps; a fragment's last record at the fragment's end, every quantity,
// followed by a break of every line (a DrawnPoint with lineBreak). result: the positioning's or
// the stepping's result (2 at the recording's end or a fragment's end beyond the range); readFailed
// when a step failed.
DrawnRange ReadMultiRange(TDirectAccess& reader, const MultiRange& range);

class TFMultiStatic : public TFMultiComponent {
  Q_OBJECT

 public:
  // Component colours of the traces (TColor): 1-3 dark red, 4-6 blue, 7-8 fuchsia.
  static constexpr std::array<TColor, 8> kColours{0x0000C6, 0x0000C6, 0x0000C6, 0xFF0000,
                                                  0xFF0000, 0xFF0000, 0xFF00FF, 0xFF00FF};
  // A further quantity (7, 8) gets a new point when it moved by more than this from its last point.
  static constexpr float kStepThreshold = 0.1f;
  // Points per component chart that a range may take at most before the level is thinned.
  static constexpr double kChartPointBudget = 2000;

  TFMultiStatic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                QWidget* parent = nullptr);
  ~TFMultiStatic() override;

  // The experiment the window replays; taken from the main window at construction. A test that
  // has no main window sets it before the window is shown.
  void SetSource(const StaticSource& source) {
    source_ = source;
    SetAutoScaling(source.autoScale);
  }
  const StaticSource& Source() const { return source_; }
  // The file operations of the write-back (null: the real files).
  void SetWritebackIo(WritebackFileIo* io) { writebackIo_ = io; }

  // ---- Operations of the channel window --------------------------------------------------------
  void SetKursor(double time, bool centre, bool line) override;
  // The level-0 record at the time (RecordedValuesAt, read on the view runner), not the drawn
  // level's average; a gap shows empty fields.
  void ShowCursorValues(double time) override;
  void CloseDataFile() override;
  void CreateValuePanel(bool table, bool big, bool left);
  // Asks for the time strip's visible range (or the given one): read on the view runner and drawn
  // when it comes back (returns 0).
  int32_t ChartReflection() override;
  int32_t ChartReflection(double left, double right);
  // A range asked for is being read (or waits) on the view runner.
  bool ReadingView() const { return views_.Busy(); }
  // The values at the cursor's time are being read (or wait) on the view runner.
  bool ReadingCursor() const { return cursors_.Busy(); }
  // How the reading of the range drawn last ended (ReadMultiRange's result).
  int32_t LastViewResult() const { return lastViewResult_; }
  void CHANNEL_PREPARATION_Processor() override;
  // The preparation's files or its first view are being read on the window's runner.
  bool Preparing() const { return preparing_; }
  void SetBigValuePanels(bool table, bool big, bool left) override;
  // 1 when the time lies within a recorded fragment (both ends included), 0 in a gap.
  int32_t IsInDataGap(double time) const override;
  void SetTimeRange(double from, double to) override;
  void SetValueColumnWidth(int32_t ignored, int32_t width) override;
  void CalcAllowableLevels(int32_t component, bool speed) override;
  double GetExternalCursorTime() override { return GetValueTableTime(); }
  void OnChartClick(int32_t source, int32_t flag) override;
  QString PrintSubtitle() const override { return experimentName_; }
  void PointFollowed(double time) override;

  double GetValueTableTime() const;
  void MasSobitieForming();
  void SvetitNavigator(int level, const NavigatorPoints& read);
  void DrawEventMarkers();
  void GridBorderSplitterMoved(int position);
  // The print button: the printer dialog, then the print form.
  void TBPrintGraphClick() { PrintGraphs(); }

  // ---- State ------------------------------------------------------------------------------------
  struct EventRow {
    int32_t type = 0;
    int32_t number = 0;
    std::string shortText;  // UTF-8
    std::string text;       // UTF-8
  };
  const std::vector<EventRow>& EventRows() const { return eventRows_; }
  // The view reader (tests look into its table while no view is being read).
  TDirectAccess* Reader() const { return reader_.get(); }
  int CurrentLevel() const { return currentLevel_; }
  double CurrentStep() const { return currentStep_; }
  const std::array<double, kStaticLevels>& LevelSteps() const { return steps_; }
  int NavigatorLevel() const { return navigatorLevel_; }
  const std::filesystem::path& DataFolder() const { return dataFolder_; }
  TRValueTable* ValueTable() const { return valueTable_; }
  double RecordingStart() const { return recordingStart_; }
  double RecordingEnd() const { return recordingEnd_; }
  float NominalScale() const { return nominalScale_; }
  // Components drawn (the frames laid out, bounded by what the files hold).
  int DrawnComponents() const;

  QLabel* PCurrentLevel = nullptr;
  QWidget* DigitalTime = nullptr;
  QSplitter* GridSplitter = nullptr;  // its handle is the GridBorderSplitter

 protected:
  // The review program keeps its own caption whatever its windows do.
  void FormResize() override {}

 private:
  void BuildStaticParts();
  void ChooseLevel();
  void SizeValuePanels();
  void CreateValueTable();
  void ShowValuePanels(bool on);
  MultiRange RangeOf(double left, double right) const;
  // A range read on the view runner (ReadLatestView) drawn when it has come back.
  void RangeRead(const MultiRange& range, const DrawnRange& read);
  // The busy arrow while the preparation or a view is being read.
  void ShowBusy();
  // Draws the points read for the range (the charts cleared first); the result of the reading.
  int32_t ShowRange(const DrawnRange& read, double left, double right);
  // The value axes of the automatically scaled charts fitted to the range drawn.
  void FitAutoScaled(double from, double to);
  // The rest of the preparation once its files have been read (GUI thread): the charts and the
  // navigator made, the first view's range set and its records read on the runner.
  void PreparationRead(ChannelPreparation prepared);
  // The end of the preparation once the first view has been read (GUI thread).
  void FirstViewRead(const std::shared_ptr<FirstView>& view);
  // The component frames at the cursor's time from the values recorded there (none: a gap).
  void ShowRecordedValues(double time, const std::optional<RecordedValues>& recorded);

  SharedReader reader_;                            // the view runner's
  std::unique_ptr<TDirectAccess> guiReader_;       // the cursor's values and the value table's
  std::unique_ptr<archive::FragmentTable> table_;  // the reader's fragments (IsInDataGap)
  std::array<double, kStaticLevels> steps_{};
  int currentLevel_ = -1;
  double currentStep_ = 0;
  int navigatorLevel_ = -1;
  // The components the channel's files hold (-1: no reader yet), kept while the reader is on the
  // runner.
  int recordedComponents_ = -1;
  double recordingStart_ = 0;
  double recordingEnd_ = 0;
  float nominalScale_ = 0;
  std::vector<EventRow> eventRows_;
  TRValueTable* valueTable_ = nullptr;
  std::filesystem::path dataFolder_;
  StaticSource source_;
  QString experimentName_;
  WritebackFileIo* writebackIo_ = nullptr;
  bool prepared_ = false;
  // The preparation's file work ("review-read"); made with the preparation.
  std::unique_ptr<platform::TRequestRunner> reading_;
  // The reads of the view reader (the first view, later ranges); made when the preparation is read.
  std::unique_ptr<platform::TRequestRunner> viewing_;
  LatestReads<MultiRange> views_;
  CursorReads cursors_;
  int32_t lastViewResult_ = 0;
  bool preparing_ = false;
};

}  // namespace review
