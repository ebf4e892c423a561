// A working day of live charts, fed at a faster clock: eight single-component charts (the live
// window's TRComplexChart with speed and power, the older history compacted as the live windows
// have it) take the points eight hours give at the channels' rates (one display point per 20 ms,
// one speed and power point per 100 ms) straight from this thread, with no real-time waiting; the
// time axis follows every 300 ms of data as the refresh timer moves it. Reported:
//   ratio_resident_vs_300MiB  the process's resident memory at the end over 300 MiB (aim 1.0);
//   ratio_refresh_end_vs_start the GUI thread's CPU time of one refresh (the points of 300 ms for
//                              every chart, the axes followed, the posted replots run) after the
//                              eight hours over the same after the first two minutes (aim 1.2:
//                              the compacted history must not make drawing slower).
// LIVE_HISTORY_BENCH_HOURS shortens the day (for a quick look).
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "channels/charts/complex_chart.h"

namespace {

constexpr int kLiveCharts = 8;
constexpr double kDisplayStep = 0.02;  // s between display points
constexpr int kTickPoints = 15;        // display points of one 300 ms refresh
constexpr int kSpeedEvery = 5;         // one speed and power point per 5 display points (100 ms)
constexpr double kAimMiB = 300.0;

using benchsupport::ResidentMiB;

double DayHours() {
  const char* v = std::getenv("LIVE_HISTORY_BENCH_HOURS");
  const double h = v != nullptr ? std::atof(v) : 8.0;
  return h > 0 ? h : 8.0;
}

// The measured value of chart c at display point i: a slow wave, a faster ripple and the noise of
// the last digit, with a spike now and then.
float LiveValue(int c, int64_t i) {
  const double t = double(i) * kDisplayStep;
  double v = 80 * std::sin(t * (0.05 + 0.01 * c)) + 8 * std::sin(t * 3.1) + double((i * 7 + c) % 5);
  if (i % 90'001 == 45'000) v += 60;
  return float(v);
}

struct LiveCharts {
  std::array<ComplexGraphParametrs, kLiveCharts> params{};
  std::vector<std::unique_ptr<TRComplexChart>> charts;
  int64_t next = 0;  // display points fed to every chart

  LiveCharts() {
    BenchApplication();
    for (int c = 0; c < kLiveCharts; ++c) {
      ComplexGraphParametrs& p = params[size_t(c)];
      p.TimeWindow = 60;
      p.MaxY = 150;
      p.MinY = -150;
      p.UpperLimit = 120;
      p.LowerLimit = -120;
      p.LimitLinesVisible = 1;
      p.AutoScale = 1;
      p.MinAutoSpan = 10;
      p.ExtraQuantity = 2;
      p.Extra1Max = 3000;
      p.Extra2Max = 50;
      p.Extra1MinAutoSpan = 100;
      p.Extra2MinAutoSpan = 5;
      auto chart = std::make_unique<TRComplexChart>();
      chart->resize(800, 260);
      chart->show();
      chart->InitComplexChart(nullptr, false, &p, 0);
      chart->SetHistoryCompaction(true);  // as the live single-component window has it
      charts.push_back(std::move(chart));
    }
    QCoreApplication::processEvents();
  }

  // One refresh: the points of 300 ms into every chart, the time axis following the newest.
  void Tick() {
    for (int c = 0; c < kLiveCharts; ++c) {
      TRComplexChart& chart = *charts[size_t(c)];
      for (int k = 0; k < kTickPoints; ++k) {
        const int64_t i = next + k;
        const double t = double(i) * kDisplayStep;
        chart.AddMainPoint(t, LiveValue(c, i));
        if (i % kSpeedEvery == 0)
          chart.AddExtraPoints(t, float(1500 + 100 * std::sin(t * 0.01)), float(20 + std::sin(t * 0.02)));
      }
      chart.FollowPoint(double(next + kTickPoints - 1) * kDisplayStep, false);
    }
    next += kTickPoints;
  }

  // GUI-thread CPU seconds of one refresh with its replots, the median of `ticks`.
  double RefreshSeconds(int ticks) {
    std::vector<double> costs;
    for (int k = 0; k < ticks; ++k) {
      const double t0 = benchsupport::ThreadCpuSeconds();
      Tick();
      QCoreApplication::processEvents();
      costs.push_back(benchsupport::ThreadCpuSeconds() - t0);
    }
    return benchsupport::Median(costs);
  }

  int64_t HeldPoints() const {
    int64_t n = 0;
    for (const auto& c : charts)
      n += c->Graph()->dataCount() + c->Extra1Series()->dataCount() + c->Extra2Series()->dataCount();
    return n;
  }
};

void BM_WorkingDayOfLiveCharts(benchmark::State& state) {
  const double hours = DayHours();
  for (auto _ : state) {
    LiveCharts live;
    const double residentStart = ResidentMiB();
    // The first two minutes fill the time window; then the refresh at the start is measured.
    const int64_t ticksTwoMinutes = int64_t(120.0 / (kTickPoints * kDisplayStep));
    for (int64_t k = 0; k < ticksTwoMinutes; ++k) live.Tick();
    QCoreApplication::processEvents();
    const double start = live.RefreshSeconds(60);
    // The rest of the day at full speed; the plots are drawn once a simulated minute.
    const int64_t dayTicks = int64_t(hours * 3600.0 / (kTickPoints * kDisplayStep));
    const double feed0 = benchsupport::ThreadCpuSeconds();
    for (int64_t k = ticksTwoMinutes + 60; k < dayTicks; ++k) {
      live.Tick();
      if (k % 200 == 0) QCoreApplication::processEvents();
    }
    const double feedSeconds = benchsupport::ThreadCpuSeconds() - feed0;
    QCoreApplication::processEvents();
    const double end = live.RefreshSeconds(60);
    const double resident = ResidentMiB();

    benchsupport::ReportRatio(state, "resident_vs_300MiB", resident / kAimMiB, 1.0);
    benchsupport::ReportRatio(state, "refresh_end_vs_start", start > 0 ? end / start : 0, 1.2);
    state.counters["resident_start_MiB"] = residentStart;
    state.counters["resident_end_MiB"] = resident;
    state.counters["refresh_start_ms"] = start * 1e3;
    state.counters["refresh_end_ms"] = end * 1e3;
    state.counters["held_points"] = double(live.HeldPoints());
    state.counters["fed_points"] = double(live.next) * kLiveCharts * (1.0 + 2.0 / kSpeedEvery);
    state.counters["feed_us_per_point"] =
        feedSeconds * 1e6 / (double(dayTicks - ticksTwoMinutes - 60) * kTickPoints * kLiveCharts);
    state.SetLabel("8 single-component live charts, " + std::to_string(int(hours * 60)) +
                   " simulated minutes; baseline: 300 MiB, the refresh after 2 minutes");
  }
}
BENCHMARK(BM_WorkingDayOfLiveCharts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
