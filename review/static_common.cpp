/*
 * Helpers shared by the windows that show a recorded experiment: preparing a channel's data,
 * finding levels and values by time, and keeping window placement. ReadChannelPreparation gathers
 * open errors, events, navigator points and readers into a ChannelPreparation without touching a
 * window; AssignChannelEvents later shows the collected failures and hands the events over. A
 * reader turned into a SharedReader closes itself with its last reference, which ReleaseReader
 * arranges to drop on a runner. The time lookups work on the fragment table first, since a time
 * outside every fragment has no recorded value. Hosts other than TMainForm are accepted throughout
 * and get simpler behaviour.
 */
#include "review/static_common.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QWidget>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/experiment_files.h"
#include "channels/window/base_channel.h"
#include "export/export_readers.h"
#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "platform/qt/screen_fit.h"
#include "review/archive_writeback.h"
#include "review/experiment.h"
#include "review/experiment_box.h"
#include "review/main_form.h"

namespace review {

namespace {

constexpr char kCursorTag[] = "RecordedValuesAt";

// In an MDI area the sub-window around the channel window is what moves, minimises and maximises;
// elsewhere the window itself does. Saving and restoring both go through here, so they speak of
// the same rectangle.
QWidget* PlacementOf(QWidget* window) {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget())) return sub;
  return window;
}

}  // namespace

// A host that is not a TMainForm, null included, leaves only the averaging factor set, taken from
// the global settings; the main form replaces it with the open experiment's own.
StaticSource StaticSourceOf(const QObject* host) {
  StaticSource source;
  source.kuz = GlobalSettingsRecord().KUZ;
  if (const auto* form = qobject_cast<const TMainForm*>(host)) {
    const ExportSource open = form->ExportSourceNow();
    source.experiment = open.experiment;
    source.experimentFolder = open.experimentFolder;
    source.kuz = open.kuz;
    source.autoScale = form->AutoScale();
    source.io = form->ArchiveIo();
  }
  return source;
}

std::filesystem::path ChannelDataFolder(const std::filesystem::path& experimentFolder, int32_t channel) {
  return experimentFolder / archive::AdapterFolderName(channel);
}

ChannelPreparation::ChannelPreparation() = default;
ChannelPreparation::ChannelPreparation(ChannelPreparation&&) noexcept = default;
ChannelPreparation& ChannelPreparation::operator=(ChannelPreparation&&) noexcept = default;
// Moving leaves both pointers null in the source, so only the preparation that still holds the
// readers closes them.
ChannelPreparation::~ChannelPreparation() {
  // A preparation that never reached its window (the window went) closes its files here.
  if (reader) reader->Close(0.0);
  if (guiReader) guiReader->Close(0.0);
}

// Closing is tied to the last reference: whichever thread drops it runs Close and the delete.
SharedReader ShareReader(std::unique_ptr<TDirectAccess> reader) {
  return SharedReader(reader.release(), [](TDirectAccess* r) {
    r->Close(0.0);
    delete r;
  });
}

// Leaves the caller's handle empty, so a second call does nothing.
void ReleaseReader(platform::TRequestRunner& runner, SharedReader& reader) {
  if (!reader) return;
  // The job holds the last reference unless a job before it still reads: either way the reader
  // is closed on the runner's thread.
  runner.Retire([held = std::move(reader)]() mutable { held.reset(); });
  reader.reset();
}

// Picks the highest level that still has more than 3000 records. With 10000 records at level 2 and
// 2500 at level 3 and fewer above, the result is 2; exactly 3000 is not enough. A recording too
// short for this at every level gets level 0.
int NavigatorLevelOf(const TDirectAccess& reader) {
  for (int k = archive::kLevelCount - 1; k >= 0; --k)
    if (reader.RecordsPerLevel(k) > 3000) return k;
  return 0;
}

// When the first open fails, the result carries just the error code and the file it concerns, with
// both readers null, so callers must look at openError before using the rest.
ChannelPreparation ReadChannelPreparation(int32_t channel, int32_t kuz, const std::filesystem::path& folder,
                                          int levels, archive::ArchiveFileIo* io) {
  ChannelPreparation p;
  auto reader = std::make_unique<TDirectAccess>(channel, 0.0, io);
  if (const int32_t rc = reader->Open(true, kuz, folder.string(), 3, nullptr); rc != 0) {
    p.openError = rc;
    p.openErrorFile = reader->OpenErrorFile();
    return p;
  }
  // Failures are collected as text instead of shown, because no window is involved yet;
  // AssignChannelEvents shows them.
  p.events = ReadExperimentEvents(
      folder, [&p](const std::string& text) { p.eventFailures.push_back(text); },
      io != nullptr ? *io : archive::PosixArchiveFileIo());
  // Places the reader at the start of each requested level. Only a failure at level 0 is recorded;
  // the coarser levels may fail without a mark.
  for (int k = 0; k < levels && k < archive::kLevelCount; ++k) {
    const int32_t r = reader->First(k);
    if (k == 0 && r != 0) p.levelZeroUnplaced = true;
  }
  p.navigatorLevel = NavigatorLevelOf(*reader);
  // At most kNavigatorPointBudget records, whatever the recording's length.
  p.navigator = ReadNavigatorPoints(*reader, p.navigatorLevel);
  p.reader = std::move(reader);
  // A second reader over the same files, since a reader keeps its own current record and two users
  // of one would move each other's position. If it does not open, guiReader stays null and
  // openError is not set.
  auto guiReader = std::make_unique<TDirectAccess>(channel, 0.0, io);
  if (guiReader->Open(true, kuz, folder.string(), 3, nullptr) == 0) p.guiReader = std::move(guiReader);
  return p;
}

void ShowOpenFailure(int32_t channel, const std::string& file, int32_t error) {
  platform::ShowMessage(nullptr, QMessageBox::Warning, QString::fromUtf8(archive::kOpenErrorCaption),
                        QString::fromStdString(OpenFailureText(channel, file, error)));
}

// Read failures do not stop the assignment: each is shown first, then the events that were read go
// to the window.
int32_t AssignChannelEvents(const ChannelPreparation& prepared, TFBaseChannel& window) {
  for (const std::string& text : prepared.eventFailures) ShowReadFailure(nullptr, text);
  return window.Events().Assign(prepared.events);
}

// Without a TMainForm the write happens at once on the calling thread. With one it is queued, so
// tag and io are kept as bare pointers and must stay valid until that job has run.
void WriteViewBack(QObject* host, const std::filesystem::path& file, const ChannelConfig& config,
                   const char* tag, WritebackFileIo* io) {
  auto* form = qobject_cast<TMainForm*>(host);
  if (form == nullptr) {
    WriteArchiveViewBytes(file, config, tag, io);
    return;
  }
  // The job runs after this call returns, when the window's record may have changed or gone, so it
  // writes from its own copy.
  auto copy = std::make_shared<ChannelConfig>();
  exporting::CopyChannelConfig(config, *copy);
  form->RetireFileWork([file, copy, tag, io] { WriteArchiveViewBytes(file, *copy, tag, io); });
}

// Queued, so the form's check runs from its event loop after the current call has unwound; Qt
// drops it if the form is destroyed first.
void TellPrepared(QObject* host) {
  if (auto* form = qobject_cast<TMainForm*>(host))
    QMetaObject::invokeMethod(form, &TMainForm::EndOpeningWhenReady, Qt::QueuedConnection);
}

LevelSteps LevelStepsOf(const TDirectAccess& reader) {
  LevelSteps steps{};
  for (int k = 0; k < int(steps.size()); ++k) steps[size_t(k)] = reader.RecordPeriod(k);
  return steps;
}

// Takes the coarsest level whose step is at most a thousandth of the width, so the view spans at
// least about 1000 records. For width 5000 the limit is 5: with steps 1, 4 and 16 the result is
// level 1. If even the finest step is above the limit, level 0 is used.
int ChooseLevel(const LevelSteps& steps, double width) {
  const double q = width / 1000.0;
  for (int k = int(steps.size()) - 1; k >= 0; --k)
    if (steps[size_t(k)] <= q) return k;
  return 0;
}

// Both ends of a fragment count as inside.
bool TimeInFragment(const archive::FragmentTable& table, double time) {
  // The header's count is capped by the table's real size, so a count read too large cannot run
  // past the array.
  const uint32_t count = std::min<uint32_t>(table.Header.FragmentCount, uint32_t(table.Fragments.size()));
  for (uint32_t i = 0; i < count; ++i) {
    const BreakRecord& f = table.Fragments[i];
    if (time >= f.FragmentStart && time <= f.FragmentEnd) return true;
  }
  return false;
}

// A start that falls in a gap moves to the earliest fragment beginning at or after it. The table
// need not be sorted: for start 0 and fragments beginning at 12 and then 5, first becomes 12, then
// 5. With no later fragment, start comes back unchanged.
double FirstCursorTime(const archive::FragmentTable& table, double start) {
  if (TimeInFragment(table, start)) return start;
  const uint32_t count = std::min<uint32_t>(table.Header.FragmentCount, uint32_t(table.Fragments.size()));
  double first = start;
  for (uint32_t i = 0; i < count; ++i) {
    const double from = table.Fragments[i].FragmentStart;
    if (from >= start && (first == start || from < first)) first = from;
  }
  return first;
}

// Gives the level-0 record nearest to the time, or nothing for a time in a gap, a failed
// positioning or an invalid record. It moves the reader's level-0 position, so a caller relying on
// that position must place it again.
std::optional<RecordedValues> RecordedValuesAt(TDirectAccess& reader, double time) {
  if (!TimeInFragment(reader.Table(), time)) return std::nullopt;
  auto take = [](const LevelRecordView& r) {
    RecordedValues v;
    v.time = r.Time();
    for (uint32_t k = 0; k < v.values.size(); ++k) v.values[k] = r.Value(k);
    return v;
  };
  int32_t number = 0;
  bool inGap = false;
  const int32_t found = reader.FindRandomTimeInFile(0, time, number, inGap);
  if (found != TDirectAccess::kDone && found != TDirectAccess::kAtStart) {
    const std::string text = archive::NavigationErrorText(found, 0, time);
    if (!text.empty()) DbgPrintText(1, kCursorTag, text);
    return std::nullopt;
  }
  const LevelRecordView here = reader.CurrentRecord(0);
  if (!here.Valid()) return std::nullopt;
  // Copied out before the reader moves to the neighbour, so the comparison at the end does not
  // depend on the earlier view.
  const RecordedValues at = take(here);
  if (at.time == time) return at;
  // The positioning stops on either side of the time: the record on the other side may lie nearer.
  const int32_t neighbour = at.time < time ? number + 1 : number - 1;
  // At either end of the recording, or when the neighbour cannot be reached, the record already
  // found is the answer.
  if (neighbour < 0 || neighbour >= reader.RecordsPerLevel(0) ||
      reader.GoToRecord(0, neighbour) != TDirectAccess::kDone)
    return at;
  const LevelRecordView there = reader.CurrentRecord(0);
  if (!there.Valid()) return at;
  const RecordedValues other = take(there);
  // For time 10.0, a found record at 9.7 and its neighbour at 10.2, the distances are 0.3 and 0.2,
  // so the neighbour wins. A tie keeps the record found first.
  return std::fabs(other.time - time) < std::fabs(at.time - time) ? other : at;
}

QLabel* NewLevelPanel(QWidget* parent) {
  auto* panel = new QLabel(QStringLiteral("Level 7"), parent);
  panel->setObjectName(QStringLiteral("PCurrentLevel"));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setMargin(2);
  // The width is measured on the sample text set above, so the panel does not shrink when a
  // narrower text is shown.
  panel->setMinimumWidth(panel->fontMetrics().horizontalAdvance(panel->text()) + 12);
  panel->setAlignment(Qt::AlignCenter);
  // Its own face: the tool bars it sits on differ (navy in the single-component window).
  QPalette colours = panel->palette();
  colours.setColor(QPalette::Window, QGuiApplication::palette().color(QPalette::Window));
  colours.setColor(QPalette::WindowText, Qt::black);
  panel->setPalette(colours);
  // Without this the label would not paint its own Window colour and the tool bar's would show
  // through.
  panel->setAutoFillBackground(true);
  return panel;
}

// Minimised and maximised records return before the saved rectangle is applied. Each of those
// states clears the other's flag, so the two are never set together.
void RestorePlacement(QWidget* window, const ChannelConfig& config) {
  QWidget* w = PlacementOf(window);
  switch (config.WindowState) {
    case 1:
      w->setWindowState((w->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
      return;
    case 2:
      w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
      return;
    default:
      w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      break;
  }
  // A placed record is fitted to the area it opens in (a layout saved in a larger window is drawn
  // inside this one).
  if (config.Width > 0 && config.Height > 0) {
    platform::RestoreInParent(w, QRect(config.Left, config.Top, config.Width, config.Height));
    return;
  }
  // A record never placed (a first recording, made before the measuring program saved a place)
  // keeps the place the host gave, grown to the size at which its charts and panels can be read
  // (the host may have given a strip of a few pixels), fitted to the area.
  auto* channel = qobject_cast<TFBaseChannel*>(window);
  if (channel == nullptr) return;
  // Inside an MDI frame the placed size includes title and borders, so their extent is added to
  // the size the channel needs for itself.
  const QSize frame = w == window ? QSize() : w->size() - window->size();
  const QSize readable = QSize(channel->ReadableWidth(), channel->ReadableHeight()) + frame;
  // Each dimension grows separately and never shrinks: a 400 by 30 strip with a needed size of 300
  // by 200 becomes 400 by 200.
  platform::RestoreInParent(w, QRect(w->pos(), w->size().expandedTo(readable)));
}

// Writes the state codes RestorePlacement reads: 1 minimised, 2 maximised, 0 normal. Minimised is
// tested first, so a window carrying both flags is stored as 1.
void StorePlacement(const QWidget* window, ChannelConfig& config) {
  const QWidget* w = PlacementOf(const_cast<QWidget*>(window));
  if (w->windowState() & Qt::WindowMinimized) {
    config.WindowState = 1;
  } else if (w->windowState() & Qt::WindowMaximized) {
    config.WindowState = 2;
  } else {
    // Only a normal window's place is its own; a minimised or maximised one keeps the last normal.
    config.WindowState = 0;
    const QRect g = w->geometry();
    config.Left = g.left();
    config.Top = g.top();
    config.Width = g.width();
    config.Height = g.height();
  }
}

// Tells whether a positioning result leaves a record to draw from; standing at the start counts as
// success. Other results go to the debug log, not to a box, and only when there is a text for
// them.
bool PositionDraws(const char* tag, int32_t result, int32_t level, double border) {
  if (result == TDirectAccess::kDone || result == TDirectAccess::kAtStart) return true;
  const std::string text = archive::NavigationErrorText(result, level, border);
  if (!text.empty()) DbgPrintText(1, tag, text);
  return false;
}

void ShowNextReadError(QWidget* parent, int32_t channel, const std::filesystem::path& channelFolder,
                       int32_t level, double border) {
  platform::ShowMessage(parent, QMessageBox::Warning, QStringLiteral("Next"),
                        QString::fromStdString(NextReadErrorText(channel, channelFolder, level, border)));
}

}  // namespace review
