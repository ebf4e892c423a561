// The multi-component window's drain under load.
//
// One TFMultiComponent (six components, speed and angle: eight charts, the navigator shown and the
// time strip), offscreen, fed for MULTI_COMPONENT_BENCH_SECONDS of real time (20 by default) by a
// thread that stands in for the reading thread: 5,000 data records a second thinned by
// livepath::MultiThinning into display records (one per 0.02 s) and 500 speed readings a second by
// livepath::SpeedThinning, put into the window's two queues in 10 ms steps. The window's drain
// (DrainQueues) runs from a timer every IntervObnov (100 ms), as the live window's refresh timer
// does. Then, in the same run and for as long, eight bare QCustomPlot graphs in a widget of the
// same size are fed the same records by the same kind of thread and timer: each display record's
// six values and each speed record's speed and angle appended, the time axes kept at 95 % and one
// queued replot per chart and tick. Reported: the GUI thread's CPU time per second of data for
// both, their ratio, and the busiest single second of the window.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/live_path.h"
#include "channels/recording/channel_config.h"
#include "channels/window/multi_component.h"
#include "foundation/long_queue.h"
#include "platform/qt/posted_message.h"
#include "platform/thread_name.h"
#include "tools/stall_probe.h"

namespace {

constexpr double kRate = 5000.0;     // data records per second
constexpr int kSpeedEvery = 10;      // one speed reading per ten records
constexpr int kStepMs = 10;          // the feeding thread's step
constexpr int kIntervObnovMs = 100;  // the refresh period

double Seconds() {
  const QByteArray v = qgetenv("MULTI_COMPONENT_BENCH_SECONDS");
  const double s = v.isEmpty() ? 20.0 : v.toDouble();
  return s > 0 ? s : 20.0;
}

// Feeds the two queues in real time until stopped (the stand-in for the reading thread).
class Feeder {
 public:
  Feeder(TLongQueue& display, TLongQueue& speed) : display_(display), speed_(speed) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Feeder() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void Run() {
    platform::SetCurrentThreadName("bench-feed");
    livepath::MultiThinning thinning;
    livepath::SpeedThinning speed;
    const auto start = std::chrono::steady_clock::now();
    int64_t i = 0;
    for (int64_t step = 1; !stop_.load(); ++step) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(step * kStepMs));
      const int64_t due = int64_t(double(step * kStepMs) * kRate / 1000.0);
      for (; i < due; ++i) {
        DecoderDataRecord r{};
        r.Time = double(i + 1) / kRate;
        for (int c = 0; c < 6; ++c) r.Values[size_t(c)] = float(300 * std::sin(r.Time * (1.0 + c)) + c);
        if (const livepath::FeedResult f = thinning.Feed(r, 0, false); f.display)
          livepath::PutDisplayRecord(display_, *f.display);
        if (i % kSpeedEvery == 0) {
          const float angle = float(std::fmod(r.Time * 90.0, 360.0));
          if (const auto s = speed.Feed(r.Time, 1500.0f + float(100 * std::sin(r.Time)), angle, 0, false);
              s.record)
            livepath::PutSpeedRecord(speed_, *s.record);
        }
      }
    }
  }

  TLongQueue& display_;
  TLongQueue& speed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs the event loop for the given seconds; the GUI thread's CPU time and its busiest second.
struct BusyMeter {
  double total = 0;
  double busiest = 0;
  void Run(double seconds) {
    const double cpu0 = benchsupport::ThreadCpuSeconds();
    double last = cpu0;
    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
      const double c = benchsupport::ThreadCpuSeconds();
      busiest = std::max(busiest, c - last);
      last = c;
    });
    second.start(1000);
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    total = benchsupport::ThreadCpuSeconds() - cpu0;
  }
};

void Configure(ChannelConfig& config) {
  config = ChannelConfig{};
  config.DecoderType = 10;
  config.ExtraQuantity = 2;
  for (int c = 0; c < 6; ++c) {
    config.Sensors[size_t(c)].UpperLimit = 500;
    config.Sensors[size_t(c)].LowerLimit = -500;
  }
  config.Sensors[6].UpperLimit = 3000;
  GlobalSettingsRecord().IntervObnov = kIntervObnovMs;
  GlobalSettingsRecord().AxisMax = 10;
  GlobalSettingsRecord().EstAutoScale = 1;
}

std::unique_ptr<TLongQueue> DisplayQueue() {
  const int32_t records = livepath::DisplayRecordsPerBlock(kIntervObnovMs, livepath::ThinningStep(100));
  return std::make_unique<TLongQueue>(records * int32_t(livepath::DisplayRecord::kSize), 1);
}

void BM_SixComponentWindowDrained(benchmark::State& state) {
  BenchApplication();
  const double seconds = Seconds();
  for (auto _ : state) {
    static ChannelConfig config;
    Configure(config);
    auto window = std::make_unique<TFMultiComponent>(nullptr, nullptr, &config, 1);
    window->resize(1051, 842);
    window->show();
    window->CreateGraphs();
    window->CreateNavigatorPanel();
    window->EnableToolBar(1);
    window->Action(TFMultiComponent::TBNavigator)->setChecked(true);
    window->ToolButtonClick(TFMultiComponent::TBNavigator, false);
    window->ArrangeComponents(1);
    window->Live().SetDisplayQueues(
        DisplayQueue(),
        std::make_unique<TLongQueue>(livepath::kMultiSpeedQueueBytes, livepath::SpeedQueueNumber(1)));
    QCoreApplication::processEvents();

    BusyMeter windowMeter;
    int64_t points = 0;
    {
      QTimer refresh;
      QObject::connect(&refresh, &QTimer::timeout, [&] { window->DrainQueues(); });
      Feeder feeder(*window->Live().DisplayQueue(), *window->Live().SpeedQueue());
      refresh.start(kIntervObnovMs);
      windowMeter.Run(seconds);
    }
    for (int c = 0; c < 8; ++c) points += window->ComponentChart(c)->Graph()->dataCount();
    const QSize chartSize = window->ComponentChart(0)->size();
    window.reset();

    // Eight bare graphs of the same size, fed the same way.
    QWidget bare;
    bare.resize(1051, 842);
    auto* layout = new QVBoxLayout(&bare);
    std::array<QCustomPlot*, 8> plots{};
    for (QCustomPlot*& p : plots) {
      p = new QCustomPlot(&bare);
      p->setMinimumSize(chartSize);
      p->addGraph();
      p->xAxis->setRange(0, 10);
      layout->addWidget(p);
    }
    bare.show();
    QCoreApplication::processEvents();
    auto display = DisplayQueue();
    TLongQueue speedQueue(livepath::kMultiSpeedQueueBytes, livepath::SpeedQueueNumber(1));
    BusyMeter bareMeter;
    {
      QTimer refresh;
      QObject::connect(&refresh, &QTimer::timeout, [&] {
        double newest = 0;
        for (const auto& block : livepath::TakeDisplayBlocks(*display))
          for (const livepath::DisplayRecord& d : block) {
            for (int c = 0; c < 6; ++c) plots[size_t(c)]->graph(0)->addData(d.time, d.values[size_t(c)]);
            newest = d.time;
          }
        for (const auto& block : livepath::TakeSpeedBlocks(speedQueue))
          for (const livepath::SpeedRecord& s : block) {
            plots[6]->graph(0)->addData(s.time, s.speed);
            plots[7]->graph(0)->addData(s.time, s.power);
            newest = std::max(newest, s.time);
          }
        for (QCustomPlot* p : plots) {
          const QCPRange r = p->xAxis->range();
          if (newest > r.lower + 0.95 * r.size())
            p->xAxis->setRange(newest - 0.95 * r.size(), newest + 0.05 * r.size());
          p->graph(0)->rescaleValueAxis(false, true);
          p->replot(QCustomPlot::rpQueuedReplot);
        }
      });
      Feeder feeder(*display, speedQueue);
      refresh.start(kIntervObnovMs);
      bareMeter.Run(seconds);
    }
    state.counters["window_gui_ms_per_s"] = 1000.0 * windowMeter.total / seconds;
    state.counters["bare_gui_ms_per_s"] = 1000.0 * bareMeter.total / seconds;
    state.counters["ratio"] = bareMeter.total > 0 ? windowMeter.total / bareMeter.total : 0;
    state.counters["window_busiest_second_ms"] = 1000.0 * windowMeter.busiest;
    state.counters["window_chart_points"] = double(points);
  }
}
BENCHMARK(BM_SixComponentWindowDrained)->Iterations(1)->Unit(benchmark::kSecond);

// Turns the event loop for ms milliseconds.
void TurnFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The longest GUI stall of opening a six-component window (speed and angle too, the navigator
// shown) that is on the screen already: `open` is posted, and the event loop turns until it is
// done and the window has been painted.
struct OpeningStall {
  double ms = 0;
  testsupport::StallCause cause;  // what the GUI thread did in it (tools/stall_probe.h)
};
template <typename Open>
OpeningStall LongestOpeningStall(Open&& open) {
  static ChannelConfig config;
  Configure(config);
  auto window = std::make_unique<TFMultiComponent>(nullptr, nullptr, &config, 1);
  window->resize(1051, 842);
  window->show();
  window->Action(TFMultiComponent::TBNavigator)->setChecked(true);
  TurnFor(200);
  testsupport::StallProbe probe;
  TurnFor(50);
  probe.Reset();
  bool done = false;
  platform::PostCall(window.get(), [&] { open(*window, [&done] { done = true; }); });
  QElapsedTimer clock;
  clock.start();
  while ((!done || window->Opening()) && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  TurnFor(300);  // the paints that follow
  return {double(probe.Longest().count()), probe.Cause()};
}

// The opening as the live preparation makes it, against the 50 ms aim of the GUI thread's
// stalls; "one_step_ms" is the same opening made in one step (the frames, the navigator and the
// arrangement at once), for comparison. Medians of five openings each, in turn. Beside the row,
// what the GUI thread did in the median opening's longest stall: its CPU time, the time it waited
// for a core, and the stall less that wait over the aim (as the device-stall rows report them).
void BM_SixComponentWindowOpened(benchmark::State& state) {
  BenchApplication();
  for (auto _ : state) {
    std::vector<OpeningStall> stepped;
    std::vector<double> oneStep;
    for (int round = 0; round < 5; ++round) {
      oneStep.push_back(LongestOpeningStall([](TFMultiComponent& w, const std::function<void()>& done) {
                          w.CreateGraphs();
                          w.CreateNavigatorPanel();
                          w.ArrangeComponents(0);
                          done();
                        }).ms);
      stepped.push_back(LongestOpeningStall([](TFMultiComponent& w, const std::function<void()>& done) {
        w.CreateGraphsInSteps([&w, done] {
          w.CreateGraphs();
          w.CreateNavigatorPanel();
          w.ArrangeComponents(0);
          done();
        });
      }));
    }
    std::sort(stepped.begin(), stepped.end(),
              [](const OpeningStall& a, const OpeningStall& b) { return a.ms < b.ms; });
    const OpeningStall& median = stepped[stepped.size() / 2];
    const double ms = median.ms;
    const double runnableMs = double(median.cause.stall.runnable.count()) / 1e3;
    state.counters["longest_step_ms"] = ms;
    state.counters["one_step_ms"] = benchsupport::Median(oneStep);
    benchsupport::ReportRatio(state, "", ms / 50.0, 1.0);
    state.counters["@stall_ms"] = ms;
    state.counters["@stall_cpu_ms"] = double(median.cause.stall.cpu.count()) / 1e3;
    state.counters["@stall_runnable_ms"] = runnableMs;
    state.counters["@ratio_unstarved"] = std::max(0.0, ms - runnableMs) / 50.0;
    state.SetLabel("longest GUI step of the opening over 50 ms");
  }
}
BENCHMARK(BM_SixComponentWindowOpened)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
