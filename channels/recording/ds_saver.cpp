#include "channels/recording/ds_saver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "archive/date_time.h"
#include "channels/recording/interrupted_recording.h"
#include "foundation/dbg_print.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace {

std::atomic<TDSaver*> g_currentSaver{nullptr};

}  // namespace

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
      DbgPrintf(1, kTag, "Не удалось создать папку %s: %s", folder.c_str(), std::strerror(err));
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
  return slot.get();
}

void TDSaver::Start(double startTime) {
  const double now = archive::NowDateTime();
  startDate_ = archive::DateOf(now);
  startTime_ = now;
  preciseTime_ = now;
  if (journaled_ && !experimentDirectory_.empty()) {
    // What a reader needs besides the channel files, from the start: GlobalParametrs, and the
    // mark with the catalog entry to be, locked while this saver records. It is locked before it
    // gets its name, so nobody ever sees it free while the recording runs.
    const GlobalParametrs g = parametrs_ != nullptr ? *parametrs_ : GlobalParametrs{};
    const GlobalParametrsImage image = SerializeGlobalParametrs(g);
    globalWritten_ =
        CreateArchiveFile(platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs), image,
                          logFlag_, false) == 0;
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
      DbgPrintf(1, "TDSaver::Start", "Метка записи не создана %s: %s", mark.c_str(), std::strerror(errno));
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

void TDSaver::StopZapis() {
  static constexpr char kTag[] = "TDSaver::StopZapis";
  if (experimentDirectory_.empty()) {
    DbgPrintf(1, kTag, "Папка эксперимента не создана: каталог не дополняется");
    contents_.reset();
    return;
  }
  if (startTime_ == 0) startTime_ = preciseTime_ = archive::NowDateTime();
  const ExperimentInfo info = EntryNow();
  if (!contents_) contents_ = std::make_unique<TArchiveContents>(archiveRoot_);
  const int32_t rc = contents_->AddExperiment(info);
  if (rc != 0) {
    DbgPrintf(1, kTag, "Ошибка записи каталога %s: %d", RelativePath().c_str(), rc);
    char text[160];
    std::snprintf(text, sizeof text, recorder_text::kCatalogFailed, rc);
    Notice({0, text, clRed, false});
  }
  contents_.reset();
  int32_t frc = 0;
  const std::string path = platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs);
  if (!globalWritten_) {  // written at the start unless that failed
    const GlobalParametrs g = parametrs_ != nullptr ? *parametrs_ : GlobalParametrs{};
    const GlobalParametrsImage image = SerializeGlobalParametrs(g);
    frc = CreateArchiveFile(path, image, logFlag_);
    globalWritten_ = frc == 0;
    if (frc != 0) {
      char text[400];
      std::snprintf(text, sizeof text, recorder_text::kFileFailed, path.c_str(), frc);
      Notice({0, text, clRed, false});
    }
  }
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
  RecorderNoticeSink sink;
  {
    std::lock_guard<std::mutex> lk(sinkLock_);
    sink = sink_;
  }
  if (sink) sink(notice);
}

int32_t TDSaver::CreateArchiveFile(const std::string& path, std::span<const uint8_t> data, uint8_t logFlag,
                                   bool durable) {
  static constexpr char kTag[] = "TDSaver::CreateArchiveFile";
  DbgPrintf(logFlag, kTag, "Создание файла глобальных параметров");
  const int err = platform::ReplaceFileContents(
      path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), durable);
  if (err != 0) {
    DbgPrintf(1, kTag, "Ошибка завершения операции WriteFile в файле %s. KodOsh=%.08x\r\nТекст=%s",
              path.c_str(), err, std::strerror(err));
  }
  return err;
}
