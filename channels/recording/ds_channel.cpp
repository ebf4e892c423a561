#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "foundation/dbg_print.h"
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
  directory_ = platform::JoinPath(saver_->ExperimentDirectory(), archive::AdapterFolderName(channel_));
  if (saver_->ExperimentDirectory().empty() || (::mkdir(directory_.c_str(), 0777) != 0 && errno != EEXIST)) {
    DbgPrintf(1, kTag, "Не удалось создать папку канала %s NKan=%d", directory_.c_str(), channel_);
    Notice("Не удалось создать папку канала " + directory_);
  }
  for (int j = 0; j < kSensorCount; ++j)
    changeLimit_[static_cast<size_t>(j)] =
        static_cast<double>(config_->Sensors[static_cast<size_t>(j)].UpperLimit) * 0.002;

  // The queue holds kQueueSeconds of samples at the channel's rate; it exists from now on, so
  // samples handed before Start are kept and written once the files are open.
  double period = differences_->BaseSamplePeriod > 0 ? differences_->BaseSamplePeriod : baseSamplePeriod_;
  if (!(period > 0) || !std::isfinite(period)) period = kBaseSamplePeriod;
  const double perSecond = 1.0 / (period * samplesPerRecord_);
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
  // Files are opened without the lock: samples keep queueing meanwhile.
  directAccess_ = std::make_unique<TDirectAccess>(channel_, startTime, saver_->Io());
  const int32_t rc = directAccess_->Open(false, saver_->KUZ(), directory_, componentCount_, kinds_.data());
  writerOpen_ = rc == 0;
  if (rc != 0) {
    DbgPrintf(1, kTag, "Ошибка TDirectAccess::Open RetCode=%d NKan=%d", rc, channel_);
    char text[200];
    std::snprintf(text, sizeof text, recorder_text::kOpenFailed, rc);
    Notice(text);
  } else if (saver_->Journaled()) {
    // The channel's records as they stand now, for the writer thread to put beside the journal
    // before any sample (the GUI thread writes nothing here).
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
    if (stopping_ || writerFailed_.load(std::memory_order_relaxed)) return;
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
    while (started_.load() && !stopping_ && !writerFailed_.load() && head_ - tail_ >= capacity_) {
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
  pendingEvents_ = std::move(image);
  eventsPending_ = true;
  if (writerSleeping_) wake_.notify_one();
}

// From here on the folder holds what a reader needs: the journal, the channel's records as they
// stand and its events so far.
void TDSChannel::StartJournal() {
  if (!writerOpen_ || !checkpointConfig_) return;
  directAccess_->StartJournal();
  std::vector<uint8_t> events;
  {
    std::lock_guard<std::mutex> lk(lock_);
    events = std::move(pendingEvents_);
    eventsPending_ = false;
  }
  WriteSmallFile(experiment_files::kAdapterDifferences, startDifferences_);
  WriteSmallFile(experiment_files::kAdapterParametrs,
                 experiment_files::SerializeAdapterParametrs(*checkpointConfig_));
  WriteSmallFile(experiment_files::kAdapterEvents, events);
}

void TDSChannel::WritePendingEvents(std::vector<uint8_t> image) {
  if (!writerOpen_ || !directAccess_->Journaled()) return;
  TDSaver::CreateArchiveFile(platform::JoinPath(directory_, experiment_files::kAdapterEvents), image,
                             logFlag_);
}

void TDSChannel::WriteCheckpoint(bool durable) {
  if (!writerOpen_ || !directAccess_->Journaled() || !checkpointConfig_) return;
  directAccess_->Checkpoint(durable);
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
  TDSaver::CreateArchiveFile(platform::JoinPath(directory_, experiment_files::kAdapterParametrs),
                             experiment_files::SerializeAdapterParametrs(*checkpointConfig_), logFlag_);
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
  try {
    // The journal first: a recording killed while the queue's pages are being made present (up
    // to tens of megabytes) still finds its channel's journal when it is completed. The pages
    // the first samples go into were made present by the constructor.
    StartJournal();
    TouchRing(std::min(ringPages_, kRingHeadPages), ringPages_);
    ringTouched_ = true;
    // The first checkpoint at once (it makes the folder durable), then one every period.
    auto nextCheckpoint = std::chrono::steady_clock::now();
    int checkpoints = 0;
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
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
        }
        lk.lock();
        continue;
      }
      const uint64_t limit = controls_.empty() ? head_ : controls_.front().position;
      if (limit == tail_) {
        writerSleeping_ = true;
        wake_.wait_for(lk, kWriterIdleWait);
        writerSleeping_ = false;
        continue;
      }
      const uint64_t begin = tail_;
      const uint64_t end = std::min(limit, begin + kWriteBatch);
      lk.unlock();
      // Slots in [begin, end) are the writer's until tail_ moves past them.
      for (uint64_t s = begin; s < end; ++s) {
        const QueuedSample& slot = Slot(s);
        const SampleRecord sample{slot.Time, slot.Values};
        if (writerOpen_) directAccess_->AddRecord(sample);
        lastWrittenTime_ = sample.Time;
      }
      lk.lock();
      tail_ = end;
      if (writerOpen_) stats_.written += end - begin;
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
  DbgPrintf(logFlag_, kTag, "Конец потока");
}

void TDSChannel::FinishWriter() {
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (overflowing_) EndOverflowLocked();
    stopping_ = true;
    PushControlLocked(Op::kFinish, 0);
    wake_.notify_one();
  }
  if (writer_) {
    writer_->Join();
    writer_.reset();
  }
}

int32_t TDSChannel::WriteSmallFile(const char* name, std::span<const uint8_t> bytes) {
  const std::string path = platform::JoinPath(directory_, name);
  const int32_t rc = TDSaver::CreateArchiveFile(path, bytes, logFlag_);
  if (rc != 0) {
    char text[400];
    std::snprintf(text, sizeof text, recorder_text::kFileFailed, path.c_str(), rc);
    Notice(text);
  }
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
  if (rc != 0)
    DbgPrintf(1, "TDSChannel::CloseFiles", "Ошибка записи файлов данных RetCode=%d NKan=%d", rc, channel_);
  return rc;
}

void TDSChannel::StopZapis(std::span<const SobitieRecord> events) {
  static constexpr char kTag[] = "TDSChannel::StopZapis";
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!startedLocked_ || stopping_) return;
  }
  DbgPrintf(logFlag_, kTag, "DeferredCompletion");
  DbgPrintf(logFlag_, kTag, "Ожидание завершения потока ZapisNaDisk");
  // Every queued sample is written before the writer ends; the files are closed only after it.
  FinishWriter();
  DbgPrintf(logFlag_, kTag, "Поток ZapisNaDisk успешно завершился");
  if (writerFailed_) Notice(recorder_text::kWriterEnded);

  DbgPrintf(logFlag_, kTag, "Закрытие файлов данных");
  const double endTime = events.empty() ? lastWrittenTime_ : events.back().TimeSob;
  if (CloseFiles(endTime) != 0) Notice(recorder_text::kDataDamaged);

  std::vector<SobitieRecord> stretches;
  {
    std::lock_guard<std::mutex> lk(lock_);
    stretches = lostStretches_;
  }
  WriteSmallFile(experiment_files::kAdapterEvents,
                 experiment_files::SerializeAdapterEvents(WithLostStretches(events, stretches)));
  {
    std::lock_guard<std::mutex> lk(lock_);
    for (size_t j = 0; j < kSensorCount; ++j) {
      SensorConfig& s = config_->Sensors[j];
      if (haveExtremes_) {
        s.RecordedMaximum = maximum_[j];
        s.RecordedMinimum = minimum_[j];
      }
      s.RecordedLargestChange = static_cast<float>(largestChange_[j]);
    }
  }
  WriteSmallFile(experiment_files::kAdapterParametrs, experiment_files::SerializeAdapterParametrs(*config_));
  WriteSmallFile(experiment_files::kAdapterDifferences, SerializeDecoderDifferences(*differences_));
  started_ = false;
  DbgPrintf(logFlag_, kTag, "Выход NKan=%d", channel_);
}

void TDSChannel::Close() {
  DbgPrintf(logFlag_, "TDSChannel::Close", "PDirectAccess=%.08x",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(directAccess_.get())));
  if (writer_) FinishWriter();  // closed without a stop: the queued data are still written
  CloseFiles(lastWrittenTime_);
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
