// A disk that fills while two channels record at 5 kHz: the file seam cuts a write short and then
// refuses with ENOSPC, at a chosen write of each kind of file a recording writes (level files,
// table, journal, the small files, the catalog). Each time the recording ends
// there for both channels, the host is told once in words, and what is on the disk is a whole
// experiment that the reader opens and whose levels follow from level 0; the host stops every
// channel at the failing channel's time, yet each channel's stop stands at its own last stored
// record, so that its events, table and data agree. Also: the free-space warning, and a
// channel's record on the disk before its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/interrupted_recording.h"
#include "tests/archive/channel_readback.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"

namespace {

namespace fs = std::filesystem;
using rectest::ControlledIo;
using rectest::MakeSample;

constexpr double kFullDiskPeriod = 0.0002;  // 5 kHz
constexpr int kFullDiskSamples = 20000;     // 4 s
constexpr char kNoSpaceWords[] = "на диске нет свободного места";

// A file of the recording by its name (its temporary files too), in the named folder ("": any).
std::function<bool(const std::string&)> FileNamed(std::string name, std::string folder) {
  return [name, folder](const std::string& path) {
    const fs::path p(path);
    const std::string base = p.filename().string();
    if (base.find("reserve") != std::string::npos) return false;
    if (!folder.empty() && p.parent_path().filename() != folder) return false;
    return base == name || base.rfind(name + ".tmp", 0) == 0;
  };
}

enum class DataEnd {
  kShort,  // the recording ends while it runs: channel 1 lacks the samples after the failure
  kWhole,  // the failure comes at the stop: every sample is there
  kEither  // at a checkpoint or at the stop, as the writer's clock has it
};

struct DiskFullCase {
  const char* name;
  const char* file;
  const char* folder;  // "Adapter1"; "" for the experiment's and the archive's own files
  int skip;            // writes of that file that still fit
  DataEnd end;
  // The thread that failed is slow to free the recorder's reserve (a loaded machine): the
  // other channel ends meanwhile.
  bool slowReserve = false;
  // Room comes back just before the failing channel's journal is rewritten: another channel
  // failed at the same moment and freed the reserve.
  bool roomForTheJournal = false;
  // The thread that failed is held just after the reserve has gone, before the failure is marked
  // (a loaded machine): the other channel's writer has the room meanwhile.
  bool heldAfterTheReserve = false;
};

const DiskFullCase kDiskFullCases[] = {
    {"LevelZeroBlock", "Level0", "Adapter1", 30, DataEnd::kShort},
    {"UpperLevelBlock", "Level3", "Adapter1", 3, DataEnd::kShort},
    {"UpperLevelBlockAtThePauseThenRoomAgain", "Level6", "Adapter1", 1, DataEnd::kShort, false, true},
    {"JournalAtThePause", "BreakTable.rec", "Adapter1", 1, DataEnd::kShort},
    {"JournalAtThePauseHeldAfterTheReserve", "BreakTable.rec", "Adapter1", 1, DataEnd::kShort, false, false,
     true},
    {"LevelZeroBlockHeldAfterTheReserve", "Level0", "Adapter1", 30, DataEnd::kShort, false, false, true},
    {"EventsWhileRecording", "AdapterEvents", "Adapter1", 1, DataEnd::kShort},
    {"DifferencesAtTheStart", "AdapterDifferences", "Adapter1", 0, DataEnd::kShort},
    {"DifferencesAtTheStartAndTheReserveFreedSlowly", "AdapterDifferences", "Adapter1", 0, DataEnd::kShort,
     true},
    {"ParametrsAfterTheStart", "AdapterParametrs", "Adapter1", 1, DataEnd::kEither},
    {"TableAtTheStop", "BreakTable", "Adapter2", 0, DataEnd::kWhole},
    {"CatalogAtTheStop", "Contents.ini", "", 0, DataEnd::kWhole},
};

class DiskFullTest : public rectest::RecorderFixture, public ::testing::WithParamInterface<DiskFullCase> {};

// The samples read back are handed samples, in order, with their values.
void ExpectHandedInOrder(const std::vector<SampleRecord>& back, int32_t channel) {
  size_t k = 0;
  for (const SampleRecord& s : back) {
    while (k < size_t(kFullDiskSamples) && MakeSample(double(k) * kFullDiskPeriod).Time < s.Time - 1e-9) ++k;
    ASSERT_LT(k, size_t(kFullDiskSamples)) << "channel " << channel << " time " << s.Time;
    const SampleRecord want = MakeSample(double(k) * kFullDiskPeriod);
    ASSERT_DOUBLE_EQ(s.Time, want.Time) << "channel " << channel;
    for (int j = 0; j < 8; ++j)
      ASSERT_EQ(s.Values[size_t(j)], want.Values[size_t(j)])
          << "channel " << channel << " time " << s.Time << " component " << j;
  }
}

TEST_P(DiskFullTest, TheRecordingEndsThereWholeAndTheHostIsToldOnce) {
  const DiskFullCase& c = GetParam();
  ControlledIo io;
  io.FillDiskAt(FileNamed(c.file, c.folder), c.skip);
  if (c.slowReserve) {
    io.onRemove = [](const std::string& path) {
      if (path.find("reserve") != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
  }
  if (c.heldAfterTheReserve) {
    io.afterRemove = [&io](const std::string& path, int) {
      if (io.DiskFull() && path.find("reserve") != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    };
  }
  ChannelConfig config2;  // outlives the saver, whose writers read it
  TDSaver saver("", 1, &params, root, &io);
  if (c.roomForTheJournal) {
    io.onOpen = [&io, &saver](const std::string& path, bool) {
      if (io.DiskFull() && path.find(archive::kJournalTempFileName) != std::string::npos)
        io.Remove((fs::path(saver.ExperimentDirectory()) / TDSaver::kReserveFileName).string());
    };
  }
  saver.SetNoticeSink(notices.Sink());
  const std::array<TDSChannel*, 2> channels{saver.AddChannel(1, 8, kRecordingKinds, &config, &differences),
                                            saver.AddChannel(2, 8, kRecordingKinds, &config2, &differences)};
  std::vector<SobitieRecord> events{RecordingEvent(kEventStart, 1, 0.0, "Начало записи в файл")};
  for (TDSChannel* ch : channels) ch->KeepEvents(events);
  saver.Start(0);
  for (int k = 0; k < kFullDiskSamples; ++k) {
    const SampleRecord s = MakeSample(k * kFullDiskPeriod);
    for (TDSChannel* ch : channels) ch->SaveToFile(s);
    if (k == kFullDiskSamples / 2) {
      // Half-way, once the writers have written what they have (unless the recording has ended):
      // a pause, and the events kept so far.
      ASSERT_TRUE(testsupport::Eventually([&] {
        return saver.Failed() || std::all_of(channels.begin(), channels.end(), [](TDSChannel* ch) {
                 return ch->Stats().written > 0 && ch->Stats().written == ch->Stats().handed;
               });
      }));
      for (TDSChannel* ch : channels) {
        ch->Break(kEventPause);
        ch->Recovery();
      }
      events.push_back(RecordingEvent(kEventPause, 2, s.Time, "Запись в файл приостановлена"));
      events.push_back(RecordingEvent(kEventResume, 3, s.Time, "Запись в файл продолжена"));
      for (TDSChannel* ch : channels) ch->KeepEvents(events);
    }
  }
  ASSERT_TRUE(testsupport::Eventually([&] {
    if (saver.Failed()) return true;
    for (TDSChannel* ch : channels) {
      const RecorderStats st = ch->Stats();
      if (st.written < st.handed) return false;
    }
    return true;
  }));
  // The host stops every channel where the failure's notice says the failing channel ended (the
  // last sample otherwise).
  const double end = (kFullDiskSamples - 1) * kFullDiskPeriod;
  const std::vector<RecorderNotice> early = notices.All();
  const double stopAt = !early.empty() && early[0].failed ? early[0].time : end;
  events.push_back(RecordingEvent(kEventStop, 4, stopAt, "Конец записи в файл"));
  for (TDSChannel* ch : channels) ch->StopZapis(events);
  saver.StopZapis();
  std::array<RecorderStats, 2> stats{channels[0]->Stats(), channels[1]->Stats()};
  saver.CloseChannels();

  ASSERT_TRUE(io.DiskFull()) << "the disk never filled";
  EXPECT_GE(io.ShortWrites(), 1u);
  const std::vector<RecorderNotice> told = notices.All();
  ASSERT_EQ(told.size(), 1u) << told.front().text << "\n" << told.back().text;
  EXPECT_TRUE(told[0].failed);
  EXPECT_EQ(told[0].colour, clRed);
  EXPECT_NE(told[0].text.find(kNoSpaceWords), std::string::npos) << told[0].text;
  EXPECT_EQ(told[0].text.find("код"), std::string::npos) << told[0].text;
  EXPECT_TRUE(saver.Failed());

  // The experiment: its global record, its catalog entry; no journal, mark, reserve or
  // temporary file left.
  const fs::path dir = saver.ExperimentDirectory();
  GlobalParametrs global;
  EXPECT_EQ(experiment_files::ReadGlobalParametrs(dir / "GlobalParametrs", global),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(global, params);
  TArchiveContents contents(root);
  EXPECT_FALSE(contents.ReadString(saver.RelativePath(), "Date", "").empty());
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << e.path();
    EXPECT_NE(name, "BreakTable.rec") << e.path();
    EXPECT_NE(name, "Recording.ini") << e.path();
  }
  for (const fs::directory_entry& e : fs::directory_iterator(root))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  for (int32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE("channel " + std::to_string(n));
    const fs::path folder = dir / ("Adapter" + std::to_string(n));
    ChannelConfig recorded;
    EXPECT_EQ(experiment_files::ReadAdapterParametrs(folder / "AdapterParametrs", recorded),
              experiment_files::ReadResult::kOk);
    DecoderDifferences recordedDifferences;
    EXPECT_EQ(experiment_files::ReadAdapterDifferences(folder / "AdapterDifferences", recordedDifferences),
              experiment_files::ReadResult::kOk);
    std::vector<SobitieRecord> stored;
    ASSERT_EQ(experiment_files::ReadAdapterEvents(folder / "AdapterEvents", stored),
              experiment_files::ReadResult::kOk);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().TSobitia, kEventStop);

    const testmodel::ChannelRead read = testmodel::ReadChannelBack(folder.string(), 1);
    ASSERT_TRUE(read.opened);
    testmodel::ExpectLevelsFollowLevelZero(read);
    rectest::ReadBack back = rectest::ReadChannel(folder.string());
    ASSERT_EQ(back.openResult, 0);
    if (back.header.RecordsPerLevel[0] == 0) back.samples.clear();  // ended before its first sample
    ExpectHandedInOrder(back.samples, n);
    const RecorderStats& st = stats[size_t(n - 1)];
    if (c.end == DataEnd::kWhole) {
      EXPECT_EQ(back.samples.size() + st.dropped, size_t(kFullDiskSamples));
    }
    // The events, the table and the data agree: the stop is the last event, in time order, at the
    // table's end, and no record lies after it; a channel ended where the disk failed stops at its
    // own last record (or at an event after it).
    for (size_t i = 1; i < stored.size(); ++i) EXPECT_LE(stored[i - 1].TimeSob, stored[i].TimeSob) << i;
    EXPECT_DOUBLE_EQ(stored.back().TimeSob, back.header.EndTime);
    if (!back.samples.empty()) {
      EXPECT_LE(back.samples.back().Time, back.header.EndTime);
    }
    if (c.end == DataEnd::kShort) {
      double lastEvent = back.samples.empty() ? 0.0 : back.samples.back().Time;
      for (size_t i = 0; i + 1 < stored.size(); ++i) lastEvent = std::max(lastEvent, stored[i].TimeSob);
      EXPECT_DOUBLE_EQ(stored.back().TimeSob, lastEvent);
    }
    if (c.end == DataEnd::kShort) {
      EXPECT_EQ(stored.back().TextUtf8(), std::string("Запись прервана: ") + kNoSpaceWords);
      if (n == 1) {
        EXPECT_LT(back.samples.size() + st.dropped, size_t(kFullDiskSamples));
        // The stop is no later than the channel's data.
        EXPECT_LE(stored.back().TimeSob, back.header.EndTime + 1e-9);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, DiskFullTest, ::testing::ValuesIn(kDiskFullCases),
                         [](const ::testing::TestParamInfo<DiskFullCase>& info) { return info.param.name; });

// ---- Free space -----------------------------------------------------------------------------------

class FreeSpaceTest : public rectest::RecorderFixture {};

TEST_F(FreeSpaceTest, TheHostIsWarnedOnceWhenLessThanFiveMinutesRemain) {
  struct Case {
    double secondsOfSpace;
    bool warned;
    const char* when = "";  // how soon the text says the disk fills
  };
  for (const Case c :
       {Case{20, true, "заполнит его менее чем за минуту"}, Case{90, true, "примерно за 1 мин"},
        Case{290, true, "примерно за 4 мин"}, Case{320, false}, Case{3600, false}}) {
    SCOPED_TRACE(c.secondsOfSpace);
    rectest::NoticeLog log;
    // What the query uses lives longer than the saver, whose writer threads ask it too.
    std::atomic<int> asked{0};
    std::atomic<int64_t> freeBytes{0};
    ChannelConfig config2;
    TDSaver saver("", 1, &params, root);
    saver.SetNoticeSink(log.Sink());
    saver.AddChannel(1, 8, kRecordingKinds, &config, &differences);
    saver.AddChannel(2, 8, kRecordingKinds, &config2, &differences);
    ASSERT_GT(saver.BytesPerSecond(), 0);
    freeBytes = static_cast<int64_t>(c.secondsOfSpace * saver.BytesPerSecond());
    saver.SetFreeSpaceQuery([&](const std::string& folder) {
      EXPECT_EQ(folder, saver.ExperimentDirectory());
      ++asked;
      return freeBytes.load();
    });
    saver.Start(0);  // asks before anything is recorded
    EXPECT_GE(asked.load(), 1);
    EXPECT_NEAR(saver.CheckFreeSpace(), c.secondsOfSpace, 1.0);
    const std::vector<RecorderNotice> told = log.All();
    ASSERT_EQ(told.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_TRUE(told[0].lowSpace);
      EXPECT_FALSE(told[0].failed);
      EXPECT_EQ(told[0].text.rfind("На диске архива мало места: свободно ", 0), 0u) << told[0].text;
      EXPECT_NE(told[0].text.find(c.when), std::string::npos) << told[0].text;
    }
    saver.StopZapis();
  }
}

TEST_F(FreeSpaceTest, WhileRecordingTheWritersAskAgainAndWarnOnce) {
  rectest::NoticeLog log;
  std::atomic<int64_t> freeBytes{int64_t(1) << 40};  // outlive the saver, whose writers ask
  std::atomic<int> asked{0};
  TDSaver saver("", 1, &params, root);
  saver.SetNoticeSink(log.Sink());
  TDSChannel* ch = saver.AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver.SetFreeSpaceQuery([&](const std::string&) {
    ++asked;
    return freeBytes.load();
  });
  saver.Start(0);
  EXPECT_TRUE(log.All().empty());
  const int before = asked.load();
  freeBytes = static_cast<int64_t>(10 * saver.BytesPerSecond());  // ten seconds' worth
  for (int k = 0; k < 1000; ++k) ch->SaveToFile(MakeSample(k * kFullDiskPeriod));
  ASSERT_TRUE(testsupport::Eventually([&] { return !log.All().empty(); }));
  EXPECT_GT(asked.load(), before);
  ch->StopZapis({});
  const std::vector<RecorderNotice> told = log.All();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].lowSpace);
  EXPECT_EQ(ch->Stats().written, 1000u) << "a warning, not a failure";
  saver.StopZapis();
}

// A write has failed and the recorder is giving up its reserve (slowly, on a loaded disk): another
// writer's free-space check meanwhile finds the disk full, and the host is still told once, of the
// failure.
TEST_F(FreeSpaceTest, NoWarningWhileAFailureIsUnderWay) {
  rectest::NoticeLog log;
  ControlledIo io;
  std::atomic<int64_t> freeBytes{int64_t(1) << 40};  // outlive the saver, whose writers ask
  TDSaver saver("", 1, &params, root, &io);
  saver.SetNoticeSink(log.Sink());
  saver.AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver.SetFreeSpaceQuery([&](const std::string&) { return freeBytes.load(); });
  std::atomic<int> checked{0};
  io.onRemove = [&](const std::string& path) {
    if (path.find(TDSaver::kReserveFileName) == std::string::npos) return;
    freeBytes = 0;
    saver.CheckFreeSpace();  // what another writer does while the reserve goes
    ++checked;
  };
  saver.Start(0);
  ASSERT_TRUE(log.All().empty());
  saver.Fail(1, "Ошибка записи файла Level0: на диске нет свободного места", ENOSPC, 0);
  ASSERT_EQ(checked.load(), 1) << "the reserve was given up";
  const std::vector<RecorderNotice> told = log.All();
  ASSERT_EQ(told.size(), 1u) << told.front().text;
  EXPECT_TRUE(told[0].failed);
  saver.StopZapis();
}

// The disk fills under a channel's first write (its record, cut short and then refused); before its
// writer reaches the failure (a loaded machine: it is held as it removes its temporary file),
// another channel's writer checks the free space at its checkpoint and finds the disk full. The
// host is told once, of the failure: before, that check warned of little room first, and the host
// showed two boxes. (One channel records, so that no other writer's refused write comes first; the
// test makes the other writer's check.)
TEST_F(FreeSpaceTest, NoWarningBetweenARefusedWriteAndItsFailure) {
  rectest::NoticeLog log;
  ControlledIo io;
  io.FillDiskAt(FileNamed("AdapterDifferences", "Adapter1"));
  TDSaver saver("", 1, &params, root, &io);
  saver.SetNoticeSink(log.Sink());
  saver.AddChannel(1, 8, kRecordingKinds, &config, &differences);
  std::atomic<int> checked{0};
  std::atomic<double> seconds{0};
  io.afterRemove = [&](const std::string& path, int) {
    const fs::path p(path);
    if (p.parent_path().filename() != "Adapter1" ||
        p.filename().string().rfind("AdapterDifferences.tmp", 0) != 0)
      return;
    EXPECT_TRUE(io.DiskFull());
    EXPECT_FALSE(saver.Failing()) << "the writer is to be held before its failure";
    seconds = saver.CheckFreeSpace();  // what another writer does at its checkpoint just then
    ++checked;
  };
  saver.Start(0);
  ASSERT_TRUE(testsupport::Eventually([&] { return saver.Failed(); }));
  saver.StopZapis();
  ASSERT_EQ(checked.load(), 1) << "the write of channel 2's record was not refused";
  EXPECT_EQ(seconds.load(), -1) << "the check read the disk the refused write filled";
  const std::vector<RecorderNotice> told = log.All();
  std::string texts;
  for (const RecorderNotice& n : told) texts += n.text + "\n";
  ASSERT_EQ(told.size(), 1u) << texts;
  EXPECT_TRUE(told[0].failed);
  EXPECT_NE(told[0].text.find(kNoSpaceWords), std::string::npos) << told[0].text;
  EXPECT_EQ(told[0].channel, 1);
}

// ---- A channel whose stop was never handed ----------------------------------------------------------

// The saver's stop comes while a channel's writer still runs (its window had no recorder to hand
// the stop to, or handed it while the channel was stopping already), and that channel's table
// cannot be written: the stop ends the writer and closes the files before it decides on the mark,
// so the mark stays for the completion, which finishes the channel once the disk takes writes
// again. (Before, the stop read the channel's state while its writer ran, removed the mark, and
// left a journal that no start would ever complete.)
TEST_F(FreeSpaceTest, TheStopSettlesAChannelNeverHandedItsStopBeforeTheMark) {
  ControlledIo io;
  std::atomic<bool> tableFails{false};
  io.failWritesTo = [&tableFails](const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return tableFails.load() && (name == "BreakTable" || name.rfind("BreakTable.tmp", 0) == 0);
  };
  auto saver = std::make_unique<TDSaver>("Без остановки канала", 1, &params, root, &io);
  saver->SetNoticeSink(notices.Sink());
  TDSChannel* ch = saver->AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver->Start(0);
  for (int k = 0; k < 1000; ++k) ch->SaveToFile(MakeSample(k * kFullDiskPeriod));
  ASSERT_TRUE(testsupport::Eventually([&] { return ch->Stats().written == 1000; }));
  const fs::path experiment = saver->ExperimentDirectory();
  const fs::path channel = ch->Directory();
  tableFails = true;
  saver->StopZapis();  // no TDSChannel::StopZapis before it
  saver->CloseChannels();
  saver.reset();
  ASSERT_TRUE(fs::exists(channel / archive::kJournalFileName)) << "the table could not be written";
  EXPECT_TRUE(fs::exists(experiment / recording_mark::kFileName)) << "the channel is left to the completion";

  tableFails = false;
  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, ExperimentCompletion::Status::kCompleted) << done[0].problem;
  EXPECT_FALSE(fs::exists(channel / archive::kJournalFileName));
  const rectest::ReadBack back = rectest::ReadChannel(channel.string());
  ASSERT_EQ(back.samples.size(), 1000u);
  ExpectHandedInOrder(back.samples, 1);
}

// ---- The channels' begin ------------------------------------------------------------------------------

// The host hears that the recording has begun once every channel's files, events and journal are on
// the disk, with one channel's writer slow to put its journal in place; and once only.
TEST_F(FreeSpaceTest, TheHostHearsTheChannelsBeganOnceTheirJournalsAreOnTheDisk) {
  ControlledIo io;
  io.onOperation = [](ControlledIo::Operation kind, const std::string& path) {
    const fs::path p(path);
    if (kind == ControlledIo::Operation::kRename && p.filename() == archive::kJournalFileName &&
        p.parent_path().filename() == "Adapter2")
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  ChannelConfig config2;
  TDSaver saver("", 1, &params, root, &io);
  std::atomic<int> begun{0};
  std::atomic<int> journalsThen{-1};
  const fs::path experiment = saver.ExperimentDirectory();
  saver.SetBegunSink([&] {
    int journals = 0;
    for (const char* channel : {"Adapter1", "Adapter2"})
      journals += fs::exists(experiment / channel / archive::kJournalFileName) &&
                  fs::exists(experiment / channel / experiment_files::kAdapterEvents);
    journalsThen = journals;
    ++begun;
  });
  saver.AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver.AddChannel(2, 8, kRecordingKinds, &config2, &differences);
  saver.Start(0);
  ASSERT_TRUE(testsupport::Eventually([&] { return begun.load() == 1; })) << "never told";
  EXPECT_EQ(journalsThen.load(), 2) << "told before every channel's journal was there";
  saver.StopZapis();
  saver.CloseChannels();
  EXPECT_EQ(begun.load(), 1);
}

// ---- A fragment save that fails ----------------------------------------------------------------------

struct FailedSaveCase {
  const char* name;
  const char* file;  // the disk fills at a write of it (after `skip` of them)
  const char* folder;
  int skip;
  int64_t freeBefore;  // >= 0: the disk is full before the save, with this much room
};

const FailedSaveCase kFailedSaveCases[] = {
    {"DiskFillsAtABlock", "Level0", "Adapter3", 2, -1},
    {"DiskFillsAtAChannelsRecord", "AdapterParametrs", "Adapter5", 0, -1},
    {"DiskFillsAtTheTable", "BreakTable", "Adapter8", 0, -1},
    {"DiskFillsAtTheCatalog", "Contents.ini", "", 0, -1},
    {"DiskAlreadyFull", "", "", 0, 0},
    {"LessRoomThanTheReserve", "", "", 0, 2400 << 10},
};

class FailedSaveTest : public rectest::RecorderFixture,
                       public ::testing::WithParamInterface<FailedSaveCase> {};

// Eight channels saved as a fragment, as the host saves one (the saver prepared off the window's
// thread, the points handed from the thread that finishes the stops), on a disk that fills or is
// full: the host is told once, and the save leaves nothing in the archive (the windows still hold
// the points, to be saved again once there is room): no catalog entry, no mark, no file, its
// folder gone, its number free again. Before, it was listed with channels that no reader opens, or
// left uncatalogued with its mark for the next start to list.
TEST_P(FailedSaveTest, LeavesNothingInTheArchive) {
  const FailedSaveCase& c = GetParam();
  ControlledIo io;
  if (c.freeBefore >= 0)
    io.FillDiskNow(uint64_t(c.freeBefore));
  else
    io.FillDiskAt(FileNamed(c.file, c.folder), c.skip);
  std::array<ChannelConfig, 8> configs;
  {
    auto saver =
        std::make_unique<TDSaver>("Saved: left60", 1, &params, root, &io, TDSaver::StartWork::kByHost);
    saver->SetDiscardedWhenFailed(true);
    saver->SetNoticeSink(notices.Sink());
    std::thread prepare([&] { saver->Prepare(8); });
    prepare.join();
    ASSERT_FALSE(saver->ExperimentDirectory().empty());
    std::array<TDSChannel*, 8> channels{};
    const std::vector<SobitieRecord> events = FragmentEvents({}, 0.0, 0.4);
    for (int n = 1; n <= 8; ++n) {
      channels[size_t(n - 1)] =
          saver->AddChannel(n, 8, kFragmentKinds, &configs[size_t(n - 1)], &differences);
      channels[size_t(n - 1)]->KeepEvents(events);
    }
    saver->SetStopsHandedOn(true);
    saver->Start(0);
    for (TDSChannel* ch : channels) ch->StopZapis(events);  // the windows' part
    std::thread job([&] {
      for (TDSChannel* ch : channels)
        for (int k = 0; k < 2000; ++k) ch->SaveHeldSample(MakeSample(k * kFullDiskPeriod));
      saver->StopZapis();
      saver->CloseChannels();
    });
    job.join();
    EXPECT_TRUE(saver->Failed());
    EXPECT_TRUE(saver->Discarded());
    const fs::path experiment = saver->ExperimentDirectory();
    saver.reset();
    EXPECT_FALSE(fs::exists(experiment)) << "the failed save left its folder";
  }
  std::vector<RecorderNotice> failed;
  for (const RecorderNotice& n : notices.All())
    if (n.failed) failed.push_back(n);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].text.find(kNoSpaceWords), std::string::npos) << failed[0].text;
  TArchiveContents contents(root);
  std::vector<std::string> sections;
  contents.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  EXPECT_TRUE(FindInterruptedExperiments(root).empty());
  // The number is free again.
  TDSaver next("", 1, &params, root);
  EXPECT_EQ(next.LocalNumber(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSaveTest, ::testing::ValuesIn(kFailedSaveCases),
                         [](const ::testing::TestParamInfo<FailedSaveCase>& info) {
                           return info.param.name;
                         });

// ---- The channel's record before its data ------------------------------------------------------------

TEST_F(FreeSpaceTest, TheChannelsRecordIsOnTheDiskBeforeItsFilesAreMade) {
  ControlledIo io;
  std::atomic<int> levelOpens{0};
  std::atomic<int> withRecord{0};
  io.onOpen = [&](const std::string& path, bool forWriting) {
    const fs::path p(path);
    if (!forWriting || p.filename() != "Level0") return;
    ++levelOpens;
    if (fs::is_regular_file(p.parent_path() / "AdapterParametrs") &&
        fs::is_regular_file(p.parent_path() / "AdapterDifferences"))
      ++withRecord;
  };
  TDSaver saver("", 1, &params, root, &io);
  TDSChannel* ch = saver.AddChannel(3, 8, kRecordingKinds, &config, &differences);
  saver.Start(0);
  for (int k = 0; k < 500; ++k) ch->SaveToFile(MakeSample(k * kFullDiskPeriod));
  ch->StopZapis({});
  saver.StopZapis();
  EXPECT_EQ(levelOpens.load(), 1);
  EXPECT_EQ(withRecord.load(), 1) << "Level0 was made before AdapterParametrs and AdapterDifferences";
}

}  // namespace
