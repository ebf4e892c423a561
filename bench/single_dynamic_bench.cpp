// The live single-component window under load.
//
// Live: eight TFSingleDynamic windows on simulated one-component channels at averaging factor 1
// (5,000 samples/s each), offscreen, for SINGLE_DYNAMIC_BENCH_SECONDS of real time (60 by default),
// then eight bare TRComplexCharts fed the same display rate (50 points/s and 10 speed points/s each)
// by one timer at IntervObnov with one FollowPoint and one replot per tick, for as long. Reported:
// the GUI thread's CPU time per second for both (and the busiest single second), the latency from
// the listener call to the replot that shows the sample (median, p99, maximum) and the reading
// thread's cost per listener call.
//
// Hour: one window fed an hour of 5 kHz data as fast as it goes (the feeding thread stands in for
// the reading thread; the refresh tick runs after every 300 ms of data, a replot every tenth
// tick), with and without peak fixing: resident memory at 10 and at 60 minutes, and whether the
// queues were empty after every tick.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_temp_registry.h"
#include "channels/charts/complex_chart.h"
#include "channels/charts/live_path.h"
#include "channels/recording/channel_config.h"
#include "channels/window/single_dynamic.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/long_queue.h"
#include "platform/sync.h"

namespace {

constexpr int kWindows = 8;

QApplication& App() {
  return BenchApplication();
}

double Seconds() {
  const QByteArray v = qgetenv("SINGLE_DYNAMIC_BENCH_SECONDS");
  const double s = v.isEmpty() ? 60.0 : v.toDouble();
  return s > 0 ? s : 60.0;
}

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using benchsupport::ResidentMiB;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs the event loop for the given seconds and samples the GUI thread's CPU time every second.
struct BusyMeter {
  double total = 0;    // CPU seconds of the GUI thread
  double busiest = 0;  // the largest share of one second
  void Run(double seconds) {
    const double cpu0 = ThreadCpu();
    double last = cpu0;
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
      const double c = ThreadCpu();
      busiest = std::max(busiest, c - last);
      last = c;
    });
    second.start(1000);
    QEventLoop loop;  // sleeps between events, so only the work is counted
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    total = ThreadCpu() - cpu0;
  }
};

// A live window that times its listener calls and notes when the samples reach the screen.
class MeasuredWindow : public TFSingleDynamic {
 public:
  using TFSingleDynamic::TFSingleDynamic;

  void ReceiveData(DecoderDataRecord* r) override {
    const auto t0 = std::chrono::steady_clock::now();
    TFSingleDynamic::ReceiveData(r);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    callNs.fetch_add(uint64_t(ns), std::memory_order_relaxed);
    calls.fetch_add(1, std::memory_order_relaxed);
    uint64_t m = maxNs.load(std::memory_order_relaxed);
    while (uint64_t(ns) > m && !maxNs.compare_exchange_weak(m, uint64_t(ns))) {
    }
    // Every 100th accepted sample: its re-based time and the moment of the call.
    if (State().Active() != 0 && (++counter_ % 100) == 0) {
      std::lock_guard lock(pendingLock_);
      pending_.push_back({r->Time - deferred.load(), Now()});
    }
  }
  // After each replot: the samples now shown.
  void Replotted() {
    const double shown = ShownTime();
    const double now = Now();
    std::lock_guard lock(pendingLock_);
    while (!pending_.empty() && pending_.front().first <= shown) {
      latencies.push_back(now - pending_.front().second);
      pending_.pop_front();
    }
  }

  std::atomic<uint64_t> callNs{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> maxNs{0};
  std::atomic<double> deferred{0};  // the common start, as the window's session has it
  std::vector<double> latencies;

 private:
  uint64_t counter_ = 0;  // reading thread only
  std::mutex pendingLock_;
  std::deque<std::pair<double, double>> pending_;
};

std::array<ChannelConfig, kWindows>& Configs() {
  static std::array<ChannelConfig, kWindows> configs;
  return configs;
}

void BM_LiveEightWindows(benchmark::State& state) {
  App();
  benchsupport::TempRegistry registry("single_dynamic_bench_");  // the windows' settings
  const double seconds = Seconds();
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();
  GlobalSettingsRecord().IntervObnov = 300;
  for (auto _ : state) {
    // ---- Eight live windows ----
    std::vector<std::unique_ptr<MeasuredWindow>> windows;
    for (int k = 0; k < kWindows; ++k) {
      ChannelConfig& c = Configs()[size_t(k)];
      c.DecoderType = 4;
      c.Sensors[0].UpperLimit = 200;
      c.Sensors[0].LowerLimit = -200;
      DecoderParams& p = DecoderParamsTable()[size_t(k)];
      p.DecoderType = 4;
      p.AveragingFactor = 1;
      c.DecoderObject = CreateSimulatorDecoder(4, uint32_t(k + 1), 0, &p);
      auto w = std::make_unique<MeasuredWindow>(nullptr, nullptr, &c, k + 1);
      w->resize(1051, 542);
      w->show();
      windows.push_back(std::move(w));
    }
    QElapsedTimer prep;
    prep.start();
    while (prep.elapsed() < 10000 && std::any_of(windows.begin(), windows.end(), [](auto& w) {
             return w->State().Prepared() == 0 || w->State().Identified() == 0;
           }))
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    BusyMeter settle;  // the one-off work of the start (layout, first paints) is not counted
    settle.Run(1.0);
    for (auto& w : windows) {
      MeasuredWindow* raw = w.get();
      QObject::connect(raw->Chart()->Chart1(), &QCustomPlot::afterReplot, [raw] { raw->Replotted(); });
    }
    // The windows have no main window: each keeps its own session, which gets the common start.
    const double start = windows[0]->GetComputerCurrentTime();
    for (auto& w : windows) {
      w->HostSession().GlobalDeferedTime = start;
      w->deferred = start;
    }
    for (auto& w : windows) w->StartMeasuringKanala(1);
    BusyMeter live;
    live.Run(seconds);
    bool queuesBounded = true;
    std::vector<double> latencies;
    uint64_t ns = 0, calls = 0, maxNs = 0;
    for (auto& w : windows) {
      w->StopMeasuringKanala(1);
      queuesBounded =
          queuesBounded && w->Live().DisplayQueue()->Count() == 0 && w->DroppedDisplayRecords() == 0;
      w->Close();
      latencies.insert(latencies.end(), w->latencies.begin(), w->latencies.end());
      ns += w->callNs.load();
      calls += w->calls.load();
      maxNs = std::max<uint64_t>(maxNs, w->maxNs.load());
    }
    windows.clear();

    // ---- The same charts bare ----
    std::vector<std::unique_ptr<ComplexGraphParametrs>> params;
    std::vector<std::unique_ptr<TRComplexChart>> charts;
    for (int k = 0; k < kWindows; ++k) {
      auto p = std::make_unique<ComplexGraphParametrs>();
      p->TimeWindow = 60;
      p->MaxY = 210;
      p->MinY = -210;
      p->UpperLimit = 200;
      p->LowerLimit = -200;
      p->AutoScale = 1;
      p->MinAutoSpan = 40;
      auto chart = std::make_unique<TRComplexChart>();
      chart->resize(1051, 420);
      chart->show();
      chart->InitComplexChart(nullptr, true, p.get(), 0);
      params.push_back(std::move(p));
      charts.push_back(std::move(chart));
    }
    double t = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      for (auto& chart : charts) {
        for (int i = 0; i < 15; ++i) chart->AddMainPoint(t + i * 0.02, float(100 * std::sin(t + i * 0.02)));
        for (int i = 0; i < 3; ++i) chart->AddExtraPoints(t + i * 0.1, 0, 0);
        chart->FollowPoint(t + 0.28, false);
      }
      t += 0.3;
    });
    tick.start(300);
    BusyMeter bare;
    bare.Run(seconds);
    tick.stop();
    charts.clear();

    state.counters["gui_busy_ms_per_s"] = 1000.0 * live.total / seconds;
    state.counters["bare_busy_ms_per_s"] = 1000.0 * bare.total / seconds;
    state.counters["busy_ratio"] = bare.total > 0 ? live.total / bare.total : 0;
    state.counters["busiest_second_ms"] = 1000.0 * live.busiest;
    state.counters["latency_median_ms"] = 1000.0 * Percentile(latencies, 0.5);
    state.counters["latency_p99_ms"] = 1000.0 * Percentile(latencies, 0.99);
    state.counters["latency_max_ms"] = 1000.0 * Percentile(latencies, 1.0);
    state.counters["latency_samples"] = double(latencies.size());
    state.counters["listener_call_ns"] = calls > 0 ? double(ns) / double(calls) : 0;
    state.counters["listener_call_max_us"] = double(maxNs) / 1000.0;
    state.counters["listener_calls"] = double(calls);
    state.counters["queues_empty_nothing_dropped"] = queuesBounded ? 1 : 0;
  }
}
BENCHMARK(BM_LiveEightWindows)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HourFedFast(benchmark::State& state) {
  App();
  benchsupport::TempRegistry registry("single_dynamic_bench_");  // the windows' settings
  const bool fixing = state.range(0) != 0;
  GlobalSettingsRecord().IntervObnov = 300;
  for (auto _ : state) {
    static ChannelConfig config;
    config = ChannelConfig{};
    config.DecoderType = 4;
    config.Sensors[0].UpperLimit = 200;
    config.Sensors[0].LowerLimit = -200;
    config.FixingExtremums = fixing ? 1 : 0;
    DecoderParamsTable()[0].AveragingFactor = 1;
    TFSingleDynamic w(nullptr, nullptr, &config, 1);  // its own session starts measuring at 0
    w.resize(1051, 542);
    w.show();
    w.CreateGraphs();
    w.CreateNavigatorPanel();
    w.CreateValuePanel(false, true, false);
    w.ArrangeComponents(1);
    w.StartMeasuringKanala(0);
    bool emptyAfterEveryTick = true;
    double rss10 = 0;
    DecoderDataRecord r;
    const int64_t total = 3600LL * 5000;
    const int64_t perTick = 1500;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0, tick = 0; i < total; ++tick) {
      for (int64_t k = 0; k < perTick; ++k, ++i) {
        r = DecoderDataRecord{};
        r.Time = double(i) * 0.0002;
        r.Values[0] = float(100 * std::sin(r.Time * 3.0) + (i % 5000 == 17 ? 150 : 0));
        w.ReceiveData(&r);
        if (i % 500 == 0) w.ReceiveSpeed(r.Time, 1500.0f, 20.0f);
      }
      w.ReflectionTimerTimer();
      emptyAfterEveryTick =
          emptyAfterEveryTick && w.Live().DisplayQueue()->Count() == 0 && w.Live().SpeedQueue()->Count() == 0;
      if (tick % 10 == 0) w.Chart()->Chart1()->replot();
      if (i == 600LL * 5000) rss10 = ResidentMiB();
    }
    const double rss60 = ResidentMiB();
    w.StopMeasuringKanala(0);
    state.counters["rss_10min_MiB"] = rss10;
    state.counters["rss_60min_MiB"] = rss60;
    state.counters["rss_growth_percent"] = rss10 > 0 ? 100.0 * (rss60 - rss10) / rss10 : 0;
    state.counters["queues_empty_after_every_tick"] = emptyAfterEveryTick ? 1 : 0;
    state.counters["chart_points"] = w.Chart()->Graph()->dataCount();
    state.counters["wall_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(BM_HourFedFast)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
