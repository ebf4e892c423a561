/*
 * Converts an archive's break table between its byte form and FragmentTable. Encoding produces the
 * current layout, while decoding also accepts an older one, told apart by the size of the input.
 * DecodeBreakTable reads the header, derives record and block sizes from it, and then checks each
 * fragment against those sizes and against the fragment before it. The offsets of both layouts are
 * gathered in HeaderPlaces, so one decoding path serves both; the break records themselves have
 * the same form in either.
 */
#include "archive/level_format.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace archive {
namespace {

// Keeps the offset sums in DecodeBreakTable within 64 bits: a start of at most 2^62 plus a block
// span below 2^63 stays under 2^64.
constexpr uint64_t kLargestOffset = uint64_t(1) << 62;

// Where the break table's header fields lie: the current layout and the old one.
struct HeaderPlaces {
  uint32_t size;
  uint32_t componentKinds;
  // Both the number of kind bytes copied and the highest component count accepted for the layout.
  uint32_t componentSlots;
  uint32_t recordsPerLevel;
  uint32_t startTime;
  uint32_t endTime;
  uint32_t meanSamplePeriod;
  uint32_t fragmentCount;
};
constexpr HeaderPlaces kHeaderPlaces{kBreakTableHeaderSize,      offsets::kComponentKinds, kMaxComponents,
                                     offsets::kRecordsPerLevel,  offsets::kStartTime,      offsets::kEndTime,
                                     offsets::kMeanSamplePeriod, offsets::kFragmentCount};
constexpr HeaderPlaces kOldHeaderPlaces{kOldHeaderSize,
                                        offsets::kOldComponentKinds,
                                        kOldComponentSlots,
                                        offsets::kOldRecordsPerLevel,
                                        offsets::kOldStartTime,
                                        offsets::kOldEndTime,
                                        offsets::kOldMeanSamplePeriod,
                                        offsets::kOldFragmentCount};

// Writes one value per level, width bytes apart; width must equal the number of bytes put writes,
// or neighbouring values overlap or leave gaps.
template <typename T, typename Put>
void PutArray(uint8_t* p, const std::array<T, kLevelCount>& values, size_t width, Put put) {
  for (int i = 0; i < kLevelCount; ++i) put(p + i * width, values[i]);
}

}  // namespace

// Writes into a buffer the caller provides, with room for kBreakRecordSize bytes.
// DecodeBreakRecord reads the same offsets and widths, so a change to one needs the same change in
// the other.
void EncodeBreakRecord(const BreakRecord& r, uint8_t* out) {
  using namespace offsets;
  PutF64(out + kFragmentStart, r.FragmentStart);
  PutF64(out + kFragmentEnd, r.FragmentEnd);
  PutArray(out + kStartOffset, r.StartOffset, 8, PutU64);
  PutArray(out + kLastBlockOffset, r.LastBlockOffset, 8, PutU64);
  PutArray(out + kBlockSize, r.BlockSize, 4, PutU32);
  PutArray(out + kLastBlockSize, r.LastBlockSize, 4, PutU32);
  PutArray(out + kFirstRecord, r.FirstRecord, 4, PutI32);
  PutArray(out + kLastRecord, r.LastRecord, 4, PutI32);
  PutArray(out + kBlocksWritten, r.BlocksWritten, 4, PutU32);
  PutU32(out + kBreakKind, r.BreakKind);
}

// Only unpacks the fields; the consistency checks are in DecodeBreakTable, which has the
// neighbouring record and the block size at hand.
BreakRecord DecodeBreakRecord(const uint8_t* in) {
  using namespace offsets;
  BreakRecord r;
  r.FragmentStart = GetF64(in + kFragmentStart);
  r.FragmentEnd = GetF64(in + kFragmentEnd);
  for (int i = 0; i < kLevelCount; ++i) {
    r.StartOffset[i] = GetU64(in + kStartOffset + 8 * i);
    r.LastBlockOffset[i] = GetU64(in + kLastBlockOffset + 8 * i);
    r.BlockSize[i] = GetU32(in + kBlockSize + 4 * i);
    r.LastBlockSize[i] = GetU32(in + kLastBlockSize + 4 * i);
    r.FirstRecord[i] = GetI32(in + kFirstRecord + 4 * i);
    r.LastRecord[i] = GetI32(in + kLastRecord + 4 * i);
    r.BlocksWritten[i] = GetU32(in + kBlocksWritten + 4 * i);
  }
  r.BreakKind = GetU32(in + kBreakKind);
  return r;
}

std::vector<uint8_t> EncodeBreakTable(const FragmentTable& table) {
  using namespace offsets;
  const BreakTableHeader& h = table.Header;
  // The count is capped before it sizes the buffer, and the capped count is what goes into the
  // header. DecodeBreakTable requires count and size to agree exactly.
  const uint32_t count =
      h.FragmentCount > uint32_t(kMaxFragments) ? uint32_t(kMaxFragments) : h.FragmentCount;
  // Zero filled, so bytes no field covers come out the same every time.
  std::vector<uint8_t> out(kBreakTableHeaderSize + size_t(count) * kBreakRecordSize, 0);
  uint8_t* p = out.data();
  PutU32(p + kComponentCount, h.ComponentCount);
  std::memcpy(p + kComponentKinds, h.ComponentKinds.data(), kMaxComponents);
  for (int i = 0; i < kLevelCount; ++i) PutU32(p + kRecordsPerLevel + 4 * i, h.RecordsPerLevel[i]);
  PutF64(p + kStartTime, h.StartTime);
  PutF64(p + kEndTime, h.EndTime);
  PutF64(p + kMeanSamplePeriod, h.MeanSamplePeriod);
  PutU32(p + kFragmentCount, count);
  for (uint32_t f = 0; f < count; ++f) {
    EncodeBreakRecord(table.Fragments[f], p + kBreakTableHeaderSize + f * kBreakRecordSize);
  }
  return out;
}

bool DecodeBreakTable(std::span<const uint8_t> bytes, FragmentTable& table, TableLayout& layout,
                      const char*& reason) {
  using namespace offsets;
  // Both outputs are reset first, so nothing from an earlier call survives. After a false return
  // they may hold the part read so far and should not be used; reason is set only in that case.
  table = FragmentTable{};
  layout = TableLayout{};
  const size_t size = bytes.size();
  const uint8_t* p = bytes.data();
  BreakTableHeader& h = table.Header;
  // The size tells the layout: the current header, or the old one of eight component slots.
  const auto fits = [size](uint32_t header) {
    // The size comparison comes first because the unsigned subtraction would wrap for input
    // shorter than the header.
    return size >= header && (size - header) % kBreakRecordSize == 0;
  };
  if (!fits(kBreakTableHeaderSize) && !fits(kOldHeaderSize)) {
    reason = "size";
    return false;
  }
  // If a size suits both layouts, the current one is chosen.
  layout.old = !fits(kBreakTableHeaderSize);
  const HeaderPlaces& at = layout.old ? kOldHeaderPlaces : kHeaderPlaces;
  const uint32_t headerSize = at.size;
  h.ComponentCount = GetU32(p + kComponentCount);
  // The length comes from the layout, not from ComponentCount, which has not been checked yet.
  // Under the old layout the slots beyond its own keep their initial values.
  std::memcpy(h.ComponentKinds.data(), p + at.componentKinds, at.componentSlots);
  for (int i = 0; i < kLevelCount; ++i) h.RecordsPerLevel[i] = GetU32(p + at.recordsPerLevel + 4 * i);
  h.StartTime = GetF64(p + at.startTime);
  h.EndTime = GetF64(p + at.endTime);
  h.MeanSamplePeriod = GetF64(p + at.meanSamplePeriod);
  h.FragmentCount = GetU32(p + at.fragmentCount);
  if (h.ComponentCount < 1 || h.ComponentCount > at.componentSlots) {
    reason = "component count";
    return false;
  }
  // Computed only after the component count has passed its range check, since the current record
  // size depends on it. The old layout has fixed sizes.
  layout.recordSize = layout.old ? kOldRecordSize : RecordSizeFor(h.ComponentCount);
  layout.blockSize = layout.old ? kOldBlockSize : BlockSizeFor(layout.recordSize);
  // The cap bounds the indexing of Fragments below. The size test then demands exactly the
  // announced records: a header announcing 2 with bytes for 3 is refused.
  if (h.FragmentCount > uint32_t(kMaxFragments) ||
      headerSize + size_t(h.FragmentCount) * kBreakRecordSize != size) {
    reason = "fragment count";
    return false;
  }
  for (uint32_t n : h.RecordsPerLevel) {
    // Record numbers in the break records are signed 32-bit, so a larger count could not be
    // matched by them.
    if (n > uint32_t(std::numeric_limits<int32_t>::max())) {
      reason = "record count";
      return false;
    }
  }
  // NaN and infinities are refused here; a NaN would also slip past the comparison with zero.
  if (!std::isfinite(h.StartTime) || !std::isfinite(h.EndTime) || !std::isfinite(h.MeanSamplePeriod) ||
      h.MeanSamplePeriod < 0) {
    reason = "times";
    return false;
  }
  const uint32_t R = layout.recordSize;
  const uint32_t B = layout.blockSize;
  for (uint32_t f = 0; f < h.FragmentCount; ++f) {
    BreakRecord& r = table.Fragments[f];
    r = DecodeBreakRecord(p + headerSize + f * kBreakRecordSize);
    if (!std::isfinite(r.FragmentStart) || !std::isfinite(r.FragmentEnd)) {
      reason = "fragment times";
      return false;
    }
    for (int L = 0; L < kLevelCount; ++L) {
      // Widened to 64 bits so that last - first + 1 cannot overflow for a range of 0 to the
      // largest int32.
      const int64_t first = r.FirstRecord[L];
      const int64_t last = r.LastRecord[L];
      // Numbers must rise from fragment to fragment at each level, though gaps are allowed: after
      // a last record of 99 the next may start at 100 or 150, not at 99. Each range holds at least
      // one record.
      if (first < 0 || last < first || (f > 0 && first <= table.Fragments[f - 1].LastRecord[L])) {
        reason = "record numbers";
        return false;
      }
      const uint64_t records = uint64_t(last - first + 1);
      // Rounds up. With N records to a block, N records give one block and N + 1 give two. There
      // is at least one record, so blocks - 1 below cannot wrap.
      const uint64_t blocks = (records + kRecordsPerBlock - 1) / kRecordsPerBlock;
      const uint64_t tail = records % kRecordsPerBlock;
      // A full last block takes the whole block size B; a partial one ends after its records, so a
      // tail of 3 gives 4 + 3 * R bytes.
      const uint64_t expectedLastSize = tail == 0 ? B : 4 + tail * R;
      // The start is bounded before it enters the sum. All blocks before the last are B bytes
      // apart, so three blocks put the last one at start + 2 * B.
      if (r.StartOffset[L] > kLargestOffset || r.LastBlockOffset[L] != r.StartOffset[L] + (blocks - 1) * B ||
          r.LastBlockSize[L] != expectedLastSize) {
        reason = "block offsets";
        return false;
      }
      if (f > 0) {
        const BreakRecord& prev = table.Fragments[f - 1];
        // A fragment may begin right where the previous one's last block ends, or later, but may
        // not overlap it. The previous record has already passed these checks, so its sum cannot
        // wrap.
        if (r.StartOffset[L] < prev.LastBlockOffset[L] + prev.LastBlockSize[L]) {
          reason = "block offsets";
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace archive
