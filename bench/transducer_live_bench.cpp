// The measuring program live: eight simulated one-component channels (type 4, 5,000 samples/s
// each) measured in the main window, offscreen, against the same eight simulators alone, each
// feeding a listener that copies its records into a small queue (the load every listener is set
// against, bench_simulator). The two run in turn, `rounds` times for `seconds` each, with the
// event loop running in both; the process CPU per second of each and the median of the rounds'
// ratios (aim: 1.3) are reported, and the GUI thread's share of the program's.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "bench/bench_transducer_home.h"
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

// CPU seconds per second of the process while f's setup runs, over `seconds` after a settling second.
struct Phase {
  double cpuPerSecond = 0;
  double guiPerSecond = 0;
};
Phase Measure(double seconds) {
  RunEventLoop(1.0);  // settle
  const double cpu0 = benchsupport::ProcessCpuSeconds();
  const double gui0 = benchsupport::ThreadCpuSeconds();
  SteadyLoop(seconds);
  return {(benchsupport::ProcessCpuSeconds() - cpu0) / seconds,
          (benchsupport::ThreadCpuSeconds() - gui0) / seconds};
}

Phase SimulatorsAlone(double seconds) {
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
  const Phase p = Measure(seconds);
  for (auto& d : decoders) d->Close();
  return p;
}

Phase MainWindowMeasuring(const benchsupport::SimulatedChannelsHome& home, double seconds) {
  transducer::TMainForm form(home.Options());
  benchsupport::ShowAndStartMeasuring(form);
  const Phase p = Measure(seconds);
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
  Phase alone, program;
  for (auto _ : state) {
    const benchsupport::Alternated a = benchsupport::Alternate(
        rounds,
        [&] {
          const Phase p = SimulatorsAlone(seconds);
          alone.guiPerSecond += p.guiPerSecond / rounds;
          return p.cpuPerSecond;
        },
        [&] {
          const Phase p = MainWindowMeasuring(home, seconds);
          program.guiPerSecond += p.guiPerSecond / rounds;
          return p.cpuPerSecond;
        });
    state.counters["cpu_pct_program"] = a.cost * 100;
    state.counters["cpu_pct_simulators"] = a.baselineCost * 100;
    state.counters["gui_thread_pct_program"] = program.guiPerSecond * 100;
    benchsupport::ReportRatio(state, "", a.ratio, 1.3);
  }
  state.SetLabel("process CPU of 8 live channels in the main window against the 8 simulators alone");
}
// Args: seconds per phase, rounds.
BENCHMARK(BM_EightChannelsLive)->Args({5, 8})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
