// The classic serial decoders on pty peers (a registry of the benchmark's own maps the ports):
//   D11Stream/full: a D11 stream written as fast as the pty takes it through TDecoderCOM's reading
//     thread; counter stream_s_per_cpu_s = seconds of stream (10,470 bytes/s) per second of process
//     CPU (decoder thread and the writer together), aimed at 100 or more.
//   D11Stream/paced8: eight D11 channels at the real 10,470 bytes/s for 60 s; lost_samples and
//     sync_faults must stay 0 (a pty buffer holds about 0.4 s of the stream).
//   D27Blocks/n: n D27 decoders polling one line at 115,200 baud for 3 s; complex blocks per second
//     (all decoders) and process CPU microseconds per poll.
//   D14Decode: the D14 stream pieces alone (samples, serial channel, block clock, speed) over the
//     unit model's blocks; x_realtime = blocks decoded per second / 417 (one channel's rate).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_temp_registry.h"
#include "decoders/classic/classic_scaling.h"
#include "decoders/classic/d14_stream.h"
#include "decoders/classic/decoder_com.h"
#include "decoders/classic/decoder_modbus.h"
#include "decoders/decoder_codes.h"
#include "devicesim/classic_line_sim.h"

namespace {

using devicesim::ClassicDeviceModel;

using benchsupport::ProcessCpuSeconds;

// Counts samples and the places where a raw value does not follow the one before.
class ContinuityListener : public benchsupport::DataListener {
 public:
  // The scaled value is divided by the same scale and rounded to the nearest integer, so
  // floating-point residue cannot look like a break. A gap counts once however long it is, because
  // last_ then takes the new value: raw values 10, 15, 16 give one break.
  void ReceiveData(DecoderDataRecord* record) override {
    const int raw = static_cast<int>(std::lround(record->Values[0] / scale_));
    if (samples_.load() > 0) {
      // The expected raw values form a ramp that wraps: 3998 is followed by 3999, then by -4000.
      // The first sample has no predecessor and is not checked.
      const int expected = last_ == 3999 ? -4000 : last_ + 1;
      if (raw != expected) ++breaks_;
    }
    last_ = raw;
    ++samples_;
  }
  uint64_t Samples() const { return samples_.load(); }
  uint64_t Breaks() const { return breaks_.load(); }

 private:
  const double scale_ = classic::SampleScale(0x62);
  int last_ = 0;
  // The counters are atomic because the benchmark thread reads them while samples are still
  // arriving; last_ is touched only in ReceiveData and needs no such protection.
  std::atomic<uint64_t> samples_{0};
  std::atomic<uint64_t> breaks_{0};
};

// One simulated unit, its stream on a port and the decoder reading it. The port mapping goes
// through the current user's registry, so a TempRegistry must exist before a channel is built and
// outlive it.
struct D11Channel {
  D11Channel(int com, uint32_t bytesPerSecond)
      : unit(std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{})),
        sim(unit, devicesim::D11StreamSim::Config{com, bytesPerSecond}) {
    params.DecoderType = kTypeD11Com;
    params.AveragingFactor = 1;
    // The stream runs before the decoder opens the port, and the listener is attached before Open
    // so that it sees the first samples delivered.
    sim.Start();
    decoder = CreateD11Decoder(static_cast<uint32_t>(com), static_cast<uint8_t>(com), 0, &params);
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
    decoder->Open(0, 1);
  }
  // The decoder is closed and the listener detached here because listener, declared last, is the
  // first member destroyed; otherwise the decoder would still hold a pointer to it.
  ~D11Channel() {
    decoder->Close();
    decoder->RemoveListener(&listener);
  }
  std::shared_ptr<ClassicDeviceModel> unit;
  devicesim::D11StreamSim sim;
  // Declared before decoder, which was given its address, so it is destroyed after it.
  DecoderParams params;
  std::unique_ptr<TDecoderCOM> decoder;
  ContinuityListener listener;
};

// Polls every 2 ms and returns the same way on success and at the limit, so callers work from the
// counts actually reached.
void WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void BM_D11StreamFull(benchmark::State& state) {
  benchsupport::TempRegistry registry("classic_bench_");
  D11Channel channel(31, 0);
  // Waiting for the first sample keeps opening the port out of the measured CPU time.
  WaitFor([&] { return channel.listener.Samples() > 0; }, std::chrono::seconds(10));
  const uint64_t perIteration = 2 * 52360;  // 20 s of stream
  double cpu = 0;
  uint64_t samples = 0;
  for (auto _ : state) {
    const uint64_t target = channel.listener.Samples() + perIteration;
    const double cpu0 = ProcessCpuSeconds();
    // Read again after the CPU clock, so samples that came in since target was set are not
    // credited to this interval. Samples beyond the target are counted, as their CPU time is too.
    const uint64_t from = channel.listener.Samples();
    WaitFor([&] { return channel.listener.Samples() >= target; }, std::chrono::seconds(60));
    cpu += ProcessCpuSeconds() - cpu0;
    samples += channel.listener.Samples() - from;
  }
  const double streamSeconds = static_cast<double>(samples) * d11::kSamplePeriod;
  state.counters["stream_s_per_cpu_s"] = cpu > 0 ? streamSeconds / cpu : 0;
  state.counters["breaks"] = static_cast<double>(channel.listener.Breaks());
}
// Real time is used because the decoding runs on other threads while the benchmark thread mostly
// sleeps in WaitFor.
BENCHMARK(BM_D11StreamFull)
    ->Name("D11Stream/full")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_D11EightPaced(benchmark::State& state) {
  benchsupport::TempRegistry registry("classic_bench_");
  for (auto _ : state) {
    std::vector<std::unique_ptr<D11Channel>> channels;
    for (int i = 0; i < 8; ++i) channels.push_back(std::make_unique<D11Channel>(41 + i, 10470));
    // CLASSIC_BENCH_PACED_SECONDS shortens the run (scripts/bench.sh).
    const char* seconds = std::getenv("CLASSIC_BENCH_PACED_SECONDS");
    // An unset, non-numeric, zero or negative value falls back to the benchmark's argument, 60 s.
    std::this_thread::sleep_for(std::chrono::seconds(
        seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) : state.range(0)));
    uint64_t breaks = 0;
    uint64_t faults = 0;
    uint64_t samples = 0;
    // The counts run from each channel's opening, not from the start of the sleep, and are read
    // while the decoders are still open.
    for (auto& c : channels) {
      breaks += c->listener.Breaks();
      faults += c->decoder->Thread()->SyncFaults();
      samples += c->listener.Samples();
    }
    state.counters["lost_samples"] = static_cast<double>(breaks);
    state.counters["sync_faults"] = static_cast<double>(faults);
    state.counters["samples"] = static_cast<double>(samples);
  }
}
BENCHMARK(BM_D11EightPaced)
    ->Name("D11Stream/paced8")
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_D27Blocks(benchmark::State& state) {
  benchsupport::TempRegistry registry("classic_bench_");
  const int n = static_cast<int>(state.range(0));
  devicesim::ClassicLineSim line(devicesim::ClassicLineSim::Config{51, 115200});
  std::vector<std::shared_ptr<ClassicDeviceModel>> units;
  for (int i = 0; i < n; ++i) {
    units.push_back(std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{}));
    line.AddDevice(static_cast<uint8_t>(i + 1), units.back());
  }
  line.Start();
  // Each decoder keeps a raw pointer to its parameters, so they are allocated one by one: growing
  // the vector moves the owners, not the objects. Declared before decoders, they also outlive
  // them.
  std::vector<std::unique_ptr<DecoderParams>> params;
  std::vector<std::unique_ptr<TDecoder>> decoders;
  ComPortSettings settings;
  settings.Speed = 115200;
  for (int i = 0; i < n; ++i) {
    params.push_back(std::make_unique<DecoderParams>());
    params.back()->AveragingFactor = 10;
    decoders.push_back(CreateClassicRs485Decoder(kTypeD27Rs485, static_cast<uint32_t>(i + 1),
                                                 static_cast<uint8_t>(i + 1), 51, settings, 0,
                                                 params.back().get()));
    decoders.back()->Open(0, 1);
  }
  const auto served = [&] {
    uint64_t total = 0;
    for (auto& u : units) total += u->ComplexServed();
    return total;
  };
  // Measuring starts once the units together have served n blocks; this is a total, not one block
  // from each unit.
  WaitFor([&] { return served() >= static_cast<uint64_t>(n); }, std::chrono::seconds(10));
  uint64_t blocks = 0;
  double cpu = 0;
  double wall = 0;
  uint64_t polls = 0;
  for (auto _ : state) {
    const uint64_t b0 = served();
    uint64_t r0 = 0;
    for (auto& u : units) r0 += u->Requests().size();
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The sleep can overrun, so the measured time is added up and used as the divisor instead of a
    // fixed 3 s.
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - c0;
    blocks += served() - b0;
    uint64_t r1 = 0;
    for (auto& u : units) r1 += u->Requests().size();
    polls += r1 - r0;
  }
  for (auto& d : decoders) d->Close();
  state.counters["blocks_per_s"] = wall > 0 ? static_cast<double>(blocks) / wall : 0;
  // For example, 0.3 s of CPU over 1,000 polls gives 300 microseconds; without polls the counter
  // is 0.
  state.counters["cpu_us_per_poll"] = polls ? cpu * 1e6 / static_cast<double>(polls) : 0;
}
BENCHMARK(BM_D27Blocks)
    ->Name("D27Blocks")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_D14Decode(benchmark::State& state) {
  ClassicDeviceModel::Config config;
  config.d11MarkPeriod = 100;
  ClassicDeviceModel unit(config);
  constexpr size_t kBlocks = 4096;
  // The blocks are made once, outside the timed loop, and replayed in each iteration, while rx,
  // clock and speed carry their state on.
  const std::vector<uint8_t> bytes = unit.D14Blocks(kBlocks, false);
  // The flag must match the one given to D14Blocks, since the geometry sets where the samples lie
  // in a block.
  const d14::Geometry g = d14::GeometryOf(false);
  d14::ServiceInfoReceiver rx;
  d14::BlockClock clock;
  d14::SpeedCalculator speed;
  const double scale = classic::SampleScale(0x13);
  double sink = 0;
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      const std::span<const uint8_t, d14::kBlockSize> block(bytes.data() + b * d14::kBlockSize,
                                                            d14::kBlockSize);
      // The clock advances once per block, before its samples; sample i is then timed at
      // blockTicks + i * stepTicks.
      const d14::BlockClock::Step step = clock.Next(d14::RawBlockTime(block, g) * g.multiplier);
      for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
        const d14::Sample s = d14::UnpackSample(std::span<const uint8_t, 3>(block.data() + i * g.stride, 3));
        const double value = s.value * scale;
        float sp = 0, pw = 0;
        speed.Step(1, step.blockTicks + i * step.stepTicks, s.mark, value, 40'000'000.0, sp, pw);
        rx.Push(s.serialBit);
        // Summing the values, with DoNotOptimize after the loop, keeps the compiler from dropping
        // the scaling work.
        sink += value;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks));
  // kIsRate divides by the elapsed time. One iteration holds 4096 / 417, about 9.8 s of one
  // channel's stream, so an iteration of 10 ms would give about 982.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlocks) / 417.0,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_D14Decode)->Name("D14Decode");

}  // namespace
