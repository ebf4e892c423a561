// As a user does it: a few seconds recorded with the measuring program's main window on two
// simulated channels (one- and six-component) with a pause, then the experiment opened in the
// review program's main window: every channel replays, with its events, the pause a gap in its
// lines; once the review window is gone every channel's AdapterParametrs still has its 1,843 bytes.
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QTreeWidget>
#include <cmath>
#include <filesystem>

#include "channels/charts/base_chart.h"
#include "channels/charts/complex_chart.h"
#include "review/main_form.h"
#include "review/multi_static.h"
#include "review/single_static.h"
#include "tests/review/review_session.h"
#include "tests/support/qt_environment.h"
#include "tests/support/session_probe.h"
#include "tests/transducer/recording_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rectest;

::testing::Environment* const kTrialQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_transducer_trial_test", true));

class TransducerThenReviewTest : public reviewtest::ReviewRecordingFixture {
 protected:
  static uint64_t Handed(const transducer::TMainForm& form, int n) {
    const TDSaver* saver = form.Saver();
    const TDSChannel* ch = saver != nullptr ? saver->Channel(n) : nullptr;
    return ch != nullptr ? ch->Stats().handed : 0;
  }
  // Records with the measuring program and returns the experiment's folder.
  fs::path Record() {
    const fs::path dir = RecordWithTheMainWindow();
    // As the measuring program's main ends: the recording's stop, handed over as the window went,
    // has written its files.
    platform::TRequestRunner::JoinRetired();
    return dir;
  }
  fs::path RecordWithTheMainWindow() {
    Store(2, "", Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 14));
    transducer::TMainForm form(Options());
    Start(form);
    EXPECT_TRUE(EventuallyPumped([&] {
      return form.ChannelWindow(1)->ShownStatusColour() == clLime &&
             form.ChannelWindow(2)->ShownStatusColour() == clLime;
    }));
    AnswerName("Проба");
    form.StartZapis(0);
    EXPECT_TRUE(StartCameBack(form));
    EXPECT_EQ(form.Session().RecordingActive, 1);
    EXPECT_TRUE(EventuallyPumped([&] { return Handed(form, 1) >= 1000 && Handed(form, 2) >= 1000; }));
    form.PriostZapis(true);
    const double pausedAt = testsupport::DecoderOf(*form.ChannelWindow(1))->CurrentTime.load();
    EXPECT_TRUE(EventuallyPumped(
        [&] { return testsupport::DecoderOf(*form.ChannelWindow(1))->CurrentTime.load() > pausedAt + 0.5; }));
    form.PriostZapis(false);
    const uint64_t a = Handed(form, 1), b = Handed(form, 2);
    EXPECT_TRUE(EventuallyPumped([&] { return Handed(form, 1) >= a + 1000 && Handed(form, 2) >= b + 1000; }));
    form.StopMeasuring();
    EXPECT_EQ(form.Session().RecordingActive, 0);
    const fs::path dir = fs::path(form.LastExperimentDirectory());
    EXPECT_TRUE(form.close());
    return dir;
  }
};

TEST_F(TransducerThenReviewTest, ARecordingReplaysInReviewAndItsRecordsKeepTheirLength) {
  const fs::path dir = Record();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(fs::exists(dir / "GlobalParametrs"));
  for (int n : {1, 2})
    ASSERT_EQ(fs::file_size(dir / ("Adapter" + std::to_string(n)) / "AdapterParametrs"), 1843u) << n;

  // The review program on the same archive; its picker takes the first experiment listed.
  OpenFirstListed({}, [&](review::TMainForm& form) {
    EXPECT_EQ(form.ExperimentFolder(), dir);
    auto* single = qobject_cast<review::TFSingleStatic*>(form.ChannelWindow(1));
    auto* multi = qobject_cast<review::TFMultiStatic*>(form.ChannelWindow(2));
    ASSERT_NE(single, nullptr);
    ASSERT_NE(multi, nullptr);
    for (int n : {1, 2}) EXPECT_EQ(form.ChannelWindow(n)->State().Prepared(), 1) << n;

    // Lines with points and the pause as a gap (a NaN point) in each.
    auto expectGap = [](QCPGraph* g, const char* what) {
      ASSERT_NE(g, nullptr) << what;
      int points = 0, gaps = 0;
      for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        std::isnan(it->value) ? ++gaps : ++points;
      EXPECT_GE(points, 10) << what;  // a short recording in the first, minute-wide view
      EXPECT_GE(gaps, 1) << what;
    };
    ASSERT_NE(single->Chart(), nullptr);
    expectGap(single->Chart()->Graph(), "single");
    ASSERT_GE(multi->DrawnComponents(), 6);
    for (int p = 0; p < 6; ++p) expectGap(multi->ComponentChart(p)->Graph(), "multi");

    // The event list of the current channel: start, pause, resume, end of the recording.
    EXPECT_GE(form.EventList->topLevelItemCount(), 4);
  });
  for (int n : {1, 2})
    EXPECT_EQ(fs::file_size(dir / ("Adapter" + std::to_string(n)) / "AdapterParametrs"), 1843u) << n;
}

}  // namespace
