// A live chart fed 5,000 points/s, 60 s time window (300,000 visible points), 10^6 points of
// history: the cost of one refresh tick (300 ms of data added, then one replot) against a bare
// QCustomPlot graph that adds and replots the same points, and the memory after an hour of
// simulated feeding.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/bench_qt_app.h"
#include "channels/base_chart.h"

namespace {

constexpr double kRate = 5000.0;         // points per second
constexpr double kWindow = 60.0;         // s
constexpr int64_t kHistory = 1'000'000;  // points kept
constexpr int kTickPoints = 1500;        // 300 ms of data
constexpr int kWidth = 1000;
constexpr int kHeight = 300;

QApplication& App() {
  return BenchApplication();
}

double Sample(int64_t i) {
  const double t = double(i) / kRate;
  return 100 * std::sin(t * 2.1) + 10 * std::sin(t * 37.0) + double(i % 7);
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct LiveChart {
  GraphParametrs params;
  std::unique_ptr<TRBaseChart> chart;
  int64_t next = 0;

  explicit LiveChart(bool autoScale) {
    App();
    params.TimeWindow = kWindow;
    params.MaxY = 150;
    params.MinY = -150;
    params.UpperLimit = 120;
    params.LowerLimit = -120;
    params.LimitLinesVisible = 1;
    params.AutoScale = autoScale;
    params.MinAutoSpan = 10;
    chart = std::make_unique<TRBaseChart>();
    chart->resize(kWidth, kHeight);
    chart->show();
    chart->SetHistoryLimit(kHistory);
    chart->InitBaseChart(nullptr, false, &params, 0);
    Feed(kHistory);
    chart->Chart1()->replot();
  }
  void Feed(int64_t n) {
    for (int64_t k = 0; k < n; ++k, ++next) chart->AddPoint(double(next) / kRate, Sample(next));
  }
};

struct BarePlot {
  std::unique_ptr<QCustomPlot> plot;
  QCPGraph* graph = nullptr;
  int64_t next = 0;

  BarePlot() {
    App();
    plot = std::make_unique<QCustomPlot>();
    plot->resize(kWidth, kHeight);
    plot->show();
    graph = plot->addGraph();
    plot->yAxis->setRange(-150, 150);
    Feed(kHistory);
    plot->replot();
  }
  void Feed(int64_t n) {
    for (int64_t k = 0; k < n; ++k, ++next)
      graph->data()->add(QCPGraphData(double(next) / kRate, Sample(next)));
    if (graph->data()->size() > kHistory)
      graph->data()->removeBefore(graph->data()->at(graph->data()->size() - kHistory)->key);
    const double t = double(next - 1) / kRate;
    plot->xAxis->setRange(t - 0.95 * kWindow, t + 0.05 * kWindow);
  }
};

// One refresh tick of the live chart: 1,500 points through AddPoint, one replot.
void BM_LiveChartTick(benchmark::State& state) {
  LiveChart live(state.range(0) != 0);
  for (auto _ : state) {
    live.Feed(kTickPoints);
    live.chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
  }
  const QCPRange view = live.chart->TimeAxis()->range();
  state.counters["visible_points"] =
      double(live.chart->FindPointIndex(view.upper) - live.chart->FindPointIndex(view.lower));
  state.counters["held_points"] = double(live.chart->Graph()->dataCount());
}
BENCHMARK(BM_LiveChartTick)->Arg(0)->Arg(1)->ArgName("autoscale")->Unit(benchmark::kMillisecond);

// The same tick on a bare QCustomPlot graph: add the points, drop the old ones, move the axis.
void BM_BareGraphTick(benchmark::State& state) {
  BarePlot bare;
  for (auto _ : state) {
    bare.Feed(kTickPoints);
    bare.plot->replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["held_points"] = double(bare.graph->dataCount());
}
BENCHMARK(BM_BareGraphTick)->Unit(benchmark::kMillisecond);

// The data side of a tick alone (no replot): what AddPoint costs per point.
void BM_LiveChartAddPoints(benchmark::State& state) {
  LiveChart live(state.range(0) != 0);
  for (auto _ : state) live.Feed(kTickPoints);
  state.SetItemsProcessed(state.iterations() * kTickPoints);
}
BENCHMARK(BM_LiveChartAddPoints)->Arg(0)->Arg(1)->ArgName("autoscale")->Unit(benchmark::kMicrosecond);

// An hour at 5,000 points/s (18 million points), one replot every 300 ms of data for the last
// minute only; resident memory after the first 10^6 points and at the end.
void BM_LiveChartOneHourMemory(benchmark::State& state) {
  for (auto _ : state) {
    LiveChart live(true);
    const long start = ResidentKiB();
    const int64_t hour = int64_t(3600 * kRate);
    for (int64_t fed = kHistory; fed < hour; fed += kTickPoints) {
      live.Feed(kTickPoints);
      if (hour - fed < int64_t(60 * kRate)) live.chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
    }
    const long end = ResidentKiB();
    state.counters["rss_start_MiB"] = double(start) / 1024;
    state.counters["rss_end_MiB"] = double(end) / 1024;
    state.counters["held_points"] = double(live.chart->Graph()->dataCount());
  }
}
BENCHMARK(BM_LiveChartOneHourMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
