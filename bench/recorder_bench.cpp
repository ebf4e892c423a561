// Experiment recorder: CPU of eight channels recorded in real time (reading side plus writer
// threads), the latency of SaveToFile against a bare TLongQueue put of the same bytes, a
// five-second disk stall in a real-time run, and the cost of crash safety (journal, checkpoints
// with fdatasync) against the same recording without it, alternated in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_file_io.h"
#include "bench/bench_cpu.h"
#include "bench/bench_report.h"
#include "channels/recording/ds_saver.h"
#include "foundation/long_queue.h"
#include "tools/controlled_file_io.h"

namespace {

constexpr int kChannels = 8;
constexpr int kRate = 5000;  // samples per second and channel
constexpr int kBlock = 50;   // samples a reading thread hands at once (one decoder block, 10 ms)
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
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + ptrdiff_t(k), v.end());
  return v[k];
}

struct Recording {
  explicit Recording(const std::filesystem::path& root, archive::ArchiveFileIo* io = nullptr,
                     bool journaled = true) {
    differences.AveragingFactor = 1;
    differences.BaseSamplePeriod = kBaseSamplePeriod;
    params.KUZ = 1;
    saver = std::make_unique<TDSaver>("", 0, &params, root.string(), io);
    saver->SetJournaled(journaled);
    for (int c = 0; c < kChannels; ++c)
      channels.push_back(saver->AddChannel(c + 1, 8, kKinds, &configs[c], &differences));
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
    RunRealTime(
        rec, seconds, saveUs, putUs, slowest, [](int) {}, record);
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
BENCHMARK(BM_EightChannelsRealTime)
    ->Args({5, 0})
    ->Args({5, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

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
            writers0 = benchsupport::CpuSecondsOfThreadsNamed("zapis-na-disk").seconds;
          }
          if (s == seconds) {
            cpu[journaled] += CpuSeconds() - cpu0;
            writers[journaled] += benchsupport::CpuSecondsOfThreadsNamed("zapis-na-disk").seconds - writers0;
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
    recordingio::ControlledIo io;
    Recording rec(root, &io);
    std::vector<double> saveUs, putUs;
    double slowest = 0;
    RunRealTime(rec, 6, saveUs, putUs, slowest, [&](int s) {
      if (s == 1) io.Hold();
    });
    io.Release();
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

// ---- SaveToFile from the first sample ------------------------------------------------------------
//
// The baseline: a bare ring with the recorder's queue protocol, no more: one lock, slots of the
// same 136 bytes for the same 12 s at 5 kHz, a drainer woken once 256 samples wait that takes
// batches of 4,096 off the ring (it only reads them), and pages present from the start.
class BareRing {
 public:
  explicit BareRing(size_t capacity) : slots_(capacity), drainer_([this] { Drain(); }) {}
  ~BareRing() {
    {
      std::lock_guard<std::mutex> lk(lock_);
      finish_ = true;
      wake_.notify_one();
    }
    drainer_.join();
  }
  void Put(const SampleRecord& sample) {
    std::lock_guard<std::mutex> lk(lock_);
    if (head_ - tail_ >= slots_.size()) return;
    slots_[head_ % slots_.size()] = sample;
    ++head_;
    if (sleeping_ && head_ - tail_ >= 256) {
      sleeping_ = false;
      wake_.notify_one();
    }
  }

 private:
  void Drain() {
    std::unique_lock<std::mutex> lk(lock_);
    uint64_t sink = 0;
    while (!finish_) {
      if (head_ == tail_) {
        sleeping_ = true;
        wake_.wait_for(lk, std::chrono::milliseconds(50));
        sleeping_ = false;
        continue;
      }
      const uint64_t begin = tail_;
      const uint64_t end = std::min(head_, begin + 4096);
      lk.unlock();
      for (uint64_t k = begin; k < end; ++k) sink += slots_[k % slots_.size()].Values[0];
      lk.lock();
      tail_ = end;
    }
    benchmark::DoNotOptimize(sink);
  }

  std::vector<SampleRecord> slots_;  // value-initialised: every page present
  std::mutex lock_;
  std::condition_variable wake_;
  uint64_t head_ = 0, tail_ = 0;
  bool sleeping_ = false, finish_ = false;
  std::thread drainer_;
};

long ThreadMinorFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// A busy disk: 1 MiB writes in turn over a 64 MiB file, made durable every 8 MiB, until stopped.
class BusyDisk {
 public:
  explicit BusyDisk(const std::filesystem::path& file) : path_(file), thread_([this] { Run(); }) {}
  ~BusyDisk() {
    stop_ = true;
    thread_.join();
    std::filesystem::remove(path_);
  }

 private:
  void Run() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::vector<char> block(1 << 20, 'x');
    for (uint64_t k = 0; !stop_; ++k) {
      if (::pwrite(fd, block.data(), block.size(), off_t((k % 64) << 20)) < 0) break;
      if (k % 8 == 7) ::fdatasync(fd);
    }
    ::close(fd);
  }
  std::filesystem::path path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The calling thread's scheduler figures, read between two blocks: the CPU time it has run, the
// time it was runnable but waited for a core (/proc/thread-self/schedstat), and its minor page
// faults (getrusage RUSAGE_THREAD).
class ThreadSched {
 public:
  ThreadSched() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~ThreadSched() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadSched(const ThreadSched&) = delete;
  ThreadSched& operator=(const ThreadSched&) = delete;
  struct Figures {
    double cpuUs = 0, runnableUs = 0;
    long faults = 0;
  };
  Figures Read() const {
    Figures f;
    f.faults = ThreadMinorFaults();
    char text[128];
    const ssize_t n = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return f;
    text[n] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) == 2) {
      f.cpuUs = double(ran) / 1e3;
      f.runnableUs = double(waited) / 1e3;
    }
    return f;
  }

 private:
  int fd_;
};

// Eight reading threads hand 5,000 samples/s each in 10 ms blocks, in real time, for `seconds`
// (more than the 12 s the queue holds, so its first pass and the passes after are both seen);
// each times SaveToFile and a put into its own bare ring for every sample, the two in turn first.
// Reported, for the first second, the first 12 s and the rest: the 99th percentile of both, their
// ratio (aim: 3 or less). A p99 is wall time: a call during which its thread waited for a core or
// took a page fault is slow whatever it does, so beside each ratio, from each thread's figures
// read between its blocks: the reading threads' CPU time in the part (cpu_ms), the longest time a
// thread was runnable but not running within one block (longest_runnable_ms) and in all
// (runnable_ms), their minor page faults (faults), and the ratio of the p99s over the blocks in
// which the thread never waited for a core (ratio_unstarved: the same work with the starved
// blocks left out of both sides).
// Args: seconds, busy disk (another thread writing 1 MiB blocks and syncing meanwhile).
void BM_SaveToFileFromTheFirstSample(benchmark::State& state) {
  const int seconds = int(state.range(0));
  const bool busy = state.range(1) != 0;
  constexpr int kQueueSeconds = 12;
  const std::filesystem::path root = MakeTempFolder();
  for (auto _ : state) {
    const size_t perThread = size_t(seconds) * kRate;
    const size_t blocks = perThread / kBlock;
    // Filled here, so the reading threads take no page fault of their own writing the figures.
    std::vector<std::vector<float>> saveUs(kChannels, std::vector<float>(perThread)),
        bareUs(kChannels, std::vector<float>(perThread));
    // Per thread and block: the change of its figures over the block (CPU and runnable time in
    // microseconds, page faults).
    std::vector<std::vector<float>> blockCpu(kChannels, std::vector<float>(blocks)),
        blockRunnable(kChannels, std::vector<float>(blocks)),
        blockFaults(kChannels, std::vector<float>(blocks));
    std::vector<std::unique_ptr<BareRing>> bare;
    for (int c = 0; c < kChannels; ++c)
      bare.push_back(std::make_unique<BareRing>(size_t(kQueueSeconds) * kRate));
    std::unique_ptr<BusyDisk> disk;
    if (busy) disk = std::make_unique<BusyDisk>(root / "busy-disk");
    Recording rec(root);
    std::vector<std::thread> readers;
    const auto start = Clock::now();
    for (int c = 0; c < kChannels; ++c) {
      readers.emplace_back([&, c] {
        const ThreadSched sched;
        for (int64_t i = 0; i < int64_t(perThread); i += kBlock) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kRate));
          const ThreadSched::Figures before = sched.Read();
          for (int64_t k = i; k < i + kBlock; ++k) {
            const SampleRecord s = MakeSample(k, c);
            for (int turn = 0; turn < 2; ++turn) {
              const bool save = (turn == 0) == (k % 2 == 0);
              const auto t0 = Clock::now();
              if (save)
                rec.channels[size_t(c)]->SaveToFile(s);
              else
                bare[size_t(c)]->Put(s);
              const float us = std::chrono::duration<float, std::micro>(Clock::now() - t0).count();
              (save ? saveUs : bareUs)[size_t(c)][size_t(k)] = us;
            }
          }
          const ThreadSched::Figures after = sched.Read();
          const size_t b = size_t(i / kBlock);
          blockCpu[size_t(c)][b] = float(after.cpuUs - before.cpuUs);
          blockRunnable[size_t(c)][b] = float(after.runnableUs - before.runnableUs);
          blockFaults[size_t(c)][b] = float(after.faults - before.faults);
        }
      });
    }
    for (auto& t : readers) t.join();
    for (TDSChannel* ch : rec.channels) ch->StopZapis({});
    uint64_t lost = 0;
    for (TDSChannel* ch : rec.channels) lost += ch->Stats().lost;
    rec.saver->StopZapis();
    rec.saver->CloseChannels();
    disk.reset();

    // p99 over every thread's samples in [from, to) seconds; unstarved: only those of the blocks in
    // which the thread did not wait for a core.
    auto p99 = [&](const std::vector<std::vector<float>>& us, int from, int to, bool unstarved) {
      std::vector<double> all;
      for (size_t c = 0; c < us.size(); ++c)
        for (size_t k = size_t(from) * kRate; k < std::min(us[c].size(), size_t(to) * kRate); ++k)
          if (!unstarved || blockRunnable[c][k / kBlock] <= 0) all.push_back(us[c][k]);
      return Percentile(all, 0.99);
    };
    struct Part {
      const char* name;
      int from, to;
    };
    for (const Part& part :
         {Part{"first_s", 0, 1}, Part{"first12", 0, kQueueSeconds}, Part{"after", kQueueSeconds, seconds}}) {
      const double save = p99(saveUs, part.from, part.to, false);
      const double base = p99(bareUs, part.from, part.to, false);
      state.counters[std::string("save_p99_us_") + part.name] = save;
      state.counters[std::string("bare_p99_us_") + part.name] = base;
      benchsupport::ReportRatio(state, part.name, base > 0 ? save / base : 0, 3.0);
      double cpu = 0, runnable = 0, longest = 0, faults = 0, starvedBlocks = 0, partBlocks = 0;
      for (int c = 0; c < kChannels; ++c)
        for (size_t b = size_t(part.from) * kRate / kBlock;
             b < std::min(blocks, size_t(part.to) * kRate / kBlock); ++b) {
          cpu += blockCpu[size_t(c)][b];
          runnable += blockRunnable[size_t(c)][b];
          longest = std::max(longest, double(blockRunnable[size_t(c)][b]));
          faults += blockFaults[size_t(c)][b];
          starvedBlocks += blockRunnable[size_t(c)][b] > 0 ? 1 : 0;
          partBlocks += 1;
        }
      const double saveUnstarved = p99(saveUs, part.from, part.to, true);
      const double baseUnstarved = p99(bareUs, part.from, part.to, true);
      const std::string at = std::string(part.name) + "@";
      state.counters[at + "save_p99_us"] = save;
      state.counters[at + "bare_p99_us"] = base;
      state.counters[at + "cpu_ms"] = cpu / 1e3;
      state.counters[at + "runnable_ms"] = runnable / 1e3;
      state.counters[at + "longest_runnable_ms"] = longest / 1e3;
      state.counters[at + "faults"] = faults;
      state.counters[at + "starved_blocks_pct"] = partBlocks > 0 ? starvedBlocks / partBlocks * 100 : 0;
      state.counters[at + "ratio_unstarved"] = baseUnstarved > 0 ? saveUnstarved / baseUnstarved : 0;
    }
    state.counters["lost"] = double(lost);
  }
  state.SetLabel(busy ? "SaveToFile p99 against a bare ring with the same queue protocol, busy disk"
                      : "SaveToFile p99 against a bare ring with the same queue protocol, idle disk");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SaveToFileFromTheFirstSample)
    ->Args({15, 0})
    ->Args({15, 1})
    ->ArgNames({"seconds", "busy_disk"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
