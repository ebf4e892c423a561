// Throughput of TLongQueue between one producer thread and one consuming thread.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "foundation/long_queue.h"

namespace {

constexpr int kBatch = 20'000;  // pieces per iteration

// Whole records: PutRecord on the producer, Get on the consumer. Arg: record size in bytes.
void BM_PutRecordGet(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<uint8_t> payload(static_cast<size_t>(size), 0x5A);
  for (auto _ : state) {
    TLongQueue q(0, 1);
    std::thread producer([&] {
      for (int i = 0; i < kBatch; ++i) q.PutRecord(payload.data(), size);
      q.Finish();
    });
    LongRecord out;
    int64_t got = 0;
    while (q.Get(out, -1) == RET_CODE_OK) ++got;
    producer.join();
    if (got != kBatch) state.SkipWithError("records lost");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * size);
}
BENCHMARK(BM_PutRecordGet)->Arg(64)->Arg(1600)->UseRealTime();

// Streamed pieces: Put into the coalescing buffer, Get of the records it is cut into.
// Args: piece size, buffer capacity.
void BM_PutCoalescedGet(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int capacity = static_cast<int>(state.range(1));
  const std::vector<uint8_t> payload(static_cast<size_t>(size), 0x5A);
  for (auto _ : state) {
    TLongQueue q(capacity, 1);
    std::thread producer([&] {
      for (int i = 0; i < kBatch; ++i) q.Put(payload.data(), size);
      q.Finish();
    });
    LongRecord out;
    int64_t bytes = 0;
    while (q.Get(out, -1) == RET_CODE_OK) bytes += static_cast<int64_t>(out.size());
    producer.join();
    if (bytes != int64_t{kBatch} * size) state.SkipWithError("bytes lost");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * size);
}
BENCHMARK(BM_PutCoalescedGet)->Args({64, 1600})->Args({64, 16384})->UseRealTime();

}  // namespace
