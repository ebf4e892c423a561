// The measuring program live: eight simulated one-component channels (type 4, 5,000 samples/s
// each) measured in the main window, offscreen, set against a baseline in the same process that
// does the same two jobs by the plainest means, at once as the program does them:
//  - the same eight simulators, each feeding a listener that copies its records into a small queue
//    (the load every listener is set against, bench_simulator): the program's reading threads
//    (every thread but the GUI thread: the generators "potok-read", the channel workers
//    "chan-worker<n>" and whatever else runs) against the threads the simulators started (ratio
//    "reading_threads", aim 1.1);
//  - a bare drawing of what the main window shows of those channels (bench_bare_live_charts.h:
//    plain QCustomPlot charts with the same graphs, axes, points per refresh, refresh interval and
//    value labels, as many as the main window has in sight): the program's GUI thread against the
//    bare drawing's (ratio "gui_thread", aim 1.3).
// The baseline's drawing runs among its simulators' threads as the program's drawing runs among
// its reading threads: what a GUI thread's wake-ups and cache misses cost depends on what else
// runs (drawn alone on otherwise idle cores, the bare drawing read 0.79 % of a core in one run;
// among the simulators, 0.58 to 0.78 % in five).
// The two run in turn, `rounds` times for `seconds` each (after a settling second), the baseline
// first in even rounds and second in odd ones, with the event loop running in both; both run once
// before the rounds, uncounted. The median of the rounds' ratios is reported, and the whole
// process's CPU of the program and of the baseline as counters (the program's process CPU also
// holds its drawing: no aim is set on that one).
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "bench/bench_bare_live_charts.h"
#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "bench/bench_transducer_home.h"
#include "channels/charts/seen_plot.h"
#include "decoders/decoder.h"
#include "decoders/simulator/simulator_factory.h"
#include "transducer/main_form.h"

namespace {

constexpr int kChannels = 8;
constexpr int32_t kType = 4;  // the simulated type of the registry of SimulatedChannelsHome

void RunEventLoop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// The measured span alone, a function of its own so that an instruction count can be limited to it
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*SteadyLoop*').
__attribute__((noinline)) void SteadyLoop(double seconds) {
  RunEventLoop(seconds);
  asm volatile("");  // not a tail call: the span stays inside this frame
}

// CPU seconds per second over `seconds` after a settling second: the process's, the GUI thread's
// (the calling thread), the named threads' of the program and those of the threads `started`.
struct Phase {
  double process = 0;
  double gui = 0;
  double started = 0;
  double generators = 0;  // "potok-read"
  double workers = 0;     // "chan-worker<n>"
  int generatorThreads = 0;
  int workerThreads = 0;
  double Reading() const { return process - gui; }  // every thread but the GUI thread
};
Phase Measure(double seconds, const std::set<long>& started = {}) {
  RunEventLoop(1.0);  // settle
  const double started0 = benchsupport::CpuSecondsOfThreads(started);
  const double cpu0 = benchsupport::ProcessCpuSeconds();
  const double gui0 = benchsupport::ThreadCpuSeconds();
  const benchsupport::NamedThreadsCpu gen0 = benchsupport::CpuSecondsOfThreadsNamed("potok-read");
  const benchsupport::NamedThreadsCpu work0 = benchsupport::CpuSecondsOfThreadsNamed("chan-worker");
  SteadyLoop(seconds);
  const benchsupport::NamedThreadsCpu gen1 = benchsupport::CpuSecondsOfThreadsNamed("potok-read");
  const benchsupport::NamedThreadsCpu work1 = benchsupport::CpuSecondsOfThreadsNamed("chan-worker");
  Phase p;
  p.process = (benchsupport::ProcessCpuSeconds() - cpu0) / seconds;
  p.gui = (benchsupport::ThreadCpuSeconds() - gui0) / seconds;
  p.started = (benchsupport::CpuSecondsOfThreads(started) - started0) / seconds;
  p.generators = (gen1.seconds - gen0.seconds) / seconds;
  p.workers = (work1.seconds - work0.seconds) / seconds;
  p.generatorThreads = gen1.threads;
  p.workerThreads = work1.threads;
  return p;
}

// The baseline: the eight simulators each feeding a queue listener, and the bare drawing of
// `charts` charts, at once. `started` of the result is the CPU of the threads the simulators
// started.
Phase Baseline(int charts, double seconds) {
  const std::set<long> before = benchsupport::ThreadIds();
  std::vector<DecoderParams> params(kChannels);
  std::vector<std::unique_ptr<TDecoder>> decoders;
  std::vector<benchsupport::QueueListener> listeners(kChannels);
  for (int i = 0; i < kChannels; ++i) {
    params[size_t(i)].AveragingFactor = 1;
    decoders.push_back(CreateSimulatorDecoder(kType, static_cast<uint32_t>(i + 1), 0, &params[size_t(i)]));
    uint32_t connected = 0;
    decoders.back()->AddListener(&listeners[size_t(i)], connected);
    decoders.back()->Open(0, 1);
  }
  const std::set<long> simulators = benchsupport::NewThreadIds(before, benchsupport::ThreadIds());
  benchsupport::BareLiveCharts bare(charts);
  bare.Start();
  const Phase p = Measure(seconds, simulators);
  for (auto& d : decoders) d->Close();
  return p;
}

// The live charts of the main window that can be seen (the others are not drawn until they are).
int ChartsInSight(const transducer::TMainForm& form) {
  int n = 0;
  for (const QCustomPlot* plot : form.findChildren<QCustomPlot*>())
    if (plot->objectName() == QStringLiteral("Chart1") && plot->isVisible() && !ShownOutOfSight(plot)) ++n;
  return n;
}

Phase MainWindowMeasuring(const benchsupport::SimulatedChannelsHome& home, double seconds,
                          int* chartsInSight) {
  transducer::TMainForm form(home.Options());
  benchsupport::ShowAndStartMeasuring(form);
  const Phase p = Measure(seconds);
  if (chartsInSight != nullptr) *chartsInSight = ChartsInSight(form);
  form.StopMeasuring();
  form.close();
  return p;
}

void BM_EightChannelsLive(benchmark::State& state) {
  BenchApplication();
  const double seconds = double(state.range(0));
  const int rounds = int(state.range(1));
  benchsupport::SimulatedChannelsHome home("transducer_live_bench_");
  if (!home.Ok()) {
    state.SkipWithError("no temporary folder or registry file");
    return;
  }
  for (auto _ : state) {
    // What the bare drawing draws: the charts the main window has in sight while it measures.
    // Both sides run once before the rounds: the process's font, glyph and pixmap caches are
    // filled by whichever draws first, and the first round would carry that for one side only.
    int inSight = 0;
    MainWindowMeasuring(home, 1.0, &inSight);
    if (inSight <= 0) {
      state.SkipWithError("the main window has no live chart in sight");
      return;
    }
    Baseline(inSight, 1.0);
    std::vector<double> guiRatios;
    std::vector<double> guiCosts, bareCosts, processCosts, baselineProcessCosts;
    Phase program{};
    int fewThreads = 0;
    const benchsupport::Alternated reading = benchsupport::Alternate(
        rounds,
        [&] {
          const Phase baseline = Baseline(inSight, seconds);
          baselineProcessCosts.push_back(baseline.process);
          bareCosts.push_back(baseline.gui);
          return baseline.started;
        },
        [&] {
          program = MainWindowMeasuring(home, seconds, nullptr);
          if (program.generatorThreads < kChannels || program.workerThreads < kChannels) ++fewThreads;
          guiCosts.push_back(program.gui);
          processCosts.push_back(program.process);
          return program.Reading();
        });
    // The program's GUI thread against the bare drawing of the same round (the baseline of a round
    // runs before the program in even rounds and after it in odd ones).
    for (size_t r = 0; r < guiCosts.size() && r < bareCosts.size(); ++r)
      if (bareCosts[r] > 0) guiRatios.push_back(guiCosts[r] / bareCosts[r]);
    if (fewThreads > 0) {
      state.SkipWithError("the program ran fewer than 8 generator or channel worker threads");
      return;
    }
    state.counters["cpu_pct_reading_program"] = reading.cost * 100;
    state.counters["cpu_pct_reading_simulators"] = reading.baselineCost * 100;
    state.counters["cpu_pct_gui_program"] = benchsupport::Median(guiCosts) * 100;
    state.counters["cpu_pct_gui_bare"] = benchsupport::Median(bareCosts) * 100;
    state.counters["cpu_pct_generators_program"] = program.generators * 100;
    state.counters["cpu_pct_workers_program"] = program.workers * 100;
    state.counters["cpu_pct_process_program"] = benchsupport::Median(processCosts) * 100;
    state.counters["cpu_pct_process_baseline"] = benchsupport::Median(baselineProcessCosts) * 100;
    state.counters["process_program_vs_baseline"] =
        benchsupport::Median(baselineProcessCosts) > 0
            ? benchsupport::Median(processCosts) / benchsupport::Median(baselineProcessCosts)
            : 0;
    state.counters["charts_in_sight"] = inSight;
    benchsupport::ReportRatio(state, "reading_threads", reading.ratio, 1.1);
    benchsupport::ReportRatio(state, "gui_thread", benchsupport::Median(guiRatios), 1.3);
  }
  state.SetLabel(
      "8 live channels in the main window; baseline, at once: the 8 simulators with queue listeners (their "
      "threads), a bare QCustomPlot drawing of the charts in sight (GUI thread)");
}
// Args: seconds per phase, rounds. The GUI thread draws about 1 % of a core on either side, so a
// round's ratio moves by a fifth from round to round on a shared machine: ten rounds keep the
// median's spread from run to run inside the aim's margin, in about two minutes.
BENCHMARK(BM_EightChannelsLive)->Args({5, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
