// A channel whose writer dies before Close, completed from its journal and level files.
//
// The writer is "killed" by its file operations: at the n-th write, rename or removal the
// operation is cut off (a write keeps only its first half, torn as a kill inside pwrite leaves
// it) and everything after it is refused, as for a process that is gone. For every n of a
// recording with breaks, nested breaks, checkpoints and a close, the files left must hold a
// whole journal, and the completion must give a table the reader takes, whose level-0 records
// are the recording's own up to at least the last one whose write had finished, whose completed
// fragments are those of the journal with their kinds, and whose upper levels follow from level 0
// as the writer forms them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include "archive/direct_access.h"
#include "tests/archive/channel_readback.h"
#include "tests/archive/recording_model.h"
#include "tests/support/temp_env.h"
#include "tools/controlled_file_io.h"

using namespace archive;
using namespace testmodel;

namespace {

namespace fs = std::filesystem;

struct Killed : std::runtime_error {
  Killed() : std::runtime_error("killed") {}
};

// The real files until the n-th changing operation (write, rename, removal, flush) is reached:
// that one is cut off and every later one throws.
class KillingIo : public ArchiveFileIo {
 public:
  KillingIo(int64_t killAt, uint32_t recordSize, uint32_t components)
      : killAt_(killAt), recordSize_(recordSize), components_(components) {}
  // What the process still had open when it died closes with it (its locks go too).
  ~KillingIo() override {
    for (const auto& [fd, name] : names_) Real().Close(fd);
  }

  int Open(const std::string& path, bool forWriting) override {
    if (forWriting && Step()) throw Killed();
    const int fd = Real().Open(path, forWriting);
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  int OpenForUpdate(const std::string& path) override {
    const int fd = ArchiveFileIo::OpenForUpdate(path);
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  void Close(int fd) override {
    names_.erase(fd);
    Real().Close(fd);
  }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override { return Real().ReadAt(fd, b, n, off); }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    if (Step()) {
      Real().WriteAt(fd, b, n / 2, off);  // torn
      throw Killed();
    }
    const int64_t rc = Real().WriteAt(fd, b, n, off);
    const std::string& name = names_[fd];
    if (rc == int64_t(n) && name.size() >= 6 && name.compare(name.size() - 6, 6, "Level0") == 0 && n >= 4) {
      const auto* p = static_cast<const uint8_t*>(b);
      const uint32_t records = GetU32(p) / recordSize_;
      if (records > 0 && 4 + size_t(records) * recordSize_ <= n) {
        const int32_t last = GetI32(p + 4 + size_t(records - 1) * recordSize_ + 8 + 4 * components_);
        lastWrittenLevel0 = std::max(lastWrittenLevel0, last);
      }
    }
    return rc;
  }
  int64_t Size(int fd) override { return Real().Size(fd); }
  // Flushes count as steps (a kill may come while one waits) but do not wait for the disk: what
  // is tested is the order of the files' states, not the disk's.
  int Sync(int /*fd*/) override {
    if (Step()) throw Killed();
    return 0;
  }
  int SyncFolder(const std::string& /*path*/) override { return 0; }
  int Rename(const std::string& from, const std::string& to) override {
    if (Step()) throw Killed();
    return ArchiveFileIo::Rename(from, to);
  }
  int Remove(const std::string& path) override {
    if (Step()) throw Killed();
    return ArchiveFileIo::Remove(path);
  }
  int Truncate(int fd, uint64_t size) override {
    if (Step()) throw Killed();
    return ArchiveFileIo::Truncate(fd, size);
  }

  int64_t operations() const { return count_; }
  bool dead() const { return dead_; }
  int32_t lastWrittenLevel0 = -1;  // the highest level-0 record of a write that finished

 private:
  static ArchiveFileIo& Real() { return PosixArchiveFileIo(); }
  // True when this operation is the one the process dies in; throws when it is already dead.
  bool Step() {
    if (dead_) throw Killed();
    if (++count_ == killAt_) {
      dead_ = true;
      return true;
    }
    return false;
  }

  int64_t killAt_;
  uint32_t recordSize_;
  uint32_t components_;
  int64_t count_ = 0;
  bool dead_ = false;
  std::map<int, std::string> names_;
};

// A recording script: fragments of the given lengths with breaks between them (every other one
// nested, with samples the breaks drop), a checkpoint every `checkpointEvery` samples.
struct Script {
  std::vector<Step> steps;
  std::vector<size_t> checkpointsAfter;  // step indices after which the writer checkpoints
};

Script MakeScript(const std::vector<int>& lengths, const std::vector<uint8_t>& kinds, int checkpointEvery) {
  Values values(7);
  Script script;
  double t = 2.0;
  int samples = 0;
  auto sample = [&] {
    Sample s{t, {}};
    for (uint8_t kind : kinds)
      s.values.push_back(kind == kRawComponentKind ? values.Next()
                                                   : std::bit_cast<uint32_t>(values.NextFloat()));
    t += 0.0002;
    script.steps.push_back(Step{Step::kSample, s, 0});
    if (++samples % checkpointEvery == 0) script.checkpointsAfter.push_back(script.steps.size() - 1);
  };
  for (size_t f = 0; f < lengths.size(); ++f) {
    for (int i = 0; i < lengths[f]; ++i) sample();
    if (f + 1 == lengths.size()) break;
    script.steps.push_back(Step{Step::kBreak, {}, uint32_t(12 + f)});
    if (f % 2 == 1) {
      script.steps.push_back(Step{Step::kBreak, {}, 99});
      sample();
      script.steps.push_back(Step{Step::kRecovery, {}, 0});
    }
    sample();
    t += 0.3;
    script.steps.push_back(Step{Step::kRecovery, {}, 0});
  }
  return script;
}

// Where the table says each level file ends: after the last fragment's last block.
std::array<uint64_t, kLevelCount> TableEnds(const FragmentTable& table) {
  std::array<uint64_t, kLevelCount> ends{};
  if (table.Header.FragmentCount == 0) return ends;
  const BreakRecord& last = table.Fragments[table.Header.FragmentCount - 1];
  for (int k = 0; k < kLevelCount; ++k)
    ends[size_t(k)] = last.LastBlockOffset[size_t(k)] + last.LastBlockSize[size_t(k)];
  return ends;
}

class ChannelCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder()); }
  fs::path folder() const { return env_.root() / "Adapter1"; }
  std::string dir() const { return folder().string(); }
  void Clean() {
    fs::remove_all(folder());
    fs::create_directories(folder());
  }
  std::string Bytes(const std::string& name) const { return testsupport::ReadFile(folder() / name); }
  std::array<uint64_t, kLevelCount> LevelSizes() const {
    std::array<uint64_t, kLevelCount> sizes{};
    for (int k = 0; k < kLevelCount; ++k)
      sizes[size_t(k)] = fs::file_size(folder() / ("Level" + std::to_string(k)));
    return sizes;
  }

  // Runs the script through a journaled writer on `io` and closes it at the end; returns false
  // when the io killed it on the way.
  static bool Record(const Script& script, int32_t factor, const std::vector<uint8_t>& kinds,
                     const std::string& dir, ArchiveFileIo* io) {
    try {
      TDirectAccess writer(1, 1.5, io);
      if (writer.Open(false, factor, dir, int32_t(kinds.size()), kinds.data()) != 0) return false;
      writer.StartJournal();
      size_t next = 0;
      for (size_t i = 0; i < script.steps.size(); ++i) {
        Play(writer, {script.steps[i]});
        if (next < script.checkpointsAfter.size() && script.checkpointsAfter[next] == i) {
          writer.Checkpoint();
          ++next;
        }
      }
      writer.Close(99.0);
      return true;
    } catch (const Killed&) {
      return false;  // the writer's destructor closed its descriptors; no table was written
    }
  }

  ChannelRead ReadBack() const {
    ChannelRead read = ReadChannelBack(dir(), 1);
    EXPECT_TRUE(read.opened);
    return read;
  }

  testsupport::TempEnvironment env_;
};

struct Layout {
  int32_t factor;
  std::vector<uint8_t> kinds;
};

class KillEverywhere : public ChannelCompletionTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(KillEverywhere, EveryKillLeavesAWholeJournalAndCompletesToTheRecordingItself) {
  const Layout& layout = GetParam();
  const Script script = MakeScript({260, 117, 231, 60}, layout.kinds, 90);
  const Model model = BuildModel(script.steps, layout.factor, layout.kinds);
  const uint32_t R = RecordSizeFor(uint32_t(layout.kinds.size()));

  // How many operations a whole run makes.
  KillingIo counter(-1, R, uint32_t(layout.kinds.size()));
  ASSERT_TRUE(Record(script, layout.factor, layout.kinds, dir(), &counter));
  const int64_t operations = counter.operations();
  ASSERT_GT(operations, 40);
  RecordProperty("operations", std::to_string(operations));

  for (int64_t kill = 1; kill <= operations + 1; ++kill) {
    SCOPED_TRACE("killed at operation " + std::to_string(kill));
    Clean();
    int32_t lastWrittenLevel0 = -1;
    {
      KillingIo io(kill, R, uint32_t(layout.kinds.size()));
      const bool whole = Record(script, layout.factor, layout.kinds, dir(), &io);
      ASSERT_EQ(whole, kill > operations);
      lastWrittenLevel0 = io.lastWrittenLevel0;
    }

    // Whatever the moment, a journal on disk is a whole table.
    FragmentTable journal;
    bool haveJournal = fs::exists(folder() / kJournalFileName);
    if (haveJournal) {
      const std::string bytes = Bytes(kJournalFileName);
      TableLayout tl;
      const char* why = nullptr;
      ASSERT_TRUE(DecodeBreakTable(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                   journal, tl, why))
          << why;
    }
    if (!fs::exists(folder() / "BreakTable")) continue;  // killed while the files were made: nothing recorded

    KillingIo quick(-1, R, uint32_t(layout.kinds.size()));  // the real files, no waits for the disk
    const ChannelCompletionResult r = CompleteInterruptedChannel(dir(), layout.factor, 1, &quick);
    if (!haveJournal) {
      // Killed before the first journal, or after Close removed it (the table is then whole).
      if (r.status == ChannelCompletion::kFailed) {
        EXPECT_EQ(lastWrittenLevel0, -1) << "data written without a journal";
        continue;
      }
      ASSERT_EQ(r.status, ChannelCompletion::kClosed);
    } else {
      ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
      EXPECT_FALSE(fs::exists(folder() / kJournalFileName));
    }

    const ChannelRead read = ReadBack();
    const BreakTableHeader& h = read.table.Header;
    ASSERT_EQ(r.fragmentCount, h.FragmentCount);
    // Level 0: the recording's own records, at least up to the last one whose write finished.
    ASSERT_LE(read.levels[0].size(), model.levels[0].size());
    EXPECT_GE(int32_t(read.levels[0].size()) - 1, lastWrittenLevel0);
    for (size_t i = 0; i < read.levels[0].size(); ++i) {
      ASSERT_EQ(read.levels[0][i].time, model.levels[0][i].time) << i;
      ASSERT_EQ(read.levels[0][i].values, model.levels[0][i].values) << i;
    }
    // Completed fragments: those of the journal, as the recording made them; the last one may
    // end early (where the disk ends), with a break of kind 0.
    ASSERT_GE(h.FragmentCount, haveJournal ? journal.Header.FragmentCount : 0u);
    for (uint32_t f = 0; f < h.FragmentCount; ++f) {
      const BreakRecord& got = read.table.Fragments[f];
      const ModelFragment& want = model.fragments[f];
      EXPECT_EQ(got.FragmentStart, want.start) << f;
      EXPECT_EQ(got.FirstRecord[0], want.first[0]) << f;
      const bool last = f + 1 == h.FragmentCount;
      if (!last || !haveJournal || f < journal.Header.FragmentCount) {
        EXPECT_EQ(got.LastRecord[0], want.last[0]) << f;
        EXPECT_EQ(got.BreakKind, want.breakKind) << f;
        EXPECT_EQ(got.FragmentEnd, want.end) << f;
      } else {
        EXPECT_LE(got.LastRecord[0], want.last[0]) << f;
        EXPECT_EQ(got.BreakKind, 0u) << f;
        EXPECT_EQ(got.FragmentEnd, read.levels[0].back().time) << "the time of the last record";
        EXPECT_EQ(h.EndTime, got.FragmentEnd);
      }
    }
    ExpectLevelsFollowLevelZero(read);
    if (haveJournal) {
      EXPECT_EQ(LevelSizes(), TableEnds(read.table)) << "every level file ends where its table says";
    }
    if (HasFatalFailure() || HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(FactorsAndKinds, KillEverywhere,
                         ::testing::Values(Layout{1, {1}}, Layout{4, {1, 1, 2}},
                                           Layout{3, {1, 1, 1, 1, 1, 1, 2, 2}}),
                         [](const auto& info) {
                           return "Factor" + std::to_string(info.param.factor) + "Components" +
                                  std::to_string(info.param.kinds.size());
                         });

// A recording killed mid-way, completed: the files are byte for byte those of a writer that got
// the same samples and was closed at the last record, but for the mean period's rounding.
TEST_F(ChannelCompletionTest, ACompletedChannelIsTheChannelAWriterWouldHaveClosed) {
  const std::vector<uint8_t> kinds{1, 1, 2};
  const Script script = MakeScript({1234, 2468, 3000}, kinds, 1000000);  // no checkpoint
  std::vector<Step> played(script.steps.begin(), script.steps.end() - 700);
  {
    TDirectAccess writer(1, 0.5);
    ASSERT_EQ(writer.Open(false, 2, dir(), 3, kinds.data()), 0);
    ASSERT_EQ(writer.StartJournal(), 0);
    Play(writer, played);
    writer.Checkpoint();  // the unfinished level-0 block reaches the disk
    // The process dies: the writer's memory (rows and the other levels' blocks) is lost.
  }
  const ChannelCompletionResult r = CompleteInterruptedChannel(dir(), 2, 1);
  ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
  EXPECT_EQ(r.fragmentCount, 3u);

  // The reference: the same samples, the open fragment's cut to what reached the disk, closed.
  const fs::path other = env_.root() / "Reference";
  fs::create_directories(other);
  {
    std::vector<Step> cut;
    int nesting = 0;
    size_t openSamples = 0;
    size_t fragmentsDone = 0;
    for (const Step& s : played) {
      if (s.kind == Step::kBreak) {
        if (nesting++ == 0) ++fragmentsDone;
      } else if (s.kind == Step::kRecovery) {
        if (nesting > 0) --nesting;
      } else if (nesting == 0 && fragmentsDone == 2) {
        if (openSamples >= size_t(r.recoveredRecords) * 2) continue;
        ++openSamples;
      }
      cut.push_back(s);
    }
    TDirectAccess writer(1, 0.5);
    ASSERT_EQ(writer.Open(false, 2, other.string(), 3, kinds.data()), 0);
    Play(writer, cut);
    writer.Close(0);
  }
  for (int k = 0; k < kLevelCount; ++k) {
    const std::string name = "Level" + std::to_string(k);
    EXPECT_EQ(Bytes(name), testsupport::ReadFile(other / name)) << name;
  }
  FragmentTable got, want;
  TableLayout layout;
  const char* why = nullptr;
  const std::string a = Bytes("BreakTable"), b = testsupport::ReadFile(other / "BreakTable");
  ASSERT_TRUE(
      DecodeBreakTable(std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size()), got, layout, why));
  ASSERT_TRUE(
      DecodeBreakTable(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()), want, layout, why));
  EXPECT_EQ(got.Header.RecordsPerLevel, want.Header.RecordsPerLevel);
  EXPECT_EQ(got.Header.FragmentCount, want.Header.FragmentCount);
  EXPECT_NEAR(got.Header.MeanSamplePeriod, want.Header.MeanSamplePeriod, 1e-12);
  for (uint32_t f = 0; f < want.Header.FragmentCount; ++f) {
    BreakRecord g = got.Fragments[f], w = want.Fragments[f];
    if (f + 1 == want.Header.FragmentCount)
      g.FragmentEnd = w.FragmentEnd;  // the last record's time, not the sample's
    uint8_t gb[kBreakRecordSize], wb[kBreakRecordSize];
    EncodeBreakRecord(g, gb);
    EncodeBreakRecord(w, wb);
    EXPECT_EQ(std::memcmp(gb, wb, kBreakRecordSize), 0) << "fragment " << f;
  }
}

// The completion itself killed at every step is completed again to the same files.
TEST_F(ChannelCompletionTest, ACompletionKilledHalfWayIsDoneAgainToTheSameFiles) {
  const std::vector<uint8_t> kinds{1, 1};
  const Script script = MakeScript({25000, 900}, kinds, 4000);
  std::vector<Step> played(script.steps.begin(), script.steps.end() - 311);
  auto crash = [&](const fs::path& where) {
    fs::remove_all(where);
    fs::create_directories(where);
    TDirectAccess writer(1, 0);
    ASSERT_EQ(writer.Open(false, 1, where.string(), 2, kinds.data()), 0);
    writer.StartJournal();
    Play(writer, played);
    writer.Checkpoint();
  };
  const fs::path reference = env_.root() / "Reference";
  crash(reference);
  ASSERT_EQ(CompleteInterruptedChannel(reference.string(), 1, 1).status, ChannelCompletion::kCompleted);

  for (int64_t kill = 1;; ++kill) {
    SCOPED_TRACE("completion killed at operation " + std::to_string(kill));
    crash(folder());
    bool finished = false;
    {
      KillingIo io(kill, RecordSizeFor(2), 2);
      try {
        finished = CompleteInterruptedChannel(dir(), 1, 1, &io).status == ChannelCompletion::kCompleted;
      } catch (const Killed&) {
      }
    }
    if (!finished) {
      EXPECT_TRUE(fs::exists(folder() / kJournalFileName)) << "the journal goes last";
      KillingIo quick(-1, RecordSizeFor(2), 2);
      const ChannelCompletionResult again = CompleteInterruptedChannel(dir(), 1, 1, &quick);
      ASSERT_EQ(again.status, ChannelCompletion::kCompleted) << again.reason;
    }
    for (const char* name : {"Level0", "Level1", "Level4", "Level7", "BreakTable"})
      ASSERT_EQ(Bytes(name), testsupport::ReadFile(reference / name)) << name;
    if (finished) break;
  }
}

// Torn ends of level 0: a full block cut short keeps its sound records, a block whose records
// do not follow is left out; the torn bytes after the records kept are cut off every level, so
// each file is as long as its table says (a reader may take the length for the record count).
TEST_F(ChannelCompletionTest, ATornLevelZeroBlockKeepsItsSoundBeginning) {
  const std::vector<uint8_t> kinds{1};
  const Script script = MakeScript({430}, kinds, 1000000);
  {
    TDirectAccess writer(1, 0);
    ASSERT_EQ(writer.Open(false, 1, dir(), 1, kinds.data()), 0);
    writer.StartJournal();
    Play(writer, script.steps);  // blocks 0..3 whole; records 400..429 in memory only
  }
  const uint32_t R = RecordSizeFor(1), B = BlockSizeFor(R);
  // A fifth block written over half its length, as a power cut may leave it: byte count of a full
  // block, 25 records, then zeros.
  {
    std::string level0 = Bytes("Level0");
    ASSERT_EQ(level0.size(), 4u * B);
    std::string block(B / 2, '\0');
    PutU32(reinterpret_cast<uint8_t*>(block.data()), 100 * R);
    const Model model = BuildModel(script.steps, 1, kinds);
    for (uint32_t i = 0; i < 25; ++i) {
      uint8_t* rec = reinterpret_cast<uint8_t*>(block.data()) + 4 + i * R;
      PutF64(rec, model.levels[0][400 + i].time);
      PutU32(rec + 8, model.levels[0][400 + i].values[0]);
      PutI32(rec + 12, 400 + int32_t(i));
    }
    testsupport::WriteFile(folder() / "Level0", level0 + block);
    // Level 2 as a power cut may leave it too: its one whole block and a second torn in half.
    const std::string level2 = Bytes("Level2");
    ASSERT_EQ(level2.size(), size_t(B));
    testsupport::WriteFile(folder() / "Level2", level2 + level2.substr(0, B / 2));
  }
  EXPECT_EQ(LevelSizes(), (std::array<uint64_t, kLevelCount>{7218, 3208, 2406, 0, 0, 0, 0, 0}));
  ChannelCompletionResult r = CompleteInterruptedChannel(dir(), 1, 1);
  ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
  EXPECT_EQ(r.recordsLevel0, 425);
  // 425 level-0 records of 16 bytes in blocks of 100 (1,604 bytes), each level half the one
  // below, rounded up: 425, 213, 107, 54, 27, 14, 7 and 4 records.
  EXPECT_EQ(LevelSizes(), (std::array<uint64_t, kLevelCount>{4 * 1604 + 4 + 25 * 16, 2 * 1604 + 4 + 13 * 16,
                                                             1604 + 4 + 7 * 16, 4 + 54 * 16, 4 + 27 * 16,
                                                             4 + 14 * 16, 4 + 7 * 16, 4 + 4 * 16}));
  ChannelRead read = ReadBack();
  ExpectLevelsFollowLevelZero(read);
  EXPECT_EQ(read.table.Fragments[0].LastBlockSize[0], 4 + 25 * R);
  EXPECT_EQ(LevelSizes(), TableEnds(read.table));

  // The same with the records of the block out of order: the four whole blocks alone.
  Clean();
  {
    TDirectAccess writer(1, 0);
    ASSERT_EQ(writer.Open(false, 1, dir(), 1, kinds.data()), 0);
    writer.StartJournal();
    Play(writer, script.steps);
  }
  std::string level0 = Bytes("Level0");
  std::string block(4 + 10 * R, '\0');
  PutU32(reinterpret_cast<uint8_t*>(block.data()), 10 * R);
  PutI32(reinterpret_cast<uint8_t*>(block.data()) + 4 + 12, 401);  // should be 400
  testsupport::WriteFile(folder() / "Level0", level0 + block);
  r = CompleteInterruptedChannel(dir(), 1, 1);
  ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
  EXPECT_EQ(r.recordsLevel0, 400);
  read = ReadBack();
  ExpectLevelsFollowLevelZero(read);
  EXPECT_EQ(LevelSizes()[0], 4u * B) << "the block out of order cut off";
  EXPECT_EQ(LevelSizes(), TableEnds(read.table));
}

// The table's end is the last record's time, or the time given when later (an event after the
// last sample on disk, a saved fragment's end).
TEST_F(ChannelCompletionTest, TheEndIsNeverBeforeTheTimeGiven) {
  const std::vector<uint8_t> kinds{1};
  const Script script = MakeScript({250}, kinds, 1000000);
  const double lastTime = BuildModel(script.steps, 1, kinds).levels[0][199].time;  // the two whole blocks
  struct Case {
    double endNotBefore;
    double end;
  };
  for (const Case& c :
       {Case{-HUGE_VAL, lastTime}, Case{lastTime - 1.0, lastTime}, Case{lastTime + 0.25, lastTime + 0.25}}) {
    SCOPED_TRACE(c.endNotBefore);
    Clean();
    {
      TDirectAccess writer(1, 0);
      ASSERT_EQ(writer.Open(false, 1, dir(), 1, kinds.data()), 0);
      writer.StartJournal();
      Play(writer, script.steps);
    }
    const ChannelCompletionResult r = CompleteInterruptedChannel(dir(), 1, 1, nullptr, c.endNotBefore);
    ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
    EXPECT_EQ(r.endTime, c.end);
    const ChannelRead read = ReadBack();
    EXPECT_EQ(read.table.Header.EndTime, c.end);
    EXPECT_EQ(read.table.Fragments[0].FragmentEnd, lastTime) << "the fragment ends at its last record";
  }
}

TEST_F(ChannelCompletionTest, ABusyClosedOrBrokenChannelIsLeftAsItIs) {
  const std::vector<uint8_t> kinds{1, 2};
  const Script script = MakeScript({500}, kinds, 1000000);
  // A writer still at work holds the files.
  {
    TDirectAccess writer(1, 0);
    ASSERT_EQ(writer.Open(false, 1, dir(), 2, kinds.data()), 0);
    writer.StartJournal();
    Play(writer, script.steps);
    EXPECT_EQ(CompleteInterruptedChannel(dir(), 1, 1).status, ChannelCompletion::kBusy);
    EXPECT_TRUE(fs::exists(folder() / kJournalFileName));
    writer.Close(7.0);
  }
  // Closed: the journal is gone, the table whole.
  EXPECT_FALSE(fs::exists(folder() / kJournalFileName));
  ChannelCompletionResult r = CompleteInterruptedChannel(dir(), 1, 1);
  EXPECT_EQ(r.status, ChannelCompletion::kClosed);
  EXPECT_EQ(r.endTime, 7.0);
  EXPECT_EQ(r.recordsLevel0, 500);

  // A journal that is not a table beside the table the stop wrote whole: the channel is closed,
  // the journal refused and said so, nothing touched.
  testsupport::WriteFile(folder() / kJournalFileName, std::string(97, 'x'));
  const std::string table = Bytes("BreakTable"), level0 = Bytes("Level0");
  r = CompleteInterruptedChannel(dir(), 1, 1);
  EXPECT_EQ(r.status, ChannelCompletion::kClosed);
  EXPECT_TRUE(r.journalRefused);
  EXPECT_NE(r.reason.find("журнал повреждён"), std::string::npos) << r.reason;
  EXPECT_EQ(r.recordsLevel0, 500);
  EXPECT_EQ(Bytes("BreakTable"), table);
  EXPECT_EQ(Bytes("Level0"), level0);
  EXPECT_TRUE(fs::exists(folder() / kJournalFileName));

  // Without that table and with no components known to go by: reported, nothing touched.
  testsupport::WriteFile(folder() / "BreakTable", "");
  r = CompleteInterruptedChannel(dir(), 1, 1);
  EXPECT_EQ(r.status, ChannelCompletion::kFailed);
  EXPECT_FALSE(r.transient);
  EXPECT_FALSE(r.journalRefused);
  EXPECT_NE(r.reason.find("журнал"), std::string::npos) << r.reason;
  EXPECT_EQ(Bytes("BreakTable"), "");
  EXPECT_EQ(Bytes("Level0"), level0);
  EXPECT_TRUE(fs::exists(folder() / kJournalFileName));
}

// A kill while the journal is rewritten (the temporary file half written, or written and not
// yet renamed) leaves the earlier journal, and the table written then reflects it.
TEST_F(ChannelCompletionTest, AKillWhileTheJournalIsRewrittenLeavesTheEarlierOne) {
  const std::vector<uint8_t> kinds{1};
  const Script script = MakeScript({300, 300, 300}, kinds, 1000000);
  // Operations of the run up to the second break: the last journal rewrite's write and rename.
  for (const char* cut : {"write", "rename"}) {
    SCOPED_TRACE(cut);
    Clean();
    class JournalKillingIo : public KillingIo {
     public:
      JournalKillingIo(bool atRename) : KillingIo(-1, RecordSizeFor(1), 1), atRename_(atRename) {}
      int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
        if (!atRename_ && fd == journalFd_ && ++journalWrites_ == 3) {
          PosixArchiveFileIo().WriteAt(fd, b, n / 2, off);
          throw Killed();
        }
        return KillingIo::WriteAt(fd, b, n, off);
      }
      int Open(const std::string& path, bool forWriting) override {
        const int fd = KillingIo::Open(path, forWriting);
        if (path.find(kJournalTempFileName) != std::string::npos) journalFd_ = fd;
        return fd;
      }
      int Rename(const std::string& from, const std::string& to) override {
        if (atRename_ && ++renames_ == 3) throw Killed();
        return KillingIo::Rename(from, to);
      }

     private:
      bool atRename_;
      int journalFd_ = -1;
      int journalWrites_ = 0;
      int renames_ = 0;
    };
    {
      JournalKillingIo io(std::string(cut) == "rename");
      EXPECT_FALSE(Record(script, 1, kinds, dir(), &io));
    }
    EXPECT_TRUE(fs::exists(folder() / kJournalTempFileName)) << "killed with the new version unfinished";
    const std::string bytes = Bytes(kJournalFileName);
    FragmentTable journal;
    TableLayout tl;
    const char* why = nullptr;
    ASSERT_TRUE(DecodeBreakTable(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                 journal, tl, why));
    EXPECT_EQ(journal.Header.FragmentCount, 1u) << "the version written at the first break";
    const ChannelCompletionResult r = CompleteInterruptedChannel(dir(), 1, 1);
    ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
    EXPECT_EQ(r.fragmentCount, 2u) << "the second fragment taken from level 0";
    EXPECT_EQ(r.recordsLevel0, 600) << "the second fragment whole: its end was written before the journal";
    const ChannelRead read = ReadBack();
    EXPECT_EQ(read.table.Fragments[0].BreakKind, 12u);
    EXPECT_EQ(read.table.Fragments[1].BreakKind, 0u);
    ExpectLevelsFollowLevelZero(read);
  }
}

// A disk that fills during a break: the block of one level that the break writes is cut short and
// refused, and the room comes back before the journal is rewritten (another channel freeing its
// reserve). The journal must not name the block that failed: the channel, ended there and
// completed, holds the records that reached the disk and its levels follow from level 0.
TEST_F(ChannelCompletionTest, ABreakWhoseBlockFailedLeavesTheJournalItHad) {
  const std::vector<uint8_t> kinds{1, 2};
  const Script script = MakeScript({1250, 400}, kinds, 1000000);
  // The level whose block the break writes is where the disk fills (after the level's whole
  // blocks written before it: 1,250 records make 12 at level 0, one at level 3, none above).
  const std::pair<const char*, int> cases[] = {{"Level0", 12}, {"Level3", 1}, {"Level6", 0}, {"Level7", 0}};
  for (const auto& [failing, wholeBlocksBefore] : cases) {
    SCOPED_TRACE(failing);
    Clean();
    recordingio::ControlledIo io;
    io.FillDiskAt([level = std::string(failing)](
                      const std::string& path) { return fs::path(path).filename() == level; },
                  wholeBlocksBefore);
    // Room again just before the journal's next version is written: another channel's files go.
    const fs::path spare = env_.root() / "spare";
    testsupport::WriteFile(spare, std::string(1 << 20, '\0'));
    io.onOpen = [&io, spare](const std::string& path, bool) {
      if (io.DiskFull() && path.find(kJournalTempFileName) != std::string::npos) io.Remove(spare.string());
    };
    {
      TDirectAccess writer(1, 1.5, &io);
      ASSERT_EQ(writer.Open(false, 1, dir(), int32_t(kinds.size()), kinds.data()), 0);
      ASSERT_EQ(writer.StartJournal(), 0);
      ASSERT_EQ(writer.Checkpoint(), 0);
      // Up to and with the first break; the recorder then ends the channel at what is on disk.
      for (const Step& step : script.steps) {
        Play(writer, {step});
        if (step.kind == Step::kBreak) break;
      }
      ASSERT_TRUE(io.DiskFull());
      EXPECT_GE(io.RefusedWrites(), 1u);
      EXPECT_TRUE(writer.Damaged());
      EXPECT_EQ(writer.WriteError(), ENOSPC);
      writer.Abandon();
    }
    const ChannelCompletionResult r = CompleteInterruptedChannel(dir(), 1, 1);
    ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
    const ChannelRead read = ReadBack();
    ASSERT_EQ(read.table.Header.FragmentCount, 1u);
    // Level 0 as far as it reached the disk: the whole blocks, and the break's block too unless it
    // was the one that failed (then its sound beginning).
    const int32_t records = int32_t(read.table.Header.RecordsPerLevel[0]);
    if (std::string(failing) == "Level0") {
      EXPECT_GE(records, 1200);
      EXPECT_LT(records, 1250);
    } else {
      EXPECT_EQ(records, 1250);
    }
    bool whole = true;  // every record the table names was read
    for (int k = 0; k < kLevelCount; ++k)
      whole = whole && read.levels[size_t(k)].size() == read.table.Header.RecordsPerLevel[size_t(k)];
    if (!whole) continue;
    ExpectLevelsFollowLevelZero(read);
  }
}

// ---- A journal that cannot be trusted ---------------------------------------------------------

// A recording of three completed fragments killed in its fourth, whose records reached the disk
// at a checkpoint: the journal names the three, level 0 holds all four. Six averaged components
// and two as they come, level-0 factor 2.
const std::vector<uint8_t> kDamageKinds{1, 1, 1, 1, 1, 1, 2, 2};
constexpr int32_t kDamageFactor = 2;

Model KilledRecording(const fs::path& folder, const std::vector<int>& lengths) {
  const Script script = MakeScript(lengths, kDamageKinds, 1000000);
  fs::create_directories(folder);
  TDirectAccess writer(1, 1.5);
  EXPECT_EQ(
      writer.Open(false, kDamageFactor, folder.string(), int32_t(kDamageKinds.size()), kDamageKinds.data()),
      0);
  EXPECT_EQ(writer.StartJournal(), 0);
  Play(writer, script.steps);
  EXPECT_EQ(writer.Checkpoint(), 0);
  return BuildModel(script.steps, kDamageFactor, kDamageKinds);
}

// The journal's bytes as damage leaves them; `other` is another channel's journal.
struct JournalDamage {
  const char* name;
  std::function<void(std::string& journal, const std::string& other)> apply;
  bool refused = true;
};

void PutDouble(std::string& bytes, size_t at, double value) {
  ASSERT_LE(at + 8, bytes.size());
  PutF64(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}
size_t FragmentAt(uint32_t f, uint32_t field) {
  return kBreakTableHeaderSize + f * kBreakRecordSize + field;
}
// Adds `by` to a uint32 or int32 field.
void AddTo(std::string& bytes, size_t at, int64_t by) {
  ASSERT_LE(at + 4, bytes.size());
  uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data()) + at;
  PutU32(p, uint32_t(int64_t(GetU32(p)) + by));
}

const JournalDamage kJournalDamages[] = {
    {"Sound", [](std::string&, const std::string&) {}, false},
    // The mean period of the completed fragments, far from what their spans and records give.
    {"OverflowingPeriod",
     [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, 1e-300); }},
    {"HugePeriod",
     [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, 1e300); }},
    {"ZeroPeriod", [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, 0.0); }},
    {"NegativePeriod",
     [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, -0.0002); }},
    {"NaNPeriod",
     [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, std::nan("")); }},
    {"InfinitePeriod",
     [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, HUGE_VAL); }},
    {"PeriodOfAnotherRate",
     [](std::string& j, const std::string&) { PutDouble(j, offsets::kMeanSamplePeriod, 0.0002 * 3); }},
    // Times the data does not hold.
    {"FragmentPastTheData",
     [](std::string& j, const std::string&) {
       PutDouble(j, FragmentAt(1, offsets::kFragmentStart), 1000.0);
       PutDouble(j, FragmentAt(1, offsets::kFragmentEnd), 1001.0);
     }},
    {"EndPastTheData",
     [](std::string& j, const std::string&) { PutDouble(j, FragmentAt(2, offsets::kFragmentEnd), 1e6); }},
    {"StartAfterTheData", [](std::string& j, const std::string&) { PutDouble(j, offsets::kStartTime, 1e6); }},
    // Counts that do not fit level 0: the last fragment three blocks longer than level 0 holds it.
    {"CountsBeyondLevelZero",
     [](std::string& j, const std::string&) {
       AddTo(j, FragmentAt(2, offsets::kLastRecord), 300);
       AddTo(j, FragmentAt(2, offsets::kLastBlockOffset), 3 * BlockSizeFor(RecordSizeFor(8)));
       AddTo(j, offsets::kRecordsPerLevel, 300);
     }},
    {"FragmentsOutOfPlace",
     [](std::string& j, const std::string&) {
       for (uint32_t f = 0; f < 3; ++f) {
         AddTo(j, FragmentAt(f, offsets::kStartOffset), 4);
         AddTo(j, FragmentAt(f, offsets::kLastBlockOffset), 4);
       }
     }},
    // Not a whole table.
    {"Truncated",
     [](std::string& j, const std::string&) { j.resize(kBreakTableHeaderSize + kBreakRecordSize + 150); }},
    {"HeaderOnly", [](std::string& j, const std::string&) { j.resize(kBreakTableHeaderSize); }},
    {"LongerThanATable", [](std::string& j, const std::string&) { j.append(kBreakTableMaxSize, '\0'); }},
    {"Empty", [](std::string& j, const std::string&) { j.clear(); }},
    {"NotATable", [](std::string& j, const std::string&) { j = std::string(97, 'x'); }},
    {"ComponentCountOfAnother",
     [](std::string& j, const std::string&) { AddTo(j, offsets::kComponentCount, -7); }},
    // Another channel's, recorded with fragments of other lengths.
    {"AnotherChannels", [](std::string& j, const std::string& other) { j = other; }},
};

void PrintTo(const JournalDamage& damage, std::ostream* out) {
  *out << damage.name;
}

class DamagedJournal : public ChannelCompletionTest, public ::testing::WithParamInterface<JournalDamage> {};

// Whatever the damage, the channel completes to a table the reader takes whole: level 0 as the
// recording made it, its fragments as level 0 shows them (the journal's, when it is sound, with
// their kinds), the levels above formed from level 0, the recording's own mean period, an end at
// its last record. A refused journal is said.
TEST_P(DamagedJournal, TheChannelIsCompletedFromLevelZeroAndReadsWhole) {
  const JournalDamage& damage = GetParam();
  const Model model = KilledRecording(folder(), {260, 117, 231, 150});
  const fs::path other = env_.root() / "Other";
  KilledRecording(other, {300, 90, 231, 150});
  ASSERT_EQ(model.fragments.size(), 4u);
  for (const ModelFragment& f : model.fragments)
    ASSERT_NE((f.last[0] - f.first[0] + 1) % kRecordsPerBlock, 0) << "every fragment ends in a short block";

  std::string journal = Bytes(kJournalFileName);
  damage.apply(journal, testsupport::ReadFile(other / kJournalFileName));
  if (HasFatalFailure()) return;
  testsupport::WriteFile(folder() / kJournalFileName, journal);

  ChannelComponents components;
  components.count = uint32_t(kDamageKinds.size());
  std::copy(kDamageKinds.begin(), kDamageKinds.end(), components.kinds.begin());
  const ChannelCompletionResult r =
      CompleteInterruptedChannel(dir(), kDamageFactor, 1, nullptr, -HUGE_VAL, &components);
  ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
  EXPECT_EQ(r.journalRefused, damage.refused) << r.reason;
  if (damage.refused) {
    EXPECT_NE(r.reason.find("журнал повреждён"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("восстановлено по Level0"), std::string::npos) << r.reason;
  }
  EXPECT_FALSE(fs::exists(folder() / kJournalFileName));

  const ChannelRead read = ReadBack();
  const BreakTableHeader& h = read.table.Header;
  EXPECT_EQ(read.kinds, kDamageKinds);
  ASSERT_EQ(read.levels[0].size(), model.levels[0].size());
  for (size_t i = 0; i < read.levels[0].size(); ++i) {
    ASSERT_EQ(read.levels[0][i].time, model.levels[0][i].time) << i;
    ASSERT_EQ(read.levels[0][i].values, model.levels[0][i].values) << i;
  }
  ASSERT_EQ(h.FragmentCount, 4u);
  for (uint32_t f = 0; f < 4; ++f) {
    const BreakRecord& got = read.table.Fragments[f];
    const ModelFragment& want = model.fragments[f];
    EXPECT_EQ(got.FirstRecord[0], want.first[0]) << f;
    EXPECT_EQ(got.LastRecord[0], want.last[0]) << f;
    EXPECT_EQ(got.FragmentStart, want.start) << f;
    const bool journals = !damage.refused && f < 3;
    EXPECT_EQ(got.BreakKind, journals ? want.breakKind : 0u) << f;
    EXPECT_EQ(got.FragmentEnd, journals ? want.end : read.levels[0][size_t(want.last[0])].time) << f;
  }
  ExpectLevelsFollowLevelZero(read);
  EXPECT_EQ(LevelSizes(), TableEnds(read.table));
  EXPECT_NEAR(h.MeanSamplePeriod, model.meanPeriod, 1e-9);
  EXPECT_EQ(h.StartTime, damage.refused ? model.levels[0][0].time : 1.5);
  EXPECT_EQ(h.EndTime, read.levels[0].back().time);
  EXPECT_EQ(r.endTime, h.EndTime);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedJournal, ::testing::ValuesIn(kJournalDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The components come from the journal when its header is sound, else from the caller; without
// either (a journal that is no table) the channel is left as it is. A level 0 that reads under
// none of them is left as it is too.
TEST_F(ChannelCompletionTest, ARefusedJournalGoesByTheComponentsThatReadLevelZero) {
  const Model model = KilledRecording(folder(), {260, 117, 231, 150});
  const std::string level0 = Bytes("Level0");

  // A sound header with a period that overflows: its components, none given.
  std::string journal = Bytes(kJournalFileName);
  PutDouble(journal, offsets::kMeanSamplePeriod, 1e-300);
  testsupport::WriteFile(folder() / kJournalFileName, journal);
  ChannelCompletionResult r = CompleteInterruptedChannel(dir(), kDamageFactor, 1);
  ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
  EXPECT_TRUE(r.journalRefused);
  EXPECT_EQ(ReadBack().kinds, kDamageKinds);
  EXPECT_EQ(r.recordsLevel0, int32_t(model.levels[0].size()));

  // No table, and components that do not read level 0 (one component instead of eight).
  Clean();
  KilledRecording(folder(), {260, 117, 231, 150});
  testsupport::WriteFile(folder() / kJournalFileName, "not a table");
  ChannelComponents one;
  one.count = 1;
  one.kinds[0] = 1;
  for (const ChannelComponents* given :
       {static_cast<const ChannelComponents*>(nullptr), static_cast<const ChannelComponents*>(&one)}) {
    r = CompleteInterruptedChannel(dir(), kDamageFactor, 1, nullptr, -HUGE_VAL, given);
    EXPECT_EQ(r.status, ChannelCompletion::kFailed);
    EXPECT_FALSE(r.transient);
    EXPECT_NE(r.reason.find("журнал"), std::string::npos) << r.reason;
    EXPECT_EQ(Bytes("Level0"), level0);
    EXPECT_EQ(Bytes(kJournalFileName), "not a table");
  }
}

// A clock that runs backwards (a device set again while recording): the mean of the intervals
// would be negative, and a table holding it is refused by every reader. The table a writer
// closes and the one a completion writes both have a mean period of 0 and open.
TEST_F(ChannelCompletionTest, TimesThatRunBackwardsLeaveATableTheReaderOpens) {
  const std::vector<uint8_t> kinds{1};
  std::vector<Step> steps;
  for (int k = 0; k < 250; ++k)
    steps.push_back(Step{Step::kSample, Sample{5.0 - 0.001 * k, {0x3f800000u}}, 0});
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "completed");
    Clean();
    {
      TDirectAccess writer(1, 0);
      ASSERT_EQ(writer.Open(false, 1, dir(), 1, kinds.data()), 0);
      ASSERT_EQ(writer.StartJournal(), 0);
      Play(writer, steps);
      ASSERT_EQ(writer.Checkpoint(), 0);
      if (closed) {
        ASSERT_EQ(writer.Close(5.0), 0);
      }
    }
    if (!closed) {
      ASSERT_EQ(CompleteInterruptedChannel(dir(), 1, 1).status, ChannelCompletion::kCompleted);
    }
    const ChannelRead read = ReadBack();
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.levels[0].size(), 250u);
    EXPECT_EQ(read.table.Header.MeanSamplePeriod, 0.0);
  }
}

// Level 0 damaged too beyond a torn block: the records before the damage are completed, the bytes
// after them kept as they were (nothing recorded is removed).
TEST_F(ChannelCompletionTest, LevelZeroDamagedInTheMiddleKeepsItsBytesAfterTheDamage) {
  const Model model = KilledRecording(folder(), {700});
  testsupport::WriteFile(folder() / kJournalFileName, "not a table");
  std::string level0 = Bytes("Level0");
  const uint32_t B = BlockSizeFor(RecordSizeFor(8));
  ASSERT_GT(level0.size(), 3u * B);
  level0[size_t(B) + 4 + 10 * RecordSizeFor(8) + 40] ^= 0x55;  // the number of the second block's 11th record
  testsupport::WriteFile(folder() / "Level0", level0);
  ChannelComponents components;
  components.count = 8;
  std::copy(kDamageKinds.begin(), kDamageKinds.end(), components.kinds.begin());
  const ChannelCompletionResult r =
      CompleteInterruptedChannel(dir(), kDamageFactor, 1, nullptr, -HUGE_VAL, &components);
  ASSERT_EQ(r.status, ChannelCompletion::kCompleted) << r.reason;
  EXPECT_EQ(r.recordsLevel0, 110);
  const ChannelRead read = ReadBack();
  ASSERT_EQ(read.levels[0].size(), 110u);
  for (size_t i = 0; i < 110; ++i) ASSERT_EQ(read.levels[0][i].values, model.levels[0][i].values) << i;
  ExpectLevelsFollowLevelZero(read);
  const size_t end = size_t(B) + 4 + 10 * RecordSizeFor(8);  // after the records kept
  EXPECT_EQ(Bytes("Level0").substr(end), level0.substr(end)) << "the bytes after the damage kept";
  EXPECT_EQ(Bytes("Level0").size(), level0.size());
}

}  // namespace
