// The load every later listener is measured against: eight simulated channels at averaging factor 1
// on the computer clock (8 x 5,000 records a second), each delivering to a listener that copies the
// record into a small queue, as the channel windows do. Reported: CPU seconds of the whole process
// per second of simulated data (cpu_per_sim_s; 1.0 is one core busy) and the listener calls a second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/simulator/simulator_factory.h"

namespace {

using benchsupport::QueueListener;

using benchsupport::ProcessCpuSeconds;

double ComputerSeconds(TDecoder& d) {
  double s = 0;
  d.GetComputerTime(s);
  return s;
}

void BM_EightSimulatedChannels(benchmark::State& state) {
  const int32_t type = static_cast<int32_t>(state.range(0));
  constexpr int kChannels = 8;
  std::vector<DecoderParams> params(kChannels);
  std::vector<std::unique_ptr<TDecoder>> decoders;
  std::vector<QueueListener> listeners(kChannels);
  for (int i = 0; i < kChannels; ++i) {
    params[i].AveragingFactor = 1;
    decoders.push_back(CreateSimulatorDecoder(type, static_cast<uint32_t>(i + 1), 0, &params[i]));
    uint32_t connected = 0;
    decoders.back()->AddListener(&listeners[i], connected);
    decoders.back()->Open(0, 1);
  }
  // Let the threads settle into their passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  double cpu = 0;
  double simulated = 0;
  uint64_t calls = 0;
  for (auto _ : state) {
    uint64_t calls0 = 0;
    for (auto& l : listeners) calls0 += l.calls.load();
    double sim0 = 0;
    decoders[0]->GetDecoderCurrentTime(sim0);
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu1 = ProcessCpuSeconds();
    double sim1 = 0;
    decoders[0]->GetDecoderCurrentTime(sim1);
    uint64_t calls1 = 0;
    for (auto& l : listeners) calls1 += l.calls.load();
    cpu += cpu1 - cpu0;
    simulated += sim1 - sim0;
    calls += calls1 - calls0;
  }
  const double lag = ComputerSeconds(*decoders[0]);
  double now = 0;
  decoders[0]->GetDecoderCurrentTime(now);
  for (auto& d : decoders) d->Close();

  state.counters["cpu_per_sim_s"] = simulated > 0 ? cpu / simulated : 0;
  state.counters["calls_per_s"] = simulated > 0 ? static_cast<double>(calls) / simulated : 0;
  state.counters["ns_cpu_per_call"] = calls ? cpu / static_cast<double>(calls) * 1e9 : 0;
  state.counters["clock_lag_ms"] = (lag - now) * 1e3;
}
BENCHMARK(BM_EightSimulatedChannels)
    ->Arg(kTypeSimulatorD34)
    ->Arg(kTypeSimulatorD38)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
