// Recordings killed with SIGKILL in a child process, and their completion: the experiment is
// listed in the catalog with its name and times, every channel reads back with the samples the
// recorder had taken (at most what its queue and the last second held is lost), its upper levels
// follow from level 0, its events end with "Запись прервана"; a recording in progress is never
// touched; a kill while the catalog is rewritten leaves the earlier catalog whole.
#include "channels/recording/interrupted_recording.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "tests/archive/channel_readback.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"
#include "tools/controlled_file_io.h"

namespace {

namespace fs = std::filesystem;
using rectest::MakeSample;

constexpr double kPeriod = 0.0002;  // 5 kHz

// A child process: runs `body` with the write end of a pipe and ends by SIGKILL (its own or
// the parent's). The parent reads the child's one report line.
struct Child {
  pid_t pid = -1;
  int read = -1;
  std::string line;
  int status = 0;

  template <typename Body>
  static Child Run(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::close(fds[0]);
      body(fds[1]);
      ::raise(SIGKILL);
      ::_exit(1);
    }
    ::close(fds[1]);
    c.read = fds[0];
    return c;
  }
  // The report line (empty when the child ended without one), then the child's end.
  void Wait() {
    char buf[256];
    for (;;) {
      pollfd p{read, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) break;
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
    ::close(read);
    ::waitpid(pid, &status, 0);
  }
};

// The child's report line, then its death: everything it holds (the saver, its channels and
// their writer threads) is still alive, as in a process killed while it records. (Returning
// from the body would run the destructors first, which close the channel files.)
[[noreturn]] void Report(int fd, const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::raise(SIGKILL);
  ::_exit(1);
}

class InterruptedRecordingTest : public rectest::RecorderFixture {
 protected:
  // A child that records 2,000 samples on channels 1 and 2 of the given kinds (with the events,
  // when there are any, kept from the start), waits until its writers have written them all and
  // dies.
  void RecordTwoChannelsAndDie(const char* name, const uint8_t* kinds,
                               const std::vector<SobitieRecord>& events = {}) {
    Child child = Child::Run([&](int out) {
      TDSaver saver(name, 0, &params, root);
      ChannelConfig configs[2];
      TDSChannel* channels[2] = {saver.AddChannel(1, 8, kinds, &configs[0], &differences),
                                 saver.AddChannel(2, 8, kinds, &configs[1], &differences)};
      if (!events.empty())
        for (TDSChannel* ch : channels) ch->KeepEvents(events);
      saver.Start(0);
      for (int k = 0; k < 2000; ++k)
        for (TDSChannel* ch : channels) ch->SaveHeldSample(MakeSample(k * kPeriod));
      testsupport::Eventually(
          [&] { return channels[0]->Stats().written == 2000 && channels[1]->Stats().written == 2000; });
      Report(out, "ok");
    });
    child.Wait();
    ASSERT_EQ(child.line, "ok\n");
  }

  fs::path OnlyExperiment() const {
    std::vector<fs::path> found;
    for (const auto& month : fs::directory_iterator(root))
      if (month.is_directory())
        for (const auto& day : fs::directory_iterator(month.path()))
          for (const auto& e : fs::directory_iterator(day.path())) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }
};

enum class Moment { kRunning, kPaused, kResumed, kCatalogWritten };

struct KillCase {
  const char* name;
  Moment moment;
};

class KilledRecorder : public InterruptedRecordingTest, public ::testing::WithParamInterface<KillCase> {};

// The child records two channels faster than real time (waiting for its writers, so nothing is
// lost), a pause of 0.2 s after 0.6 s, and dies at the moment: a pause dies once each channel's
// writer has written it (the journal's version that holds the fragment it ends is on disk).
TEST_P(KilledRecorder, IsCompletedToAnExperimentThatReadsLikeAStoppedOne) {
  const Moment moment = GetParam().moment;
  Child child = Child::Run([&](int out) {
    // The journals each writer has put in place (the first at its start, then one per break).
    recordingio::ControlledIo io;
    std::atomic<int> journals[2] = {0, 0};
    io.afterRename = [&journals](const std::string&, const std::string& to, int result) {
      const fs::path target(to);
      if (result != 0 || target.filename() != archive::kJournalFileName) return;
      const std::string channel = target.parent_path().filename().string();
      if (channel == "Adapter1" || channel == "Adapter2") ++journals[channel.back() - '1'];
    };
    TDSaver saver("Опыт до сбоя", 0, &params, root, &io);
    ChannelConfig configs[2];
    TDSChannel* channels[2];
    for (int c = 0; c < 2; ++c) {
      configs[c].SamplePeriod = float(kPeriod);
      channels[c] = saver.AddChannel(c + 1, 8, kRecordingKinds, &configs[c], &differences);
    }
    std::vector<SobitieRecord> events{RecordingEvent(kEventStart, 1, 0, "Начало записи в файл")};
    for (TDSChannel* ch : channels) ch->KeepEvents(events);
    saver.Start(0);
    auto feed = [&](int64_t from, int64_t to) {
      for (int64_t k = from; k < to; ++k) {
        for (TDSChannel* ch : channels) ch->SaveHeldSample(MakeSample(double(k) * kPeriod));
      }
    };
    auto settle = [&] {  // the writers have taken everything queued
      testsupport::Eventually([&] {
        for (TDSChannel* ch : channels)
          if (ch->Stats().written + 300 < ch->Stats().handed) return false;
        return true;
      });
    };
    feed(0, 3000);  // 0.6 s
    if (moment != Moment::kRunning) {
      events.push_back(RecordingEvent(kEventPause, 2, 3000 * kPeriod, "Запись в файл приостановлена"));
      for (TDSChannel* ch : channels) {
        ch->KeepEvents(events);
        ch->Break(kEventPause);
      }
    }
    if (moment == Moment::kResumed || moment == Moment::kCatalogWritten) {
      events.push_back(RecordingEvent(kEventResume, 3, 4000 * kPeriod, "Запись в файл продолжена"));
      for (TDSChannel* ch : channels) {
        ch->KeepEvents(events);
        ch->Recovery();
      }
      feed(4000, 4000 + (moment == Moment::kResumed ? 1234 : 2500));
    }
    settle();
    if (moment == Moment::kCatalogWritten) {
      // The stop up to the catalog entry: the channels closed whole, the entry written, the mark
      // still there.
      events.push_back(RecordingEvent(kEventStop, 4, 6500 * kPeriod, "Конец записи в файл"));
      for (TDSChannel* ch : channels) ch->StopZapis(RecordingEventsForStop(events));
      TArchiveContents contents(root);
      contents.AddExperiment(saver.EntryNow());
    } else if (moment == Moment::kPaused) {
      // The writers reach the pause after every sample queued before it.
      if (!testsupport::Eventually([&] { return journals[0] >= 2 && journals[1] >= 2; }))
        Report(out, "the pause was never written");
    }
    std::ostringstream report;
    for (TDSChannel* ch : channels) report << ch->Stats().handed << ' ' << ch->Stats().written << ' ';
    Report(out, report.str());
  });
  child.Wait();
  ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << child.status;
  std::istringstream in(child.line);
  uint64_t handed[2], written[2];
  ASSERT_TRUE(in >> handed[0] >> written[0] >> handed[1] >> written[1]) << child.line;

  const fs::path folder = OnlyExperiment();
  ASSERT_TRUE(fs::exists(folder / recording_mark::kFileName));
  ASSERT_EQ(FindInterruptedExperiments(root), std::vector<fs::path>{folder});

  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  const ExperimentCompletion& c = done[0];
  EXPECT_EQ(c.status, ExperimentCompletion::Status::kCompleted);
  EXPECT_EQ(c.problem, "");
  EXPECT_EQ(c.name, "Опыт до сбоя");
  EXPECT_NE(CompletionText(c).find("Запись прервана"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / recording_mark::kFileName));
  EXPECT_TRUE(FindInterruptedExperiments(root).empty());
  EXPECT_TRUE(CompleteInterruptedExperiments(root).empty()) << "done once";

  // The catalog entry, as the stop writes it.
  TArchiveContents contents(root);
  std::vector<std::string> sections;
  contents.ReadSections(sections);
  ASSERT_EQ(sections, std::vector<std::string>{c.relativePath});
  std::vector<std::string> keys;
  contents.ReadSection(c.relativePath, keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"Date", "LocalNumber", "TimeStart", "TimeStop", "ExperimentName",
                                            "PreciseTime"}));
  EXPECT_EQ(contents.ReadString(c.relativePath, "ExperimentName", ""), "Опыт до сбоя");
  EXPECT_EQ(contents.ReadString(c.relativePath, "LocalNumber", ""), "1");

  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const fs::path channel = folder / ("Adapter" + std::to_string(n));
    const testmodel::ChannelRead read = testmodel::ReadChannelBack(channel.string(), 1);
    ASSERT_TRUE(read.opened);
    EXPECT_FALSE(fs::exists(channel / archive::kJournalFileName));
    testmodel::ExpectLevelsFollowLevelZero(read);
    // Level 0 holds the very samples, one record each, from the first on.
    const auto& level0 = read.levels[0];
    const uint64_t records = level0.size();
    EXPECT_GE(records + 99, written[n - 1]) << "what the writer had taken, but its unfinished block";
    EXPECT_LE(records, handed[n - 1]);
    EXPECT_LE(handed[n - 1] - records, uint64_t(1.0 / kPeriod)) << "at most a second lost";
    for (size_t i = 0; i < records; i += 97) {
      const int64_t k = int64_t(i) + (i >= 3000 ? 1000 : 0);  // the pause left out 1,000 samples
      const SampleRecord expected = MakeSample(double(k) * kPeriod);
      ASSERT_EQ(level0[i].time, expected.Time) << i;
      ASSERT_EQ(level0[i].values[0], expected.Values[0]) << i;
    }
    const BreakTableHeader& h = read.table.Header;
    EXPECT_NEAR(h.MeanSamplePeriod, kPeriod, 1e-9);
    if (moment == Moment::kRunning) {
      ASSERT_EQ(h.FragmentCount, 1u);
    } else {
      ASSERT_EQ(h.FragmentCount, moment == Moment::kPaused ? 1u : 2u);
      EXPECT_EQ(read.table.Fragments[0].BreakKind, uint32_t(kEventPause));
      EXPECT_EQ(read.table.Fragments[0].LastRecord[0], 2999);
    }
    // The events: those kept while recording and the stop, "Запись прервана" at the end time
    // unless the stop had written its own.
    std::vector<SobitieRecord> events;
    ASSERT_EQ(experiment_files::ReadAdapterEvents(channel / "AdapterEvents", events),
              experiment_files::ReadResult::kOk);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().TSobitia, kEventStart);
    EXPECT_EQ(events.back().TSobitia, kEventStop);
    if (moment == Moment::kCatalogWritten) {
      EXPECT_EQ(events.back().TextUtf8(), "Конец записи в файл");
      EXPECT_EQ(events.size(), 4u);
    } else {
      EXPECT_EQ(events.back().TextUtf8(), "Запись прервана");
      EXPECT_EQ(events.back().TimeSob, h.EndTime);
      EXPECT_EQ(events.back().NSobitia, events[events.size() - 2].NSobitia + 1);
      // At the last record, but never before the last event: killed during a pause that came
      // after the last sample, the recording ends at the pause.
      EXPECT_EQ(h.EndTime, std::max(level0.back().time, events[events.size() - 2].TimeSob));
      if (moment == Moment::kPaused) {
        EXPECT_EQ(h.EndTime, 3000 * kPeriod);
      }
    }
    ChannelConfig back;
    EXPECT_EQ(experiment_files::ReadAdapterParametrs(channel / "AdapterParametrs", back),
              experiment_files::ReadResult::kOk);
    EXPECT_EQ(fs::file_size(channel / "AdapterParametrs"), 1843u);
    EXPECT_EQ(fs::file_size(channel / "AdapterDifferences"), 36u);
  }
  GlobalParametrs g;
  EXPECT_EQ(experiment_files::ReadGlobalParametrs(folder / "GlobalParametrs", g),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(g, params);
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledRecorder,
                         ::testing::Values(KillCase{"Running", Moment::kRunning},
                                           KillCase{"Paused", Moment::kPaused},
                                           KillCase{"Resumed", Moment::kResumed},
                                           KillCase{"CatalogWritten", Moment::kCatalogWritten}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed while the signal still rises (component 1) and falls (component 2), well after a
// checkpoint stored the extremes so far: the completed channel's AdapterParametrs holds the
// extremes of the data it keeps.
TEST_F(InterruptedRecordingTest, TheRecordedExtremesAreThoseOfTheDataKept) {
  auto sample = [](int64_t k) {
    SampleRecord s;
    s.Time = double(k) * kPeriod;
    s.SetValue(0, float(k) * 0.01f);
    s.SetValue(1, -float(k) * 0.02f);
    for (int j = 2; j < 8; ++j) s.SetValue(j, float(j));
    return s;
  };
  Child child = Child::Run([&](int out) {
    TDSaver saver("Растущий сигнал", 0, &params, root);
    ChannelConfig configuration;
    configuration.SamplePeriod = float(kPeriod);
    TDSChannel* ch = saver.AddChannel(1, 8, kRecordingKinds, &configuration, &differences);
    saver.Start(0);
    const fs::path parametrs = fs::path(ch->Directory()) / experiment_files::kAdapterParametrs;
    int64_t k = 0;
    ChannelConfig stored;
    // Until a checkpoint has stored the extremes of the samples so far.
    const bool checkpointed = testsupport::Eventually([&] {
      for (int i = 0; i < 20; ++i) ch->SaveHeldSample(sample(k++));
      return experiment_files::ReadAdapterParametrs(parametrs, stored) == experiment_files::ReadResult::kOk &&
             stored.Sensors[0].RecordedMaximum > 0;
    });
    for (int i = 0; i < 3000; ++i) ch->SaveHeldSample(sample(k++));
    testsupport::Eventually([&] { return ch->Stats().written == ch->Stats().handed; });
    Report(out, checkpointed ? std::to_string(stored.Sensors[0].RecordedMaximum) : std::string("none"));
  });
  child.Wait();
  ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << child.status;
  ASSERT_NE(child.line, "none\n") << "no checkpoint stored the extremes";
  const float checkpointMaximum = std::stof(child.line);

  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].status, ExperimentCompletion::Status::kCompleted) << done[0].problem;
  const fs::path channel = OnlyExperiment() / "Adapter1";
  const rectest::ReadBack back = rectest::ReadChannel(channel.string());
  ASSERT_FALSE(back.samples.empty());
  std::array<float, 8> largest, smallest;
  for (int j = 0; j < 8; ++j) largest[size_t(j)] = smallest[size_t(j)] = back.samples[0].Value(j);
  for (const SampleRecord& r : back.samples) {
    for (int j = 0; j < 8; ++j) {
      largest[size_t(j)] = std::max(largest[size_t(j)], r.Value(j));
      smallest[size_t(j)] = std::min(smallest[size_t(j)], r.Value(j));
    }
  }
  EXPECT_GT(largest[0], checkpointMaximum) << "the signal rose after the checkpoint";
  ChannelConfig recorded;
  ASSERT_EQ(experiment_files::ReadAdapterParametrs(channel / experiment_files::kAdapterParametrs, recorded),
            experiment_files::ReadResult::kOk);
  for (int j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(recorded.Sensors[size_t(j)].RecordedMaximum, largest[size_t(j)]);
    EXPECT_EQ(recorded.Sensors[size_t(j)].RecordedMinimum, smallest[size_t(j)]);
  }
  EXPECT_EQ(recorded.SamplePeriod, float(kPeriod)) << "the rest of the record as it was";
}

TEST_F(InterruptedRecordingTest, ARecordingInProgressIsNeverTouched) {
  TDSaver saver("Идёт", 0, &params, root);
  TDSChannel* ch = saver.AddChannel(1, 8, kRecordingKinds, &config, &differences);
  saver.Start(0);
  for (int k = 0; k < 500; ++k) ch->SaveToFile(MakeSample(k * kPeriod));
  const fs::path folder = saver.ExperimentDirectory();
  const fs::path channel = ch->Directory();
  ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(channel / archive::kJournalFileName); }));
  EXPECT_EQ(FindInterruptedExperiments(root), std::vector<fs::path>{folder});
  EXPECT_TRUE(CompleteInterruptedExperiments(root).empty());
  EXPECT_EQ(CompleteInterruptedExperiment(root, folder).status, ExperimentCompletion::Status::kBusy);
  EXPECT_TRUE(fs::exists(channel / archive::kJournalFileName));
  ch->StopZapis({});
  saver.StopZapis();
  saver.CloseChannels();
  EXPECT_TRUE(FindInterruptedExperiments(root).empty()) << "the stop removes the mark";
  EXPECT_FALSE(fs::exists(channel / archive::kJournalFileName));
  EXPECT_EQ(rectest::ReadChannel(channel.string()).samples.size(), 500u);
}

// A channel whose files cannot be completed is named and left; the others are completed; a fault
// that may pass (the catalog cannot be written) keeps the mark for the next start.
TEST_F(InterruptedRecordingTest, WhatCannotBeCompletedIsReportedAndLeft) {
  ASSERT_NO_FATAL_FAILURE(RecordTwoChannelsAndDie("Два канала", kRecordingKinds));
  const fs::path folder = OnlyExperiment();
  // Channel 2 lost its journal, its table was never written, and its level 0 begins with bytes
  // that are no block: nothing describes its files, nor can they be read.
  fs::remove(folder / "Adapter2" / archive::kJournalFileName);
  {
    std::string bytes = testsupport::ReadFile(folder / "Adapter2" / "Level0");
    ASSERT_GT(bytes.size(), 4u);
    bytes[0] = 7;  // a byte count that is no number of records
    testsupport::WriteFile(folder / "Adapter2" / "Level0", bytes);
  }
  const std::string level0 = testsupport::ReadFile(folder / "Adapter2" / "Level0");
  fs::create_directories(fs::path(root) / "Contents.ini");  // the catalog cannot be replaced
  ExperimentCompletion c = CompleteInterruptedExperiment(root, folder);
  EXPECT_EQ(c.status, ExperimentCompletion::Status::kFailed);
  EXPECT_TRUE(c.markKept);
  EXPECT_TRUE(fs::exists(folder / recording_mark::kFileName));
  EXPECT_NE(c.problem.find("канал 2"), std::string::npos) << c.problem;
  EXPECT_NE(c.problem.find("каталог"), std::string::npos) << c.problem;
  EXPECT_NE(CompletionText(c).find("не удалось восстановить"), std::string::npos);

  // The next start: the catalog can be written now; channel 2 stays as it was and is named once.
  fs::remove_all(fs::path(root) / "Contents.ini");
  c = CompleteInterruptedExperiment(root, folder);
  EXPECT_EQ(c.status, ExperimentCompletion::Status::kCompleted);
  EXPECT_FALSE(c.markKept);
  EXPECT_NE(CompletionText(c).find("не восстановлено: канал 2: нет журнала"), std::string::npos)
      << CompletionText(c);
  EXPECT_FALSE(fs::exists(folder / recording_mark::kFileName));
  EXPECT_EQ(testsupport::ReadFile(folder / "Adapter2" / "Level0"), level0);
  EXPECT_EQ(testsupport::ReadFile(folder / "Adapter2" / "BreakTable"), "");
  EXPECT_EQ(testmodel::ReadChannelBack((folder / "Adapter1").string(), 1).levels[0].size(), 2000u);
  TArchiveContents contents(root);
  EXPECT_EQ(contents.ReadString(c.relativePath, "ExperimentName", ""), "Два канала");
}

// A channel whose journal is damaged is completed from its level 0 alone, with the components its
// events tell (a recording's, or a saved fragment's: framed by its start), and named with why;
// the experiment is listed and its mark goes (the fault is lasting: told once).
TEST_F(InterruptedRecordingTest, AChannelWithADamagedJournalIsCompletedFromLevelZeroAndNamed) {
  for (const bool fragment : {false, true}) {
    SCOPED_TRACE(fragment ? "a saved fragment" : "a recording");
    fs::remove_all(root);
    fs::create_directories(root);
    const uint8_t* kinds = fragment ? kFragmentKinds : kRecordingKinds;
    ASSERT_NO_FATAL_FAILURE(RecordTwoChannelsAndDie(
        "Повреждённый журнал", kinds,
        fragment ? FragmentEvents({}, 0, 1)
                 : std::vector<SobitieRecord>{RecordingEvent(kEventStart, 1, 0, "Начало записи в файл")}));
    const fs::path folder = OnlyExperiment();
    testsupport::WriteFile(folder / "Adapter2" / archive::kJournalFileName, "not a table");

    const ExperimentCompletion c = CompleteInterruptedExperiment(root, folder);
    EXPECT_EQ(c.status, ExperimentCompletion::Status::kCompleted);
    EXPECT_FALSE(c.markKept);
    EXPECT_EQ(c.problem, "канал 2: журнал повреждён (size), восстановлено по Level0");
    EXPECT_NE(CompletionText(c).find("; не восстановлено: канал 2: журнал повреждён"), std::string::npos)
        << CompletionText(c);
    EXPECT_FALSE(fs::exists(folder / recording_mark::kFileName));
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      const fs::path channel = folder / ("Adapter" + std::to_string(n));
      EXPECT_FALSE(fs::exists(channel / archive::kJournalFileName));
      const testmodel::ChannelRead read = testmodel::ReadChannelBack(channel.string(), 1);
      ASSERT_TRUE(read.opened);
      EXPECT_EQ(read.kinds, std::vector<uint8_t>(kinds, kinds + 8));
      ASSERT_EQ(read.levels[0].size(), 2000u);
      EXPECT_EQ(read.levels[0].back().time, MakeSample(1999 * kPeriod).Time);
      testmodel::ExpectLevelsFollowLevelZero(read);
    }
  }
}

// Killed while the recording waited for its devices' starts (its folder, GlobalParametrs, the
// reserve and the mark made, no channel begun), or once its channels had their files but before
// any sample reached them: nothing was recorded, and the next start lists nothing; it removes the
// experiment's files and says so. (Before, it listed an experiment that opens to nothing,
// "восстановлен, записано 0.0 с".)
TEST_F(InterruptedRecordingTest, AKillBeforeAnySampleLeavesNothingListed) {
  for (const bool channelsBegan : {false, true}) {
    SCOPED_TRACE(channelsBegan ? "the channels had their files" : "waiting for the devices");
    fs::remove_all(root);
    fs::create_directories(root);
    Child child = Child::Run([&](int out) {
      TDSaver saver("Ожидание устройств", 0, &params, root, nullptr, TDSaver::StartWork::kByHost);
      if (saver.Prepare(2) != 0) Report(out, "not prepared");
      if (!channelsBegan) Report(out, "prepared");
      ChannelConfig configs[2];
      std::atomic<bool> begun{false};
      saver.SetBegunSink([&] { begun = true; });
      for (int c = 0; c < 2; ++c) saver.AddChannel(c + 1, 8, kRecordingKinds, &configs[c], &differences);
      saver.Start(0);
      testsupport::Eventually([&] { return begun.load(); });
      Report(out, begun ? "began" : "never began");
    });
    child.Wait();
    ASSERT_EQ(child.line, channelsBegan ? "began\n" : "prepared\n");
    const fs::path folder = OnlyExperiment();
    ASSERT_TRUE(fs::exists(folder / recording_mark::kFileName));
    const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, ExperimentCompletion::Status::kRemoved);
    EXPECT_NE(
        CompletionText(done[0]).find("«Ожидание устройств» удалён из архива: не записано ни одного отсчёта"),
        std::string::npos)
        << CompletionText(done[0]);
    EXPECT_FALSE(fs::exists(folder));
    TArchiveContents contents(root);
    std::vector<std::string> sections;
    contents.ReadSections(sections);
    EXPECT_TRUE(sections.empty());
    EXPECT_TRUE(FindInterruptedExperiments(root).empty());
  }
}

// A saved fragment killed while its samples were handed, channel after channel: channel 1 has all
// of its, channels 2 and 3 none yet. The completion lists it and names the channels left empty
// (before, it said nothing of them).
TEST_F(InterruptedRecordingTest, AFragmentKilledMidSaveNamesItsChannelsLeftEmpty) {
  Child child = Child::Run([&](int out) {
    TDSaver saver("Saved: фрагмент", 0, &params, root);
    ChannelConfig configs[3];
    TDSChannel* channels[3];
    const std::vector<SobitieRecord> events = FragmentEvents({}, 0.0, 0.4);
    for (int c = 0; c < 3; ++c) {
      channels[c] = saver.AddChannel(c + 1, 8, kFragmentKinds, &configs[c], &differences);
      channels[c]->KeepEvents(events);
    }
    saver.Start(0);
    for (int k = 0; k < 2000; ++k) channels[0]->SaveHeldSample(MakeSample(k * kPeriod));
    testsupport::Eventually([&] {
      return channels[0]->Stats().written == 2000 &&
             fs::exists(fs::path(channels[2]->Directory()) / archive::kJournalFileName);
    });
    Report(out, "ok");
  });
  child.Wait();
  ASSERT_EQ(child.line, "ok\n");
  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, ExperimentCompletion::Status::kCompleted);
  EXPECT_EQ(done[0].problem, "канал 2: нет записанных отсчётов; канал 3: нет записанных отсчётов");
  const std::string text = CompletionText(done[0]);
  EXPECT_NE(text.find("«Saved: фрагмент» восстановлен"), std::string::npos) << text;
  EXPECT_EQ(testmodel::ReadChannelBack((OnlyExperiment() / "Adapter1").string(), 1).levels[0].size(), 2000u);
}

// A fragment save that failed, killed while it removed itself: the next start finds what is left
// by its mark (renamed as the save failed) and removes it, listing nothing.
TEST_F(InterruptedRecordingTest, AFailedSaveKilledWhileItRemovesItselfIsRemovedByTheNextStart) {
  Child child = Child::Run([&](int out) {
    recordingio::ControlledIo io;
    io.FillDiskAt(
        [](const std::string& path) {
          const fs::path p(path);
          return p.filename() == "Level0" && p.parent_path().filename() == "Adapter1";
        },
        1);
    std::atomic<bool> removing{false};
    io.onRemove = [&](const std::string& path) {
      const fs::path p(path);
      if (removing && p.filename() == "Level0" && p.parent_path().filename() == "Adapter2")
        Report(out, "killed");
    };
    TDSaver saver("Saved: полный диск", 0, &params, root, &io);
    saver.SetDiscardedWhenFailed(true);
    ChannelConfig configs[2];
    TDSChannel* channels[2];
    const std::vector<SobitieRecord> events = FragmentEvents({}, 0.0, 0.4);
    for (int c = 0; c < 2; ++c) {
      channels[c] = saver.AddChannel(c + 1, 8, kFragmentKinds, &configs[c], &differences);
      channels[c]->KeepEvents(events);
    }
    saver.Start(0);
    for (int k = 0; k < 2000; ++k)
      for (TDSChannel* ch : channels) ch->SaveHeldSample(MakeSample(k * kPeriod));
    for (TDSChannel* ch : channels) ch->StopZapis(events);
    removing = saver.Failed();
    saver.StopZapis();
    Report(out, removing ? "not killed" : "never failed");
  });
  child.Wait();
  ASSERT_EQ(child.line, "killed\n");
  const fs::path folder = OnlyExperiment();
  EXPECT_TRUE(fs::exists(folder / archive::kDiscardedMarkFileName));
  EXPECT_FALSE(fs::exists(folder / recording_mark::kFileName));
  ASSERT_EQ(FindInterruptedExperiments(root), std::vector<fs::path>{folder});
  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, ExperimentCompletion::Status::kRemoved) << CompletionText(done[0]);
  EXPECT_FALSE(fs::exists(folder));
  TArchiveContents contents(root);
  std::vector<std::string> sections;
  contents.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
}

// A journal that cannot be trusted leaves the channel to its level 0, whose walk finds the pause as a
// short block (channel 2) or, where the fragment before it ended on a whole block (channel 1: 3,000
// samples, 30 blocks), not at all. The pause stored in the channel's events gives the break back:
// two fragments on both channels, the first ending at the pause with kind 12, as the journal had it
// (before, kind 0, and channel 1 one fragment across the pause).
TEST_F(InterruptedRecordingTest, ADamagedJournalIsRebuiltWithThePausesOfTheEvents) {
  constexpr int64_t kBefore[2] = {3000, 3050};
  Child child = Child::Run([&](int out) {
    TDSaver saver("Пауза", 0, &params, root);
    ChannelConfig configs[2];
    TDSChannel* channels[2];
    std::vector<SobitieRecord> events{RecordingEvent(kEventStart, 1, 0, "Начало записи в файл")};
    for (int c = 0; c < 2; ++c) {
      channels[c] = saver.AddChannel(c + 1, 8, kRecordingKinds, &configs[c], &differences);
      channels[c]->KeepEvents(events);
    }
    saver.Start(0);
    for (int c = 0; c < 2; ++c)
      for (int64_t k = 0; k < kBefore[c]; ++k) channels[c]->SaveHeldSample(MakeSample(double(k) * kPeriod));
    events.push_back(RecordingEvent(kEventPause, 2, 3050 * kPeriod, "Запись в файл приостановлена"));
    events.push_back(RecordingEvent(kEventResume, 3, 4000 * kPeriod, "Запись в файл продолжена"));
    for (TDSChannel* ch : channels) {
      ch->KeepEvents(events);
      ch->Break(kEventPause);
      ch->Recovery();
    }
    for (int64_t k = 4000; k < 5234; ++k)
      for (TDSChannel* ch : channels) ch->SaveHeldSample(MakeSample(double(k) * kPeriod));
    // Every sample written: the writers have also written the events with the pause, which they
    // took before the samples after it.
    testsupport::Eventually([&] {
      return channels[0]->Stats().written == channels[0]->Stats().handed &&
             channels[1]->Stats().written == channels[1]->Stats().handed;
    });
    Report(out, "ok");
  });
  child.Wait();
  ASSERT_EQ(child.line, "ok\n");
  const fs::path folder = OnlyExperiment();
  for (int n = 1; n <= 2; ++n)
    testsupport::WriteFile(folder / ("Adapter" + std::to_string(n)) / archive::kJournalFileName,
                           "not a table");
  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, ExperimentCompletion::Status::kCompleted);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const testmodel::ChannelRead read =
        testmodel::ReadChannelBack((folder / ("Adapter" + std::to_string(n))).string(), 1);
    ASSERT_TRUE(read.opened);
    ASSERT_EQ(read.table.Header.FragmentCount, 2u);
    EXPECT_EQ(read.table.Fragments[0].BreakKind, uint32_t(kEventPause));
    EXPECT_EQ(read.table.Fragments[0].LastRecord[0], int32_t(kBefore[n - 1] - 1));
    EXPECT_EQ(read.table.Fragments[1].BreakKind, 0u);
    EXPECT_EQ(read.table.Fragments[1].FragmentStart, MakeSample(4000 * kPeriod).Time);
    testmodel::ExpectLevelsFollowLevelZero(read);
  }
}

// A program that closes while it completes: the completion stops before the next experiment (the
// one under way is finished), and the rest keep their marks for the next start.
TEST_F(InterruptedRecordingTest, AStopEndsTheCompletionBeforeTheNextExperiment) {
  for (const char* name : {"Experiment.001", "Experiment.002", "Experiment.003"}) {
    const fs::path folder = fs::path(root) / "JAN-24" / "D01" / name;
    fs::create_directories(folder);
    testsupport::WriteFile(folder / recording_mark::kFileName, "");
  }
  int asked = 0;
  const std::vector<ExperimentCompletion> done =
      CompleteInterruptedExperiments(root, nullptr, [&] { return ++asked > 1; });
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].relativePath, "JAN-24\\D01\\Experiment.001");
  EXPECT_EQ(FindInterruptedExperiments(root).size(), 2u) << "left for the next start";
  EXPECT_EQ(CompleteInterruptedExperiments(root).size(), 2u) << "which completes them";
  EXPECT_TRUE(FindInterruptedExperiments(root).empty());
}

// A child that adds entries to a catalog of thousands, killed as soon as it has begun to write the
// next version: the catalog on disk is always a whole one, the earlier or (rarely) the new.
TEST_F(InterruptedRecordingTest, AKillWhileTheCatalogIsRewrittenLeavesTheEarlierCatalog) {
  {
    TIniFile ini(fs::path(root) / "Contents.ini");
    for (int i = 1; i <= 4000; ++i) {
      ExperimentInfo info;
      info.Date = 45000;
      info.LocalNumber = i;
      archive::SetRelativePath(info, archive::ExperimentRelativePath(45000, i));
      archive::SetExperimentName(info, "Опыт " + std::to_string(i));
      archive::WriteCatalogEntry(ini, info);
    }
    ASSERT_EQ(ini.Save(), 0);
  }
  int cutShort = 0;
  for (int attempt = 0; attempt < 20 && cutShort < 3; ++attempt) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, root.c_str(), IN_CREATE), 0);
    Child child = Child::Run([&](int) {
      TArchiveContents contents(root);
      ExperimentInfo info;
      info.Date = 45001;
      info.LocalNumber = 1;
      archive::SetRelativePath(info, archive::ExperimentRelativePath(45001, 1));
      archive::SetExperimentName(info, "Новый");
      contents.AddExperiment(info);
      ::pause();  // the parent's kill ends it in any case
    });
    // Killed as soon as the temporary file of the next version appears.
    char buf[4096];
    bool seen = false;
    while (!seen) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        if (e->len > 0 && std::string(e->name).rfind("Contents.ini.tmp", 0) == 0) seen = true;
        off += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    ::kill(child.pid, SIGKILL);
    child.Wait();
    ::close(watch);
    ASSERT_TRUE(seen);

    TArchiveContents contents(root);
    std::vector<std::string> sections;
    contents.ReadSections(sections);
    ASSERT_TRUE(sections.size() == 4000 || sections.size() == 4001) << sections.size();
    EXPECT_EQ(contents.ReadString(sections[3999], "ExperimentName", ""), "Опыт 4000");
    bool temporaryLeft = false;
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.path().filename().string().rfind("Contents.ini.tmp", 0) == 0) {
        temporaryLeft = true;
        fs::remove(e.path());
      }
    }
    if (sections.size() == 4000) {
      EXPECT_TRUE(temporaryLeft);
      ++cutShort;
    } else {
      contents.EraseExperiment(sections.back());
    }
  }
  EXPECT_GE(cutShort, 1) << "no kill came before the rename";
}

// ---- A kill at each file operation of the start ----------------------------------------------------

namespace start_kill {

using Operation = recordingio::ControlledIo::Operation;

enum class Outcome {
  kNotBegun,             // held in the saver's preparation: no channel began, nothing is completed
  kHeldChannelNoFolder,  // the channel held has not even its folder: nothing tells of it; the
                         // other keeps its samples from the first on
  kHeldChannelWithout,   // the channel held has no files yet (named by the completion); the other
                         // keeps its samples from the first on
  kHeldChannelEmpty,     // the channel held has its files but no sample yet; the other keeps its
                         // samples from the first on
};

struct Step {
  const char* name;
  Operation kind;
  const char* file;    // the file or folder name; with a trailing '*' its beginning
  const char* folder;  // the folder it lies in ("" any, "<root>" the archive's root)
  Outcome outcome;
};

// In the order a host's start comes to them: the saver's preparation on its runner, then the
// channels' writers (channel 1 held; channel 2 goes on).
const Step kSteps[] = {
    {"MonthFolder", Operation::kMakeFolder, "*", "<root>", Outcome::kNotBegun},
    {"DayFolder", Operation::kMakeFolder, "D*", "", Outcome::kNotBegun},
    {"CatalogRead", Operation::kOpen, "Contents.ini", "<root>", Outcome::kNotBegun},
    {"ExperimentFolder", Operation::kMakeFolder, "Experiment*", "", Outcome::kNotBegun},
    {"FreeSpace", Operation::kFreeSpace, "*", "", Outcome::kNotBegun},
    {"Reserve", Operation::kWrite, "GlobalParametrs.tmp-reserve*", "", Outcome::kNotBegun},
    {"GlobalParametrs", Operation::kWrite, "GlobalParametrs.tmp*", "", Outcome::kNotBegun},
    {"Mark", Operation::kRename, "Recording.ini", "", Outcome::kNotBegun},
    {"ChannelFolder", Operation::kMakeFolder, "Adapter1", "", Outcome::kHeldChannelNoFolder},
    {"Differences", Operation::kWrite, "AdapterDifferences.tmp*", "Adapter1", Outcome::kHeldChannelWithout},
    {"Parametrs", Operation::kWrite, "AdapterParametrs.tmp*", "Adapter1", Outcome::kHeldChannelWithout},
    {"LevelFile", Operation::kOpen, "Level5", "Adapter1", Outcome::kHeldChannelWithout},
    {"Table", Operation::kOpen, "BreakTable", "Adapter1", Outcome::kHeldChannelWithout},
    {"Events", Operation::kWrite, "AdapterEvents.tmp*", "Adapter1", Outcome::kHeldChannelWithout},
    {"Journal", Operation::kRename, "BreakTable.rec", "Adapter1", Outcome::kHeldChannelWithout},
    {"FirstCheckpoint", Operation::kSync, "Level0", "Adapter1", Outcome::kHeldChannelEmpty},
};

bool Matches(const Step& step, Operation kind, const fs::path& path, const fs::path& root) {
  if (kind != step.kind) return false;
  const std::string name = path.filename().string();
  const std::string want = step.file;
  const bool named = want.back() == '*' ? name.rfind(want.substr(0, want.size() - 1), 0) == 0 : name == want;
  if (!named || (want.find("reserve") == std::string::npos && name.find("reserve") != std::string::npos))
    return false;
  const std::string folder = step.folder;
  if (folder == "<root>") return path.parent_path() == root;
  return folder.empty() || path.parent_path().filename() == folder;
}

constexpr int64_t kSamples = 3050;  // 30 whole level-0 blocks and half of one

}  // namespace start_kill

class KilledAtTheStart : public InterruptedRecordingTest,
                         public ::testing::WithParamInterface<start_kill::Step> {};

// A loaded machine's start made deterministic: the recorder's file seam holds the step (the host's
// runner or a writer waits there, as it would on a busy disk) while the channels' samples come;
// once every writer not held has written what it was handed, the process is killed. Whatever the
// window had said was recording keeps its samples from the first on, and the completion at the
// next start finishes it.
TEST_P(KilledAtTheStart, KeepsWhatWasRecordedFromTheFirstSample) {
  const start_kill::Step step = GetParam();
  // A catalog of another day: the start reads it for the next number.
  testsupport::WriteFile(fs::path(root) / "Contents.ini",
                         "[JAN-24\\D01\\Experiment.001]\r\nLocalNumber=1\r\n");
  Child child = Child::Run([&](int out) {
    rectest::ControlledIo io;
    std::atomic<bool> held{false};
    const fs::path archiveRoot(root);
    io.onOperation = [&](start_kill::Operation kind, const std::string& path) {
      if (!start_kill::Matches(step, kind, fs::path(path), archiveRoot) || held.exchange(true)) return;
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // until the kill
    };
    TDSaver saver("Опыт на старте", 0, &params, root, &io, TDSaver::StartWork::kByHost);
    // The host's runner prepares the saver; the windows begin only with its result.
    std::atomic<int32_t> prepared{-1};
    std::thread runner([&] { prepared = saver.Prepare(2); });
    runner.detach();
    testsupport::Eventually([&] { return prepared.load() >= 0 || held.load(); });
    if (prepared.load() != 0) Report(out, "not begun");
    ChannelConfig configs[2];
    TDSChannel* channels[2];
    for (int c = 0; c < 2; ++c) {
      configs[c].SamplePeriod = float(kPeriod);
      channels[c] = saver.AddChannel(c + 1, 8, kRecordingKinds, &configs[c], &differences);
    }
    const std::vector<SobitieRecord> events{RecordingEvent(kEventStart, 1, 0, "Начало записи в файл")};
    for (TDSChannel* ch : channels) ch->KeepEvents(events);
    saver.Start(0);
    testsupport::Eventually([&] { return held.load(); });
    for (int64_t k = 0; k < start_kill::kSamples; ++k)
      for (TDSChannel* ch : channels) ch->SaveToFile(MakeSample(double(k) * kPeriod));
    // Every writer the step does not hold writes what it was handed.
    const bool heldChannel = step.outcome == start_kill::Outcome::kHeldChannelNoFolder ||
                             step.outcome == start_kill::Outcome::kHeldChannelWithout ||
                             step.outcome == start_kill::Outcome::kHeldChannelEmpty;
    const bool caughtUp = testsupport::Eventually([&] {
      for (int c = heldChannel ? 1 : 0; c < 2; ++c)
        if (channels[c]->Stats().written < channels[c]->Stats().handed) return false;
      return true;
    });
    std::ostringstream report;
    for (TDSChannel* ch : channels) report << ch->Stats().handed << ' ' << ch->Stats().written << ' ';
    Report(out, (caughtUp ? "" : "behind ") + report.str());
  });
  child.Wait();
  ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << child.status;

  if (step.outcome == start_kill::Outcome::kNotBegun) {
    EXPECT_EQ(child.line, "not begun\n");
    EXPECT_TRUE(FindInterruptedExperiments(root).empty());
    EXPECT_TRUE(CompleteInterruptedExperiments(root).empty());
    return;
  }
  std::istringstream in(child.line);
  uint64_t handed[2], written[2];
  ASSERT_TRUE(in >> handed[0] >> written[0] >> handed[1] >> written[1]) << child.line;

  const std::vector<fs::path> found = FindInterruptedExperiments(root);
  ASSERT_EQ(found.size(), 1u);
  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, ExperimentCompletion::Status::kCompleted) << done[0].problem;
  EXPECT_EQ(done[0].name, "Опыт на старте");
  const bool firstWithout = step.outcome == start_kill::Outcome::kHeldChannelWithout;
  const bool firstMissing = step.outcome == start_kill::Outcome::kHeldChannelNoFolder;
  // The channel held is named: it has no files yet, or its files hold no sample.
  EXPECT_EQ(done[0].problem.find("канал 1") != std::string::npos,
            firstWithout || step.outcome == start_kill::Outcome::kHeldChannelEmpty)
      << done[0].problem;
  EXPECT_EQ(done[0].problem.find("канал 2"), std::string::npos) << done[0].problem;
  EXPECT_EQ(fs::exists(found[0] / "Adapter1"), !firstMissing);
  // Whatever the kill caught half-way is completed, or named as a channel without its files: no
  // temporary file is left, and a channel with its record opens in the reader.
  for (const auto& entry : fs::recursive_directory_iterator(found[0]))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  for (int n = 1; n <= 2; ++n) {
    const fs::path channel = found[0] / ("Adapter" + std::to_string(n));
    if (!fs::exists(channel / experiment_files::kAdapterParametrs)) continue;
    EXPECT_TRUE(testmodel::ReadChannelBack(channel.string(), 1).opened) << n;
  }
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    if (n == 1 && (firstWithout || firstMissing)) continue;
    const fs::path channel = found[0] / ("Adapter" + std::to_string(n));
    const testmodel::ChannelRead read = testmodel::ReadChannelBack(channel.string(), 1);
    ASSERT_TRUE(read.opened);
    const auto& level0 = read.levels[0];
    if (n == 1 && step.outcome == start_kill::Outcome::kHeldChannelEmpty) {
      EXPECT_TRUE(level0.empty());
      continue;
    }
    // From the first sample on, every whole block the writer had taken (its last, unfinished
    // block may be lost).
    EXPECT_GE(level0.size(), written[n - 1] / 100 * 100);
    EXPECT_GE(written[n - 1], uint64_t(start_kill::kSamples) / 100 * 100) << "the writer went on";
    ASSERT_FALSE(level0.empty());
    for (size_t i = 0; i < level0.size(); ++i)
      ASSERT_EQ(level0[i].time, MakeSample(double(i) * kPeriod).Time) << i;
    std::vector<SobitieRecord> stored;
    ASSERT_EQ(experiment_files::ReadAdapterEvents(channel / "AdapterEvents", stored),
              experiment_files::ReadResult::kOk);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front().TSobitia, kEventStart);
    EXPECT_EQ(stored.back().TextUtf8(), "Запись прервана");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KilledAtTheStart, ::testing::ValuesIn(start_kill::kSteps),
                         [](const ::testing::TestParamInfo<start_kill::Step>& info) {
                           return info.param.name;
                         });

}  // namespace
