// TDirectAccess: writer and reader of one recorded channel, the eight level files "Level0" to
// "Level7" and the fragment table "BreakTable" of a channel folder (layout in level_format.h).
//
// Level 0 holds the samples averaged in groups of the recording's factor, every higher level the
// records of the level below averaged in pairs. Breaks split the recording into fragments (at
// most 100); record numbers run on across fragments. The writer keeps one block of up to 100
// records per level in memory and writes each block whole; the reader keeps one block per level
// and moves a cursor per level.
//
// The object takes no lock: one thread at a time. It always logs through DbgPrint.
//
// Size: about 65 member functions: the reader's and the writer's operations of one channel folder
// on one object, because a recorder reads back what it wrote (the table, the extremes, the
// completion after a crash) through the same block buffers and journal; the file layout lives in
// level_format.h and the journal's bytes in their own helpers.
//
// Crash safety (a recorder turns it on with StartJournal): while a channel is written its table
// exists only in memory, so a writer that never reaches Close would leave level files that
// nothing describes. The journal "BreakTable.rec" beside the table holds the table of the
// fragments completed so far; it is written at the start and at every break that completes a
// fragment (to "BreakTable.rec.tmp", made durable, renamed over the journal: a kill leaves the
// last whole version). Checkpoint writes level 0's unfinished block where it belongs and, when
// asked, makes level 0 durable. CompleteInterruptedChannel (below) finishes such a channel as Close would
// have: the fragment that was open ends at the last whole level-0 record on disk and the levels
// above are formed again from level 0. Close removes the journal once the table is durable.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "archive/level_format.h"

// One sample handed to the writer: its time, then 32 four-byte values (float32, or the raw
// 32-bit value of a component of kind 2); only the first n are used. 136 bytes, no padding.
struct SampleRecord {
  double Time = 0;
  std::array<uint32_t, archive::kMaxComponents> Values{};

  void SetValue(int j, float v) { Values[j] = std::bit_cast<uint32_t>(v); }
  float Value(int j) const { return std::bit_cast<float>(Values[j]); }
};
static_assert(sizeof(SampleRecord) == 136);

namespace archive {
constexpr size_t kSampleRecordSize = 136;
// The 136-byte little-endian form in which samples travel through the recorder's queue.
void EncodeSampleRecord(const SampleRecord& sample, uint8_t* out);
SampleRecord DecodeSampleRecord(const uint8_t* in);
}  // namespace archive

// What Next reports at the end of a fragment.
struct BreakInfo {
  double FragmentEnd = 0;  // time of the last sample of the fragment just completed
  double NextStart = 0;    // first sample of the next fragment, or the recording's end time
  uint32_t BreakKind = 0;  // kind of the break that ended the fragment (0: end of recording)
};

// A read-only view of one stored level record: time, one value per component slot, number.
class LevelRecordView {
 public:
  LevelRecordView() = default;
  LevelRecordView(const uint8_t* data, uint32_t slots, bool oldLayout)
      : data_(data), slots_(slots), oldLayout_(oldLayout) {}

  bool Valid() const { return data_ != nullptr; }
  double Time() const { return data_ ? archive::GetF64(data_) : 0.0; }
  uint32_t Slots() const { return slots_; }  // component values the record holds
  float Value(uint32_t k) const { return k < slots_ && data_ ? archive::GetF32(data_ + 8 + 4 * k) : 0.0f; }
  uint32_t Raw(uint32_t k) const { return k < slots_ && data_ ? archive::GetU32(data_ + 8 + 4 * k) : 0u; }
  // The stored record number (int32 after the values; uint32 at byte 40 in the older layout).
  int32_t Number() const {
    if (!data_) return 0;
    return oldLayout_ ? static_cast<int32_t>(archive::GetU32(data_ + 40))
                      : archive::GetI32(data_ + 8 + 4 * slots_);
  }
  const uint8_t* Data() const { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t slots_ = 0;
  bool oldLayout_ = false;
};

// Consecutive records of one level straight from the reader's block in memory: record i is at
// Data + i x Stride. Valid until the reader's cursor on that level next moves.
struct LevelRecordRun {
  const uint8_t* Data = nullptr;
  uint32_t Count = 0;
  uint32_t Stride = 0;
  uint32_t Slots = 0;
  bool OldLayout = false;

  LevelRecordView operator[](uint32_t i) const {
    return LevelRecordView(Data + size_t(i) * Stride, Slots, OldLayout);
  }
};

namespace archive {
constexpr char kJournalFileName[] = "BreakTable.rec";          // the table of a channel being written
constexpr char kJournalTempFileName[] = "BreakTable.rec.tmp";  // the next version of it
}  // namespace archive

// Texts the viewers show for reader failures.
namespace archive {
constexpr char kOpenErrorText[] = "Ошибка открытия архивного файла";
constexpr char kOpenErrorCaption[] = "TDirectAccess::Open";
constexpr char kReadErrorFormat[] = "Ошибка чтения архивных данных\r\nCurrentLevel=%d LeftBorder=%0.4f";
constexpr char kDistortionFormat[] = "Искажение архивных данных\r\nCurrentLevel=%d LeftBorder=%0.4f";
constexpr char kOtherErrorFormat[] = "Other Error j=%d KoordX=%0.4f";
// The text for a navigation result of 3 or 4, the log text for anything above 4, "" otherwise.
std::string NavigationErrorText(int32_t result, int32_t level, double leftBorder);
}  // namespace archive

class TDirectAccess {
 public:
  // Results of the navigation operations.
  static constexpr int32_t kDone = 0;
  static constexpr int32_t kEndOfData = 1;    // no record after the current one, or the end time reached
  static constexpr int32_t kAtStart = 2;      // no record before the current one
  static constexpr int32_t kReadError = 3;    // the block or the file could not be read, or is corrupt
  static constexpr int32_t kNotFound = 4;     // no fragment holds the wanted record or time
  static constexpr int32_t kFragmentEnd = 5;  // done; the new current record ends its fragment
  // Break's result when it filled the fragment table: the channel's recording has ended.
  static constexpr int32_t kRecordingEnded = 44;
  static constexpr int32_t kMaxFactor = 1 << 23;

  // Readers pass 0 as start time. io: the file operations (null: the real files), not owned.
  TDirectAccess(int32_t channel, double startTime, archive::ArchiveFileIo* io = nullptr);
  ~TDirectAccess();  // closes files that Close did not close
  TDirectAccess(const TDirectAccess&) = delete;
  TDirectAccess& operator=(const TDirectAccess&) = delete;

  // Opens the channel folder. Writing: creates the nine files anew with componentCount (1..32)
  // components of the given kinds. Reading: count and kinds come from the files. factor is the
  // level-0 averaging factor (1..kMaxFactor). 0, the system error code of the file that could not
  // be opened, EINVAL for bad arguments, or 3 for a fragment table that cannot be trusted.
  int32_t Open(bool reading, int32_t factor, const std::string& directory, int32_t componentCount,
               const uint8_t* componentKinds);
  // After an Open that failed: the file it failed on (the folder for bad arguments), for the
  // message that tells of it; empty after one that succeeded.
  const std::string& OpenErrorFile() const { return openErrorFile_; }

  // ---- writing ----
  int32_t AddRecord(const SampleRecord& sample);  // 0
  int32_t Break(uint32_t kind);                   // 0, or kRecordingEnded once
  int32_t Recovery();                             // 0
  // Ends the last fragment, writes the fragment table (writing) and closes the files. 0 or the
  // error of the table write.
  int32_t Close(double endTime);
  int32_t Close(double endTime, double /*unused*/) { return Close(endTime); }  // the viewers' form

  // ---- crash safety (writing) ----
  // Writes the journal (no fragment yet; made durable by the first Checkpoint) and keeps it from
  // now on. 0, or the system error code of the journal write (the journal is then off and the
  // recording goes on without it).
  int32_t StartJournal();
  bool Journaled() const { return journal_; }
  // After Close: the journal is still there (the table could not be written or made durable),
  // so the channel can still be completed from it.
  bool JournalLeft() const { return journalLeft_; }
  // Writes level 0's unfinished block at its place (the full block overwrites it later), and with
  // durable makes level 0 durable (fdatasync; the first durable checkpoint also the journal). 0 or
  // the system error code (nothing is marked damaged: the block is still written whole when it
  // fills). Does nothing without a journal.
  int32_t Checkpoint(bool durable = true);

  // The only file I/O of the class; failures are logged. 0 or the system error code.
  int32_t ReadBuffer(const std::string& fileName, int handle, uint8_t* buffer, uint32_t count,
                     uint32_t& bytesRead, uint64_t offset);
  int32_t WriteBuffer(const std::string& fileName, int handle, const uint8_t* buffer, uint32_t count,
                      uint64_t offset);

  // True once a block or the table could not be written: the files lack those bytes (the rest
  // of the recording still reads back at the right records).
  bool Damaged() const { return damaged_.load(); }
  // The system error code of the first write of the writer that failed (a block, the table, the
  // journal, level 0 made durable), 0 while none has; and the file it was (writer thread).
  int32_t WriteError() const { return writeError_.load(); }
  const std::string& WriteErrorFile() const { return writeErrorFile_; }
  // Closes the files as a writer that stopped at once would leave them: no further block and no
  // table written, the journal kept (JournalLeft), so that CompleteInterruptedChannel ends the
  // channel at what reached the disk.
  void Abandon();
  // True once the table holds 100 fragments: later samples, breaks and recoveries are ignored.
  bool RecordingEnded() const { return recordingEnded_.load(); }

  // ---- reading ----
  int32_t First(int level);                            // 0 or 3
  int32_t Next(int level, BreakInfo* info = nullptr);  // 0, 1, 3 or 5
  int32_t Prev(int level);                             // 0, 2 or 3
  int32_t GoToRecord(int level, int32_t record);       // 0, 3 or 4
  int32_t FindRandomTimeInFile(int level, double time, int32_t& number, bool& inGap);
  int32_t FindNearestRecord(int level, double time, int32_t& number);
  LevelRecordView CurrentRecord(int level) const;
  // The current record and the records after it that Next reaches with result 0 without reading:
  // up to the end of the block in memory, short of the fragment's last record and of a record at
  // the recording's end time. Empty when the level has no current record.
  LevelRecordRun CurrentRun(int level) const;
  // Moves the cursor count records on as count calls of Next would, stopping at the first result
  // other than 0, which it returns (0 when count is 0). Steps within CurrentRun cost no reading
  // and no per-record work.
  int32_t Forward(int level, uint32_t count, BreakInfo* info = nullptr);
  int32_t GetRecordNumber(const LevelRecordView& record) const { return record.Number(); }
  const archive::FragmentTable& Table() const { return *table_; }
  // The fragment of the block loaded last, on any level.
  uint32_t CurrentFragment() const { return currentFragment_; }

  // ---- state ----
  int32_t Channel() const { return channel_; }
  uint32_t ComponentCount() const { return componentCount_; }
  uint8_t ComponentKind(int j) const { return j >= 0 && j < archive::kMaxComponents ? kinds_[j] : 0; }
  bool OldLayout() const { return oldLayout_; }
  uint32_t RecordSize() const { return recordSize_; }
  uint32_t BlockSize() const { return blockSize_; }
  int32_t Factor() const { return factor_; }
  int32_t RecordsPerLevel(int level) const;
  uint32_t FragmentCount() const { return table_->Header.FragmentCount; }
  // The time covered by one record of the level: factor x 2^level x mean sample period.
  double RecordPeriod(int level) const;

 private:
  enum class Mode { Closed, Writing, Reading };

  struct Row {  // one averaging row
    int32_t count = 0;
    std::array<float, archive::kMaxComponents> sum{};
    std::array<uint32_t, archive::kMaxComponents> raw{};
  };

  struct Level {
    std::string fileName;
    int fd = -1;
    int32_t factor = 1;
    int32_t samplesPerRecord = 1;
    // writer
    uint64_t writeOffset = 0;
    uint32_t blockBytes = 0;  // record bytes in the block buffer
    uint32_t blockRecords = 0;
    uint32_t blocksTotal = 0;
    uint32_t blocksInFragment = 0;
    int32_t recordCount = 0;
    double groupStart = 0;
    std::vector<uint8_t> block;  // writer: block being filled; reader: a block read on its own
    std::vector<uint8_t> spare;  // reader: a block being loaded, until it proves sound
    // reader: the bytes of the block in memory, in `block` or in place in `ahead` (a block of a
    // walk is not copied out of the run read ahead)
    const uint8_t* data = nullptr;
    // reader: whole blocks read in one call ahead of a walk from block to block, from aheadOffset
    // on, and where the next block of such a walk starts
    std::vector<uint8_t> ahead;
    uint64_t aheadOffset = 0;
    uint64_t nextOffset = UINT64_MAX;
    // reader cursor
    bool placed = false;
    uint32_t fragment = 0;
    uint32_t records = 0;
    int32_t firstNumber = 0;
    int32_t lastNumber = 0;
    double firstTime = 0;
    double lastTime = 0;
    int32_t current = 0;
    uint32_t currentIndex = 0;
    // the first record of the block on which Next reports an end (the fragment's last record, or
    // one at the recording's end time); records when none is
    uint32_t endIndex = 0;
  };

  friend struct ChannelCompleter;

  int32_t OpenFiles(bool forWriting);
  void SetComponents(uint32_t count, const uint8_t* kinds);
  void FillHeader(double endTime);
  int32_t SyncLevels();
  int32_t WriteJournal();
  int32_t ReplaceFile(const std::string& name, const std::string& temp, const std::vector<uint8_t>& bytes,
                      bool durable);
  void CloseFiles();
  void AverageLevel(int k);
  void FormRecord(int k);
  void AverageAndWriteForBreak(int k, BreakRecord& fragment);
  void WriteFailed();
  void NoteWriteError(const std::string& fileName, int32_t error);
  int32_t LoadBlock(int level, uint32_t fragment, int32_t record);
  int32_t ReadBlock(Level& lv, uint64_t offset, uint32_t wholeBlocksAfter, uint32_t& got, bool& fromAhead,
                    const uint8_t*& bytes);
  void KeepBlock(Level& lv);
  const uint8_t* RecordAt(const Level& level, uint32_t index) const;
  double CurrentTime(int level) const;
  uint32_t EndIndexFrom(const Level& lv, int level, uint32_t from) const;
  uint32_t RunLength(const Level& lv, int level) const;
  int32_t CurrentNumber(int level) const;
  int32_t GoAndTake(int level, int32_t record, int32_t& number);
  int32_t FindInFragment(int level, uint32_t fragment, double time, int32_t& number, bool& inGap);
  int32_t StepsFor(double span, double period, int32_t most) const;
  bool ReadingLevel(int level) const {
    return mode_ == Mode::Reading && level >= 0 && level < archive::kLevelCount;
  }

  archive::ArchiveFileIo* io_;
  int32_t channel_;
  double startTime_;
  uint8_t logFlag_ = 1;
  Mode mode_ = Mode::Closed;

  uint32_t componentCount_ = 0;
  std::array<uint8_t, archive::kMaxComponents> kinds_{};
  // Writer: all ones for an averaged component, zero for a raw one (kept out of the float sums),
  // and the raw components' indices.
  std::array<uint32_t, archive::kMaxComponents> averagedMask_{};
  std::array<uint8_t, archive::kMaxComponents> rawIndex_{};
  uint32_t rawCount_ = 0;
  uint32_t recordSize_ = 0;
  uint32_t blockSize_ = 0;
  bool oldLayout_ = false;
  int32_t factor_ = 1;

  std::array<Level, archive::kLevelCount> levels_;
  std::array<Row, archive::kLevelCount + 1> rows_;

  std::string directory_;
  std::string tableFileName_;
  int tableFd_ = -1;
  bool journal_ = false;
  bool journalDurable_ = false;
  bool journalLeft_ = false;
  bool closing_ = false;
  std::unique_ptr<archive::FragmentTable> table_;

  // writer bookkeeping
  uint32_t fragmentCount_ = 0;
  int32_t breakNesting_ = 0;
  bool newFragmentPending_ = false;
  double latestTime_ = 0;
  double previousTime_ = 0;
  double intervalSum_ = 0;
  int64_t intervalCount_ = 0;
  std::atomic<bool> damaged_{false};
  std::atomic<bool> recordingEnded_{false};
  std::atomic<int32_t> writeError_{0};
  std::string writeErrorFile_;
  std::string openErrorFile_;
  uint32_t currentFragment_ = 0;
};

namespace archive {

// What CompleteInterruptedChannel found and did.
enum class ChannelCompletion {
  kClosed,     // no journal and a sound table: the channel was closed, nothing to do
  kCompleted,  // the table was written from the journal and the level files
  kBusy,       // a writer still holds the channel (a recording in progress)
  kFailed,     // the files cannot be completed; they are left as they were (see reason)
};

struct ChannelCompletionResult {
  ChannelCompletion status = ChannelCompletion::kFailed;
  // kFailed: what is wrong; journalRefused: why the journal was refused and what was done
  // instead. For the log and the report.
  std::string reason;
  bool transient = false;  // kFailed by a write or a flush: trying again may help
  // The journal did not agree with the channel's files (damaged, or another channel's): the
  // channel was completed from level 0 alone, or found closed by its sound table.
  bool journalRefused = false;
  uint32_t fragmentCount = 0;    // fragments of the table (completed)
  double startTime = 0;          // StartTime of the table
  int32_t recordsLevel0 = 0;     // level-0 records of the table
  int32_t recoveredRecords = 0;  // level-0 records of the fragment that was open
  double endTime = 0;            // EndTime of the table
};

// The components of a channel as its recorder opened it: what the completion goes by when the
// journal that names them cannot be read.
struct ChannelComponents {
  uint32_t count = 0;
  std::array<uint8_t, kMaxComponents> kinds{};
};

// A break of the recording that the channel's events tell (a pause, a transducer or a decoder that
// dropped out: the event's type is the break's kind), on the recording's time axis: what the
// completion from level 0 alone gives the fragment that ends at it.
struct ChannelBreakEvent {
  double time = 0;
  uint32_t kind = 0;
};

// Completes the files of a channel whose writer ended without Close (the process was killed, or
// the machine lost power): reads the journal, takes the fragment that was open up to the last
// whole level-0 record on disk (a torn block keeps its sound beginning), forms the levels above
// from level 0 again as the writer does, ends the fragment with a break of kind 0 at the time of
// its last record, cuts each level file to the end the table describes (the bytes of a torn
// block beyond it are no record), writes the table (temporary file renamed over it) and removes
// the journal. EndTime is the time of the last record on disk, or endNotBefore when later. Only
// the ends of the files are read, so the time does not grow with the recording's length.
// factor: the recording's level-0 factor; the component count and kinds come from the journal.
// No record is removed from the level files; a file that is wrong is reported and left as it
// was. io: the file operations (null: the real files). channel: for the log. endNotBefore: the
// table's EndTime is at least this (the time of the channel's last event, which may come after
// its last record).
// A journal is taken only when the files bear it out: its fragments lie where the writer lays
// them out and hold the records it names, its mean sample period is positive (when its
// fragments span any time) and divides their spans into as many intervals as their records
// hold, and the recording starts no later than its data ends. A
// journal refused so (journalRefused, with the reason) leaves the channel to its level 0 alone:
// the table the stop wrote when it is whole and agrees with the files (kClosed), otherwise the
// fragments level 0 shows (its blocks walked from the beginning, every short block ending a
// fragment, the start at the first record), with the journal's components or `components` (null:
// none known), whichever reads further, and every level above formed again; kFailed when neither
// reads. A fragment so found ends with the kind of the first of `breaks` that lies between its
// last record and the next fragment's first (0 when none does), and a fragment whose last block
// was whole, which the walk cannot tell from the next, is split where a break event lies in a gap
// between two blocks.
// A channel without a journal or a sound table (killed while its files were made, before its
// journal) is completed from level 0 in the same way; one whose level files are not all there and
// whose level 0 holds no record gets its files anew, empty (no fragment, `components`); kFailed
// when no components are known for it.
ChannelCompletionResult CompleteInterruptedChannel(const std::string& directory, int32_t factor,
                                                   int32_t channel, ArchiveFileIo* io = nullptr,
                                                   double endNotBefore = -HUGE_VAL,
                                                   const ChannelComponents* components = nullptr,
                                                   const std::vector<ChannelBreakEvent>& breaks = {});

// Moves the end time of a closed channel's table to endTime when that is later (an event that
// comes after the channel's last record, such as the stop of a recording whose disk failed):
// the table's end is then the time of its last event again. Written as a whole new table
// (temporary file renamed over it). 0, EINVAL for a table that cannot be trusted, or the system
// error code.
int32_t SetTableEndTime(const std::string& directory, double endTime, ArchiveFileIo* io = nullptr);

// The largest and the smallest value of each component over every level-0 record a channel's
// table describes (non-finite values left out).
struct ChannelExtremes {
  uint32_t componentCount = 0;
  int64_t records = 0;                         // level-0 records read
  std::array<bool, kMaxComponents> present{};  // the component has a finite value
  std::array<float, kMaxComponents> maximum{};
  std::array<float, kMaxComponents> minimum{};
  std::string reason;  // false: what could not be read
};
// Reads the table and level 0 of a closed channel (read-only, whole blocks at a time; the time
// grows with level 0's length). False, with the reason, when either cannot be read or the table
// cannot be trusted. io: the file operations (null: the real files).
bool ReadChannelExtremes(const std::string& directory, ChannelExtremes& out, ArchiveFileIo* io = nullptr);

}  // namespace archive
