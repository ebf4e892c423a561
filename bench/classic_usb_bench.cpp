// The classic USB decoders on the simulated USB device:
//   ClassicUsb/eight: eight D14 and eight D24 channels at averaging factor 1, each on its own
//     simulated unit, for the given seconds. Counters: cpu_per_data_s = process CPU seconds per
//     second of data (all sixteen channels), made_blocks and delivered_blocks (whole 12-sample
//     blocks at the listeners; the D14 delivers only once its service information is accepted, so
//     it starts a little later), lost_samples = samples missing between delivered ones (must be 0).
//   ClassicUsb/D14Thread: TPotokReadD14's block processing (samples, serial channel, block clock,
//     speed, the listener call) over the unit model's blocks; x_realtime = blocks per second / 417.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "decoders/classic/classic_scaling.h"
#include "decoders/classic/decoder_d14.h"
#include "decoders/classic/decoder_d24.h"
#include "decoders/decoder_codes.h"
#include "devicesim/classic_device_model.h"
#include "devicesim/classic_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"

namespace {

using devicesim::ClassicDeviceModel;
using devicesim::ClassicUsbFirmware;

// Counts samples and the samples missing between two delivered ones (from their times).
class GapListener : public benchsupport::DataListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override {
    if (samples_.load() > 0) {
      const int64_t steps = std::llround((record->Time - last_) / 0.0002);
      if (steps > 1) lost_ += static_cast<uint64_t>(steps - 1);
    }
    last_ = record->Time;
    ++samples_;
  }
  uint64_t Samples() const { return samples_.load(); }
  uint64_t Lost() const { return lost_.load(); }

 private:
  double last_ = 0;
  std::atomic<uint64_t> samples_{0};
  std::atomic<uint64_t> lost_{0};
};

struct UsbChannel {
  UsbChannel(devicesim::UsbSimBackend& backend, ClassicUsbFirmware::Product product, uint32_t nKan)
      : unit(std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{})),
        firmware(std::make_shared<ClassicUsbFirmware>(product, unit)) {
    device = devicesim::UsbSimDevice::Create(ClassicUsbFirmware::Config(product, "B" + std::to_string(nKan)),
                                             firmware);
    device->StartStream(2);
    backend.Plug(device);
    params.AveragingFactor = 1;
    params.SpeedMeasurementPeriod = 500;
    if (product == ClassicUsbFirmware::Product::D14) {
      params.DecoderType = kTypeD14Usb;
      decoder = MakeDecoder<TDecoderD14>(nKan, 0, &params);
    } else {
      params.DecoderType = kTypeD24Usb;
      decoder = MakeDecoder<TDecoderD24>(nKan, 0, &params);
    }
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
    decoder->Open(0, 1);
  }
  ~UsbChannel() {
    decoder->Close();
    decoder->RemoveListener(&listener);
    device->StopStream();
  }
  std::shared_ptr<ClassicDeviceModel> unit;
  std::shared_ptr<ClassicUsbFirmware> firmware;
  std::shared_ptr<devicesim::UsbSimDevice> device;
  DecoderParams params;
  std::unique_ptr<TDecoderUSB> decoder;
  GapListener listener;
};

void BM_ClassicUsbEight(benchmark::State& state) {
  const auto seconds = std::chrono::seconds(state.range(0));
  for (auto _ : state) {
    devicesim::UsbSimBackend backend;
    devicesim::UsbSimBackendScope scope(backend);
    std::vector<std::unique_ptr<UsbChannel>> channels;
    for (uint32_t i = 0; i < 16; ++i) {
      channels.push_back(std::make_unique<UsbChannel>(
          backend, i < 8 ? ClassicUsbFirmware::Product::D14 : ClassicUsbFirmware::Product::D24, i + 1));
    }
    const double cpu0 = benchsupport::ProcessCpuSeconds();
    uint64_t samples0 = 0;
    for (const auto& c : channels) samples0 += c->listener.Samples();
    std::this_thread::sleep_for(seconds);
    uint64_t samples = 0;
    uint64_t made = 0;
    uint64_t lost = 0;
    for (const auto& c : channels) {
      samples += c->listener.Samples();
      made += c->firmware->StreamBlocksSent();
      lost += c->listener.Lost();
    }
    const double cpu = benchsupport::ProcessCpuSeconds() - cpu0;
    const double dataSeconds = static_cast<double>(samples - samples0) * 0.0002;
    state.counters["cpu_per_data_s"] = dataSeconds > 0 ? cpu / dataSeconds : 0;
    state.counters["made_blocks"] = static_cast<double>(made);
    state.counters["delivered_blocks"] = static_cast<double>(samples / 12);
    state.counters["lost_samples"] = static_cast<double>(lost);
    channels.clear();
  }
}
BENCHMARK(BM_ClassicUsbEight)
    ->Name("ClassicUsb/eight")
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

class CountingListener : public benchsupport::DataListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override { sum_ += record->Values[0]; }
  double Sum() const { return sum_; }

 private:
  double sum_ = 0;
};

void BM_D14Thread(benchmark::State& state) {
  ClassicDeviceModel::Config config;
  config.d11MarkPeriod = 100;
  ClassicDeviceModel unit(config);
  constexpr size_t kBlocks = 256;  // 16,384 bytes: one full read
  const std::vector<uint8_t> bytes = unit.D14Blocks(kBlocks * 8, false);
  DecoderParams params;
  params.AveragingFactor = 1;
  params.SpeedMeasurementPeriod = 500;
  params.DecoderType = kTypeD14Usb;
  auto decoder = MakeDecoder<TDecoderD14>(1, 0, &params);
  params.DecoderObject = decoder.get();
  CountingListener listener;
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  TPotokReadD14 thread(0, &params, 1);
  // The service information is accepted first (three receptions), so the samples reach the listener.
  thread.ProcessBuffer(bytes);
  size_t at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<uint8_t> more = unit.D14Blocks(kBlocks, false);
    state.ResumeTiming();
    thread.ProcessBuffer(more);
    at += kBlocks;
  }
  benchmark::DoNotOptimize(listener.Sum());
  state.SetItemsProcessed(static_cast<int64_t>(at));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(at) / 417.0, benchmark::Counter::kIsRate);
  state.counters["est_id"] = decoder->EstID.load();
  decoder->RemoveListener(&listener);
}
BENCHMARK(BM_D14Thread)->Name("ClassicUsb/D14Thread");

}  // namespace
