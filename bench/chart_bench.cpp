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

#include "bench/bench_live_chart.h"
#include "bench/bench_qt_app.h"

namespace {

using benchsupport::ChartSample;
using benchsupport::kChartHistory;
using benchsupport::kChartRate;
using benchsupport::kChartTickPoints;
using benchsupport::kChartWindow;
using benchsupport::LiveChart;

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct BarePlot {
  std::unique_ptr<QCustomPlot> plot;
  QCPGraph* graph = nullptr;
  int64_t next = 0;

  BarePlot() {
    BenchApplication();
    plot = std::make_unique<QCustomPlot>();
    plot->resize(benchsupport::kChartWidth, benchsupport::kChartHeight);
    plot->show();
    graph = plot->addGraph();
    plot->yAxis->setRange(-150, 150);
    Feed(kChartHistory);
    plot->replot();
  }
  void Feed(int64_t n) {
    for (int64_t k = 0; k < n; ++k, ++next)
      graph->data()->add(QCPGraphData(double(next) / kChartRate, ChartSample(next)));
    if (graph->data()->size() > kChartHistory)
      graph->data()->removeBefore(graph->data()->at(graph->data()->size() - kChartHistory)->key);
    const double t = double(next - 1) / kChartRate;
    plot->xAxis->setRange(t - 0.95 * kChartWindow, t + 0.05 * kChartWindow);
  }
};

// One refresh tick of the live chart: 1,500 points through AddPoint, one replot.
void BM_LiveChartTick(benchmark::State& state) {
  LiveChart live(state.range(0) != 0);
  for (auto _ : state) {
    live.Feed(kChartTickPoints);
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
    bare.Feed(kChartTickPoints);
    bare.plot->replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["held_points"] = double(bare.graph->dataCount());
}
BENCHMARK(BM_BareGraphTick)->Unit(benchmark::kMillisecond);

// The data side of a tick alone (no replot): what AddPoint costs per point.
void BM_LiveChartAddPoints(benchmark::State& state) {
  LiveChart live(state.range(0) != 0);
  for (auto _ : state) live.Feed(kChartTickPoints);
  state.SetItemsProcessed(state.iterations() * kChartTickPoints);
}
BENCHMARK(BM_LiveChartAddPoints)->Arg(0)->Arg(1)->ArgName("autoscale")->Unit(benchmark::kMicrosecond);

// An hour at 5,000 points/s (18 million points), one replot every 300 ms of data for the last
// minute only; resident memory after the first 10^6 points and at the end.
void BM_LiveChartOneHourMemory(benchmark::State& state) {
  for (auto _ : state) {
    LiveChart live(true);
    const long start = ResidentKiB();
    const int64_t hour = int64_t(3600 * kChartRate);
    for (int64_t fed = kChartHistory; fed < hour; fed += kChartTickPoints) {
      live.Feed(kChartTickPoints);
      if (hour - fed < int64_t(60 * kChartRate))
        live.chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
    }
    const long end = ResidentKiB();
    state.counters["rss_start_MiB"] = double(start) / 1024;
    state.counters["rss_end_MiB"] = double(end) / 1024;
    state.counters["held_points"] = double(live.chart->Graph()->dataCount());
  }
}
BENCHMARK(BM_LiveChartOneHourMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
