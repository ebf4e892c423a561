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

}  // namespace

struct ChannelCompleter {
  TDirectAccess& da;
  ChannelCompletionResult result;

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

  // Reads a whole small file through the seam; false when it cannot be opened or read.
  bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, int& error) {
    const int fd = da.io_->Open(path, false);
    if (fd < 0) {
      error = -fd;
      return false;
    }
    const int64_t size = da.io_->Size(fd);
    bool ok = size >= 0 && size <= int64_t(kBreakTableMaxSize);
    if (ok) {
      bytes.resize(size_t(size));
      uint32_t got = 0;
      ok = da.ReadBuffer(path, fd, bytes.data(), uint32_t(size), got, 0) == 0;
      bytes.resize(got);
    }
    da.io_->Close(fd);
    error = ok ? 0 : EIO;
    return ok;
  }

  // Reads `count` records of a level starting at record index `first` of its block at `offset`
  // (at most what the file holds). Returns the bytes read.
  uint32_t ReadRecords(int level, uint64_t offset, std::vector<uint8_t>& buffer) {
    TDirectAccess::Level& lv = da.levels_[size_t(level)];
    buffer.assign(da.blockSize_, 0);
    uint32_t got = 0;
    if (da.ReadBuffer(lv.fileName, lv.fd, buffer.data(), da.blockSize_, got, offset) != 0) return 0;
    return got;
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

  // Cuts every level file to the end of the last fragment the table holds.
  bool CutToTable() {
    const uint32_t count = da.table_->Header.FragmentCount;
    for (int k = 0; k < kLevelCount; ++k) {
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

  ChannelCompletionResult Run(const std::string& directory, int32_t factor, double endNotBefore) {
    if (factor < 1 || factor > TDirectAccess::kMaxFactor) return Fail("factor");
    da.directory_ = directory;
    for (int k = 0; k < kLevelCount; ++k)
      da.levels_[size_t(k)].fileName =
          platform::FindCaseInsensitive(directory, "Level" + std::to_string(k)).string();
    da.tableFileName_ = platform::FindCaseInsensitive(directory, "BreakTable").string();
    const std::string journalPath = directory + "/" + kJournalFileName;

    std::vector<uint8_t> bytes;
    int error = 0;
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
      return Fail("нет журнала и таблицы фрагментов");
    }
    FragmentTable journal;
    TableLayout layout;
    const char* why = nullptr;
    if (!DecodeBreakTable(bytes, journal, layout, why) || layout.old)
      return Fail(std::string("журнал: ") + (why != nullptr ? why : "формат"));

    // The channel's files, locked as a writer locks them: a recording in progress holds them.
    for (int k = 0; k <= kLevelCount; ++k) {
      const std::string& name = k < kLevelCount ? da.levels_[size_t(k)].fileName : da.tableFileName_;
      const int fd = da.io_->OpenForUpdate(name);
      if (fd == -EBUSY) {
        da.CloseFiles();
        result.status = ChannelCompletion::kBusy;
        return result;
      }
      if (fd < 0) return Fail("файл " + name + " не открывается: " + std::strerror(-fd));
      (k < kLevelCount ? da.levels_[size_t(k)].fd : da.tableFd_) = fd;
    }

    const BreakTableHeader& h = journal.Header;
    da.SetComponents(h.ComponentCount, h.ComponentKinds.data());
    da.factor_ = factor;
    for (int k = 0; k < kLevelCount; ++k) {
      da.levels_[size_t(k)].factor = k == 0 ? factor : 2;
      da.levels_[size_t(k)].samplesPerRecord = factor << k;
    }
    *da.table_ = journal;
    da.startTime_ = h.StartTime;
    const uint32_t completed = h.FragmentCount;
    da.fragmentCount_ = completed;
    for (TDirectAccess::Row& row : da.rows_) row = TDirectAccess::Row{};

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
    const uint64_t B = da.blockSize_;
    const uint32_t R = da.recordSize_;

    // Level 0: the last whole block from the end, then the sound beginning of the block after it.
    int64_t wholeBlocks = 0;
    uint32_t tail = 0;
    std::vector<uint8_t> block;
    std::vector<uint8_t> tailBlock;
    if (completed < uint32_t(kMaxFragments)) {
      const int64_t size = da.io_->Size(da.levels_[0].fd);
      if (size < 0) return Fail("размер Level0");
      const uint64_t avail = uint64_t(size) > start[0] ? uint64_t(size) - start[0] : 0;
      const int64_t candidates = int64_t(avail / B);
      wholeBlocks = candidates;
      while (wholeBlocks > 0 && !WholeBlock(0, start[0] + uint64_t(wholeBlocks - 1) * B,
                                            firstRecord[0] + (wholeBlocks - 1) * kRecordsPerBlock, block)) {
        --wholeBlocks;
      }
      if (wholeBlocks == candidates && avail > uint64_t(candidates) * B) {
        const uint32_t got = ReadRecords(0, start[0] + uint64_t(candidates) * B, tailBlock);
        tail = SoundRecords(tailBlock, got, firstRecord[0] + candidates * kRecordsPerBlock);
        if (tail == uint32_t(kRecordsPerBlock)) tail = 0;  // a whole block that the file cuts short
      }
    }
    const int64_t n0 = wholeBlocks * kRecordsPerBlock + tail;
    result.recoveredRecords = int32_t(n0);

    double endTime = completed > 0 ? journal.Fragments[completed - 1].FragmentEnd : h.StartTime;
    if (n0 > 0) {
      // The first and the last record of the open fragment.
      if (ReadRecords(0, start[0], block) < 4 + R) return Fail("Level0");
      const double firstTime = GetF64(block.data() + 4);
      double lastTime = 0;
      if (tail > 0) {
        lastTime = GetF64(tailBlock.data() + 4 + size_t(tail - 1) * R);
      } else {
        if (ReadRecords(0, start[0] + uint64_t(wholeBlocks - 1) * B, block) != B) return Fail("Level0");
        lastTime = GetF64(block.data() + 4 + size_t(kRecordsPerBlock - 1) * R);
      }

      // The blocks of each upper level that are whole on disk and follow from level 0; the levels
      // are formed again from a common block boundary at or before the first one missing.
      int64_t from = n0;
      for (int k = 1; k < kLevelCount; ++k) {
        const int64_t size = da.io_->Size(da.levels_[size_t(k)].fd);
        const uint64_t avail =
            size > 0 && uint64_t(size) > start[size_t(k)] ? uint64_t(size) - start[size_t(k)] : 0;
        int64_t blocks = std::min<int64_t>(int64_t(avail / B), n0 / (int64_t(kRecordsPerBlock) << k));
        while (blocks > 0 && !WholeBlock(k, start[size_t(k)] + uint64_t(blocks - 1) * B,
                                         firstRecord[size_t(k)] + (blocks - 1) * kRecordsPerBlock, block)) {
          --blocks;
        }
        from = std::min(from, (blocks * kRecordsPerBlock) << k);
      }
      from -= from % kCommonBlockSpan;

      // The writer's state at level-0 record `from` of the open fragment (upper levels) and at
      // its end (level 0, whose unfinished block is the sound tail).
      da.mode_ = TDirectAccess::Mode::Writing;
      for (int k = 0; k < kLevelCount; ++k) {
        TDirectAccess::Level& lv = da.levels_[size_t(k)];
        const int64_t done = k == 0 ? wholeBlocks * kRecordsPerBlock : from >> k;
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
      if (tail > 0) {
        std::memcpy(level0.block.data() + 4, tailBlock.data() + 4, size_t(tail) * R);
        level0.blockBytes = tail * R;
        level0.blockRecords = tail;
        level0.recordCount += int32_t(tail);
      }
      BreakRecord& fragment = da.table_->Fragments[completed];
      fragment = BreakRecord{};
      fragment.FragmentStart = firstTime;
      for (int k = 0; k < kLevelCount; ++k) {
        fragment.StartOffset[size_t(k)] = start[size_t(k)];
        fragment.BlockSize[size_t(k)] = uint32_t(B);
        fragment.FirstRecord[size_t(k)] = firstRecord[size_t(k)];
      }

      // Level-0 records [from, n0) into the averaging of level 1 and up, as FormRecord(0) feeds it.
      TDirectAccess::Row& up = da.rows_[1];
      for (int64_t b = from / kRecordsPerBlock; b * kRecordsPerBlock < n0; ++b) {
        const bool isTail = b == wholeBlocks;
        const uint8_t* records = isTail ? tailBlock.data() + 4 : nullptr;
        if (!isTail) {
          if (ReadRecords(0, start[0] + uint64_t(b) * B, block) != B) return Fail("Level0");
          records = block.data() + 4;
        }
        const uint32_t count = isTail ? tail : uint32_t(kRecordsPerBlock);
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
      // The break that Close would have made.
      da.latestTime_ = lastTime;
      da.closing_ = true;
      da.Break(0);
      da.closing_ = false;
      if (da.Damaged()) return Fail("запись в файлы уровней", true);

      // Mean sample period: the journal's mean covers the completed fragments, whose intervals
      // add up to the sum of their spans; the open fragment adds its own.
      double spans = 0;
      for (uint32_t f = 0; f < completed; ++f)
        spans += journal.Fragments[f].FragmentEnd - journal.Fragments[f].FragmentStart;
      const double intervals = h.MeanSamplePeriod > 0 ? std::nearbyint(spans / h.MeanSamplePeriod) : 0.0;
      da.intervalSum_ = spans + (lastTime - firstTime);
      da.intervalCount_ = int64_t(intervals) + (n0 - 1) * factor;
      endTime = std::max(endTime, lastTime);
    } else {
      // Nothing after the last completed fragment: the table the journal holds, ended.
      da.mode_ = TDirectAccess::Mode::Writing;
      for (int k = 0; k < kLevelCount; ++k) da.levels_[size_t(k)].recordCount = firstRecord[size_t(k)];
      double spans = 0;
      for (uint32_t f = 0; f < completed; ++f)
        spans += journal.Fragments[f].FragmentEnd - journal.Fragments[f].FragmentStart;
      da.intervalSum_ = spans;
      da.intervalCount_ = h.MeanSamplePeriod > 0 ? int64_t(std::nearbyint(spans / h.MeanSamplePeriod)) : 0;
    }

    // The recording's end is never before its last event (a pause whose samples all came before
    // it, a saved fragment's end).
    if (std::isfinite(endNotBefore)) endTime = std::max(endTime, endNotBefore);
    da.FillHeader(endTime);
    if (!CutToTable()) return Fail("обрезка файлов уровней", true);
    if (da.SyncLevels() != 0) return Fail("сброс файлов уровней на диск", true);
    const std::string tableName = std::filesystem::path(da.tableFileName_).filename().string();
    if (da.ReplaceFile(tableName, tableName + ".tmp", EncodeBreakTable(*da.table_), true) != 0)
      return Fail("запись таблицы фрагментов", true);
    if (const int rc = da.io_->Remove(journalPath); rc != 0 && rc != -ENOENT)
      return Fail("удаление журнала", true);
    da.io_->SyncFolder(directory);
    da.CloseFiles();
    da.mode_ = TDirectAccess::Mode::Closed;

    result.status = ChannelCompletion::kCompleted;
    result.fragmentCount = da.table_->Header.FragmentCount;
    result.recordsLevel0 = int32_t(da.table_->Header.RecordsPerLevel[0]);
    result.endTime = endTime;
    result.startTime = h.StartTime;
    DbgPrintf(1, kTag, "Канал дополнен: %s, фрагментов %u, записей %d (после журнала %lld) NKan=%d",
              directory.c_str(), result.fragmentCount, result.recordsLevel0, static_cast<long long>(n0),
              da.channel_);
    return result;
  }
};

namespace archive {

ChannelCompletionResult CompleteInterruptedChannel(const std::string& directory, int32_t factor,
                                                   int32_t channel, ArchiveFileIo* io, double endNotBefore) {
  TDirectAccess access(channel, 0, io);
  ChannelCompleter completer(access);
  return completer.Run(directory, factor, endNotBefore);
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
