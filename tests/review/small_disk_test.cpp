// As a user meets it: the archive on a small file system of its own (a tmpfs of a few MiB; the test
// is skipped where it cannot mount one), two simulated channels (one- and six-component) recorded
// with the measuring program's main window until the disk is full. The start warns that little
// room is left; the window ends the recording by itself at the fill: one box and one red line with
// the cause in words, the controls idle, the
// day's work protocol on disk holding what was shown; the experiment is in the catalog, every
// channel's levels follow its level 0 sample by sample with its stop event giving the cause, and
// the review program opens it with a window per channel.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QLabel>
#include <cstring>
#include <filesystem>

#include "channels/window/base_channel.h"
#include "platform/rtf.h"
#include "review/main_form.h"
#include "tests/archive/channel_readback.h"
#include "tests/review/review_session.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tests/transducer/recording_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rectest;

::testing::Environment* const kSmallDiskQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_small_disk_test", true));

constexpr const char* kFullDisk = "на диске нет свободного места";

class SmallDiskTest : public reviewtest::ReviewRecordingFixture {
 protected:
  void SetUp() override {
    ReviewRecordingFixture::SetUp();
    const std::string options = "size=" + std::to_string(kDiskBytes);
    if (::mount("tmpfs", archive().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(archive().c_str(), MNT_DETACH);
    ReviewRecordingFixture::TearDown();
  }

  static constexpr uint64_t kDiskBytes = uint64_t(6) << 20;

 private:
  bool mounted_ = false;
};

TEST_F(SmallDiskTest, TheFillEndsTheRecordingSaysSoAndLeavesAReadableExperiment) {
  Store(2, "", Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 14));
  fs::path experiment;
  {
    transducer::TMainForm form(Options());
    Start(form);
    ASSERT_TRUE(EventuallyPumped([&] {
      return form.ChannelWindow(1)->ShownStatusColour() == clLime &&
             form.ChannelWindow(2)->ShownStatusColour() == clLime;
    }));
    AnswerName("Полный диск");
    form.StartZapis(0);
    ASSERT_TRUE(StartCameBack(form));
    ASSERT_EQ(form.Session().RecordingActive, 1);
    experiment = form.LastExperimentDirectory();
    // A few MiB at two channels of 5 kHz: the fill comes within seconds (a minute at the most
    // on a loaded machine).
    ASSERT_TRUE(EventuallyPumped([&] { return form.Saver() == nullptr && !form.RecordingStopping(); },
                                 std::chrono::seconds(120)))
        << "the recording went on";
    for (int i = 0; i < 5; ++i) Pump();

    EXPECT_EQ(form.Session().RecordingActive, 0);
    EXPECT_TRUE(form.AStartZapis->isEnabled());
    EXPECT_FALSE(form.AStopZapis->isEnabled());
    EXPECT_FALSE(form.PIdetZapis->isVisibleTo(&form));
    // The start's warning (a few MiB last seconds), then the fill.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("На диске архива мало места"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find(kFullDisk), std::string::npos) << boxes[1];
    const std::vector<std::string> red = RedLines(form);
    ASSERT_GE(red.size(), 2u);
    EXPECT_NE(red[0].find("На диске архива мало места"), std::string::npos) << red[0];
    EXPECT_NE(red[1].find(kFullDisk), std::string::npos) << red[1];

    // What a kill would leave from a moment on: the day's protocol on the full disk, whole, with
    // the lines shown up to the fill's red line (the recorder's reserve, gone at the failure,
    // leaves room for it).
    const fs::path protocol = archive() / "MAR-24" / "D05" / "Protokol.rtf";
    EXPECT_TRUE(EventuallyPumped([&] {
      const std::vector<std::string> stored = StoredProtocol(protocol);
      return std::find(stored.begin(), stored.end(), red[1]) != stored.end();
    })) << "the fill's red line reaches the file";
    const std::vector<std::string> stored = StoredProtocol(protocol);
    for (const char* line : {"09:05:07 Начало записи в файл", "09:05:07 Конец записи в файл"})
      EXPECT_NE(std::find(stored.begin(), stored.end(), line), stored.end()) << line;
    EXPECT_TRUE(form.close());
  }
  ASSERT_FALSE(experiment.empty());
  EXPECT_FALSE(fs::exists(experiment / TDSaver::kReserveFileName));
  EXPECT_EQ(CatalogValue(archive(), experiment, "ExperimentName"), "Полный диск");

  GlobalParametrs g;
  ASSERT_EQ(experiment_files::ReadGlobalParametrs(experiment / "GlobalParametrs", g),
            experiment_files::ReadResult::kOk);
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    reviewtest::ChannelReadBack recorded;
    reviewtest::ReadRecordedChannel(experiment, n, g.KUZ, recorded);
    if (HasFatalFailure()) return;
    EXPECT_GT(recorded.read.levels[0].size(), 1000u) << "the fill came after seconds of data";
    EXPECT_EQ(recorded.read.table.Header.FragmentCount, 1u);
    const std::vector<SobitieRecord> events = StoredEvents(experiment, n);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().TSobitia, kEventStop);
    EXPECT_EQ(events.back().TextUtf8(), std::string("Запись прервана: ") + kFullDisk);
  }

  OpenFirstListed({}, [&](review::TMainForm& form) {
    EXPECT_EQ(form.ExperimentFolder(), experiment);
    for (int n : {1, 2}) {
      ASSERT_NE(form.ChannelWindow(n), nullptr) << n;
      EXPECT_EQ(form.ChannelWindow(n)->State().Prepared(), 1) << n;
    }
  });
}

}  // namespace
