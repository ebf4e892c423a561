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
#include "platform/atomic_file.h"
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

// Removes the temporary files of the suite's own writes that a kill left in the folder: a name
// that starts with one of the experiment's files and goes on with ".tmp".
void RemoveLeftTemporaries(const fs::path& folder) {
  static constexpr const char* kOwn[] = {recording_mark::kFileName,
                                         experiment_files::kGlobalParametrs,
                                         experiment_files::kAdapterEvents,
                                         experiment_files::kAdapterParametrs,
                                         experiment_files::kAdapterDifferences,
                                         archive::kJournalFileName,
                                         "BreakTable"};
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    for (const char* own : kOwn) {
      const std::string prefix = std::string(own) + ".tmp";
      if (name.rfind(prefix, 0) == 0 && e.is_regular_file(ec)) {
        ::unlink(e.path().c_str());
        break;
      }
    }
  }
}

// What a channel's events tell its completion: the time of its last event (-infinity when it
// has none, or they cannot be read), and the components its recorder opened it with (a saved
// fragment's, framed by its start, or a recording's).
struct ChannelEventsSummary {
  double lastTime = -HUGE_VAL;
  archive::ChannelComponents components;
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
bool SetRecordedExtremes(const fs::path& channelFolder, bool exact, archive::ArchiveFileIo* io) {
  archive::ChannelExtremes data;
  if (!archive::ReadChannelExtremes(channelFolder.string(), data, io)) {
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
  return platform::ReplaceFileContents(
             file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) == 0;
}

// Appends the stop "Запись прервана" to a channel's events unless they end with a stop already.
// The stop is never before the last event (a pause may come after the last sample on disk).
bool AddInterruptedEvent(const fs::path& channelFolder, double time) {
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
  return platform::ReplaceFileContents(
             file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) == 0;
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
            fs::is_regular_file(experiment.path() / recording_mark::kFileName, ec4))
          found.push_back(experiment.path());
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

ExperimentCompletion CompleteInterruptedExperiment(const fs::path& root, const fs::path& folder,
                                                   archive::ArchiveFileIo* io) {
  ExperimentCompletion c;
  c.folder = folder;
  c.relativePath = RelativePathOf(root, folder);
  c.name = c.relativePath;

  // The mark, locked: a recording in progress (or another completion) holds it.
  const fs::path markPath = folder / recording_mark::kFileName;
  const int fd = ::open(markPath.c_str(), O_RDWR | O_CLOEXEC);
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
    RemoveLeftTemporaries(folder);
    if (!c.markKept) {
      ::unlink(markPath.c_str());
      SyncFolder(folder);
    }
    ::close(fd);
    DbgPrintf(1, kTag, "%s", CompletionText(c).c_str());
    return c;
  };

  GlobalParametrs global;
  if (experiment_files::ReadGlobalParametrs(folder / experiment_files::kGlobalParametrs, global) !=
      experiment_files::ReadResult::kOk) {
    c.problem = "нет файла GlobalParametrs";
    return finish(ExperimentCompletion::Status::kFailed);
  }
  const int32_t factor = std::clamp<int32_t>(global.KUZ, 1, TDirectAccess::kMaxFactor);

  double firstStart = 0, lastEnd = 0;
  bool anyChannel = false;
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    const fs::path channelFolder = platform::FindCaseInsensitive(folder, archive::AdapterFolderName(n));
    if (!IsDirectory(channelFolder)) continue;
    const ChannelEventsSummary events = SummariseEvents(channelFolder);
    archive::ChannelCompletionResult r = archive::CompleteInterruptedChannel(
        channelFolder.string(), factor, n, io, events.lastTime, &events.components);
    if (r.status == archive::ChannelCompletion::kBusy) {
      ::close(fd);
      c.status = ExperimentCompletion::Status::kBusy;
      return c;
    }
    if (r.status == archive::ChannelCompletion::kFailed) {
      if (!c.problem.empty()) c.problem += "; ";
      c.problem += "канал " + std::to_string(n) + ": " + r.reason;
      c.markKept = c.markKept || r.transient;
    } else {
      if (r.journalRefused) {  // completed all the same, without what the journal held
        if (!c.problem.empty()) c.problem += "; ";
        c.problem += "канал " + std::to_string(n) + ": " + r.reason;
      }
      if (!SetRecordedExtremes(channelFolder, r.status == archive::ChannelCompletion::kCompleted, io)) {
        if (!c.problem.empty()) c.problem += "; ";
        c.problem += "канал " + std::to_string(n) + ": запись параметров";
        c.markKept = true;
      }
      if (!AddInterruptedEvent(channelFolder, r.endTime)) {
        if (!c.problem.empty()) c.problem += "; ";
        c.problem += "канал " + std::to_string(n) + ": запись событий";
        c.markKept = true;
      }
      RemoveLeftTemporaries(channelFolder);
      firstStart = anyChannel ? std::min(firstStart, r.startTime) : r.startTime;
      lastEnd = anyChannel ? std::max(lastEnd, r.endTime) : r.endTime;
      anyChannel = true;
    }
    c.channels.emplace_back(n, std::move(r));
  }
  c.seconds = anyChannel ? std::max(0.0, lastEnd - firstStart) : 0.0;

  // The catalog entry, unless the stop wrote it before the crash.
  TArchiveContents contents(root.string());
  if (contents.ReadString(c.relativePath, "Date", "").empty()) {
    if (info.PreciseTime > 0) {
      info.TimeStart = info.PreciseTime;
      info.TimeStop = info.PreciseTime + c.seconds / 86400.0;
    }
    if (const int32_t rc = contents.AddExperiment(info); rc != 0) {
      if (!c.problem.empty()) c.problem += "; ";
      c.problem += "каталог не записан: " + SystemErrorText(rc);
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
  std::snprintf(text, sizeof text, "%s: эксперимент %s не удалось восстановить: %s",
                recording_mark::kInterruptedText, c.relativePath.c_str(), c.problem.c_str());
  return text;
}
