// Per-sample costs on a channel's reading thread: the software low-pass filter and the delivery
// of one record to the listeners under the decoder's listener lock.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_listener.h"
#include "decoders/bw_filter.h"
#include "decoders/decoder.h"

namespace {

void BM_BwFilterSample(benchmark::State& state) {
  TBW_Filter filter;
  filter.Init(TBW_Filter::kDecoderOrder, TBW_Filter::kDecoderSamplingRate,
              static_cast<uint32_t>(state.range(0)));
  double x = 0.25;
  for (auto _ : state) {
    // The input alternates between -0.25 and 0.25, so the filter is fed a changing signal and not
    // a constant.
    x = -x;
    benchmark::DoNotOptimize(filter.Filter(x));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BwFilterSample)->Arg(0)->Arg(3);

class CopyingListener : public benchsupport::DataListener {
 public:
  // The whole record is copied, so the measured delivery includes one copy per listener.
  void ReceiveData(DecoderDataRecord* record) override { last = *record; }
  DecoderDataRecord last;
};

void BM_DeliverRecord(benchmark::State& state) {
  DecoderParams params;
  TDecoder decoder(1, 0, &params);
  // Sized once, before the addresses of its elements go to the decoder; growing it later would
  // move them.
  std::vector<CopyingListener> listeners(static_cast<size_t>(state.range(0)));
  uint32_t connected = 0;
  for (auto& l : listeners) decoder.AddListener(&l, connected);
  DecoderDataRecord record;
  for (auto _ : state) {
    record.Time += 0.0002;
    decoder.ForEachListener([&](IDecoderListener& l) { l.ReceiveData(&record); });
  }
  benchmark::DoNotOptimize(listeners.front().last);
  // One item is one record, whatever the number of listeners: with 4 of them an item covers four
  // ReceiveData calls.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverRecord)->Arg(1)->Arg(4);

}  // namespace
