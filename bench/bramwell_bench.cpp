// The demonstrator's refresh: one state check, holding read and input read per family over the
// pty RTU line paced to 9,600 and 2,400 baud, to set against the 500 ms tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/bench_temp_registry.h"
#include "bramwell/map_refresh.h"
#include "decoders/q7/decoder_d35.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;

// One refresh of the family's map over the RTU line; arguments: input registers, baud.
void BM_RefreshOverRtu(benchmark::State& state) {
  benchsupport::TempRegistry registry("bramwell_bench_");
  const int inputs = static_cast<int>(state.range(0));
  const auto baud = static_cast<uint32_t>(state.range(1));
  Q7DeviceModel::Config config = inputs == 18 ? Q7DeviceModel::Config{} : Q7DeviceModel::SixComponent(2);
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetTransducerOn(true);
  RtuLineSim line({.comNumber = 7, .pacedBaud = baud});
  line.AddDevice(5, model);
  if (!line.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  DecoderParams params;
  params.AveragingFactor = 100;
  std::unique_ptr<TDecoder> decoder =
      inputs == 18 ? std::unique_ptr<TDecoder>(CreateD35Decoder(1, 5, 7, {baud, 8, 0, 0}, 0, &params))
                   : std::unique_ptr<TDecoder>(CreateIndicator485_6(1, 5, 7, {baud, 8, 0, 0}, 0, &params));
  if (decoder->Open_Short() != 0) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    bramwell::MapReading r = bramwell::ReadMap(*decoder, true, inputs);
    if (r.inputCode != 0) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(r);
  }
  decoder->Close_Short();
}
BENCHMARK(BM_RefreshOverRtu)
    ->ArgsProduct({{18, 28}, {9600, 2400}})
    ->ArgNames({"inputs", "baud"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
