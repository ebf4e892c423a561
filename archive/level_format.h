// The on-disk layout of a recorded channel: level records and blocks, and the fragment table
// "BreakTable", with its codec. All numbers are little-endian.
//
// BreakTable = header (96 bytes) + FragmentCount x BreakRecord (308 bytes), at most 100.
// The older layout (read, never written) has a 72-byte header with eight kind bytes and level
// records of a fixed 44 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/byte_image.h"

namespace archive {

constexpr int kLevelCount = 8;
constexpr int kMaxComponents = 32;
constexpr int kRecordsPerBlock = 100;
constexpr int kMaxFragments = 100;

constexpr uint32_t kBreakTableHeaderSize = 96;
constexpr uint32_t kBreakRecordSize = 308;
constexpr uint32_t kBreakTableMaxSize = kBreakTableHeaderSize + kMaxFragments * kBreakRecordSize;  // 30,896

constexpr uint32_t kOldHeaderSize = 72;
constexpr int kOldComponentSlots = 8;
constexpr uint32_t kOldRecordSize = 44;
constexpr uint32_t kOldBlockSize = 4 + kRecordsPerBlock * kOldRecordSize;  // 4,404

constexpr uint8_t kRawComponentKind = 2;  // stored unaveraged: the raw value of the group's last sample

constexpr uint32_t RecordSizeFor(uint32_t componentCount) {
  return 12 + 4 * componentCount;
}
constexpr uint32_t BlockSizeFor(uint32_t recordSize) {
  return 4 + kRecordsPerBlock * recordSize;
}
constexpr uint32_t kMaxBlockSize = BlockSizeFor(RecordSizeFor(kMaxComponents));  // 14,004

// Little-endian field access: the shared byte codec, under the names the archive code uses.
using byte_image::GetF32;
using byte_image::GetF64;
using byte_image::GetI32;
using byte_image::GetU32;
using byte_image::GetU64;
using byte_image::PutF32;
using byte_image::PutF64;
using byte_image::PutI32;
using byte_image::PutU32;
using byte_image::PutU64;

}  // namespace archive

// Header of the fragment table, as held in memory (always in the current form).
struct BreakTableHeader {
  uint32_t ComponentCount = 0;
  std::array<uint8_t, archive::kMaxComponents> ComponentKinds{};
  std::array<uint32_t, archive::kLevelCount> RecordsPerLevel{};
  double StartTime = 0;
  double EndTime = 0;
  double MeanSamplePeriod = 0;
  uint32_t FragmentCount = 0;
};

// One fragment between two breaks.
struct BreakRecord {
  double FragmentStart = 0;
  double FragmentEnd = 0;
  std::array<uint64_t, archive::kLevelCount> StartOffset{};
  std::array<uint64_t, archive::kLevelCount> LastBlockOffset{};
  std::array<uint32_t, archive::kLevelCount> BlockSize{};
  std::array<uint32_t, archive::kLevelCount> LastBlockSize{};
  std::array<int32_t, archive::kLevelCount> FirstRecord{};
  std::array<int32_t, archive::kLevelCount> LastRecord{};
  std::array<uint32_t, archive::kLevelCount> BlocksWritten{};
  uint32_t BreakKind = 0;
};

namespace archive {

struct FragmentTable {
  BreakTableHeader Header;
  std::array<BreakRecord, kMaxFragments> Fragments{};
};

// Field offsets of the stored forms.
namespace offsets {
constexpr uint32_t kComponentCount = 0, kComponentKinds = 4, kRecordsPerLevel = 36, kStartTime = 68,
                   kEndTime = 76, kMeanSamplePeriod = 84, kFragmentCount = 92;
constexpr uint32_t kOldComponentKinds = 4, kOldRecordsPerLevel = 12, kOldStartTime = 44, kOldEndTime = 52,
                   kOldMeanSamplePeriod = 60, kOldFragmentCount = 68;
constexpr uint32_t kFragmentStart = 0, kFragmentEnd = 8, kStartOffset = 16, kLastBlockOffset = 80,
                   kBlockSize = 144, kLastBlockSize = 176, kFirstRecord = 208, kLastRecord = 240,
                   kBlocksWritten = 272, kBreakKind = 304;
}  // namespace offsets

void EncodeBreakRecord(const BreakRecord& record, uint8_t* out);  // 308 bytes
BreakRecord DecodeBreakRecord(const uint8_t* in);
// Header and the first header.FragmentCount records (at most 100), in the current layout.
std::vector<uint8_t> EncodeBreakTable(const FragmentTable& table);

// What a stored table says about its level files.
struct TableLayout {
  bool old = false;         // the older layout
  uint32_t recordSize = 0;  // bytes of one level record
  uint32_t blockSize = 0;   // bytes of a full block
};

// Decodes and checks a whole stored table of either layout. False, with a short reason, for a
// table that cannot be trusted: a size that fits neither layout, a fragment count that disagrees
// with the size or exceeds 100, a component count outside 1..32 (1..8 in the older layout),
// record counts over 2^31 - 1, times or a mean sample period that are not finite (or a
// negative period), and fragments whose record numbers, block offsets or block sizes do not
// agree with each other.
bool DecodeBreakTable(std::span<const uint8_t> bytes, FragmentTable& table, TableLayout& layout,
                      const char*& reason);

}  // namespace archive
