// What the review program's static channel windows share: where the open experiment lies and with
// which level-0 factor it was recorded, opening the channel reader, reading the channel's events,
// choosing the averaging level for a visible width, the fragment test behind IsInDataGap, the
// placement kept in the channel record, and the reader failures' log lines and boxes.
//
// GUI thread only (the boxes go through platform::ShowMessage, so tests answer them).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "archive/archive_contents.h"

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

// The open experiment as a static window needs it.
struct StaticSource {
  ExperimentInfo experiment{};
  std::filesystem::path experimentFolder;
  int32_t kuz = 1;
  bool autoScale = false;  // the main window's automatic vertical scaling
};
// From the review program's main window when `host` is one; otherwise an empty folder and the
// program-wide KUZ.
StaticSource StaticSourceOf(const QObject* host);

// The channel's data folder: the experiment folder and "Adapter<n>".
std::filesystem::path ChannelDataFolder(const std::filesystem::path& experimentFolder, int32_t channel);

// Opens a reader on the channel folder with the level-0 factor; on failure the box
// "Ошибка открытия архивного файла" ("TDirectAccess::Open") and null.
std::unique_ptr<TDirectAccess> OpenChannelReader(int32_t channel, int32_t kuz,
                                                 const std::filesystem::path& folder);

// Reads "<folder>/AdapterEvents" into the window's events (at most 100 records of 140 bytes; a
// partial record at the end is ignored). A file that cannot be read shows the read-error box
// ("Подготовка к просмотру") and leaves no events. Returns the event count.
int32_t ReadChannelEvents(const std::filesystem::path& folder, TFBaseChannel& window);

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
void ShowNextReadError(QWidget* parent, int32_t level, double border);

}  // namespace review
