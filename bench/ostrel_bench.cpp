// The decoder library's callback path against a plain listener: eight simulated channels
// (type 4) at averaging factor 1 (8 x 5,000 records a second) each feeding a plain listener, and
// eight more created through _DecoderCreate each feeding a C callback; both copy the record into a
// small ring under a lock. Both sides log with the flag on, as the library's decoders do, into a
// debug log in a temporary Documents folder.
// Both sides cost about 2 % of a core, and on a shared machine that moves by a half from one
// second to the next: two sides measured one after the other would compare the machine's moments
// more than the two paths. So the two sides run at once, each counting the CPU of the threads it
// started (told apart by their ids), the plain side opened first in even rounds and second in odd
// ones; whatever else the process ran (the benchmark's own thread) is counted to the library's
// side. A short round before the counted ones warms both sides alike. Args: seconds per round,
// rounds. Counters: cpu_plain / cpu_callback (the medians of the sides' CPU seconds per second,
// 1.0 = one core busy), ratio (the median of the rounds' ratios of callback to plain; aim: within
// 1.1), calls_per_s_plain / calls_per_s_callback (beside the row too; the uncounted round must
// see both sides deliver every channel's 5,000 records a second, or the benchmark fails), and
// log_bytes_per_min (growth of the debug log with both sides running; no line per sample).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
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

uintmax_t LogSize() {
  DbgPrintFlush();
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

// One side's eight channels, created and opened at construction (the ids of the threads their
// opening started are kept), closed when it goes.
class PlainChannels {
 public:
  explicit PlainChannels(std::vector<Ring>& rings) : params_(kChannels) {
    const std::set<long> before = benchsupport::ThreadIds();
    for (int i = 0; i < kChannels; ++i) {
      params_[size_t(i)].DecoderType = kTypeSimulatorD34;
      params_[size_t(i)].AveragingFactor = 1;
      params_[size_t(i)].SpeedMeasurementPeriod = 500;
      decoders_.push_back(CreateSimulatorDecoder(kTypeSimulatorD34, uint32_t(i + 1), 1, &params_[size_t(i)]));
      listeners_.push_back(std::make_unique<RingListener>(rings[size_t(i)]));
      uint32_t connected = 0;
      decoders_.back()->AddListener(listeners_.back().get(), connected);
    }
    for (auto& d : decoders_) d->Open(0, 1);
    threads = benchsupport::NewThreadIds(before, benchsupport::ThreadIds());
  }
  ~PlainChannels() {
    for (auto& d : decoders_) d->Close();
  }
  PlainChannels(const PlainChannels&) = delete;
  PlainChannels& operator=(const PlainChannels&) = delete;

  std::set<long> threads;

 private:
  std::vector<DecoderParams> params_;
  std::vector<std::unique_ptr<TDecoder>> decoders_;
  std::vector<std::unique_ptr<RingListener>> listeners_;
};

// The same through the library's handles and the callback.
class CallbackChannels {
 public:
  explicit CallbackChannels(std::vector<Ring>& rings) {
    const std::set<long> before = benchsupport::ThreadIds();
    CreateParams p;
    for (int i = 0; i < kChannels; ++i)
      handles_.push_back(_DecoderCreate(uint32_t(i + 1), kTypeSimulatorD34, &RingCallback,
                                        reinterpret_cast<uintptr_t>(&rings[size_t(i)]), &p));
    for (void* h : handles_) _DecoderOpen(h, 1);
    threads = benchsupport::NewThreadIds(before, benchsupport::ThreadIds());
  }
  ~CallbackChannels() {
    for (void* h : handles_) _DecoderClose(h);
  }
  CallbackChannels(const CallbackChannels&) = delete;
  CallbackChannels& operator=(const CallbackChannels&) = delete;

  std::set<long> threads;

 private:
  std::vector<void*> handles_;
};

uint64_t Calls(const std::vector<Ring>& rings) {
  uint64_t n = 0;
  for (const Ring& r : rings) n += r.calls.load();
  return n;
}

struct Round {
  double plainCpu = 0;     // CPU seconds per second
  double callbackCpu = 0;  // CPU seconds per second
  double plainCalls = 0;   // per second
  double callbackCalls = 0;
  double logBytesPerMinute = 0;
  size_t plainThreads = 0;
  size_t callbackThreads = 0;
};

// One round of `seconds` with both sides running; opening and closing are outside the measured
// span.
Round MeasureRound(double seconds, bool plainFirst) {
  std::vector<Ring> plainRings(kChannels), callbackRings(kChannels);
  std::unique_ptr<PlainChannels> plain;
  std::unique_ptr<CallbackChannels> callback;
  if (plainFirst) {
    plain = std::make_unique<PlainChannels>(plainRings);
    callback = std::make_unique<CallbackChannels>(callbackRings);
  } else {
    callback = std::make_unique<CallbackChannels>(callbackRings);
    plain = std::make_unique<PlainChannels>(plainRings);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first catch-up pass
  const uint64_t plainCalls0 = Calls(plainRings);
  const uint64_t callbackCalls0 = Calls(callbackRings);
  const uintmax_t log0 = LogSize();
  const double process0 = benchsupport::ProcessCpuSeconds();
  const double plain0 = benchsupport::CpuSecondsOfThreads(plain->threads);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double plain1 = benchsupport::CpuSecondsOfThreads(plain->threads);
  const double process1 = benchsupport::ProcessCpuSeconds();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Round r;
  r.logBytesPerMinute = static_cast<double>(LogSize() - log0) / wall * 60.0;
  r.plainCalls = static_cast<double>(Calls(plainRings) - plainCalls0) / wall;
  r.callbackCalls = static_cast<double>(Calls(callbackRings) - callbackCalls0) / wall;
  r.plainCpu = (plain1 - plain0) / wall;
  r.callbackCpu = (process1 - process0 - (plain1 - plain0)) / wall;
  r.plainThreads = plain->threads.size();
  r.callbackThreads = callback->threads.size();
  callback.reset();
  plain.reset();
  return r;
}

void BM_CallbackAgainstPlainListener(benchmark::State& state) {
  UseTemporaryDocuments();
  const double seconds = double(state.range(0));
  const int rounds = int(state.range(1));
  for (auto _ : state) {
    // Warms both sides alike; not counted. The same work on both sides, checked before timing:
    // every channel of both delivers its 5,000 records a second (within 5 %: a pass of 10 ms either side of
    // the window).
    const Round warm = MeasureRound(1.0, true);
    const double expected = double(kChannels) * 5000.0;
    if (std::abs(warm.plainCalls / expected - 1) > 0.05 ||
        std::abs(warm.callbackCalls / expected - 1) > 0.05) {
      char text[160];
      std::snprintf(text, sizeof text, "the sides delivered %.0f and %.0f records a second, not %.0f each",
                    warm.plainCalls, warm.callbackCalls, expected);
      state.SkipWithError(text);
      return;
    }
    benchsupport::AlternatedCosts costs;
    std::vector<double> plainCalls, callbackCalls, logBytes;
    for (int i = 0; i < rounds; ++i) {
      const Round r = MeasureRound(seconds, i % 2 == 0);
      if (r.plainThreads < size_t(kChannels) || r.callbackThreads < size_t(kChannels)) {
        state.SkipWithError("a side started fewer reading threads than channels");
        return;
      }
      costs.Add(r.plainCpu, r.callbackCpu);
      plainCalls.push_back(r.plainCalls);
      callbackCalls.push_back(r.callbackCalls);
      logBytes.push_back(r.logBytesPerMinute);
    }
    const benchsupport::Alternated a = costs.Result();
    state.counters["cpu_plain"] = a.baselineCost;
    state.counters["cpu_callback"] = a.cost;
    benchsupport::ReportRatio(state, "", a.ratio, 1.1);
    state.counters["calls_per_s_plain"] = benchsupport::Median(plainCalls);
    state.counters["calls_per_s_callback"] = benchsupport::Median(callbackCalls);
    state.counters["@calls_per_s_plain"] = benchsupport::Median(plainCalls);
    state.counters["@calls_per_s_callback"] = benchsupport::Median(callbackCalls);
    state.counters["log_bytes_per_min"] = benchsupport::Median(logBytes);
  }
  state.SetLabel("CPU of 8 channels through the library's callback against plain listeners, both at once");
}
// Args: seconds per round, rounds.
BENCHMARK(BM_CallbackAgainstPlainListener)
    ->Args({4, 15})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
