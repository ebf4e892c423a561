// The RS-232 link on a pty pair (the serial device simulator, COM3 in a temporary registry):
//
// BM_D31StreamPaced: a D31 channel at averaging factor 1 (5,000 samples per second in blocks of 240)
//   with the device's output paced to the line rate, for SERIAL_BENCH_SECONDS (60 by default):
//   data blocks received by the reading thread against blocks the model made, and the CPU the
//   process spends per second of data (decoder, link, reading thread and the simulator together).
// BM_ReaderCutsFrames / BM_BareRead: the same stream of valid data-block frames pushed through
//   the pty as fast as it goes, once cut and CRC-checked by the link's reader, once read bare
//   with SerialPort; frames per second of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_temp_registry.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_d31.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_stream_messages.h"
#include "devicesim/serial_device_sim.h"
#include "foundation/timeouts.h"
#include "links/serial_exchange.h"
#include "platform/registry.h"
#include "platform/serial.h"

namespace {

using benchsupport::ProcessCpuSeconds;

class CountingListener : public benchsupport::DataListener {
 public:
  void ReceiveData(DecoderDataRecord*) override { samples.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<uint64_t> samples{0};
};

int BenchSeconds() {
  if (const char* s = std::getenv("SERIAL_BENCH_SECONDS")) return std::max(1, std::atoi(s));
  return 60;
}

void BM_D31StreamPaced(benchmark::State& state) {
  const auto baud = static_cast<uint32_t>(state.range(0));
  benchsupport::TempRegistry registry("serial_bench_");
  devicesim::Q7DeviceModel::Config config;
  config.samplesPerBlock = 240;
  auto model = std::make_shared<devicesim::Q7DeviceModel>(config);
  devicesim::SerialDeviceSim sim(model, {3, false, baud});
  if (!sim.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  DecoderParams params;
  params.DecoderType = kTypeD31Rs232;
  params.AveragingFactor = 1;
  params.SpeedMeasurementPeriod = 500;
  CountingListener listener;
  auto decoder = CreateD31Decoder(1, 3, D31PortSettings{baud, 8, 0, 0}, 0, &params);
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);

  for (auto _ : state) {
    decoder->Open(0, 1);
    // Measured from the first data on.
    for (int i = 0; i < 6000 && listener.samples.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (listener.samples.load() == 0) {
      state.SkipWithError("the channel did not come up");
      break;
    }
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(BenchSeconds()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    // Every block made up to here must arrive; the line gets up to 2 s for the last ones.
    const uint64_t made = model->BlocksMade();
    const auto received = [&] { return decoder->Thread() ? decoder->Thread()->MessagesProcessed() : 0; };
    for (int i = 0; i < 400 && received() < made; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t got = std::min<uint64_t>(received(), made);
    state.counters["blocks_made"] = static_cast<double>(made);
    state.counters["blocks_received"] = static_cast<double>(got);
    state.counters["blocks_lost"] = static_cast<double>(made > got ? made - got : 0);
    state.counters["cpu_ms_per_s"] = cpu / seconds * 1000.0;
    state.counters["dev_streams_lost"] = static_cast<double>(sim.StreamMessagesLost());
    decoder->Close();
  }
  decoder->RemoveListener(&listener);
}
BENCHMARK(BM_D31StreamPaced)
    ->Arg(115200)
    ->Arg(921600)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- The reader against a bare read ------------------------------------------------------------------

constexpr int32_t kFrames = 20000;
constexpr uint32_t kSamples = 240;

// The unit both frame benchmarks read: a current-generation device behind COM3's pty, in a registry
// of the benchmark's own.
struct PtyUnit {
  benchsupport::TempRegistry registry{"serial_bench_"};
  std::shared_ptr<devicesim::Q7DeviceModel> model =
      std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::Config{});
  devicesim::SerialDeviceSim sim{model, {3, false, 0}};
  bool started = sim.Start();
};

std::vector<uint8_t> FrameStream(const devicesim::SerialDeviceSim& sim) {
  std::vector<int16_t> samples(kSamples);
  std::vector<uint8_t> all;
  for (int32_t i = 0; i < kFrames; ++i) {
    for (uint32_t k = 0; k < kSamples; ++k) samples[k] = static_cast<int16_t>((i * 7 + k * 13) % 4000 - 2000);
    const auto frame =
        sim.Frame(devicesim::DataMessage1(static_cast<uint32_t>(i) * 3000, static_cast<uint8_t>(i), samples));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

// range(0): 1 with a consumer taking every frame off the link (as a reading thread does), 0 with the
// frames left in the link's bounded queue (the reader's own cost).
void BM_ReaderCutsFrames(benchmark::State& state) {
  const bool consume = state.range(0) != 0;
  PtyUnit unit;
  if (!unit.started) {
    state.SkipWithError("no pty");
    return;
  }
  devicesim::SerialDeviceSim& sim = unit.sim;
  const std::vector<uint8_t> bytes = FrameStream(sim);
  const int32_t blockLength = static_cast<int32_t>(kSamples * 2 + 6);
  TRS232_Exchange link(blockLength + 5, 0, 1, 921600, SerialPortSettings{}, 3, blockLength);
  platform::Event stop(platform::Event::Mode::Manual);
  link.WaitForConnection(stop, 5000);
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    std::vector<uint8_t> m(kMaxLinkMessage);
    int32_t length = 0;
    while (consume && !done) link.WaitAnswer(100, m.data(), static_cast<int32_t>(m.size()), &length, 50);
  });
  for (auto _ : state) {
    const uint64_t start = link.FramesCut();
    sim.Send(bytes);
    while (link.FramesCut() - start < static_cast<uint64_t>(kFrames)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  done = true;
  consumer.join();
  link.Close();
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(kFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ReaderCutsFrames)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareRead(benchmark::State& state) {
  PtyUnit unit;
  if (!unit.started) {
    state.SkipWithError("no pty");
    return;
  }
  devicesim::SerialDeviceSim& sim = unit.sim;
  const std::vector<uint8_t> bytes = FrameStream(sim);
  platform::SerialPort port;
  if (port.OpenCom(3) != platform::SerialStatus::Ok) {
    state.SkipWithError("cannot open the pty");
    return;
  }
  port.Configure({921600, 0, 0, 8});
  std::vector<uint8_t> buffer(static_cast<size_t>(kSerialMaxReadSize));
  for (auto _ : state) {
    sim.Send(bytes);
    size_t total = 0;
    while (total < bytes.size()) {
      size_t got = 0;
      port.Read(buffer.data(), 491, got, {1000, 0});
      total += got;
    }
  }
  port.Close();
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(kFrames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
