#include "channels/recording/interrupted_recording.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "archive/date_time.h"
#include "archive/ini_file.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/sobitie_record.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "CompleteInterruptedExperiment";
constexpr size_t kMaxEvents = 100;

std::string RelativePathOf(const fs::path& root, const fs::path& folder) {
  std::string out;
  for (const fs::path& part : folder.lexically_relative(root)) {
    if (!out.empty()) out += '\\';
    out += part.string();
  }
  return out;
}

bool IsDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The entry a mark would have held, from the folder names alone ("MMM-yy\Ddd\Experiment.nnn").
ExperimentInfo EntryFromPath(const std::string& relativePath) {
  ExperimentInfo info;
  archive::SetRelativePath(info, relativePath);
  static constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int month = 0, year = 0, day = 0, number = 0;
  char name[4] = {};
  if (std::sscanf(relativePath.c_str(), "%3[A-Za-z]-%2d\\D%2d\\Experiment.%d", name, &year, &day, &number) ==
      4) {
    for (int m = 0; m < 12; ++m)
      if (strcasecmp(name, kMonths[m]) == 0) month = m + 1;
  }
  double date = 0;
  if (month != 0 && archive::TryEncodeDate(2000 + year, month, day, date)) info.Date = date;
  info.LocalNumber = number;
  const size_t slash = relativePath.find_last_of('\\');
  archive::SetExperimentName(info,
                             slash == std::string::npos ? relativePath : relativePath.substr(slash + 1));
  return info;
}

// The files the recorder writes in an experiment folder or a channel folder (their temporary files
// are these names followed by ".tmp").
constexpr const char* kOwnFiles[] = {recording_mark::kFileName,
                                     archive::kDiscardedMarkFileName,
                                     experiment_files::kGlobalParametrs,
                                     experiment_files::kAdapterEvents,
                                     experiment_files::kAdapterParametrs,
                                     experiment_files::kAdapterDifferences,
                                     archive::kJournalFileName,
                                     "BreakTable",
                                     "Level0",
                                     "Level1",
                                     "Level2",
                                     "Level3",
                                     "Level4",
                                     "Level5",
                                     "Level6",
                                     "Level7"};

bool IsTemporaryOfOwn(const std::string& name) {
  for (const char* own : kOwnFiles)
    if (name.rfind(std::string(own) + ".tmp", 0) == 0) return true;
  return false;
}

bool IsOwn(const std::string& name) {
  for (const char* own : kOwnFiles)
    if (name == own) return true;
  return IsTemporaryOfOwn(name);
}

// Removes the temporary files of the suite's own writes that a kill left in the folder: a name
// that starts with one of the experiment's files and goes on with ".tmp".
void RemoveLeftTemporaries(const fs::path& folder, archive::ArchiveFileIo& io) {
  std::error_code ec;
  std::vector<fs::path> left;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    if (IsTemporaryOfOwn(e.path().filename().string()) && e.is_regular_file(ec)) left.push_back(e.path());
  for (const fs::path& file : left) io.Remove(file.string());
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A channel folder that holds none of the channel's records or data: its recording began, but it
// was killed before it wrote its record (AdapterParametrs) and its level 0 holds nothing.
bool WithoutChannelFiles(const fs::path& channelFolder) {
  if (IsRegularFile(channelFolder / experiment_files::kAdapterParametrs) ||
      IsRegularFile(channelFolder / archive::kJournalFileName))
    return false;
  std::error_code ec;
  const fs::path level0 = platform::FindCaseInsensitive(channelFolder, "Level0");
  return !fs::exists(level0, ec) || fs::file_size(level0, ec) == 0;
}

// What a channel's events tell its completion: the time of its last event (-infinity when it
// has none, or they cannot be read), and the components its recorder opened it with (a saved
// fragment's, framed by its start, or a recording's).
struct ChannelEventsSummary {
  double lastTime = -HUGE_VAL;
  archive::ChannelComponents components;
  std::vector<archive::ChannelBreakEvent> breaks;  // pauses, transducers and decoders that dropped out
};

ChannelEventsSummary SummariseEvents(const fs::path& channelFolder) {
  ChannelEventsSummary out;
  std::vector<SobitieRecord> events;
  const bool read = experiment_files::ReadAdapterEvents(channelFolder / experiment_files::kAdapterEvents,
                                                        events) == experiment_files::ReadResult::kOk;
  bool fragment = false;
  for (const SobitieRecord& e : read ? events : std::vector<SobitieRecord>{}) {
    if (std::isfinite(e.TimeSob)) out.lastTime = std::max(out.lastTime, e.TimeSob);
    fragment = fragment || e.TSobitia == kEventFragmentStart;
    // The events whose type the recorder gave the break it made (TFBaseChannel's pause and
    // drop-outs, the queue's lost stretch).
    if ((e.TSobitia == kEventPause || e.TSobitia == kEventTransducerOff || e.TSobitia == kEventDecoderOff) &&
        std::isfinite(e.TimeSob))
      out.breaks.push_back({e.TimeSob, uint32_t(e.TSobitia)});
  }
  const auto& kinds = fragment ? experiment_files::kFragmentKinds : experiment_files::kRecordingKinds;
  out.components.count = uint32_t(kinds.size());
  std::copy(kinds.begin(), kinds.end(), out.components.kinds.begin());
  return out;
}

// Sets the recorded extremes of a channel's AdapterParametrs from the level-0 records it keeps:
// exactly (a channel completed here: the record holds the extremes of its last checkpoint, which
// lag behind a signal still changing and may count samples that never reached the disk), or
// only widened to them (a channel whose stop closed it: its own extremes may be of samples the
// level-0 averaging narrowed). False when the file could not be written.
bool SetRecordedExtremes(const fs::path& channelFolder, bool exact, archive::ArchiveFileIo& io) {
  archive::ChannelExtremes data;
  if (!archive::ReadChannelExtremes(channelFolder.string(), data, &io)) {
    DbgPrintf(1, kTag, "Экстремумы канала не прочитаны (%s): %s", data.reason.c_str(), channelFolder.c_str());
    return true;
  }
  if (data.records == 0) return true;
  const fs::path file = channelFolder / experiment_files::kAdapterParametrs;
  ChannelConfig config;
  if (experiment_files::ReadAdapterParametrs(file, config) != experiment_files::ReadResult::kOk) {
    DbgPrintf(1, kTag, "Параметры канала не читаются, экстремумы не записаны: %s", file.c_str());
    return true;
  }
  bool changed = false;
  const uint32_t sensors = std::min<uint32_t>(data.componentCount, kSensorCount);
  for (uint32_t j = 0; j < sensors; ++j) {
    if (!data.present[j]) continue;
    SensorConfig& sensor = config.Sensors[j];
    const float largest = exact ? data.maximum[j] : std::max(sensor.RecordedMaximum, data.maximum[j]);
    const float smallest = exact ? data.minimum[j] : std::min(sensor.RecordedMinimum, data.minimum[j]);
    if (largest != sensor.RecordedMaximum || smallest != sensor.RecordedMinimum) changed = true;
    sensor.RecordedMaximum = largest;
    sensor.RecordedMinimum = smallest;
  }
  if (!changed) return true;
  const auto bytes = experiment_files::SerializeAdapterParametrs(config);
  return archive::ReplaceFileThrough(
             io, file.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
             true) == 0;
}

// Appends the stop "Запись прервана" to a channel's events unless they end with a stop already.
// The stop is never before the last event (a pause may come after the last sample on disk).
bool AddInterruptedEvent(const fs::path& channelFolder, double time, archive::ArchiveFileIo& io) {
  std::vector<SobitieRecord> events;
  const fs::path file = channelFolder / experiment_files::kAdapterEvents;
  const experiment_files::ReadResult read = experiment_files::ReadAdapterEvents(file, events);
  if (read != experiment_files::ReadResult::kOk && read != experiment_files::ReadResult::kMissing) {
    DbgPrintf(1, kTag, "События канала не читаются, оставлены как есть: %s", file.c_str());
    return true;
  }
  if (!events.empty() &&
      (events.back().TSobitia == kEventStop || events.back().TSobitia == kEventFragmentEnd))
    return true;
  if (events.size() >= kMaxEvents) {
    DbgPrintf(1, kTag, "Событие остановки не добавлено: у канала %zu событий %s", events.size(),
              channelFolder.c_str());
    return true;
  }
  for (const SobitieRecord& e : events)
    if (std::isfinite(e.TimeSob)) time = std::max(time, e.TimeSob);
  events.push_back(RecordingEvent(kEventStop, events.empty() ? 1 : events.back().NSobitia + 1, time,
                                  recording_mark::kInterruptedText));
  const std::vector<uint8_t> bytes = experiment_files::SerializeAdapterEvents(events);
  return archive::ReplaceFileThrough(
             io, file.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
             true) == 0;
}

void AddProblem(ExperimentCompletion& c, int32_t channel, const std::string& what) {
  if (!c.problem.empty()) c.problem += "; ";
  c.problem += (channel > 0 ? "канал " + std::to_string(channel) + ": " : std::string()) + what;
}

}  // namespace

// ---- The mark -----------------------------------------------------------------------------------

namespace recording_mark {

std::string MarkText(const ExperimentInfo& info) {
  TIniFile ini;
  archive::WriteCatalogEntry(ini, info);
  return ini.Serialize();
}

bool ParseMark(std::string_view text, ExperimentInfo& info) {
  TIniFile ini;
  ini.Parse(text);
  if (ini.SectionCount() == 0) return false;
  const std::string section = ini.SectionName(0);
  const std::optional<double> date = DateWithDotsToDateTime(ini.ReadString(section, "Date", ""));
  if (!date) return false;
  info = ExperimentInfo{};
  info.Date = *date;
  info.LocalNumber = ini.ReadInteger(section, "LocalNumber", 0);
  archive::SetExperimentName(info, ini.ReadString(section, "ExperimentName", ""));
  info.PreciseTime = ini.ReadFloat(section, "PreciseTime", 0.0);
  info.TimeStart = info.TimeStop = info.PreciseTime;
  archive::SetRelativePath(info, section);
  return true;
}

}  // namespace recording_mark

// ---- Finding and completing -----------------------------------------------------------------------

void RemoveExperimentFiles(const fs::path& folder, archive::ArchiveFileIo& io) {
  std::error_code ec;
  std::vector<fs::path> channels, files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::error_code ec2;
    const std::string name = e.path().filename().string();
    if (e.is_directory(ec2) && name.rfind("Adapter", 0) == 0) {
      channels.push_back(e.path());
    } else if (IsOwn(name) && name != recording_mark::kFileName && name != archive::kDiscardedMarkFileName) {
      files.push_back(e.path());
    }
  }
  std::sort(channels.begin(), channels.end());
  for (const fs::path& channel : channels) {
    std::vector<fs::path> own;
    for (const fs::directory_entry& e : fs::directory_iterator(channel, ec))
      if (IsOwn(e.path().filename().string())) own.push_back(e.path());
    for (const fs::path& file : own) io.Remove(file.string());
    io.RemoveFolder(channel.string());
  }
  // GlobalParametrs before the marks: a kill from here on leaves nothing a reader would open.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) io.Remove(file.string());
  io.Remove((folder / recording_mark::kFileName).string());
  io.Remove((folder / archive::kDiscardedMarkFileName).string());
  io.SyncFolder(folder.string());
  io.RemoveFolder(folder.string());
  io.SyncFolder(folder.parent_path().string());
}

std::vector<fs::path> FindInterruptedExperiments(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const fs::directory_entry& month : fs::directory_iterator(root, ec)) {
    if (!month.is_directory(ec)) continue;
    std::error_code ec2;
    for (const fs::directory_entry& day : fs::directory_iterator(month.path(), ec2)) {
      if (!day.is_directory(ec2)) continue;
      std::error_code ec3;
      for (const fs::directory_entry& experiment : fs::directory_iterator(day.path(), ec3)) {
        std::error_code ec4;
        if (experiment.is_directory(ec4) &&
            (fs::is_regular_file(experiment.path() / recording_mark::kFileName, ec4) ||
             fs::is_regular_file(experiment.path() / archive::kDiscardedMarkFileName, ec4)))
          found.push_back(experiment.path());
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

ExperimentCompletion CompleteInterruptedExperiment(const fs::path& root, const fs::path& folder,
                                                   archive::ArchiveFileIo* fileIo) {
  archive::ArchiveFileIo& io = fileIo != nullptr ? *fileIo : archive::PosixArchiveFileIo();
  ExperimentCompletion c;
  c.folder = folder;
  c.relativePath = RelativePathOf(root, folder);
  c.name = c.relativePath;

  // The mark, locked: a recording in progress (or another completion) holds it. One renamed when
  // the recording was given up leaves nothing to complete.
  fs::path markPath = folder / recording_mark::kFileName;
  bool discarded = false;
  int fd = ::open(markPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    markPath = folder / archive::kDiscardedMarkFileName;
    discarded = true;
    fd = ::open(markPath.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    c.status = ExperimentCompletion::Status::kBusy;  // completed meanwhile by someone else
    return c;
  }
  struct stat st {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    c.status = ExperimentCompletion::Status::kBusy;
    return c;
  }
  std::string text(static_cast<size_t>(std::min<off_t>(st.st_size, 1 << 16)), '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  ExperimentInfo info;
  if (!recording_mark::ParseMark(text, info)) info = EntryFromPath(c.relativePath);
  archive::SetRelativePath(info, c.relativePath);  // where the folder is, whatever the mark says
  c.name = archive::GetExperimentName(info);
  DbgPrintf(1, kTag, "Прерванная запись %s", folder.c_str());

  auto finish = [&](ExperimentCompletion::Status status) {
    c.status = status;
    RemoveLeftTemporaries(folder, io);
    if (!c.markKept) {
      io.Remove(markPath.string());
      io.SyncFolder(folder.string());
    }
    ::close(fd);
    DbgPrintf(1, kTag, "%s", CompletionText(c).c_str());
    return c;
  };
  // Nothing of it is to stay: its files go, the mark last, and it is not listed.
  auto remove = [&](const char* why) {
    c.problem = why;
    c.channels.clear();
    c.seconds = 0;
    RemoveExperimentFiles(folder, io);
    ::close(fd);
    c.status = ExperimentCompletion::Status::kRemoved;
    DbgPrintf(1, kTag, "%s", CompletionText(c).c_str());
    return c;
  };
  if (discarded) return remove("сохранение не было завершено");

  GlobalParametrs global;
  if (experiment_files::ReadGlobalParametrs(folder / experiment_files::kGlobalParametrs, global) !=
      experiment_files::ReadResult::kOk) {
    c.problem = "нет файла GlobalParametrs";
    return finish(ExperimentCompletion::Status::kFailed);
  }
  const int32_t factor = std::clamp<int32_t>(global.KUZ, 1, TDirectAccess::kMaxFactor);

  double firstStart = 0, lastEnd = 0;
  bool anyChannel = false;
  bool anySample = false;  // or a channel whose files could not be read: it may hold some
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    const fs::path channelFolder = platform::FindCaseInsensitive(folder, archive::AdapterFolderName(n));
    if (!IsDirectory(channelFolder)) continue;
    if (WithoutChannelFiles(channelFolder)) {
      // Killed as its recording began: the review program names it; nothing to complete.
      RemoveLeftTemporaries(channelFolder, io);
      AddProblem(c, n, "нет файлов канала");
      continue;
    }
    const ChannelEventsSummary events = SummariseEvents(channelFolder);
    archive::ChannelCompletionResult r = archive::CompleteInterruptedChannel(
        channelFolder.string(), factor, n, &io, events.lastTime, &events.components, events.breaks);
    if (r.status == archive::ChannelCompletion::kBusy) {
      ::close(fd);
      c.status = ExperimentCompletion::Status::kBusy;
      return c;
    }
    RemoveLeftTemporaries(channelFolder, io);
    if (r.status == archive::ChannelCompletion::kFailed) {
      AddProblem(c, n, r.reason);
      c.markKept = c.markKept || r.transient;
      anySample = true;
    } else {
      if (r.journalRefused) AddProblem(c, n, r.reason);  // completed all the same, without the journal
      if (r.recordsLevel0 <= 0) {
        AddProblem(c, n, "нет записанных отсчётов");
      } else {
        anySample = true;
      }
      if (!SetRecordedExtremes(channelFolder, r.status == archive::ChannelCompletion::kCompleted, io)) {
        AddProblem(c, n, "запись параметров");
        c.markKept = true;
      }
      if (!AddInterruptedEvent(channelFolder, r.endTime, io)) {
        AddProblem(c, n, "запись событий");
        c.markKept = true;
      }
      firstStart = anyChannel ? std::min(firstStart, r.startTime) : r.startTime;
      lastEnd = anyChannel ? std::max(lastEnd, r.endTime) : r.endTime;
      anyChannel = true;
    }
    c.channels.emplace_back(n, std::move(r));
  }
  c.seconds = anyChannel ? std::max(0.0, lastEnd - firstStart) : 0.0;

  // The catalog entry, unless the stop wrote it before the crash.
  TArchiveContents contents(root.string());
  contents.SetFileIo(&io);
  if (contents.ReadString(c.relativePath, "Date", "").empty()) {
    // Killed while it waited for its devices or before any channel wrote: nothing to list.
    if (!anySample && !c.markKept) return remove("не записано ни одного отсчёта");
    if (info.PreciseTime > 0) {
      info.TimeStart = info.PreciseTime;
      info.TimeStop = info.PreciseTime + c.seconds / 86400.0;
    }
    if (const int32_t rc = contents.AddExperiment(info); rc != 0) {
      AddProblem(c, 0, "каталог не записан: " + SystemErrorText(rc));
      c.markKept = true;
      return finish(ExperimentCompletion::Status::kFailed);
    }
  }
  return finish(ExperimentCompletion::Status::kCompleted);
}

std::vector<ExperimentCompletion> CompleteInterruptedExperiments(const fs::path& root,
                                                                 archive::ArchiveFileIo* io,
                                                                 const std::function<bool()>& stop) {
  std::vector<ExperimentCompletion> done;
  for (const fs::path& folder : FindInterruptedExperiments(root)) {
    if (stop && stop()) break;
    ExperimentCompletion c = CompleteInterruptedExperiment(root, folder, io);
    if (c.status != ExperimentCompletion::Status::kBusy) done.push_back(std::move(c));
  }
  return done;
}

std::string CompletionText(const ExperimentCompletion& c) {
  char text[1024];
  if (c.status == ExperimentCompletion::Status::kCompleted) {
    std::snprintf(text, sizeof text, "%s: эксперимент %s «%s» восстановлен, записано %.1f с",
                  recording_mark::kInterruptedText, c.relativePath.c_str(), c.name.c_str(), c.seconds);
    std::string out = text;
    if (!c.problem.empty()) out += "; не восстановлено: " + c.problem;
    return out;
  }
  if (c.status == ExperimentCompletion::Status::kRemoved) {
    std::snprintf(text, sizeof text, "%s: эксперимент %s «%s» удалён из архива: %s",
                  recording_mark::kInterruptedText, c.relativePath.c_str(), c.name.c_str(),
                  c.problem.c_str());
    return text;
  }
  std::snprintf(text, sizeof text, "%s: эксперимент %s не удалось восстановить: %s",
                recording_mark::kInterruptedText, c.relativePath.c_str(), c.problem.c_str());
  return text;
}
