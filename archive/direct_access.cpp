// TDirectAccess: common part and the writer.
#include "archive/direct_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "foundation/dbg_print.h"
#include "platform/paths.h"

using namespace archive;

namespace archive {

// Fills exactly 136 bytes: the time at 0, value j at 8 + 4 * j, so the last of the 32 values
// starts at 132. Unused slots are written too, which keeps the size independent of the component
// count.
void EncodeSampleRecord(const SampleRecord& sample, uint8_t* out) {
  PutF64(out, sample.Time);
  for (int j = 0; j < kMaxComponents; ++j) PutU32(out + 8 + 4 * j, sample.Values[j]);
}

SampleRecord DecodeSampleRecord(const uint8_t* in) {
  SampleRecord sample;
  sample.Time = GetF64(in);
  for (int j = 0; j < kMaxComponents; ++j) sample.Values[j] = GetU32(in + 8 + 4 * j);
  return sample;
}

// Results 0 to 2 are ordinary outcomes and give an empty text. All three formats take an int and
// then a double, which is what lets one snprintf serve them; a new format must keep that order.
// Result 4 at level 2 with border 1.5 ends in "CurrentLevel=2 LeftBorder=1.5000".
std::string NavigationErrorText(int32_t result, int32_t level, double leftBorder) {
  char text[256];
  const char* format = result == TDirectAccess::kReadError  ? kReadErrorFormat
                       : result == TDirectAccess::kNotFound ? kDistortionFormat
                       : result > TDirectAccess::kNotFound  ? kOtherErrorFormat
                                                            : nullptr;
  if (format == nullptr) return {};
  std::snprintf(text, sizeof text, format, level, leftBorder);
  return text;
}

}  // namespace archive

namespace {

// The system's text for an error, at most 100 characters.
std::string SystemText(int error) {
  char buffer[256];
  // This is the GNU form of strerror_r: it returns the text, which need not lie in buffer, so only
  // the returned pointer is used.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  std::string out(text != nullptr ? text : "");
  if (out.size() > 100) out.resize(100);
  return out;
}

void LogIoError(const char* tag, const char* operation, const std::string& fileName, int error) {
  DbgPrintf(1, tag, "Ошибка завершения операции %s в файле %s. KodOsh=%.08x\r\nТекст=%s", operation,
            fileName.c_str(), static_cast<unsigned>(error), SystemText(error).c_str());
}

}  // namespace

TDirectAccess::TDirectAccess(int32_t channel, double startTime, ArchiveFileIo* io)
    : io_(io != nullptr ? io : &PosixArchiveFileIo()),
      channel_(channel),
      startTime_(startTime),
      table_(std::make_unique<FragmentTable>()) {}

// Closes handles only. A writer destroyed without Close writes neither its unfinished blocks nor
// the table.
TDirectAccess::~TDirectAccess() {
  CloseFiles();
}

// Taken from the table header, which a writer refreshes only in FillHeader, so during a recording
// the count lags behind the records already formed.
int32_t TDirectAccess::RecordsPerLevel(int level) const {
  if (level < 0 || level >= kLevelCount) return 0;
  return static_cast<int32_t>(table_->Header.RecordsPerLevel[level]);
}

// With factor 4, level 2 has 16 samples per record; a mean sample period of 0.5 then gives 8.
double TDirectAccess::RecordPeriod(int level) const {
  if (level < 0 || level >= kLevelCount) return 0;
  return static_cast<double>(levels_[level].samplesPerRecord) * table_->Header.MeanSamplePeriod;
}

// A read that ends early is not an error here: the result is 0 and bytesRead tells how much
// arrived, so the caller must compare it with what it needs. The file operations return errors as
// negative codes, which are turned positive for the result.
int32_t TDirectAccess::ReadBuffer(const std::string& fileName, int handle, uint8_t* buffer, uint32_t count,
                                  uint32_t& bytesRead, uint64_t offset) {
  bytesRead = 0;
  const int64_t n = io_->ReadAt(handle, buffer, count, offset);
  if (n < 0) {
    LogIoError("TDirectAccess::ReadBuffer", "ReadFile-1", fileName, static_cast<int>(-n));
    return static_cast<int32_t>(-n);
  }
  bytesRead = static_cast<uint32_t>(n);
  return 0;
}

int32_t TDirectAccess::WriteBuffer(const std::string& fileName, int handle, const uint8_t* buffer,
                                   uint32_t count, uint64_t offset) {
  // A write cut short is carried on: the next call gives the disk's own error (ENOSPC when full).
  uint32_t done = 0;
  // If 600 of 1000 bytes are taken, the next turn writes the remaining 400 at offset + 600.
  while (done < count) {
    const int64_t n = io_->WriteAt(handle, buffer + done, count - done, offset + done);
    if (n < 0) {
      LogIoError("TDirectAccess::WriteBuffer", "WriteFile-1", fileName, static_cast<int>(-n));
      NoteWriteError(fileName, static_cast<int32_t>(-n));
      return static_cast<int32_t>(-n);
    }
    // Without this exit a call that keeps returning 0 would loop forever, as done would not
    // advance.
    if (n == 0) {  // nothing written and no error of its own
      LogIoError("TDirectAccess::WriteBuffer", "WriteFile-2", fileName, EIO);
      NoteWriteError(fileName, EIO);
      return EIO;
    }
    done += static_cast<uint32_t>(n);
  }
  return 0;
}

// Keeps the first failure only, since later ones are often its consequences, and only while
// writing. The file name is stored before the code, so a non-zero code means the name is already
// set. An error of 0 becomes EIO because 0 stands for no failure.
void TDirectAccess::NoteWriteError(const std::string& fileName, int32_t error) {
  if (mode_ != Mode::Writing || writeError_.load() != 0) return;
  writeErrorFile_ = fileName;
  writeError_.store(error != 0 ? error : EIO);
}

void TDirectAccess::Abandon() {
  // Must come before journal_ is cleared below. Break is not called, so records still in the block
  // buffers are dropped, apart from what a Checkpoint has already put on disk.
  if (mode_ == Mode::Writing) journalLeft_ = journal_;
  CloseFiles();
  mode_ = Mode::Closed;
  journal_ = false;
}

// Opens the eight levels and then the table, stopping at the first failure. Handles opened before
// it stay in their fields until CloseFiles runs.
int32_t TDirectAccess::OpenFiles(bool forWriting) {
  const std::filesystem::path folder(levels_[0].fileName);
  for (int k = 0; k <= kLevelCount; ++k) {
    const std::string& name = k < kLevelCount ? levels_[k].fileName : tableFileName_;
    const int fd = io_->Open(name, forWriting);
    if (fd < 0) {
      DbgPrintf(logFlag_, "TDirectAccess::OpenFiles", "Ошибка открытия файла %s. KodOsh=%.08x NKan=%d",
                name.c_str(), static_cast<unsigned>(-fd), channel_);
      openErrorFile_ = name;
      return -fd;
    }
    (k < kLevelCount ? levels_[k].fd : tableFd_) = fd;
  }
  return 0;
}

// Can be called repeatedly: each handle is set to -1 once closed, so none is closed twice.
void TDirectAccess::CloseFiles() {
  for (Level& level : levels_) {
    if (level.fd >= 0) io_->Close(level.fd);
    level.fd = -1;
  }
  if (tableFd_ >= 0) io_->Close(tableFd_);
  tableFd_ = -1;
}

int32_t TDirectAccess::Open(bool reading, int32_t factor, const std::string& directory,
                            int32_t componentCount, const uint8_t* componentKinds) {
  // The handles are tested as well as the mode, because an Open that failed halfway leaves the
  // mode Closed with files still open. Close releases them and makes the object usable again.
  if (mode_ != Mode::Closed || tableFd_ >= 0 || levels_[0].fd >= 0) return EBUSY;
  openErrorFile_ = directory;
  // The upper limit keeps factor << k within int32_t: 2^23 shifted by 7 for the top level is 2^30.
  if (factor < 1 || factor > kMaxFactor) return EINVAL;
  if (!reading && (componentCount < 1 || componentCount > kMaxComponents || componentKinds == nullptr)) {
    return EINVAL;
  }
  // Files written on another machine may differ in case.
  for (int k = 0; k < kLevelCount; ++k) {
    levels_[k].fileName = platform::FindCaseInsensitive(directory, "Level" + std::to_string(k)).string();
  }
  tableFileName_ = platform::FindCaseInsensitive(directory, "BreakTable").string();
  factor_ = factor;
  for (int k = 0; k < kLevelCount; ++k) {
    // With factor 4, level 0 averages 4 samples and every higher level 2 records of the one below,
    // so a record covers 4, 8, 16 and finally 512 samples.
    levels_[k].factor = k == 0 ? factor : 2;
    levels_[k].samplesPerRecord = factor << k;
  }
  *table_ = FragmentTable{};
  currentFragment_ = 0;

  directory_ = directory;
  journal_ = false;
  journalLeft_ = false;
  closing_ = false;
  if (!reading) {
    SetComponents(static_cast<uint32_t>(componentCount), componentKinds);
    if (const int32_t rc = OpenFiles(true); rc != 0) return rc;
    for (Level& level : levels_) {
      level.writeOffset = 0;
      level.blockBytes = 0;
      level.blockRecords = 0;
      level.blocksTotal = 0;
      level.blocksInFragment = 0;
      level.recordCount = 0;
      level.groupStart = 0;
      level.block.assign(blockSize_, 0);
      // Taken after assign, which may move the buffer.
      level.data = level.block.data();
    }
    for (Row& row : rows_) row = Row{};
    fragmentCount_ = 0;
    breakNesting_ = 0;
    intervalSum_ = 0;
    intervalCount_ = 0;
    latestTime_ = previousTime_ = 0;
    // Makes the first sample open fragment 0, just as the first sample after a Recovery opens a
    // later one.
    newFragmentPending_ = true;
    damaged_ = false;
    recordingEnded_ = false;
    writeError_ = 0;
    writeErrorFile_.clear();
    // Set only here; FillHeader leaves the start time alone.
    table_->Header.StartTime = startTime_;
    mode_ = Mode::Writing;
    openErrorFile_.clear();
    return 0;
  }

  if (const int32_t rc = OpenFiles(false); rc != 0) return rc;
  openErrorFile_ = tableFileName_;  // what fails from here is the table
  const int64_t size = io_->Size(tableFd_);
  if (size < 0) return static_cast<int32_t>(-size);
  const char* reason = "size";
  // Checked before anything is allocated, so an oversized file is refused without being read.
  bool sound = size <= int64_t(kBreakTableMaxSize);
  std::vector<uint8_t> bytes;
  if (sound) {
    bytes.resize(static_cast<size_t>(size));
    uint32_t got = 0;
    if (const int32_t rc =
            ReadBuffer(tableFileName_, tableFd_, bytes.data(), static_cast<uint32_t>(size), got, 0);
        rc != 0) {
      return rc;
    }
    // After a short read only the bytes that arrived are decoded, not the zeros behind them.
    bytes.resize(got);
    TableLayout layout;
    sound = DecodeBreakTable(bytes, *table_, layout, reason);
    if (sound) {
      oldLayout_ = layout.old;
      recordSize_ = layout.recordSize;
      blockSize_ = layout.blockSize;
    }
  }
  if (!sound) {
    DbgPrintf(logFlag_, "TDirectAccess::Open", "Искажение таблицы фрагментов в файле %s (%s) NKan=%d",
              tableFileName_.c_str(), reason, channel_);
    *table_ = FragmentTable{};
    // The mode stays Closed but the files are still open, so Close has to come before another
    // Open.
    return kReadError;
  }
  componentCount_ = table_->Header.ComponentCount;
  kinds_ = table_->Header.ComponentKinds;
  for (Level& level : levels_) {
    level.block.assign(blockSize_, 0);
    level.spare.assign(blockSize_, 0);
    level.data = level.block.data();
    level.ahead.clear();
    level.aheadOffset = 0;
    level.nextOffset = UINT64_MAX;
    // No level has a current record after Open; the cursor must first be placed by a navigation
    // call.
    level.placed = false;
    level.fragment = 0;
    level.records = 0;
    level.current = level.firstNumber = level.lastNumber = 0;
    level.currentIndex = 0;
  }
  mode_ = Mode::Reading;
  openErrorFile_.clear();
  return 0;
}

// Expects a count of 1 to 32, which Open has checked. For three components with a raw one in the
// middle, rawIndex_ starts with 1, rawCount_ is 1, and averagedMask_ is all ones at 0 and 2 and
// zero at 1.
void TDirectAccess::SetComponents(uint32_t count, const uint8_t* kinds) {
  componentCount_ = count;
  kinds_.fill(0);
  std::memcpy(kinds_.data(), kinds, componentCount_);
  averagedMask_.fill(0);
  rawCount_ = 0;
  for (uint32_t j = 0; j < componentCount_; ++j) {
    if (kinds_[j] == kRawComponentKind) {
      rawIndex_[rawCount_++] = uint8_t(j);
    } else {
      averagedMask_[j] = 0xFFFFFFFFu;
    }
  }
  recordSize_ = RecordSizeFor(componentCount_);
  blockSize_ = BlockSizeFor(recordSize_);
  oldLayout_ = false;
}

// The header as the writer's state gives it (the fragments completed so far). Samples whose
// times run backwards (or span more than a double holds) give no mean period: 0, as for none,
// since a table with a negative or endless one is refused by every reader.
void TDirectAccess::FillHeader(double endTime) {
  BreakTableHeader& h = table_->Header;
  const double mean = intervalCount_ > 0 ? intervalSum_ / static_cast<double>(intervalCount_) : 0.0;
  h.MeanSamplePeriod = std::isfinite(mean) && mean >= 0 ? mean : 0.0;
  h.ComponentCount = componentCount_;
  h.ComponentKinds = kinds_;
  for (int k = 0; k < kLevelCount; ++k) h.RecordsPerLevel[k] = static_cast<uint32_t>(levels_[k].recordCount);
  h.EndTime = endTime;
  // The fragment still open is not counted, although its entry in the table is already partly
  // filled.
  h.FragmentCount = fragmentCount_;
}

int32_t TDirectAccess::Close(double endTime) {
  int32_t rc = 0;
  if (mode_ == Mode::Writing) {
    closing_ = true;  // the last break writes no journal: the table follows
    // Has to run before FillHeader, because it forms the last records and may add a fragment. If a
    // break is already in force it adds none, and the last fragment keeps the kind of that break.
    Break(0);
    FillHeader(endTime);
    const std::vector<uint8_t> bytes = EncodeBreakTable(*table_);
    if (journal_) SyncLevels();  // the blocks the table names are on the disk before it
    rc = WriteBuffer(tableFileName_, tableFd_, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    if (rc != 0) damaged_ = true;
    if (journal_) {
      // The journal goes only once the table is durable; a table or a block that failed keeps
      // it, so the channel can still be completed from it.
      journalLeft_ = true;
      // The order of the tests matters: Remove is reached only after the table's Sync has
      // succeeded.
      if (rc == 0 && !damaged_.load() && io_->Sync(tableFd_) == 0 &&
          io_->Remove(directory_ + "/" + kJournalFileName) == 0) {
        io_->SyncFolder(directory_);
        journalLeft_ = false;
      }
    }
  }
  CloseFiles();
  mode_ = Mode::Closed;
  journal_ = false;
  return rc;
}

// ---- crash safety ----

int32_t TDirectAccess::SyncLevels() {
  // Every level is synced even after one fails; the first error is the one returned.
  int32_t first = 0;
  for (const Level& level : levels_) {
    const int rc = io_->Sync(level.fd);
    if (rc != 0 && first == 0) first = -rc;
  }
  return first;
}

// Writes the bytes to `temp` in the folder, makes them durable and renames them over `name`.
int32_t TDirectAccess::ReplaceFile(const std::string& name, const std::string& temp,
                                   const std::vector<uint8_t>& bytes, bool durable) {
  const std::string tempPath = directory_ + "/" + temp;
  const std::string path = directory_ + "/" + name;
  const int fd = io_->Open(tempPath, true);
  if (fd < 0) {
    LogIoError("TDirectAccess::ReplaceFile", "CreateFile", tempPath, -fd);
    NoteWriteError(path, -fd);
    return -fd;
  }
  int32_t rc = WriteBuffer(tempPath, fd, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  // The sync precedes the rename, so the final name never points at contents that may not have
  // reached the disk. If any step fails, the earlier file of that name stays in place.
  if (rc == 0 && durable) rc = -io_->Sync(fd);
  io_->Close(fd);
  if (rc == 0) rc = -io_->Rename(tempPath, path);
  if (rc == 0) {
    if (durable) io_->SyncFolder(directory_);
  } else {
    LogIoError("TDirectAccess::ReplaceFile", "MoveFile", path, rc);
    NoteWriteError(path, rc);
    io_->Remove(tempPath);
  }
  return rc;
}

// The fragments completed so far, after the level files that hold them are durable. The journal
// names only blocks that are on the disk: once a block could not be written (a disk that filled
// during a break, whose room came back before this) or the levels could not be made durable, the
// version before stays, and the channel is completed from it and from what level 0 holds.
int32_t TDirectAccess::WriteJournal() {
  if (damaged_.load()) return EIO;
  if (const int32_t rc = SyncLevels(); rc != 0) return rc;
  FillHeader(latestTime_);
  const int32_t rc = ReplaceFile(kJournalFileName, kJournalTempFileName, EncodeBreakTable(*table_), true);
  if (rc == 0) journalDurable_ = true;
  return rc;
}

int32_t TDirectAccess::StartJournal() {
  if (mode_ != Mode::Writing) return EINVAL;
  // The first version names no block yet: it is written without waiting for the disk (the
  // caller may be the GUI thread); the first checkpoint makes it durable.
  FillHeader(latestTime_);
  const int32_t rc = ReplaceFile(kJournalFileName, kJournalTempFileName, EncodeBreakTable(*table_), false);
  // A failed first version switches the journal off, so Checkpoint and Break then skip their
  // journal work while recording continues.
  journal_ = rc == 0;
  journalDurable_ = false;
  if (rc != 0)
    DbgPrintf(logFlag_, "TDirectAccess::StartJournal", "Журнал записи не создан, код %d NKan=%d", rc,
              channel_);
  return rc;
}

int32_t TDirectAccess::Checkpoint(bool durable) {
  if (mode_ != Mode::Writing || !journal_) return 0;
  Level& level = levels_[0];
  int32_t rc = 0;
  // Neither writeOffset nor the block counters move, so the next checkpoint or the finished block
  // is written over the same place. Only level 0 needs this, as the higher levels can be formed
  // again from it.
  if (level.blockRecords > 0) {
    PutU32(level.block.data(), level.blockBytes);
    rc = WriteBuffer(level.fileName, level.fd, level.block.data(), 4 + level.blockBytes, level.writeOffset);
  }
  if (!durable) return rc;
  const int sync = io_->Sync(level.fd);
  if (sync != 0) NoteWriteError(level.fileName, -sync);
  if (!journalDurable_) {
    const std::string journal = directory_ + "/" + kJournalFileName;
    // Makes the version from StartJournal durable, which was written without a sync. If this
    // fails, journalDurable_ stays false and the next durable checkpoint tries again.
    const int fd = io_->Open(journal, false);
    if (fd >= 0) {
      journalDurable_ = io_->Sync(fd) == 0;
      io_->Close(fd);
    }
    io_->SyncFolder(directory_);
  }
  return rc != 0 ? rc : -sync;
}

// ---- writer ----

void TDirectAccess::WriteFailed() {
  // The exchange lets the message be logged for the first lost block only.
  if (!damaged_.exchange(true)) {
    DbgPrintf(logFlag_, "TDirectAccess::WriteBuffer", "Данные канала повреждены: блок не записан NKan=%d",
              channel_);
  }
}

// Adds the sample to row 0 and carries full rows upwards. Samples that arrive during a break, or
// after the fragment table has filled, are dropped and still give 0.
int32_t TDirectAccess::AddRecord(const SampleRecord& sample) {
  if (mode_ != Mode::Writing || breakNesting_ > 0 || recordingEnded_.load(std::memory_order_relaxed))
    return 0;
  const double t = sample.Time;
  previousTime_ = latestTime_;
  latestTime_ = t;
  // A sample starts a group on each level from 0 up to the first row that already holds something.
  // With factor 2, sample 3 starts a new group on level 0 only, since row 1 holds the record of
  // samples 1 and 2; sample 5 starts one on levels 0 and 1.
  for (int k = 0; k < kLevelCount && rows_[k].count == 0; ++k) levels_[k].groupStart = t;
  if (newFragmentPending_) {
    newFragmentPending_ = false;
    BreakRecord& f = table_->Fragments[fragmentCount_];
    f.FragmentStart = t;
    for (int k = 0; k < kLevelCount; ++k) {
      f.StartOffset[k] = levels_[k].writeOffset;
      f.BlockSize[k] = blockSize_;
      // Record numbers are not reset between fragments, so this is one more than the previous
      // fragment's LastRecord.
      f.FirstRecord[k] = levels_[k].recordCount;
      f.BlocksWritten[k] = 0;
    }
  } else {
    // The first sample of a fragment takes the other branch, so the pause before it does not enter
    // the mean period: fragments of 5 and 3 samples give 4 + 2 = 6 intervals.
    intervalSum_ += t - previousTime_;
    ++intervalCount_;
  }
  Row& row = rows_[0];
  // Raw components add zero to their (unused) sums, so the loop stays free of branches.
  for (uint32_t j = 0; j < componentCount_; ++j) {
    row.sum[j] += std::bit_cast<float>(sample.Values[j] & averagedMask_[j]);
  }
  // Raw values cannot be averaged; the last sample of the group wins.
  for (uint32_t r = 0; r < rawCount_; ++r) row.raw[rawIndex_[r]] = sample.Values[rawIndex_[r]];
  ++row.count;
  for (int k = 0; k < kLevelCount; ++k) {
    // A row that is not yet full ends the carry, because the rows above it are fed only when its
    // record is formed.
    if (rows_[k].count < levels_[k].factor) return 0;
    AverageLevel(k);
  }
  return 0;
}

// Turns row k into the next record of level k, feeding row k + 1.
void TDirectAccess::FormRecord(int k) {
  Level& level = levels_[k];
  Row& row = rows_[k];
  // rows_ has one row more than there are levels, so the top level can feed upwards without a
  // special case.
  Row& up = rows_[k + 1];
  uint8_t* rec = level.block.data() + 4 + level.blockBytes;
  PutF64(rec, level.groupStart);
  const float count = static_cast<float>(row.count);
  for (uint32_t j = 0; j < componentCount_; ++j) {
    const float mean = row.sum[j] / count;
    PutF32(rec + 8 + 4 * j, mean);
    up.sum[j] += mean;
    row.sum[j] = 0;
  }
  for (uint32_t r = 0; r < rawCount_; ++r) {
    const uint32_t j = rawIndex_[r];
    PutU32(rec + 8 + 4 * j, row.raw[j]);
    up.raw[j] = row.raw[j];
  }
  // The number is the count before the increment, so records start at 0. It follows the values:
  // with 3 components it lies at byte 20 and the record fills 24 bytes.
  PutI32(rec + 8 + 4 * componentCount_, level.recordCount);
  ++up.count;
  row.count = 0;
  level.blockBytes += recordSize_;
  ++level.recordCount;
  ++level.blockRecords;
}

void TDirectAccess::AverageLevel(int k) {
  FormRecord(k);
  Level& level = levels_[k];
  if (level.blockRecords < static_cast<uint32_t>(kRecordsPerBlock)) return;
  // The word at the start of a block counts the record bytes after it, not itself.
  PutU32(level.block.data(), level.blockBytes);
  if (WriteBuffer(level.fileName, level.fd, level.block.data(), blockSize_, level.writeOffset) != 0)
    WriteFailed();
  // Written or not, the block keeps its place, so that later blocks stay where the table says.
  ++level.blocksInFragment;
  ++level.blocksTotal;
  level.writeOffset += blockSize_;
  level.blockBytes = 0;
  level.blockRecords = 0;
}

// Must run from level 0 upwards: the short record formed here goes into row k + 1, which the next
// call then flushes in turn.
void TDirectAccess::AverageAndWriteForBreak(int k, BreakRecord& fragment) {
  Level& level = levels_[k];
  if (rows_[k].count > 0) {
    DbgPrintf(logFlag_, "TDirectAccess::AverageAndWriteForBreak", "RecordCount=%d Level%d", level.recordCount,
              k);
    FormRecord(k);
  }
  // Stays at the full size when no partial block is left, as the fragment's last block was then
  // written by AverageLevel. A fragment of 250 level-0 records has 3 blocks, the last being 4
  // bytes plus 50 records long.
  uint32_t lastBlockSize = blockSize_;
  if (level.blockRecords > 0) {
    PutU32(level.block.data(), level.blockBytes);
    lastBlockSize = 4 + level.blockBytes;
    if (WriteBuffer(level.fileName, level.fd, level.block.data(), lastBlockSize, level.writeOffset) != 0) {
      WriteFailed();
    }
    ++level.blocksInFragment;
    ++level.blocksTotal;
    level.writeOffset += lastBlockSize;
    level.blockBytes = 0;
    level.blockRecords = 0;
  }
  fragment.LastBlockOffset[k] = level.writeOffset - lastBlockSize;
  fragment.LastBlockSize[k] = lastBlockSize;
  fragment.LastRecord[k] = level.recordCount - 1;
  fragment.BlocksWritten[k] = level.blocksInFragment;
  level.blocksInFragment = 0;
}

// Breaks nest: only the outermost one ends the fragment, and each needs its own Recovery before
// samples are taken again.
int32_t TDirectAccess::Break(uint32_t kind) {
  if (mode_ != Mode::Writing || recordingEnded_.load()) return 0;
  int32_t result = 0;
  if (breakNesting_ == 0) {
    BreakRecord& fragment = table_->Fragments[fragmentCount_];
    fragment.FragmentEnd = latestTime_;
    fragment.BreakKind = kind;
    for (int k = 0; k < kLevelCount; ++k) AverageAndWriteForBreak(k, fragment);
    // A break with no sample since the last one leaves the count alone, so the same table entry is
    // filled anew by the next fragment.
    if (fragment.BlocksWritten[0] != 0) {
      ++fragmentCount_;
      if (fragmentCount_ == static_cast<uint32_t>(kMaxFragments)) {
        // The table is full: the channel's recording ends here rather than past the table.
        recordingEnded_ = true;
        DbgPrintf(logFlag_, "TDirectAccess::Break",
                  "Таблица фрагментов заполнена (%d), запись канала закончена NKan=%d", kMaxFragments,
                  channel_);
        result = kRecordingEnded;
      }
      if (journal_ && !closing_) WriteJournal();
    }
  }
  ++breakNesting_;
  return result;
}

int32_t TDirectAccess::Recovery() {
  if (mode_ != Mode::Writing || recordingEnded_.load()) return 0;
  // After two breaks the first Recovery only lowers the nesting to 1; the second reaches 0 and
  // lets the next sample open a fragment. Without a break in force nothing happens.
  if (breakNesting_ > 0 && --breakNesting_ == 0) newFragmentPending_ = true;
  return 0;
}
