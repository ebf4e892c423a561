// Samples per second through the data processing of one channel on one core: stream data blocks
// in, one listener that copies every record out. "x_realtime" is the rate as a multiple of the
// 5,000 samples per second of a channel at averaging factor 1.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench/bench_listener.h"
#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "devicesim/fake_stream_device.h"
#include "foundation/byte_image.h"

namespace {

constexpr double kRealTimeRate = 5000.0;

class BenchDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;
  double StreamTicksToSeconds(uint64_t ticks) override { return CurrentGenerationTicksToSeconds(ticks); }
};

// Copies each record into a ring, as a channel window's listener does.
class CopyingListener : public benchsupport::DataListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override { ring_[next_++ & (ring_.size() - 1)] = *record; }
  uint64_t count() const { return next_; }

 private:
  std::array<DecoderDataRecord, 1024> ring_{};
  uint64_t next_ = 0;
};

// Runs blocks of samplesPerBlock samples through the processing; ticks and record numbers advance
// block by block so that every block is timed and delivered.
template <typename Processing>
void RunBlocks(benchmark::State& state, bool sixComponents, uint32_t samplesPerBlock, uint32_t filterIndex) {
  DecoderParams params;
  params.AveragingFactor = 1;
  params.FilterIndex = filterIndex;
  auto decoder = MakeDecoder<BenchDecoder>(1u, uint8_t{0}, &params);
  decoder->Stream.KoefUmn = 0.01f;
  decoder->Stream.FirmwareVersion = 34;
  for (auto& m : decoder->Stream.Multipliers) m = 0.01f;
  Processing processing(decoder.get(), 0, 1, &params);
  CopyingListener listener;
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);

  std::vector<uint8_t> message;
  if (sixComponents) {
    std::vector<std::array<int16_t, 6>> samples(samplesPerBlock);
    for (uint32_t i = 0; i < samplesPerBlock; ++i) {
      for (size_t c = 0; c < 6; ++c) samples[i][c] = static_cast<int16_t>(i * 13 + c);
    }
    message = devicesim::DataMessage6(0, 0, samples);
  } else {
    std::vector<int16_t> samples(samplesPerBlock);
    for (uint32_t i = 0; i < samplesPerBlock; ++i) samples[i] = static_cast<int16_t>(i * 13);
    message = devicesim::DataMessage1(0, 0, samples);
  }
  const size_t recordAt = kStreamMessageHead + (sixComponents ? 6 : 4);
  const std::span<uint8_t> block(message);

  uint64_t samplesSent = 80'000;  // start away from 0: the processing takes a time of 0 as "none yet"
  uint8_t record = 0;
  const auto next = [&] {
    const auto ticks =
        static_cast<uint32_t>(static_cast<double>(samplesSent) * devicesim::kStreamTicksPerBaseSample);
    byte_image::PutLe<uint32_t>(block, kStreamMessageHead, ticks);
    block[recordAt] = record++;
    samplesSent += samplesPerBlock;
  };
  next();
  processing.ReadDataProcessing(message);  // the first block only sets the time

  for (auto _ : state) {
    next();
    benchmark::DoNotOptimize(processing.ReadDataProcessing(message));
  }
  const int64_t samples = static_cast<int64_t>(listener.count());
  if (samples != state.iterations() * static_cast<int64_t>(samplesPerBlock))
    state.SkipWithError("samples lost");
  state.SetItemsProcessed(samples);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / kRealTimeRate, benchmark::Counter::kIsRate);
}

// One component, 240 samples per block (the RS-232 line at factor 1); Arg: filter index (0 off).
void BM_OneComponent(benchmark::State& state) {
  RunBlocks<TComp1_DataProcessing>(state, false, 240, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_OneComponent)->Arg(0)->Arg(2);

// Six components, 41 samples per block (the six-component USB line).
void BM_SixComponents(benchmark::State& state) {
  RunBlocks<TComp6_DataProcessing>(state, true, 41, 0);
}
BENCHMARK(BM_SixComponents);

}  // namespace
