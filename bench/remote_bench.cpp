// Eight remote channels at averaging factor 1 over the loopback: eight served simulated channels,
// each in a process of its own (remote_serve), and the eight remote decoders in this process.
// Reported per received sample: this process's CPU (client_cpu_us_per_sample) beside the server
// processes' CPU (server_cpu_us_per_sample) over the same seconds; and the delay from the push of
// a packet to the listener's call for its last record (delay_median_ms, delay_p99_ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_listener.h"
#include "bench_cpu.h"
#include "decoders/decoder.h"
#include "decoders/remote/decoder_remote.h"
#include "devicesim/remote_serve_process.h"
#include "platform/sync.h"

namespace {

// Measures what receiving eight remote channels costs and how late their records arrive. Each
// iteration starts eight server processes on one port base, connects a decoder to each, attaches a
// DelayListener to every decoder and waits for the streams to run. Sample counts and CPU times are
// read before and after a ten-second sleep, and their differences give the per-sample figures. The
// listeners keep counts and delays behind a mutex, because records arrive while the benchmark
// thread polls them.
constexpr int kChannels = 8;

// Keeps, for every run of 64 records (one packet at factor 1), the smallest delay between the
// record's time and its arrival: that of the packet's last record.
class DelayListener : public benchsupport::DataListener {
 public:
  explicit DelayListener(TDecoder* d) : decoder_(d) {}
  // Runs are counted from the listener's first record, measuring or not, so they match the packets
  // as long as these are full. If a run saw delays of 14, 9 and 2 ms, the 2 ms is kept.
  void ReceiveData(DecoderDataRecord* record) override {
    double now = 0;
    decoder_->GetComputerTime(now);
    const double delay = now - record->Time;
    std::lock_guard lock(mutex_);
    ++count_;
    best_ = std::min(best_, delay);
    if (count_ % kPushMaxRecords == 0) {
      // The minimum is reset even when the run is not kept, so a delay from before the measurement
      // reaches at most the run in progress when it starts.
      if (measuring_) delays_.push_back(best_);
      best_ = 1e9;
    }
  }

  uint64_t Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void Measure(bool on) {
    std::lock_guard lock(mutex_);
    measuring_ = on;
  }
  std::vector<double> Delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  TDecoder* decoder_;
  std::mutex mutex_;
  uint64_t count_ = 0;
  // Start value of a minimum, in seconds; the first record of a run replaces it.
  double best_ = 1e9;
  bool measuring_ = false;
  std::vector<double> delays_;
};

// CPU seconds of another process (user + system).
double ProcessCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  // The process name in field 2 is in parentheses and may itself contain spaces or ')', so the
  // count starts after the last ')'. Skipping that bracket and the space makes the next word field
  // 3.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    // User time is field 14 and system time field 15, both in clock ticks: 150 and 50 at 100 ticks
    // per second make 2 s.
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Works on a copy because it sorts. The rank is rounded down: 200 values at p = 0.99 give 197.01,
// hence the element at index 197.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_EightRemoteChannels(benchmark::State& state) {
  std::mt19937 random(std::random_device{}());
  for (auto _ : state) {
    std::vector<std::unique_ptr<devicesim::RemoteServeProcess>> servers;
    uint32_t base = 0;
    // All servers must come up on the same base. One failed start ends the attempt, and the next
    // one destroys the servers already started and draws a new base from 20000 to 59999.
    for (int attempt = 0; attempt < 20 && servers.size() < kChannels; ++attempt) {
      servers.clear();
      base = 20000 + static_cast<uint32_t>(random() % 40000);
      for (int k = 1; k <= kChannels; ++k) {
        auto s = std::make_unique<devicesim::RemoteServeProcess>(REMOTE_SERVE_PATH);
        if (!s->Start(base, k)) break;
        servers.push_back(std::move(s));
      }
    }
    if (servers.size() < kChannels) {
      state.SkipWithError("no free ports for the servers");
      return;
    }
    // Sized in full before the loop, so the element addresses passed to the decoders stay valid.
    std::vector<DecoderParams> params(kChannels);
    std::vector<std::unique_ptr<TDecoder>> clients;
    std::vector<std::unique_ptr<DelayListener>> listeners;
    for (int k = 0; k < kChannels; ++k) {
      params[static_cast<size_t>(k)].AveragingFactor = 1;
      clients.push_back(CreateRemoteDecoder(static_cast<uint32_t>(k + 1), static_cast<uint8_t>(k + 1), base,
                                            "127.0.0.1", 0, &params[static_cast<size_t>(k)]));
      listeners.push_back(std::make_unique<DelayListener>(clients.back().get()));
      uint32_t connected = 0;
      clients.back()->AddListener(listeners.back().get(), connected);
      clients.back()->Open(platform::PerformanceCounter(), 1);
    }
    // Until every channel streams, then a settling second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The slowest channel decides when the wait ends; the deadline ends only the wait, and the
    // measurement follows either way.
    while (std::chrono::steady_clock::now() < until &&
           std::any_of(listeners.begin(), listeners.end(), [](auto& l) { return l->Count() < 5000; }))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto total = [&] {
      uint64_t n = 0;
      for (auto& l : listeners) n += l->Count();
      return n;
    };
    const auto serverCpu = [&] {
      double s = 0;
      for (auto& p : servers) s += ProcessCpu(p->pid());
      return s;
    };
    for (auto& l : listeners) l->Measure(true);
    const uint64_t samples0 = total();
    const double client0 = benchsupport::ProcessCpuSeconds();
    const double server0 = serverCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t samples = total() - samples0;
    const double client = benchsupport::ProcessCpuSeconds() - client0;
    const double server = serverCpu() - server0;
    for (auto& l : listeners) l->Measure(false);

    std::vector<double> delays;
    for (auto& l : listeners) {
      const std::vector<double> d = l->Delays();
      delays.insert(delays.end(), d.begin(), d.end());
    }
    for (auto& c : clients) c->Close();
    // The listeners were declared after the decoders and would be destroyed first at the end of
    // the iteration, so the decoders are destroyed here while the listeners they were given still
    // exist.
    clients.clear();

    // At least 1, so a run without samples does not divide by zero. With 400,000 samples, 0.8 s of
    // CPU is 2 us per sample.
    const double n = static_cast<double>(std::max<uint64_t>(samples, 1));
    state.counters["samples_per_s"] = static_cast<double>(samples) / seconds;
    state.counters["client_cpu_us_per_sample"] = client / n * 1e6;
    state.counters["server_cpu_us_per_sample"] = server / n * 1e6;
    state.counters["delay_median_ms"] = Percentile(delays, 0.5) * 1e3;
    state.counters["delay_p99_ms"] = Percentile(delays, 0.99) * 1e3;
  }
}
BENCHMARK(BM_EightRemoteChannels)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
