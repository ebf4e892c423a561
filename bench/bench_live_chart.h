// The live chart the chart benchmarks feed: 5,000 points/s, a 60 s time window, 10^6 points of
// history, one refresh tick = 300 ms of data; the same sample curve and limits for every chart
// compared.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "bench/bench_qt_app.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/chart_params.h"

namespace benchsupport {

constexpr double kChartRate = 5000.0;         // points per second
constexpr double kChartWindow = 60.0;         // s
constexpr int64_t kChartHistory = 1'000'000;  // points kept
constexpr int kChartTickPoints = 1500;        // 300 ms of data
constexpr int kChartWidth = 1000;
constexpr int kChartHeight = 300;

inline double ChartSample(int64_t i) {
  const double t = double(i) / kChartRate;
  return 100 * std::sin(t * 2.1) + 10 * std::sin(t * 37.0) + double(i % 7);
}

// The window, the ±150 scale and the ±120 limit lines of every chart compared.
inline void SetLiveChartParams(GraphParametrs& params, bool autoScale) {
  params.TimeWindow = kChartWindow;
  params.MaxY = 150;
  params.MinY = -150;
  params.UpperLimit = 120;
  params.LowerLimit = -120;
  params.LimitLinesVisible = 1;
  params.AutoScale = autoScale;
  params.MinAutoSpan = 10;
}

// Shows a chart at kChartWidth x kChartHeight, holding at most kChartHistory points; Init*Chart
// comes next.
inline void ShowLiveChart(TRBaseChart& chart) {
  BenchApplication();
  chart.resize(kChartWidth, kChartHeight);
  chart.show();
  chart.SetHistoryLimit(kChartHistory);
}

// The plain chart frame fed through AddPoint, its history already full.
struct LiveChart {
  GraphParametrs params;
  std::unique_ptr<TRBaseChart> chart;
  int64_t next = 0;

  explicit LiveChart(bool autoScale) {
    BenchApplication();
    SetLiveChartParams(params, autoScale);
    chart = std::make_unique<TRBaseChart>();
    ShowLiveChart(*chart);
    chart->InitBaseChart(nullptr, false, &params, 0);
    Feed(kChartHistory);
    chart->Chart1()->replot();
  }
  void Feed(int64_t n) {
    for (int64_t k = 0; k < n; ++k, ++next) chart->AddPoint(double(next) / kChartRate, ChartSample(next));
  }
};

}  // namespace benchsupport
