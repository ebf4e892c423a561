// A recording that dies: the measuring program records two simulated channels (one- and
// six-component) in a child process (crash_child.cpp) that is killed with SIGKILL before the
// first block, inside a block, during a pause, just after a resume or at the stop. Then the
// next start of the measuring program (or the review program, listing the archive) completes
// the experiment: the protocol says "Запись прервана", the catalog lists it, every channel opens
// in the reader with the samples the recorder had taken (at most the last second lost), every
// level follows from level 0, the events end with the interruption, and the review program
// opens the experiment through its picker with a window per channel. Killed before the first block,
// no sample of either channel is on the disk: the next start removes the experiment and says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "archive/ui/archive_service.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/window/base_channel.h"
#include "review/main_form.h"
#include "review/recorded_samples.h"
#include "tests/archive/channel_readback.h"
#include "tests/review/review_session.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace rectest;

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_crash_recovery_test", true));

struct ChildRun {
  int status = -1;
  std::string line;
};

// Runs the helper program to its death; its report line and wait status.
ChildRun RunChild(const std::string& moment, const fs::path& root) {
  ChildRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> argv{CRASH_CHILD_EXE, moment, root.string()};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return run;
  }
  char buf[512];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 90000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.line.append(buf, size_t(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, &run.status, 0);
  while (!run.line.empty() && (run.line.back() == '\n')) run.line.pop_back();
  const size_t last = run.line.rfind('\n');
  if (last != std::string::npos) run.line = run.line.substr(last + 1);  // the report is the last line
  return run;
}

struct CrashCase {
  const char* name;
  const char* moment;
  bool completedByReview;  // the review program lists the archive first; else the measuring program starts
};

class CrashRecoveryTest : public reviewtest::ReviewRecordingFixture,
                          public ::testing::WithParamInterface<CrashCase> {
 protected:
  // Opens the only experiment in the review program through its picker, its two windows
  // prepared. waitForCompletion: the picker's frame lets the review program complete what a
  // crash left in its folder before it lists.
  void OpenInReview(const fs::path& experiment, bool waitForCompletion) {
    OpenFirstListed(
        [&](review::TMainForm& form, TRArchiveService& service) {
          if (waitForCompletion) {
            EXPECT_TRUE(
                EventuallyPumped([&] { return form.InterruptedRecordingsChecked(service.CurrentFolder()); }));
          }
        },
        [&](review::TMainForm& form) {
          EXPECT_EQ(form.ExperimentFolder(), experiment);
          EXPECT_EQ(archive::GetExperimentName(form.Experiment()), "Прерванный опыт");
          for (int n : {1, 2}) {
            ASSERT_NE(form.ChannelWindow(n), nullptr) << n;
            EXPECT_EQ(form.ChannelWindow(n)->State().Prepared(), 1) << n;
          }
          EXPECT_GE(form.EventList->topLevelItemCount(), 2) << "start and the interruption at least";
        });
  }
};

TEST_P(CrashRecoveryTest, TheKilledRecordingIsCompletedAndOpensInReview) {
  const CrashCase& c = GetParam();
  // Killed before the first block, a channel may have no sample on disk: Review names it.
  if (std::string(c.moment) == "first") allowedBox = review::kChannelsWithoutSamplesText;
  Store(2, "", Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 14));
  env.Set("QT_QPA_PLATFORM", "offscreen");

  ChildRun run;
  for (int attempt = 0; attempt < 5; ++attempt) {
    run = RunChild(c.moment, env.root());
    if (run.line != "missed") break;
    fs::remove_all(archive());  // the moment went by: once more on an empty archive
    fs::create_directories(archive());
  }
  ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status << " " << run.line;
  RecordProperty("child", run.line);
  std::istringstream in(run.line);
  uint64_t handed[2], written[2];
  ASSERT_TRUE(in >> handed[0] >> written[0] >> handed[1] >> written[1]) << run.line;

  const std::vector<fs::path> found = FindInterruptedExperiments(archive());
  ASSERT_EQ(found.size(), 1u);
  const fs::path experiment = found.front();
  // Killed before any sample reached the disk of either channel, nothing was recorded: the next
  // start removes the experiment and says so, and nothing is listed. The child saw both channels'
  // level 0 empty, but a writer may put its first block there between that look and the kill: what
  // the disk holds after the kill decides.
  const bool first = std::string(c.moment) == "first";
  std::error_code sizeError;
  const bool nothingRecorded = first && fs::file_size(experiment / "Adapter1" / "Level0", sizeError) == 0 &&
                               fs::file_size(experiment / "Adapter2" / "Level0", sizeError) == 0;
  {
    TArchiveContents contents(archive().string());
    std::vector<std::string> sections;
    contents.ReadSections(sections);
    EXPECT_TRUE(sections.empty()) << "not in the catalog before the completion";
  }

  if (c.completedByReview) {
    OpenInReview(experiment, true);
    if (HasFatalFailure()) return;
  } else {
    // The next start of the measuring program: the completion runs on its worker, the protocol
    // tells of it.
    transducer::TMainForm form(Options());
    Start(form);
    ASSERT_TRUE(EventuallyPumped([&] { return form.InterruptedRecordingsChecked(); }));
    ASSERT_EQ(form.CompletedRecordings().size(), 1u);
    const ExperimentCompletion& done = form.CompletedRecordings().front();
    const std::vector<std::string> lines = Texts(form);
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("Запись прервана: эксперимент", 0) == 0;
    });
    ASSERT_NE(line, lines.end());
    EXPECT_NE(line->find("Прерванный опыт"), std::string::npos) << *line;
    if (nothingRecorded) {
      EXPECT_EQ(done.status, ExperimentCompletion::Status::kRemoved);
      EXPECT_NE(line->find("удалён из архива: не записано ни одного отсчёта"), std::string::npos) << *line;
      EXPECT_TRUE(form.close());
      EXPECT_FALSE(fs::exists(experiment));
      EXPECT_EQ(CatalogValue(archive(), experiment, "ExperimentName"), "");
      return;
    }
    EXPECT_EQ(done.status, ExperimentCompletion::Status::kCompleted);
    // Killed before the first block, the channel whose writer had not yet written one is named.
    if (!first || done.problem.find("нет записанных отсчётов") == std::string::npos) {
      EXPECT_EQ(done.problem, "");
    }
    EXPECT_NE(line->find("восстановлен"), std::string::npos) << *line;
    EXPECT_TRUE(form.close());
  }
  EXPECT_FALSE(fs::exists(experiment / recording_mark::kFileName));
  EXPECT_EQ(CatalogValue(archive(), experiment, "ExperimentName"), "Прерванный опыт");

  GlobalParametrs g;
  ASSERT_EQ(experiment_files::ReadGlobalParametrs(experiment / "GlobalParametrs", g),
            experiment_files::ReadResult::kOk);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    reviewtest::ChannelReadBack channel;
    reviewtest::ReadRecordedChannel(experiment, n, g.KUZ, channel);
    if (HasFatalFailure()) return;
    const testmodel::ChannelRead& read = channel.read;
    const uint64_t records = read.levels[0].size() * uint64_t(g.KUZ);
    const double rate = channel.config.SamplePeriod > 0 ? 1.0 / channel.config.SamplePeriod : 5000;
    EXPECT_GE(records + 99, written[n - 1]) << "what the writer had taken, but its unfinished block";
    // The counts were read just before the kill; the writers went on until it, so a channel may
    // hold a few more records than the child reported handed.
    EXPECT_LE(double(handed[n - 1]) - double(records), rate) << "at most a second of samples lost";
    const std::string moment = c.moment;
    const uint32_t fragments = read.table.Header.FragmentCount;
    if (moment == "first") {
      EXPECT_LE(fragments, 1u);
    } else if (moment == "block") {
      EXPECT_EQ(fragments, 1u);
    } else if (moment == "pause") {
      EXPECT_EQ(fragments, 1u);
      EXPECT_EQ(read.table.Fragments[0].BreakKind, uint32_t(kEventPause));
    } else {
      ASSERT_GE(fragments, 1u);
      EXPECT_EQ(read.table.Fragments[0].BreakKind, uint32_t(kEventPause));
      EXPECT_LE(fragments, 2u) << "just after the resume the second may hold nothing yet";
      if (moment == "stop") {
        EXPECT_EQ(fragments, 2u);
      }
    }
    // The events: the start, what came, and the end: "Запись прервана" at the last record's time
    // (at the last event's when that came later: a pause), or the stop itself for the channel
    // that had stopped.
    const std::vector<SobitieRecord> events = StoredEvents(experiment, n);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().TSobitia, kEventStart);
    EXPECT_EQ(events.back().TSobitia, kEventStop);
    if (moment == "stop" && n == 1) {
      EXPECT_EQ(events.back().TextUtf8(), "Конец записи в файл");
    } else {
      EXPECT_EQ(events.back().TextUtf8(), "Запись прервана");
      EXPECT_EQ(events.back().TimeSob, read.table.Header.EndTime);
      const double lastEvent = events[events.size() - 2].TimeSob;
      EXPECT_GE(events.back().TimeSob, lastEvent) << "the stop never before the last event";
      if (!read.levels[0].empty()) {
        EXPECT_EQ(read.table.Header.EndTime, std::max(read.levels[0].back().time, lastEvent));
      }
    }
  }
  if (!c.completedByReview) OpenInReview(experiment, false);
}

INSTANTIATE_TEST_SUITE_P(Moments, CrashRecoveryTest,
                         ::testing::Values(CrashCase{"BeforeTheFirstBlock", "first", false},
                                           CrashCase{"InsideABlock", "block", false},
                                           CrashCase{"DuringAPause", "pause", false},
                                           CrashCase{"JustAfterAResume", "resume", false},
                                           CrashCase{"AtTheStop", "stop", false},
                                           CrashCase{"ReviewCompletesIt", "block", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
