// What the zero setting's averaging listeners add to every sample: eight simulated six-component
// channels, each delivering records to a listener that copies them into a queue (the channel
// window's work), with and without one TListenerSon per channel summing six components. The
// refresh takes the means every 500 records of a channel (100 ms at 5,000 records a second).
// Reported: nanoseconds of delivery per sample (the benchmark's time per iteration, one iteration
// being one record on one channel); the difference between the two rows is the listeners' cost.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/bench_listener.h"
#include "channels/device/listener_son.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/simulator/simulator_factory.h"

namespace {

using benchsupport::QueueListener;

void BM_ZeroSettingListeners(benchmark::State& state) {
  const bool withListeners = state.range(0) != 0;
  constexpr int kChannels = 8;
  std::vector<DecoderParams> params(kChannels);
  std::vector<std::unique_ptr<TDecoder>> decoders;
  std::vector<QueueListener> windows(kChannels);
  std::vector<std::unique_ptr<TListenerSon>> sons;
  for (int i = 0; i < kChannels; ++i) {
    params[size_t(i)].AveragingFactor = 1;
    decoders.push_back(CreateSimulatorDecoder(kTypeSimulatorD38, uint32_t(i + 1), 0, &params[size_t(i)]));
    uint32_t connected = 0;
    decoders.back()->AddListener(&windows[size_t(i)], connected);
    if (withListeners) sons.push_back(std::make_unique<TListenerSon>(6, decoders.back().get()));
  }
  DecoderDataRecord record{};
  for (int i = 0; i < 6; ++i) record.Values[i] = float(i) + 0.5f;
  std::array<float, 6> means{};
  uint64_t n = 0;
  for (auto _ : state) {
    const size_t channel = n % kChannels;
    record.Time += 0.0002;
    decoders[channel]->NotifyDataListeners(&record);
    if (withListeners && (n / kChannels) % 500 == 0) sons[channel]->GetAverage(means);
    ++n;
  }
  benchmark::DoNotOptimize(means);
  sons.clear();  // they leave their decoders before those go
  state.SetLabel(withListeners ? "window listener + TListenerSon" : "window listener only");
}
BENCHMARK(BM_ZeroSettingListeners)->Arg(0)->Arg(1);

}  // namespace
