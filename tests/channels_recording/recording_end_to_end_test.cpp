// A whole recording in a temporary archive, driven in the host's order: two channels (the second
// joins while recording runs) fed by two reading threads at 5 kHz, a pause and resume, the
// transducer off and on; then a saved fragment. Every file is checked field by field and every
// sample is read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"

namespace {

using rectest::MakeSample;
using rectest::ReadChannel;

constexpr double kEndToEndPeriod = 0.0002;  // 5 kHz
constexpr int kSamples = 10000;             // 2 s

// What the host and one channel window do for the recorder: the events, the recorder pointer
// guarded against the reading thread, and the window's data path on a reading thread.
struct Window {
  int32_t channel = 0;
  ChannelConfig config;
  DecoderDifferences differences;
  std::vector<SobitieRecord> events;
  std::mutex recorderLock;
  TDSChannel* recorder = nullptr;
  std::vector<SampleRecord> handed;  // reading thread; read after the join
  bool keepHanded = true;
  uint64_t handedCount = 0;

  void AddEvent(int32_t type, int32_t number, double time, const std::string& shortText, const char* text) {
    SobitieRecord r;
    r.TSobitia = type;
    r.NSobitia = number;
    r.TimeSob = time;
    r.SetShortText(shortText);
    r.SetText(text);
    events.push_back(r);
  }
  void Save(const SampleRecord& s) {
    std::lock_guard<std::mutex> lk(recorderLock);
    if (recorder == nullptr) return;
    recorder->SaveToFile(s);
    ++handedCount;
    if (keepHanded) handed.push_back(s);
  }
  TDSChannel* TakeRecorder() {
    std::lock_guard<std::mutex> lk(recorderLock);
    TDSChannel* r = recorder;
    recorder = nullptr;
    return r;
  }
};

class RecordingEndToEndTest : public rectest::RecorderFixture {
 protected:
  // The host's clock: samples up to index `limit` may be handed; `paused`/`off` suppress them
  // the way the live window (pause flag) and the decoder (no data while off) do.
  std::atomic<int> limit{0};
  std::atomic<int> reached1{0}, reached2{0};
  std::atomic<bool> paused{false}, transducerOff{false};
  bool secondFeeder = false;     // channel 2's reading thread runs
  double timeStartZapKan = 3.0;  // on the shown-time axis
  int32_t counter = 1;

  void Feed(Window& w, int from, std::atomic<int>& reached, bool followsTransducer) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = from; k < kSamples; ++k) {
      while (k >= limit.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (k % 50 == 0)  // 5 kHz in real time
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(static_cast<int64_t>((k - from) * 200)));
      if (!paused.load() && !(followsTransducer && transducerOff.load()))
        w.Save(MakeSample(k * kEndToEndPeriod));
      reached.store(k + 1);
    }
  }
  void RunTo(int k) {
    limit = k;
    ASSERT_TRUE(testsupport::Eventually([&] { return reached1.load() >= k; }));
    if (secondFeeder) {
      ASSERT_TRUE(testsupport::Eventually([&] { return reached2.load() >= k; }));
    }
  }
  void PrepareZapis(TDSaver& saver, Window& w, const uint8_t* kinds) {
    w.config.SamplePeriod = 0.0002f;
    w.config.Left = 10 * w.channel;
    w.config.Top = 20;
    w.config.Width = 300;
    w.config.Height = 200;
    w.config.WindowState = 2;
    std::lock_guard<std::mutex> lk(w.recorderLock);
    w.recorder = saver.AddChannel(w.channel, 8, kinds, &w.config, &w.differences);
  }
  void StartZapis(Window& w) {
    char text[32];
    std::snprintf(text, sizeof text, "[%0.2f] ", timeStartZapKan);
    w.AddEvent(kEventStart, counter, timeStartZapKan, text, "Начало записи в файл");
  }
  void Event(Window& w, int32_t type, double recordedTime, const char* text) {
    const double t = timeStartZapKan + recordedTime;
    w.AddEvent(type, counter, t, RecordingShortText(t), text);
  }
};

TEST_F(RecordingEndToEndTest, HostOrderTwoChannelsPauseTransducerOffAndAFragment) {
  Window w1, w2;
  w1.channel = 1;
  w2.channel = 2;
  for (Window* w : {&w1, &w2}) {
    w->differences = differences;
    w->differences.DecoderKind = 10 + w->channel;
    w->config.Sensors[0].UpperLimit = 100000;  // the sine's 0.01 s steps count as changes
  }
  // 1. Start: saver, the active window (channel 1) prepared and started, TDSaver::Start(0).
  auto saver = std::make_unique<TDSaver>("", 1, &params, root);
  saver->SetNoticeSink(notices.Sink());
  SetCurrentSaver(saver.get());
  PrepareZapis(*saver, w1, kRecordingKinds);
  StartZapis(w1);
  ++counter;
  std::thread reader1([&] { Feed(w1, 0, reached1, true); });
  limit = 5;  // samples between StartZapis and Start are kept
  ASSERT_TRUE(testsupport::Eventually([&] { return reached1.load() >= 5; }));
  saver->Start(0);
  RunTo(1000);
  // 2. Channel 2 becomes ready at 0.2 s: it joins on the recording's axis.
  PrepareZapis(*saver, w2, kRecordingKinds);
  StartZapis(w2);
  const double latestDecoderTime = 100.0 + timeStartZapKan + 1000 * kEndToEndPeriod;  // GlobalDeferedTime 100
  ASSERT_EQ(w2.recorder->Start(latestDecoderTime - 100.0 - timeStartZapKan), 0);
  secondFeeder = true;
  std::thread reader2([&] { Feed(w2, 1000, reached2, false); });
  RunTo(2000);
  // 3. Pause at 0.4 s, resume at 0.6 s (all windows).
  paused = true;
  for (Window* w : {&w1, &w2}) {
    Event(*w, kEventPause, 0.4, "Запись в файл приостановлена");
    w->recorder->Break(kEventPause);
  }
  RunTo(3000);
  paused = false;
  for (Window* w : {&w1, &w2}) {
    Event(*w, kEventResume, 0.6, "Запись в файл продолжена");
    w->recorder->Recovery();
  }
  RunTo(5000);
  // Channel 1's transducer off at 1.0 s, on at 1.2 s.
  transducerOff = true;
  Event(w1, kEventTransducerOff, 1.0, "Датчик отключился");
  w1.recorder->Break(kEventTransducerOff);
  RunTo(6000);
  transducerOff = false;
  Event(w1, kEventTransducerOn, 1.2, "Датчик подключился");
  w1.recorder->Recovery();
  RunTo(kSamples);
  reader1.join();
  reader2.join();
  // 4. Stop.
  const std::string dir1 = w1.recorder->Directory(), dir2 = w2.recorder->Directory();
  for (Window* w : {&w1, &w2}) {
    Event(*w, kEventStop, 2.0, "Конец записи в файл");
    const std::vector<SobitieRecord> handedEvents = RecordingEventsForStop(w->events);
    w->TakeRecorder()->StopZapis(handedEvents);
  }
  saver->StopZapis();
  const std::string relative = saver->RelativePath();
  const std::string experimentDir = saver->ExperimentDirectory();
  const double folderDate = saver->FolderDate();
  saver->CloseChannels();
  SetCurrentSaver(nullptr);
  saver.reset();
  EXPECT_TRUE(notices.All().empty());

  // Catalog entry.
  TArchiveContents contents(root);
  EXPECT_EQ(contents.ReadString(relative, "Date", ""), DateTimeToDateWithDots(folderDate));
  EXPECT_EQ(contents.ReadString(relative, "LocalNumber", ""), "1");
  EXPECT_EQ(contents.ReadString(relative, "ExperimentName", ""), "Experiment.001");
  EXPECT_FALSE(contents.ReadString(relative, "TimeStart", "").empty());
  EXPECT_FALSE(contents.ReadString(relative, "TimeStop", "").empty());
  EXPECT_FALSE(contents.ReadString(relative, "PreciseTime", "").empty());
  // GlobalParametrs.
  GlobalParametrs g;
  ASSERT_EQ(
      experiment_files::ReadGlobalParametrs(std::filesystem::path(experimentDir) / "GlobalParametrs", g),
      experiment_files::ReadResult::kOk);
  EXPECT_EQ(g, params);

  struct ChannelExpect {
    Window* w;
    std::string dir;
    double startTime;
    std::vector<uint32_t> breaks;
    std::vector<std::pair<int32_t, double>> events;  // type, re-based time
  };
  const ChannelExpect expects[] = {
      {&w1, dir1, 0.0, {12, 15, 0}, {{10, 0}, {12, 0.4}, {13, 0.6}, {15, 1.0}, {16, 1.2}, {11, 2.0}}},
      {&w2, dir2, 1000 * kEndToEndPeriod, {12, 0}, {{10, 0}, {12, 0.4}, {13, 0.6}, {11, 2.0}}},
  };
  for (const ChannelExpect& e : expects) {
    SCOPED_TRACE(e.dir);
    const auto back = ReadChannel(e.dir);
    ASSERT_EQ(back.openResult, 0);
    EXPECT_EQ(back.header.ComponentCount, 8u);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(back.header.ComponentKinds[j], kRecordingKinds[j]);
    EXPECT_NEAR(back.header.StartTime, e.startTime, 1e-9);
    EXPECT_DOUBLE_EQ(back.header.EndTime, 2.0);
    EXPECT_EQ(back.breakKinds, e.breaks);
    // Every sample handed is read back, in order, bit for bit.
    ASSERT_EQ(back.samples.size(), e.w->handed.size());
    for (size_t k = 0; k < back.samples.size(); ++k) {
      ASSERT_DOUBLE_EQ(back.samples[k].Time, e.w->handed[k].Time) << k;
      for (int j = 0; j < 8; ++j) ASSERT_EQ(back.samples[k].Values[j], e.w->handed[k].Values[j]) << k;
    }
    // AdapterEvents.
    std::vector<SobitieRecord> events;
    ASSERT_EQ(experiment_files::ReadAdapterEvents(std::filesystem::path(e.dir) / "AdapterEvents", events),
              experiment_files::ReadResult::kOk);
    ASSERT_EQ(events.size(), e.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].TSobitia, e.events[i].first);
      EXPECT_NEAR(events[i].TimeSob, e.events[i].second, 1e-9);
      EXPECT_EQ(events[i].ShortTextUtf8(), RecordingShortText(e.events[i].second));
    }
    // AdapterParametrs: placement and the statistics of the samples handed.
    ChannelConfig stored;
    ASSERT_EQ(
        experiment_files::ReadAdapterParametrs(std::filesystem::path(e.dir) / "AdapterParametrs", stored),
        experiment_files::ReadResult::kOk);
    EXPECT_EQ(stored.SamplePeriod, 0.0002f);
    EXPECT_EQ(stored.Left, 10 * e.w->channel);
    EXPECT_EQ(stored.WindowState, 2);
    for (int j = 0; j < 8; ++j) {
      float mx = -INFINITY, mn = INFINITY;
      for (const SampleRecord& s : e.w->handed) {
        mx = std::max(mx, s.Value(j));
        mn = std::min(mn, s.Value(j));
      }
      EXPECT_EQ(stored.Sensors[j].RecordedMaximum, mx) << j;
      EXPECT_EQ(stored.Sensors[j].RecordedMinimum, mn) << j;
    }
    EXPECT_GT(stored.Sensors[0].RecordedLargestChange, 0.0f);
    EXPECT_LE(stored.Sensors[0].RecordedLargestChange, 200.0f);
    EXPECT_GT(stored.Sensors[1].RecordedLargestChange, 0.0f);
    EXPECT_LE(stored.Sensors[1].RecordedLargestChange, 8.192f) << "UpperLimit 4096: larger steps are ignored";
    // AdapterDifferences.
    DecoderDifferences d;
    ASSERT_EQ(
        experiment_files::ReadAdapterDifferences(std::filesystem::path(e.dir) / "AdapterDifferences", d),
        experiment_files::ReadResult::kOk);
    EXPECT_EQ(d, e.w->differences);
  }
  EXPECT_GT(w1.handed.size(), 6000u);

  // 5. A saved fragment [0.5, 1.5] of channel 1's held data.
  const double begin = 0.5, end = 1.5;
  GlobalParametrs fragmentParams = MakeGlobalParametrs(settings, 1, true);
  auto fragmentSaver = std::make_unique<TDSaver>("Фрагмент", 1, &fragmentParams, root);
  Window f;
  f.channel = 1;
  f.differences = differences;
  f.events = w1.events;
  PrepareZapis(*fragmentSaver, f, kFragmentKinds);
  fragmentSaver->Start(begin);
  std::vector<SampleRecord> held;
  for (const SampleRecord& s : w1.handed)
    if (s.Time >= begin && s.Time <= end) held.push_back(s);
  for (const SampleRecord& s : held) f.Save(s);  // SaveMeasurementResults
  const auto framed = FragmentEvents(f.events, timeStartZapKan + begin, timeStartZapKan + end);
  const std::string fdir = f.recorder->Directory();
  f.TakeRecorder()->StopZapis(framed);
  fragmentSaver->StopZapis();
  const std::string frelative = fragmentSaver->RelativePath();
  fragmentSaver->CloseChannels();
  EXPECT_EQ(contents.ReadString(frelative, "ExperimentName", ""), "Фрагмент");
  EXPECT_EQ(contents.ReadString(frelative, "LocalNumber", ""), "2");
  const auto fback = ReadChannel(fdir);
  ASSERT_EQ(fback.openResult, 0);
  for (int j = 0; j < 8; ++j) EXPECT_EQ(fback.header.ComponentKinds[j], 2);
  EXPECT_DOUBLE_EQ(fback.header.StartTime, begin);
  EXPECT_DOUBLE_EQ(fback.header.EndTime, timeStartZapKan + end) << "the last handed event's time";
  EXPECT_EQ(fback.breakKinds, (std::vector<uint32_t>{0}));
  ASSERT_EQ(fback.samples.size(), held.size());
  for (size_t k = 0; k < held.size(); ++k) ASSERT_EQ(fback.samples[k].Values, held[k].Values) << k;
  std::vector<SobitieRecord> fevents;
  ASSERT_EQ(experiment_files::ReadAdapterEvents(std::filesystem::path(fdir) / "AdapterEvents", fevents),
            experiment_files::ReadResult::kOk);
  ASSERT_EQ(fevents.size(), framed.size());
  EXPECT_EQ(fevents.front().TSobitia, kEventFragmentStart);
  EXPECT_EQ(fevents.back().TSobitia, kEventFragmentEnd);
  GlobalParametrs fg;
  ASSERT_EQ(experiment_files::ReadGlobalParametrs(
                std::filesystem::path(fragmentSaver->ExperimentDirectory()) / "GlobalParametrs", fg),
            experiment_files::ReadResult::kOk);
  EXPECT_EQ(fg.KUZ, 1);
}

// Reading threads pump while the GUI thread breaks, recovers, stops and closes; the window's
// guard keeps every sample off a recorder being stopped or deleted (run under ThreadSanitizer).
TEST_F(RecordingEndToEndTest, ReadingThreadsPumpWhileTheGuiThreadStopsAndCloses) {
  for (int round = 0; round < 3; ++round) {
    auto saver = std::make_unique<TDSaver>("", 0, &params, root);
    Window w[2];
    std::atomic<bool> stop{false};
    for (int i = 0; i < 2; ++i) {
      w[i].channel = i + 1;
      w[i].differences = differences;
      w[i].keepHanded = false;
      PrepareZapis(*saver, w[i], kRecordingKinds);
    }
    saver->Start(0);
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
      readers.emplace_back([&, i] {
        for (int k = 0; !stop.load(); ++k) {
          w[i].Save(MakeSample(k * kEndToEndPeriod));
          if (k % 64 == 0) std::this_thread::yield();
        }
      });
    }
    // Both reading threads pump before the GUI thread goes on (on a loaded machine they may not
    // have run at all by the end of its breaks).
    for (auto& win : w)
      EXPECT_TRUE(testsupport::Eventually([&win] {
        std::lock_guard<std::mutex> lk(win.recorderLock);
        return win.handedCount > 0;
      }));
    for (int n = 0; n < 20; ++n) {
      for (auto& win : w) {
        std::lock_guard<std::mutex> lk(win.recorderLock);  // the GUI thread reads its own pointer
        win.recorder->Break(kEventDecoderOff);
        win.recorder->Recovery();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& win : w) win.TakeRecorder()->StopZapis({});
    saver->StopZapis();
    saver->CloseChannels();  // the reading threads are still pumping
    saver.reset();
    stop = true;
    for (auto& t : readers) t.join();
    for (auto& win : w) EXPECT_GT(win.handedCount, 0u);
  }
}

}  // namespace
