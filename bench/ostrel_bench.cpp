// The decoder library's callback path against a plain listener, in one run: eight simulated
// channels (type 4) at averaging factor 1 (8 x 5,000 records a second), first each feeding a plain
// listener, then each created through _DecoderCreate and feeding a C callback; both copy the record
// into a small ring under a lock. Both phases log with the flag on, as the library's decoders do,
// into a debug log in a temporary Documents folder.
// The two phases alternate three times. Counters: cpu_plain / cpu_callback (the medians of process
// CPU seconds per second of data, 1.0 = one core busy), ratio (the median of the rounds' ratios of
// callback to plain; aim: within 1.1), calls_per_s (callback phase), and
// log_bytes_per_min_plain / log_bytes_per_min_callback (growth of the debug log; no line per sample).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_report.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/dbg_print.h"
#include "ostrel/ostrel_core.h"
#include "ostrel/ostrel_in_process.h"

namespace {

constexpr int kChannels = 8;
constexpr std::chrono::seconds kPhase{3};

// The copy both phases do per record.
struct Ring {
  void Put(const DecoderDataRecord& r) {
    std::lock_guard lock(mutex);
    ring[head++ % ring.size()] = r;
    calls.fetch_add(1, std::memory_order_relaxed);
  }
  std::mutex mutex;
  std::array<DecoderDataRecord, 1024> ring{};
  size_t head = 0;
  std::atomic<uint64_t> calls{0};
};

class RingListener : public benchsupport::DataListener {
 public:
  explicit RingListener(Ring& ring) : ring_(ring) {}
  void ReceiveData(DecoderDataRecord* record) override { ring_.Put(*record); }

 private:
  Ring& ring_;
};

int32_t RingCallback(uint32_t event, void* record, uintptr_t user) {
  if (event == ostrel::kEventData)
    reinterpret_cast<Ring*>(user)->Put(*static_cast<DecoderDataRecord*>(record));
  return 0;
}

using CreateParams = ostrel::ClientCreateParams;

using benchsupport::ProcessCpuSeconds;

uintmax_t LogSize() {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(DbgPrintPath(), ec);
  return ec ? 0 : n;
}

// A debug log the benchmark may fill: HOME and Documents in a temporary folder, removed at exit.
void UseTemporaryDocuments() {
  static benchsupport::TempFolder root("ostrel_bench_");
  const std::string docs = (root.Path() / "Documents").string();
  std::filesystem::create_directories(docs + "/Transducer");
  setenv("HOME", root.Path().c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);
}

struct Phase {
  double cpuPerDataSecond = 0;
  double callsPerSecond = 0;
  double logBytesPerMinute = 0;
};

// Runs for kPhase once started; open and close are outside the measured span.
template <typename Start, typename Stop>
Phase Measure(std::vector<Ring>& rings, Start start, Stop stop) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first catch-up pass
  uint64_t calls0 = 0;
  for (auto& r : rings) calls0 += r.calls.load();
  const uintmax_t log0 = LogSize();
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kPhase);
  const double cpu1 = ProcessCpuSeconds();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uintmax_t log1 = LogSize();
  uint64_t calls1 = 0;
  for (auto& r : rings) calls1 += r.calls.load();
  stop();
  Phase p;
  p.cpuPerDataSecond = (cpu1 - cpu0) / wall;
  p.callsPerSecond = static_cast<double>(calls1 - calls0) / wall;
  p.logBytesPerMinute = static_cast<double>(log1 - log0) / wall * 60.0;
  return p;
}

Phase PlainListeners() {
  std::vector<Ring> rings(kChannels);
  std::vector<DecoderParams> params(kChannels);
  std::vector<std::unique_ptr<TDecoder>> decoders;
  std::vector<std::unique_ptr<RingListener>> listeners;
  for (int i = 0; i < kChannels; ++i) {
    params[i].DecoderType = kTypeSimulatorD34;
    params[i].AveragingFactor = 1;
    params[i].SpeedMeasurementPeriod = 500;
    decoders.push_back(CreateSimulatorDecoder(kTypeSimulatorD34, i + 1, 1, &params[i]));
    listeners.push_back(std::make_unique<RingListener>(rings[i]));
    uint32_t connected = 0;
    decoders[i]->AddListener(listeners[i].get(), connected);
  }
  return Measure(
      rings,
      [&] {
        for (auto& d : decoders) d->Open(0, 1);
      },
      [&] {
        for (auto& d : decoders) d->Close();
      });
}

// The same through the library's handles and the callback.
Phase Callbacks() {
  std::vector<Ring> rings(kChannels);
  std::vector<void*> handles;
  CreateParams p;
  for (int i = 0; i < kChannels; ++i)
    handles.push_back(
        _DecoderCreate(i + 1, kTypeSimulatorD34, &RingCallback, reinterpret_cast<uintptr_t>(&rings[i]), &p));
  return Measure(
      rings,
      [&] {
        for (void* h : handles) _DecoderOpen(h, 1);
      },
      [&] {
        for (void* h : handles) _DecoderClose(h);
      });
}

// The two phases in turn, three times.
void BM_CallbackAgainstPlainListener(benchmark::State& state) {
  UseTemporaryDocuments();
  for (auto _ : state) {
    Phase plain, callback;
    const benchsupport::Alternated a = benchsupport::Alternate(
        3,
        [&] {
          plain = PlainListeners();
          return plain.cpuPerDataSecond;
        },
        [&] {
          callback = Callbacks();
          return callback.cpuPerDataSecond;
        });
    state.counters["cpu_plain"] = a.baselineCost;
    state.counters["cpu_callback"] = a.cost;
    benchsupport::ReportRatio(state, "", a.ratio, 1.1);
    state.counters["calls_per_s"] = callback.callsPerSecond;
    state.counters["log_bytes_per_min_plain"] = plain.logBytesPerMinute;
    state.counters["log_bytes_per_min_callback"] = callback.logBytesPerMinute;
  }
  state.SetLabel("process CPU of 8 channels through the library's callback against plain listeners");
}
BENCHMARK(BM_CallbackAgainstPlainListener)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
