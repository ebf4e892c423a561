// Recording through the main window: eight simulated channels (type 4, 5 kHz each) measured and
// then recorded into a temporary archive for RECORDING_BENCH_SECONDS (default 60) seconds.
// Counters: process CPU seconds per second of data while only measuring and while recording,
// the GUI thread's time inside the start and the stop of recording (its longest stalls there),
// the longest lateness of a 10 ms GUI timer while recording, samples taken and lost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_transducer_home.h"
#include "channels/recording/ds_saver.h"
#include "channels/window/base_channel.h"
#include "platform/registry.h"
#include "transducer/main_form.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs the event loop for the given time; the longest lateness of a 10 ms timer in it.
double RunFor(double seconds) {
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  auto last = Clock::now();
  double worst = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    worst = std::max(worst, Seconds(now - last) - 0.010);
    last = now;
  });
  tick.start();
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
  return worst;
}

void BM_EightChannelsRecording(benchmark::State& state) {
  BenchApplication();
  const char* env = std::getenv("RECORDING_BENCH_SECONDS");
  const double seconds = env != nullptr ? std::max(1.0, std::atof(env)) : 60.0;
  benchsupport::SimulatedChannelsHome home("recording_bench_");
  if (!home.Ok()) {
    state.SkipWithError("no temporary folder or registry file");
    return;
  }
  for (auto _ : state) {
    transducer::TMainForm form(home.Options());
    benchsupport::ShowAndStartMeasuring(form);
    RunFor(1.0);  // settle
    double cpu0 = benchsupport::ProcessCpuSeconds();
    const double measuringSpan = std::min(10.0, seconds);
    RunFor(measuringSpan);
    const double measuringCpu = (benchsupport::ProcessCpuSeconds() - cpu0) / measuringSpan;

    auto t0 = Clock::now();
    form.StartZapis(1);
    const double startStall = Seconds(Clock::now() - t0);
    cpu0 = benchsupport::ProcessCpuSeconds();
    const double worstTick = RunFor(seconds);
    const double recordingCpu = (benchsupport::ProcessCpuSeconds() - cpu0) / seconds;
    t0 = Clock::now();
    form.StopZapis(0.0);
    const double stopStall = Seconds(Clock::now() - t0);
    // The stop's files are finished off the GUI thread; the figures come with its result.
    while (form.RecordingStopping()) RunFor(0.01);
    form.StopMeasuring();

    uint64_t taken = 0, lost = 0;
    for (const RecorderStats& s : form.LastRecordingStats()) {
      taken += s.written;
      lost += s.lost;
    }
    state.counters["cpu_s_per_s_measuring"] = measuringCpu;
    state.counters["cpu_s_per_s_recording"] = recordingCpu;
    state.counters["start_stall_ms"] = startStall * 1000;
    state.counters["stop_stall_ms"] = stopStall * 1000;
    state.counters["worst_tick_late_ms"] = worstTick * 1000;
    state.counters["samples_written"] = static_cast<double>(taken);
    state.counters["samples_per_s"] = static_cast<double>(taken) / seconds;
    state.counters["samples_lost"] = static_cast<double>(lost);
    form.close();
  }
}
BENCHMARK(BM_EightChannelsRecording)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
