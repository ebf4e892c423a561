// The single-component chart with its extra quantities, fed as the live window feeds it: 5,000
// points/s on the main series plus speed and power at 10 points/s, one FollowPoint and one replot
// per refresh tick (300 ms), against the plain chart frame fed the same main series in the same
// run; and FitToTimeRange over a 60 s view of 300,000 points.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <cmath>
#include <memory>

#include "bench/bench_live_chart.h"
#include "bench/bench_qt_app.h"
#include "channels/charts/complex_chart.h"

namespace {

using benchsupport::ChartSample;
using benchsupport::kChartHistory;
using benchsupport::kChartRate;
using benchsupport::kChartTickPoints;

constexpr double kExtraRate = 10.0;

struct ComplexLive {
  ComplexGraphParametrs params;
  std::unique_ptr<TRComplexChart> chart;
  int64_t next = 0;

  explicit ComplexLive(bool autoScale, uint8_t kind = 2) {
    BenchApplication();
    benchsupport::SetLiveChartParams(params, autoScale);
    params.ExtraQuantity = kind;
    params.Extra1Min = 0;
    params.Extra1Max = 3000;
    params.Extra2Min = -100;
    params.Extra2Max = 100;
    params.ValueTitle = QStringLiteral("Крутящий момент (Nm)");
    params.Extra1Title = QStringLiteral("Частота вр. (rpm)");
    params.Extra2Title = QStringLiteral("Мощность (kW)");
    chart = std::make_unique<TRComplexChart>();
    benchsupport::ShowLiveChart(*chart);
    chart->InitComplexChart(nullptr, false, &params, 0);
    Feed(kChartHistory);
    chart->Chart1()->replot();
  }
  // One tick: the main points, the extra points of the same 300 ms, then FollowPoint.
  void Feed(int64_t n) {
    const int64_t first = next;
    for (int64_t k = 0; k < n; ++k, ++next)
      chart->AddMainPoint(double(next) / kChartRate, float(ChartSample(next)));
    const int64_t step = int64_t(kChartRate / kExtraRate);
    for (int64_t i = (first + step - 1) / step * step; i < next; i += step) {
      const double t = double(i) / kChartRate;
      chart->AddExtraPoints(t, float(1500 + 500 * std::sin(t)), float(50 * std::cos(t)));
    }
    chart->FollowPoint(double(next - 1) / kChartRate, false);
  }
};

// One refresh tick of the complex chart: 1,500 main points, 3 speed and power points, FollowPoint,
// one replot.
void BM_ComplexChartTick(benchmark::State& state) {
  ComplexLive live(state.range(0) != 0, uint8_t(state.range(1)));
  for (auto _ : state) {
    live.Feed(kChartTickPoints);
    live.chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["held_points"] = double(live.chart->Graph()->dataCount());
}
BENCHMARK(BM_ComplexChartTick)
    ->Args({0, 2})
    ->Args({1, 2})
    ->Args({1, 0})
    ->ArgNames({"autoscale", "kind"})
    ->Unit(benchmark::kMillisecond);

// The plain chart frame with the same main series.
void BM_BaseChartTick(benchmark::State& state) {
  benchsupport::LiveChart live(state.range(0) != 0);
  for (auto _ : state) {
    live.Feed(kChartTickPoints);
    live.chart->Chart1()->replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["held_points"] = double(live.chart->Graph()->dataCount());
}
BENCHMARK(BM_BaseChartTick)->Arg(0)->Arg(1)->ArgName("autoscale")->Unit(benchmark::kMillisecond);

// FitToTimeRange over the visible 60 s (300,000 main points, 600 of each extra series).
void BM_FitToTimeRange(benchmark::State& state) {
  ComplexLive live(false);
  const QCPRange view = live.chart->TimeAxis()->range();
  for (auto _ : state) live.chart->FitToTimeRange(view.lower, view.upper);
  state.counters["visible_points"] =
      double(live.chart->FindPointIndex(view.upper) - live.chart->FindPointIndex(view.lower));
}
BENCHMARK(BM_FitToTimeRange)->Unit(benchmark::kMillisecond);

}  // namespace
