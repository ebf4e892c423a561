// Experiment recording: TDSaver (one experiment: its folder, catalog entry and "GlobalParametrs"),
// TDSChannel (one recorded channel: statistics, the channel files through TDirectAccess, the three
// per-channel files at the stop) and TZapisNaDisk (the channel's writer thread).
//
// Threads: SaveToFile runs on the channel's reading thread; it keeps the statistics and appends the
// sample to a bounded in-memory queue, never waiting for the disk. The writer thread alone calls
// TDirectAccess while recording: it writes the queued samples in batches and applies breaks,
// recoveries and the stop in the order they were given, so a break never drops queued samples.
// Everything else (AddChannel, Start, Break, Recovery, StopZapis, Close) runs on the GUI thread,
// which never touches a file: the start's file work (the folders, the catalog read for the next
// number, the free-space check, the reserve, GlobalParametrs and the mark) runs on a thread of the
// host's before any channel starts (TDSaver::StartWork::kByHost: Prepare), and every channel's
// folder and files are made by its writer thread. Each TDSChannel has one lock of its own for its state and
// queue; it is never held while a file is written. The stop joins the writer after the queue is written. A
// host whose GUI thread must not wait for that hands the stops on (TDSaver::SetStopsHandedOn): the channels'
// StopZapis then only take what the stop needs from the window and tell the writers to end, and the saver's
// StopZapis and CloseChannels, on a thread of the host's, do the rest.
//
// Queue full (the disk stalled past the reserve of kQueueSeconds): samples are dropped and
// counted, the episode is written as a break of kind 12 followed by a recovery, framed in
// AdapterEvents by a pause event (12) at the last sample kept and a resume event (13) at the first
// sample after, logged once and told once as a red protocol line through the saver's notice sink.
//
// Crash safety: from the start the experiment folder holds what a reader needs besides the
// tables: "GlobalParametrs", the mark "Recording.ini" (the catalog entry to be, locked by the
// saver while it records; both written before any channel starts), and per channel
// "AdapterParametrs" and "AdapterDifferences" (written by the writer thread before the channel
// files are made, so no channel has data without its record), the channel files' journal
// (TDirectAccess) and "AdapterEvents" (rewritten as events come). A writer makes these the moment
// it starts and waits for nothing else first, so a kill keeps every channel's samples from the
// first on, short of what its queue and last checkpoint held.
// Every kCheckpointPeriod the writer thread puts level 0 on the disk up to its last record and
// rewrites AdapterParametrs when its recorded extremes changed; every kDurableEvery-th checkpoint
// also makes level 0 durable (fdatasync). The stop writes the files as before, then the catalog
// entry, and removes the mark last. A recording that never reached its stop is completed by
// CompleteInterruptedExperiments (interrupted_recording.h).
//
// A failed write (a full or failing disk) ends the whole recording at once: the first failure of
// any of its files (level files, table, journal, the small files, the catalog, on a writer thread
// or at the stop) is TDSaver::Fail. It tells the host once (a notice with failed set: one red
// protocol line with the cause in words, one box; the host then stops the recording), every
// channel stops taking samples, and later failures are only logged. A channel whose write failed
// writes nothing more: its files are closed as they stand and completed at once from the journal
// and level 0 (CompleteInterruptedChannel), so the channel ends at its last record on the disk; the
// stop event in AdapterEvents says why ("Запись прервана: <cause>") and stands at the channel's own
// last stored record (a saved fragment's end event is its stop), so that every channel's events,
// table and data agree. To leave room for this on a full disk the saver holds a reserve file
// (kReserveFileName, sized for every channel's closing writes and the catalog; made by Prepare,
// before GlobalParametrs and the mark and before any channel begins, so no channel's first write
// ever waits for it) and removes it at the first failure and at the stop.
//
// Free space: at the start and every kFreeSpacePeriod (from the writer threads) the free space of
// the archive folder is compared with the channels' byte rate; below kLowSpaceSeconds of recording
// the host is told once (a notice with lowSpace set). A disk found full because a write of the
// recording filled it is that write's failure, told by it alone: the check never reads the disk
// between a refused write and the mark the saver's seam sets on it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/archive_file_io.h"
#include "archive/direct_access.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/channel_recorder.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/host.h"
#include "channels/recording/sobitie_record.h"
#include "decoders/decoder_differences.h"

class TDSaver;
class TDSChannel;

// A line for the work protocol (or, with interrupt set, the "Program Interrupt" box) raised by
// the recorder on any thread. The sink must not block: the host posts it to the GUI thread.
struct RecorderNotice {
  int32_t channel = 0;
  std::string text;  // UTF-8
  TColor colour = clRed;
  bool interrupt = false;  // a writer thread ended by an exception
  bool failed = false;     // the recording ended at a failed write (once per recording)
  bool lowSpace = false;   // the archive's disk fills within TDSaver::kLowSpaceSeconds (once)
  double time = 0;         // failed: the last sample written, on the recording's time axis
};
using RecorderNoticeSink = std::function<void(const RecorderNotice&)>;

// Texts of the recorder's notices.
namespace recorder_text {
inline constexpr char kProgramInterrupt[] = "Program Interrupt";
inline constexpr char kInterruptTitle[] = "Thread name: ZapisNaDisk";
inline constexpr char kSamplesLost[] = "Запись в файл: диск не успевает, потеряно отсчётов: %llu";
// The events that frame a stretch lost to a full queue in AdapterEvents (a pause and a resume).
inline constexpr char kStretchLostPause[] = "Запись в файл приостановлена: диск не успевает";
inline constexpr char kStretchLostResume[] = "Запись в файл продолжена, потеряно отсчётов: %llu";
inline constexpr char kOpenFailed[] = "Ошибка открытия файлов записи канала: %s";
inline constexpr char kFileFailed[] = "Ошибка записи файла %s: %s";
inline constexpr char kCatalogFailed[] = "Ошибка записи каталога архива: %s";
inline constexpr char kFolderFailed[] = "Ошибка записи в папку %s: %s";
// The stop event of a recording ended by a failed write, with the cause.
inline constexpr char kFailedStopEvent[] = "Запись прервана: %s";
// The second line of the box that tells of it.
inline constexpr char kRecordingEnded[] = "Запись в файл прекращена; записанное до ошибки сохранено.";
// The same for a fragment save, which leaves nothing in the archive when it fails (the windows
// still hold the points, to be saved again once there is room).
inline constexpr char kSaveDiscarded[] = "Результаты измерений не сохранены: в архиве ничего не осталось.";
// Free space of the archive's disk for less than kLowSpaceSeconds of recording: freeBytes left,
// filled by the recording in seconds ("менее чем за минуту" under a minute).
std::string LowSpace(int64_t freeBytes, double seconds);
// kFileFailed for the file at path, with the cause of error in words.
std::string FileFailed(const std::string& path, int error);
inline constexpr char kDataDamaged[] = "Ошибка записи данных канала: часть данных не записана";
inline constexpr char kWriterEnded[] = "Запись канала прервана: ошибка потока записи";
}  // namespace recorder_text

// The writer thread of one channel. Owned by its TDSChannel, which stops it by a stop record in
// the queue and joins it.
class TZapisNaDisk {
 public:
  explicit TZapisNaDisk(TDSChannel* channel);
  ~TZapisNaDisk();  // joins
  TZapisNaDisk(const TZapisNaDisk&) = delete;
  TZapisNaDisk& operator=(const TZapisNaDisk&) = delete;
  void Join();

 private:
  std::thread thread_;
};

// Figures of one channel's recording (for the log, the tests and the benchmarks).
struct RecorderStats {
  uint64_t handed = 0;   // samples accepted by SaveToFile (queued)
  uint64_t dropped = 0;  // first samples after a break dropped by the 0.1 s rule
  uint64_t lost = 0;     // samples lost because the queue was full
  uint64_t written = 0;  // samples passed to TDirectAccess::AddRecord
  uint64_t peakQueued = 0;
  uint64_t capacity = 0;
  double lastSampleTime = 0;
};

class TDSChannel : public IChannelRecorder {
 public:
  // Seconds of data the queue holds at the channel's sample rate (a disk stall of this long
  // loses nothing).
  static constexpr double kQueueSeconds = 12.0;
  static constexpr uint64_t kMinQueueSamples = 4096;
  // How often the writer puts level 0's unfinished block on the disk (what a kill of the program
  // can take beyond the queue), and every how many of these checkpoints it also makes level 0
  // durable with fdatasync (what a power cut can take: kCheckpointPeriod x kDurableEvery).
  static constexpr std::chrono::milliseconds kCheckpointPeriod{1000};
  static constexpr int kDurableEvery = 2;

  // Makes the channel folder and the queue. config and differences must outlive the channel;
  // recording writes the Recorded* fields of config at the stop.
  TDSChannel(TDSaver* saver, const DecoderDifferences* differences, ChannelConfig* config,
             const uint8_t* componentKinds, int32_t componentCount, int32_t channel);
  ~TDSChannel() override;  // a channel never stopped is stopped here (no files of its own written)
  TDSChannel(const TDSChannel&) = delete;
  TDSChannel& operator=(const TDSChannel&) = delete;

  // ---- IChannelRecorder ----
  int32_t Start(double startTime) override;  // 1 when already started, else 0
  void SaveToFile(const SampleRecord& sample) override;
  // Waits (bounded by the writer's progress, never past a stop or a failed writer) while the
  // queue is full, then SaveToFile.
  void SaveHeldSample(const SampleRecord& sample) override;
  void Break(int32_t kind) override;
  void Recovery() override;
  // Writes the rest of the queue, closes the channel files at the time of the last event (of the
  // last sample when there is none) and writes AdapterEvents (the events given, with the pause
  // and resume of every stretch lost to a full queue put in by time and numbered after the
  // largest number given), AdapterParametrs, AdapterDifferences. While the saver hands its stops
  // on (TDSaver::SetStopsHandedOn) only HandStop runs here; FinishStop does the rest.
  void StopZapis(std::span<const SobitieRecord> events) override;
  // The stop's part on the window's thread, which never waits for the disk: the recorded extremes
  // so far go into the window's configuration record, that record and the decoder's are copied as
  // they stand, and the events are kept. Samples may still be handed (a fragment's, from the
  // thread that will call FinishStop) until FinishStop.
  void HandStop(std::span<const SobitieRecord> events);
  // The rest of a handed stop (any one thread, after HandStop): tells the writer to end, joins it
  // once it has written every queued sample, closes the channel files and writes the three small
  // files (AdapterParametrs from the copy, with the extremes of every sample). Nothing without a
  // handed stop.
  void FinishStop();
  // The writer thread rewrites AdapterEvents with them (the latest set given wins).
  void KeepEvents(std::span<const SobitieRecord> events) override;
  // "Запись прервана: <cause>" once the recording has failed (the stored stop event's text).
  std::string StopEventText() const override;

  // FinishStop, and for a channel whose stop was never handed (a window that had no recorder,
  // a stop handed to a channel already stopping) the writer told to end after the queued samples
  // and joined, and the channel files closed: what the channel leaves on the disk is settled
  // (JournalLeft among it) once this returns. asStop (the experiment's stop): such a channel also
  // gets its three small files as a stopped one does, its events those kept last with a stop at
  // its end. Any one thread.
  void FinishWriting(bool asStop);
  // FinishWriting (no small files), then deletes the TDirectAccess.
  void Close();

  // Bytes per second the channel's files grow by at its sample rate (every level).
  double ByteRate() const { return byteRate_; }

  int32_t Channel() const { return channel_; }
  const std::string& Directory() const { return directory_; }
  bool Started() const { return started_.load(); }
  bool WriterFailed() const { return writerFailed_.load(); }
  // Every page of the queue has been written once: queueing a sample takes no page fault from
  // here on.
  bool QueuePresent() const { return ringTouched_.load(); }
  // True when the channel's files were not closed whole (the journal is left for a later
  // completion); false before the stop. Read only once FinishWriting has returned: the writer
  // thread sets it when a failure ends the channel.
  bool JournalLeft() const { return journalLeft_; }
  RecorderStats Stats() const;
  // Largest accepted change of the 0.01 s averages per component (kept until the stop).
  std::array<double, kSensorCount> LargestChanges() const;
  std::array<float, kSensorCount> RecordedMaximum() const;
  std::array<float, kSensorCount> RecordedMinimum() const;

 private:
  friend class TZapisNaDisk;
  friend class TDSaver;  // tells a channel it starts to report its files made (tellsOpened_)
  enum class Op : uint8_t { kBreak, kRecovery, kFinish };
  struct Control {
    uint64_t position;  // number of samples queued before it
    Op op;
    int32_t kind;
  };

  void WriterLoop();  // body of TZapisNaDisk
  // Writer thread, before any sample: the channel's record, the channel files, the journal and the
  // events. False when a write failed (the recording has ended).
  bool OpenOnWriter();
  // A write of the channel failed (writer thread, or GUI thread with the writer joined): the
  // saver is told and the channel's files are ended at what reached the disk.
  void WriteFailed(std::string text, int error);
  void EndIfWriteFailed();  // writer thread, after the channel files were written to
  void EndAtDisk();
  void EndWithRecording();
  void CompleteFromJournal();
  void MarkFailedStop(std::vector<SobitieRecord>& events);
  void WriteUnhandedStop();  // FinishWriting's small files of a channel never handed its stop
  void ExtendTableEnd(double endTime);
  // Writer thread, no lock held: the events given last, and every kCheckpointPeriod level 0 made
  // durable and AdapterParametrs with the extremes so far.
  void WritePendingEvents(std::vector<uint8_t> image);
  void WriteCheckpoint(bool durable);
  void PushControlLocked(Op op, int32_t kind);
  void EndOverflowLocked();
  void FinishWriter();  // queues the stop and joins the writer (no lock held)
  void QueueFinishLocked();
  void SetRecordedLocked(ChannelConfig& config) const;  // the recorded extremes into config
  int32_t CloseFiles(double endTime);
  // A failed write ends the recording (WriteFailed); 0 or the system error code.
  int32_t WriteSmallFile(const char* name, std::span<const uint8_t> bytes);
  void Notice(std::string text, bool interrupt = false);

  TDSaver* saver_;
  const DecoderDifferences* differences_;
  ChannelConfig* config_;
  std::array<uint8_t, archive::kMaxComponents> kinds_{};
  int32_t componentCount_;
  const int32_t channel_;
  int32_t samplesPerRecord_ = 1;
  float baseSamplePeriod_ = 0;
  uint8_t logFlag_ = 0;
  std::string directory_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable room_;  // the writer took samples off the queue
  // Guarded by lock_.
  bool startedLocked_ = false;
  bool firstSample_ = false;
  bool afterBreak_ = false;
  bool stopping_ = false;
  bool writerSleeping_ = false;
  bool overflowing_ = false;
  uint64_t overflowLost_ = 0;
  double lastQueuedTime_ = 0;
  std::vector<SobitieRecord> lostStretches_;  // their pause and resume events
  std::array<double, kSensorCount> changeLimit_{};
  std::array<double, kSensorCount> previousAverage_{};
  std::array<double, kSensorCount> sum_{};
  std::array<double, kSensorCount> largestChange_{};
  std::array<float, kSensorCount> maximum_{};
  std::array<float, kSensorCount> minimum_{};
  bool haveExtremes_ = false;
  double windowTime_ = 0;
  int32_t windowCount_ = 0;
  RecorderStats stats_;
  std::vector<uint8_t> pendingEvents_;  // AdapterEvents for the writer to write
  bool eventsPending_ = false;
  std::vector<SobitieRecord> keptEvents_;  // the events KeepEvents was given last
  // The queue: a ring of samples numbered by sequence; head_ the next to put, tail_ the next the
  // writer takes. Slots in [tail_, head_) belong to the writer.
  // A queue slot: a sample without default values (the ring is never filled as a whole).
  struct QueuedSample {
    double Time;
    std::array<uint32_t, archive::kMaxComponents> Values;
  };
  // The ring: an anonymous mapping of its own, kSlotsPerPage slots to each 4 KiB page and the
  // page's last bytes spare. As it starts, the writer thread writes a byte into every page's spare
  // end (TouchRing), so each page is mapped and written once before the reading thread comes to
  // it: queueing a sample never waits on a page's first-access fault (on a virtual machine the
  // hypervisor's as well as the kernel's). The reading thread never touches the spare ends.
  static constexpr size_t kRingPage = 4096;
  static constexpr size_t kSlotsPerPage = kRingPage / sizeof(QueuedSample);
  struct RingUnmap {
    size_t bytes;  // no default member initialiser: the deleter must be default-constructible here
    void operator()(uint8_t* ring) const;
  };
  QueuedSample& Slot(uint64_t sequence) const;
  void TouchRing(size_t firstPage, size_t endPage);
  std::unique_ptr<uint8_t[], RingUnmap> ring_;
  size_t ringPages_ = 0;
  std::atomic<bool> ringTouched_{false};  // every page written once (constructor and writer thread)
  uint64_t capacity_ = 0;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  std::deque<Control> controls_;

  std::atomic<bool> started_{false};
  std::atomic<bool> writerFailed_{false};
  // Started by TDSaver::Start: the writer tells the saver once the channel's files are made (set
  // before the writer thread exists).
  bool tellsOpened_ = false;
  bool writerOpen_ = false;  // the channel files are open (writer thread; GUI thread after the join)
  double byteRate_ = 0;
  // Ended where the recording failed (its files closed or completed there) and its end (writer
  // thread; GUI thread after the join).
  bool endedAtDisk_ = false;
  double diskEnd_ = 0;
  std::unique_ptr<TDirectAccess> directAccess_;
  std::unique_ptr<TZapisNaDisk> writer_;
  double lastWrittenTime_ = 0;  // writer thread; read after the join
  double closedAt_ = 0;         // the end time the stop closed the files at
  // Checkpoints (writer thread after Start).
  std::unique_ptr<ChannelConfig> checkpointConfig_;  // the record as at the start, with the extremes so far
  DecoderDifferencesImage startDifferences_{};
  std::array<float, 3 * kSensorCount> checkpointStats_{};
  bool checkpointStatsWritten_ = false;
  bool journalLeft_ = false;  // the writer thread, then the thread of the stop after the join
  // A handed stop (HandStop on the GUI thread; FinishStop on the thread that finishes it, started
  // after).
  bool stopHanded_ = false;  // guarded by lock_
  std::unique_ptr<ChannelConfig> stopConfig_;
  std::vector<SobitieRecord> handedEvents_;
  std::vector<uint8_t> handedDifferences_;
};

class TDSaver {
 public:
  // Where the file work of the start before the channels runs. kInline: the folders in the
  // constructor, the rest in Start, on the caller's thread. kByHost: nothing until the host runs
  // Prepare on a thread of its own (a GUI thread never waits for the disk).
  enum class StartWork { kInline, kByHost };

  // parametrs must outlive the saver. io: the file operations of every file of the recording
  // (null: the real files), not owned. kInline makes the month, day and experiment folders here
  // (PrepareDirectory).
  TDSaver(std::string_view experimentName, uint8_t logFlag, const GlobalParametrs* parametrs,
          std::string archiveRoot, archive::ArchiveFileIo* io = nullptr, StartWork work = StartWork::kInline);
  // Closes the channels CloseChannels left. A saver prepared whose channels never began (the host
  // gave the start up) removes what Prepare made.
  ~TDSaver();
  TDSaver(const TDSaver&) = delete;
  TDSaver& operator=(const TDSaver&) = delete;

  // The month, day and experiment folders and the experiment's number (the catalog read through
  // the seam). 0, or the system error code when the experiment folder could not be made.
  int32_t PrepareDirectory();
  // The start's file work before any channel begins, once (a second call waits for the first and
  // gives its result): PrepareDirectory unless done, the free-space check, the reserve (sized for
  // `channels` channels, or those added so far when more), GlobalParametrs and the mark. 0, or
  // the system error code when the experiment folder could not be made (nothing can be recorded).
  // A failed write of the reserve or of GlobalParametrs ends the recording as any failed write
  // does.
  int32_t Prepare(int32_t channels = 0);
  bool Prepared() const;
  // Null for a channel outside 1..8 or one already added.
  TDSChannel* AddChannel(int32_t channel, int32_t componentCount, const uint8_t* componentKinds,
                         ChannelConfig* config, const DecoderDifferences* differences);
  // Starts every channel added so far at startTime: their writer threads make their folders and
  // files at once, waiting for nothing. Prepare first when nobody has (on this thread). No file
  // work of its own once prepared. Once every one of these channels has its files, events and
  // journal on the disk (or has ended trying), the begin sink is called.
  void Start(double startTime);
  // The catalog entry and GlobalParametrs; the mark goes last, once every channel's files were
  // closed whole. Finishes the channels' handed stops first. A save discarded when failed (below)
  // that failed leaves nothing instead.
  void StopZapis();
  // A fragment save: the windows still hold its samples, so a save that fails leaves nothing in the
  // archive. From the failure on its mark says so (archive::kDiscardedMarkFileName, so that a
  // kill from there leaves the experiment to be removed, never completed), and StopZapis removes
  // every file of the experiment, the mark last, and its folders, with no catalog entry (its
  // number may be taken again). Set before Prepare.
  void SetDiscardedWhenFailed(bool on) { discardWhenFailed_ = on; }
  // StopZapis removed the experiment (a discarded save that failed).
  bool Discarded() const { return discarded_; }
  // On: a channel's StopZapis only hands its stop on (TDSChannel::HandStop) and the saver's
  // StopZapis, on a thread of its own, finishes it; set on the GUI thread before the stops.
  void SetStopsHandedOn(bool on) { stopsHandedOn_ = on; }
  bool StopsHandedOn() const { return stopsHandedOn_; }
  // TDSChannel::FinishWriting of every channel: every writer has ended and its files are closed
  // (or left to the completion) when it returns.
  void FinishChannelStops();
  // TDSChannel::Close and delete for every channel.
  void CloseChannels();

  // Writes the bytes as the whole file: into a temporary file beside it that is renamed over it,
  // so a reader or a crash sees the earlier content or the new one, never a part. durable: made
  // durable before the rename (false on the GUI thread at the start: the writer's first
  // checkpoint makes the folder durable). Logs failures. 0 or the system error code. Every small
  // file of the recording is written by it.
  static int32_t CreateArchiveFile(archive::ArchiveFileIo& io, const std::string& path,
                                   std::span<const uint8_t> data, uint8_t logFlag, bool durable = true);

  // Crash safety on (the default) or off (the recorder bench's baseline); set before Start.
  void SetJournaled(bool on) { journaled_ = on; }
  bool Journaled() const { return journaled_; }
  // Writer threads: makes the experiment's own files and folders durable, once.
  void MakeExperimentDurable();

  // The channel of number n (1..8), null when none.
  TDSChannel* Channel(int32_t n) const;
  const std::string& ExperimentDirectory() const { return experimentDirectory_; }
  const std::string& DayDirectory() const { return dayDirectory_; }
  std::string RelativePath() const;
  int32_t LocalNumber() const { return localNumber_; }
  int32_t KUZ() const { return kuz_; }
  uint8_t LogFlag() const { return logFlag_; }
  double FolderDate() const { return folderDate_; }
  archive::ArchiveFileIo* Io() const { return &FileIo(); }
  // The file operations of every file of the recording (the real files when none was given).
  // They go through the saver's own seam over them, which marks a write the disk refuses (below).
  archive::ArchiveFileIo& FileIo() const;

  // ---- A failed write ----
  // The reserve: a file of zeros in the experiment folder, removed to make room for the closing
  // writes when a write has failed (a crash leaves it to the completion, which removes
  // "GlobalParametrs.tmp…" files).
  static constexpr char kReserveFileName[] = "GlobalParametrs.tmp-reserve";
  // The first failed write of the recording (any thread): every channel stops taking samples, the
  // reserve goes, and the host is told once (text: the red line, with the cause in words;
  // time: on the recording's axis). Later calls are only logged.
  void Fail(int32_t channel, std::string text, int error, double time);
  bool Failed() const { return failed_.load(); }
  // A failure is under way or done: from its first moment a writer writes no more samples, as
  // the room the reserve leaves is for the files' ends (any thread).
  bool Failing() const { return failing_.load(); }
  // Returns once a failure under way is marked (its reserve gone, Failed() true); a writer waits
  // here before it ends its files in that room (any thread but the failing one inside Fail).
  void AwaitFailure() { std::lock_guard<std::mutex> lk(failLock_); }
  // The cause of the failure in words ("на диске нет свободного места"), "" while none.
  std::string FailureCause() const;
  // Removes the reserve; false when it was not held (any thread).
  bool ReleaseReserve();
  uint64_t ReserveBytes() const;

  // ---- Free space ----
  static constexpr double kLowSpaceSeconds = 300;
  static constexpr std::chrono::seconds kFreeSpacePeriod{5};
  // The free bytes of the folder's file system, or -1 when unknown (statvfs by default).
  using FreeSpaceQuery = std::function<int64_t(const std::string& folder)>;
  void SetFreeSpaceQuery(FreeSpaceQuery query);  // before Start
  // What the channels' files grow by per second.
  double BytesPerSecond() const;
  // Compares the free space with the byte rate; tells the host once when less than
  // kLowSpaceSeconds remain. The seconds left, or -1 when unknown or when a write of the
  // recording has been refused (any thread but inside a write through the saver's seam; waits
  // for the writes under way).
  double CheckFreeSpace();
  // Writer threads: CheckFreeSpace at most once per kFreeSpacePeriod; never waits for another
  // writer's write (the check is then made at the next writer's checkpoint).
  void CheckFreeSpaceWhenDue();

  // The catalog entry as it stands now (its stop: now).
  ExperimentInfo EntryNow() const;

  // Where notices go (any thread; must not block). Without a sink they are only logged.
  void SetNoticeSink(RecorderNoticeSink sink);
  // Called once per Start when every channel it started has its files, events and journal on the
  // disk (or has ended trying, a failed write among it), on the writer thread of the last of them
  // (on Start's thread when there is none): from here a kill keeps what the channels write. It
  // must not block (the host posts). Set before Start.
  void SetBegunSink(std::function<void()> sink) { begunSink_ = std::move(sink); }
  void Notice(const RecorderNotice& notice) const;

  // A writer started by Start has made its channel's files (or ended trying); the last one tells
  // the host (any thread).
  void ChannelOpened();

 private:
  void PrepareFiles();  // Prepare's part after the folders
  // The mark made (written to a temporary file, renamed, kept open and so locked); 0 or the system
  // error code.
  int WriteMark();
  // The mark renamed to archive::kDiscardedMarkFileName, once (any thread).
  void MarkDiscarded();
  void Discard();  // StopZapis of a discarded save that failed
  // The reserve, from Prepare (a disk that cannot take it ends the recording).
  void MakeReserve();
  // CheckFreeSpace; wait false: gives the check up (-1, due again at once) while a write is under way.
  double CheckFreeSpace(bool wait);

  const GlobalParametrs* parametrs_;
  int32_t localNumber_ = 0;
  std::unique_ptr<TArchiveContents> contents_;
  double startDate_ = 0;
  double startTime_ = 0;
  double folderDate_ = 0;  // the day folder's date
  std::string experimentName_;
  std::string archiveRoot_;
  int32_t kuz_ = 1;
  uint8_t logFlag_;
  std::string dayDirectory_;
  std::string experimentDirectory_;
  double preciseTime_ = 0;
  class RecordingIo;
  std::unique_ptr<RecordingIo> recordingIo_;  // over the host's seam (or the real files)
  const StartWork startWork_;
  // Prepare: its state, and its result (PrepareDirectory's: -1 until it has run).
  enum class PrepareState { kNone, kRunning, kDone };
  mutable std::mutex prepareLock_;
  std::condition_variable prepared_;
  PrepareState prepareState_ = PrepareState::kNone;  // guarded by prepareLock_
  int32_t prepareResult_ = 0;                        // guarded by prepareLock_
  int32_t directoryResult_ = -1;
  bool channelsStarted_ = false;  // Start has run
  bool journaled_ = true;
  bool stopsHandedOn_ = false;
  int markFd_ = -1;  // the mark "Recording.ini", locked while recording
  std::mutex markLock_;
  bool markDiscarded_ = false;  // renamed (markLock_)
  std::atomic<bool> discardWhenFailed_{false};
  bool discarded_ = false;
  std::atomic<int32_t> opening_{0};  // channels of Start whose files are still being made
  bool globalWritten_ = false;
  std::once_flag durable_;
  std::mutex failLock_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> failing_{false};  // set as Fail begins, before the reserve goes and failed_
  std::atomic<int> failureError_{0};
  uint64_t reserveBytes_ = 0;  // set by Prepare
  std::mutex reserveLock_;
  bool reserveHeld_ = false;      // guarded by reserveLock_
  bool reserveGiven_ = false;     // released or failed: one made later goes at once (reserveLock_)
  int32_t expectedChannels_ = 0;  // Prepare's channels
  std::mutex spaceLock_;          // one free-space query at a time
  // Every write of the recording holds it shared; a free-space check holds it alone, so it reads
  // the disk either before a write or after the write's refusal is marked in writeRefused_.
  std::shared_mutex writeOrder_;
  // A write of the recording was refused or cut short: the disk filled under it, and its
  // failure is what the host hears (set before the writer hears of it).
  std::atomic<bool> writeRefused_{false};
  FreeSpaceQuery freeSpace_;
  std::atomic<bool> lowSpaceTold_{false};
  std::atomic<double> byteRate_{0};         // of the channels added (GUI thread writes)
  std::atomic<int64_t> nextSpaceCheck_{0};  // steady clock, nanoseconds
  std::array<std::unique_ptr<TDSChannel>, kMaxChannels> channels_;
  mutable std::mutex sinkLock_;
  RecorderNoticeSink sink_;
  std::function<void()> begunSink_;
};

// The process-wide current saver (null when none): set by the host while a recording or a
// fragment save runs; the channel windows' PrepareZapis adds their channels to it.
TDSaver* CurrentSaver();
void SetCurrentSaver(TDSaver* saver);
