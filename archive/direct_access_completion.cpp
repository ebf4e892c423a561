// TDirectAccess: completing the files of a channel whose writer never reached Close.
//
// The journal holds the table of the fragments completed before the crash; the fragment that
// was open starts where the journal's last fragment ends, on every level. Level 0 is read from
// its end backwards until a whole block is found (all blocks before it were written whole before
// it), plus the sound beginning of the unfinished block after it. The levels above are formed
// again from level 0 by the writer's own averaging, starting at a point where every level's
// block begins (a multiple of 100 x 2^7 level-0 records) at or before the first level-k block
// that is missing on disk: the blocks from there on are written again (whole blocks come out
// byte for byte as they were), the last ones as the short blocks of a break. Each level file is
// then cut to the end its table describes (what lies beyond is a torn block, no record), the
// table is written (temporary file renamed over it) and the journal removed. A kill at any point
// of this leaves the journal, and the next completion starts again from it: the files cut short
// hold the same sound records and are formed again to the same bytes.
//
// The journal is taken only once the files bear it out (Distrust): a journal that is damaged or
// belongs to another channel would otherwise lay out the table wrongly or make its numbers
// overflow. A journal refused so leaves the channel to level 0 alone: it is walked from its
// beginning block by block (the writer's short blocks end fragments), and every level above is
// formed again from it. The result says the journal was refused.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "archive/direct_access.h"
#include "foundation/dbg_print.h"
#include "platform/paths.h"

using namespace archive;

namespace {

constexpr char kTag[] = "CompleteInterruptedChannel";
// Level-0 records between two points at which a block begins on every level.
constexpr int64_t kCommonBlockSpan = int64_t(kRecordsPerBlock) << (kLevelCount - 1);
// How far a table's mean sample period may divide its fragments' spans into more or fewer
// intervals than their records hold: the mean is a running sum of intervals over their count,
// rounded on the way (a relative 1e-7 after a billion samples).
constexpr double kPeriodSlack = 1e-3;

}  // namespace

struct ChannelCompleter {
  TDirectAccess& da;
  ChannelCompletionResult result;
  int32_t factor = 1;
  std::array<uint64_t, kLevelCount> sizes{};  // of the level files, as opened

  // Where a fragment of level 0 lies on disk, as the completion found it: `whole` whole blocks
  // from `offset` on, numbered from `first`, then `tail` sound records of the block after them
  // (their bytes in `tailBlock`); the times of its first and its last record.
  struct Level0Run {
    uint64_t offset = 0;
    int64_t first = 0;
    int64_t whole = 0;
    uint32_t tail = 0;
    std::vector<uint8_t> tailBlock;
    double firstTime = 0;
    double lastTime = 0;
    int64_t Records() const { return whole * kRecordsPerBlock + tail; }
  };

  explicit ChannelCompleter(TDirectAccess& access) : da(access) {}

  ChannelCompletionResult Fail(std::string reason, bool transient = false) {
    DbgPrintf(1, kTag, "Канал не дополнен (%s): %s NKan=%d", reason.c_str(), da.directory_.c_str(),
              da.channel_);
    da.CloseFiles();
    da.mode_ = TDirectAccess::Mode::Closed;
    result.status = ChannelCompletion::kFailed;
    result.reason = std::move(reason);
    result.transient = transient;
    return result;
  }

  // Reads a small file whole through the seam (one byte more than a table can hold, so that a
  // longer file decodes as no table); false when it cannot be opened or read.
  bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, int& error) {
    const int fd = da.io_->Open(path, false);
    if (fd < 0) {
      error = -fd;
      return false;
    }
    const bool ok = ReadOpen(fd, path, bytes);
    da.io_->Close(fd);
    error = ok ? 0 : EIO;
    return ok;
  }
  bool ReadOpen(int fd, const std::string& path, std::vector<uint8_t>& bytes) {
    const int64_t size = da.io_->Size(fd);
    if (size < 0) return false;
    const uint32_t want = uint32_t(std::min<int64_t>(size, int64_t(kBreakTableMaxSize) + 1));
    bytes.resize(want);
    uint32_t got = 0;
    const bool ok = da.ReadBuffer(path, fd, bytes.data(), want, got, 0) == 0;
    bytes.resize(got);
    return ok;
  }

  // A table of the current layout that decodes; why not otherwise.
  static bool Decode(const std::vector<uint8_t>& bytes, FragmentTable& table, const char*& why) {
    TableLayout layout;
    why = nullptr;
    if (!DecodeBreakTable(bytes, table, layout, why)) {
      if (why == nullptr) why = "format";
      return false;
    }
    if (layout.old) {
      why = "old layout";
      return false;
    }
    return true;
  }

  // Reads one block of a level at `offset` (at most what the file holds). Returns the bytes read.
  uint32_t ReadRecords(int level, uint64_t offset, std::vector<uint8_t>& buffer) {
    TDirectAccess::Level& lv = da.levels_[size_t(level)];
    buffer.assign(da.blockSize_, 0);
    uint32_t got = 0;
    if (da.ReadBuffer(lv.fileName, lv.fd, buffer.data(), da.blockSize_, got, offset) != 0) return 0;
    return got;
  }

  // Reads `count` bytes of a level at `offset`; false unless all of them are there.
  bool ReadExactly(int level, uint64_t offset, uint8_t* out, uint32_t count) {
    TDirectAccess::Level& lv = da.levels_[size_t(level)];
    uint32_t got = 0;
    return da.ReadBuffer(lv.fileName, lv.fd, out, count, got, offset) == 0 && got == count;
  }

  // The block of a level at `offset` begins with `bytes` as its byte count, and its record
  // `index` has the number and (unless time is null) the time given.
  bool BlockHas(int level, uint64_t offset, uint32_t bytes, uint32_t index, int32_t number,
                const double* time) {
    uint8_t head[4];
    std::array<uint8_t, RecordSizeFor(kMaxComponents)> record{};
    if (!ReadExactly(level, offset, head, 4) || GetU32(head) != bytes) return false;
    if (!ReadExactly(level, offset + 4 + uint64_t(index) * da.recordSize_, record.data(), da.recordSize_))
      return false;
    const LevelRecordView r(record.data(), da.componentCount_, false);
    return r.Number() == number && std::isfinite(r.Time()) && (time == nullptr || r.Time() == *time);
  }

  // How many of the block's leading records are sound: numbered from `firstNumber` on, with a
  // finite time, within the block's own byte count and the bytes read.
  uint32_t SoundRecords(const std::vector<uint8_t>& block, uint32_t got, int64_t firstNumber) const {
    if (got < 4) return 0;
    const uint32_t bytes = GetU32(block.data());
    if (bytes % da.recordSize_ != 0) return 0;
    const uint32_t claimed = std::min<uint32_t>(bytes / da.recordSize_, kRecordsPerBlock);
    const uint32_t present = (got - 4) / da.recordSize_;
    const uint32_t n = std::min(claimed, present);
    for (uint32_t i = 0; i < n; ++i) {
      const LevelRecordView r(block.data() + 4 + size_t(i) * da.recordSize_, da.componentCount_, false);
      if (int64_t(r.Number()) != firstNumber + i || !std::isfinite(r.Time())) return i;
    }
    return n;
  }

  bool WholeBlock(int level, uint64_t offset, int64_t firstNumber, std::vector<uint8_t>& buffer) {
    const uint32_t got = ReadRecords(level, offset, buffer);
    return got == da.blockSize_ && GetU32(buffer.data()) == uint32_t(kRecordsPerBlock) * da.recordSize_ &&
           SoundRecords(buffer, got, firstNumber) == uint32_t(kRecordsPerBlock);
  }

  // Why a table (a journal, or the table a stop wrote) does not describe the channel's files, or
  // null when it does: its fragments follow one another from the files' beginning as the writer
  // lays them out, every level holds each fragment's first and last record with the numbers (and
  // the first time) the table gives, and its mean sample period divides the fragments' spans into
  // as many intervals as their level-0 records can hold. `intervals`: that number. Sets the
  // channel's components to the table's. (A completion writes the header's record counts and end
  // of its own.)
  const char* Distrust(const FragmentTable& t, int64_t& intervals) {
    const BreakTableHeader& h = t.Header;
    da.SetComponents(h.ComponentCount, h.ComponentKinds.data());
    const uint32_t B = da.blockSize_;
    const uint32_t R = da.recordSize_;
    const uint32_t count = h.FragmentCount;
    for (int k = 0; k < kLevelCount; ++k) {
      if (count > 0) {
        const BreakRecord& last = t.Fragments[count - 1];
        if (last.LastBlockOffset[size_t(k)] + last.LastBlockSize[size_t(k)] > sizes[size_t(k)])
          return "beyond the level files";
      }
    }
    double spans = 0;
    int64_t low = 0, high = 0;  // the intervals the fragments' level-0 records can hold
    for (uint32_t f = 0; f < count; ++f) {
      const BreakRecord& fr = t.Fragments[f];
      for (int k = 0; k < kLevelCount; ++k) {
        const size_t K = size_t(k);
        const BreakRecord* prev = f > 0 ? &t.Fragments[f - 1] : nullptr;
        const int64_t first = prev != nullptr ? int64_t(prev->LastRecord[K]) + 1 : 0;
        const uint64_t start = prev != nullptr ? prev->LastBlockOffset[K] + prev->LastBlockSize[K] : 0;
        if (fr.FirstRecord[K] != first || fr.StartOffset[K] != start || fr.BlockSize[K] != B)
          return "fragments";
        const int64_t records = int64_t(fr.LastRecord[K]) - fr.FirstRecord[K] + 1;
        const uint32_t firstBlockBytes = uint32_t(std::min<int64_t>(records, kRecordsPerBlock)) * R;
        if (!BlockHas(k, start, firstBlockBytes, 0, fr.FirstRecord[K], &fr.FragmentStart))
          return k == 0 ? "level 0" : "upper levels";
        const uint32_t lastIndex = (fr.LastBlockSize[K] - 4) / R - 1;
        if (!BlockHas(k, fr.LastBlockOffset[K], fr.LastBlockSize[K] - 4, lastIndex, fr.LastRecord[K],
                      nullptr))
          return k == 0 ? "level 0" : "upper levels";
      }
      const int64_t records = int64_t(fr.LastRecord[0]) - fr.FirstRecord[0] + 1;
      low += (records - 1) * factor;
      high += records * factor - 1;
      spans += fr.FragmentEnd - fr.FragmentStart;
    }
    if (!std::isfinite(spans)) return "fragment times";
    intervals = 0;
    if (count == 0) return nullptr;
    const double period = h.MeanSamplePeriod;
    if (period > 0) {
      // The mean is a sum of intervals over their count, rounded on the way.
      const double q = spans / period;
      if (!(q >= double(low) * (1 - kPeriodSlack) - 1 && q <= double(high) * (1 + kPeriodSlack) + 1))
        return "period";
      intervals = std::clamp(int64_t(std::nearbyint(q)), low, high);
    } else {
      if (spans != 0) return "period";
      intervals = low;
    }
    return nullptr;
  }

  // Level 0 from `run.offset` on (`run.first` the first record's number): the whole blocks from
  // its end backwards until one is found (all blocks before it were written whole before it), plus
  // the sound beginning of the unfinished block after it. With the times of the first and the last
  // record.
  bool ScanOpenFragment(Level0Run& run) {
    const uint64_t B = da.blockSize_;
    const uint64_t avail = sizes[0] > run.offset ? sizes[0] - run.offset : 0;
    const int64_t candidates = int64_t(avail / B);
    std::vector<uint8_t> block;
    run.whole = candidates;
    while (run.whole > 0 && !WholeBlock(0, run.offset + uint64_t(run.whole - 1) * B,
                                        run.first + (run.whole - 1) * kRecordsPerBlock, block)) {
      --run.whole;
    }
    run.tail = 0;
    if (run.whole == candidates && avail > uint64_t(candidates) * B) {
      const uint32_t got = ReadRecords(0, run.offset + uint64_t(candidates) * B, run.tailBlock);
      run.tail = SoundRecords(run.tailBlock, got, run.first + candidates * kRecordsPerBlock);
      if (run.tail == uint32_t(kRecordsPerBlock)) run.tail = 0;  // a whole block that the file cuts short
    }
    return RunTimes(run);
  }

  // The times of the run's first and last record; false when level 0 cannot be read.
  bool RunTimes(Level0Run& run) {
    if (run.Records() == 0) return true;
    const uint32_t R = da.recordSize_;
    std::vector<uint8_t> block;
    if (run.whole == 0) {
      run.firstTime = GetF64(run.tailBlock.data() + 4);
    } else {
      if (ReadRecords(0, run.offset, block) < 4 + R) return false;
      run.firstTime = GetF64(block.data() + 4);
    }
    if (run.tail > 0) {
      run.lastTime = GetF64(run.tailBlock.data() + 4 + size_t(run.tail - 1) * R);
    } else {
      if (ReadRecords(0, run.offset + uint64_t(run.whole - 1) * da.blockSize_, block) != da.blockSize_)
        return false;
      run.lastTime = GetF64(block.data() + 4 + size_t(kRecordsPerBlock - 1) * R);
    }
    return true;
  }

  // Level 0 walked from its beginning, block by block as the writer laid it out: whole blocks,
  // and a short block at the end of each fragment (a fragment whose last block was whole runs on
  // into the next). The walk ends at the first block that is neither; its sound beginning ends
  // the last fragment. `end`: where the records found end. False when level 0 holds more
  // fragments than a table.
  bool WalkLevelZero(std::vector<Level0Run>& runs, uint64_t& end) {
    const uint64_t B = da.blockSize_;
    const uint32_t R = da.recordSize_;
    runs.clear();
    Level0Run run;
    std::vector<uint8_t> block;
    uint64_t at = 0;
    int64_t number = 0;
    while (at < sizes[0]) {
      const uint32_t got = ReadRecords(0, at, block);
      const uint32_t sound = SoundRecords(block, got, number);
      if (got == B && GetU32(block.data()) == uint32_t(kRecordsPerBlock) * R &&
          sound == uint32_t(kRecordsPerBlock)) {
        ++run.whole;
        number += kRecordsPerBlock;
        at += B;
        continue;
      }
      if (sound == 0) break;
      run.tail = sound;
      run.tailBlock = block;
      number += sound;
      at += 4 + uint64_t(sound) * R;
      runs.push_back(std::move(run));
      run = Level0Run{};
      run.offset = at;
      run.first = number;
      if (sound < GetU32(block.data()) / R) break;  // torn: what follows is no record
    }
    if (run.Records() > 0) runs.push_back(std::move(run));
    end = at;
    if (runs.size() > size_t(kMaxFragments)) return false;
    for (Level0Run& r : runs)
      if (!RunTimes(r)) return false;
    return true;
  }

  // Forms the fragment of the level-0 run as the writer would have: its records are on disk (the
  // unfinished block's sound beginning taken into the writer's block); the levels above are
  // formed again from level-0 record `from` of the fragment (a common block boundary; their
  // blocks before it are on disk), starting at `start` / `firstRecord` of each level; the break
  // that ends it is the one Close would have made. False when level 0 cannot be read.
  bool FormFragment(const Level0Run& run, int64_t from, const std::array<uint64_t, kLevelCount>& start,
                    const std::array<int32_t, kLevelCount>& firstRecord, uint32_t breakKind = 0) {
    const uint64_t B = da.blockSize_;
    const uint32_t R = da.recordSize_;
    const int64_t n0 = run.Records();
    da.mode_ = TDirectAccess::Mode::Writing;
    for (TDirectAccess::Row& row : da.rows_) row = TDirectAccess::Row{};
    for (int k = 0; k < kLevelCount; ++k) {
      TDirectAccess::Level& lv = da.levels_[size_t(k)];
      const int64_t done = k == 0 ? run.whole * kRecordsPerBlock : from >> k;
      lv.block.assign(da.blockSize_, 0);
      lv.blocksInFragment = uint32_t(done / kRecordsPerBlock);
      lv.blocksTotal = lv.blocksInFragment;
      lv.writeOffset = start[size_t(k)] + uint64_t(done / kRecordsPerBlock) * B;
      lv.recordCount = firstRecord[size_t(k)] + int32_t(done);
      lv.blockBytes = 0;
      lv.blockRecords = 0;
      lv.groupStart = 0;
    }
    TDirectAccess::Level& level0 = da.levels_[0];
    if (run.tail > 0) {
      std::memcpy(level0.block.data() + 4, run.tailBlock.data() + 4, size_t(run.tail) * R);
      level0.blockBytes = run.tail * R;
      level0.blockRecords = run.tail;
      level0.recordCount += int32_t(run.tail);
    }
    BreakRecord& fragment = da.table_->Fragments[da.fragmentCount_];
    fragment = BreakRecord{};
    fragment.FragmentStart = run.firstTime;
    for (int k = 0; k < kLevelCount; ++k) {
      fragment.StartOffset[size_t(k)] = start[size_t(k)];
      fragment.BlockSize[size_t(k)] = uint32_t(B);
      fragment.FirstRecord[size_t(k)] = firstRecord[size_t(k)];
    }

    // Level-0 records [from, n0) into the averaging of level 1 and up, as FormRecord(0) feeds it.
    TDirectAccess::Row& up = da.rows_[1];
    std::vector<uint8_t> block;
    for (int64_t b = from / kRecordsPerBlock; b * kRecordsPerBlock < n0; ++b) {
      const bool isTail = b == run.whole;
      const uint8_t* records = isTail ? run.tailBlock.data() + 4 : nullptr;
      if (!isTail) {
        if (ReadRecords(0, run.offset + uint64_t(b) * B, block) != B) return false;
        records = block.data() + 4;
      }
      const uint32_t count = isTail ? run.tail : uint32_t(kRecordsPerBlock);
      for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = records + size_t(i) * R;
        const double t = GetF64(rec);
        for (int k = 1; k < kLevelCount && da.rows_[size_t(k)].count == 0; ++k)
          da.levels_[size_t(k)].groupStart = t;
        for (uint32_t j = 0; j < da.componentCount_; ++j) {
          if (da.averagedMask_[j] != 0) up.sum[j] += GetF32(rec + 8 + 4 * j);
        }
        for (uint32_t r = 0; r < da.rawCount_; ++r) {
          const uint32_t j = da.rawIndex_[r];
          up.raw[j] = GetU32(rec + 8 + 4 * j);
        }
        ++up.count;
        for (int k = 1; k < kLevelCount; ++k) {
          if (da.rows_[size_t(k)].count < da.levels_[size_t(k)].factor) break;
          da.AverageLevel(k);
        }
      }
    }
    // The break that Close would have made (or the one the channel's events tell).
    da.latestTime_ = run.lastTime;
    da.closing_ = true;
    da.breakNesting_ = 0;
    da.Break(breakKind);
    da.closing_ = false;
    // Its intervals: the sum of the fragment's, its span; their count as its level-0 records hold.
    da.intervalSum_ += run.lastTime - run.firstTime;
    da.intervalCount_ += (n0 - 1) * factor;
    return true;
  }

  // Cuts every level file to the end of the last fragment the table holds (level 0 only when
  // cutLevelZero).
  bool CutToTable(bool cutLevelZero) {
    const uint32_t count = da.table_->Header.FragmentCount;
    for (int k = cutLevelZero ? 0 : 1; k < kLevelCount; ++k) {
      TDirectAccess::Level& lv = da.levels_[size_t(k)];
      uint64_t end = 0;
      if (count > 0) {
        const BreakRecord& last = da.table_->Fragments[count - 1];
        end = last.LastBlockOffset[size_t(k)] + last.LastBlockSize[size_t(k)];
      }
      const int64_t size = da.io_->Size(lv.fd);
      if (size < 0) return false;
      if (uint64_t(size) <= end) continue;
      DbgPrintf(1, kTag, "%s: %lld байт после конца по таблице (%llu) отрезаны NKan=%d", lv.fileName.c_str(),
                static_cast<long long>(uint64_t(size) - end), static_cast<unsigned long long>(end),
                da.channel_);
      if (da.io_->Truncate(lv.fd, end) != 0) return false;
    }
    return true;
  }

  // The table written, the journal removed, the files closed.
  ChannelCompletionResult Finish(double endTime, double endNotBefore, bool cutLevelZero, int64_t recovered) {
    // The recording's end is never before its last event (a pause whose samples all came before
    // it, a saved fragment's end).
    if (std::isfinite(endNotBefore)) endTime = std::max(endTime, endNotBefore);
    da.FillHeader(endTime);
    if (!CutToTable(cutLevelZero)) return Fail("обрезка файлов уровней", true);
    if (da.SyncLevels() != 0) return Fail("сброс файлов уровней на диск", true);
    const std::string tableName = std::filesystem::path(da.tableFileName_).filename().string();
    if (da.ReplaceFile(tableName, tableName + ".tmp", EncodeBreakTable(*da.table_), true) != 0)
      return Fail("запись таблицы фрагментов", true);
    const std::string journalPath = da.directory_ + "/" + kJournalFileName;
    if (const int rc = da.io_->Remove(journalPath); rc != 0 && rc != -ENOENT)
      return Fail("удаление журнала", true);
    da.io_->SyncFolder(da.directory_);
    da.CloseFiles();
    da.mode_ = TDirectAccess::Mode::Closed;

    result.status = ChannelCompletion::kCompleted;
    result.fragmentCount = da.table_->Header.FragmentCount;
    result.recordsLevel0 = int32_t(da.table_->Header.RecordsPerLevel[0]);
    result.recoveredRecords = int32_t(recovered);
    result.endTime = endTime;
    result.startTime = da.table_->Header.StartTime;
    DbgPrintf(1, kTag, "Канал дополнен: %s, фрагментов %u, записей %d (после журнала %lld) NKan=%d",
              da.directory_.c_str(), result.fragmentCount, result.recordsLevel0,
              static_cast<long long>(recovered), da.channel_);
    return result;
  }

  // The writer's state for a table that ends with the journal's fragments.
  void StartFrom(const FragmentTable& table, double intervalSum, int64_t intervals) {
    *da.table_ = table;
    da.fragmentCount_ = table.Header.FragmentCount;
    da.startTime_ = table.Header.StartTime;
    da.intervalSum_ = intervalSum;
    da.intervalCount_ = intervals;
    da.mode_ = TDirectAccess::Mode::Writing;
    for (TDirectAccess::Row& row : da.rows_) row = TDirectAccess::Row{};
    for (int k = 0; k < kLevelCount; ++k) {
      TDirectAccess::Level& lv = da.levels_[size_t(k)];
      lv.factor = k == 0 ? factor : 2;
      lv.samplesPerRecord = factor << k;
      lv.writeOffset = 0;
      lv.recordCount = 0;
      if (da.fragmentCount_ > 0) {
        const BreakRecord& last = table.Fragments[da.fragmentCount_ - 1];
        lv.writeOffset = last.LastBlockOffset[size_t(k)] + last.LastBlockSize[size_t(k)];
        lv.recordCount = last.LastRecord[size_t(k)] + 1;
      }
    }
  }

  // The journal's completed fragments, and the fragment that was open after them taken from the
  // end of level 0. Null when done; the reason the journal cannot be trusted otherwise (nothing
  // written then).
  const char* FromJournal(const FragmentTable& journal, int64_t intervals, double endNotBefore,
                          ChannelCompletionResult& out) {
    const BreakTableHeader& h = journal.Header;
    const uint32_t completed = h.FragmentCount;
    double spans = 0;
    for (uint32_t f = 0; f < completed; ++f)
      spans += journal.Fragments[f].FragmentEnd - journal.Fragments[f].FragmentStart;

    // Where the open fragment begins on each level.
    std::array<uint64_t, kLevelCount> start{};
    std::array<int32_t, kLevelCount> firstRecord{};
    for (int k = 0; k < kLevelCount; ++k) {
      if (completed > 0) {
        const BreakRecord& last = journal.Fragments[completed - 1];
        start[size_t(k)] = last.LastBlockOffset[size_t(k)] + last.LastBlockSize[size_t(k)];
        firstRecord[size_t(k)] = last.LastRecord[size_t(k)] + 1;
      }
    }
    Level0Run run;
    run.offset = start[0];
    run.first = firstRecord[0];
    if (completed < uint32_t(kMaxFragments) && !ScanOpenFragment(run)) {
      out = Fail("Level0");
      return nullptr;
    }
    // The recording starts no later than its data ends.
    double dataEnd = completed > 0 ? journal.Fragments[completed - 1].FragmentEnd : -HUGE_VAL;
    if (run.Records() > 0) dataEnd = std::max(dataEnd, run.lastTime);
    if (h.StartTime > dataEnd && std::isfinite(dataEnd)) return "start time";

    StartFrom(journal, spans, intervals);
    double endTime = completed > 0 ? journal.Fragments[completed - 1].FragmentEnd : h.StartTime;
    const int64_t n0 = run.Records();
    if (n0 > 0) {
      // The blocks of each upper level that are whole on disk and follow from level 0; the levels
      // are formed again from a common block boundary at or before the first one missing.
      std::vector<uint8_t> block;
      int64_t from = n0;
      for (int k = 1; k < kLevelCount; ++k) {
        const uint64_t avail = sizes[size_t(k)] > start[size_t(k)] ? sizes[size_t(k)] - start[size_t(k)] : 0;
        int64_t blocks =
            std::min<int64_t>(int64_t(avail / da.blockSize_), n0 / (int64_t(kRecordsPerBlock) << k));
        while (blocks > 0 && !WholeBlock(k, start[size_t(k)] + uint64_t(blocks - 1) * da.blockSize_,
                                         firstRecord[size_t(k)] + (blocks - 1) * kRecordsPerBlock, block)) {
          --blocks;
        }
        from = std::min(from, (blocks * kRecordsPerBlock) << k);
      }
      from -= from % kCommonBlockSpan;
      if (!FormFragment(run, from, start, firstRecord)) {
        out = Fail("Level0");
        return nullptr;
      }
      if (da.Damaged()) {
        out = Fail("запись в файлы уровней", true);
        return nullptr;
      }
      endTime = std::max(endTime, run.lastTime);
    }
    out = Finish(endTime, endNotBefore, true, n0);
    return nullptr;
  }

  // The time of level-0 record `index` of the run (its tail's from memory); NaN when unread.
  double RecordTime(const Level0Run& run, int64_t index) {
    const uint32_t R = da.recordSize_;
    if (index >= run.whole * kRecordsPerBlock)
      return GetF64(run.tailBlock.data() + 4 + size_t(index - run.whole * kRecordsPerBlock) * R);
    uint8_t bytes[8];
    const uint64_t at = run.offset + uint64_t(index / kRecordsPerBlock) * da.blockSize_ + 4 +
                        uint64_t(index % kRecordsPerBlock) * R;
    return ReadExactly(0, at, bytes, 8) ? GetF64(bytes) : std::nan("");
  }

  // A fragment whose last block was whole runs on into the next in the walk of level 0: the runs
  // are split where a break event lies in a gap between two whole blocks (a gap wider than twice
  // the run's mean step, so that a break event whose samples went on is no split).
  void SplitAtBreaks(std::vector<Level0Run>& runs, const std::vector<ChannelBreakEvent>& breaks) {
    std::vector<Level0Run> out;
    for (Level0Run& run : runs) {
      for (;;) {
        const int64_t records = run.Records();
        int64_t at = -1;
        for (const ChannelBreakEvent& e : breaks) {
          if (!(e.time >= run.firstTime && e.time < run.lastTime) || records < 2) continue;
          // The first whole-block boundary whose record comes after the event.
          int64_t lo = 1, hi = run.whole;  // candidate block numbers
          if (run.tail == 0) --hi;         // a split leaves records after it
          while (lo <= hi) {
            const int64_t mid = (lo + hi) / 2;
            const double t = RecordTime(run, mid * kRecordsPerBlock);
            if (!(t > e.time))
              lo = mid + 1;
            else
              hi = mid - 1;
          }
          if (lo > run.whole || (lo == run.whole && run.tail == 0)) continue;
          const int64_t index = lo * kRecordsPerBlock;
          const double before = RecordTime(run, index - 1), after = RecordTime(run, index);
          const double step = (run.lastTime - run.firstTime) / double(records - 1);
          if (before <= e.time && after > e.time && after - before > 2 * step) {
            at = index;
            break;
          }
        }
        if (at < 0) break;
        Level0Run head;
        head.offset = run.offset;
        head.first = run.first;
        head.whole = at / kRecordsPerBlock;
        head.firstTime = run.firstTime;
        head.lastTime = RecordTime(run, at - 1);
        run.offset += uint64_t(head.whole) * da.blockSize_;
        run.first += at;
        run.whole -= head.whole;
        run.firstTime = RecordTime(run, 0);
        out.push_back(std::move(head));
      }
      out.push_back(std::move(run));
    }
    runs = std::move(out);
  }

  // The kind of the first break event between the end of one fragment and the next one's start.
  static uint32_t BreakKindBetween(const std::vector<ChannelBreakEvent>& breaks, double end, double next) {
    for (const ChannelBreakEvent& e : breaks)
      if (e.time >= end && e.time < next) return e.kind;
    return 0;
  }

  // Without a journal to go by: the fragments level 0 itself shows, every level above formed
  // again from it; the components as `components` gives them, the breaks' kinds as the channel's
  // events tell. The journal goes once the table is written.
  ChannelCompletionResult FromLevelZero(std::vector<Level0Run> runs, uint64_t end, double endNotBefore,
                                        const std::vector<ChannelBreakEvent>& breaks) {
    {
      std::vector<Level0Run> split = runs;
      SplitAtBreaks(split, breaks);
      if (split.size() <= size_t(kMaxFragments)) runs = std::move(split);
    }
    FragmentTable empty;
    empty.Header.StartTime = runs.empty() ? 0.0 : runs.front().firstTime;
    StartFrom(empty, 0, 0);
    double endTime = empty.Header.StartTime;
    int64_t recovered = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const Level0Run& run = runs[i];
      std::array<uint64_t, kLevelCount> start{};
      std::array<int32_t, kLevelCount> firstRecord{};
      for (int k = 0; k < kLevelCount; ++k) {
        start[size_t(k)] = k == 0 ? run.offset : da.levels_[size_t(k)].writeOffset;
        firstRecord[size_t(k)] = k == 0 ? int32_t(run.first) : da.levels_[size_t(k)].recordCount;
      }
      const uint32_t kind =
          i + 1 < runs.size() ? BreakKindBetween(breaks, run.lastTime, runs[i + 1].firstTime) : 0;
      if (!FormFragment(run, 0, start, firstRecord, kind)) return Fail("Level0");
      if (da.Damaged()) return Fail("запись в файлы уровней", true);
      endTime = std::max(endTime, run.lastTime);
      recovered += run.Records();
    }
    // Bytes after the records found that are more than a torn block are kept as they are.
    return Finish(endTime, endNotBefore, sizes[0] - std::min(sizes[0], end) <= da.blockSize_, recovered);
  }

  // A channel killed while its files were made, before level 0 held a record: its files anew, empty
  // (the table without a fragment), with the components given.
  ChannelCompletionResult MakeEmpty(const ChannelComponents* components, double endNotBefore) {
    da.CloseFiles();
    if (components == nullptr || components->count < 1 || components->count > uint32_t(kMaxComponents))
      return Fail("нет журнала и файлов канала");
    TDirectAccess writer(da.channel_, 0, da.io_);
    int32_t rc =
        writer.Open(false, factor, da.directory_, int32_t(components->count), components->kinds.data());
    const double end = std::isfinite(endNotBefore) ? std::max(0.0, endNotBefore) : 0.0;
    if (rc == 0) rc = writer.Close(end);
    if (rc == 0 && writer.Damaged()) rc = EIO;
    if (rc != 0) return Fail("файлы канала не созданы: " + std::string(std::strerror(rc)), true);
    DbgPrintf(1, kTag, "Файлы канала созданы пустыми: %s NKan=%d", da.directory_.c_str(), da.channel_);
    result.status = ChannelCompletion::kCompleted;
    result.endTime = end;
    return result;
  }

  ChannelCompletionResult Run(const std::string& directory, int32_t levelZeroFactor, double endNotBefore,
                              const ChannelComponents* components,
                              const std::vector<ChannelBreakEvent>& breaks) {
    if (levelZeroFactor < 1 || levelZeroFactor > TDirectAccess::kMaxFactor) return Fail("factor");
    factor = levelZeroFactor;
    da.directory_ = directory;
    da.factor_ = factor;
    for (int k = 0; k < kLevelCount; ++k)
      da.levels_[size_t(k)].fileName =
          platform::FindCaseInsensitive(directory, "Level" + std::to_string(k)).string();
    da.tableFileName_ = platform::FindCaseInsensitive(directory, "BreakTable").string();
    const std::string journalPath = directory + "/" + kJournalFileName;

    std::vector<uint8_t> bytes;
    int error = 0;
    bool noJournal = false;
    if (!ReadWhole(journalPath, bytes, error)) {
      if (error != ENOENT) return Fail("журнал не читается", true);
      // No journal: the channel was closed (or never started); a sound table says which.
      std::vector<uint8_t> table;
      FragmentTable decoded;
      TableLayout layout;
      const char* why = nullptr;
      if (ReadWhole(da.tableFileName_, table, error) && DecodeBreakTable(table, decoded, layout, why)) {
        result.status = ChannelCompletion::kClosed;
        result.fragmentCount = decoded.Header.FragmentCount;
        result.recordsLevel0 = int32_t(decoded.Header.RecordsPerLevel[0]);
        result.endTime = decoded.Header.EndTime;
        result.startTime = decoded.Header.StartTime;
        return result;
      }
      // Killed while the channel's files were made (the journal comes after them): what level 0
      // holds, if anything, with the components the caller knows.
      noJournal = true;
      bytes.clear();
    }

    // The channel's files, locked as a writer locks them: a recording in progress holds them.
    bool missing = false;
    for (int k = 0; k <= kLevelCount; ++k) {
      const std::string& name = k < kLevelCount ? da.levels_[size_t(k)].fileName : da.tableFileName_;
      const int fd = da.io_->OpenForUpdate(name);
      if (fd == -EBUSY) {
        da.CloseFiles();
        result.status = ChannelCompletion::kBusy;
        return result;
      }
      if (fd == -ENOENT && noJournal) {
        missing = true;
        continue;
      }
      if (fd < 0) return Fail("файл " + name + " не открывается: " + std::strerror(-fd));
      (k < kLevelCount ? da.levels_[size_t(k)].fd : da.tableFd_) = fd;
      if (k < kLevelCount) {
        const int64_t size = da.io_->Size(fd);
        if (size < 0) return Fail("размер " + name, true);
        sizes[size_t(k)] = uint64_t(size);
      }
    }
    if (missing) {
      if (sizes[0] > 0) return Fail("нет журнала и части файлов канала");
      return MakeEmpty(components, endNotBefore);
    }

    FragmentTable journal;
    const char* why = noJournal ? "нет журнала" : nullptr;
    const bool decoded = !noJournal && Decode(bytes, journal, why);
    if (decoded) {
      int64_t intervals = 0;
      why = Distrust(journal, intervals);
      if (why == nullptr) {
        ChannelCompletionResult out;
        why = FromJournal(journal, intervals, endNotBefore, out);
        if (why == nullptr) return out;
      }
    }
    DbgPrintf(1, kTag, "Журнал не принят (%s): %s NKan=%d", why, directory.c_str(), da.channel_);
    // A channel that never had its journal is completed from level 0 as the writer left it; one
    // whose journal is wrong is named.
    result.journalRefused = !noJournal;
    const std::string refused = std::string("журнал повреждён (") + why + ")";

    // A table that the stop wrote whole, the journal left beside it and damaged since: closed.
    std::vector<uint8_t> tableBytes;
    FragmentTable table;
    const char* tableWhy = nullptr;
    int64_t tableIntervals = 0;
    if (ReadOpen(da.tableFd_, da.tableFileName_, tableBytes) && Decode(tableBytes, table, tableWhy) &&
        Distrust(table, tableIntervals) == nullptr) {
      // Its record counts are its fragments', and each file ends where its last fragment does.
      bool ends = true;
      const uint32_t count = table.Header.FragmentCount;
      for (int k = 0; k < kLevelCount; ++k) {
        const BreakRecord* last = count > 0 ? &table.Fragments[count - 1] : nullptr;
        const size_t K = size_t(k);
        ends = ends &&
               sizes[K] == (last != nullptr ? last->LastBlockOffset[K] + last->LastBlockSize[K] : 0) &&
               int64_t(table.Header.RecordsPerLevel[K]) ==
                   (last != nullptr ? int64_t(last->LastRecord[K]) + 1 : 0);
      }
      if (ends) {
        da.CloseFiles();
        result.status = ChannelCompletion::kClosed;
        result.reason = refused + ", таблица фрагментов цела";
        result.fragmentCount = table.Header.FragmentCount;
        result.recordsLevel0 = int32_t(table.Header.RecordsPerLevel[0]);
        result.endTime = table.Header.EndTime;
        result.startTime = table.Header.StartTime;
        return result;
      }
    }

    // Level 0 alone, with the components the journal names or the caller's: those under which
    // level 0's sound records reach furthest.
    std::vector<std::pair<uint32_t, const uint8_t*>> candidates;
    if (decoded) candidates.emplace_back(journal.Header.ComponentCount, journal.Header.ComponentKinds.data());
    if (components != nullptr && components->count >= 1 && components->count <= uint32_t(kMaxComponents))
      candidates.emplace_back(components->count, components->kinds.data());
    const std::pair<uint32_t, const uint8_t*>* best = nullptr;
    uint64_t bestEnd = 0;
    for (const auto& candidate : candidates) {
      da.SetComponents(candidate.first, candidate.second);
      std::vector<Level0Run> runs;
      uint64_t end = 0;
      if (!WalkLevelZero(runs, end) || (runs.empty() && sizes[0] > 0)) continue;
      if (best == nullptr || end > bestEnd) {
        best = &candidate;
        bestEnd = end;
      }
    }
    if (best == nullptr) {
      result.journalRefused = false;
      return Fail(noJournal ? std::string("нет журнала и таблицы фрагментов")
                            : std::string("журнал: ") + why);
    }
    da.SetComponents(best->first, best->second);
    std::vector<Level0Run> runs;
    uint64_t end = 0;
    WalkLevelZero(runs, end);
    DbgPrintf(1, kTag, "Канал дополняется по Level0: фрагментов %zu NKan=%d", runs.size(), da.channel_);
    if (!noJournal) result.reason = refused + ", восстановлено по Level0";
    return FromLevelZero(std::move(runs), end, endNotBefore, breaks);
  }
};

namespace archive {

ChannelCompletionResult CompleteInterruptedChannel(const std::string& directory, int32_t factor,
                                                   int32_t channel, ArchiveFileIo* io, double endNotBefore,
                                                   const ChannelComponents* components,
                                                   const std::vector<ChannelBreakEvent>& breaks) {
  TDirectAccess access(channel, 0, io);
  ChannelCompleter completer(access);
  return completer.Run(directory, factor, endNotBefore, components, breaks);
}

int32_t SetTableEndTime(const std::string& directory, double endTime, ArchiveFileIo* io) {
  ArchiveFileIo& files = io != nullptr ? *io : PosixArchiveFileIo();
  const std::string path = platform::FindCaseInsensitive(directory, "BreakTable").string();
  const int fd = files.Open(path, false);
  if (fd < 0) return -fd;
  std::vector<uint8_t> bytes;
  const int64_t size = files.Size(fd);
  if (size > 0 && size <= int64_t(kBreakTableMaxSize)) {
    bytes.resize(size_t(size));
    if (files.ReadAt(fd, bytes.data(), bytes.size(), 0) != size) bytes.clear();
  }
  files.Close(fd);
  FragmentTable table;
  TableLayout layout;
  const char* why = nullptr;
  if (!DecodeBreakTable(bytes, table, layout, why) || layout.old || !std::isfinite(endTime)) return EINVAL;
  if (table.Header.EndTime >= endTime) return 0;
  table.Header.EndTime = endTime;
  const std::vector<uint8_t> out = EncodeBreakTable(table);
  return ReplaceFileThrough(files, path,
                            std::string_view(reinterpret_cast<const char*>(out.data()), out.size()), true);
}

bool ReadChannelExtremes(const std::string& directory, ChannelExtremes& out, ArchiveFileIo* io) {
  out = ChannelExtremes{};
  ArchiveFileIo& files = io != nullptr ? *io : PosixArchiveFileIo();
  auto fail = [&](std::string reason) {
    out.reason = std::move(reason);
    return false;
  };
  // The table.
  const std::string tablePath = platform::FindCaseInsensitive(directory, "BreakTable").string();
  int fd = files.Open(tablePath, false);
  if (fd < 0) return fail("BreakTable не открывается: " + std::to_string(-fd));
  std::vector<uint8_t> bytes;
  const int64_t tableSize = files.Size(fd);
  if (tableSize > 0 && tableSize <= int64_t(kBreakTableMaxSize)) {
    bytes.resize(size_t(tableSize));
    if (files.ReadAt(fd, bytes.data(), bytes.size(), 0) != tableSize) bytes.clear();
  }
  files.Close(fd);
  FragmentTable table;
  TableLayout layout;
  const char* why = nullptr;
  if (!DecodeBreakTable(bytes, table, layout, why))
    return fail(std::string("BreakTable: ") + (why ? why : ""));
  const uint32_t slots = layout.old ? uint32_t(kOldComponentSlots) : table.Header.ComponentCount;
  out.componentCount = std::min<uint32_t>(table.Header.ComponentCount, kMaxComponents);

  // Level 0, fragment by fragment, in runs of whole blocks.
  fd = files.Open(platform::FindCaseInsensitive(directory, "Level0").string(), false);
  if (fd < 0) return fail("Level0 не открывается: " + std::to_string(-fd));
  constexpr uint64_t kBlocksPerRead = 64;
  std::vector<uint8_t> run;
  bool ok = true;
  for (uint32_t f = 0; f < table.Header.FragmentCount && ok; ++f) {
    const BreakRecord& fr = table.Fragments[f];
    if (fr.LastRecord[0] < fr.FirstRecord[0]) continue;
    const uint64_t B = fr.BlockSize[0] != 0 ? fr.BlockSize[0] : layout.blockSize;
    const uint64_t end = fr.LastBlockOffset[0] + fr.LastBlockSize[0];
    for (uint64_t at = fr.StartOffset[0]; at < end && ok;) {
      const uint64_t want = std::min<uint64_t>(end - at, kBlocksPerRead * B);
      run.resize(size_t(want));
      if (files.ReadAt(fd, run.data(), run.size(), at) != int64_t(want)) {
        ok = false;
        break;
      }
      for (uint64_t b = 0; b < want; b += B) {
        const uint64_t held = std::min<uint64_t>(B, want - b);
        if (held < 4) break;
        const uint8_t* block = run.data() + b;
        const uint32_t records =
            std::min<uint32_t>({GetU32(block) / layout.recordSize, uint32_t(kRecordsPerBlock),
                                uint32_t((held - 4) / layout.recordSize)});
        for (uint32_t i = 0; i < records; ++i) {
          const LevelRecordView r(block + 4 + size_t(i) * layout.recordSize, slots, layout.old);
          ++out.records;
          for (uint32_t j = 0; j < out.componentCount && j < slots; ++j) {
            const float v = r.Value(j);
            if (!std::isfinite(v)) continue;
            if (!out.present[j]) {
              out.present[j] = true;
              out.maximum[j] = out.minimum[j] = v;
            } else {
              out.maximum[j] = std::max(out.maximum[j], v);
              out.minimum[j] = std::min(out.minimum[j], v);
            }
          }
        }
      }
      at += want;
    }
  }
  files.Close(fd);
  if (!ok) return fail("Level0 не читается");
  return true;
}

}  // namespace archive
