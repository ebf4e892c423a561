// The channel window's recording operations against a real saver in a temporary archive: events,
// texts, placement, the hand-over at the stop and at a saved fragment, and the recorder pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "channels/recording/ds_saver.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder_listener.h"
#include "tests/channels/channel_test_support.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace {

using rectest::MakeSample;
using rectest::ReadChannel;

// Three channel windows, numbered 1 to 3, share one fake host and write into a temporary archive.
// Each test builds its own saver, makes it current and then takes the windows through preparing,
// recording and stopping by hand, so the order of those calls is part of what is tested.
class RecordingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals() = ProcessGlobals{};
    root = (env.root() / "Archive").string();
    std::filesystem::create_directories(root);
    params = MakeGlobalParametrs(GlobalSettings{}, 0, false);
    for (int i = 0; i < 3; ++i) {
      windows[i] = std::make_unique<TFBaseChannel>(nullptr, host.get(), &configs[i], i + 1);
      windows[i]->State().SetActive(1);
      DecoderDifferences d = windows[i]->State().Differences();
      d.AveragingFactor = 1;
      d.BaseSamplePeriod = kBaseSamplePeriod;
      // Each window gets a kind of its own, 20 to 22, so channel 1's stored differences would not
      // compare equal if another window's had been written in their place.
      d.DecoderKind = 20 + i;
      windows[i]->State().SetDifferences(d);
    }
    windows[0]->setGeometry(10, 20, 300, 200);
  }
  void TearDown() override {
    // The savers are locals of the test bodies and are already gone here, so the pointer is
    // cleared before any posted work is delivered.
    SetCurrentSaver(nullptr);
    channeltest::DeliverPosted();
  }
  void Feed(TFBaseChannel* w, int from, int to) {
    // The samples come from a thread other than the test's, and the join makes sure all of them
    // are handed over before the next step. Sample k has the time k x 0.0002 s and `to` is
    // excluded: 0 to 1000 covers 0 to 0.1998 s.
    std::thread reader([&] {
      for (int k = from; k < to; ++k) w->SaveSample(MakeSample(k * 0.0002));
    });
    reader.join();
  }

  testsupport::TempEnvironment env;
  // Member order matters: the windows are given pointers to the host and to their configs, so they
  // are declared last and destroyed first.
  std::unique_ptr<testsupport::FakeMainHost> host = std::make_unique<testsupport::FakeMainHost>();
  std::string root;
  GlobalParametrs params;
  ChannelConfig configs[3];
  std::unique_ptr<TFBaseChannel> windows[3];
};

TEST_F(RecordingWindowTest, HostOrderEventsAndFiles) {
  TDSaver saver("", 0, &params, root);
  SetCurrentSaver(&saver);
  host->Session().RecordingActive = 1;
  host->Session().CommonEventCounter = 5;
  host->Session().TimeStartZapKan = 2.0;
  const TFBaseChannel::RecordingKinds kinds{1, 1, 1, 1, 1, 1, 2, 2};
  TFBaseChannel* w1 = windows[0].get();
  TFBaseChannel* w2 = windows[1].get();
  TFBaseChannel* idle = windows[2].get();  // not active at the start: never prepared
  // Both windows are prepared before either is started, hence two loops and not one.
  for (TFBaseChannel* w : {w1, w2}) w->PrepareZapis(kinds);
  for (TFBaseChannel* w : {w1, w2}) w->StartZapis(0);
  // Raised between the start and the pause, so the start event must carry number 5 and the three
  // later ones 6.
  ++host->Session().CommonEventCounter;
  saver.Start(0);
  EXPECT_EQ(w1->Recording().FirstRecordPending(), 1);
  Feed(w1, 0, 1000);
  // Event times are set on the session's axis but stored relative to TimeStartZapKan: 2.2 - 2.0
  // gives 0.2 for the pause, and likewise 2.6 gives 0.6 and 2.8 gives 0.8.
  host->Session().TimeCurrSob = 2.2;
  for (TFBaseChannel* w : {w1, w2, idle}) w->PriostZapis(0);
  host->Session().TimeCurrSob = 2.6;
  for (TFBaseChannel* w : {w1, w2, idle}) w->ProdolZapis(0);
  Feed(w1, 3000, 4000);
  host->Session().RecordingActive = 0;
  host->Session().TimeCurrSob = 2.8;
  // The path is copied while the channel is still recording; the files are read only after the
  // windows have stopped and the saver has closed its channels.
  const std::string dir1 = saver.Channel(1)->Directory();
  for (TFBaseChannel* w : {w1, w2, idle}) w->StopZapisKanala(1);
  EXPECT_EQ(w1->Recording().Recorder(), nullptr);
  w1->SaveSample(MakeSample(9.0));  // nothing records now
  saver.StopZapis();
  saver.CloseChannels();
  EXPECT_EQ(idle->Events().Count(), 0) << "a window without a recorder does nothing";

  std::vector<SobitieRecord> events;
  ASSERT_EQ(experiment_files::ReadAdapterEvents(std::filesystem::path(dir1) / "AdapterEvents", events),
            experiment_files::ReadResult::kOk);
  struct Expected {
    int32_t type;
    int32_t number;
    double time;
    const char* shortText;
    const char* text;
  };
  const Expected expected[] = {{10, 5, 0.0, "[0.00s] ", "Начало записи в файл"},
                               {12, 6, 0.2, "[0.20s] ", "Запись в файл приостановлена"},
                               {13, 6, 0.6, "[0.60s] ", "Запись в файл продолжена"},
                               {11, 6, 0.8, "[0.80s] ", "Конец записи в файл"}};
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].TSobitia, expected[i].type);
    EXPECT_EQ(events[i].NSobitia, expected[i].number);
    EXPECT_NEAR(events[i].TimeSob, expected[i].time, 1e-9);
    EXPECT_EQ(events[i].ShortTextUtf8(), expected[i].shortText);
    EXPECT_EQ(events[i].TextUtf8(), expected[i].text);
  }
  // The window's list keeps session time, 2.00, while the same event in the file reads 0.00s.
  EXPECT_EQ(w1->ChannelEvents()[0].ShortTextUtf8(), "[2.00] ") << "the window's own start event";
  ChannelConfig stored;
  ASSERT_EQ(experiment_files::ReadAdapterParametrs(std::filesystem::path(dir1) / "AdapterParametrs", stored),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(stored.Left, 10);
  EXPECT_EQ(stored.Top, 20);
  EXPECT_EQ(stored.Width, 300);
  EXPECT_EQ(stored.Height, 200);
  EXPECT_EQ(stored.WindowState, 0);
  DecoderDifferences d;
  ASSERT_EQ(experiment_files::ReadAdapterDifferences(std::filesystem::path(dir1) / "AdapterDifferences", d),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(d, w1->State().Differences());
  const auto back = ReadChannel(dir1);
  // Two stretches of 1000 samples each; the one offered at 9.0 s after the stop must not be
  // counted.
  ASSERT_EQ(back.samples.size(), 2000u);
  // The first stretch ended with the pause, whose event type is also 12; the second ran up to the
  // stop.
  EXPECT_EQ(back.breakKinds, (std::vector<uint32_t>{12, 0}));
  // The end is the stop's time, 2.8 - 2.0, and not that of the last sample, 0.7998.
  EXPECT_DOUBLE_EQ(back.header.EndTime, 0.8);
}

// The recording's start as the host makes it on a loaded machine: its time taken once both windows
// are prepared, channel 2's gate opening only after channel 1's start (its start event took its
// time). Meanwhile channel 2's reading thread brought samples from before the start to after it:
// channel 2 records them from the start on, none lost, in order with those after its gate opened
// (before, its first record came only with its gate, some sample periods or milliseconds late).
TEST_F(RecordingWindowTest, SamplesBroughtBeforeAGateOpensAreRecordedFromTheStart) {
  TDSaver saver("", 0, &params, root);
  SetCurrentSaver(&saver);
  host->Session().RecordingActive = 1;
  host->Session().TimeStartZapKan = 2.0;
  const TFBaseChannel::RecordingKinds kinds{1, 1, 1, 1, 1, 1, 2, 2};
  TFBaseChannel* w1 = windows[0].get();
  TFBaseChannel* w2 = windows[1].get();
  for (TFBaseChannel* w : {w1, w2}) w->PrepareZapis(kinds);
  // The reading thread's live path: sample k at 2.0 + (k - 50) x 0.2 ms on the re-based axis.
  auto bring = [](TFBaseChannel* w, int from, int to) {
    std::thread reader([&] {
      for (int k = from; k < to; ++k) {
        // The value carries the sample's index, so a lost, repeated or swapped sample shows up
        // even where the times look right.
        DecoderDataRecord record{};
        record.Values[0] = float(k);
        // k = 50 falls exactly on the start at 2.0 s; k = 0 lies 10 ms before it.
        const double t = 2.0 + double(k - 50) * 0.0002;
        w->Live().RecordLiveSample(record, t, 1, false, "RecordingWindowTest");
      }
    });
    reader.join();
  };
  bring(w2, 0, 100);  // 50 before the start, 50 after
  w1->StartZapis(0);
  bring(w2, 100, 150);  // still before its gate opened
  w2->StartZapis(0);
  bring(w2, 150, 200);
  saver.Start(0);
  const std::string dir2 = saver.Channel(2)->Directory();
  host->Session().RecordingActive = 0;
  // Well past the last sample brought (k = 199 at 2.0298 s), so the stop cannot be the cause of a
  // missing one.
  host->Session().TimeCurrSob = 2.1;
  for (TFBaseChannel* w : {w1, w2}) w->StopZapisKanala(1);
  saver.StopZapis();
  saver.CloseChannels();
  const auto back = ReadChannel(dir2);
  // 200 samples were brought and the first 50 precede the start; record i must therefore hold
  // sample 50 + i.
  ASSERT_EQ(back.samples.size(), 150u) << "the samples at and after the start";
  for (size_t i = 0; i < back.samples.size(); ++i) {
    ASSERT_NEAR(back.samples[i].Time, double(i) * 0.0002, 1e-9) << i;
    ASSERT_EQ(back.samples[i].Value(0), float(50 + i)) << i;
  }
}

TEST_F(RecordingWindowTest, FragmentFromTheWindow) {
  host->Session().RecordingActive = 0;
  host->Session().CommonEventCounter = 1;
  TFBaseChannel* w = windows[0].get();
  // Four events around the fragment from 1.0 to 2.0 s: two lie outside it, and of the two inside,
  // the one of type 11, a recording's end, is dropped as well.
  w->UstSob(14, 1, 0.5, "[0.50s] ", "before the fragment");
  w->UstSob(16, 2, 1.2, "[1.20s] ", "inside");
  w->UstSob(11, 3, 1.3, "[1.30s] ", "left out");
  w->UstSob(14, 4, 2.5, "[2.50s] ", "after the fragment: left out");
  GlobalParametrs fragmentParams = MakeGlobalParametrs(GlobalSettings{}, 0, true);
  TDSaver saver("", 0, &fragmentParams, root);
  SetCurrentSaver(&saver);
  w->PrepareZapis(TFBaseChannel::RecordingKinds{2, 2, 2, 2, 2, 2, 2, 2});
  saver.Start(1.0);
  // The upper bound is included here, unlike in Feed: 5000 to 10000 gives 5001 samples, from 1.0
  // to 2.0 s with both ends. StartZapis is not called for a fragment.
  for (int k = 5000; k <= 10000; ++k) w->SaveSample(MakeSample(k * 0.0002));  // SaveMeasurementResults
  const std::string dir = saver.Channel(1)->Directory();
  w->StopZapisFragment(1.0, 2.0);
  EXPECT_EQ(w->Recording().Recorder(), nullptr);
  saver.StopZapis();
  saver.CloseChannels();
  std::vector<SobitieRecord> events;
  ASSERT_EQ(experiment_files::ReadAdapterEvents(std::filesystem::path(dir) / "AdapterEvents", events),
            experiment_files::ReadResult::kOk);
  // The surviving event stands between two that the window never listed, 27 at the front and 28 at
  // the back.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].TSobitia, 27);
  EXPECT_EQ(events[1].TSobitia, 16);
  // Events are renumbered within the fragment: this one was number 2 in the window.
  EXPECT_EQ(events[1].NSobitia, 1);
  EXPECT_EQ(events[2].TSobitia, 28);
  EXPECT_EQ(events[2].NSobitia, 2);
  const auto back = ReadChannel(dir);
  EXPECT_EQ(back.samples.size(), 5001u);
  // The fragment keeps its place on the original time axis and is not shifted to zero.
  EXPECT_DOUBLE_EQ(back.header.StartTime, 1.0);
  EXPECT_DOUBLE_EQ(back.header.EndTime, 2.0);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(back.header.ComponentKinds[j], 2);
}

}  // namespace
