// Navigation and time searches of the channel reader, and files that cannot be trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "archive/direct_access.h"
#include "tests/archive/recording_model.h"
#include "tests/support/temp_env.h"

using namespace archive;
using namespace testmodel;

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder()); }
  std::filesystem::path folder() const { return env_.root() / "Adapter2"; }
  std::string dir() const { return folder().string(); }

  void Write(const std::vector<std::vector<double>>& fragments, int32_t factor, double start, double end,
             uint32_t components = 1) {
    TDirectAccess writer(2, start);
    const std::vector<uint8_t> kinds(components, 1);
    ASSERT_EQ(writer.Open(false, factor, dir(), int32_t(components), kinds.data()), 0);
    uint32_t kind = 12;
    for (const auto& times : fragments) {
      for (double t : times) {
        SampleRecord s;
        s.Time = t;
        for (uint32_t j = 0; j < components; ++j) s.SetValue(int(j), float(t) + float(j));
        writer.AddRecord(s);
      }
      writer.Break(kind++);
      writer.Recovery();
    }
    EXPECT_EQ(writer.Close(end), 0);
  }

  testsupport::TempEnvironment env_;
};

std::vector<double> Times(double first, double step, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + step * i);
  return out;
}

// Two fragments of 40 samples 0.25 s apart, 10.0..19.75 and 30.0..39.75; start 9, end 45; factor 2.
// Level 0: records 0..19 at 10.0, 10.5, ... and 20..39 at 30.0, 30.5, ...; record period 0.5 s.
// Level 3: records 0..2 at 10, 14, 18 and 3..5 at 30, 34, 38; record period 4 s.
class TimeSearchTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    Write({Times(10.0, 0.25, 40), Times(30.0, 0.25, 40)}, 2, 9.0, 45.0);
  }
};

}  // namespace

TEST_F(TimeSearchTest, FindRandomTimeInFile) {
  const struct {
    int level;
    double t;
    int32_t number;
    bool inGap;
    const char* what;
  } cases[] = {
      {0, 9.0, 0, false, "exactly the start"},
      {0, 8.5, 0, true, "two periods before the start"},
      {0, 8.9, 0, false, "less than a period before the start"},
      {0, 9.5, 0, true, "before the first fragment, a tie: the earlier side"},
      {0, 9.8, 0, true, "before the first fragment, nearer to it"},
      {0, 10.0, 0, false, "the first sample"},
      {0, 12.2, 4, false, "inside, the jump lands"},
      {0, 12.25, 5, false, "half way: the jump lands short, steps forward"},
      {0, 12.75, 5, false, "half way: the jump lands late, steps back"},
      {0, 19.75, 19, false, "the fragment's last sample"},
      {0, 19.9, 19, true, "in the gap, nearer to the earlier fragment"},
      {0, 24.875, 19, true, "in the gap, a tie: the earlier fragment"},
      {0, 25.0, 20, true, "in the gap, nearer to the later fragment"},
      {0, 39.9, 39, true, "after the last fragment, before the end"},
      {0, 45.0, 39, false, "exactly the end"},
      {0, 45.2, 39, false, "less than a period after the end"},
      {0, 46.0, 39, true, "after the end"},
      {3, 15.9, 1, false, "level 3 inside"},
      {3, 16.0, 1, false, "level 3 half way: back to the earlier record"},
      {3, 37.0, 5, false, "level 3 in the second fragment"},
      {7, 35.0, 1, false, "level 7: one record per fragment"},
  };
  for (const auto& c : cases) {
    TDirectAccess reader(2, 0);
    ASSERT_EQ(reader.Open(true, 2, dir(), 0, nullptr), 0);
    int32_t number = -1;
    bool inGap = !c.inGap;
    EXPECT_EQ(reader.FindRandomTimeInFile(c.level, c.t, number, inGap), 0) << c.what;
    EXPECT_EQ(number, c.number) << c.what;
    EXPECT_EQ(inGap, c.inGap) << c.what;
    EXPECT_EQ(reader.GetRecordNumber(reader.CurrentRecord(c.level)), c.number) << c.what;
    reader.Close(0);
  }
}

TEST_F(TimeSearchTest, SearchesFromAPlacedCursorJumpWithinTheBlock) {
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 2, dir(), 0, nullptr), 0);
  EXPECT_DOUBLE_EQ(reader.RecordPeriod(0), 0.5);
  EXPECT_DOUBLE_EQ(reader.RecordPeriod(3), 4.0);
  ASSERT_EQ(reader.First(0), 0);
  int32_t number = -1;
  bool inGap = true;
  for (int r = 0; r < 20; ++r) {
    ASSERT_EQ(reader.FindRandomTimeInFile(0, 10.0 + 0.5 * r + 0.1, number, inGap), 0);
    EXPECT_EQ(number, r);
    EXPECT_FALSE(inGap);
  }
}

TEST_F(TimeSearchTest, FindNearestRecord) {
  const struct {
    int level;
    double t;
    int32_t result;
    int32_t number;
  } cases[] = {
      {0, 9.0, 0, 0},     {0, 8.0, 0, 0},   {0, 12.2, 0, 0},  {0, 18.0, 0, 19},
      {0, 24.875, 0, 19}, {0, 25.0, 0, 20}, {0, 39.9, 4, -1}, {0, 45.0, 0, 39},
      {0, 46.0, 0, 39},   {3, 17.0, 0, 2},  {3, 31.0, 0, 3},
  };
  for (const auto& c : cases) {
    TDirectAccess reader(2, 0);
    ASSERT_EQ(reader.Open(true, 2, dir(), 0, nullptr), 0);
    int32_t number = -1;
    EXPECT_EQ(reader.FindNearestRecord(c.level, c.t, number), c.result) << c.t;
    EXPECT_EQ(number, c.number) << c.t;
    reader.Close(0);
  }
}

TEST_F(TimeSearchTest, CursorsKeepTheirOwnFragment) {
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 2, dir(), 0, nullptr), 0);
  ASSERT_EQ(reader.GoToRecord(3, 1), 0);   // level 3 in the first fragment
  ASSERT_EQ(reader.GoToRecord(0, 25), 0);  // level 0 in the second
  EXPECT_EQ(reader.CurrentFragment(), 1u);
  BreakInfo info;
  EXPECT_EQ(reader.Next(3, &info), TDirectAccess::kFragmentEnd);
  EXPECT_EQ(reader.GetRecordNumber(reader.CurrentRecord(3)), 2);
  EXPECT_EQ(info.NextStart, 30.0);
  EXPECT_EQ(info.BreakKind, 12u);
  EXPECT_EQ(reader.Next(3), 0);
  EXPECT_EQ(reader.CurrentRecord(3).Time(), 30.0);
}

TEST_F(ReaderTest, RecordPeriodOfFactorTen) {
  Write({Times(0, 0.0002, 5000)}, 10, 0, 2);
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 10, dir(), 0, nullptr), 0);
  EXPECT_NEAR(reader.RecordPeriod(0), 0.002, 1e-12);
  EXPECT_NEAR(reader.RecordPeriod(7), 0.256, 1e-12);
}

TEST_F(ReaderTest, ZeroMeanPeriodStillSearches) {
  Write({{1.0}, {5.0}, {9.0}}, 1, 0, 20);  // one sample per fragment: no interval at all
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  EXPECT_EQ(reader.Table().Header.MeanSamplePeriod, 0.0);
  const struct {
    double t;
    int32_t number;
    bool inGap;
  } cases[] = {{5.0, 1, false}, {6.0, 1, true},  {8.0, 2, true},
               {-1.0, 0, true}, {9.0, 2, false}, {21, 2, true}};
  for (const auto& c : cases) {
    int32_t number = -1;
    bool inGap = !c.inGap;
    EXPECT_EQ(reader.FindRandomTimeInFile(0, c.t, number, inGap), 0) << c.t;
    EXPECT_EQ(number, c.number) << c.t;
    EXPECT_EQ(inGap, c.inGap) << c.t;
  }
  int32_t number = -1;
  bool inGap = false;
  EXPECT_EQ(reader.FindRandomTimeInFile(0, std::numeric_limits<double>::quiet_NaN(), number, inGap),
            TDirectAccess::kNotFound);
}

TEST_F(ReaderTest, ARecordAtTheEndTimeEndsTheData) {
  Write({{1.0, 2.0, 3.0, 4.0}}, 1, 0, 3.0);  // closed at the time of the third sample
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  ASSERT_EQ(reader.First(0), 0);
  EXPECT_EQ(reader.Next(0), 0);
  EXPECT_EQ(reader.Next(0), TDirectAccess::kEndOfData);
  EXPECT_EQ(reader.CurrentRecord(0).Time(), 3.0) << "it moved onto that record";
}

// Files damaged on disk: the reader answers with code 3 (or refuses to open), never crashes or
// reads past a buffer. Run under the sanitizers.
TEST_F(ReaderTest, CorruptFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    int32_t open;         // result of Open
    int32_t firstLevel0;  // result of First(0) when open
  };
  auto patch = [](const std::filesystem::path& file, size_t offset, std::vector<uint8_t> bytes) {
    std::string data = testsupport::ReadFile(file);
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.begin() + std::ptrdiff_t(offset));
    testsupport::WriteFile(file, data);
  };
  auto u32 = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    PutU32(b.data(), v);
    return b;
  };
  auto resize = [](const std::filesystem::path& file, size_t size) {
    std::string data = testsupport::ReadFile(file);
    data.resize(size, '\0');
    testsupport::WriteFile(file, data);
  };
  const uint32_t R = RecordSizeFor(2);
  const std::vector<Case> cases = {
      {"table empty", [&](auto& d) { resize(d / "BreakTable", 0); }, 3, 0},
      {"table cut by a byte", [&](auto& d) { resize(d / "BreakTable", 96 + 2 * 308 - 1); }, 3, 0},
      {"older-layout size, a fragment more than the bytes hold",
       [&](auto& d) {
         resize(d / "BreakTable", 72);
         patch(d / "BreakTable", 68, u32(1));
       },
       3, 0},
      {"table over 100 fragments", [&](auto& d) { resize(d / "BreakTable", 96 + 101 * 308); }, 3, 0},
      {"table far too long", [&](auto& d) { resize(d / "BreakTable", 1 << 20); }, 3, 0},
      {"fragment count huge", [&](auto& d) { patch(d / "BreakTable", 92, u32(0xFFFFFFFF)); }, 3, 0},
      {"component count 0", [&](auto& d) { patch(d / "BreakTable", 0, u32(0)); }, 3, 0},
      {"component count 40", [&](auto& d) { patch(d / "BreakTable", 0, u32(40)); }, 3, 0},
      {"mean period NaN",
       [&](auto& d) {
         patch(d / "BreakTable", 84, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F});
       },
       3, 0},
      {"last record past its blocks", [&](auto& d) { patch(d / "BreakTable", 96 + 240, u32(5000)); }, 3, 0},
      {"a level file missing", [&](auto& d) { std::filesystem::remove(d / "Level3"); }, ENOENT, 0},
      {"level file empty", [&](auto& d) { resize(d / "Level0", 0); }, 0, 3},
      {"level file cut inside the first record", [&](auto& d) { resize(d / "Level0", 10); }, 0, 3},
      {"byte count zero", [&](auto& d) { patch(d / "Level0", 0, u32(0)); }, 0, 3},
      {"byte count huge", [&](auto& d) { patch(d / "Level0", 0, u32(0xFFFFFFFF)); }, 0, 3},
      {"byte count not whole records", [&](auto& d) { patch(d / "Level0", 0, u32(100 * R - 1)); }, 0, 3},
      {"byte count one record short", [&](auto& d) { patch(d / "Level0", 0, u32(99 * R)); }, 0, 3},
      {"record number wrong", [&](auto& d) { patch(d / "Level0", 4 + 16, u32(7)); }, 0, 3},
      {"last record number wrong", [&](auto& d) { patch(d / "Level0", 4 + 99 * R + 16, u32(7)); }, 0, 3},
      {"second fragment's block garbage",
       [&](auto& d) { patch(d / "Level0", 4 + 100 * R + 4 + 50 * R, u32(1234)); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    Write({Times(1.0, 0.01, 150), Times(5.0, 0.01, 30)}, 1, 0, 10, 2);
    c.damage(folder());
    TDirectAccess reader(2, 0);
    const int32_t opened = reader.Open(true, 1, dir(), 0, nullptr);
    EXPECT_EQ(opened, c.open);
    if (opened != 0) {
      reader.Close(0);
      continue;
    }
    EXPECT_EQ(reader.First(0), c.firstLevel0);
    // Walk everything; every answer is a navigation code and nothing reads out of bounds.
    for (int level = 0; level < kLevelCount; ++level) {
      reader.First(level);
      int32_t rc = 0;
      for (int steps = 0; steps < 1000 && (rc == 0 || rc == 5); ++steps) {
        rc = reader.Next(level);
        EXPECT_GE(rc, 0);
        EXPECT_LE(rc, 5);
        (void)reader.CurrentRecord(level).Value(1);
      }
      for (int steps = 0; steps < 1000 && reader.Prev(level) == 0; ++steps) {
      }
      for (int32_t r : {-1, 0, 99, 100, 149, 150, 179, 180, 1 << 30})
        EXPECT_LE(reader.GoToRecord(level, r), 4);
      for (double t : {-1.0, 1.0, 1.5, 2.0, 3.0, 5.1, 9.0, 11.0}) {
        int32_t number = 0;
        bool inGap = false;
        EXPECT_LE(reader.FindRandomTimeInFile(level, t, number, inGap), 5);
        EXPECT_LE(reader.FindNearestRecord(level, t, number), 4);
      }
    }
    reader.Close(0);
  }
}

namespace {

// The real files, counting the reads.
class CountingIo final : public ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    return PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override {
    ++reads;
    return PosixArchiveFileIo().ReadAt(fd, b, n, off);
  }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    return PosixArchiveFileIo().WriteAt(fd, b, n, off);
  }
  int64_t Size(int fd) override { return PosixArchiveFileIo().Size(fd); }
  int reads = 0;
};

}  // namespace

// A walk from record to record reads whole blocks ahead in few calls and gives every record in
// order across the fragments; random moves in between still land where they should, and a damaged
// block inside what was read ahead is refused where the walk reaches it.
TEST_F(ReaderTest, AWalkReadsAheadAndKeepsEveryRecord) {
  Write({Times(1.0, 0.01, 2550), Times(40.0, 0.01, 1030)}, 1, 0, 60, 2);
  CountingIo io;
  {
    TDirectAccess reader(2, 0, &io);
    ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
    const int opening = io.reads;
    ASSERT_EQ(reader.First(0), 0);
    std::vector<int32_t> numbers = {reader.CurrentRecord(0).Number()};
    std::vector<double> times = {reader.CurrentRecord(0).Time()};
    for (int32_t rc = 0; rc == 0 || rc == 5;) {
      rc = reader.Next(0);
      if (rc == 0 || rc == 5) {
        numbers.push_back(reader.CurrentRecord(0).Number());
        times.push_back(reader.CurrentRecord(0).Time());
      }
    }
    ASSERT_EQ(numbers.size(), 3580u);
    for (size_t i = 0; i < numbers.size(); ++i) {
      ASSERT_EQ(numbers[i], int32_t(i));
      ASSERT_DOUBLE_EQ(times[i], i < 2550 ? 1.0 + 0.01 * double(i) : 40.0 + 0.01 * double(i - 2550));
    }
    // 36 blocks walked; one by one that is 36 reads.
    EXPECT_LE(io.reads - opening, 8);
    // A jump back into the first fragment, then on from there.
    ASSERT_EQ(reader.GoToRecord(0, 1234), 0);
    EXPECT_EQ(reader.CurrentRecord(0).Number(), 1234);
    ASSERT_EQ(reader.Next(0), 0);
    EXPECT_EQ(reader.CurrentRecord(0).Number(), 1235);
    EXPECT_DOUBLE_EQ(reader.CurrentRecord(0).Time(), 1.0 + 0.01 * 1235);
    reader.Close(0);
  }
  // Block 5 of the first fragment damaged: the walk reads blocks 0..4 and is refused at the sixth.
  const uint32_t R = RecordSizeFor(2);
  const uint64_t block = 4 + 100 * uint64_t(R);
  std::string data = testsupport::ReadFile(folder() / "Level0");
  PutU32(reinterpret_cast<uint8_t*>(data.data()) + 5 * block + 4 + 16, 7);  // a record number
  testsupport::WriteFile(folder() / "Level0", data);
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  ASSERT_EQ(reader.First(0), 0);
  int32_t rc = 0;
  int steps = 0;
  while (rc == 0) {
    rc = reader.Next(0);
    ++steps;
  }
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(steps, 500);
  EXPECT_EQ(reader.CurrentRecord(0).Number(), 499) << "the cursor stays where it was";
  reader.Close(0);
}

// The blocks of a walk are used where they were read ahead, not copied out: when the next run of
// blocks is read over the one the cursor stands in and its first block proves damaged, the cursor
// keeps its record, time and values, and the walk goes on from there after a jump.
TEST_F(ReaderTest, ARefusedBlockAfterARunReadAheadLeavesTheCursorsRecordIntact) {
  // 70 blocks: the second run (blocks 33 to 64) is read over the whole of the first.
  Write({Times(1.0, 0.01, 7000)}, 1, 0, 100, 2);
  const uint32_t R = RecordSizeFor(2);
  const uint64_t block = 4 + 100 * uint64_t(R);
  std::string data = testsupport::ReadFile(folder() / "Level0");
  const std::string sound = data;
  PutU32(reinterpret_cast<uint8_t*>(data.data()) + 33 * block + 4 + 16, 7);  // block 33's first number
  testsupport::WriteFile(folder() / "Level0", data);
  TDirectAccess reader(2, 0);
  ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
  ASSERT_EQ(reader.First(0), 0);
  int32_t rc = 0;
  while (rc == 0) rc = reader.Next(0);
  EXPECT_EQ(rc, 3);
  const LevelRecordView here = reader.CurrentRecord(0);
  EXPECT_EQ(here.Number(), 3299) << "the last record of the first run read ahead (blocks 1 to 32)";
  EXPECT_DOUBLE_EQ(here.Time(), 1.0 + 0.01 * 3299);
  const uint8_t* stored = reinterpret_cast<const uint8_t*>(sound.data()) + 32 * block + 4 + 99 * uint64_t(R);
  EXPECT_EQ(std::memcmp(here.Data(), stored, R), 0) << "the record's bytes as stored";
  ASSERT_EQ(reader.Prev(0), 0);
  EXPECT_EQ(reader.CurrentRecord(0).Number(), 3298);
  ASSERT_EQ(reader.GoToRecord(0, 3450), 0);
  EXPECT_DOUBLE_EQ(reader.CurrentRecord(0).Time(), 1.0 + 0.01 * 3450);
  ASSERT_EQ(reader.Next(0), 0);
  EXPECT_EQ(reader.CurrentRecord(0).Number(), 3451);
  reader.Close(0);
}

// Runs of records and Forward give what a walk by Next gives: the same records, results and
// break information across blocks and fragments, a run ending only where Next would read a block
// or report an end, and a damaged block refused where Next refuses it, the cursor kept.
TEST_F(ReaderTest, RunsAndForwardWalkAsNextDoes) {
  const uint32_t R = RecordSizeFor(2);
  const uint64_t block = 4 + 100 * uint64_t(R);
  const std::vector<std::vector<double>> mixed = {Times(1.0, 0.01, 250), Times(5.0, 0.01, 1),
                                                  Times(7.0, 0.01, 100), Times(9.0, 0.01, 37)};
  const struct {
    const char* what;
    std::vector<std::vector<double>> fragments;
    double end;
    std::vector<uint32_t> strides;  // Forward's counts in turn; 0: the whole run
    int damagedFragment;            // -1: none; else the fragment whose second block's first number is wrong
  } cases[] = {
      {"one fragment of whole blocks, whole runs", {Times(1.0, 0.01, 300)}, 10.0, {0}, -1},
      {"fragments of odd lengths and of one record, whole runs", mixed, 20.0, {0}, -1},
      {"the same in steps of every size", mixed, 20.0, {1, 2, 99, 100, 101, 7, 1000, 0, 3}, -1},
      {"the end time on a record inside the fragment",
       {Times(1.0, 0.01, 150)},
       1.0 + 0.01 * 120,
       {0, 5, 1},
       -1},
      {"a damaged block in the first fragment", mixed, 20.0, {0, 30}, 0},
      {"a damaged block reached by a long step", mixed, 20.0, {1000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    Write(c.fragments, 1, 0, c.end, 2);
    std::vector<int32_t> fragmentFirsts;
    {
      TDirectAccess reader(2, 0);
      ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
      for (uint32_t f = 0; f < reader.FragmentCount(); ++f)
        fragmentFirsts.push_back(reader.Table().Fragments[f].FirstRecord[0]);
      if (c.damagedFragment >= 0) {
        const uint64_t at = reader.Table().Fragments[c.damagedFragment].StartOffset[0] + block + 4 + 16;
        reader.Close(0);
        std::string data = testsupport::ReadFile(folder() / "Level0");
        PutU32(reinterpret_cast<uint8_t*>(data.data()) + at, 7);
        testsupport::WriteFile(folder() / "Level0", data);
      }
    }
    // Which block of its fragment a record is in.
    auto blockOf = [&](int32_t number) {
      const auto f = std::upper_bound(fragmentFirsts.begin(), fragmentFirsts.end(), number) - 1;
      return std::pair(f - fragmentFirsts.begin(), (number - *f) / 100);
    };
    // The walk by Next: the cursor after First and after every step, each step's result and break
    // information, up to the end of the data or a refused block.
    struct State {
      int32_t number;
      double time;
      float value;
    };
    std::vector<State> states;
    std::vector<int32_t> results;
    std::vector<BreakInfo> infos;
    {
      TDirectAccess reader(2, 0);
      ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
      ASSERT_EQ(reader.First(0), 0);
      auto state = [&] {
        const LevelRecordView r = reader.CurrentRecord(0);
        states.push_back({r.Number(), r.Time(), r.Value(1)});
      };
      state();
      for (int32_t rc = 0; rc == 0 || rc == 5;) {
        BreakInfo info;
        rc = reader.Next(0, &info);
        results.push_back(rc);
        infos.push_back(info);
        state();
      }
      reader.Close(0);
    }
    // The walk by runs.
    TDirectAccess reader(2, 0);
    ASSERT_EQ(reader.Open(true, 1, dir(), 0, nullptr), 0);
    ASSERT_EQ(reader.First(0), 0);
    size_t at = 0;  // index into states
    for (size_t k = 0;; ++k) {
      const LevelRecordRun run = reader.CurrentRun(0);
      ASSERT_GE(run.Count, 1u) << "at state " << at;
      ASSERT_LE(at + run.Count, states.size());
      for (uint32_t i = 0; i < run.Count; ++i) {
        ASSERT_EQ(run[i].Number(), states[at + i].number) << "state " << at + i;
        ASSERT_EQ(run[i].Time(), states[at + i].time);
        ASSERT_EQ(run[i].Value(1), states[at + i].value);
        if (i + 1 < run.Count) {
          ASSERT_EQ(results[at + i], 0) << "a run goes only where Next gives 0";
        }
      }
      // The run ends where Next reports something or reads the next block.
      const size_t last = at + run.Count - 1;
      if (last < results.size() && results[last] == 0) {
        EXPECT_NE(blockOf(states[last + 1].number), blockOf(states[last].number))
            << "run of " << run.Count << " ends early at state " << last;
      }
      const uint32_t stride =
          c.strides[k % c.strides.size()] == 0 ? run.Count : c.strides[k % c.strides.size()];
      // Expected: stride steps of Next, up to the first result other than 0.
      size_t end = at;
      int32_t expected = 0;
      for (uint32_t i = 0; i < stride && expected == 0 && end < results.size(); ++i)
        expected = results[end++];
      BreakInfo info;
      const int32_t rc = reader.Forward(0, stride, &info);
      ASSERT_EQ(rc, expected) << "Forward(" << stride << ") from state " << at;
      at = end;
      ASSERT_EQ(reader.CurrentRecord(0).Number(), states[at].number) << "state " << at;
      ASSERT_EQ(reader.CurrentRecord(0).Time(), states[at].time);
      if (rc == 5) {
        EXPECT_EQ(info.FragmentEnd, infos[at - 1].FragmentEnd);
        EXPECT_EQ(info.NextStart, infos[at - 1].NextStart);
        EXPECT_EQ(info.BreakKind, infos[at - 1].BreakKind);
      }
      if (rc != 0 && rc != 5) break;
    }
    EXPECT_EQ(at, states.size() - 1) << "the walk by runs ends where the walk by Next ends";
    EXPECT_EQ(results.back(), c.damagedFragment >= 0 ? 3 : 1);
    reader.Close(0);
  }
}

TEST(ReaderTexts, MessagesForTheViewers) {
  EXPECT_EQ(NavigationErrorText(3, 2, 1.23456),
            "Ошибка чтения архивных данных\r\nCurrentLevel=2 LeftBorder=1.2346");
  EXPECT_EQ(NavigationErrorText(4, 0, 0.0), "Искажение архивных данных\r\nCurrentLevel=0 LeftBorder=0.0000");
  EXPECT_EQ(NavigationErrorText(5, 7, 2.5), "Other Error j=7 KoordX=2.5000");
  EXPECT_EQ(NavigationErrorText(1, 7, 2.5), "");
  EXPECT_STREQ(kOpenErrorText, "Ошибка открытия архивного файла");
  EXPECT_STREQ(kOpenErrorCaption, "TDirectAccess::Open");
}
