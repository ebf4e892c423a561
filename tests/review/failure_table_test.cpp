// Every failure of a recording, followed across the next start into the review program. A table
// over the paths of a recording as the measuring program drives its recorder (a start while
// measuring runs, a start that starts measuring, the wait for the devices' starts that the host
// gives up, a pause, a fragment save, a stop that one channel's window never handed its recorder)
// and over the failures the field gives them: the process killed at each operation that changes
// the disk (a write torn in half), the disk filling at each write (a write cut short, then ENOSPC)
// and a disk that fails from each write on (EIO). Each is followed by the next start's completion,
// first on a disk that is full (an experiment it cannot finish keeps its mark) and then with room
// again, and by the review program opening every experiment of the catalog: the catalog holds only
// experiments that open, with no box, every channel with samples shows what it was handed (in
// order, from the first), every channel without is named, and nothing is left for another start.
// A fragment save that failed leaves nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/interrupted_recording.h"
#include "review/experiment.h"
#include "review/static_common.h"
#include "tests/channels_recording/recorder_support.h"
#include "tools/controlled_file_io.h"

namespace {

namespace fs = std::filesystem;
using recordingio::ControlledIo;
using rectest::MakeSample;

constexpr double kTablePeriod = 0.0002;  // 5 kHz
constexpr int kTableChannels = 2;
constexpr int kRecorded = 700;  // samples a recording hands each channel (seven level-0 blocks)

enum class Path {
  kStartWhileMeasuring,
  kStartThatStartsMeasuring,
  kDeviceStartWait,
  kPause,
  kFragmentSave,
  kStopNotHanded
};
enum class Fault { kKill, kNoSpace, kIoError };

struct TableCase {
  const char* name;
  Path path;
  Fault fault;
};

// What a path handed each channel: the times of its samples, in order.
using Handed = std::array<std::vector<double>, kTableChannels>;

// The samples of channel c (0-based) that a path hands, in order.
std::vector<int64_t> SampleNumbers(Path path) {
  std::vector<int64_t> k;
  for (int64_t i = 0; i < kRecorded; ++i) k.push_back(i);
  if (path == Path::kPause) {
    // A pause after 330 samples, resumed 0.2 s later.
    k.resize(330);
    for (int64_t i = 1330; i < 1330 + kRecorded - 330; ++i) k.push_back(i);
  }
  return k;
}

// Runs the path on the archive through io, as the measuring program drives its recorder. A failure
// the recorder tells ends the recording at once, as the host ends it.
Handed RunPath(Path path, const std::string& root, ControlledIo& io, const GlobalParametrs& params,
               const DecoderDifferences& differences) {
  Handed handed;
  const bool fragment = path == Path::kFragmentSave;
  auto saver = std::make_unique<TDSaver>(fragment ? "Saved: фрагмент" : "Опыт", 0, &params, root, &io,
                                         TDSaver::StartWork::kByHost);
  saver->SetDiscardedWhenFailed(fragment);
  {
    std::thread runner([&] { saver->Prepare(kTableChannels); });  // the host's "recorder-start" runner
    runner.join();
  }
  if (saver->ExperimentDirectory().empty() || path == Path::kDeviceStartWait) {
    saver.reset();  // no folder, or the start given up while the devices' starts were awaited
    return handed;
  }
  static constexpr uint8_t kRecording[8] = {1, 1, 1, 1, 1, 1, 2, 2};
  static constexpr uint8_t kFragment[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  std::array<ChannelConfig, kTableChannels> configs;
  std::array<TDSChannel*, kTableChannels> channels{};
  const std::vector<int64_t> numbers = SampleNumbers(path);
  const double fragmentEnd = double(kRecorded) * kTablePeriod;
  std::vector<SobitieRecord> events =
      fragment ? FragmentEvents({}, 0.0, fragmentEnd)
               : std::vector<SobitieRecord>{RecordingEvent(kEventStart, 1, 0.0, "Начало записи в файл")};
  for (int c = 0; c < kTableChannels; ++c) {
    configs[size_t(c)].SamplePeriod = float(kTablePeriod);
    channels[size_t(c)] =
        saver->AddChannel(c + 1, 8, fragment ? kFragment : kRecording, &configs[size_t(c)], &differences);
    channels[size_t(c)]->KeepEvents(events);
  }
  size_t next = 0;
  auto hand = [&](size_t until) {
    for (; next < until && next < numbers.size(); ++next) {
      const SampleRecord s = MakeSample(double(numbers[next]) * kTablePeriod);
      for (int c = 0; c < kTableChannels; ++c) {
        channels[size_t(c)]->SaveHeldSample(s);
        handed[size_t(c)].push_back(s.Time);
      }
    }
  };
  if (path == Path::kStartWhileMeasuring) hand(150);  // samples come before the writers run
  saver->SetStopsHandedOn(true);
  saver->Start(0);
  if (!fragment) {
    while (next < numbers.size() && !saver->Failed()) {
      if (path == Path::kPause && next == 330) {
        events.push_back(RecordingEvent(kEventPause, 2, double(numbers[329]) * kTablePeriod + 0.01,
                                        "Запись в файл приостановлена"));
        for (TDSChannel* ch : channels) {
          ch->KeepEvents(RecordingEventsForStop(events));
          ch->Break(kEventPause);
        }
        events.push_back(RecordingEvent(kEventResume, 3, 1330 * kTablePeriod, "Запись в файл продолжена"));
        for (TDSChannel* ch : channels) {
          ch->KeepEvents(RecordingEventsForStop(events));
          ch->Recovery();
        }
      }
      const size_t until = next + 50;
      hand(path == Path::kPause && next < 330 ? std::min<size_t>(until, 330) : until);
    }
    events.push_back(RecordingEvent(kEventStop, int32_t(events.size() + 1),
                                    handed[0].empty() ? 0.0 : handed[0].back(), "Конец записи в файл"));
    const int stopped = path == Path::kStopNotHanded ? 1 : kTableChannels;
    for (int c = 0; c < stopped; ++c) channels[size_t(c)]->StopZapis(RecordingEventsForStop(events));
  } else {
    for (TDSChannel* ch : channels) ch->StopZapis(events);  // the windows' part: the points are copied
  }
  // The "recorder-stop" job: a fragment's points first, then the stops, the catalog, the files.
  std::thread job([&] {
    if (fragment) hand(numbers.size());
    saver->StopZapis();
    saver->CloseChannels();
  });
  job.join();
  saver.reset();
  return handed;
}

class FailureTableTest : public rectest::RecorderFixture, public ::testing::WithParamInterface<TableCase> {
 protected:
  void SetUp() override {
    RecorderFixture::SetUp();
    params = MakeGlobalParametrs(settings, 1, GetParam().path == Path::kFragmentSave);
    // The recorders' queues at their smallest (the rate they are sized for): the hundreds of runs
    // of a case do not each map and touch megabytes of queue.
    differences.BaseSamplePeriod = 0.01f;
  }

  // A fresh archive folder for one case.
  fs::path FreshFolder(const std::string& name) {
    const fs::path folder = env.root() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  // The next start on the archive: first on a disk that is full, where an experiment that cannot be
  // finished keeps its mark, then with room again, which finishes every one.
  static void CompleteAtTheNextStart(const fs::path& root) {
    ControlledIo full;
    full.skipFlushes = true;
    full.FillDiskNow(0);
    for (const ExperimentCompletion& c : CompleteInterruptedExperiments(root, &full)) {
      SCOPED_TRACE(CompletionText(c));
      if (c.status == ExperimentCompletion::Status::kFailed) {
        EXPECT_TRUE(c.markKept) << "a full disk's failure loses the experiment";
        EXPECT_TRUE(fs::exists(c.folder / recording_mark::kFileName));
      }
      if (c.status == ExperimentCompletion::Status::kRemoved) {
        EXPECT_FALSE(fs::exists(c.folder));
      }
    }
    ControlledIo room;
    room.skipFlushes = true;
    for (const ExperimentCompletion& c : CompleteInterruptedExperiments(root, &room)) {
      EXPECT_NE(c.status, ExperimentCompletion::Status::kFailed) << CompletionText(c);
      EXPECT_FALSE(c.markKept) << CompletionText(c);
    }
    EXPECT_TRUE(FindInterruptedExperiments(root).empty()) << "left for yet another start";
  }

  // The review program opens every experiment the catalog lists: no box; each channel folder is a
  // window whose samples are a beginning of what was handed, or is named.
  void ExpectEveryListedExperimentOpens(const fs::path& root, const Handed& handed) {
    TArchiveContents contents(root.string());
    std::vector<std::string> sections;
    contents.ReadSections(sections);
    for (const std::string& section : sections) {
      SCOPED_TRACE(section);
      const review::ExperimentOpening opened = review::ReadExperimentOpening(root.string(), section);
      ASSERT_TRUE(opened.foldersFound);
      ASSERT_TRUE(opened.recordsRead);
      for (const std::string& box : opened.failures) ADD_FAILURE() << "a box: " << box;
      for (int32_t n = 1; n <= kMaxChannels; ++n) {
        SCOPED_TRACE(n);
        const fs::path folder = opened.folders.experiment / archive::AdapterFolderName(n);
        const review::ChannelRecords& records = opened.records.channels[size_t(n - 1)];
        if (!fs::exists(folder)) {
          EXPECT_FALSE(records.present);
          continue;
        }
        if (!records.present) {
          EXPECT_TRUE(records.withoutFiles) << "a channel folder neither shown nor named";
          continue;
        }
        const review::ChannelPreparation prepared = review::ReadChannelPreparation(
            n, opened.records.global.KUZ, folder, archive::kLevelCount, nullptr);
        ASSERT_NE(prepared.reader, nullptr)
            << "a channel that does not open: "
            << review::OpenFailureText(n, prepared.openErrorFile, prepared.openError);
        for (const std::string& box : prepared.eventFailures) ADD_FAILURE() << "a box: " << box;
        if (opened.withoutSamples[size_t(n - 1)]) continue;  // named
        ASSERT_LE(n, kTableChannels);
        const rectest::ReadBack back = rectest::ReadChannel(folder.string());
        const std::vector<double>& times = handed[size_t(n - 1)];
        ASSERT_FALSE(back.samples.empty());
        ASSERT_LE(back.samples.size(), times.size());
        for (size_t i = 0; i < back.samples.size(); ++i) {
          ASSERT_EQ(back.samples[i].Time, times[i]) << "record " << i;
          ASSERT_EQ(back.samples[i].Values, MakeSample(times[i]).Values) << "record " << i;
        }
      }
    }
  }

  // A fragment save that failed leaves nothing: no entry, no folder of an experiment.
  static void ExpectNothingLeft(const fs::path& root) {
    TArchiveContents contents(root.string());
    std::vector<std::string> sections;
    contents.ReadSections(sections);
    EXPECT_TRUE(sections.empty());
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      EXPECT_EQ(entry.path().filename().string().rfind("Experiment", 0), std::string::npos) << entry.path();
  }

  // The whole run of one case: the path on a fresh archive under the fault, the next start, Review.
  // Returns false once the fault's place lies beyond the path (the path ran without it).
  bool RunCase(uint64_t at) {
    const TableCase& c = GetParam();
    const fs::path archive = FreshFolder("Archive-" + std::to_string(at));
    const fs::path killed = env.root() / ("Killed-" + std::to_string(at));
    fs::remove_all(killed);
    ControlledIo io;
    io.skipFlushes = true;
    std::atomic<uint64_t> writes{0};
    switch (c.fault) {
      case Fault::kKill:
        io.KillAt(at, [&] { fs::copy(archive, killed, fs::copy_options::recursive); });
        break;
      case Fault::kNoSpace:
        io.FillDiskAt([&writes, at](const std::string&) { return ++writes == at; });
        break;
      case Fault::kIoError:
        io.failWritesTo = [&writes, at](const std::string&) { return ++writes >= at; };
        break;
    }
    const Handed handed = RunPath(c.path, archive.string(), io, params, differences);
    const bool happened = c.fault == Fault::kKill ? io.Killed() : writes.load() >= at;
    if (!happened) return false;
    const fs::path next = c.fault == Fault::kKill ? killed : archive;
    if (c.path == Path::kFragmentSave && c.fault != Fault::kKill) {
      ExpectNothingLeft(next);  // said to have failed
      return true;
    }
    CompleteAtTheNextStart(next);
    ExpectEveryListedExperimentOpens(next, handed);
    fs::remove_all(archive);
    fs::remove_all(killed);
    return true;
  }
};

TEST_P(FailureTableTest, EveryFailureIsFollowedToReview) {
  // Without a fault first: the path opens whole.
  {
    ControlledIo io;
    io.skipFlushes = true;
    const fs::path archive = FreshFolder("Archive");
    const Handed handed = RunPath(GetParam().path, archive.string(), io, params, differences);
    CompleteAtTheNextStart(archive);
    ExpectEveryListedExperimentOpens(archive, handed);
    if (GetParam().path != Path::kDeviceStartWait) {
      TArchiveContents contents(archive.string());
      std::vector<std::string> sections;
      contents.ReadSections(sections);
      EXPECT_EQ(sections.size(), 1u);
    }
  }
  uint64_t cases = 0;
  for (uint64_t at = 1; at < 2000 && !HasFatalFailure(); ++at) {
    SCOPED_TRACE("the fault at the change or write " + std::to_string(at));
    if (!RunCase(at)) break;
    ++cases;
  }
  EXPECT_GE(cases, 3u);
  RecordProperty("cases", std::to_string(cases));
}

constexpr TableCase kTableCases[] = {
    {"StartWhileMeasuringKilled", Path::kStartWhileMeasuring, Fault::kKill},
    {"StartWhileMeasuringDiskFull", Path::kStartWhileMeasuring, Fault::kNoSpace},
    {"StartWhileMeasuringDiskFails", Path::kStartWhileMeasuring, Fault::kIoError},
    {"StartThatStartsMeasuringKilled", Path::kStartThatStartsMeasuring, Fault::kKill},
    {"StartThatStartsMeasuringDiskFull", Path::kStartThatStartsMeasuring, Fault::kNoSpace},
    {"StartThatStartsMeasuringDiskFails", Path::kStartThatStartsMeasuring, Fault::kIoError},
    {"DeviceStartWaitKilled", Path::kDeviceStartWait, Fault::kKill},
    {"DeviceStartWaitDiskFull", Path::kDeviceStartWait, Fault::kNoSpace},
    {"DeviceStartWaitDiskFails", Path::kDeviceStartWait, Fault::kIoError},
    {"PauseKilled", Path::kPause, Fault::kKill},
    {"PauseDiskFull", Path::kPause, Fault::kNoSpace},
    {"PauseDiskFails", Path::kPause, Fault::kIoError},
    {"FragmentSaveKilled", Path::kFragmentSave, Fault::kKill},
    {"FragmentSaveDiskFull", Path::kFragmentSave, Fault::kNoSpace},
    {"FragmentSaveDiskFails", Path::kFragmentSave, Fault::kIoError},
    {"StopNotHandedKilled", Path::kStopNotHanded, Fault::kKill},
    {"StopNotHandedDiskFull", Path::kStopNotHanded, Fault::kNoSpace},
    {"StopNotHandedDiskFails", Path::kStopNotHanded, Fault::kIoError},
};

INSTANTIATE_TEST_SUITE_P(Table, FailureTableTest, ::testing::ValuesIn(kTableCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

}  // namespace
