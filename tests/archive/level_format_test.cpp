/*
 * Pins the stored bytes of the break table and the sample record, and the conditions under which
 * DecodeBreakTable refuses a table. TwoFragments supplies a consistent table; the tests encode it
 * and then inspect the bytes, decode them, or damage them first. Offsets are spelled out as
 * numbers, so a change made to encoder and decoder alike still fails here. A table is a 96-byte
 * header followed by 308 bytes for each fragment, and an older form with a 72-byte header must
 * remain readable.
 */
#include "archive/level_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "archive/direct_access.h"

using namespace archive;

namespace {

// A table of two consistent fragments of two components (record 20 bytes, block 2,004 bytes).
FragmentTable TwoFragments() {
  FragmentTable t;
  BreakTableHeader& h = t.Header;
  h.ComponentCount = 2;
  h.ComponentKinds[0] = 1;
  h.ComponentKinds[1] = 2;
  // This slot lies beyond the two components in use; it is filled to show that all 32 kinds are
  // stored, the last at byte 4 + 31 = 35.
  h.ComponentKinds[31] = 0x5A;
  // These totals are not held against the fragments: level 1 says 150 where the two fragments
  // together have 2 records, and the table still decodes.
  for (int k = 0; k < kLevelCount; ++k) h.RecordsPerLevel[k] = 300u >> k;
  h.StartTime = 1.5;
  h.EndTime = 99.25;
  h.MeanSamplePeriod = 0.0002;
  h.FragmentCount = 2;
  const uint32_t B = BlockSizeFor(RecordSizeFor(2));
  for (uint32_t f = 0; f < 2; ++f) {
    BreakRecord& r = t.Fragments[f];
    r.FragmentStart = 2.0 + f * 50;
    r.FragmentEnd = 40.0 + f * 50;
    r.BreakKind = f == 0 ? 12 : 0;
    for (int k = 0; k < kLevelCount; ++k) {
      const int32_t records = k == 0 ? 150 : 1;  // 150 records: a full block and a short one
      // The second fragment begins where the first one's last block ends, so fragment 0 must be
      // filled in first. At level 0 that is 2004 + 1004 = 3008, and record numbers go on from 149
      // to 150.
      r.StartOffset[k] = f == 0 ? 0 : t.Fragments[0].LastBlockOffset[k] + t.Fragments[0].LastBlockSize[k];
      r.FirstRecord[k] = f == 0 ? 0 : t.Fragments[0].LastRecord[k] + 1;
      r.LastRecord[k] = r.FirstRecord[k] + records - 1;
      // Rounds up at 100 records to a block: (150 + 99) / 100 = 2.
      const uint32_t blocks = (records + 99) / 100;
      r.LastBlockOffset[k] = r.StartOffset[k] + (blocks - 1) * B;
      // A remainder of zero means a full block, not an empty one. For 150 records the last block
      // holds 50: 4 + 50 * 20 = 1004 bytes.
      r.LastBlockSize[k] = records % 100 == 0 ? B : 4 + (records % 100) * RecordSizeFor(2);
      r.BlockSize[k] = B;
      r.BlocksWritten[k] = blocks;
    }
  }
  return t;
}

}  // namespace

TEST(LevelFormat, SizesOfTheStoredForms) {
  // A record takes 12 bytes plus 4 for each component, and a block 4 bytes plus 100 records. With
  // 32 components that makes 140 and 14004, the largest block; the largest table is 96 + 100 *
  // 308.
  EXPECT_EQ(RecordSizeFor(1), 16u);
  EXPECT_EQ(RecordSizeFor(8), 44u);
  EXPECT_EQ(BlockSizeFor(RecordSizeFor(8)), 4404u);
  EXPECT_EQ(kMaxBlockSize, 14004u);
  EXPECT_EQ(kBreakTableMaxSize, 30896u);
  EXPECT_EQ(EncodeBreakTable(TwoFragments()).size(), 96u + 2 * 308u);
}

TEST(LevelFormat, HeaderAndFragmentFieldsSitAtTheirOffsets) {
  FragmentTable t = TwoFragments();
  BreakRecord& r = t.Fragments[1];
  // Each field gets its own base and each level its own step, so a swapped field or level shows
  // up. The values contradict one another as a table, which is harmless here because
  // DecodeBreakRecord reads a single record without DecodeBreakTable's checks.
  for (int k = 0; k < kLevelCount; ++k) {
    r.StartOffset[k] = 0x0000000500000000ull + k;  // past 4 GiB: offsets are 64-bit
    r.LastBlockOffset[k] = 0x0000000600000000ull + k;
    r.BlockSize[k] = 0x1000 + k;
    r.LastBlockSize[k] = 0x2000 + k;
    r.FirstRecord[k] = 0x3000 + k;
    r.LastRecord[k] = -1 - k;
    r.BlocksWritten[k] = 0x4000 + k;
  }
  r.BreakKind = 0xA1B2C3D4;
  const std::vector<uint8_t> b = EncodeBreakTable(t);
  EXPECT_EQ(GetU32(&b[0]), 2u);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[5], 2);
  EXPECT_EQ(b[35], 0x5A);
  for (int k = 0; k < kLevelCount; ++k) EXPECT_EQ(GetU32(&b[36 + 4 * k]), 300u >> k);
  EXPECT_EQ(GetF64(&b[68]), 1.5);
  EXPECT_EQ(GetF64(&b[76]), 99.25);
  EXPECT_EQ(GetF64(&b[84]), 0.0002);
  EXPECT_EQ(GetU32(&b[92]), 2u);
  // Looking at the second record also proves the 308-byte stride. Each field stores its eight
  // levels side by side: two times take 16 bytes, two arrays of 64-bit offsets 128, five arrays of
  // 32-bit numbers 160, which puts BreakKind at 304.
  const uint8_t* p = &b[96 + 308];
  EXPECT_EQ(GetF64(p + 0), 52.0);
  EXPECT_EQ(GetF64(p + 8), 90.0);
  for (int k = 0; k < kLevelCount; ++k) {
    EXPECT_EQ(GetU64(p + 16 + 8 * k), 0x0000000500000000ull + k);
    EXPECT_EQ(GetU64(p + 80 + 8 * k), 0x0000000600000000ull + k);
    EXPECT_EQ(GetU32(p + 144 + 4 * k), 0x1000u + k);
    EXPECT_EQ(GetU32(p + 176 + 4 * k), 0x2000u + k);
    EXPECT_EQ(GetI32(p + 208 + 4 * k), 0x3000 + k);
    EXPECT_EQ(GetI32(p + 240 + 4 * k), -1 - k);
    EXPECT_EQ(GetU32(p + 272 + 4 * k), 0x4000u + k);
  }
  EXPECT_EQ(GetU32(p + 304), 0xA1B2C3D4u);
  // Little-endian byte by byte, whatever the host.
  EXPECT_EQ(p[16], 0x00);
  EXPECT_EQ(p[20], 0x05);
  EXPECT_EQ(p[304], 0xD4);
  EXPECT_EQ(p[307], 0xA1);
  const BreakRecord back = DecodeBreakRecord(p);
  EXPECT_EQ(back.StartOffset, r.StartOffset);
  EXPECT_EQ(back.LastRecord, r.LastRecord);
  EXPECT_EQ(back.BreakKind, r.BreakKind);
}

TEST(LevelFormat, SampleRecordTravelsAs136LittleEndianBytes) {
  SampleRecord s;
  s.Time = 3.25;
  s.SetValue(0, 1.5f);
  // This is the bit pattern of a NaN. Values holds raw 32-bit words, so the pattern can be
  // compared exactly, whereas a NaN compared as a float never equals itself.
  s.Values[31] = 0x7FC00001;
  uint8_t bytes[kSampleRecordSize];
  EncodeSampleRecord(s, bytes);
  EXPECT_EQ(GetF64(bytes), 3.25);
  EXPECT_EQ(GetF32(bytes + 8), 1.5f);
  EXPECT_EQ(GetU32(bytes + 8 + 4 * 31), 0x7FC00001u);
  const SampleRecord back = DecodeSampleRecord(bytes);
  EXPECT_EQ(back.Values, s.Values);
  EXPECT_EQ(back.Time, s.Time);
}

TEST(LevelFormat, ConsistentTableDecodes) {
  const FragmentTable t = TwoFragments();
  FragmentTable back;
  TableLayout layout;
  const char* reason = "";
  ASSERT_TRUE(DecodeBreakTable(EncodeBreakTable(t), back, layout, reason)) << reason;
  EXPECT_FALSE(layout.old);
  EXPECT_EQ(layout.recordSize, 20u);
  EXPECT_EQ(layout.blockSize, 2004u);
  EXPECT_EQ(back.Header.FragmentCount, 2u);
  EXPECT_EQ(back.Fragments[1].FirstRecord[0], 150);
}

TEST(LevelFormat, OlderLayoutIsRecognisedBySize) {
  // Size alone tells the layouts apart: 380 - 72 is one whole record of 308, while 380 - 96 = 284
  // is not. The headers differ by 24 bytes, so no size can fit both.
  std::vector<uint8_t> b(72 + 308, 0);
  PutU32(&b[0], 3);
  b[4] = 1;
  b[11] = 2;
  for (int k = 0; k < kLevelCount; ++k) PutU32(&b[12 + 4 * k], 1);
  PutF64(&b[44], 1.0);
  PutF64(&b[52], 9.0);
  PutF64(&b[60], 0.5);
  PutU32(&b[68], 1);
  BreakRecord r;
  r.FragmentStart = 1.0;
  r.FragmentEnd = 2.0;
  for (int k = 0; k < kLevelCount; ++k) {
    r.LastBlockSize[k] = 4 + 44;
    r.BlockSize[k] = kOldBlockSize;
    r.BlocksWritten[k] = 1;
  }
  EncodeBreakRecord(r, &b[72]);
  FragmentTable t;
  TableLayout layout;
  const char* reason = "";
  ASSERT_TRUE(DecodeBreakTable(b, t, layout, reason)) << reason;
  EXPECT_TRUE(layout.old);
  // Three components still give 44 bytes, the size of a record with eight, because the older
  // layout has a fixed record width.
  EXPECT_EQ(layout.recordSize, 44u);
  EXPECT_EQ(layout.blockSize, 4404u);
  EXPECT_EQ(t.Header.ComponentCount, 3u);
  EXPECT_EQ(t.Header.ComponentKinds[0], 1);
  EXPECT_EQ(t.Header.ComponentKinds[7], 2);
  // The older header stores eight kinds, in bytes 4 to 11; the slots after them must read as zero.
  EXPECT_EQ(t.Header.ComponentKinds[8], 0);
  EXPECT_EQ(t.Header.EndTime, 9.0);
  EXPECT_EQ(t.Header.MeanSamplePeriod, 0.5);
}

TEST(LevelFormat, CorruptTablesAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const char* reason;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const uint32_t f1 = 96 + 308;  // second fragment record
  // Damage is done to the encoded bytes, and each case should trip just the check named by its
  // reason. Setting the second fragment's first record to 149, for example, repeats the last
  // record of the first fragment.
  const Case cases[] = {
      {"empty file", "size", [](auto& b) { b.clear(); }},
      {"shorter than any header", "size", [](auto& b) { b.resize(71); }},
      {"size fits neither layout", "size", [](auto& b) { b.resize(b.size() - 1); }},
      {"count above the records present", "fragment count", [](auto& b) { PutU32(&b[92], 3); }},
      {"count below the records present", "fragment count", [](auto& b) { PutU32(&b[92], 1); }},
      {"count of 101", "fragment count",
       [](auto& b) {
         // The file grows along with the count, so the two agree and only the limit of 100
         // fragments is left to refuse it.
         PutU32(&b[92], 101);
         b.resize(96 + 101 * 308, 0);
       }},
      {"huge count", "fragment count", [](auto& b) { PutU32(&b[92], 0xFFFFFFFF); }},
      {"no components", "component count", [](auto& b) { PutU32(&b[0], 0); }},
      {"33 components", "component count", [](auto& b) { PutU32(&b[0], 33); }},
      {"record count over int32", "record count", [](auto& b) { PutU32(&b[36], 0x80000000u); }},
      {"mean period NaN", "times", [nan](auto& b) { PutF64(&b[84], nan); }},
      {"negative mean period", "times", [](auto& b) { PutF64(&b[84], -0.001); }},
      {"end time infinite", "times", [](auto& b) { PutF64(&b[76], INFINITY); }},
      {"fragment start NaN", "fragment times", [nan, f1](auto& b) { PutF64(&b[f1], nan); }},
      {"negative first record", "record numbers", [](auto& b) { PutI32(&b[96 + 208], -1); }},
      {"last before first", "record numbers", [f1](auto& b) { PutI32(&b[f1 + 240], 10); }},
      {"fragments overlap in numbers", "record numbers", [f1](auto& b) { PutI32(&b[f1 + 208], 149); }},
      {"last block offset disagrees", "block offsets", [](auto& b) { PutU64(&b[96 + 80], 4); }},
      {"start offset beyond any file", "block offsets",
       [](auto& b) { PutU64(&b[96 + 16], 0x8000000000000000ull); }},
      {"last block size disagrees", "block offsets", [](auto& b) { PutU32(&b[96 + 176], 2004); }},
      {"fragments overlap in the file", "block offsets",
       [f1](auto& b) {
         // Both offsets move together, so the fragment stays consistent in itself, with its last
         // block at 0 + 2004 on level 0. What remains wrong is that it covers the bytes of the
         // first fragment.
         for (int k = 0; k < kLevelCount; ++k) {
           PutU64(&b[f1 + 16 + 8 * k], 0);
           PutU64(&b[f1 + 80 + 8 * k], k == 0 ? 2004 : 0);
         }
       }},
  };
  const std::vector<uint8_t> good = EncodeBreakTable(TwoFragments());
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    FragmentTable t;
    TableLayout layout;
    const char* reason = "";
    EXPECT_FALSE(DecodeBreakTable(bytes, t, layout, reason)) << c.name;
    EXPECT_STREQ(reason, c.reason) << c.name;
  }
}
