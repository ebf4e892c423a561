#include "channels/recording/ds_saver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The seam every file of the recording goes through (the host's, or the real files): a write the
// disk refuses or cuts short is marked before its caller hears of it, inside the write order a
// free-space check waits for. A check that finds the disk full with no mark has read it before
// any write of the recording found it so.
class TDSaver::RecordingIo final : public archive::ArchiveFileIo {
 public:
  RecordingIo(archive::ArchiveFileIo& files, std::shared_mutex& order, std::atomic<bool>& refused)
      : files_(files), order_(order), refused_(refused) {}
  int Open(const std::string& path, bool forWriting) override { return files_.Open(path, forWriting); }
  void Close(int fd) override { files_.Close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    return files_.ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    std::shared_lock<std::shared_mutex> lk(order_);
    const int64_t n = files_.WriteAt(fd, buffer, count, offset);
    if (n < 0 || static_cast<uint64_t>(n) < count) refused_ = true;
    return n;
  }
  int64_t Size(int fd) override { return files_.Size(fd); }
  int OpenForUpdate(const std::string& path) override { return files_.OpenForUpdate(path); }
  int Sync(int fd) override { return files_.Sync(fd); }
  int Rename(const std::string& from, const std::string& to) override { return files_.Rename(from, to); }
  int Remove(const std::string& path) override { return files_.Remove(path); }
  int Truncate(int fd, uint64_t size) override { return files_.Truncate(fd, size); }
  int SyncFolder(const std::string& path) override { return files_.SyncFolder(path); }
  int MakeFolder(const std::string& path) override { return files_.MakeFolder(path); }
  int RemoveFolder(const std::string& path) override { return files_.RemoveFolder(path); }
  int64_t FreeBytes(const std::string& folder) override { return files_.FreeBytes(folder); }

 private:
  archive::ArchiveFileIo& files_;
  std::shared_mutex& order_;
  std::atomic<bool>& refused_;
};

archive::ArchiveFileIo& TDSaver::FileIo() const {
  return *recordingIo_;
}

TDSaver::TDSaver(std::string_view experimentName, uint8_t logFlag, const GlobalParametrs* parametrs,
                 std::string archiveRoot, archive::ArchiveFileIo* io, StartWork work)
    : parametrs_(parametrs),
      experimentName_(experimentName),
      archiveRoot_(std::move(archiveRoot)),
      kuz_(parametrs != nullptr && parametrs->KUZ >= 1 ? parametrs->KUZ : 1),
      logFlag_(logFlag),
      recordingIo_(std::make_unique<RecordingIo>(io != nullptr ? *io : archive::PosixArchiveFileIo(),
                                                 writeOrder_, writeRefused_)),
      startWork_(work) {
  // Windows-style roots ("C:\Archive\") keep working: the separator is "/" on disk.
  for (char& c : archiveRoot_) {
    if (c == '\\') c = '/';
  }
  if (startWork_ == StartWork::kInline) directoryResult_ = PrepareDirectory();
}

TDSaver::~TDSaver() {
  CloseChannels();
  ReleaseReserve();
  if (markFd_ < 0) return;
  if (!channelsStarted_) {
    // Prepared, but the recording never began (the host gave it up): nothing of it stays.
    archive::ArchiveFileIo& io = FileIo();
    io.Remove(platform::JoinPath(experimentDirectory_, recording_mark::kFileName));
    io.Remove(platform::JoinPath(experimentDirectory_, archive::kDiscardedMarkFileName));
    io.Close(markFd_);
    io.Remove(platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs));
    io.RemoveFolder(experimentDirectory_);
    return;
  }
  // Without a stop the mark stays (unlocked now): the experiment is completed at the next start.
  FileIo().Close(markFd_);
}

// Its failures are logged; the host tells the user (no experiment folder, no recording).
int32_t TDSaver::PrepareDirectory() {
  static constexpr char kTag[] = "TDSaver::PrepareDirectory";
  archive::ArchiveFileIo& io = FileIo();
  folderDate_ = archive::DateOf(archive::NowDateTime());
  const std::filesystem::path root(archiveRoot_);
  const std::filesystem::path day = archive::ResolveArchivePath(root, archive::DatePrefix(folderDate_));
  dayDirectory_ = day.string();
  if (const int rc = archive::MakeFoldersThrough(io, dayDirectory_); rc != 0) {
    DbgPrintf(1, kTag, "Не удалось создать папку %s: %s", dayDirectory_.c_str(),
              SystemErrorTextWithCode(rc).c_str());
    return rc;
  }
  contents_ = std::make_unique<TArchiveContents>(archiveRoot_);
  contents_->SetFileIo(&io);
  int32_t number = contents_->GetNextLocalNumber(folderDate_);
  // The folder is made exclusively: one left by a crash or made by another instance meanwhile
  // is never shared, the next number is taken instead.
  for (; number <= archive::kLastLocalNumber; ++number) {
    const std::filesystem::path folder = day / archive::ExperimentFolderName(number);
    const int rc = io.MakeFolder(folder.string());
    if (rc == 0) {
      localNumber_ = number;
      experimentDirectory_ = folder.string();
      DbgPrintf(logFlag_, kTag, "Папка эксперимента %s", experimentDirectory_.c_str());
      return 0;
    }
    if (rc != -EEXIST) {
      DbgPrintf(1, kTag, "Не удалось создать папку %s: %s", folder.c_str(),
                SystemErrorTextWithCode(-rc).c_str());
      return -rc;
    }
  }
  DbgPrintf(1, kTag, "Нет свободного номера эксперимента в папке %s", dayDirectory_.c_str());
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

int32_t TDSaver::Prepare(int32_t channels) {
  {
    std::unique_lock<std::mutex> lk(prepareLock_);
    if (prepareState_ == PrepareState::kRunning)
      prepared_.wait(lk, [this] { return prepareState_ == PrepareState::kDone; });
    if (prepareState_ == PrepareState::kDone) return prepareResult_;
    prepareState_ = PrepareState::kRunning;
  }
  if (directoryResult_ < 0) directoryResult_ = PrepareDirectory();
  const int32_t rc = directoryResult_;
  expectedChannels_ = channels;
  if (rc == 0) PrepareFiles();
  {
    std::lock_guard<std::mutex> lk(prepareLock_);
    prepareState_ = PrepareState::kDone;
    prepareResult_ = rc;
  }
  prepared_.notify_all();
  return rc;
}

bool TDSaver::Prepared() const {
  std::lock_guard<std::mutex> lk(prepareLock_);
  return prepareState_ == PrepareState::kDone;
}

void TDSaver::PrepareFiles() {
  const double now = archive::NowDateTime();
  startDate_ = archive::DateOf(now);
  startTime_ = now;
  preciseTime_ = now;
  reserveBytes_ = ReserveBytes();
  CheckFreeSpace();
  // The reserve before anything that completes the experiment: a recording killed while it is
  // made leaves no mark (nothing is listed), and the channels never wait for it.
  MakeReserve();
  if (!journaled_) return;
  // What a reader needs besides the channel files, from the start: GlobalParametrs, and the mark
  // with the catalog entry to be, locked while this saver records (a file open for writing
  // through the seam is locked). It is locked before it gets its name, so nobody ever sees it
  // free while the recording runs. GlobalParametrs is made durable with the folder by the first
  // checkpoint; the stop writes it again.
  archive::ArchiveFileIo& io = FileIo();
  const GlobalParametrs g = parametrs_ != nullptr ? *parametrs_ : GlobalParametrs{};
  const GlobalParametrsImage image = SerializeGlobalParametrs(g);
  const std::string global = platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs);
  const int32_t grc = CreateArchiveFile(io, global, image, logFlag_, false);
  globalWritten_ = grc == 0;
  if (grc != 0) Fail(0, recorder_text::FileFailed(global, grc), grc, 0);
  const std::string mark = platform::JoinPath(experimentDirectory_, recording_mark::kFileName);
  int err = WriteMark();
  if (err != 0 && !failed_.load()) {
    // A disk that takes no mark is full (or failing): the recording ends as at any failed write,
    // and the mark is written once more in the room the reserve leaves.
    Fail(0, recorder_text::FileFailed(mark, err), err, 0);
    err = WriteMark();
  }
  if (err == 0 && discardWhenFailed_.load() && failed_.load()) MarkDiscarded();  // failed before it was made
}

int TDSaver::WriteMark() {
  archive::ArchiveFileIo& io = FileIo();
  const std::string mark = platform::JoinPath(experimentDirectory_, recording_mark::kFileName);
  const std::string temp = mark + ".tmp";
  const std::string text = recording_mark::MarkText(EntryNow());
  const int fd = io.Open(temp, true);
  int err = fd < 0 ? -fd : 0;
  // A write cut short is carried on, so the error is the disk's own.
  for (size_t done = 0; err == 0 && done < text.size();) {
    const int64_t wrote = io.WriteAt(fd, text.data() + done, text.size() - done, done);
    err = wrote < 0 ? static_cast<int>(-wrote) : wrote == 0 ? EIO : 0;
    done += wrote > 0 ? size_t(wrote) : 0;
  }
  if (err == 0) err = -io.Rename(temp, mark);
  if (err == 0) {
    std::lock_guard<std::mutex> lk(markLock_);
    markFd_ = fd;
    return 0;
  }
  DbgPrintf(1, "TDSaver::Start", "Метка записи не создана %s: %s", mark.c_str(),
            SystemErrorTextWithCode(err).c_str());
  if (fd >= 0) io.Close(fd);
  io.Remove(temp);
  return err;
}

void TDSaver::Start(double startTime) {
  // Without the host's preparation (or inline) the start's file work is done here.
  Prepare();
  channelsStarted_ = true;
  // One more than the channels, so that the host is told only after the last one began (and at
  // once when there is none).
  int32_t channels = 0;
  for (auto& ch : channels_) channels += ch ? 1 : 0;
  opening_ = channels + 1;
  for (auto& ch : channels_) {
    if (!ch) continue;
    ch->tellsOpened_ = true;                         // before its writer thread exists
    if (ch->Start(startTime) != 0) ChannelOpened();  // started before: its files are there
  }
  ChannelOpened();
}

void TDSaver::ChannelOpened() {
  if (opening_.fetch_sub(1) != 1) return;
  DbgPrintf(logFlag_, "TDSaver::Start", "Файлы каналов записи созданы %s", experimentDirectory_.c_str());
  if (begunSink_) begunSink_();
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
  // Through the seam, as every other flush of the recording.
  std::call_once(durable_, [this] {
    archive::ArchiveFileIo& io = FileIo();
    const int fd =
        io.Open(platform::JoinPath(experimentDirectory_, experiment_files::kGlobalParametrs), false);
    if (fd >= 0) {
      io.Sync(fd);
      io.Close(fd);
    }
    {
      std::lock_guard<std::mutex> lk(markLock_);
      if (markFd_ >= 0) io.Sync(markFd_);
    }
    io.SyncFolder(experimentDirectory_);
    io.SyncFolder(dayDirectory_);
  });
}

std::string TDSaver::RelativePath() const {
  return archive::ExperimentRelativePath(folderDate_, localNumber_);
}

void TDSaver::FinishChannelStops() {
  // Also the channels whose stop was never handed: what decides the mark below (JournalLeft) is
  // the writers' to set until they have ended.
  for (auto& ch : channels_)
    if (ch) ch->FinishWriting(true);
}

void TDSaver::StopZapis() {
  static constexpr char kTag[] = "TDSaver::StopZapis";
  FinishChannelStops();
  if (experimentDirectory_.empty()) {
    DbgPrintf(1, kTag, "Папка эксперимента не создана: каталог не дополняется");
    contents_.reset();
    return;
  }
  if (discardWhenFailed_.load() && failed_.load()) {
    Discard();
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
    if (discardWhenFailed_.load()) {
      Discard();
      return;
    }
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
      if (discardWhenFailed_.load()) {
        TArchiveContents listed(archiveRoot_);
        listed.SetFileIo(&FileIo());
        listed.EraseExperiment(RelativePath());
        Discard();
        return;
      }
      frc = CreateArchiveFile(FileIo(), path, image, logFlag_);  // in the room the reserve has left
    }
    globalWritten_ = frc == 0;
  }
  ReleaseReserve();
  // The mark goes last, and only when nothing is left to complete: the catalog has the entry and
  // every channel closed its files whole (a channel that could not keeps its journal, and the next
  // start completes it).
  bool whole = rc == 0 && frc == 0;
  for (const auto& ch : channels_) whole = whole && !(ch && ch->JournalLeft());
  if (whole) MakeExperimentDurable();
  std::lock_guard<std::mutex> lk(markLock_);
  if (markFd_ >= 0) {
    if (whole) {
      FileIo().Remove(platform::JoinPath(experimentDirectory_, recording_mark::kFileName));
      FileIo().SyncFolder(experimentDirectory_);
    } else {
      DbgPrintf(1, kTag, "Метка записи оставлена: эксперимент будет дополнен при следующем запуске %s",
                experimentDirectory_.c_str());
    }
    FileIo().Close(markFd_);
    markFd_ = -1;
  }
}

void TDSaver::MarkDiscarded() {
  std::lock_guard<std::mutex> lk(markLock_);
  if (markFd_ < 0 || markDiscarded_) return;
  markDiscarded_ = true;
  // A rename takes no room on a full disk.
  const int rc = FileIo().Rename(platform::JoinPath(experimentDirectory_, recording_mark::kFileName),
                                 platform::JoinPath(experimentDirectory_, archive::kDiscardedMarkFileName));
  if (rc != 0)
    DbgPrintf(1, "TDSaver::MarkDiscarded", "Метка записи не переименована %s: %s",
              experimentDirectory_.c_str(), SystemErrorTextWithCode(-rc).c_str());
}

void TDSaver::Discard() {
  DbgPrintf(1, "TDSaver::StopZapis", "Сохранение не удалось: эксперимент удаляется %s",
            experimentDirectory_.c_str());
  contents_.reset();
  ReleaseReserve();
  MarkDiscarded();
  archive::ArchiveFileIo& io = FileIo();
  std::lock_guard<std::mutex> lk(markLock_);
  RemoveExperimentFiles(experimentDirectory_, io);  // the mark last, then the folders
  if (markFd_ >= 0) io.Close(markFd_);
  markFd_ = -1;
  discarded_ = true;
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
  if (failing_.load() && !notice.failed) return;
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
    // From here the host hears of nothing but this failure: a free-space check of another writer
    // while the reserve goes finds the disk full and would warn first.
    failing_ = true;
    // The reserve goes before the flag: a writer that sees the flag ends its files at once, and
    // they must find the room the reserve leaves (another writer failing meanwhile waits here).
    // One still being made is removed as soon as it is.
    {
      std::lock_guard<std::mutex> rk(reserveLock_);
      reserveGiven_ = true;
    }
    ReleaseReserve();
    failureError_ = error;  // before the flag: whoever sees the flag sees the cause
    failed_ = true;
  }
  // A save that fails is discarded: from here a kill leaves it to be removed, never completed.
  if (discardWhenFailed_.load()) MarkDiscarded();
  RecorderNotice notice{channel, std::move(text), clRed, false};
  notice.failed = true;
  notice.time = time;
  Notice(notice);
}

std::string TDSaver::FailureCause() const {
  return failed_.load() ? SystemErrorText(failureError_.load()) : std::string();
}

void TDSaver::MakeReserve() {
  if (experimentDirectory_.empty() || reserveBytes_ == 0 || failed_.load()) return;
  const std::string reserve = platform::JoinPath(experimentDirectory_, kReserveFileName);
  const std::string zeros(reserveBytes_, '\0');
  const int rc = archive::ReplaceFileThrough(FileIo(), reserve, zeros, false);
  if (rc == 0) {
    {
      std::lock_guard<std::mutex> lk(reserveLock_);
      if (!reserveGiven_) {
        reserveHeld_ = true;
        return;
      }
    }
    FileIo().Remove(reserve);  // the recording failed meanwhile: the room is needed now
    return;
  }
  if (failed_.load()) return;  // the disk filled under the reserve: told once already
  char text[400];
  std::snprintf(text, sizeof text, recorder_text::kFolderFailed, experimentDirectory_.c_str(),
                SystemErrorText(rc).c_str());
  Fail(0, text, rc, 0);
}

bool TDSaver::ReleaseReserve() {
  std::lock_guard<std::mutex> lk(reserveLock_);
  reserveGiven_ = true;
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
  channels = std::max<uint64_t>(channels, uint64_t(std::clamp<int32_t>(expectedChannels_, 0, kMaxChannels)));
  archive::ArchiveFileIo& io = FileIo();
  int64_t catalog = 0;
  const int fd = io.Open((std::filesystem::path(archiveRoot_) / archive::kIndexFileName).string(), false);
  if (fd >= 0) {
    catalog = std::max<int64_t>(io.Size(fd), 0);
    io.Close(fd);
  }
  return std::max<uint64_t>(channels, 1) * kPerChannel + 2 * uint64_t(catalog) + (64u << 10);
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
  return CheckFreeSpace(true);
}

double TDSaver::CheckFreeSpace(bool wait) {
  if (experimentDirectory_.empty() || failing_.load()) return -1;
  std::unique_lock<std::mutex> lk(spaceLock_, std::try_to_lock);
  if (!lk.owns_lock()) return -1;  // another thread is asking just now
  // No write of the recording is under way while the disk is read: a disk full now was either
  // full before this recording's writes found it so, or one of them was refused and marked (its
  // writer is on its way to Fail, whose notice is the one the host hears). Before, a check of
  // another writer in that moment warned of little room ahead of the failure: two boxes for one
  // disk that filled.
  std::unique_lock<std::shared_mutex> writes(writeOrder_, std::defer_lock);
  if (wait) {
    writes.lock();
  } else if (!writes.try_lock()) {
    nextSpaceCheck_ = 0;  // the next writer's checkpoint asks again
    return -1;
  }
  if (writeRefused_.load()) return -1;
  const double rate = BytesPerSecond();
  const int64_t free =
      freeSpace_ ? freeSpace_(experimentDirectory_) : FileIo().FreeBytes(experimentDirectory_);
  if (free < 0 || !(rate > 0)) return -1;
  const double seconds = static_cast<double>(free) / rate;
  if (seconds < kLowSpaceSeconds && !lowSpaceTold_.exchange(true)) {
    RecorderNotice notice{0, recorder_text::LowSpace(free, seconds), clRed, false};
    notice.lowSpace = true;
    lk.unlock();
    Notice(notice);  // before any write is refused: ahead of a failure's notice
  }
  return seconds;
}

void TDSaver::CheckFreeSpaceWhenDue() {
  const int64_t now = SteadyNanos();
  int64_t due = nextSpaceCheck_.load();
  if (now < due) return;
  const int64_t next = now + std::chrono::duration_cast<std::chrono::nanoseconds>(kFreeSpacePeriod).count();
  if (!nextSpaceCheck_.compare_exchange_strong(due, next)) return;  // another writer took this turn
  CheckFreeSpace(false);
}
