// The channel files written by TDirectAccess and read back through its cursors.
#include "archive/direct_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "tests/archive/recording_model.h"
#include "tests/support/temp_env.h"

using namespace archive;
using namespace testmodel;

namespace {

// Records channels with a TDirectAccess in write mode, then checks the files at fixed byte offsets
// or walks them with a second TDirectAccess in read mode. Steps come from short hand-written lists
// or from a seeded script, and the long scripted recordings are compared with a model built from
// the same steps. The writer must be closed before a reader opens the folder. Other tests make
// chosen writes fail, build an older table layout by hand, and place level 0 beyond 4 GiB. In this
// list, the last two components are raw: a record takes their last value, not a mean.
const std::vector<uint8_t> kRecordingKinds = {1, 1, 1, 1, 1, 1, 2, 2};

// GoogleTest builds a new fixture for each test, so a test starts with its own environment and
// folder. Code that records twice in one test would write into the same folder.
class DirectAccessTest : public ::testing::Test {
 protected:
  // The folder has to exist before the writer opens: Open fails for a missing folder, as
  // OpenRefusesBadArgumentsAndMissingFiles checks.
  void SetUp() override { std::filesystem::create_directories(folder()); }
  std::filesystem::path folder() const { return env_.root() / "Adapter1"; }
  std::string dir() const { return folder().string(); }
  std::string Bytes(const std::string& name) const { return testsupport::ReadFile(folder() / name); }

  // Writes a recording of the steps and closes it at endTime.
  void Write(const std::vector<Step>& steps, int32_t factor, const std::vector<uint8_t>& kinds, double start,
             double end, ArchiveFileIo* io = nullptr) {
    // The start time goes in through the constructor and comes back as the header's StartTime. A
    // null io is the ordinary case; tests that replace the file access mostly build their own
    // writer.
    TDirectAccess writer(1, start, io);
    // A failed ASSERT leaves this helper but not the test that called it, which runs on to its own
    // checks.
    ASSERT_EQ(writer.Open(false, factor, dir(), int32_t(kinds.size()), kinds.data()), 0);
    Play(writer, steps);
    // The end time given here is read back as the header's EndTime, and as NextStart when a cursor
    // reaches the last record of the last fragment.
    EXPECT_EQ(writer.Close(end), 0);
  }

  testsupport::TempEnvironment env_;
};

// Values travel as 32-bit patterns, so one sample can mix floats with raw words that are not
// meaningful floats.
Step SampleAt(double t, std::vector<uint32_t> values) {
  return Step{Step::kSample, Sample{t, std::move(values)}, 0};
}
// Stores the bits of each float unchanged: 1.0f becomes 0x3F800000, not the integer 1.
Step FloatSample(double t, std::initializer_list<float> values) {
  std::vector<uint32_t> raw;
  for (float v : values) raw.push_back(std::bit_cast<uint32_t>(v));
  return SampleAt(t, raw);
}
// The kind ends up in the table only for the break that ends a fragment; a break nested inside
// another leaves the first kind in place.
Step BreakOf(uint32_t kind) {
  return Step{Step::kBreak, {}, kind};
}
// Undoes one break. After two nested breaks, samples are recorded again only after the second
// recovery.
Step Recover() {
  return Step{Step::kRecovery, {}, 0};
}

// Fragments of the given lengths at 0.0002 s, with nested breaks and samples that the breaks drop.
std::vector<Step> Script(const std::vector<int>& lengths, const std::vector<uint8_t>& kinds, uint32_t seed) {
  Values values(seed);
  std::vector<Step> steps;
  double t = 1.0;
  // Patterns that float arithmetic may alter, or that compare unequal to themselves as floats.
  // They show whether raw components pass through as plain bits.
  const uint32_t nanBits[] = {0x7FC00000u, 0x7FA00001u, 0xFFFFFFFFu, 0x00000001u};
  auto sample = [&] {
    Sample s{t, {}};
    for (uint8_t kind : kinds) {
      // Drawn for float components too, which then draw again through NextFloat. Skipping this
      // draw for them would change the whole sequence that follows from a seed.
      const uint32_t r = values.Next();
      // One draw in five or so is replaced by a special pattern: r = 10 divides by 5 and 10 % 4 =
      // 2 picks the third one, while r = 7 is stored as it is.
      s.values.push_back(kind == kRawComponentKind ? (r % 5 == 0 ? nanBits[r % 4] : r)
                                                   : std::bit_cast<uint32_t>(values.NextFloat()));
    }
    // The sample already holds the old t, so this sets the time of the next one. Steps are 0.0002,
    // 0.00021 or 0.00022 s, which keeps the mean period from being a plain constant.
    t += 0.0002 + (values.Next() % 3) * 0.00001;
    return Step{Step::kSample, s, 0};
  };
  for (size_t f = 0; f < lengths.size(); ++f) {
    for (int i = 0; i < lengths[f]; ++i) steps.push_back(sample());
    // The last fragment gets no break, so it is Close that has to end it.
    if (f + 1 == lengths.size()) break;
    // Kinds 10, 11, 12 and so on differ from the nested 99, so a table entry of 99 would show that
    // the inner break had replaced the outer one.
    steps.push_back(BreakOf(uint32_t(10 + f)));
    if (f % 2 == 1) {  // nested: a second break, and samples on both depths that must be dropped
      steps.push_back(BreakOf(99));
      steps.push_back(sample());
      steps.push_back(Recover());
    }
    // Dropped as well, at a break depth of one. It still advances t, like the other dropped
    // samples.
    steps.push_back(sample());
    // This gap is over two thousand times the longest sample step, so a mean period that counted
    // gaps between fragments would differ plainly from the model's.
    t += 0.5;
    steps.push_back(Recover());
  }
  return steps;
}

// Values are compared through Raw as integers: NaN patterns can match, and averages must agree
// with the model to the last bit. An invalid view ends the helper before any field is read.
void ExpectRecord(const LevelRecordView& v, const ModelRecord& m, int level) {
  ASSERT_TRUE(v.Valid());
  EXPECT_EQ(v.Time(), m.time) << "level " << level << " record " << m.number;
  EXPECT_EQ(v.Number(), m.number) << "level " << level;
  for (size_t j = 0; j < m.values.size(); ++j) {
    EXPECT_EQ(v.Raw(uint32_t(j)), m.values[j])
        << "level " << level << " record " << m.number << " component " << j;
  }
}

// Tells whether the record is the last of some fragment on this level; last is inclusive. On true,
// which points into model.fragments, so the model must stay alive and unchanged; on false it is
// left as it was.
bool EndsFragment(const Model& model, int level, int32_t record, const ModelFragment** which) {
  for (const ModelFragment& f : model.fragments) {
    if (f.last[level] == record) {
      *which = &f;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- the writer's files, byte for byte ----

TEST_F(DirectAccessTest, TenSamplesAtFactorFour) {
  std::vector<Step> steps;
  for (int i = 1; i <= 10; ++i) steps.push_back(FloatSample(i * 0.5, {float(i)}));
  // Factor 4 turns the ten samples into groups 1-4, 5-8 and 9-10; Close writes out the partial
  // last group.
  Write(steps, 4, {1}, 0.25, 6.0);

  const std::string level0 = Bytes("Level0");
  // One short block: a 4-byte count, then three records of 16 bytes, made of 8 for the time, 4 for
  // the value and 4 for the number. Blocks are not padded to 100 records.
  ASSERT_EQ(level0.size(), 4u + 3 * 16);
  const auto* p = reinterpret_cast<const uint8_t*>(level0.data());
  // The count covers the records but not its own four bytes: 3 * 16 = 48.
  EXPECT_EQ(GetU32(p), 48u);
  // A record carries the time of the first sample in its group: samples 1, 5 and 9 at 0.5 s steps.
  const double times[] = {0.5, 2.5, 4.5};
  const float means[] = {2.5f, 6.5f, 9.5f};  // samples 1-4, 5-8, 9-10
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(GetF64(p + 4 + 16 * r), times[r]);
    EXPECT_EQ(GetF32(p + 4 + 16 * r + 8), means[r]);
    EXPECT_EQ(GetI32(p + 4 + 16 * r + 12), r);
  }
  const std::string level1 = Bytes("Level1");
  ASSERT_EQ(level1.size(), 4u + 2 * 16);
  EXPECT_EQ(GetF32(reinterpret_cast<const uint8_t*>(level1.data()) + 4 + 8), 4.5f);       // (2.5 + 6.5) / 2
  EXPECT_EQ(GetF32(reinterpret_cast<const uint8_t*>(level1.data()) + 4 + 16 + 8), 9.5f);  // the partial group
  // Level 2 gives (4.5 + 9.5) / 2 = 7.0. Records weigh the same however many samples stand behind
  // them, so this is not the mean of the ten samples, 5.5. Higher levels repeat the single record.
  for (int k = 2; k < kLevelCount; ++k) {
    const std::string level = Bytes("Level" + std::to_string(k));
    ASSERT_EQ(level.size(), 4u + 16) << k;
    EXPECT_EQ(GetF32(reinterpret_cast<const uint8_t*>(level.data()) + 12), 7.0f) << k;
  }

  const std::string table = Bytes("BreakTable");
  // A header of 96 bytes, then 308 bytes for each fragment.
  ASSERT_EQ(table.size(), 96u + 308);
  const auto* t = reinterpret_cast<const uint8_t*>(table.data());
  EXPECT_EQ(GetU32(t + 0), 1u);
  EXPECT_EQ(t[4], 1);
  // Each level halves the one below, rounding up: 3, 2, 1, and then 1 to the top.
  const uint32_t records[] = {3, 2, 1, 1, 1, 1, 1, 1};
  for (int k = 0; k < kLevelCount; ++k) EXPECT_EQ(GetU32(t + 36 + 4 * k), records[k]);
  EXPECT_EQ(GetF64(t + 68), 0.25);
  EXPECT_EQ(GetF64(t + 76), 6.0);
  // The period between samples, before the factor is applied. Level-0 records here are 2 s apart.
  EXPECT_EQ(GetF64(t + 84), 0.5);
  EXPECT_EQ(GetU32(t + 92), 1u);
  const uint8_t* f = t + 96;
  EXPECT_EQ(GetF64(f + 0), 0.5);
  // The fragment ends at the time of its last sample, not at the last record's 4.5 nor at the
  // closing time 6.0.
  EXPECT_EQ(GetF64(f + 8), 5.0);
  EXPECT_EQ(GetU64(f + 16), 0u);
  EXPECT_EQ(GetU64(f + 80), 0u);
  // The size of a full block, 4 + 100 * 16, although this fragment never fills one.
  EXPECT_EQ(GetU32(f + 144), 1604u);
  // The actual last block with its count: 4 + 3 * 16 = 52 on level 0 and 4 + 2 * 16 = 36 on level
  // 1.
  EXPECT_EQ(GetU32(f + 176), 52u);
  EXPECT_EQ(GetU32(f + 176 + 4), 36u);
  EXPECT_EQ(GetI32(f + 208), 0);
  EXPECT_EQ(GetI32(f + 240), 2);
  EXPECT_EQ(GetU32(f + 272), 1u);
  EXPECT_EQ(GetU32(f + 304), 0u);
}

TEST_F(DirectAccessTest, HundredSamplesFillOneBlock) {
  std::vector<Step> steps;
  // One sample more than a block holds, so the second block contains exactly one record.
  for (int i = 0; i < 101; ++i) steps.push_back(FloatSample(i, {float(i), -float(i)}));
  Write(steps, 1, {1, 1}, 0, 200);
  const std::string level0 = Bytes("Level0");
  const uint32_t recordSize = 12 + 4 * 2;
  const uint32_t blockSize = 4 + 100 * recordSize;
  // With two components a record is 20 bytes and a full block 2004, so the file has 2004 + 24 =
  // 2028 bytes.
  ASSERT_EQ(level0.size(), blockSize + 4 + recordSize);
  const auto* p = reinterpret_cast<const uint8_t*>(level0.data());
  EXPECT_EQ(GetU32(p), 100 * recordSize);
  // The record number follows the values, so its offset depends on the component count: 8 + 2 * 4
  // = 16 here, against 12 with one component.
  EXPECT_EQ(GetI32(p + 4 + 99 * recordSize + 16), 99);
  EXPECT_EQ(GetU32(p + blockSize), recordSize);
  EXPECT_EQ(GetF64(p + blockSize + 4), 100.0);
  EXPECT_EQ(GetI32(p + blockSize + 4 + 16), 100);
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  const BreakRecord& f = reader.Table().Fragments[0];
  EXPECT_EQ(f.LastBlockOffset[0], blockSize);
  EXPECT_EQ(f.LastBlockSize[0], 4 + recordSize);
  EXPECT_EQ(f.BlocksWritten[0], 2u);
  // The 101 records of level 0 become 51, 26, 13, 7, 4, 2 and 1 on the levels above.
  EXPECT_EQ(f.LastBlockSize[7], 4 + recordSize) << "level 7 holds one record";
  reader.Close(0);
}

TEST_F(DirectAccessTest, RawComponentsCarryTheLastValueBitForBit) {
  const uint32_t signalingNan = 0x7FA00001u;
  const std::vector<Step> steps = {SampleAt(1, {5, std::bit_cast<uint32_t>(1.0f)}),
                                   SampleAt(2, {7, std::bit_cast<uint32_t>(2.0f)}),
                                   SampleAt(3, {9, std::bit_cast<uint32_t>(6.0f)}),
                                   SampleAt(4, {signalingNan, std::bit_cast<uint32_t>(1.0f)})};
  // Factor 3 groups samples 1-3 and leaves the fourth alone. The first record takes raw 9, the
  // last value, and the float mean (1 + 2 + 6) / 3 = 3.
  Write(steps, 3, {2, 1}, 0, 5);
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 3, dir(), 0, nullptr), 0);
  EXPECT_EQ(reader.ComponentKind(0), 2);
  ASSERT_EQ(reader.First(0), 0);
  EXPECT_EQ(reader.CurrentRecord(0).Raw(0), 9u);
  EXPECT_EQ(reader.CurrentRecord(0).Value(1), 3.0f);
  // The cursor has moved: kFragmentEnd says that the record it now stands on is the last of its
  // fragment.
  ASSERT_EQ(reader.Next(0), TDirectAccess::kFragmentEnd);
  EXPECT_EQ(reader.CurrentRecord(0).Raw(0), signalingNan);
  ASSERT_EQ(reader.First(1), 0);
  EXPECT_EQ(reader.CurrentRecord(1).Raw(0), signalingNan) << "level 1 takes the last raw value of its group";
  // The mean of the two level-0 records, (3 + 1) / 2, where the mean of the four samples would be
  // 2.5.
  EXPECT_EQ(reader.CurrentRecord(1).Value(1), 2.0f);
  reader.Close(0);
}

TEST_F(DirectAccessTest, NestedBreaksAndEmptyFragments) {
  const std::vector<Step> steps = {FloatSample(1, {1}),
                                   FloatSample(2, {2}),
                                   BreakOf(12),
                                   BreakOf(13),
                                   FloatSample(3, {99}),
                                   Recover(),
                                   FloatSample(4, {99}),  // still in a break: dropped
                                   Recover(),
                                   BreakOf(14),  // right after the recovery, before any sample: no fragment
                                   Recover(),
                                   FloatSample(10, {10}),
                                   FloatSample(11, {11}),
                                   FloatSample(12, {12})};
  Write(steps, 2, {1}, 0, 20);
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 2, dir(), 0, nullptr), 0);
  const FragmentTable& t = reader.Table();
  ASSERT_EQ(t.Header.FragmentCount, 2u);
  // The outer break's kind. The inner 13 and the sampleless 14 leave no trace in the table.
  EXPECT_EQ(t.Fragments[0].BreakKind, 12u);
  EXPECT_EQ(t.Fragments[0].FragmentEnd, 2.0);
  EXPECT_EQ(t.Fragments[1].FragmentStart, 10.0);
  EXPECT_EQ(t.Fragments[1].BreakKind, 0u);
  // Record numbers run on across fragments on every level: the first fragment holds record 0
  // alone, so the second starts at 1.
  for (int k = 0; k < kLevelCount; ++k)
    EXPECT_EQ(t.Fragments[1].FirstRecord[k], t.Fragments[0].LastRecord[k] + 1);
  // The three intervals of 1 s give 1.0. Counting the 8 s gap from 2 to 10 would give 11 / 4 =
  // 2.75.
  EXPECT_EQ(t.Header.MeanSamplePeriod, 1.0) << "intervals within fragments only";
  // One record from samples 1 and 2, then two from 10, 11 and 12. Groups do not reach across a
  // break.
  EXPECT_EQ(t.Header.RecordsPerLevel[0], 3u);
  reader.Close(0);
}

TEST_F(DirectAccessTest, CloseWithoutSamples) {
  // A break and a recovery with no samples around them make no fragment, so only the table header
  // is written.
  Write({BreakOf(3), Recover()}, 4, kRecordingKinds, 7.5, 9.0);
  EXPECT_EQ(Bytes("BreakTable").size(), 96u);
  EXPECT_EQ(Bytes("Level0").size(), 0u);
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 4, dir(), 0, nullptr), 0);
  EXPECT_EQ(reader.Table().Header.FragmentCount, 0u);
  EXPECT_EQ(reader.Table().Header.MeanSamplePeriod, 0.0);
  EXPECT_EQ(reader.Table().Header.StartTime, 7.5);
  // A result of 0 from First does not prove that a cursor stands on a record; on an empty channel
  // callers have to look at the record counts.
  EXPECT_EQ(reader.First(0), 0) << "nothing to place on";
  EXPECT_EQ(reader.Next(0), TDirectAccess::kEndOfData);
  EXPECT_EQ(reader.Prev(0), TDirectAccess::kAtStart);
  EXPECT_EQ(reader.GoToRecord(0, 0), TDirectAccess::kNotFound);
  int32_t number = -5;
  bool gap = false;
  EXPECT_EQ(reader.FindRandomTimeInFile(3, 8.0, number, gap), TDirectAccess::kNotFound);
  EXPECT_EQ(reader.CurrentRecord(0).Time(), 0.0);
  reader.Close(0);
}

// ---- round trips, every level record by record ----

class RoundTrip : public DirectAccessTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Walks each level forwards, backwards and at random, and compares every record with the model.
// The forward walk also checks the break information that Next hands out.
TEST_P(RoundTrip, EveryLevelReadsBackAsComputed) {
  const auto [factor, components] = GetParam();
  const std::vector<uint8_t> kinds =
      components == 8 ? kRecordingKinds : std::vector<uint8_t>(size_t(components), uint8_t(1));
  // The lengths give a lone sample, partial last groups and, at the lower factors, runs longer
  // than a block. At factor 10 they make 1, 25, 134, 10 and 260 level-0 records.
  const std::vector<Step> steps = Script({1, 250, 1337, 99, 2600}, kinds, uint32_t(factor * 31 + components));
  const Model model = BuildModel(steps, factor, kinds);
  Write(steps, factor, kinds, 0.5, 9999.0);

  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, factor, dir(), 0, nullptr), 0);
  const FragmentTable& table = reader.Table();
  EXPECT_EQ(reader.ComponentCount(), uint32_t(components));
  EXPECT_FALSE(reader.OldLayout());
  EXPECT_EQ(table.Header.StartTime, 0.5);
  EXPECT_EQ(table.Header.EndTime, 9999.0);
  EXPECT_EQ(table.Header.MeanSamplePeriod, model.meanPeriod);
  ASSERT_EQ(table.Header.FragmentCount, model.fragments.size());
  for (size_t f = 0; f < model.fragments.size(); ++f) {
    EXPECT_EQ(table.Fragments[f].FragmentStart, model.fragments[f].start);
    EXPECT_EQ(table.Fragments[f].FragmentEnd, model.fragments[f].end);
    EXPECT_EQ(table.Fragments[f].BreakKind, model.fragments[f].breakKind);
    EXPECT_EQ(table.Fragments[f].FirstRecord, model.fragments[f].first);
    EXPECT_EQ(table.Fragments[f].LastRecord, model.fragments[f].last);
  }
  for (int level = 0; level < kLevelCount; ++level) {
    const auto& records = model.levels[level];
    ASSERT_EQ(reader.RecordsPerLevel(level), int32_t(records.size()));
    // The first fragment has a single sample, so record 0 also ends that fragment. First still
    // answers 0, and for this reason the loop below starts at record 1.
    ASSERT_EQ(reader.First(level), 0);
    ExpectRecord(reader.CurrentRecord(level), records[0], level);
    for (size_t i = 1; i < records.size(); ++i) {
      BreakInfo info;
      const ModelFragment* ended = nullptr;
      // Judged by the record that Next arrives at, not by the one it leaves.
      const bool last = EndsFragment(model, level, int32_t(i), &ended);
      ASSERT_EQ(reader.Next(level, &info), last ? TDirectAccess::kFragmentEnd : TDirectAccess::kDone)
          << "level " << level << " record " << i;
      ExpectRecord(reader.CurrentRecord(level), records[i], level);
      if (last) {
        // The fragments lie in one vector, so the pointer difference is the fragment's index.
        const size_t index = size_t(ended - model.fragments.data());
        EXPECT_EQ(info.FragmentEnd, ended->end);
        EXPECT_EQ(info.BreakKind, ended->breakKind);
        EXPECT_EQ(info.NextStart,
                  index + 1 < model.fragments.size() ? model.fragments[index + 1].start : 9999.0);
      }
    }
    // At the end of the data the cursor keeps the last record instead of becoming invalid.
    EXPECT_EQ(reader.Next(level), TDirectAccess::kEndOfData);
    ExpectRecord(reader.CurrentRecord(level), records.back(), level);
    // Runs from the last record but one down to 0 without wrapping the unsigned index. Unlike
    // Next, Prev answers kDone at fragment borders too.
    for (size_t i = records.size() - 1; i-- > 0;) {
      ASSERT_EQ(reader.Prev(level), TDirectAccess::kDone) << "level " << level << " record " << i;
      ExpectRecord(reader.CurrentRecord(level), records[i], level);
    }
    EXPECT_EQ(reader.Prev(level), TDirectAccess::kAtStart);
    Values pick{uint32_t(level)};
    for (int n = 0; n < 40; ++n) {
      const int32_t r = int32_t(pick.Next() % records.size());
      ASSERT_EQ(reader.GoToRecord(level, r), TDirectAccess::kDone);
      ExpectRecord(reader.CurrentRecord(level), records[size_t(r)], level);
    }
    // Numbers outside the range are clamped: too large goes to the last record and a negative one
    // to record 0. Only a channel without records answers kNotFound, as CloseWithoutSamples
    // checks.
    EXPECT_EQ(reader.GoToRecord(level, 1 << 30), TDirectAccess::kDone);
    EXPECT_EQ(reader.GetRecordNumber(reader.CurrentRecord(level)), int32_t(records.size()) - 1);
    EXPECT_EQ(reader.GoToRecord(level, -7), TDirectAccess::kDone);
    EXPECT_EQ(reader.GetRecordNumber(reader.CurrentRecord(level)), 0);
  }
  reader.Close(0);
}

// Six combinations. Factor 1 makes every sample a record, and eight components bring in the two
// raw ones.
INSTANTIATE_TEST_SUITE_P(FactorsAndComponents, RoundTrip,
                         ::testing::Combine(::testing::Values(1, 4, 10), ::testing::Values(1, 8)));

// ---- faults of the writer ----

TEST_F(DirectAccessTest, AFailedBlockWriteStaysInsideThatBlock) {
  // At factor 1, level 0 is written in blocks of 100, 100, 100 and 50 records, then 100 and 20 for
  // the second fragment.
  const std::vector<Step> steps = Script({350, 120}, {1}, 5);
  const Model model = BuildModel(steps, 1, {1});
  FaultyIo io;
  io.FailWrite("Level0", 2);  // records 100..199
  io.FailWrite("Level0", 4);  // the short block that ends the first fragment, records 300..349
  TDirectAccess writer(1, 0, &io);
  ASSERT_EQ(writer.Open(false, 1, dir(), 1, std::vector<uint8_t>{1}.data()), 0);
  Play(writer, steps);
  // The lost blocks are remembered in the flag, but recording goes on and Close still succeeds.
  EXPECT_TRUE(writer.Damaged());
  EXPECT_EQ(writer.Close(99), 0);

  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0) << "the table is whole";
  ASSERT_EQ(reader.FragmentCount(), 2u);
  // Lost records keep their numbers, so the second fragment ends at 350 + 120 - 1 = 469.
  EXPECT_EQ(reader.Table().Fragments[0].LastRecord[0], 349);
  EXPECT_EQ(reader.Table().Fragments[1].LastRecord[0], 469);
  // Records at the edges of the surviving blocks. They are found only if a failed block still
  // takes up its place in the file.
  for (int32_t r : {0, 99, 200, 299, 350, 449, 469}) {
    ASSERT_EQ(reader.GoToRecord(0, r), TDirectAccess::kDone) << r;
    ExpectRecord(reader.CurrentRecord(0), model.levels[0][size_t(r)], 0);
  }
  ASSERT_EQ(reader.GoToRecord(0, 99), TDirectAccess::kDone);
  EXPECT_EQ(reader.Next(0), TDirectAccess::kReadError) << "the lost block";
  EXPECT_EQ(reader.GetRecordNumber(reader.CurrentRecord(0)), 99) << "the cursor stays";
  EXPECT_EQ(reader.GoToRecord(0, 150), TDirectAccess::kReadError);
  EXPECT_EQ(reader.GoToRecord(0, 320), TDirectAccess::kReadError);
  // Level 1 was written whole and reads entirely.
  ASSERT_EQ(reader.First(1), 0);
  int32_t rc = 0;
  // Starts at 1 for the record that First placed the cursor on.
  size_t count = 1;
  while ((rc = reader.Next(1)) == 0 || rc == TDirectAccess::kFragmentEnd) ++count;
  EXPECT_EQ(rc, TDirectAccess::kEndOfData);
  EXPECT_EQ(count, model.levels[1].size());
  reader.Close(0);
}

TEST_F(DirectAccessTest, AHundredthFragmentEndsTheRecording) {
  std::vector<Step> steps;
  double t = 0;
  for (int f = 0; f < 105; ++f) {
    steps.push_back(FloatSample(t += 1, {float(f)}));
    steps.push_back(FloatSample(t += 1, {float(f)}));
    steps.push_back(BreakOf(12));
    steps.push_back(Recover());
  }
  TDirectAccess writer(1, 0);
  ASSERT_EQ(writer.Open(false, 1, dir(), 1, std::vector<uint8_t>{1}.data()), 0);
  const std::vector<int32_t> results = Play(writer, steps);
  // Five more fragments follow the hundredth in the script, yet the end is reported once.
  EXPECT_EQ(std::count(results.begin(), results.end(), TDirectAccess::kRecordingEnded), 1);
  EXPECT_EQ(results[99], TDirectAccess::kRecordingEnded);
  EXPECT_TRUE(writer.RecordingEnded());
  EXPECT_EQ(writer.Close(1000), 0);
  EXPECT_EQ(Bytes("BreakTable").size(), 96u + 100 * 308);
  // A hundred blocks of two 16-byte records; nothing from the later five fragments reached the
  // file.
  EXPECT_EQ(Bytes("Level0").size(), 100u * (4 + 2 * 16));

  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  EXPECT_EQ(reader.FragmentCount(), 100u);
  // Time rises by 1 before each sample and a fragment has two, so fragment 99 holds times 199 and
  // 200.
  EXPECT_EQ(reader.Table().Fragments[99].FragmentEnd, 200.0);
  ASSERT_EQ(reader.GoToRecord(0, 1 << 20), 0);
  EXPECT_EQ(reader.CurrentRecord(0).Value(0), 99.0f);
  reader.Close(0);
}

TEST_F(DirectAccessTest, OpenRefusesBadArgumentsAndMissingFiles) {
  TDirectAccess writer(1, 0);
  const uint8_t kinds[32] = {};
  // A refused Open must leave the object usable, because this same writer opens the channel
  // successfully further down.
  EXPECT_EQ(writer.Open(false, 0, dir(), 1, kinds), EINVAL);
  EXPECT_EQ(writer.Open(false, 1, dir(), 33, kinds), EINVAL);
  EXPECT_EQ(writer.Open(false, 1, dir(), 1, nullptr), EINVAL);
  TDirectAccess reader(1, 0);
  // The folder exists but holds no channel yet, so this has to come before the writer's successful
  // Open.
  EXPECT_EQ(reader.Open(true, 1, dir(), 0, nullptr), ENOENT);
  reader.Close(0);
  TDirectAccess nowhere(1, 0);
  EXPECT_NE(nowhere.Open(false, 1, (folder() / "missing").string(), 1, kinds), 0);
  nowhere.Close(0);

  // A channel being written cannot be opened a second time.
  ASSERT_EQ(writer.Open(false, 1, dir(), 1, kinds), 0);
  TDirectAccess second(1, 0);
  // The writer still has the channel open here. Once it closes, the third object can open the same
  // files.
  EXPECT_EQ(second.Open(true, 1, dir(), 0, nullptr), EBUSY);
  second.Close(0);
  writer.Close(1);
  TDirectAccess third(1, 0);
  EXPECT_EQ(third.Open(true, 1, dir(), 0, nullptr), 0);
}

// ---- reading files written elsewhere ----

TEST_F(DirectAccessTest, OlderLayoutIsReadWithItsFixedRecords) {
  // Three components, 150 level-0 records in one fragment; one record on every other level.
  std::string table(72, '\0');
  // Points into the string's storage, which the later resize may move. EncodeBreakRecord therefore
  // asks for data() again.
  auto* h = reinterpret_cast<uint8_t*>(table.data());
  PutU32(h, 3);
  h[4] = 1;
  h[6] = 2;
  // The upper levels do not follow from level 0, which would give 75 records on level 1. The test
  // reads level 0 only.
  const uint32_t counts[] = {150, 1, 1, 1, 1, 1, 1, 1};
  for (int k = 0; k < kLevelCount; ++k) PutU32(h + 12 + 4 * k, counts[k]);
  PutF64(h + 44, 0.0);
  PutF64(h + 52, 200.0);
  PutF64(h + 60, 1.0);
  PutU32(h + 68, 1);
  BreakRecord f;
  f.FragmentStart = 1;
  f.FragmentEnd = 150;
  for (int k = 0; k < kLevelCount; ++k) {
    f.LastRecord[k] = int32_t(counts[k]) - 1;
    f.LastBlockOffset[k] = k == 0 ? kOldBlockSize : 0;
    // A record takes 44 bytes in this layout: the time, eight value slots and the number. The
    // second block of level 0 holds records 100 to 149, so 4 + 50 * 44 = 2204.
    f.LastBlockSize[k] = k == 0 ? 4 + 50 * 44 : 4 + 44;
    f.BlockSize[k] = kOldBlockSize;
    f.BlocksWritten[k] = k == 0 ? 2 : 1;
  }
  table.resize(72 + 308);
  EncodeBreakRecord(f, reinterpret_cast<uint8_t*>(table.data()) + 72);
  testsupport::WriteFile(folder() / "BreakTable", table);
  for (int k = 0; k < kLevelCount; ++k) {
    std::string level;
    for (uint32_t r = 0; r < counts[k]; ++r) {
      if (r % 100 == 0) {
        const uint32_t inBlock = std::min<uint32_t>(100, counts[k] - r);
        level.resize(level.size() + 4);
        // The byte count goes in front of every hundredth record: 4400 for the first block of
        // level 0 and 2200 for the second.
        PutU32(reinterpret_cast<uint8_t*>(level.data()) + level.size() - 4, inBlock * 44);
      }
      std::string rec(44, '\x55');  // the unused value slots hold whatever was there
      auto* p = reinterpret_cast<uint8_t*>(rec.data());
      PutF64(p, 1.0 + r);
      PutF32(p + 8, float(r) * 0.5f);
      PutU32(p + 16, 0xC0FFEE00u + r);
      // The number sits behind all eight slots at 8 + 8 * 4 = 40, even though three components are
      // in use.
      PutU32(p + 40, r);
      level += rec;
    }
    testsupport::WriteFile(folder() / ("LEVEL" + std::to_string(k)),
                           level);  // upper case, as copied from Windows
  }
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  EXPECT_TRUE(reader.OldLayout());
  EXPECT_EQ(reader.RecordSize(), 44u);
  EXPECT_EQ(reader.BlockSize(), 4404u);
  EXPECT_EQ(reader.ComponentCount(), 3u);
  EXPECT_EQ(reader.ComponentKind(2), 2);
  ASSERT_EQ(reader.GoToRecord(0, 123), 0);
  const LevelRecordView v = reader.CurrentRecord(0);
  EXPECT_EQ(v.Slots(), 8u);
  EXPECT_EQ(v.Time(), 124.0);
  EXPECT_EQ(v.Value(0), 61.5f);
  EXPECT_EQ(v.Raw(2), 0xC0FFEE00u + 123);
  EXPECT_EQ(reader.GetRecordNumber(v), 123);
  ASSERT_EQ(reader.First(0), 0);
  int steps = 0;
  int32_t rc;
  while ((rc = reader.Next(0)) == 0) ++steps;
  EXPECT_EQ(rc, TDirectAccess::kFragmentEnd);
  // First stands on record 0, 148 calls lead to record 148, and the next call reaches 149 and
  // reports the fragment's end.
  EXPECT_EQ(steps, 148);
  reader.Close(0);
}

TEST_F(DirectAccessTest, OffsetsBeyondFourGigabytes) {
  // One component; level 0 starts 5 GiB into its (sparse) file.
  const uint64_t start = 5ull << 30;
  const uint32_t R = 16;
  const uint32_t B = 4 + 100 * R;
  FragmentTable t;
  t.Header.ComponentCount = 1;
  t.Header.EndTime = 1000;
  t.Header.MeanSamplePeriod = 1;
  t.Header.FragmentCount = 1;
  BreakRecord& f = t.Fragments[0];
  f.FragmentStart = 0;
  f.FragmentEnd = 149;
  for (int k = 0; k < kLevelCount; ++k) {
    const uint32_t n = k == 0 ? 150 : 1;
    t.Header.RecordsPerLevel[k] = n;
    f.StartOffset[k] = k == 0 ? start : 0;
    f.LastBlockOffset[k] = k == 0 ? start + B : 0;
    // Works because neither 150 nor 1 is a multiple of 100: 4 + 50 * 16 = 804 and 4 + 16 = 20. A
    // full last block would come out as empty.
    f.LastBlockSize[k] = 4 + (n % 100) * R;
    f.LastRecord[k] = int32_t(n) - 1;
  }
  const std::vector<uint8_t> table = EncodeBreakTable(t);
  testsupport::WriteFile(folder() / "BreakTable", std::string(table.begin(), table.end()));
  for (int k = 0; k < kLevelCount; ++k) {
    const uint32_t n = k == 0 ? 150 : 1;
    std::vector<uint8_t> bytes;
    for (uint32_t r = 0; r < n; ++r) {
      if (r % 100 == 0) {
        bytes.resize(bytes.size() + 4);
        PutU32(&bytes[bytes.size() - 4], std::min<uint32_t>(100, n - r) * R);
      }
      bytes.resize(bytes.size() + R);
      // Taken after the resize, which may move the vector's storage.
      uint8_t* p = &bytes[bytes.size() - R];
      PutF64(p, r);
      PutF32(p + 8, float(r) + 0.25f);
      PutI32(p + 12, int32_t(r));
    }
    const int fd =
        ::open((folder() / ("Level" + std::to_string(k))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writing at 5 GiB leaves a hole before the data, so the file takes little disk space where
    // the file system supports sparse files.
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(k == 0 ? start : 0)), ssize_t(bytes.size()));
    ::close(fd);
  }
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  // Record 149 lies in the second block at 5 GiB + 1604. An offset cut to 32 bits would land near
  // 1 GiB, in the hole, and read zeros.
  ASSERT_EQ(reader.GoToRecord(0, 149), 0);
  EXPECT_EQ(reader.CurrentRecord(0).Value(0), 149.25f);
  int32_t number = 0;
  bool gap = true;
  ASSERT_EQ(reader.FindRandomTimeInFile(0, 120.2, number, gap), 0);
  EXPECT_EQ(number, 120);
  EXPECT_FALSE(gap);
  reader.Close(0);
}

namespace {

// Files in memory that keep only what lies beyond `keepFrom` (and the whole table): enough to
// read back the end of a level file far larger than the memory of a test machine.
class SparseMemoryIo : public ArchiveFileIo {
 public:
  explicit SparseMemoryIo(uint64_t keepFrom) : keepFrom_(keepFrom) {}
  int Open(const std::string& path, bool forWriting) override {
    if (forWriting) {
      // Creates the entry as well as emptying it, so a file whose writes are all dropped can still
      // be opened for reading.
      files_[path].clear();
      sizes_[path] = 0;
    } else if (!files_.count(path)) {
      return -ENOENT;
    }
    paths_[next_] = path;
    // Numbers are not reused, and the contents hang on the path, not on the descriptor. A reader
    // can thus open what a closed writer left.
    return next_++;
  }
  void Close(int fd) override { paths_.erase(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    const std::string& path = paths_.at(fd);
    const uint64_t size = sizes_[path];
    if (offset >= size) return 0;
    const size_t n = size_t(std::min<uint64_t>(count, size - offset));
    auto& chunks = files_[path];
    // Kept pieces are found only by the exact offset at which they were written. A read that
    // starts inside a piece gets zeros.
    auto it = chunks.find(offset);
    if (it == chunks.end()) {
      std::memset(buffer, 0, n);  // a part that was not kept reads as zeros
      return int64_t(n);
    }
    // A read reaching past the piece returns only that piece, with a short count.
    const size_t have = std::min(n, it->second.size());
    std::memcpy(buffer, it->second.data(), have);
    return int64_t(have);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    const std::string& path = paths_.at(fd);
    const bool table = path.size() >= 10 && path.compare(path.size() - 10, 10, "BreakTable") == 0;
    // A piece that straddles the limit is kept whole. The table lies far below the limit and is
    // kept by its name.
    if (table || offset + count > keepFrom_) {
      const auto* p = static_cast<const uint8_t*>(buffer);
      files_[path][offset].assign(p, p + count);
    }
    // Dropped writes count towards the size too, so the file looks complete to the reader.
    sizes_[path] = std::max<uint64_t>(sizes_[path], offset + count);
    return int64_t(count);
  }
  int64_t Size(int fd) override { return int64_t(sizes_[paths_.at(fd)]); }

 private:
  uint64_t keepFrom_;
  int next_ = 100;
  std::map<int, std::string> paths_;
  std::map<std::string, std::map<uint64_t, std::vector<uint8_t>>> files_;
  std::map<std::string, uint64_t> sizes_;
};

}  // namespace

// 32 components at factor 1 make level 0 grow by 14,004 bytes per 100 samples: 30.7 million
// samples pass 4 GiB. The level-0 records beyond it read back at their numbers.
TEST_F(DirectAccessTest, ALevelFileBeyondFourGigabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(TRANSDUCER_SANITIZED)
  // Eight million 32-component samples: minutes under the sanitizers. The offset arithmetic is
  // the same in every build, and the plain build runs this test.
  GTEST_SKIP() << "long writer run, left to the plain build";
#endif
  const uint64_t fourGiB = 1ull << 32;
  const uint32_t blockSize = BlockSizeFor(RecordSizeFor(32));
  // A block is 4 + 100 * 140 = 14,004 bytes and 306,695 of them fit below 4 GiB. Three more put
  // the start of the last, 42-record block 31,496 bytes past it.
  const int64_t blocks = int64_t(fourGiB / blockSize) + 3;
  const int64_t samples = blocks * 100 + 42;
  SparseMemoryIo io(fourGiB - 4 * blockSize);
  const std::vector<uint8_t> kinds(32, 1);
  {
    TDirectAccess writer(1, 0, &io);
    ASSERT_EQ(writer.Open(false, 1, dir(), 32, kinds.data()), 0);
    SampleRecord s;
    for (int64_t i = 0; i < samples; ++i) {
      // Multiplied rather than summed, so that the same expression for r below gives an identical
      // double.
      s.Time = double(i) * 0.0002;
      // Above 16,777,216 a float cannot hold every integer, so neighbouring samples may share a
      // value. The record number is what tells them apart.
      s.SetValue(0, float(i));
      s.SetValue(31, -float(i));
      writer.AddRecord(s);
    }
    EXPECT_EQ(writer.Close(double(samples) * 0.0002), 0);
    EXPECT_FALSE(writer.Damaged());
  }
  // Must use the same io object, since the files exist only in its memory.
  TDirectAccess reader(1, 0, &io);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  const BreakRecord& f = reader.Table().Fragments[0];
  EXPECT_EQ(f.LastBlockOffset[0], uint64_t(blocks) * blockSize);
  EXPECT_GT(f.LastBlockOffset[0], fourGiB);
  EXPECT_EQ(reader.RecordsPerLevel(0), int32_t(samples));
  // The last record, the first of the short block, the last of the full block before it, and one
  // from the block before that. These three blocks all start beyond 4 GiB.
  for (int64_t r : {samples - 1, samples - 42, samples - 43, samples - 150}) {
    ASSERT_EQ(reader.GoToRecord(0, int32_t(r)), 0) << r;
    const LevelRecordView v = reader.CurrentRecord(0);
    EXPECT_EQ(v.Number(), int32_t(r));
    EXPECT_EQ(v.Time(), double(r) * 0.0002);
    EXPECT_EQ(v.Value(0), float(r));
    EXPECT_EQ(v.Value(31), -float(r));
  }
  reader.Close(0);
}
