// TDirectAccess: the reader's cursors and time searches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "archive/direct_access.h"
#include "foundation/dbg_print.h"

using namespace archive;

const uint8_t* TDirectAccess::RecordAt(const Level& level, uint32_t index) const {
  return level.data + 4 + static_cast<size_t>(index) * recordSize_;
}

LevelRecordView TDirectAccess::CurrentRecord(int level) const {
  if (level < 0 || level >= kLevelCount || levels_[level].data == nullptr ||
      levels_[level].block.size() < 4 + size_t(recordSize_))
    return {};
  const Level& lv = levels_[level];
  const uint32_t slots = oldLayout_ ? uint32_t(kOldComponentSlots) : componentCount_;
  return LevelRecordView(RecordAt(lv, lv.placed ? lv.currentIndex : 0), slots, oldLayout_);
}

// The first record from `from` on at which Next reports an end: the fragment's last record or a
// record at the recording's end time; the block's record count when there is none.
uint32_t TDirectAccess::EndIndexFrom(const Level& lv, int level, uint32_t from) const {
  // The block's records are numbered on from its first: the fragment's last record is found by
  // its index, and only the records before it are looked at for the end time (a tight pass over
  // the block; the exports walk every block of level 0 through here).
  const int64_t lastIndex = int64_t(table_->Fragments[lv.fragment].LastRecord[level]) - lv.firstNumber;
  uint32_t end = from;
  if (lastIndex > int64_t(from)) end = std::max(from, uint32_t(std::min<int64_t>(lastIndex, lv.records)));
  const double endTime = table_->Header.EndTime;
  const uint8_t* p = RecordAt(lv, from);
  for (uint32_t i = from; i < end; ++i, p += recordSize_)
    if (GetF64(p) == endTime) return i;
  return end;
}

uint32_t TDirectAccess::RunLength(const Level& lv, int level) const {
  if (!lv.placed) return 0;
  // The end found when the block was loaded, unless the cursor has gone past it.
  const uint32_t end =
      lv.endIndex > lv.currentIndex ? lv.endIndex : EndIndexFrom(lv, level, lv.currentIndex + 1);
  return end - lv.currentIndex;
}

LevelRecordRun TDirectAccess::CurrentRun(int level) const {
  if (!ReadingLevel(level)) return {};
  const Level& lv = levels_[level];
  const uint32_t count = RunLength(lv, level);
  if (count == 0) return {};
  const uint32_t slots = oldLayout_ ? uint32_t(kOldComponentSlots) : componentCount_;
  return LevelRecordRun{RecordAt(lv, lv.currentIndex), count, recordSize_, slots, oldLayout_};
}

int32_t TDirectAccess::Forward(int level, uint32_t count, BreakInfo* info) {
  if (!ReadingLevel(level)) return kReadError;
  Level& lv = levels_[level];
  int32_t result = kDone;
  while (count > 0 && result == kDone) {
    // Within the run a step of Next only moves the cursor; the last step is Next's own.
    const uint32_t run = RunLength(lv, level);
    if (run > 1) {
      const uint32_t steps = std::min(count - 1, run - 1);
      lv.current += int32_t(steps);
      lv.currentIndex += steps;
      count -= steps;
    }
    result = Next(level, info);
    --count;
  }
  return result;
}

double TDirectAccess::CurrentTime(int level) const {
  return CurrentRecord(level).Time();
}

int32_t TDirectAccess::CurrentNumber(int level) const {
  return CurrentRecord(level).Number();
}

// The block in memory into the level's own buffer, when it lies in the run read ahead, before that
// run is read over.
void TDirectAccess::KeepBlock(Level& lv) {
  if (lv.data == nullptr || lv.data == lv.block.data()) return;
  std::memcpy(lv.block.data(), lv.data, blockSize_);
  lv.data = lv.block.data();
}

// Reads the block at `offset`: into the level's spare block, or (a walk from block to block: this
// block starts where the last one read ended) as the first of up to kReadAheadBlocks whole blocks
// read in one call, the next ones then taken from memory where they lie (a run small enough to
// stay in the cache until the walk has used it). `bytes` is where the block is. Only blocks wholly
// within the records the table knows of, which the writer no longer changes, are read ahead
// (wholeBlocksAfter: how many follow this one).
int32_t TDirectAccess::ReadBlock(Level& lv, uint64_t offset, uint32_t wholeBlocksAfter, uint32_t& got,
                                 bool& fromAhead, const uint8_t*& bytes) {
  constexpr uint32_t kReadAheadBlocks = 32;
  fromAhead = false;
  bytes = lv.spare.data();
  const uint64_t next = lv.nextOffset;
  lv.nextOffset = offset + blockSize_;
  if (offset >= lv.aheadOffset && offset + blockSize_ <= lv.aheadOffset + lv.ahead.size()) {
    bytes = lv.ahead.data() + (offset - lv.aheadOffset);
    got = blockSize_;
    fromAhead = true;
    return 0;
  }
  const uint32_t run = std::min(kReadAheadBlocks, wholeBlocksAfter + 1);
  if (offset != next || run < 2) {
    KeepBlock(lv);
    lv.ahead.clear();
    return ReadBuffer(lv.fileName, lv.fd, lv.spare.data(), blockSize_, got, offset);
  }
  KeepBlock(lv);  // the run is read over the one before
  lv.ahead.resize(size_t(run) * blockSize_);
  uint32_t read = 0;
  if (const int32_t rc =
          ReadBuffer(lv.fileName, lv.fd, lv.ahead.data(), uint32_t(lv.ahead.size()), read, offset);
      rc != 0) {
    lv.ahead.clear();
    return rc;
  }
  fromAhead = true;
  if (read < blockSize_) {
    // Not one whole block: the bytes read are checked as the block (and read once more on their own).
    got = read;
    std::memcpy(lv.spare.data(), lv.ahead.data(), read);
    lv.ahead.clear();
    return 0;
  }
  lv.ahead.resize(read - read % blockSize_);
  lv.aheadOffset = offset;
  got = blockSize_;
  bytes = lv.ahead.data();
  return 0;
}

// Reads the block of `fragment` that holds `record` and makes that record current. The block is
// read beside the one in memory and taken only when it is sound, so a failure leaves the cursor
// where it was.
int32_t TDirectAccess::LoadBlock(int level, uint32_t fragment, int32_t record) {
  Level& lv = levels_[level];
  const BreakRecord& fr = table_->Fragments[fragment];
  if (record < fr.FirstRecord[level] || record > fr.LastRecord[level]) return kReadError;
  const int64_t relative = int64_t(record) - fr.FirstRecord[level];
  const int64_t blockIndex = relative / kRecordsPerBlock;
  const uint64_t offset = fr.StartOffset[level] + uint64_t(blockIndex) * blockSize_;
  const int64_t wholeBlocks = (int64_t(fr.LastRecord[level]) - fr.FirstRecord[level] + 1) / kRecordsPerBlock;
  const auto wholeAfter = uint32_t(std::clamp<int64_t>(wholeBlocks - blockIndex - 1, 0, INT32_MAX));
  uint32_t got = 0;
  bool fromAhead = false;
  const uint8_t* bytes = nullptr;
  if (ReadBlock(lv, offset, wholeAfter, got, fromAhead, bytes) != 0) return kReadError;

  const int64_t blockFirst = fr.FirstRecord[level] + blockIndex * kRecordsPerBlock;
  const int64_t expected =
      std::min<int64_t>(kRecordsPerBlock, int64_t(fr.LastRecord[level]) - blockFirst + 1);
  const uint32_t index = uint32_t(relative % kRecordsPerBlock);
  uint32_t records = 0;
  auto check = [&]() -> const char* {
    if (got < 4) return "no block";
    const uint32_t count = GetU32(bytes);
    records = count / recordSize_;
    if (count % recordSize_ != 0 || int64_t(records) != expected || uint64_t(count) + 4 > got)
      return "byte count";
    const uint32_t slots = oldLayout_ ? uint32_t(kOldComponentSlots) : componentCount_;
    const LevelRecordView first(bytes + 4, slots, oldLayout_);
    const LevelRecordView last(bytes + 4 + size_t(records - 1) * recordSize_, slots, oldLayout_);
    if (first.Number() != blockFirst || int64_t(last.Number()) != blockFirst + records - 1)
      return "record numbers";
    return nullptr;
  };
  const char* problem = check();
  if (problem != nullptr && fromAhead) {
    // A block read ahead that proves unsound is read once more on its own before it is refused.
    KeepBlock(lv);
    lv.ahead.clear();
    bytes = lv.spare.data();
    if (ReadBuffer(lv.fileName, lv.fd, lv.spare.data(), blockSize_, got, offset) != 0) return kReadError;
    problem = check();
  }
  if (problem != nullptr) {
    DbgPrintf(logFlag_, "TDirectAccess::LoadBlock", "Искажение блока в файле %s (%s) Offset=%llu NKan=%d",
              lv.fileName.c_str(), problem, static_cast<unsigned long long>(offset), channel_);
    return kReadError;
  }
  if (bytes == lv.spare.data()) {
    lv.block.swap(lv.spare);
    bytes = lv.block.data();
  }
  lv.data = bytes;
  lv.placed = true;
  lv.fragment = fragment;
  lv.records = records;
  const uint32_t slots = oldLayout_ ? uint32_t(kOldComponentSlots) : componentCount_;
  const LevelRecordView first(RecordAt(lv, 0), slots, oldLayout_);
  const LevelRecordView last(RecordAt(lv, records - 1), slots, oldLayout_);
  lv.firstNumber = first.Number();
  lv.firstTime = first.Time();
  lv.lastNumber = last.Number();
  lv.lastTime = last.Time();
  lv.current = record;
  lv.currentIndex = index;
  lv.endIndex = EndIndexFrom(lv, level, 0);
  currentFragment_ = fragment;
  return kDone;
}

int32_t TDirectAccess::First(int level) {
  if (!ReadingLevel(level)) return kReadError;
  if (table_->Header.FragmentCount == 0) return kDone;  // nothing to place on
  return LoadBlock(level, 0, table_->Fragments[0].FirstRecord[level]);
}

int32_t TDirectAccess::Next(int level, BreakInfo* info) {
  if (!ReadingLevel(level)) return kReadError;
  Level& lv = levels_[level];
  if (!lv.placed) return kEndOfData;
  const uint32_t count = table_->Header.FragmentCount;
  int32_t result = kDone;
  const int64_t next = int64_t(lv.current) + 1;
  if (next > lv.lastNumber) {
    uint32_t fragment = lv.fragment;
    int32_t target = int32_t(std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
    if (next > table_->Fragments[fragment].LastRecord[level]) {
      if (fragment + 1 >= count) return kEndOfData;
      ++fragment;
      target = table_->Fragments[fragment].FirstRecord[level];
    }
    if (const int32_t rc = LoadBlock(level, fragment, target); rc != kDone) return rc;
  } else {
    lv.current = int32_t(next);
    ++lv.currentIndex;
    if (CurrentTime(level) == table_->Header.EndTime) result = kEndOfData;
  }
  // The end of the fragment the cursor now stands in (a fragment of one record is reported on
  // the move that enters it).
  const BreakRecord& fr = table_->Fragments[lv.fragment];
  if (lv.current == fr.LastRecord[level]) {
    result = kFragmentEnd;
    if (info != nullptr) {
      info->FragmentEnd = fr.FragmentEnd;
      info->BreakKind = fr.BreakKind;
      info->NextStart =
          lv.fragment + 1 < count ? table_->Fragments[lv.fragment + 1].FragmentStart : table_->Header.EndTime;
    }
  }
  return result;
}

int32_t TDirectAccess::Prev(int level) {
  if (!ReadingLevel(level)) return kReadError;
  Level& lv = levels_[level];
  if (!lv.placed || lv.current <= 0) return kAtStart;
  const int32_t prev = lv.current - 1;
  if (prev < lv.firstNumber) {
    uint32_t fragment = lv.fragment;
    int32_t target = prev;
    if (prev < table_->Fragments[fragment].FirstRecord[level]) {
      if (fragment == 0) return kAtStart;
      --fragment;
      target = table_->Fragments[fragment].LastRecord[level];
    }
    return LoadBlock(level, fragment, target);
  }
  lv.current = prev;
  --lv.currentIndex;
  return kDone;
}

int32_t TDirectAccess::GoToRecord(int level, int32_t record) {
  if (!ReadingLevel(level)) return kReadError;
  const int32_t total = RecordsPerLevel(level);
  if (total <= 0) return kNotFound;
  if (record > total - 1) record = total - 1;
  if (record < 0) record = 0;
  const uint32_t count = table_->Header.FragmentCount;
  for (uint32_t f = 0; f < count; ++f) {
    const BreakRecord& fr = table_->Fragments[f];
    if (record < fr.FirstRecord[level] || record > fr.LastRecord[level]) continue;
    Level& lv = levels_[level];
    if (lv.placed && lv.fragment == f && record >= lv.firstNumber && record <= lv.lastNumber) {
      lv.current = record;
      lv.currentIndex = uint32_t(record - lv.firstNumber);
      currentFragment_ = f;
      return kDone;
    }
    return LoadBlock(level, f, record);
  }
  return kNotFound;
}

// Whole record periods in a time span, rounded to the nearest (halves to even) and kept within
// 0..most; 0 when the period is unknown (a recording without two samples in a fragment).
int32_t TDirectAccess::StepsFor(double span, double period, int32_t most) const {
  if (!(period > 0) || most <= 0) return 0;
  const double steps = std::nearbyint(span / period);
  if (!(steps > 0)) return 0;
  return steps >= double(most) ? most : int32_t(steps);
}

int32_t TDirectAccess::GoAndTake(int level, int32_t record, int32_t& number) {
  const int32_t rc = GoToRecord(level, record);
  if (rc > kAtStart) return rc;
  number = CurrentNumber(level);
  return rc;
}

int32_t TDirectAccess::FindInFragment(int level, uint32_t fragment, double t, int32_t& number, bool& inGap) {
  const BreakRecord& fr = table_->Fragments[fragment];
  const double period = RecordPeriod(level);
  const int32_t k = StepsFor(t - fr.FragmentStart, period, fr.LastRecord[level] - fr.FirstRecord[level]);
  int32_t rc = GoToRecord(level, fr.FirstRecord[level] + k);
  if (rc != kDone) return rc;
  double tc = CurrentTime(level);
  if (std::fabs(tc - t) >= period / 2) {
    const Level& lv = levels_[level];
    if (t <= tc) {
      while (t < tc && lv.current > fr.FirstRecord[level]) {
        rc = Prev(level);
        if (rc == kAtStart) break;
        if (rc != kDone) return rc;
        tc = CurrentTime(level);
      }
    } else {
      while (tc < t && lv.current < fr.LastRecord[level]) {
        rc = Next(level, nullptr);
        if (rc == kEndOfData || rc == kFragmentEnd) break;
        if (rc != kDone) return rc;
        tc = CurrentTime(level);
      }
    }
  }
  number = CurrentNumber(level);
  inGap = false;
  return kDone;
}

int32_t TDirectAccess::FindRandomTimeInFile(int level, double t, int32_t& number, bool& inGap) {
  if (!ReadingLevel(level)) return kReadError;
  const BreakTableHeader& h = table_->Header;
  const double S = h.StartTime;
  const double E = h.EndTime;
  const double P = h.MeanSamplePeriod;
  if (t <= S) {
    inGap = S - t > P;
    number = 0;
    return GoToRecord(level, 0);
  }
  if (t >= E) {
    inGap = t - E > P;
    number = RecordsPerLevel(level) - 1;
    return GoToRecord(level, number);
  }
  const Level& lv = levels_[level];
  if (lv.placed && lv.firstTime <= t && t <= lv.lastTime) {
    inGap = false;
    const int32_t k = StepsFor(t - lv.firstTime, RecordPeriod(level), RecordsPerLevel(level));
    const int32_t target =
        int32_t(std::min<int64_t>(int64_t(lv.firstNumber) + k, std::numeric_limits<int32_t>::max()));
    const int32_t rc = GoToRecord(level, target);
    if (rc < kReadError) number = CurrentNumber(level);
    return rc;
  }
  const uint32_t count = h.FragmentCount;
  double previousEnd = S;
  for (uint32_t f = 0; f < count; ++f) {
    const BreakRecord& fr = table_->Fragments[f];
    if (fr.FragmentStart <= t && t <= fr.FragmentEnd) return FindInFragment(level, f, t, number, inGap);
    if (t < fr.FragmentStart) {
      inGap = true;
      const int32_t target = t - previousEnd <= fr.FragmentStart - t
                                 ? (f == 0 ? 0 : table_->Fragments[f - 1].LastRecord[level])
                                 : fr.FirstRecord[level];
      return GoAndTake(level, target, number);
    }
    if (f + 1 == count && t > fr.FragmentEnd) {
      inGap = true;
      return GoAndTake(level, fr.LastRecord[level], number);
    }
    previousEnd = fr.FragmentEnd;
  }
  return kNotFound;
}

int32_t TDirectAccess::FindNearestRecord(int level, double t, int32_t& number) {
  if (!ReadingLevel(level)) return kReadError;
  const BreakTableHeader& h = table_->Header;
  if (t <= h.StartTime) {
    number = 0;
    return GoToRecord(level, 0);
  }
  if (t >= h.EndTime) {
    number = RecordsPerLevel(level) - 1;
    return GoToRecord(level, number);
  }
  double previousEnd = h.StartTime;
  for (uint32_t f = 0; f < h.FragmentCount; ++f) {
    const BreakRecord& fr = table_->Fragments[f];
    if (t < fr.FragmentStart) {
      const int32_t target = t - previousEnd <= fr.FragmentStart - t
                                 ? (f == 0 ? 0 : table_->Fragments[f - 1].LastRecord[level])
                                 : fr.FirstRecord[level];
      return GoAndTake(level, target, number);
    }
    if (t <= fr.FragmentEnd) {
      return GoAndTake(
          level, fr.FragmentEnd - t <= t - fr.FragmentStart ? fr.LastRecord[level] : fr.FirstRecord[level],
          number);
    }
    previousEnd = fr.FragmentEnd;
  }
  return kNotFound;
}
