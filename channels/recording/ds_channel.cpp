#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "archive/level_format.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"
#include "platform/paths.h"
#include "platform/thread_name.h"

namespace {

constexpr uint64_t kMaxQueueSamples = uint64_t(1) << 19;  // 71 MB: a sanity bound, not a goal
constexpr uint64_t kWakeBatch = 256;                      // queued samples that wake a sleeping writer
constexpr uint64_t kWriteBatch = 4096;                    // samples written between two looks at the queue
constexpr auto kWriterIdleWait = std::chrono::milliseconds(50);
// Pages of the ring written when it is made, for the samples handed before the writer thread
// runs (480 slots, 0.1 s at 5 kHz); the writer writes the rest as it starts.
constexpr size_t kRingHeadPages = 16;
// Pages of the ring the writer makes present between two batches of samples (a second at 5 kHz
// fills some 170): it keeps well ahead of the reading thread without holding a sample back.
constexpr size_t kTouchPages = 64;

}  // namespace

// ---- TZapisNaDisk ------------------------------------------------------------------------------

TZapisNaDisk::TZapisNaDisk(TDSChannel* channel) : thread_([channel] { channel->WriterLoop(); }) {}

TZapisNaDisk::~TZapisNaDisk() {
  Join();
}

void TZapisNaDisk::Join() {
  if (thread_.joinable()) thread_.join();
}

// ---- TDSChannel --------------------------------------------------------------------------------

TDSChannel::TDSChannel(TDSaver* saver, const DecoderDifferences* differences, ChannelConfig* config,
                       const uint8_t* componentKinds, int32_t componentCount, int32_t channel)
    : saver_(saver),
      differences_(differences),
      config_(config),
      componentCount_(std::clamp<int32_t>(componentCount, 1, archive::kMaxComponents)),
      channel_(channel) {
  static constexpr char kTag[] = "TDSChannel::TDSChannel";
  std::copy_n(componentKinds, componentCount_, kinds_.begin());
  logFlag_ = saver_->LogFlag();
  samplesPerRecord_ =
      differences_->AveragingFactor == 0 ? 1 : static_cast<int32_t>(differences_->AveragingFactor);
  baseSamplePeriod_ = config_->SamplePeriod;
  // The folder itself is made by the writer thread (OpenOnWriter).
  if (!saver_->ExperimentDirectory().empty())
    directory_ = platform::JoinPath(saver_->ExperimentDirectory(), archive::AdapterFolderName(channel_));
  for (int j = 0; j < kSensorCount; ++j)
    changeLimit_[static_cast<size_t>(j)] =
        static_cast<double>(config_->Sensors[static_cast<size_t>(j)].UpperLimit) * 0.002;

  // The queue holds kQueueSeconds of samples at the channel's rate; it exists from now on, so
  // samples handed before Start are kept and written once the files are open.
  double period = differences_->BaseSamplePeriod > 0 ? differences_->BaseSamplePeriod : baseSamplePeriod_;
  if (!(period > 0) || !std::isfinite(period)) period = kBaseSamplePeriod;
  const double perSecond = 1.0 / (period * samplesPerRecord_);
  // Level 0 takes one record per KUZ samples; the levels above add less than as much again.
  byteRate_ = 2.0 * perSecond / std::max<int32_t>(saver_->KUZ(), 1) *
              archive::RecordSizeFor(static_cast<uint32_t>(componentCount_));
  const double wanted = std::ceil(kQueueSeconds * perSecond);
  capacity_ = std::clamp<uint64_t>(wanted > double(kMaxQueueSamples) ? kMaxQueueSamples : uint64_t(wanted),
                                   kMinQueueSamples, kMaxQueueSamples);
  static_assert(kRingPage % sizeof(QueuedSample) != 0, "every ring page keeps spare bytes of its own");
  ringPages_ = static_cast<size_t>((capacity_ + kSlotsPerPage - 1) / kSlotsPerPage);
  const size_t ringBytes = ringPages_ * kRingPage;
  void* ring = ::mmap(nullptr, ringBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (ring == MAP_FAILED) throw std::bad_alloc();
  ring_ = std::unique_ptr<uint8_t[], RingUnmap>(static_cast<uint8_t*>(ring), RingUnmap{ringBytes});
  TouchRing(0, std::min(ringPages_, kRingHeadPages));
  stats_.capacity = capacity_;
  firstSample_ = true;
  DbgPrintf(logFlag_, kTag, "Папка %s, очередь %llu отсчётов NKan=%d", directory_.c_str(),
            static_cast<unsigned long long>(capacity_), channel_);
}

TDSChannel::~TDSChannel() {
  Close();
}

void TDSChannel::RingUnmap::operator()(uint8_t* ring) const {
  if (ring != nullptr) ::munmap(ring, bytes);
}

TDSChannel::QueuedSample& TDSChannel::Slot(uint64_t sequence) const {
  const uint64_t index = sequence % capacity_;
  uint8_t* page = ring_.get() + (index / kSlotsPerPage) * kRingPage;
  return *reinterpret_cast<QueuedSample*>(page + (index % kSlotsPerPage) * sizeof(QueuedSample));
}

// Writes the last byte of each page in [firstPage, endPage): a byte of no slot, so the reading
// thread may queue samples meanwhile.
void TDSChannel::TouchRing(size_t firstPage, size_t endPage) {
  for (size_t p = firstPage; p < endPage; ++p)
    *reinterpret_cast<volatile uint8_t*>(ring_.get() + (p + 1) * kRingPage - 1) = 0;
}

void TDSChannel::Notice(std::string text, bool interrupt) {
  saver_->Notice({channel_, std::move(text), clRed, interrupt});
}

int32_t TDSChannel::Start(double startTime) {
  static constexpr char kTag[] = "TDSChannel::Start";
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (startedLocked_ || stopping_) {
      DbgPrintf(logFlag_, kTag, "Запись уже начата NKan=%d", channel_);
      return 1;
    }
    startedLocked_ = true;
  }
  // The writer thread makes the folder and opens the files; samples keep queueing meanwhile.
  if (directory_.empty() && !saver_->ExperimentDirectory().empty())
    directory_ = platform::JoinPath(saver_->ExperimentDirectory(), archive::AdapterFolderName(channel_));
  lastWrittenTime_ = startTime;  // where a channel that never writes a sample ends
  directAccess_ = std::make_unique<TDirectAccess>(channel_, startTime, saver_->Io());
  if (saver_->Journaled()) {
    // The channel's records as they stand now, for the writer thread to write before the
    // channel files (the GUI thread writes nothing here).
    checkpointConfig_ = std::make_unique<ChannelConfig>();
    const ChannelConfigImage image = SerializeChannelConfig(*config_);  // a copy without the decoder
    ParseChannelConfig(image, *checkpointConfig_);
    startDifferences_ = SerializeDecoderDifferences(*differences_);
  }
  writer_ = std::make_unique<TZapisNaDisk>(this);
  started_ = true;
  DbgPrintf(logFlag_, kTag, "StartTime=%0.4f NKan=%d", startTime, channel_);
  return 0;
}

void TDSChannel::PushControlLocked(Op op, int32_t kind) {
  controls_.push_back(Control{head_, op, kind});
  if (writerSleeping_) wake_.notify_one();
}

namespace {

// An event of a stretch lost to a full queue; numbered when it is handed over.
SobitieRecord StretchEvent(int32_t type, double time, const char* text) {
  SobitieRecord r;
  r.TSobitia = type;
  r.TimeSob = time;
  r.SetShortText(RecordingShortText(time));
  r.SetText(text);
  return r;
}

// The events handed over with the lost stretches put in by time (after a handed event of the same
// time), numbered on from the largest number handed; at most as many as the file holds, the
// handed ones kept first.
std::vector<SobitieRecord> WithLostStretches(std::span<const SobitieRecord> events,
                                             std::span<const SobitieRecord> stretches) {
  std::vector<SobitieRecord> out(events.begin(), events.end());
  int32_t number = 0;
  for (const SobitieRecord& e : events) number = std::max(number, e.NSobitia);
  for (SobitieRecord r : stretches) {
    if (out.size() >= kMaxHandedEvents) break;
    r.NSobitia = ++number;
    const auto at = std::upper_bound(out.begin(), out.end(), r.TimeSob,
                                     [](double t, const SobitieRecord& e) { return t < e.TimeSob; });
    out.insert(at, r);
  }
  return out;
}

}  // namespace

// Ends a queue-full episode: the recovery goes after the break that opened it.
void TDSChannel::EndOverflowLocked() {
  overflowing_ = false;
  PushControlLocked(Op::kRecovery, 0);
}

void TDSChannel::SaveToFile(const SampleRecord& sample) {
  static constexpr char kTag[] = "TDSChannel::SaveToFile";
  std::optional<uint64_t> lostToTell;
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (stopping_ || writerFailed_.load(std::memory_order_relaxed) || saver_->Failed()) return;
    const double t = sample.Time;
    if (afterBreak_) {
      afterBreak_ = false;
      DbgPrintf(logFlag_, kTag, "Был брейк");
      DbgPrintf(logFlag_, kTag, "PRecord->Vrema=%0.5f PreviousTime=%0.5f", t, windowTime_);
      if (t - windowTime_ < 0.1) {
        DbgPrintf(logFlag_, kTag, "Пропускаем");
        ++stats_.dropped;
        return;
      }
    }
    if (firstSample_) {
      firstSample_ = false;
      for (size_t j = 0; j < kSensorCount; ++j) {
        const float v = sample.Value(static_cast<int>(j));
        maximum_[j] = minimum_[j] = v;
        previousAverage_[j] = v;
        sum_[j] = 0;
        largestChange_[j] = 0;
      }
      haveExtremes_ = true;
      windowTime_ = t;
      windowCount_ = 0;
    } else {
      for (size_t j = 0; j < kSensorCount; ++j) sum_[j] += sample.Value(static_cast<int>(j));
      ++windowCount_;
      if (std::fabs(t - windowTime_) > 0.01) {
        for (size_t j = 0; j < kSensorCount; ++j) {
          const double average = static_cast<float>(sum_[j] / windowCount_);
          const double change = std::fabs(average - previousAverage_[j]);
          if (change > largestChange_[j] && change <= changeLimit_[j]) largestChange_[j] = change;
          previousAverage_[j] = average;
          sum_[j] = 0;
        }
        windowTime_ = t;
        windowCount_ = 0;
      }
      for (size_t j = 0; j < kSensorCount; ++j) {
        const float v = sample.Value(static_cast<int>(j));
        maximum_[j] = std::max(maximum_[j], v);
        minimum_[j] = std::min(minimum_[j], v);
      }
    }
    stats_.lastSampleTime = t;
    if (head_ - tail_ >= capacity_) {
      // Queue full: the disk has stalled past the reserve. The reading thread never waits; the
      // lost stretch becomes a break of kind 12 in the files.
      if (!overflowing_) {
        overflowing_ = true;
        overflowLost_ = 0;
        PushControlLocked(Op::kBreak, kEventPause);
        lostStretches_.push_back(
            StretchEvent(kEventPause, lastQueuedTime_, recorder_text::kStretchLostPause));
        DbgPrintf(1, kTag, "Очередь записи заполнена (%llu отсчётов): отсчёты теряются Time=%0.5f NKan=%d",
                  static_cast<unsigned long long>(capacity_), t, channel_);
      }
      ++overflowLost_;
      ++stats_.lost;
      return;
    }
    if (overflowing_) {
      lostToTell = overflowLost_;
      EndOverflowLocked();
      char text[120];
      std::snprintf(text, sizeof text, recorder_text::kStretchLostResume,
                    static_cast<unsigned long long>(overflowLost_));
      lostStretches_.push_back(StretchEvent(kEventResume, t, text));
    }
    lastQueuedTime_ = t;
    QueuedSample& slot = Slot(head_);
    slot.Time = sample.Time;
    slot.Values = sample.Values;
    ++head_;
    ++stats_.handed;
    const uint64_t queued = head_ - tail_;
    if (queued > stats_.peakQueued) stats_.peakQueued = queued;
    if (writerSleeping_ && queued >= kWakeBatch) {
      writerSleeping_ = false;
      wake_.notify_one();
    }
  }
  if (lostToTell) {
    DbgPrintf(1, kTag, "Запись возобновлена, потеряно отсчётов: %llu NKan=%d",
              static_cast<unsigned long long>(*lostToTell), channel_);
    char text[200];
    std::snprintf(text, sizeof text, recorder_text::kSamplesLost,
                  static_cast<unsigned long long>(*lostToTell));
    Notice(text);
  }
}

void TDSChannel::SaveHeldSample(const SampleRecord& sample) {
  {
    std::unique_lock<std::mutex> lk(lock_);
    // Only a running writer makes room; without one SaveToFile decides as for any sample.
    while (started_.load() && !stopping_ && !writerFailed_.load() && !saver_->Failed() &&
           head_ - tail_ >= capacity_) {
      writerSleeping_ = false;
      wake_.notify_one();
      room_.wait_for(lk, kWriterIdleWait);
    }
  }
  SaveToFile(sample);
}

void TDSChannel::Break(int32_t kind) {
  std::lock_guard<std::mutex> lk(lock_);
  if (stopping_) return;
  PushControlLocked(Op::kBreak, kind);
  afterBreak_ = true;
  DbgPrintf(logFlag_, "TDSChannel::Break", "------------------- Разрыв в поступлении данных BreakType=%d",
            kind);
  DbgPrintf(logFlag_, "TDSChannel::Break", "PreviousTime=%0.5f", windowTime_);
}

void TDSChannel::KeepEvents(std::span<const SobitieRecord> events) {
  if (!saver_->Journaled()) return;
  std::vector<uint8_t> image = experiment_files::SerializeAdapterEvents(events);
  std::lock_guard<std::mutex> lk(lock_);
  if (stopping_) return;
  keptEvents_.assign(events.begin(), events.end());
  pendingEvents_ = std::move(image);
  eventsPending_ = true;
  if (writerSleeping_) wake_.notify_one();
}

// From here on the folder holds what a reader needs: the channel's records as they stand (before
// the channel files are made, so that no channel has data without them), the channel files, its
// events so far and the journal. The journal goes last, so a channel that can be completed
// always has its events (a saved fragment's framing among them).
bool TDSChannel::OpenOnWriter() {
  static constexpr char kTag[] = "TDSChannel::OpenOnWriter";
  // The channel's folder first, and nothing waited for before it: the saver's reserve is made
  // beside these writes, not ahead of them.
  if (const int rc = archive::MakeFoldersThrough(saver_->FileIo(), directory_);
      rc != 0 || directory_.empty()) {
    const int error = rc != 0 ? rc : ENOENT;
    DbgPrintf(1, kTag, "Не удалось создать папку канала %s NKan=%d", directory_.c_str(), channel_);
    char text[400];
    std::snprintf(text, sizeof text, recorder_text::kFolderFailed, directory_.c_str(),
                  SystemErrorText(error).c_str());
    saver_->Fail(channel_, text, error, 0);
    return false;
  }
  // A recording that ended before this channel began (or as it wrote its record) still gets the
  // channel's files, empty and closed whole, so that every reader opens the channel it lists.
  bool going = !saver_->Failed();
  if (going && checkpointConfig_) {
    going = WriteSmallFile(experiment_files::kAdapterDifferences, startDifferences_) == 0 &&
            WriteSmallFile(experiment_files::kAdapterParametrs,
                           experiment_files::SerializeAdapterParametrs(*checkpointConfig_)) == 0;
  }
  const int32_t rc = directAccess_->Open(false, saver_->KUZ(), directory_, componentCount_, kinds_.data());
  if (rc != 0) {
    DbgPrintf(1, kTag, "Ошибка TDirectAccess::Open RetCode=%d NKan=%d", rc, channel_);
    char text[300];
    std::snprintf(text, sizeof text, recorder_text::kOpenFailed, SystemErrorText(rc).c_str());
    saver_->Fail(channel_, text, rc, 0);
    return false;
  }
  writerOpen_ = true;
  if (!going) {
    EndAtDisk();
    return false;
  }
  if (!checkpointConfig_) return true;
  std::vector<uint8_t> events;
  {
    std::lock_guard<std::mutex> lk(lock_);
    events = std::move(pendingEvents_);
    eventsPending_ = false;
  }
  if (WriteSmallFile(experiment_files::kAdapterEvents, events) != 0) return false;
  if (const int32_t jrc = directAccess_->StartJournal(); jrc != 0) {
    WriteFailed(recorder_text::FileFailed(platform::JoinPath(directory_, archive::kJournalFileName), jrc),
                jrc);
    return false;
  }
  return true;
}

void TDSChannel::WritePendingEvents(std::vector<uint8_t> image) {
  if (!writerOpen_ || !directAccess_->Journaled()) return;
  WriteSmallFile(experiment_files::kAdapterEvents, image);
}

void TDSChannel::WriteFailed(std::string text, int error) {
  DbgPrintf(1, "TDSChannel::WriteFailed", "%s NKan=%d", text.c_str(), channel_);
  saver_->Fail(channel_, std::move(text), error, lastWrittenTime_);  // frees the reserve first
  EndAtDisk();
}

// After the first failed write of the channel files (writer thread).
void TDSChannel::EndIfWriteFailed() {
  if (!writerOpen_) return;
  const int32_t error = directAccess_->WriteError();
  if (error == 0) return;
  WriteFailed(recorder_text::FileFailed(directAccess_->WriteErrorFile(), error), error);
}

// The channel's files end at what reached the disk: nothing more is written, the files are closed
// as they stand and completed from the journal and level 0 (without a journal: closed).
void TDSChannel::EndAtDisk() {
  if (!writerOpen_) return;
  writerOpen_ = false;
  if (!directAccess_->Journaled()) {
    directAccess_->Close(lastWrittenTime_);
    journalLeft_ = directAccess_->JournalLeft();
    endedAtDisk_ = true;
    diskEnd_ = lastWrittenTime_;
    return;
  }
  // Level 0's records held in memory go too, unless level 0 itself failed (its torn block ends it).
  const std::string& failed = directAccess_->WriteErrorFile();
  if (failed.size() < 6 || failed.compare(failed.size() - 6, 6, "Level0") != 0)
    directAccess_->Checkpoint(false);
  directAccess_->Abandon();
  CompleteFromJournal();
}

// A write of another channel failed: this channel's files end at its last sample written, closed
// whole (writer thread); they take no more of the disk's last space.
void TDSChannel::EndWithRecording() {
  if (!writerOpen_) return;
  writerOpen_ = false;
  int32_t rc = directAccess_->Close(lastWrittenTime_);
  journalLeft_ = directAccess_->JournalLeft();
  endedAtDisk_ = true;
  diskEnd_ = lastWrittenTime_;
  if (rc == 0 && directAccess_->Damaged()) rc = EIO;
  DbgPrintf(1, "TDSChannel::EndWithRecording",
            "Запись канала закончена с записью эксперимента RetCode=%d NKan=%d", rc, channel_);
  if (rc != 0 && journalLeft_) CompleteFromJournal();
}

void TDSChannel::CompleteFromJournal() {
  const archive::ChannelCompletionResult r =
      archive::CompleteInterruptedChannel(directory_, saver_->KUZ(), channel_, saver_->Io());
  const bool completed = r.status == archive::ChannelCompletion::kCompleted;
  journalLeft_ = !completed && r.status != archive::ChannelCompletion::kClosed;
  endedAtDisk_ = true;
  diskEnd_ = completed ? r.endTime : lastWrittenTime_;
  DbgPrintf(1, "TDSChannel::CompleteFromJournal",
            "Файлы канала закончены на записанном (%s), конец %0.4f NKan=%d",
            completed ? "дополнены" : r.reason.c_str(), diskEnd_, channel_);
}

void TDSChannel::WriteCheckpoint(bool durable) {
  saver_->CheckFreeSpaceWhenDue();
  if (!writerOpen_ || !directAccess_->Journaled() || !checkpointConfig_) return;
  directAccess_->Checkpoint(durable);
  if (directAccess_->WriteError() != 0) return;  // the writer loop ends the channel
  saver_->MakeExperimentDurable();
  // AdapterParametrs with the extremes so far, when they changed since it was last written.
  std::array<float, 3 * kSensorCount> stats{};
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!haveExtremes_) return;
    for (size_t j = 0; j < kSensorCount; ++j) {
      stats[j] = maximum_[j];
      stats[kSensorCount + j] = minimum_[j];
      stats[2 * kSensorCount + j] = static_cast<float>(largestChange_[j]);
    }
  }
  if (checkpointStatsWritten_ && std::memcmp(stats.data(), checkpointStats_.data(), sizeof stats) == 0)
    return;
  for (size_t j = 0; j < kSensorCount; ++j) {
    SensorConfig& sensor = checkpointConfig_->Sensors[j];
    sensor.RecordedMaximum = stats[j];
    sensor.RecordedMinimum = stats[kSensorCount + j];
    sensor.RecordedLargestChange = stats[2 * kSensorCount + j];
  }
  if (WriteSmallFile(experiment_files::kAdapterParametrs,
                     experiment_files::SerializeAdapterParametrs(*checkpointConfig_)) != 0)
    return;
  checkpointStats_ = stats;
  checkpointStatsWritten_ = true;
}

void TDSChannel::Recovery() {
  std::lock_guard<std::mutex> lk(lock_);
  if (stopping_) return;
  DbgPrintf(logFlag_, "TDSChannel::Recovery", "------------------- Восстановление в поступлении данных");
  PushControlLocked(Op::kRecovery, 0);
}

void TDSChannel::WriterLoop() {
  static constexpr char kTag[] = "TZapisNaDisk::ZapisNaDisk";
  const std::string name = "zapis-na-disk" + std::to_string(channel_);
  platform::SetCurrentThreadName(name.c_str());
  DbgPrintf(logFlag_, kTag, "Начало потока");
  // The saver's Start waits to hear that this channel's files are made, whatever becomes of them.
  bool told = !tellsOpened_;
  auto tellOpened = [&] {
    if (told) return;
    told = true;
    saver_->ChannelOpened();
  };
  try {
    // The pages of the queue's first second before any file: the reading thread queues that
    // second while this thread makes the channel's files, which wait for the disk (the reserve,
    // the journal: a second or more on a busy disk), and it never waits on a page's first write
    // meanwhile (on a virtual machine the hypervisor's fault costs as much as the kernel's: up to
    // a tenth of a millisecond a page on a loaded host). Then the journal: a recording killed
    // while the rest of the queue's pages are made present (up to tens of megabytes) still finds
    // its channel's journal when it is completed. The pages the very first samples go into were
    // made present by the constructor. The rest are made present a few at a time between the
    // batches of samples written (kTouchPages, well ahead of the reading thread): all at once they
    // held the first samples off the disk for seconds on a loaded machine (a kill a second after the
    // window said it recorded found channels with no sample on the disk while others had them).
    const size_t firstSecond = std::min(ringPages_, ringPages_ / static_cast<size_t>(kQueueSeconds) + 1);
    TouchRing(std::min(ringPages_, kRingHeadPages), firstSecond);
    OpenOnWriter();
    tellOpened();
    size_t touched = std::max(firstSecond, std::min(ringPages_, kRingHeadPages));
    auto touchSome = [&] {
      if (touched >= ringPages_) return false;
      const size_t end = std::min(ringPages_, touched + kTouchPages);
      TouchRing(touched, end);
      touched = end;
      if (touched == ringPages_) ringTouched_ = true;
      return true;
    };
    if (touched >= ringPages_) ringTouched_ = true;
    // The first checkpoint at once (it makes the folder durable), then one every period.
    auto nextCheckpoint = std::chrono::steady_clock::now();
    int checkpoints = 0;
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
      if (writerOpen_ && saver_->Failing()) {
        lk.unlock();
        // Another writer's failure may still be giving up the reserve: its room is for this
        // channel's ends too, so nothing is written before the failure is marked.
        saver_->AwaitFailure();
        EndWithRecording();
        lk.lock();
        continue;
      }
      if (eventsPending_) {
        std::vector<uint8_t> image = std::move(pendingEvents_);
        eventsPending_ = false;
        lk.unlock();
        WritePendingEvents(std::move(image));
        lk.lock();
        continue;
      }
      if (const auto now = std::chrono::steady_clock::now(); now >= nextCheckpoint) {
        nextCheckpoint = now + kCheckpointPeriod;
        lk.unlock();
        WriteCheckpoint(checkpoints++ % kDurableEvery == 0);
        EndIfWriteFailed();
        lk.lock();
        continue;
      }
      if (!controls_.empty() && controls_.front().position == tail_) {
        const Control c = controls_.front();
        controls_.pop_front();
        if (c.op == Op::kFinish) {
          DbgPrintf(logFlag_, kTag, "Событие - закончить работу NKan=%d", channel_);
          break;
        }
        lk.unlock();
        if (writerOpen_) {
          if (c.op == Op::kBreak) {
            if (directAccess_->Break(static_cast<uint32_t>(c.kind)) == TDirectAccess::kRecordingEnded)
              DbgPrintf(1, kTag, "Таблица фрагментов заполнена: запись канала закончена NKan=%d", channel_);
          } else {
            directAccess_->Recovery();
          }
          EndIfWriteFailed();
        }
        lk.lock();
        continue;
      }
      const uint64_t limit = controls_.empty() ? head_ : controls_.front().position;
      if (limit == tail_) {
        lk.unlock();
        const bool more = touchSome();  // nothing to write: the queue's next pages instead of a sleep
        lk.lock();
        if (more) continue;
        writerSleeping_ = true;
        wake_.wait_for(lk, kWriterIdleWait);
        writerSleeping_ = false;
        continue;
      }
      const uint64_t begin = tail_;
      const uint64_t end = std::min(limit, begin + kWriteBatch);
      lk.unlock();
      // Slots in [begin, end) are the writer's until tail_ moves past them. Once a write has
      // failed they are taken off the queue unwritten.
      uint64_t written = 0;
      for (uint64_t s = begin; s < end && writerOpen_ && !saver_->Failing(); ++s) {
        const QueuedSample& slot = Slot(s);
        const SampleRecord sample{slot.Time, slot.Values};
        directAccess_->AddRecord(sample);
        if (directAccess_->WriteError() != 0) {
          EndIfWriteFailed();
          break;
        }
        lastWrittenTime_ = sample.Time;
        ++written;
      }
      touchSome();
      lk.lock();
      tail_ = end;
      stats_.written += written;
      room_.notify_all();
    }
  } catch (const std::exception& e) {
    DbgPrintf(1, kTag, "Исключение в потоке записи: %s NKan=%d", e.what(), channel_);
    writerFailed_ = true;
    Notice(recorder_text::kProgramInterrupt, true);
  } catch (...) {
    DbgPrintf(1, kTag, "Исключение в потоке записи NKan=%d", channel_);
    writerFailed_ = true;
    Notice(recorder_text::kProgramInterrupt, true);
  }
  tellOpened();
  DbgPrintf(logFlag_, kTag, "Конец потока");
}

void TDSChannel::QueueFinishLocked() {
  if (overflowing_) EndOverflowLocked();
  stopping_ = true;
  PushControlLocked(Op::kFinish, 0);
  wake_.notify_one();
}

void TDSChannel::FinishWriter() {
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!stopping_) QueueFinishLocked();
  }
  if (writer_) {
    writer_->Join();
    writer_.reset();
  }
}

int32_t TDSChannel::WriteSmallFile(const char* name, std::span<const uint8_t> bytes) {
  const std::string path = platform::JoinPath(directory_, name);
  const int32_t rc = TDSaver::CreateArchiveFile(saver_->FileIo(), path, bytes, logFlag_);
  if (rc == 0) return 0;
  WriteFailed(recorder_text::FileFailed(path, rc), rc);
  // Once more, now that the reserve has made room: the file as far as the disk allows.
  TDSaver::CreateArchiveFile(saver_->FileIo(), path, bytes, logFlag_);
  return rc;
}

// Ends the last fragment and writes the fragment table (GUI thread, writer joined). 0, or
// non-zero when the files lack data (a failed write, or an exception out of the file layer).
int32_t TDSChannel::CloseFiles(double endTime) {
  if (!directAccess_ || !writerOpen_) return 0;
  writerOpen_ = false;
  int32_t rc = 0;
  try {
    rc = directAccess_->Close(endTime);
    journalLeft_ = directAccess_->JournalLeft();
    if (rc == 0 && directAccess_->Damaged()) rc = EIO;
  } catch (const std::exception& e) {
    DbgPrintf(1, "TDSChannel::CloseFiles", "Исключение при закрытии файлов: %s NKan=%d", e.what(), channel_);
    rc = EIO;
  }
  if (rc != 0) {
    DbgPrintf(1, "TDSChannel::CloseFiles", "Ошибка записи файлов данных RetCode=%d NKan=%d", rc, channel_);
    // A failed last block or table: the saver is told, and the channel is ended from its journal
    // as a failure while recording ends it.
    const int32_t error = directAccess_->WriteError() != 0 ? directAccess_->WriteError() : rc;
    const std::string file = directAccess_->WriteError() != 0 ? directAccess_->WriteErrorFile()
                                                              : platform::JoinPath(directory_, "BreakTable");
    saver_->Fail(channel_, recorder_text::FileFailed(file, error), error, endTime);
    if (journalLeft_) CompleteFromJournal();
  }
  return rc;
}

// The stop event of a recording ended by a failed write says why.
std::string TDSChannel::StopEventText() const {
  if (!saver_->Failed()) return {};
  char text[300];
  std::snprintf(text, sizeof text, recorder_text::kFailedStopEvent, saver_->FailureCause().c_str());
  return text;
}

// The stop of a recording ended by a failed write (a saved fragment's end event is its stop; one
// is added when the events have none) says why. A channel whose files were ended where the disk
// failed has its stop at its own last stored record, whatever time the window gave the stop (the
// host stops every channel at the time of the one that failed): never before an event that comes
// ahead of it, and the table's end is moved to it when that event is later still. So the table's
// end is the time of the last event, and no record lies after the stop.
void TDSChannel::MarkFailedStop(std::vector<SobitieRecord>& events) {
  const std::string text = StopEventText();
  SobitieRecord* stop = nullptr;
  if (!events.empty() &&
      (events.back().TSobitia == kEventStop || events.back().TSobitia == kEventFragmentEnd))
    stop = &events.back();
  double before = -HUGE_VAL;  // the latest event ahead of the stop
  int32_t number = 0;
  for (const SobitieRecord& e : events) {
    if (&e == stop) continue;
    number = std::max(number, e.NSobitia);
    if (std::isfinite(e.TimeSob)) before = std::max(before, e.TimeSob);
  }
  const double end = endedAtDisk_ ? diskEnd_ : closedAt_;
  if (stop == nullptr) {
    if (events.size() >= kMaxHandedEvents) return;
    events.push_back(RecordingEvent(kEventStop, number + 1, std::max(end, before), text));
    stop = &events.back();
  } else {
    stop->SetText(text);
    if (!endedAtDisk_) return;  // its files were closed whole at the stop's time
    stop->TimeSob = std::max(end, before);
    stop->SetShortText(RecordingShortText(stop->TimeSob));
  }
  if (stop->TimeSob > end) ExtendTableEnd(stop->TimeSob);
}

// The table's end moved to a later stop (an event after the channel's last stored record).
void TDSChannel::ExtendTableEnd(double endTime) {
  const int32_t rc = archive::SetTableEndTime(directory_, endTime, saver_->Io());
  if (rc != 0)
    DbgPrintf(1, "TDSChannel::ExtendTableEnd",
              "Конец таблицы фрагментов не перенесён на %0.4f, код %d NKan=%d", endTime, rc, channel_);
}

void TDSChannel::StopZapis(std::span<const SobitieRecord> events) {
  HandStop(events);
  if (!saver_->StopsHandedOn()) FinishStop();
}

void TDSChannel::HandStop(std::span<const SobitieRecord> events) {
  static constexpr char kTag[] = "TDSChannel::StopZapis";
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!startedLocked_ || stopping_ || stopHanded_) return;
    // The extremes so far into the window's record (those of a fragment's samples still to be
    // handed go into the stored copy at FinishStop).
    SetRecordedLocked(*config_);
    stopHanded_ = true;
  }
  DbgPrintf(logFlag_, kTag, "DeferredCompletion");
  // The records as they stand now: FinishStop may run on another thread, after the window.
  stopConfig_ = std::make_unique<ChannelConfig>();
  ParseChannelConfig(SerializeChannelConfig(*config_), *stopConfig_);
  const auto differences = SerializeDecoderDifferences(*differences_);
  handedDifferences_.assign(differences.begin(), differences.end());
  handedEvents_.assign(events.begin(), events.end());
}

void TDSChannel::SetRecordedLocked(ChannelConfig& config) const {
  for (size_t j = 0; j < kSensorCount; ++j) {
    SensorConfig& s = config.Sensors[j];
    if (haveExtremes_) {
      s.RecordedMaximum = maximum_[j];
      s.RecordedMinimum = minimum_[j];
    }
    s.RecordedLargestChange = static_cast<float>(largestChange_[j]);
  }
}

void TDSChannel::FinishStop() {
  static constexpr char kTag[] = "TDSChannel::StopZapis";
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!stopHanded_) return;
    stopHanded_ = false;
    // Every queued sample is written before the writer ends; the files are closed only after it.
    if (!stopping_) QueueFinishLocked();
    SetRecordedLocked(*stopConfig_);
  }
  DbgPrintf(logFlag_, kTag, "Ожидание завершения потока ZapisNaDisk");
  FinishWriter();
  DbgPrintf(logFlag_, kTag, "Поток ZapisNaDisk успешно завершился");
  if (writerFailed_) Notice(recorder_text::kWriterEnded);

  DbgPrintf(logFlag_, kTag, "Закрытие файлов данных");
  const std::vector<SobitieRecord> events = std::move(handedEvents_);
  const double endTime = events.empty() ? lastWrittenTime_ : events.back().TimeSob;
  closedAt_ = endTime;
  if (CloseFiles(endTime) != 0) Notice(recorder_text::kDataDamaged);

  std::vector<SobitieRecord> stretches;
  {
    std::lock_guard<std::mutex> lk(lock_);
    stretches = lostStretches_;
  }
  std::vector<SobitieRecord> stored = WithLostStretches(events, stretches);
  if (saver_->Failed()) MarkFailedStop(stored);
  WriteSmallFile(experiment_files::kAdapterEvents, experiment_files::SerializeAdapterEvents(stored));
  WriteSmallFile(experiment_files::kAdapterParametrs,
                 experiment_files::SerializeAdapterParametrs(*stopConfig_));
  WriteSmallFile(experiment_files::kAdapterDifferences, handedDifferences_);
  started_ = false;
  DbgPrintf(logFlag_, kTag, "Выход NKan=%d", channel_);
}

void TDSChannel::FinishWriting(bool asStop) {
  FinishStop();
  const bool unhanded = asStop && writer_ != nullptr && checkpointConfig_ != nullptr;
  if (writer_) FinishWriter();  // closed without a stop: the queued data are still written
  if (unhanded) closedAt_ = lastWrittenTime_;
  CloseFiles(lastWrittenTime_);
  if (unhanded) WriteUnhandedStop();
}

void TDSChannel::WriteUnhandedStop() {
  std::vector<SobitieRecord> events, stretches;
  {
    std::lock_guard<std::mutex> lk(lock_);
    events = keptEvents_;
    stretches = lostStretches_;
    SetRecordedLocked(*checkpointConfig_);
  }
  std::vector<SobitieRecord> stored = WithLostStretches(events, stretches);
  if (saver_->Failed()) {
    MarkFailedStop(stored);
  } else if ((stored.empty() ||
              (stored.back().TSobitia != kEventStop && stored.back().TSobitia != kEventFragmentEnd)) &&
             stored.size() < kMaxHandedEvents) {
    int32_t number = 0;
    double time = lastWrittenTime_;
    for (const SobitieRecord& e : stored) {
      number = std::max(number, e.NSobitia);
      if (std::isfinite(e.TimeSob)) time = std::max(time, e.TimeSob);
    }
    stored.push_back(RecordingEvent(kEventStop, number + 1, time, "Конец записи в файл"));
    if (time > lastWrittenTime_) ExtendTableEnd(time);
  }
  DbgPrintf(1, "TDSChannel::StopZapis", "Остановка записи канала без остановки из окна NKan=%d", channel_);
  WriteSmallFile(experiment_files::kAdapterEvents, experiment_files::SerializeAdapterEvents(stored));
  WriteSmallFile(experiment_files::kAdapterParametrs,
                 experiment_files::SerializeAdapterParametrs(*checkpointConfig_));
  WriteSmallFile(experiment_files::kAdapterDifferences, startDifferences_);
  started_ = false;
}

void TDSChannel::Close() {
  DbgPrintf(logFlag_, "TDSChannel::Close", "PDirectAccess=%.08x",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(directAccess_.get())));
  FinishWriting(false);
  directAccess_.reset();
}

RecorderStats TDSChannel::Stats() const {
  std::lock_guard<std::mutex> lk(lock_);
  return stats_;
}

std::array<double, kSensorCount> TDSChannel::LargestChanges() const {
  std::lock_guard<std::mutex> lk(lock_);
  return largestChange_;
}

std::array<float, kSensorCount> TDSChannel::RecordedMaximum() const {
  std::lock_guard<std::mutex> lk(lock_);
  return maximum_;
}

std::array<float, kSensorCount> TDSChannel::RecordedMinimum() const {
  std::lock_guard<std::mutex> lk(lock_);
  return minimum_;
}
