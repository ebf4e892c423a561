// Opening a recorded experiment in the review program, offscreen: eight channels (four of one
// component, four of six) recorded for an hour at 5 kHz with a pause, opened through the main
// window's command until every channel window has painted its first screen; beside it the same
// records read straight through TDirectAccess (each channel's first screen and its navigator) and
// a read of every level-0 record.
//
// The archive is recorded once per run by the recorder into a folder below /tmp, removed at exit.
// BENCH_OPEN_SECONDS (default 3600) and BENCH_OPEN_KUZ (the level-0 factor, default 10) change
// the recording. peak_rss_mb is the process's resident high-water mark during a measured step
// (reset before it), peak_growth_mb that mark above the resident memory before the step and
// rss_growth_mb what the step kept (each the largest over the iterations); timer_ticks counts the
// 200 ms preparation ticks the opening took, prepared the windows that reported ready.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "archive/direct_access.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "bench/bench_qt_app.h"
#include "channels/base_channel.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "review/main_form.h"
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
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The run's archive, HOME and registry, made on first use.
struct BenchArchive {
  fs::path dir;
  fs::path root;
  reviewtest::RecordedExperiment experiment;
  int32_t kuz = 10;
  double seconds = 3600;
  double recordSeconds = 0;

  BenchArchive() {
    std::string pattern = "/tmp/open_experiment_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    root = dir / "Archive";
    fs::create_directories(root);
    fs::create_directories(dir / "Documents");
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (dir / "Documents").c_str(), 1);
    platform::RegistryHive::SetCurrentUserPath(dir / "registry.reg");
    platform::RegistryHive::CurrentUser().WriteString(review::kStoreGlobalKey, "ARXDIR", root.string());

    kuz = static_cast<int32_t>(EnvNumber("BENCH_OPEN_KUZ", 10));
    seconds = EnvNumber("BENCH_OPEN_SECONDS", 3600);
    std::vector<reviewtest::RecordedChannel> channels;
    for (int32_t n = 1; n <= kMaxChannels; ++n)
      channels.push_back({n, n <= 4 ? uint8_t{kTypeSimulatorD34} : uint8_t{kTypeSimulatorD38}, n <= 4 ? 1u : 6u});
    reviewtest::RecordingPlan plan;
    plan.seconds = seconds;
    plan.pauseFrom = seconds / 2;
    plan.pauseTo = seconds / 2 + 1;
    plan.kuz = kuz;
    const auto t0 = std::chrono::steady_clock::now();
    experiment = reviewtest::RecordExperiment(root.string(), channels, plan);
    recordSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(experiment.folder, ec))
      if (e.is_regular_file(ec)) bytes += e.file_size(ec);
    std::fprintf(stderr, "archive: %d channels, %.0f s at 5 kHz, KUZ %d, %.1f MB, recorded in %.1f s\n", kMaxChannels,
                 seconds, kuz, static_cast<double>(bytes) / 1e6, recordSeconds);
  }
  ~BenchArchive() {
    platform::RegistryHive::SetCurrentUserPath({});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

BenchArchive& Archive() {
  static BenchArchive archive;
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
  picker->show();
  QTreeWidget* list = picker->RArchiveService1->ListView1;
  if (list->topLevelItemCount() == 0) return QDialog::Rejected;
  list->setCurrentItem(list->topLevelItem(0));
  picker->BBOk->click();
  return picker->result();
}

void BM_OpenExperimentUntilFirstScreens(benchmark::State& state) {
  BenchApplication();
  BenchArchive& archive = Archive();
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  platform::SetModalDialogHandler(PickFirst);
  double peak = 0, peakGrowth = 0, growth = 0;
  int windows = 0, prepared = 0, rendered = 0, ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto form = std::make_unique<review::TMainForm>();
    QCoreApplication::processEvents();
    form->resize(1600, 1000);
    form->show();
    QCoreApplication::processEvents();
    SetCurrentArchiveFolder(archive.root.string());
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    const double before = StatusMb("VmRSS");
    ResetPeakRss();
    state.ResumeTiming();

    form->ANewObj->trigger();
    while (form->Opening()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Every window's first screen: painted on screen, or (when other windows hide it wholly)
    // rendered once after a few seconds of waiting.
    const auto ready = std::chrono::steady_clock::now();
    std::vector<TFBaseChannel*> waiting;
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      waiting.clear();
      for (int32_t n = 1; n <= kMaxChannels; ++n)
        if (TFBaseChannel* w = form->ChannelWindow(n); w != nullptr && watch.painted.count(w) == 0) waiting.push_back(w);
    } while (!waiting.empty() && std::chrono::steady_clock::now() - ready < std::chrono::seconds(5));
    for (TFBaseChannel* w : waiting) benchmark::DoNotOptimize(w->grab());
    windows = 0;
    prepared = 0;
    for (int32_t n = 1; n <= kMaxChannels; ++n) {
      TFBaseChannel* w = form->ChannelWindow(n);
      windows += w != nullptr ? 1 : 0;
      prepared += w != nullptr && w->Prepared.load() != 0 ? 1 : 0;
    }
    rendered = static_cast<int>(waiting.size());
    qApp->removeEventFilter(&watch);

    state.PauseTiming();
    peak = StatusMb("VmHWM");
    peakGrowth = std::max(peakGrowth, peak - before);
    growth = std::max(growth, StatusMb("VmRSS") - before);
    ticks = 10 - form->ReadinessCounter();
    form->close();
    form.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  platform::SetModalDialogHandler({});
  platform::SetMessageBoxHandler({});
  state.counters["windows"] = windows;
  state.counters["prepared"] = prepared;
  state.counters["rendered_unseen"] = rendered;
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_growth_mb"] = peakGrowth;
  state.counters["rss_growth_mb"] = growth;
  state.counters["timer_ticks"] = ticks;
  state.counters["recorded_s"] = archive.seconds;
}
BENCHMARK(BM_OpenExperimentUntilFirstScreens)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
    const fs::path folder = fs::path(archive.experiment.folder) / archive::AdapterFolderName(n);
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
  BenchArchive& archive = Archive();
  const double axisMax = 60;
  int64_t records = 0;
  double peak = 0, peakGrowth = 0;
  for (auto _ : state) {
    const double before = StatusMb("VmRSS");
    ResetPeakRss();
    records = ReadEveryChannel(state, archive, [&archive, axisMax](TDirectAccess& reader) {
      const int screen = LevelFor(reader, axisMax, kScreenPoints);
      int64_t read = ReadRun(reader, screen, static_cast<int64_t>(axisMax / reader.RecordPeriod(screen)) + 1);
      const int navigator = LevelFor(reader, archive.seconds, kScreenPoints);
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
  BenchArchive& archive = Archive();
  int64_t records = 0;
  for (auto _ : state) {
    records = ReadEveryChannel(state, archive, [](TDirectAccess& reader) { return ReadRun(reader, 0, INT64_MAX); });
    if (records < 0) return;
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Level0ReadAllChannels)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
