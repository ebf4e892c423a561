#include "channels/recording/ds_saver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "archive/date_time.h"
#include "archive/level_format.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/interrupted_recording.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"
#include "platform/paths.h"

namespace {

std::atomic<TDSaver*> g_currentSaver{nullptr};

int64_t StatvfsFreeBytes(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string recorder_text::LowSpace(int64_t freeBytes, double seconds) {
  char head[160];
  std::snprintf(head, sizeof head, "На диске архива мало места: свободно %.1f МБ, запись заполнит его ",
                static_cast<double>(freeBytes) / (1024.0 * 1024.0));
  if (seconds < 60) return std::string(head) + "менее чем за минуту";
  return std::string(head) + "примерно за " + std::to_string(static_cast<int>(seconds / 60.0)) + " мин";
}

std::string recorder_text::FileFailed(const std::string& path, int error) {
  char text[400];
  std::snprintf(text, sizeof text, kFileFailed, path.c_str(), SystemErrorText(error).c_str());
  return text;
}

TDSaver* CurrentSaver() {
  return g_currentSaver.load();
}
void SetCurrentSaver(TDSaver* saver) {
  g_currentSaver.store(saver);
}

TDSaver::TDSaver(std::string_view experimentName, uint8_t logFlag, const GlobalParametrs* parametrs,
                 std::string archiveRoot, archive::ArchiveFileIo* io)
    : parametrs_(parametrs),
      experimentName_(experimentName),
      archiveRoot_(std::move(archiveRoot)),
      kuz_(parametrs != nullptr && parametrs->KUZ >= 1 ? parametrs->KUZ : 1),
      logFlag_(logFlag),
      io_(io) {
  // Windows-style roots ("C:\Archive\") keep working: the separator is "/" on disk.
  for (char& c : archiveRoot_) {
    if (c == '\\') c = '/';
  }
  PrepareDirectory();
}

TDSaver::~TDSaver() {
  CloseChannels();
  ReleaseReserve();
  // Without a stop the mark stays (unlocked now): the experiment is completed at the next start.
  if (markFd_ >= 0) ::close(markFd_);
}

int32_t TDSaver::PrepareDirectory() {
  static constexpr char kTag[] = "TDSaver::PrepareDirectory";
  folderDate_ = archive::DateOf(archive::NowDateTime());
  std::error_code ec;
  const std::filesystem::path root(archiveRoot_);
  const std::filesystem::path day = archive::ResolveArchivePath(root, archive::DatePrefix(folderDate_));
  std::filesystem::create_directories(day, ec);
  dayDirectory_ = day.string();
  if (ec) {
    DbgPrintf(1, kTag, "Не удалось создать папку %s: %s", dayDirectory_.c_str(), ec.message().c_str());
    Notice({0, "Не удалось создать папку архива " + dayDirectory_, clRed, false});
    return ec.value();
  }
  contents_ = std::make_unique<TArchiveContents>(archiveRoot_);
  int32_t number = contents_->GetNextLocalNumber(folderDate_);
  // The folder is made exclusively: one left by a crash or made by another instance meanwhile
  // is never shared, the next number is taken instead.
  for (; number <= archive::kLastLocalNumber; ++number) {
    const std::filesystem::path folder = day / archive::ExperimentFolderName(number);
    if (::mkdir(folder.c_str(), 0777) == 0) {
      localNumber_ = number;
      experimentDirectory_ = folder.string();
      DbgPrintf(logFlag_, kTag, "Папка эксперимента %s", experimentDirectory_.c_str());
      return 0;
    }
    const int err = errno;
    if (err != EEXIST) {
      DbgPrintf(1, kTag, "Не удалось создать папку %s: %s", folder.c_str(),
                SystemErrorTextWithCode(err).c_str());
      Notice({0, "Не удалось создать папку эксперимента " + folder.string(), clRed, false});
      return err;
    }
  }
  DbgPrintf(1, kTag, "Нет свободного номера эксперимента в папке %s", dayDirectory_.c_str());
  Notice({0, "Нет свободного номера эксперимента", clRed, false});
  return EEXIST;
}

TDSChannel* TDSaver::AddChannel(int32_t channel, int32_t componentCount, const uint8_t* componentKinds,
                                ChannelConfig* config, const DecoderDifferences* differences) {
  if (channel < 1 || channel > kMaxChannels || config == nullptr || differences == nullptr ||
      componentKinds == nullptr)
    return nullptr;
  auto& slot = channels_[static_cast<size_t>(channel - 1)];
  if (slot) {
    DbgPrintf(1, "TDSaver::AddChannel", "Канал уже добавлен NKan=%d", channel);
    return nullptr;
  }
  slot = std::make_unique<TDSChannel>(this, differences, config, componentKinds, componentCount, channel);
  byteRate_ = byteRate_.load() + slot->ByteRate();  // read by the writer threads' free-space checks
  return slot.get();
}

void TDSaver::Start(double startTime) {
  const double now = archive::NowDateTime();
  startDate_ = archive::DateOf(now);
  startTime_ = now;
  preciseTime_ = now;
  if (!experimentDirectory_.empty()) {
    reserveBytes_ = ReserveBytes();  // the first writer thread makes the reserve (MakeReserve)
    CheckFreeSpace();
  }
  if (journaled_ && !experimentDirectory_.empty()) {
    // What a reader needs besides the channel files, from the start: GlobalParametrs, and the
    // mark with the catalog entry to be, locked while this saver records. It is locked before it
    // gets its name, so nobody ever sees it free while the recording runs.
    const GlobalParametrs g = parametrs_ != nullptr ? *parametrs_ : GlobalParametrs{};
    const GlobalParametrsImage image = SerializeGlobalParametrs(g);
    const std::string global = platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs);
    // With the real files, as the mark: the GUI thread never goes through a file seam a test may
    // hold (a full disk still fails it, and the stop writes it again).
    const int32_t grc = CreateArchiveFile(archive::PosixArchiveFileIo(), global, image, logFlag_, false);
    globalWritten_ = grc == 0;
    if (grc != 0) Fail(0, recorder_text::FileFailed(global, grc), grc, 0);
    const std::string mark = platform::JoinPath(experimentDirectory_, recording_mark::kFileName);
    const std::string temp = mark + ".tmp";
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const std::string text = recording_mark::MarkText(EntryNow());
    bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 &&
              ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
              ::rename(temp.c_str(), mark.c_str()) == 0;
    if (ok) {
      markFd_ = fd;
    } else {
      DbgPrintf(1, "TDSaver::Start", "Метка записи не создана %s: %s", mark.c_str(),
                SystemErrorTextWithCode(errno).c_str());
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
    }
  }
  for (auto& ch : channels_) {
    if (ch) ch->Start(startTime);
  }
}

ExperimentInfo TDSaver::EntryNow() const {
  ExperimentInfo info;
  info.Date = folderDate_;  // the day folder's date, also when the stop falls on the next day
  info.TimeStart = startTime_;
  info.TimeStop = archive::NowDateTime();
  info.LocalNumber = localNumber_;
  archive::SetRelativePath(info, RelativePath());
  archive::SetExperimentName(
      info, experimentName_.empty() ? archive::ExperimentFolderName(localNumber_) : experimentName_);
  info.PreciseTime = preciseTime_;
  return info;
}

void TDSaver::MakeExperimentDurable() {
  std::call_once(durable_, [this] {
    for (const char* name : {experiment_files::kGlobalParametrs, recording_mark::kFileName}) {
      const int fd = ::open(platform::JoinPath(experimentDirectory_, name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ::fdatasync(fd);
      ::close(fd);
    }
    for (const std::string& folder : {experimentDirectory_, dayDirectory_}) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      ::fsync(fd);
      ::close(fd);
    }
  });
}

std::string TDSaver::RelativePath() const {
  return archive::ExperimentRelativePath(folderDate_, localNumber_);
}

void TDSaver::FinishChannelStops() {
  for (auto& ch : channels_)
    if (ch) ch->FinishStop();
}

void TDSaver::StopZapis() {
  static constexpr char kTag[] = "TDSaver::StopZapis";
  FinishChannelStops();
  if (experimentDirectory_.empty()) {
    DbgPrintf(1, kTag, "Папка эксперимента не создана: каталог не дополняется");
    contents_.reset();
    return;
  }
  if (startTime_ == 0) startTime_ = preciseTime_ = archive::NowDateTime();
  const ExperimentInfo info = EntryNow();
  if (!contents_) contents_ = std::make_unique<TArchiveContents>(archiveRoot_);
  contents_->SetFileIo(&FileIo());
  int32_t rc = contents_->AddExperiment(info);
  if (rc != 0) {
    DbgPrintf(1, kTag, "Ошибка записи каталога %s: %s", RelativePath().c_str(),
              SystemErrorTextWithCode(rc).c_str());
    char text[400];
    std::snprintf(text, sizeof text, recorder_text::kCatalogFailed, SystemErrorText(rc).c_str());
    Fail(0, text, rc, 0);
    rc = contents_->AddExperiment(info);  // once more, in the room the reserve has left
  }
  contents_.reset();
  int32_t frc = 0;
  const std::string path = platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs);
  if (!globalWritten_) {  // written at the start unless that failed
    const GlobalParametrs g = parametrs_ != nullptr ? *parametrs_ : GlobalParametrs{};
    const GlobalParametrsImage image = SerializeGlobalParametrs(g);
    frc = CreateArchiveFile(FileIo(), path, image, logFlag_);
    if (frc != 0) {
      Fail(0, recorder_text::FileFailed(path, frc), frc, 0);
      frc = CreateArchiveFile(FileIo(), path, image, logFlag_);  // in the room the reserve has left
    }
    globalWritten_ = frc == 0;
  }
  ReleaseReserve();
  if (markFd_ >= 0) {
    // The mark goes last, and only when nothing is left to complete: the catalog has the entry
    // and every channel closed its files whole (a channel that could not keeps its journal, and
    // the next start completes it).
    bool whole = rc == 0 && frc == 0;
    for (const auto& ch : channels_) whole = whole && !(ch && ch->JournalLeft());
    if (whole) {
      MakeExperimentDurable();
      const std::string mark = platform::JoinPath(experimentDirectory_, recording_mark::kFileName);
      ::unlink(mark.c_str());
      const int dir = ::open(experimentDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    } else {
      DbgPrintf(1, kTag, "Метка записи оставлена: эксперимент будет дополнен при следующем запуске %s",
                experimentDirectory_.c_str());
    }
    ::close(markFd_);
    markFd_ = -1;
  }
}

void TDSaver::CloseChannels() {
  for (auto& ch : channels_) {
    if (!ch) continue;
    ch->Close();
    ch.reset();
  }
}

TDSChannel* TDSaver::Channel(int32_t n) const {
  if (n < 1 || n > kMaxChannels) return nullptr;
  return channels_[static_cast<size_t>(n - 1)].get();
}

void TDSaver::SetNoticeSink(RecorderNoticeSink sink) {
  std::lock_guard<std::mutex> lk(sinkLock_);
  sink_ = std::move(sink);
}

void TDSaver::Notice(const RecorderNotice& notice) const {
  DbgPrintf(1, "TDSaver::Notice", "%s NKan=%d", notice.text.c_str(), notice.channel);
  // Once a write has failed the host has been told; what follows from it is only logged.
  if (failed_.load() && !notice.failed) return;
  RecorderNoticeSink sink;
  {
    std::lock_guard<std::mutex> lk(sinkLock_);
    sink = sink_;
  }
  if (sink) sink(notice);
}

int32_t TDSaver::CreateArchiveFile(archive::ArchiveFileIo& io, const std::string& path,
                                   std::span<const uint8_t> data, uint8_t logFlag, bool durable) {
  static constexpr char kTag[] = "TDSaver::CreateArchiveFile";
  DbgPrintf(logFlag, kTag, "Создание файла %s", path.c_str());
  const int err = archive::ReplaceFileThrough(
      io, path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), durable);
  if (err != 0) {
    DbgPrintf(1, kTag, "Ошибка завершения операции WriteFile в файле %s. KodOsh=%.08x\r\nТекст=%s",
              path.c_str(), err, SystemErrorText(err).c_str());
  }
  return err;
}

// ---- A failed write ------------------------------------------------------------------------------

void TDSaver::Fail(int32_t channel, std::string text, int error, double time) {
  DbgPrintf(1, "TDSaver::Fail", "%s NKan=%d", text.c_str(), channel);
  {
    std::lock_guard<std::mutex> lk(failLock_);
    if (failed_.load()) return;
    // The reserve goes before the flag: a writer that sees the flag ends its files at once, and
    // they must find the room the reserve leaves (another writer failing meanwhile waits here).
    ReleaseReserve();
    failureError_ = error;  // before the flag: whoever sees the flag sees the cause
    failed_ = true;
  }
  RecorderNotice notice{channel, std::move(text), clRed, false};
  notice.failed = true;
  notice.time = time;
  Notice(notice);
}

std::string TDSaver::FailureCause() const {
  return failed_.load() ? SystemErrorText(failureError_.load()) : std::string();
}

void TDSaver::MakeReserve() {
  std::call_once(reserveOnce_, [this] {
    if (experimentDirectory_.empty() || reserveBytes_ == 0) return;
    const std::string reserve = platform::JoinPath(experimentDirectory_, kReserveFileName);
    const std::string zeros(reserveBytes_, '\0');
    const int rc = archive::ReplaceFileThrough(FileIo(), reserve, zeros, false);
    if (rc == 0) {
      std::lock_guard<std::mutex> lk(reserveLock_);
      reserveHeld_ = true;
      return;
    }
    char text[400];
    std::snprintf(text, sizeof text, recorder_text::kFolderFailed, experimentDirectory_.c_str(),
                  SystemErrorText(rc).c_str());
    Fail(0, text, rc, 0);
  });
}

bool TDSaver::ReleaseReserve() {
  std::lock_guard<std::mutex> lk(reserveLock_);
  if (!reserveHeld_) return false;
  reserveHeld_ = false;
  FileIo().Remove(platform::JoinPath(experimentDirectory_, kReserveFileName));
  return true;
}

uint64_t TDSaver::ReserveBytes() const {
  // Per channel: its last blocks and the levels formed again by the completion, the table twice
  // (the table and its temporary file) and the small files twice; the catalog twice; a margin.
  constexpr uint64_t kPerChannel =
      2ull * archive::kLevelCount * archive::kMaxBlockSize + 2ull * archive::kBreakTableMaxSize +
      2ull * (kMaxHandedEvents * kSobitieRecordSize + kAdapterParametrsSize + kDecoderDifferencesSize);
  uint64_t channels = 0;
  for (const auto& ch : channels_) channels += ch ? 1 : 0;
  std::error_code ec;
  const auto catalog =
      std::filesystem::file_size(std::filesystem::path(archiveRoot_) / archive::kIndexFileName, ec);
  return std::max<uint64_t>(channels, 1) * kPerChannel + (ec ? 0 : 2 * catalog) + (64u << 10);
}

// ---- Free space ------------------------------------------------------------------------------------

void TDSaver::SetFreeSpaceQuery(FreeSpaceQuery query) {
  std::lock_guard<std::mutex> lk(spaceLock_);
  freeSpace_ = std::move(query);
}

double TDSaver::BytesPerSecond() const {
  return byteRate_.load();
}

double TDSaver::CheckFreeSpace() {
  if (experimentDirectory_.empty() || failed_.load()) return -1;
  std::unique_lock<std::mutex> lk(spaceLock_, std::try_to_lock);
  if (!lk.owns_lock()) return -1;  // another thread is asking just now
  const double rate = BytesPerSecond();
  const int64_t free = freeSpace_ ? freeSpace_(experimentDirectory_) : StatvfsFreeBytes(experimentDirectory_);
  if (free < 0 || !(rate > 0)) return -1;
  const double seconds = static_cast<double>(free) / rate;
  if (seconds < kLowSpaceSeconds && !lowSpaceTold_.exchange(true)) {
    RecorderNotice notice{0, recorder_text::LowSpace(free, seconds), clRed, false};
    notice.lowSpace = true;
    lk.unlock();
    Notice(notice);
  }
  return seconds;
}

void TDSaver::CheckFreeSpaceWhenDue() {
  const int64_t now = SteadyNanos();
  int64_t due = nextSpaceCheck_.load();
  if (now < due) return;
  const int64_t next = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kFreeSpacePeriod).count();
  if (!nextSpaceCheck_.compare_exchange_strong(due, next)) return;  // another writer took this turn
  CheckFreeSpace();
}
