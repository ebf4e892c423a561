// Quillon's XY graph over one hour of a 5 kHz six-component channel (18 million samples, written
// once into a temporary archive): the plot request to the first offscreen replot of the main
// window, beside reading the same display level's records through TDirectAccess; a replot after a
// pan, beside a bare QCPCurve of the same points. The counters give the points plotted, the
// resident memory the plot added per point, and the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "bench/bench_temp_registry.h"
#include "platform/qt/fonts.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "quillon/main_form.h"
#include "quillon/universal_chart.h"
#include "tools/demo_archive.h"

namespace {

constexpr double kRate = 5000.0;
constexpr int64_t kSamples = 3600 * 5000;  // one hour
constexpr int kComponents = 6;

QApplication& App() {
  static int argc = 1;
  static char name[] = "quillon_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  return app;
}

// Resident memory (kB) of the process: "VmRSS" now or "VmHWM" (the peak).
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  return 0;
}

// The archive of one experiment, written once per process.
struct Archive {
  benchsupport::TempRegistry registry{"quillon_bench_"};
  std::filesystem::path root;
  ExperimentInfo info{};

  Archive() {
    root = std::filesystem::temp_directory_path() / ("quillon_bench_archive_" + std::to_string(::getpid()));
    platform::TRegistry reg;
    reg.OpenKey(quillon::kGlobalKey, true);
    reg.WriteString("ARXDIR", root.string());
    reg.CloseKey();
    ChannelConfig config;
    config.DecoderType = 13;
    for (int k = 0; k < 8; ++k) {
      config.Sensors[size_t(k)].InUse = k < kComponents ? 1 : 0;
      config.Sensors[size_t(k)].Decimals = -2;
      config.Sensors[size_t(k)].UpperLimit = 100;
    }
    info =
        demoarchive::WriteExperiment(root, "JAN-26\\D05\\Experiment.001", "bench", config, kComponents,
                                     kSamples, [](int64_t i, SampleRecord& r) {
                                       const double t = double(i) / kRate;
                                       const double phase = 2 * M_PI * t / 20;  // a loading cycle every 20 s
                                       r.Time = t;
                                       const double x = 40 * (1 - std::cos(phase));
                                       for (int k = 0; k < kComponents; ++k)
                                         r.SetValue(k, float(x * (0.5 + 0.1 * k) + 8 * std::sin(phase + k)));
                                     });
  }
  ~Archive() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Archive& TheArchive() {
  static Archive archive;
  return archive;
}

struct Window {
  std::unique_ptr<quillon::TMainForm> form;
  Window() {
    App();
    TheArchive();
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
    form = std::make_unique<quillon::TMainForm>();
    form->resize(1128, 556);
    form->show();
    QCoreApplication::processEvents();
    form->LoadExperiment(TheArchive().info);
    Settle();
    form->CBXVariable->setCurrentIndex(1);  // sensor 1 as X
    form->CBYVariable->setCurrentIndex(3);  // sensor 4 as Y
  }
  // The GUI thread turns until the loading or the graph's walk on the window's runner has come back.
  void Settle() const {
    while (form->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  void Plot() const {
    form->BGraphReflectionClick();
    Settle();
  }
};

void BM_PlotToFirstReplot(benchmark::State& state) {
  Window w;
  const long before = StatusKb("VmRSS:");
  for (auto _ : state) {
    w.Plot();
    w.form->RUniversalChart1->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
  }
  const long after = StatusKb("VmRSS:");
  const double points = double(w.form->Points().size());
  state.counters["points"] = points;
  state.counters["level"] = w.form->DisplayLevelIndex();
  state.counters["bytes_per_point"] = points > 0 ? double(after - before) * 1024.0 / points : 0;
  state.counters["peak_rss_MiB"] = double(StatusKb("VmHWM:")) / 1024.0;
}
BENCHMARK(BM_PlotToFirstReplot)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadDisplayLevel(benchmark::State& state) {
  Window w;
  const int level = w.form->DisplayLevelIndex();
  TDirectAccess* reader = w.form->Reader();
  double sum = 0;
  for (auto _ : state) {
    reader->First(level);
    for (;;) {
      const LevelRecordView r = reader->CurrentRecord(level);
      sum += r.Value(0) + r.Value(3);
      if (reader->Next(level) == TDirectAccess::kEndOfData) break;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["records"] = reader->RecordsPerLevel(level);
}
BENCHMARK(BM_ReadDisplayLevel)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReplotAfterPan(benchmark::State& state) {
  Window w;
  w.Plot();
  quillon::TRUniversalChart* chart = w.form->RUniversalChart1;
  chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
  const QCPRange r = chart->TimeAxis()->range();
  int k = 0;
  for (auto _ : state) {
    const double shift = (k++ % 2 == 0 ? 1 : -1) * r.size() * 0.1;
    chart->SetTimeRange(r.lower + shift, r.upper + shift);
    chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
  }
}
BENCHMARK(BM_ReplotAfterPan)->Unit(benchmark::kMillisecond);

void BM_BareCurveReplotAfterPan(benchmark::State& state) {
  Window w;
  w.Plot();
  const QSize size = w.form->RUniversalChart1->Chart1()->size();
  QCustomPlot plot;
  plot.resize(size);
  auto* curve = new QCPCurve(plot.xAxis, plot.yAxis);
  QVector<QCPCurveData> data;
  const auto& points = w.form->Points();
  data.reserve(qsizetype(points.size()));
  for (size_t i = 0; i < points.size(); ++i) data.append(QCPCurveData(double(i), points[i].x, points[i].y));
  curve->data()->set(data, true);
  plot.rescaleAxes();
  const QCPRange r = plot.xAxis->range();
  int k = 0;
  for (auto _ : state) {
    const double shift = (k++ % 2 == 0 ? 1 : -1) * r.size() * 0.1;
    plot.xAxis->setRange(r.lower + shift, r.upper + shift);
    plot.replot(QCustomPlot::rpImmediateRefresh);
  }
}
BENCHMARK(BM_BareCurveReplotAfterPan)->Unit(benchmark::kMillisecond);

}  // namespace
