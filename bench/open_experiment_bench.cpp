// Opening a recorded experiment in the review program, offscreen: eight channels (four of one
// component, four of six) recorded at 5 kHz with a pause, opened through the main window's command
// until every channel window has painted its first screen. A long recording's opening is set
// against a short one's of the same level-0 factor, the two alternated in one run after one
// warm-up opening of each (aim: within 1.5, the opening's cost does not grow with the recording's
// length). The short recording lasts 2 minutes, so that its first screen (the 60 s view) is
// recorded whole with the pause after it: each chart of both openings draws the same records
// (1,000 to 2,000 of the level that fills the view), and the navigators draw from 3,000 to 6,000
// records a series on both sides. A 10 s recording would fill a sixth of the view (about 390
// records a chart at factor 1) and make the long side look dearer by drawing work that a
// recording of any useful length has. Two rows: an hour at the recorder's default factor 1 (a
// day's hour as a user records it: about 12.6 GB for the eight channels), and at factor 10. Beside
// the factor-1 row, what a user opening that hour waits against a short test: a 10 s recording
// of the same channels is opened in the same rounds, its place in a round's order turning with the
// other two (the six orders of the three in turn), so that it is opened before, between and after
// them alike ("ms_10s", the GUI thread's CPU "cpu_ms_10s" and wait for a core "runnable_ms_10s" in
// it, and "ratio_to_10s" beside the row; it draws less than a first screen, so it is not the row's
// baseline). Until then the test was opened right after the long recording in every round.
// Beside them, the factor-10 hour's records read straight through TDirectAccess (each channel's
// first screen and its navigator) and a read of every level-0 record.
//
// The archives are recorded by the recorder into a temporary folder, removed at exit (the
// factor-1 recordings as soon as their row is measured, so that the run holds its 12.6 GB only
// meanwhile). BENCH_OPEN_SECONDS (default 3600) changes the factor-10 long recording,
// BENCH_OPEN_KUZ1_SECONDS (default 3600) the factor-1 one.
// peak_rss_mb_* is the process's resident high-water mark during an opening (reset before it),
// peak_growth_mb_* that mark above the resident memory before it (each the largest over the
// rounds); timer_ticks counts the 200 ms readiness ticks the openings took (0: none waited for),
// prepared the windows that reported ready; chart_points_* and navigator_points_* are the points
// the eight windows' charts and navigators held when their first screens were drawn.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "archive/direct_access.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/window/base_channel.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "review/main_form.h"
#include "tools/archive_picker.h"
#include "tools/recorded_experiment.h"

namespace {

namespace fs = std::filesystem;

double EnvNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end != v && d > 0 ? d : fallback;
}

// VmHWM / VmRSS of this process in MB.
double StatusMb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::strtod(line.c_str() + k.size(), nullptr) / 1024.0;
  return 0;
}
void ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

constexpr double kFirstView = 60;      // the recordings' AxisMax: the first screen's width in seconds
constexpr double kShortSeconds = 120;  // the short side: its first screen recorded whole
constexpr double kTestSeconds = 10;    // a short test, beside the factor-1 row

// One recording of the eight channels in an archive folder of its own.
struct BenchRecording {
  fs::path root;
  reviewtest::RecordedExperiment experiment;
  double seconds = 0;

  BenchRecording(const fs::path& archiveRoot, double length, int32_t kuz)
      : root(archiveRoot), seconds(length) {
    fs::create_directories(root);
    std::vector<reviewtest::RecordedChannel> channels;
    for (int32_t n = 1; n <= kMaxChannels; ++n)
      channels.push_back(
          {n, n <= 4 ? uint8_t{kTypeSimulatorD34} : uint8_t{kTypeSimulatorD38}, n <= 4 ? 1u : 6u});
    reviewtest::RecordingPlan plan;
    plan.seconds = seconds;
    // In the middle, and never inside the first screen.
    plan.pauseFrom = std::max(seconds / 2, kFirstView + 10);
    plan.pauseTo = plan.pauseFrom + 1;
    plan.axisMax = static_cast<int32_t>(kFirstView);
    plan.kuz = kuz;
    const auto t0 = std::chrono::steady_clock::now();
    experiment = reviewtest::RecordExperiment(root.string(), channels, plan);
    const double recordSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(experiment.folder, ec))
      if (e.is_regular_file(ec)) bytes += e.file_size(ec);
    std::fprintf(stderr, "archive: %d channels, %.0f s at 5 kHz, KUZ %d, %.1f MB, recorded in %.1f s\n",
                 kMaxChannels, seconds, kuz, static_cast<double>(bytes) / 1e6, recordSeconds);
  }
};

// The run's HOME and registry, and its archives, each pair recorded on first use: a short
// (kShortSeconds) and a long recording at one level-0 factor.
struct BenchArchive {
  benchsupport::TempFolder dir{"open_experiment_bench_"};
  int32_t kuz = 10;                             // the factor of `hour`, the recording the direct reads use
  std::unique_ptr<BenchRecording> brief, hour;  // factor 10
  std::unique_ptr<BenchRecording> test1, brief1, long1;  // factor 1

  BenchArchive() {
    fs::create_directories(dir.Path() / "Documents");
    ::setenv("HOME", dir.Path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.Path() / ".config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (dir.Path() / "Documents").c_str(), 1);
    platform::RegistryHive::SetCurrentUserPath(dir.Path() / "registry.reg");
    platform::RegistryHive::CurrentUser().WriteString(review::kStoreGlobalKey, "ARXDIR",
                                                      (dir.Path() / "Hour").string());
  }
  ~BenchArchive() { platform::RegistryHive::SetCurrentUserPath({}); }

  void RecordFactor10() {
    if (hour) return;
    brief = std::make_unique<BenchRecording>(dir.Path() / "Brief", kShortSeconds, kuz);
    hour = std::make_unique<BenchRecording>(dir.Path() / "Hour", EnvNumber("BENCH_OPEN_SECONDS", 3600), kuz);
  }
  void RecordFactor1() {
    if (long1) return;
    test1 = std::make_unique<BenchRecording>(dir.Path() / "Test1", kTestSeconds, 1);
    brief1 = std::make_unique<BenchRecording>(dir.Path() / "Brief1", kShortSeconds, 1);
    long1 =
        std::make_unique<BenchRecording>(dir.Path() / "Long1", EnvNumber("BENCH_OPEN_KUZ1_SECONDS", 3600), 1);
  }
  // The factor-1 recordings' gigabytes go once their row is measured.
  void RemoveFactor1() {
    std::error_code ec;
    for (const char* name : {"Test1", "Brief1", "Long1"}) fs::remove_all(dir.Path() / name, ec);
    test1.reset();
    brief1.reset();
    long1.reset();
  }
};

BenchArchive& Archive() {
  static BenchArchive archive;
  return archive;
}

BenchArchive& Factor10Archive() {
  BenchArchive& archive = Archive();
  archive.RecordFactor10();
  return archive;
}

// Notes the channel windows that painted (themselves or any widget inside them).
class PaintWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    for (QObject* o = watched; o != nullptr; o = o->parent()) {
      if (auto* w = dynamic_cast<TFBaseChannel*>(o)) {
        painted.insert(w);
        break;
      }
    }
    return false;
  }
  std::set<QObject*> painted;
};

int PickFirst(QDialog& d) {
  auto* picker = qobject_cast<TFArchiveFileSelection*>(&d);
  if (picker == nullptr) return QDialog::Rejected;
  return pickersteps::PickFirst(*picker, false);
}

// What one opening took and used.
struct Opening {
  double seconds = 0;
  double cpuSeconds = 0;       // the GUI thread's CPU time in it
  double runnableSeconds = 0;  // the time the GUI thread waited for a core in it
  double peakMb = 0, peakGrowthMb = 0;
  int windows = 0, prepared = 0, rendered = 0, ticks = 0;
  int64_t chartPoints = 0, navigatorPoints = 0;  // held by the windows' charts and navigators
};

// Points of every graph of the plot.
int64_t PlotPoints(const QCustomPlot* plot) {
  int64_t points = 0;
  if (plot == nullptr) return 0;
  for (int i = 0; i < plot->graphCount(); ++i) points += plot->graph(i)->dataCount();
  return points;
}

// Opens the first experiment listed in the archive folder through the main window's command and
// waits until every channel window has painted (or, where nothing of it can be seen, rendered).
Opening OpenFirstScreens(const fs::path& archiveRoot) {
  Opening out;
  auto form = std::make_unique<review::TMainForm>();
  QCoreApplication::processEvents();
  form->resize(1600, 1000);
  form->show();
  QCoreApplication::processEvents();
  SetCurrentArchiveFolder(archiveRoot.string());
  PaintWatch watch;
  qApp->installEventFilter(&watch);
  const double before = StatusMb("VmRSS");
  ResetPeakRss();
  const benchsupport::SchedSeconds sched0 = benchsupport::ThreadSchedSeconds();
  const auto t0 = std::chrono::steady_clock::now();

  form->ANewObj->trigger();
  while (form->Opening()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Every window's first screen: painted on screen, or, where nothing of it can be seen (eight
  // windows at their readable size reach below the area, which scrolls to them), rendered once at
  // once. Waiting for a paint that cannot come held every opening for the whole wait (5 s of a
  // spinning loop, both sides alike).
  const auto ready = std::chrono::steady_clock::now();
  std::vector<TFBaseChannel*> waiting, hidden;
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    waiting.clear();
    hidden.clear();
    for (int32_t n = 1; n <= kMaxChannels; ++n)
      if (TFBaseChannel* w = form->ChannelWindow(n); w != nullptr && watch.painted.count(w) == 0)
        (w->isVisible() && w->visibleRegion().isEmpty() ? hidden : waiting).push_back(w);
  } while (!waiting.empty() && std::chrono::steady_clock::now() - ready < std::chrono::seconds(5));
  waiting.insert(waiting.end(), hidden.begin(), hidden.end());
  for (TFBaseChannel* w : waiting) benchmark::DoNotOptimize(w->grab());
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const benchsupport::SchedSeconds sched1 = benchsupport::ThreadSchedSeconds();
  out.cpuSeconds = sched1.ran - sched0.ran;
  out.runnableSeconds = sched1.waited - sched0.waited;
  qApp->removeEventFilter(&watch);

  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    TFBaseChannel* w = form->ChannelWindow(n);
    out.windows += w != nullptr ? 1 : 0;
    out.prepared += w != nullptr && w->State().Prepared() != 0 ? 1 : 0;
  }
  out.rendered = static_cast<int>(waiting.size());
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    TFBaseChannel* w = form->ChannelWindow(n);
    if (w == nullptr) continue;
    for (const TRBaseChart* chart : w->findChildren<TRBaseChart*>())
      out.chartPoints += PlotPoints(chart->Chart1());
    for (const TRNavigatorPanel* navigator : w->findChildren<TRNavigatorPanel*>())
      out.navigatorPoints += PlotPoints(navigator->ChartNavigator());
  }
  out.peakMb = StatusMb("VmHWM");
  out.peakGrowthMb = out.peakMb - before;
  out.ticks = 10 - form->ReadinessCounter();
  form->close();
  form.reset();
  QCoreApplication::processEvents();
  return out;
}

// The orders in which `sides` sides are opened, one a round: every order of them in turn (two
// sides: the first side first, then the second first; three: the six orders), from the first again
// when the rounds outnumber them. Each side comes first, in the middle and last, and after each of
// the others, as often as the others (seven rounds: one more of the first order).
std::vector<std::vector<int>> OpeningOrders(int sides) {
  std::vector<int> order(static_cast<size_t>(sides));
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::vector<int>> orders;
  do orders.push_back(order);
  while (std::next_permutation(order.begin(), order.end()));
  return orders;
}

// Opens the short and the long recording in turn, after one warm-up opening of each (the process's
// first openings fill Qt's caches and the page cache), and reports the median ratio. `test`, when
// given, is a third side opened in the same rounds, its place in each round's order turning with
// the others' (OpeningOrders), for the figures beside the row: its opening's wall time and the GUI
// thread's CPU and wait for a core in it, and the long opening's ratio to it.
void MeasureOpenings(benchmark::State& state, const BenchRecording& brief, const BenchRecording& longer,
                     const BenchRecording* test = nullptr) {
  BenchApplication();
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  platform::SetModalDialogHandler(PickFirst);
  constexpr int kRounds = 7;
  enum Side { kShort, kLong, kTest };
  const BenchRecording* recordings[3] = {&brief, &longer, test};
  Opening worst[3];  // the largest figures over the rounds (the fewest windows prepared)
  for (Opening& o : worst) o.prepared = kMaxChannels;
  // Each opening's wall time, GUI-thread CPU and wait for a core, by side.
  std::vector<double> wall[3], cpu[3], runnable[3], unstarvedRatios;
  auto open = [&](int side) {
    const Opening o = OpenFirstScreens(recordings[side]->root);
    Opening& w = worst[side];
    w.peakMb = std::max(w.peakMb, o.peakMb);
    w.peakGrowthMb = std::max(w.peakGrowthMb, o.peakGrowthMb);
    w.ticks = std::max(w.ticks, o.ticks);
    w.windows = o.windows;
    w.prepared = std::min(w.prepared, o.prepared);
    w.rendered = std::max(w.rendered, o.rendered);
    w.chartPoints = o.chartPoints;
    w.navigatorPoints = o.navigatorPoints;
    wall[side].push_back(o.seconds);
    cpu[side].push_back(o.cpuSeconds);
    runnable[side].push_back(o.runnableSeconds);
  };
  // One warm-up opening of each; the short and the long opening must draw the same first screen
  // (the same points in every chart) for the row to compare the same work.
  const Opening warmShort = OpenFirstScreens(brief.root);
  const Opening warmLong = OpenFirstScreens(longer.root);
  if (test != nullptr) OpenFirstScreens(test->root);
  if (warmShort.chartPoints == 0 || warmShort.chartPoints != warmLong.chartPoints ||
      warmShort.windows != warmLong.windows) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "the openings drew different first screens: %lld and %lld chart points in %d and %d windows",
        static_cast<long long>(warmShort.chartPoints), static_cast<long long>(warmLong.chartPoints),
        warmShort.windows, warmLong.windows);
    state.SkipWithError(text);
    platform::SetModalDialogHandler({});
    platform::SetMessageBoxHandler({});
    return;
  }
  const Opening& shortOne = worst[kShort];
  const Opening& longOne = worst[kLong];
  const Opening& testOne = worst[kTest];
  for (auto _ : state) {
    const std::vector<std::vector<int>> orders = OpeningOrders(test != nullptr ? 3 : 2);
    benchsupport::AlternatedCosts hour, toTest;
    for (int r = 0; r < kRounds; ++r) {
      for (int side : orders[size_t(r) % orders.size()]) open(side);
      hour.Add(wall[kShort].back(), wall[kLong].back());
      if (test != nullptr) toTest.Add(wall[kTest].back(), wall[kLong].back());
    }
    const benchsupport::Alternated a = hour.Result();
    state.counters["ms_long"] = a.cost * 1e3;
    state.counters["ms_short"] = a.baselineCost * 1e3;
    benchsupport::ReportRatio(state, "", a.ratio, 1.5);
    state.counters["@ms_long"] = a.cost * 1e3;
    state.counters["@ms_short"] = a.baselineCost * 1e3;
    // What the GUI thread did: its CPU time and its wait for a core in each side's openings
    // (medians), and the ratio of the openings less those waits (the median of the rounds').
    state.counters["@cpu_ms_long"] = benchsupport::Median(cpu[kLong]) * 1e3;
    state.counters["@cpu_ms_short"] = benchsupport::Median(cpu[kShort]) * 1e3;
    state.counters["@runnable_ms_long"] = benchsupport::Median(runnable[kLong]) * 1e3;
    state.counters["@runnable_ms_short"] = benchsupport::Median(runnable[kShort]) * 1e3;
    for (size_t r = 0; r < wall[kShort].size() && r < wall[kLong].size(); ++r) {
      const double shortUnstarved = wall[kShort][r] - runnable[kShort][r];
      if (shortUnstarved > 0)
        unstarvedRatios.push_back((wall[kLong][r] - runnable[kLong][r]) / shortUnstarved);
    }
    state.counters["@ratio_unstarved"] = benchsupport::Median(unstarvedRatios);
    if (test != nullptr) {
      const benchsupport::Alternated t = toTest.Result();
      state.counters["@ms_10s"] = t.baselineCost * 1e3;
      state.counters["@cpu_ms_10s"] = benchsupport::Median(cpu[kTest]) * 1e3;
      state.counters["@runnable_ms_10s"] = benchsupport::Median(runnable[kTest]) * 1e3;
      state.counters["@ratio_to_10s"] = t.ratio;
      state.counters["chart_points_10s"] = static_cast<double>(testOne.chartPoints);
    }
  }
  platform::SetModalDialogHandler({});
  platform::SetMessageBoxHandler({});
  state.counters["windows"] = longOne.windows;
  state.counters["prepared"] = std::min(shortOne.prepared, longOne.prepared);
  state.counters["rendered_unseen"] = std::max(shortOne.rendered, longOne.rendered);
  state.counters["peak_rss_mb_short"] = shortOne.peakMb;
  state.counters["peak_rss_mb_long"] = longOne.peakMb;
  state.counters["peak_growth_mb_short"] = shortOne.peakGrowthMb;
  state.counters["peak_growth_mb_long"] = longOne.peakGrowthMb;
  state.counters["chart_points_short"] = static_cast<double>(shortOne.chartPoints);
  state.counters["chart_points_long"] = static_cast<double>(longOne.chartPoints);
  state.counters["navigator_points_short"] = static_cast<double>(shortOne.navigatorPoints);
  state.counters["navigator_points_long"] = static_cast<double>(longOne.navigatorPoints);
  state.counters["timer_ticks"] = std::max(shortOne.ticks, longOne.ticks);
  state.counters["recorded_s"] = longer.seconds;
  state.counters["recorded_s_short"] = brief.seconds;
}

// Minutes or hours of a recording's length, for the labels.
std::string LengthText(double seconds) {
  char text[32];
  if (seconds >= 3600 && std::fmod(seconds, 3600) == 0)
    std::snprintf(text, sizeof text, "%.0f h", seconds / 3600);
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  else
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  return text;
}

void BM_OpenHourAgainstTwoMinutesFactor1(benchmark::State& state) {
  BenchArchive& archive = Archive();
  archive.RecordFactor1();
  MeasureOpenings(state, *archive.brief1, *archive.long1, archive.test1.get());
  state.SetLabel(
      "opening " + LengthText(archive.long1->seconds) +
      " x 8 channels at level-0 factor 1 to the first drawn charts against opening " +
      LengthText(archive.brief1->seconds) +
      " x 8 channels at factor 1 (the same first screen); beside: a 10 s test's opening and the hour's "
      "ratio to it");
  archive.RemoveFactor1();
}
BENCHMARK(BM_OpenHourAgainstTwoMinutesFactor1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OpenHourAgainstTwoMinutesFactor10(benchmark::State& state) {
  BenchArchive& archive = Factor10Archive();
  MeasureOpenings(state, *archive.brief, *archive.hour);
  state.SetLabel("opening " + LengthText(archive.hour->seconds) +
                 " x 8 channels at level-0 factor 10 to the first drawn charts against opening " +
                 LengthText(archive.brief->seconds) + " x 8 channels at factor 10 (the same first screen)");
}
BENCHMARK(BM_OpenHourAgainstTwoMinutesFactor10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr int kScreenPoints = 2000;  // chart points of one screen

// The lowest level whose records over `span` seconds number at most `points`.
int LevelFor(const TDirectAccess& reader, double span, int points) {
  for (int level = 0; level < archive::kLevelCount; ++level)
    if (span / reader.RecordPeriod(level) <= points) return level;
  return archive::kLevelCount - 1;
}

// Reads `count` records of the level from its first one; the records read.
int64_t ReadRun(TDirectAccess& reader, int level, int64_t count) {
  if (reader.First(level) != TDirectAccess::kDone) return 0;
  int64_t read = 1;
  double sink = reader.CurrentRecord(level).Value(0);
  while (read < count) {
    const int32_t rc = reader.Next(level);
    if (rc != TDirectAccess::kDone && rc != TDirectAccess::kFragmentEnd) break;
    sink += reader.CurrentRecord(level).Value(0);
    ++read;
  }
  benchmark::DoNotOptimize(sink);
  return read;
}

// Runs read(reader) on each channel's files opened for reading; the sum of its results, or -1
// (the benchmark marked failed) when a channel's files do not open.
template <typename Read>
int64_t ReadEveryChannel(benchmark::State& state, const BenchArchive& archive, Read&& read) {
  int64_t records = 0;
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    TDirectAccess reader(n, 0);
    const fs::path folder = fs::path(archive.hour->experiment.folder) / archive::AdapterFolderName(n);
    if (reader.Open(true, archive.kuz, folder.string(), 0, nullptr) != 0) {
      state.SkipWithError("the channel files do not open");
      return -1;
    }
    records += read(reader);
    reader.Close(0);
  }
  return records;
}

void BM_DirectFirstScreenAndNavigator(benchmark::State& state) {
  BenchArchive& archive = Factor10Archive();
  const double axisMax = 60;
  int64_t records = 0;
  double peak = 0, peakGrowth = 0;
  for (auto _ : state) {
    const double before = StatusMb("VmRSS");
    ResetPeakRss();
    records = ReadEveryChannel(state, archive, [&archive, axisMax](TDirectAccess& reader) {
      const int screen = LevelFor(reader, axisMax, kScreenPoints);
      int64_t read = ReadRun(reader, screen, static_cast<int64_t>(axisMax / reader.RecordPeriod(screen)) + 1);
      const int navigator = LevelFor(reader, archive.hour->seconds, kScreenPoints);
      return read + ReadRun(reader, navigator, INT64_MAX);
    });
    if (records < 0) return;
    peak = StatusMb("VmHWM");
    peakGrowth = std::max(peakGrowth, peak - before);
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_growth_mb"] = peakGrowth;
}
BENCHMARK(BM_DirectFirstScreenAndNavigator)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Level0ReadAllChannels(benchmark::State& state) {
  BenchArchive& archive = Factor10Archive();
  int64_t records = 0;
  for (auto _ : state) {
    records =
        ReadEveryChannel(state, archive, [](TDirectAccess& reader) { return ReadRun(reader, 0, INT64_MAX); });
    if (records < 0) return;
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Level0ReadAllChannels)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
