// The Wi-Fi transducer S66WG at averaging factor 1 (5,000 data records a second, two to a datagram):
//
// BM_WifiRecords/<loss %>: the walk over the datagrams of one second of stream, the conversion of
//   every sample and the restoration of the samples of dropped datagrams (0 or 5 % of them lost,
//   bursts of one datagram), on the calling thread: CPU per second of data (cpu_ms_per_s) and how
//   many times faster than real time that is.
// BM_WifiLoopback/<loss %>: the whole path on the loopback: simulator, UDP, link, reading thread,
//   walk, conversion and restoration, for two seconds of stream: process CPU per second of data
//   and the samples delivered against those the transducer made.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_listener.h"
#include "decoders/wifi/decoder_wifi.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/byte_image.h"
#include "foundation/timeouts.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::WifiTransducerSim;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kRecordsPerSecond = 5000;
constexpr uint64_t kRecordsPerDatagram = 2;

using benchsupport::CountingListener;

void BM_WifiRecords(benchmark::State& state) {
  const int64_t lossPercent = state.range(0);
  auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG());
  WifiTransducerSim sim(model, WifiTransducerSim::Config{});
  DecoderParams params;
  params.DecoderType = kTypeS66WGWifi;
  params.AveragingFactor = 1;
  auto decoder = CreateS66WGDecoder(1, 0, "", 0, &params);
  const std::array<float, 6> multipliers{0.1f, 0.1f, 0.1f, 0.01f, 0.01f, 0.01f};
  decoder->SetMultipliers(multipliers);
  CountingListener counter;
  uint32_t connected = 0;
  decoder->AddListener(&counter, connected);

  // One second of datagrams; each iteration moves their clock counts and numbers on by a second.
  std::vector<Bytes> datagrams;
  const uint64_t dropEvery = lossPercent > 0 ? static_cast<uint64_t>(100 / lossPercent) : 0;
  for (uint64_t k = 0; k < kRecordsPerSecond; k += kRecordsPerDatagram) {
    Bytes d;
    for (uint64_t r = k; r < k + kRecordsPerDatagram; ++r) {
      std::vector<std::array<uint8_t, 16>> history(10);
      for (uint64_t i = 0; i < 10; ++i) history[i] = sim.SampleOf(r + i);
      const Bytes record = WifiTransducerSim::DataRecord(static_cast<uint32_t>(r * 25 / 2),
                                                         static_cast<uint8_t>(r), history, 320);
      d.insert(d.end(), record.begin(), record.end());
    }
    datagrams.push_back(std::move(d));
  }
  uint64_t second = 0;
  double cpu = 0;
  uint64_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (Bytes& d : datagrams) {
      for (size_t at = 0; at < d.size(); at += 173) {
        const uint32_t ticks = byte_image::GetLe<uint32_t>(d, at + 3);
        byte_image::PutLe<uint32_t>(d, at + 3, ticks + (second == 0 ? 0 : 62500));
        d[at + 7] = static_cast<uint8_t>(d[at + 7] + (second == 0 ? 0 : kRecordsPerSecond % 256));
      }
    }
    ++second;
    const uint64_t before = counter.records.load();
    state.ResumeTiming();
    const double c0 = benchsupport::ThreadCpuSeconds();
    uint64_t index = 0;
    for (const Bytes& d : datagrams) {
      ++index;
      if (dropEvery != 0 && index % dropEvery == 0) continue;
      WalkWifiDatagram(d, 0, 1,
                       [&](std::span<const uint8_t> record) { decoder->ReadDataProcessing(record); });
    }
    cpu += benchsupport::ThreadCpuSeconds() - c0;
    delivered += counter.records.load() - before;
  }
  const double seconds = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_s"] = 1000.0 * cpu / seconds;
  state.counters["x_real_time"] = cpu > 0 ? seconds / cpu : 0;
  state.counters["samples_per_s"] = static_cast<double>(delivered) / seconds;
  decoder->RemoveListener(&counter);
}
BENCHMARK(BM_WifiRecords)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_WifiLoopback(benchmark::State& state) {
  const int64_t lossPercent = state.range(0);
  Timeouts& t = CurrentTimeouts();
  const Timeouts saved = t;
  devicesim::UseQuickWifiTimeouts(t);
  devicesim::UseLoopbackAdapter loopback;
  for (auto _ : state) {
    auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG());
    const uint16_t port = WifiTransducerSim::FreePortBase();
    WifiTransducerSim sim(model, {.address = "127.0.0.5", .port = port, .id = "bench"});
    if (!sim.Start()) {
      state.SkipWithError("no simulator");
      break;
    }
    if (lossPercent > 0) sim.SetDrop(static_cast<uint32_t>(100 / lossPercent), 1);
    DecoderParams params;
    params.DecoderType = kTypeS66WGWifi;
    params.AveragingFactor = 1;
    auto decoder = CreateS66WGDecoder(1, port, "", 0, &params);
    CountingListener counter;
    uint32_t connected = 0;
    decoder->AddListener(&counter, connected);
    decoder->Open(0, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counter.records.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t made0 = sim.SentRecords().size();
    const uint64_t got0 = counter.records.load();
    const double c0 = benchsupport::ProcessCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu = benchsupport::ProcessCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double made = static_cast<double>(sim.SentRecords().size() - made0);
    const double got = static_cast<double>(counter.records.load() - got0);
    decoder->Close();
    decoder->RemoveListener(&counter);
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / wall;
    state.counters["records_per_s"] = made / wall;
    state.counters["delivered_per_made"] = made > 0 ? got / made : 0;
  }
  t = saved;
}
BENCHMARK(BM_WifiLoopback)->Arg(0)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
