// The review program's static multi-component window over one hour of a 5 kHz recording of eight
// components (18 million level-0 records): the preparation (reader, navigator, first range) and
// one range change (clear and refill of the eight charts) at widths from 10 s to the whole hour,
// with the level drawn and the points each chart got.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "archive/direct_access.h"
#include "bench/bench_qt_app.h"
#include "channels/charts/base_chart.h"
#include "channels/recording/channel_config.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "review/multi_static.h"

namespace {

constexpr int64_t kSamples = 18'000'000;  // one hour at 5 kHz
constexpr double kPeriod = 0.0002;

struct Recording {
  std::filesystem::path root;
  Recording() {
    std::string pattern = (std::filesystem::temp_directory_path() / "review-static-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    root = pattern;
    const std::filesystem::path folder = root / "Adapter1";
    std::filesystem::create_directories(folder);
    TDirectAccess writer(1, 0);
    const std::vector<uint8_t> kinds(8, 1);
    if (writer.Open(false, 1, folder.string(), 8, kinds.data()) != 0) abort();
    SampleRecord s;
    for (int64_t i = 0; i < kSamples; ++i) {
      s.Time = double(i) * kPeriod;
      for (int j = 0; j < 8; ++j) s.SetValue(j, float((i + j * 37) % 1000));
      writer.AddRecord(s);
    }
    if (writer.Close(double(kSamples - 1) * kPeriod) != 0) abort();
  }
  ~Recording() { std::filesystem::remove_all(root); }
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

struct Window {
  ChannelConfig config;
  std::unique_ptr<review::TFMultiStatic> window;
  Window() {
    BenchApplication();
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
    GlobalSettingsRecord().AxisMax = 60;
    config.DecoderType = 13;
    config.ExtraQuantity = 2;
    config.ComponentCount = 8;
    window = std::make_unique<review::TFMultiStatic>(nullptr, nullptr, &config, 1);
    review::StaticSource source;
    source.experimentFolder = TheRecording().root;
    window->SetSource(source);
    window->resize(1200, 900);
    window->show();
    // The preparation reads the files on the window's runner and comes back posted: the event
    // loop turns until it is done.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (window->State().Prepared() == 0 && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (window->State().Prepared() == 0) {
      std::fprintf(stderr, "the window was not prepared within two minutes\n");
      abort();
    }
  }
};

void BM_Preparation(benchmark::State& state) {
  TheRecording();
  for (auto _ : state) {
    Window w;
    benchmark::DoNotOptimize(w.window.get());
  }
}
BENCHMARK(BM_Preparation)->Unit(benchmark::kMillisecond)->Iterations(3);

// One range change of the given width (s), the ranges walking through the hour.
void BM_RangeChange(benchmark::State& state) {
  TheRecording();
  Window w;
  const double width = double(state.range(0));
  const double hour = double(kSamples) * kPeriod;
  double from = 0;
  for (auto _ : state) {
    // The range is read on the window's view runner and drawn when it comes back posted.
    w.window->SetTimeRange(from, from + width);
    while (w.window->ReadingView()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    from += width * 0.37;
    if (from + width > hour) from = 0;
  }
  state.counters["level"] = w.window->CurrentLevel();
  state.counters["points_per_chart"] = double(w.window->ComponentChart(0)->Graph()->dataCount());
}
BENCHMARK(BM_RangeChange)->Arg(10)->Arg(60)->Arg(600)->Arg(3600)->Unit(benchmark::kMillisecond);

}  // namespace
