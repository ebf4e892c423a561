// Saving a fragment of the data the channel windows hold: the break list, the single- and the
// multi-component window written into a temporary archive and read back with TDirectAccess
// (fragments split at pause, transducer and decoder events; level-0 values equal to the chart
// points; speed, power and angle as last reached), and a recorder whose disk stalls.
#include "channels/window/fragment_save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "channels/charts/base_chart.h"
#include "channels/charts/complex_chart.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/window/multi_component.h"
#include "channels/window/single_dynamic.h"
#include "platform/registry.h"
#include "qcustomplot.h"
#include "tests/channels/channel_test_support.h"
#include "tests/channels_recording/recorder_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::FakeDecoder;
using channeltest::HostWindow;
using fragmentsave::BreakEntry;

SobitieRecord Event(int32_t type, double time) {
  SobitieRecord r;
  r.TSobitia = type;
  r.TimeSob = time;
  return r;
}

TEST(FragmentBreakListTest, PausesTransducerAndDecoderEventsOnly) {
  const std::vector<SobitieRecord> events = {Event(25, 0.0), Event(10, 0.1), Event(12, 1.0), Event(14, 1.2),
                                             Event(13, 1.5), Event(15, 2.0), Event(16, 2.5), Event(17, 3.0),
                                             Event(18, 3.2), Event(11, 4.0), Event(26, 4.1)};
  const std::vector<BreakEntry> expected = {{1.0, false, 12}, {1.5, true, 13},  {2.0, false, 15},
                                            {2.5, true, 16},  {3.0, false, 17}, {3.2, true, 18}};
  EXPECT_EQ(fragmentsave::FragmentBreakList(events), expected);
}

class FragmentSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
    GlobalSettingsRecord().EstAutoScale = 0;
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    root = (env.root() / "Archive").string();
    std::filesystem::create_directories(root);
    gp = MakeGlobalParametrs(GlobalSettings{}, 0, true);
  }
  void TearDown() override {
    SetCurrentSaver(nullptr);
    DeliverPosted();
    platform::RegistryHive::SetCurrentUserPath({});
  }
  // The host's order of a saved fragment around save(begin, end); the channel folder.
  // With offThread the saver hands its stops on: save() is left out and the window's points go to
  // a FragmentWriter, its stop is handed on, and a thread of its own writes them and finishes the
  // stops (as Transducer's recorder-stop job does; its progress steps are counted in jobSteps).
  template <typename Save>
  std::string SaveFragment(TFBaseChannel& w, double begin, double end, Save save,
                           archive::ArchiveFileIo* io = nullptr, bool offThread = false) {
    TDSaver saver("Фрагмент", 0, &gp, root, io);
    saver.SetStopsHandedOn(offThread);
    SetCurrentSaver(&saver);
    {
      DecoderDifferences d = w.State().Differences();
      d.AveragingFactor = 1;
      d.BaseSamplePeriod = period;
      w.State().SetDifferences(d);
    }
    if (onSaver) onSaver(saver);
    fragmentsave::PrepareFragment(w, {2, 2, 2, 2, 2, 2, 2, 2}, begin, end);
    current = saver.Channel(w.NKan);
    saver.Start(begin);
    fragmentsave::FragmentWriterFn write;
    if (offThread) {
      write = fragmentsave::FragmentWriter(w, begin, end);
      EXPECT_TRUE(write) << "a live window's points are copied";
    } else {
      EXPECT_EQ(save(begin, end), 0);
    }
    const std::string dir = saver.Channel(w.NKan)->Directory();
    stats = saver.Channel(w.NKan)->Stats();
    w.StopZapisFragment(begin, end);
    if (write) {
      EXPECT_EQ(w.Recording().Recorder(), nullptr) << "the window has let its recorder go";
      std::thread job([&] {
        write([this] { ++jobSteps; });
        saver.StopZapis();
      });
      job.join();
    } else {
      saver.StopZapis();
    }
    current = nullptr;
    saver.CloseChannels();
    SetCurrentSaver(nullptr);
    return dir;
  }
  // A single-component window with its chart laid out (limits ±500).
  std::unique_ptr<TFSingleDynamic> MakeSingle(ChannelConfig& config, uint8_t extraQuantity) {
    config.ExtraQuantity = extraQuantity;
    config.Sensors[0].UpperLimit = 500;
    config.Sensors[0].LowerLimit = -500;
    config.DecoderObject.reset(new FakeDecoder(1, &DecoderParamsTable()[0], &calls));
    auto w = std::make_unique<TFSingleDynamic>(&hostWindow, &host, &config, 1);
    w->CreateGraphs();
    w->ArrangeComponents(1);
    return w;
  }
  int StepCount() const {
    int n = 0;
    for (const std::string& c : host.Calls()) n += c == "StepProgress" ? 1 : 0;
    return n;
  }

  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  CallLog calls;
  std::string root;
  GlobalParametrs gp;
  RecorderStats stats;
  double period = 0.0002;
  std::atomic<TDSChannel*> current{nullptr};  // the fragment's recorder while it is saved
  std::function<void(TDSaver&)> onSaver;      // sees the fragment's saver before the channel is prepared
  int jobSteps = 0;
};

// Whether t lies in one of the spans [break, recovery) of the events added by AddBreakEvents.
bool InBreak(double t) {
  return (t >= 1.0 && t < 1.5) || (t >= 2.0 && t < 2.5) || (t >= 3.0 && t < 3.2);
}

void AddBreakEvents(TFBaseChannel& w) {
  w.State().SetActive(1);  // events are kept while the channel measures
  // A pause and its resume before the fragment's begin cost nothing.
  w.UstSob(12, 1, 0.2, "", "Запись в файл приостановлена");
  w.UstSob(13, 2, 0.3, "", "Запись в файл продолжена");
  w.UstSob(12, 3, 1.0, "", "Запись в файл приостановлена");
  w.UstSob(14, 4, 1.2, "", "Button pressed");
  w.UstSob(13, 5, 1.5, "", "Запись в файл продолжена");
  w.UstSob(15, 6, 2.0, "", "Датчик отключен");
  w.UstSob(16, 7, 2.5, "", "Датчик подключен");
  w.UstSob(17, 8, 3.0, "", "Декодер отключен");
  w.UstSob(18, 9, 3.2, "", "Декодер подключен");
  w.State().SetActive(0);
}

// The index of the speed point last reached at t among times j / 10 (j = first..), or first.
int LastReached(double t, int first, int count) {
  int j = first;
  while (j + 1 < count && (j + 1) / 10.0 <= t) ++j;
  return j;
}

TEST_F(FragmentSaveTest, SingleWindowSplitsAtBreaksAndStoresTheChartPoints) {
  ChannelConfig config;
  auto window = MakeSingle(config, 2);
  TFSingleDynamic& w = *window;
  for (int k = 0; k <= 200; ++k) w.Chart()->AddMainPoint(k / 50.0, 10.0f + float(k));
  for (int j = 0; j <= 40; ++j) w.Chart()->AddExtraPoints(j / 10.0, 100.0f + float(j), -float(j));
  AddBreakEvents(w);
  EXPECT_EQ(w.GetPointCount(), 201);

  const double begin = 0.5, end = 3.9;
  // Written in place (the window's SaveMeasurementResults), and off the GUI thread.
  for (const bool offThread : {false, true}) {
    SCOPED_TRACE(offThread ? "off the GUI thread" : "in place");
    const int hostSteps = StepCount();
    const std::string dir = SaveFragment(
        w, begin, end, [&](double b, double e) { return w.SaveMeasurementResults(b, e); }, nullptr,
        offThread);
    const rectest::ReadBack back = rectest::ReadChannel(dir);
    ASSERT_EQ(back.openResult, 0);
    EXPECT_EQ(back.breakKinds, (std::vector<uint32_t>{12, 15, 17, 0}));
    std::vector<int> expected;
    for (int k = 0; k <= 200; ++k)
      if (k / 50.0 >= begin && k / 50.0 <= end && !InBreak(k / 50.0)) expected.push_back(k);
    ASSERT_EQ(back.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const int k = expected[i];
      const double t = k / 50.0;
      const int j = LastReached(t, 5, 41);
      const SampleRecord& s = back.samples[i];
      EXPECT_DOUBLE_EQ(s.Time, t);
      EXPECT_EQ(std::bit_cast<float>(s.Values[0]), 10.0f + float(k)) << t;
      EXPECT_EQ(std::bit_cast<float>(s.Values[6]), 100.0f + float(j)) << "speed last reached at " << t;
      EXPECT_EQ(std::bit_cast<float>(s.Values[7]), -float(j)) << "power beside it at " << t;
      for (int c = 1; c < 6; ++c) EXPECT_EQ(s.Values[size_t(c)], 0u);
    }
    // The first sample: the speed point not before begin.
    EXPECT_EQ(std::bit_cast<float>(back.samples.front().Values[6]), 105.0f);
    // Progress every 100 points of the fragment walked (171 from begin to end).
    EXPECT_EQ(offThread ? jobSteps : StepCount() - hostSteps, 2);
  }
}

TEST_F(FragmentSaveTest, SingleWindowWithoutExtraQuantityStoresZeroSpeed) {
  ChannelConfig config;
  auto window = MakeSingle(config, 0);
  TFSingleDynamic& w = *window;
  for (int k = 0; k < 50; ++k) w.Chart()->AddMainPoint(k / 50.0, 3.0f);
  const std::string dir =
      SaveFragment(w, 0.0, 10.0, [&](double b, double e) { return w.SaveMeasurementResults(b, e); });
  const rectest::ReadBack back = rectest::ReadChannel(dir);
  ASSERT_EQ(back.samples.size(), 50u);
  EXPECT_EQ(std::bit_cast<float>(back.samples.back().Values[0]), 3.0f);
  EXPECT_EQ(back.samples.back().Values[6], 0u);
  EXPECT_EQ(back.samples.back().Values[7], 0u);
}

TEST_F(FragmentSaveTest, MultiWindowWalksSixChartsWithSpeedAndAngle) {
  ChannelConfig config;
  config.ExtraQuantity = 2;
  for (int i = 0; i < 6; ++i) {
    config.Sensors[size_t(i)].UpperLimit = 500;
    config.Sensors[size_t(i)].LowerLimit = -500;
  }
  config.Sensors[6].UpperLimit = 3000;
  config.DecoderType = 10;
  config.DecoderObject.reset(new FakeDecoder(3, &DecoderParamsTable()[2], &calls));
  auto w = std::make_unique<TFMultiComponent>(&hostWindow, &host, &config, 3);
  w->resize(1051, 842);
  w->CreateGraphs();
  w->CreateNavigatorPanel();
  w->show();
  QCoreApplication::processEvents();
  w->ArrangeComponents(0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(w->ComponentChart(i), nullptr);
    for (int k = 0; k <= 200; ++k) w->ComponentChart(i)->AddPointNoScroll(k / 50.0, i * 1000 + k);
  }
  ASSERT_NE(w->ComponentChart(6), nullptr);
  ASSERT_NE(w->ComponentChart(7), nullptr);
  for (int j = 0; j <= 40; ++j) w->ComponentChart(6)->AddPointNoScroll(j / 10.0, 100 + j);
  // The angle has times of its own (every 0.25 s).
  for (int a = 0; a <= 16; ++a) w->ComponentChart(7)->AddPointNoScroll(a / 4.0, -a);
  AddBreakEvents(*w);
  EXPECT_EQ(fragmentsave::PointCountMulti(*w), 201);

  const double begin = 0.5, end = 3.9;
  const std::string dir =
      SaveFragment(*w, begin, end, [&](double b, double e) { return fragmentsave::SaveMulti(*w, b, e); });
  const rectest::ReadBack back = rectest::ReadChannel(dir);
  ASSERT_EQ(back.openResult, 0);
  EXPECT_EQ(back.breakKinds, (std::vector<uint32_t>{12, 15, 17, 0}));
  size_t i = 0;
  for (int k = 0; k <= 200; ++k) {
    const double t = k / 50.0;
    if (t < begin || t > end || InBreak(t)) continue;
    ASSERT_LT(i, back.samples.size());
    const SampleRecord& s = back.samples[i++];
    EXPECT_DOUBLE_EQ(s.Time, t);
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(std::bit_cast<float>(s.Values[size_t(c)]), float(c * 1000 + k)) << c << " " << t;
    EXPECT_EQ(std::bit_cast<float>(s.Values[6]), float(100 + LastReached(t, 5, 41))) << t;
    int a = 2;  // the first angle point not before begin (0.5)
    while (a + 1 <= 16 && (a + 1) / 4.0 <= t) ++a;
    EXPECT_EQ(std::bit_cast<float>(s.Values[7]), float(-a)) << t;
  }
  EXPECT_EQ(i, back.samples.size());
  w->Close();
  w.reset();
}

// The disk stalls while a fragment larger than the recorder's queue is handed over: the save
// waits for room and loses nothing.
TEST_F(FragmentSaveTest, StalledDiskLosesNoSampleOfAFragment) {
  ChannelConfig config;
  auto window = MakeSingle(config, 0);
  TFSingleDynamic& w = *window;
  constexpr int kPoints = 10000;  // beyond the queue's 4,096 samples at 50 a second
  period = 0.02;
  for (int k = 0; k < kPoints; ++k) w.Chart()->AddMainPoint(k / 50.0, float(k % 977));
  rectest::ControlledIo io;
  // The disk stalls from the moment the writer makes the channel files (the saver's start, on
  // this thread, went through before).
  std::atomic<bool> stalled{false};
  io.onOperation = [&](rectest::ControlledIo::Operation kind, const std::string& path) {
    if (kind == rectest::ControlledIo::Operation::kOpen &&
        std::filesystem::path(path).filename() == "Level0" && !stalled.exchange(true))
      io.Hold();
  };
  std::atomic<bool> filled{false};
  std::thread releaser([&] {
    // The writer is held in a block write until the queue has filled; then the disk recovers.
    // The queue can fill before the writer opens Level0: the disk recovers only once it stalled.
    filled = testsupport::Eventually([&] {
      TDSChannel* c = current.load();
      if (!stalled.load()) return false;
      if (c == nullptr) return false;
      const RecorderStats st = c->Stats();
      return st.capacity > 0 && st.peakQueued >= st.capacity;
    });
    io.Release();
  });
  const std::string dir = SaveFragment(
      w, 0.0, kPoints, [&](double b, double e) { return w.SaveMeasurementResults(b, e); }, &io);
  releaser.join();
  EXPECT_TRUE(filled.load()) << "the queue was full while the disk stalled";
  EXPECT_EQ(stats.lost, 0u);
  const rectest::ReadBack back = rectest::ReadChannel(dir);
  ASSERT_EQ(back.samples.size(), size_t(kPoints));
  EXPECT_EQ(std::bit_cast<float>(back.samples[9999].Values[0]), float(9999 % 977));
  EXPECT_EQ(back.breakKinds, (std::vector<uint32_t>{0}));
}

// The real files, with a copy of the whole archive taken before each changing file operation of
// the channel files (and, for a write, once more with half of it written): each copy is what a
// kill of the program at that moment leaves. The recorder's small files are replaced whole in
// between, so every state they pass through is among the copies too.
class ArchiveSnapshotIo : public archive::ArchiveFileIo {
 public:
  explicit ArchiveSnapshotIo(std::filesystem::path root, std::filesystem::path into)
      : root_(std::move(root)), into_(std::move(into)) {}

  int Open(const std::string& path, bool forWriting) override {
    if (forWriting) Snapshot();
    return Real().Open(path, forWriting);
  }
  void Close(int fd) override { Real().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override { return Real().ReadAt(fd, b, n, off); }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    Snapshot();
    if (n >= 2) {
      Real().WriteAt(fd, b, n / 2, off);  // torn
      Snapshot();
    }
    return Real().WriteAt(fd, b, n, off);
  }
  int64_t Size(int fd) override { return Real().Size(fd); }
  int Sync(int fd) override {
    Snapshot();
    return Real().Sync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Snapshot();
    return Real().Rename(from, to);
  }
  int Remove(const std::string& path) override {
    Snapshot();
    return Real().Remove(path);
  }
  int Truncate(int fd, uint64_t size) override {
    Snapshot();
    return Real().Truncate(fd, size);
  }

  std::vector<std::filesystem::path> Taken() {
    std::lock_guard<std::mutex> lk(lock_);
    return taken_;
  }

 private:
  static archive::ArchiveFileIo& Real() { return archive::PosixArchiveFileIo(); }
  void Snapshot() {
    std::lock_guard<std::mutex> lk(lock_);
    const std::filesystem::path to = into_ / std::to_string(taken_.size());
    std::filesystem::create_directories(to);
    std::filesystem::copy(root_, to, std::filesystem::copy_options::recursive);
    taken_.push_back(to);
  }

  std::filesystem::path root_;
  std::filesystem::path into_;
  std::mutex lock_;
  std::vector<std::filesystem::path> taken_;
};

// A fragment save killed at each file operation: the completion lists it (or, killed before any
// sample reached the disk, removes it), and whenever the channel has events they are the
// fragment's own, framed by its start and end; a channel that can be completed always has them;
// level 0 holds the fragment's first samples.
TEST_F(FragmentSaveTest, AKillAtAnyFileOperationLeavesTheFragmentsEventsWhole) {
  namespace fs = std::filesystem;
  ChannelConfig config;
  auto window = MakeSingle(config, 0);
  TFSingleDynamic& w = *window;
  for (int k = 0; k <= 200; ++k) w.Chart()->AddMainPoint(k / 50.0, 10.0f + float(k));
  AddBreakEvents(w);
  const double begin = 0.5, end = 3.9;
  const std::vector<uint8_t> expectedEvents =
      experiment_files::SerializeAdapterEvents(FragmentEvents(w.ChannelEvents(), begin, end));
  std::vector<double> expectedTimes;
  for (int k = 0; k <= 200; ++k)
    if (k / 50.0 >= begin && k / 50.0 <= end && !InBreak(k / 50.0)) expectedTimes.push_back(k / 50.0);

  const fs::path copies = env.root() / "Kills";
  ArchiveSnapshotIo io(root, copies);
  std::string experimentDir;
  onSaver = [&](TDSaver& saver) { experimentDir = saver.ExperimentDirectory(); };
  const std::string dir = SaveFragment(
      w, begin, end, [&](double b, double e) { return w.SaveMeasurementResults(b, e); }, &io);
  const std::string channelName = fs::path(dir).filename().string();
  const fs::path experimentRelative = fs::path(experimentDir).lexically_relative(root);
  const std::vector<fs::path> taken = io.Taken();
  ASSERT_GT(taken.size(), 40u);
  RecordProperty("kills", std::to_string(taken.size()));

  size_t completedChannels = 0;
  for (size_t n = 0; n < taken.size(); ++n) {
    SCOPED_TRACE("killed at file operation " + std::to_string(n));
    const fs::path at = taken[n];
    const fs::path channel = at / experimentRelative / channelName;
    const bool marked = fs::exists(at / experimentRelative / recording_mark::kFileName);
    std::error_code noLevels;
    const uintmax_t levelZero = fs::file_size(channel / "Level0", noLevels);
    const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(at.string());
    if (!marked) {
      // Killed before the recording's mark was made: nothing to complete, nothing recorded.
      EXPECT_TRUE(done.empty());
      EXPECT_FALSE(fs::exists(channel / archive::kJournalFileName));
      continue;
    }
    ASSERT_EQ(done.size(), 1u);
    if (done[0].status == ExperimentCompletion::Status::kRemoved) {
      // Killed before any sample reached the disk: nothing was recorded, and nothing is listed.
      EXPECT_TRUE(noLevels || levelZero == 0);
      EXPECT_FALSE(fs::exists(at / experimentRelative));
      continue;
    }
    ASSERT_EQ(done[0].status, ExperimentCompletion::Status::kCompleted) << done[0].problem;
    if (done[0].channels.empty()) {
      // Killed after the mark, before the channel's writer made its folder: nothing of it yet.
      EXPECT_FALSE(fs::exists(channel));
      continue;
    }
    ASSERT_EQ(done[0].channels.size(), 1u);
    const archive::ChannelCompletionResult& r = done[0].channels[0].second;
    if (fs::exists(channel / experiment_files::kAdapterEvents)) {
      EXPECT_EQ(testsupport::ReadFile(channel / experiment_files::kAdapterEvents),
                std::string(expectedEvents.begin(), expectedEvents.end()))
          << "the fragment's own events, from its start to its end";
    }
    if (r.status == archive::ChannelCompletion::kFailed) {
      // Killed before the channel's journal: nothing was written to its levels.
      std::error_code ec;
      const uintmax_t size = fs::file_size(channel / "Level0", ec);
      EXPECT_TRUE(ec || size == 0) << r.reason;
      continue;
    }
    ++completedChannels;
    EXPECT_TRUE(fs::exists(channel / experiment_files::kAdapterEvents))
        << "a completed channel has its events";
    const rectest::ReadBack back = rectest::ReadChannel(channel.string());
    ASSERT_EQ(back.openResult, 0);
    const size_t records = back.header.RecordsPerLevel[0];
    ASSERT_LE(records, expectedTimes.size());
    if (records > 0) {
      ASSERT_EQ(back.samples.size(), records);
    }
    for (size_t i = 0; i < records; ++i) ASSERT_EQ(back.samples[i].Time, expectedTimes[i]) << i;
  }
  EXPECT_GT(completedChannels, taken.size() / 2);
  const rectest::ReadBack whole = rectest::ReadChannel(dir);
  EXPECT_EQ(whole.samples.size(), expectedTimes.size());
}

}  // namespace
