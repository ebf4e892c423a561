// What the review program's static channel windows share: where the open experiment lies and with
// which level-0 factor it was recorded, the file work of a window's preparation (its reader, its
// events, the positions of its levels and its navigator's points, read on the window's request
// runner), choosing the averaging level for a visible width, the fragment test behind IsInDataGap,
// the placement kept in the channel record, and the reader failures' log lines and boxes.
//
// GUI thread only (the boxes go through platform::ShowMessage, so tests answer them), but for
// ReadChannelPreparation, which runs on a window's runner and shows nothing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/archive_file_io.h"
#include "channels/recording/sobitie_record.h"
#include "platform/qt/request_runner.h"
#include "review/navigator_points.h"

class QLabel;
class QObject;
class QWidget;
class TDirectAccess;
class TFBaseChannel;
struct ChannelConfig;

namespace archive {
struct FragmentTable;
}

namespace review {

class WritebackFileIo;

// The open experiment as a static window needs it.
struct StaticSource {
  ExperimentInfo experiment{};
  std::filesystem::path experimentFolder;
  int32_t kuz = 1;
  bool autoScale = false;  // the main window's automatic vertical scaling
  // The file operations the experiment's files are read through (null: the real files; not owned).
  archive::ArchiveFileIo* io = nullptr;
};
// From the review program's main window when `host` is one; otherwise an empty folder and the
// program-wide KUZ.
StaticSource StaticSourceOf(const QObject* host);

// The channel's data folder: the experiment folder and "Adapter<n>".
std::filesystem::path ChannelDataFolder(const std::filesystem::path& experimentFolder, int32_t channel);

// What a static window's preparation reads, on its runner: the reader of the channel folder
// opened with the level-0 factor (null when it could not be opened: the window shows the box
// "Ошибка открытия архивного файла", "TDirectAccess::Open", and stays empty), the channel's events
// from "<folder>/AdapterEvents" (at most 100 records of 140 bytes; a partial record at the end is
// ignored; a file that cannot be read gives the text of the read-error box, "Подготовка к
// просмотру", and no events), whether level 0 could not be placed on its first record (each of
// the first `levels` levels is placed on its first record), and the navigator's points of the
// coarsest level holding more than 3,000 records (level 0 when none does).
//
// The preparation opens two readers of the folder: `reader`, which the window hands to its view
// runner for good (ShareReader: the charts' ranges are read there), and `guiReader`, which the
// window keeps on the GUI thread for what it still reads there (the value table's pages); neither is
// ever used by two threads.
struct ChannelPreparation {
  std::unique_ptr<TDirectAccess> reader;
  std::unique_ptr<TDirectAccess> guiReader;  // null when its open failed (no value table)
  // Null reader: the error of the open and the file it failed on.
  int32_t openError = 0;
  std::string openErrorFile;
  std::vector<SobitieRecord> events;
  std::vector<std::string> eventFailures;
  bool levelZeroUnplaced = false;
  int navigatorLevel = 0;
  NavigatorPoints navigator;

  ChannelPreparation();
  ChannelPreparation(ChannelPreparation&&) noexcept;
  ChannelPreparation& operator=(ChannelPreparation&&) noexcept;
  ~ChannelPreparation();
};
ChannelPreparation ReadChannelPreparation(int32_t channel, int32_t kuz, const std::filesystem::path& folder,
                                          int levels, archive::ArchiveFileIo* io);
// The box of a reader that could not be opened: the channel, the file and why (OpenFailureText).
void ShowOpenFailure(int32_t channel, const std::string& file, int32_t error);
// The preparation's events into the window's (their read failures' boxes first). Returns the
// event count.
int32_t AssignChannelEvents(const ChannelPreparation& prepared, TFBaseChannel& window);
// The navigator's level: the coarsest level holding more than 3,000 records, 0 when none does.
int NavigatorLevelOf(const TDirectAccess& reader);
// Writes the view bytes of the record back into its "AdapterParametrs" (WriteArchiveViewBytes) off
// the GUI thread: retired on the main window's runner (behind what it reads, before the next
// opening reads), with a copy of the record, when host is the review program's main window; at
// once otherwise (a window without the main window: tests, the pictures).
void WriteViewBack(QObject* host, const std::filesystem::path& file, const ChannelConfig& config,
                   const char* tag, WritebackFileIo* io);
// Tells the review program's main window that a window's preparation has come back, so the
// opening ends as soon as every window is prepared (queued; nothing when host is no main window).
void TellPrepared(QObject* host);

// The time one record of each level covers (level k: 2^k x KUZ x the mean sample period).
using LevelSteps = std::array<double, 8>;
LevelSteps LevelStepsOf(const TDirectAccess& reader);
// The coarsest level that still gives at least 1,000 records across `width` seconds; 0 when none.
int ChooseLevel(const LevelSteps& steps, double width);

// Whether `time` lies within a recorded fragment, both ends included.
bool TimeInFragment(const archive::FragmentTable& table, double time);

// What the cursor shows at `time`: the level-0 record there (the record the text export writes for
// that time), else the nearer of the two records around it; both ends of a fragment count. None
// when the time lies in a gap between fragments or level 0 cannot be read there (the read failure
// is logged). The windows draw from coarser levels (averages over 2^k records), so the cursor
// never takes its values from the drawn points.
struct RecordedValues {
  double time = 0;
  std::array<float, 8> values{};
};
std::optional<RecordedValues> RecordedValuesAt(TDirectAccess& reader, double time);

// What one view of a static window draws, read from its reader: the points of its series and the
// breaks of its lines in drawing order, how the reading ended (the window's result codes), whether
// a read failed on the way (the window shows the box of ShowNextReadError) and the time of the last
// record drawn. The reading needs no widget, so the first view is read on the window's runner; the
// drawing from it runs on the GUI thread.
struct DrawnPoint {
  int8_t series = 0;  // the window's series (a component, or a further quantity)
  bool lineBreak = false;
  double time = 0;
  float value = 0;
};
struct DrawnRange {
  std::vector<DrawnPoint> points;
  int32_t result = 0;
  bool readFailed = false;
  double lastTime = 0;
};

// The values read for the cursor's time (none: a gap), which the window shows again without a read
// while the cursor stays there (a new value display).
struct CursorValues {
  double time = 0;
  std::optional<RecordedValues> values;
};

// The first view of a window, read on its view runner: the points of the view and the recorded
// values at the cursor's first place.
struct FirstView {
  DrawnRange range;
  double cursorTime = 0;
  std::optional<RecordedValues> cursorValues;
};

// A window's view reader once the preparation has handed it over: owned by the jobs of the
// window's view runner, which alone read through it (one after another), and by the window only to
// hand it to them. The last owner closes it (Close, then frees it); ReleaseReader makes that the
// runner, behind the jobs before it, so a closing window never closes files on the GUI thread.
using SharedReader = std::shared_ptr<TDirectAccess>;
SharedReader ShareReader(std::unique_ptr<TDirectAccess> reader);
void ReleaseReader(platform::TRequestRunner& runner, SharedReader& reader);

// The reads of one kind a window asks of its view runner (the ranges of its charts, the values at
// its cursor): at most one
// is read at a time, and a request made meanwhile waits, replacing any request waiting before it,
// so a quick scroll reads the range it stops at, not every range on the way. Ask says whether the
// request is to be started now; Done, when a read has come back, gives the waiting request to be
// started next (the read that came back was superseded: its result is not shown).
template <typename Request>
class LatestReads {
 public:
  bool Ask(const Request& request) {
    if (!busy_) return busy_ = true;
    waiting_ = request;
    return false;
  }
  std::optional<Request> Done() {
    std::optional<Request> next = std::move(waiting_);
    waiting_.reset();
    busy_ = next.has_value();
    return next;
  }
  // A read is under way (or waiting).
  bool Busy() const { return busy_; }
  // The requests are dropped (the window's reads were cancelled).
  void Reset() {
    busy_ = false;
    waiting_.reset();
  }

 private:
  bool busy_ = false;
  std::optional<Request> waiting_;
};

// Reads `range` with `read` (read(TDirectAccess&, const Range&): a view's DrawnRange, the values at
// a cursor's time) on the view runner, for a request `views` has let start: when it comes back, the
// request that waited meanwhile is read in its place (the window keeps what it showed until the
// latest comes), else draw(range, what was read) runs on the GUI thread. `runner` and `views` are the
// window's (the result reaches only a living window).
template <typename Range, typename Read, typename Draw>
void ReadLatestView(platform::TRequestRunner& runner, const SharedReader& reader, LatestReads<Range>& views,
                    const Range& range, Read read, Draw draw) {
  runner.Run([reader, range, read](const platform::RequestToken&) { return read(*reader, range); },
             [&runner, reader, &views, range, read, draw](const auto& got) {
               if (const std::optional<Range> next = views.Done()) {
                 ReadLatestView(runner, reader, views, *next, read, draw);
                 return;
               }
               draw(range, got);
             });
}

// The values at a window's cursor, read on its view runner: a time asked again shows what was read
// for it at once (a new value display); otherwise the read is asked (coalesced as LatestReads) and,
// when it comes back, show(time, values) runs unless the cursor has moved on meanwhile; settled()
// runs after every read that comes back.
class CursorReads {
 public:
  template <typename Show, typename Settled>
  void Ask(platform::TRequestRunner& runner, const SharedReader& reader, double time, Show show,
           Settled settled) {
    asked_ = time;
    if (last_ && last_->time == time) {
      show(time, last_->values);
      return;
    }
    if (reads_.Ask(time))
      ReadLatestView(runner, reader, reads_, time, RecordedValuesAt,
                     [this, show, settled](double at, const std::optional<RecordedValues>& values) {
                       last_ = CursorValues{at, values};
                       settled();
                       if (at == asked_) show(at, values);
                     });
  }
  // Values shown that were read elsewhere (the first view's).
  void Shown(double time, const std::optional<RecordedValues>& values) { last_ = CursorValues{time, values}; }
  bool Busy() const { return reads_.Busy(); }
  void Reset() { reads_.Reset(); }

 private:
  LatestReads<double> reads_;
  double asked_ = 0;
  std::optional<CursorValues> last_;
};

// The placement fields of the channel record (Left, Top, Width, Height, WindowState) to the
// window (its MDI sub-window when it has one) and back.
// The cursor's first place in a recording that starts at `start`: `start` when it lies in a
// fragment, else the start of the first fragment after it (a recording's header may start before
// its first record).
double FirstCursorTime(const archive::FragmentTable& table, double start);

// The "Level n" panel of a window's tool bar: a sunken panel with dark text on the window face.
QLabel* NewLevelPanel(QWidget* parent);

void RestorePlacement(QWidget* window, const ChannelConfig& config);
void StorePlacement(const QWidget* window, ChannelConfig& config);

// Whether a positioning result lets drawing go on (0 and 2); results 3, 4 and above 4 are logged
// under `tag` with the level and the border.
bool PositionDraws(const char* tag, int32_t result, int32_t level, double border);
// The box of a read error met while stepping through a level (title "Next").
void ShowNextReadError(QWidget* parent, int32_t channel, const std::filesystem::path& channelFolder,
                       int32_t level, double border);

}  // namespace review
