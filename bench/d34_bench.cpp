// D34 on the simulated USB device with the Q7 register model, averaging factor 1 (5,000 samples per
// second in blocks of 27): the CPU the process spends per second of data (decoder, link, reading
// thread and the simulated device together) and the delay from the making of a block in the model to
// the listener's call for its first sample (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d34.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/timeouts.h"

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using benchsupport::ProcessCpuSeconds;

// Notes when each block was made, and how late its first sample reached the listener.
class LatencyListener : public benchsupport::DataListener {
 public:
  void Made(uint32_t ticks, int64_t ns) {
    std::lock_guard lock(mutex_);
    made_[ticks] = ns;
  }
  void ReceiveData(DecoderDataRecord* record) override {
    const int64_t now = NowNs();
    // Turns seconds back into the tick count Made used as its key, at 62,500 ticks a second:
    // 0.0432 s gives 2700. Rounding matters, since a product just under 2700 would otherwise
    // truncate to 2699 and miss the entry.
    const auto ticks = static_cast<uint32_t>(std::llround(record->Time * 62500.0));
    std::lock_guard lock(mutex_);
    ++samples_;
    const auto it = made_.find(ticks);
    // A sample whose ticks match no noted block is counted but not timed; samples are 12.5 ticks
    // apart, so the later ones of a block round to other keys.
    if (it == made_.end()) return;
    delays_.push_back(now - it->second);
    // Each noted block is timed once, and the map does not grow with blocks already matched.
    made_.erase(it);
  }

  uint64_t Samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<int64_t> TakeDelays() {
    std::lock_guard lock(mutex_);
    // The move leaves delays_ empty, so the next call returns only what came in between.
    return std::move(delays_);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, int64_t> made_;
  std::vector<int64_t> delays_;
  uint64_t samples_ = 0;
};

// Takes a copy because it sorts. The rank is rounded to the nearest index: for 100 values and p =
// 0.99, 0.99 * 99 + 0.5 = 98.51 gives index 98. No values give 0.
double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return static_cast<double>(v[at]);
}

void BM_D34StreamAveraging1(benchmark::State& state) {
  // A copy, written back at the end so that the short pauses do not reach later benchmarks.
  Timeouts saved = CurrentTimeouts();
  CurrentTimeouts().q7IdPauseMs = 1;
  CurrentTimeouts().q7StatePollMs = 5;

  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  auto model = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::Config{});
  LatencyListener listener;
  model->SetBlockObserver([&](uint32_t ticks, int64_t ns) { listener.Made(ticks, ns); });
  auto device = devicesim::UsbSimDevice::Create(devicesim::UsbSimConfig::Fsp("BENCH"),
                                                std::make_shared<devicesim::Q7UsbFirmware>(model));
  device->StartStream(1);
  backend.Plug(device);

  DecoderParams params;
  params.DecoderType = kTypeD34Usb;
  params.AveragingFactor = 1;
  params.SpeedMeasurementPeriod = 500;
  auto decoder = MakeDecoder<TDecoderD34>(1, 0, &params);
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  decoder->Open(0, 1);
  // Up and streaming before the measurement begins.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // 1,000 samples are 0.2 s of data at the nominal rate; the wait is bounded by limit.
  while (listener.Samples() < 1000 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Drops the delays of the start-up, which would otherwise enter the percentiles.
  listener.TakeDelays();

  const double seconds = static_cast<double>(state.range(0));
  uint64_t samples = 0;
  double cpu = 0;
  for (auto _ : state) {
    const uint64_t before = listener.Samples();
    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    cpu += ProcessCpuSeconds() - cpu0;
    samples += listener.Samples() - before;
  }
  const std::vector<int64_t> delays = listener.TakeDelays();
  // 0.0002 s per sample: 15,000 samples are 3 s of data, and 0.15 s of CPU over them is reported
  // as 50 ms.
  const double dataSeconds = static_cast<double>(samples) * 0.0002;
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_data_s"] = dataSeconds > 0 ? cpu * 1000.0 / dataSeconds : 0;
  state.counters["delay_median_us"] = Percentile(delays, 0.5) / 1000.0;
  state.counters["delay_p99_us"] = Percentile(delays, 0.99) / 1000.0;
  state.counters["blocks_timed"] = static_cast<double>(delays.size());

  decoder->RemoveListener(&listener);
  decoder->Close();
  device->StopStream();
  // The observer refers to the local listener, so it is detached before that goes out of scope.
  model->SetBlockObserver(nullptr);
  CurrentTimeouts() = saved;
}
// The argument is the seconds slept per iteration. Real time is needed because the benchmark's own
// thread mostly sleeps, and a rate over its CPU time would be far too high.
BENCHMARK(BM_D34StreamAveraging1)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
