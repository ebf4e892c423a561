// Experiment recorder: CPU of eight channels recorded in real time (reading side plus writer
// threads), the latency of SaveToFile against a bare TLongQueue put of the same bytes, a
// five-second disk stall in a real-time run, and the cost of crash safety (journal, checkpoints
// with fdatasync) against the same recording without it, alternated in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/recording/ds_saver.h"
#include "foundation/long_queue.h"

namespace {

constexpr int kChannels = 8;
constexpr int kRate = 5000;   // samples per second and channel
constexpr int kBlock = 50;    // samples a reading thread hands at once (one decoder block, 10 ms)
const uint8_t kKinds[8] = {1, 1, 1, 1, 1, 1, 2, 2};

using Clock = std::chrono::steady_clock;

std::filesystem::path MakeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "recorder-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  setenv("XDG_DOCUMENTS_DIR", pattern.c_str(), 1);  // the debug log, should anything log
  return pattern;
}

SampleRecord MakeSample(int64_t i, int channel) {
  SampleRecord s;
  s.Time = double(i) / kRate;
  for (int j = 0; j < 8; ++j) s.SetValue(j, float((i * 7 + j * 13 + channel) % 1000) * 0.01f);
  return s;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of the live threads whose OS name starts with `prefix` (the recorder's writers).
double ThreadsCpuSeconds(std::string_view prefix) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::ifstream(task.path() / "comm") >> name;
    if (name.rfind(prefix, 0) != 0) continue;
    unsigned long long ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    total += double(ns) * 1e-9;
  }
  return total;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
  return v[k];
}

// The real files, with writes that can be held.
class HoldingIo final : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override {
    return archive::PosixArchiveFileIo().ReadAt(fd, b, n, off);
  }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [&] { return !hold_; });
    }
    return archive::PosixArchiveFileIo().WriteAt(fd, b, n, off);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }
  void Hold(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = on;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false;
};

struct Recording {
  explicit Recording(const std::filesystem::path& root, archive::ArchiveFileIo* io = nullptr,
                     bool journaled = true) {
    differences.AveragingFactor = 1;
    differences.BaseSamplePeriod = kBaseSamplePeriod;
    params.KUZ = 1;
    saver = std::make_unique<TDSaver>("", 0, &params, root.string(), io);
    saver->SetJournaled(journaled);
    for (int c = 0; c < kChannels; ++c) channels.push_back(saver->AddChannel(c + 1, 8, kKinds, &configs[c], &differences));
    saver->Start(0);
  }
  GlobalParametrs params;
  DecoderDifferences differences;
  ChannelConfig configs[kChannels];
  std::unique_ptr<TDSaver> saver;
  std::vector<TDSChannel*> channels;
};

// Eight reading threads hand 5,000 samples/s each in 10 ms blocks, in real time, for `seconds`.
// Channel 1's thread also puts the same 136 bytes into a bare TLongQueue after each SaveToFile,
// timing both. onSecond is called by the main thread once per second of the run.
// record false: the same threads and timing without SaveToFile (the harness's own cost).
template <typename OnSecond>
void RunRealTime(Recording& rec, int seconds, std::vector<double>& saveUs, std::vector<double>& putUs,
                 double& slowestSaveUs, OnSecond onSecond, bool record = true) {
  TLongQueue bare(100 * 136, 99);
  std::thread drain([&] {
    LongRecord r;
    while (bare.Get(r, -1) == 0) {
    }
  });
  std::vector<std::thread> readers;
  std::vector<double> slowest(kChannels, 0);
  const auto start = Clock::now();
  for (int c = 0; c < kChannels; ++c) {
    readers.emplace_back([&, c] {
      uint8_t bytes[136];
      for (int64_t i = 0; i < int64_t(seconds) * kRate; i += kBlock) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kRate));
        for (int64_t k = i; k < i + kBlock; ++k) {
          const SampleRecord s = MakeSample(k, c);
          const auto t0 = Clock::now();
          if (record) rec.channels[size_t(c)]->SaveToFile(s);
          const auto t1 = Clock::now();
          const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
          slowest[size_t(c)] = std::max(slowest[size_t(c)], us);
          if (c == 0) {
            archive::EncodeSampleRecord(s, bytes);
            const auto t2 = Clock::now();
            bare.Put(bytes, 136);
            const auto t3 = Clock::now();
            saveUs.push_back(us);
            putUs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
          }
        }
      }
    });
  }
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    onSecond(s);
  }
  for (auto& t : readers) t.join();
  bare.Finish();
  drain.join();
  slowestSaveUs = *std::max_element(slowest.begin(), slowest.end());
}

void BM_EightChannelsRealTime(benchmark::State& state) {
  const int seconds = int(state.range(0));
  const bool record = state.range(1) != 0;
  const std::filesystem::path root = MakeTempFolder();
  for (auto _ : state) {
    Recording rec(root);
    std::vector<double> saveUs, putUs;
    saveUs.reserve(size_t(seconds) * kRate);
    putUs.reserve(size_t(seconds) * kRate);
    double slowest = 0;
    const double cpu0 = CpuSeconds();
    RunRealTime(rec, seconds, saveUs, putUs, slowest, [](int) {}, record);
    for (TDSChannel* ch : rec.channels) ch->StopZapis({});
    const double cpu = CpuSeconds() - cpu0;
    uint64_t lost = 0;
    for (TDSChannel* ch : rec.channels) lost += ch->Stats().lost;
    rec.saver->StopZapis();
    rec.saver->CloseChannels();
    state.counters["cpu_pct_of_core"] = cpu / seconds * 100.0;
    state.counters["save_p99_us"] = Percentile(saveUs, 0.99);
    state.counters["put_p99_us"] = Percentile(putUs, 0.99);
    state.counters["save_max_us"] = slowest;
    state.counters["put_max_us"] = *std::max_element(putUs.begin(), putUs.end());
    state.counters["lost"] = double(lost);
  }
  std::filesystem::remove_all(root);
}
// Args: seconds, record (0: the harness alone, to subtract).
BENCHMARK(BM_EightChannelsRealTime)->Args({5, 0})->Args({5, 1})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Crash safety's cost: the same eight-channel real-time recording with the journal and the
// checkpoints (level 0 made durable every second) and without, alternated `rounds` times in one
// run on the same disk, from each run's first second to its last (the start's and the stop's few
// flushes are not a cost per second). Reports each side's CPU as a share of one core, whole
// process and writer threads alone, their difference (the cost) and their ratio, and how long the
// stop of the eight channels takes on each side.
void BM_CrashSafetyCost(benchmark::State& state) {
  const int seconds = int(state.range(0));
  const int rounds = int(state.range(1));
  const std::filesystem::path root = MakeTempFolder();
  for (auto _ : state) {
    double cpu[2] = {0, 0};
    double writers[2] = {0, 0};
    double stopMs[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
      for (int journaled = 0; journaled <= 1; ++journaled) {
        Recording rec(root, nullptr, journaled != 0);
        std::vector<double> saveUs, putUs;
        saveUs.reserve(size_t(seconds) * kRate);
        putUs.reserve(size_t(seconds) * kRate);
        double slowest = 0;
        double cpu0 = 0, writers0 = 0;
        RunRealTime(rec, seconds, saveUs, putUs, slowest, [&](int s) {
          if (s == 1) {
            cpu0 = CpuSeconds();
            writers0 = ThreadsCpuSeconds("ZapisNaDisk");
          }
          if (s == seconds) {
            cpu[journaled] += CpuSeconds() - cpu0;
            writers[journaled] += ThreadsCpuSeconds("ZapisNaDisk") - writers0;
          }
        });
        const auto t0 = Clock::now();
        for (TDSChannel* ch : rec.channels) ch->StopZapis({});
        rec.saver->StopZapis();
        rec.saver->CloseChannels();
        stopMs[journaled] += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    }
    const double base = cpu[0] / ((seconds - 1) * rounds) * 100.0;
    const double safe = cpu[1] / ((seconds - 1) * rounds) * 100.0;
    state.counters["cpu_pct_without"] = base;
    state.counters["cpu_pct_with"] = safe;
    state.counters["cost_pct_of_core"] = safe - base;
    state.counters["ratio"] = base > 0 ? safe / base : 0;
    // The writer threads alone, where the journal's work is done (less of the machine's noise).
    const double writersBase = writers[0] / ((seconds - 1) * rounds) * 100.0;
    const double writersSafe = writers[1] / ((seconds - 1) * rounds) * 100.0;
    state.counters["writers_pct_without"] = writersBase;
    state.counters["writers_pct_with"] = writersSafe;
    state.counters["writers_cost_pct_of_core"] = writersSafe - writersBase;
    // The stop (GUI thread in the program): with crash safety it makes the files durable.
    state.counters["stop_ms_without"] = stopMs[0] / rounds;
    state.counters["stop_ms_with"] = stopMs[1] / rounds;
  }
  std::filesystem::remove_all(root);
}
// Args: seconds of each recording, rounds of the pair.
BENCHMARK(BM_CrashSafetyCost)->Args({11, 4})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The disk holds every write from second 1 to second 6 of a 6 s real-time run; the stop follows
// the release at once and drains the backlog.
void BM_FiveSecondStall(benchmark::State& state) {
  const std::filesystem::path root = MakeTempFolder();
  for (auto _ : state) {
    HoldingIo io;
    Recording rec(root, &io);
    std::vector<double> saveUs, putUs;
    double slowest = 0;
    RunRealTime(rec, 6, saveUs, putUs, slowest, [&](int s) {
      if (s == 1) io.Hold(true);
    });
    io.Hold(false);
    const auto t0 = Clock::now();
    for (TDSChannel* ch : rec.channels) ch->StopZapis({});
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    uint64_t lost = 0, peak = 0, written = 0;
    for (TDSChannel* ch : rec.channels) {
      lost += ch->Stats().lost;
      peak = std::max(peak, ch->Stats().peakQueued);
      written += ch->Stats().written;
    }
    rec.saver->StopZapis();
    rec.saver->CloseChannels();
    state.counters["lost"] = double(lost);
    state.counters["peak_queue_samples"] = double(peak);
    state.counters["save_max_us"] = slowest;
    state.counters["stop_drain_ms"] = stopMs;
    state.counters["written"] = double(written);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_FiveSecondStall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
