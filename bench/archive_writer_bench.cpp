// Channel-file writer: throughput against real time and against writing the same bytes raw, and
// the latency of single AddRecord calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "archive/direct_access.h"
#include "bench/bench_report.h"

namespace {

constexpr int kChannels = 8;
constexpr int kRate = 5000;  // samples per second and channel
constexpr int kValues = 8;
constexpr int kRing = 512;  // samples made ahead per channel
const uint8_t kKinds[kValues] = {1, 1, 1, 1, 1, 1, 2, 2};

using Clock = std::chrono::steady_clock;

std::filesystem::path MakeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "archive-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  return pattern;
}

SampleRecord MakeSample(int64_t i, int channel) {
  SampleRecord s;
  s.Time = double(i) / kRate;
  for (int j = 0; j < kValues; ++j) s.SetValue(j, float((i * 7 + j * 13 + channel) % 1000) * 0.01f);
  s.Values[7] = uint32_t(i);
  return s;
}

// The real files, noting every write so that the same writes can be replayed raw.
class NotingIo final : public archive::ArchiveFileIo {
 public:
  struct Write {
    int file;
    uint32_t size;
    uint64_t offset;
  };
  NotingIo() { writes.reserve(1 << 20); }
  int Open(const std::string& path, bool forWriting) override {
    const int fd = archive::PosixArchiveFileIo().Open(path, forWriting);
    if (fd >= 0) {
      if (fileOf.size() <= size_t(fd)) fileOf.resize(size_t(fd) + 1, -1);
      fileOf[size_t(fd)] = files++;
    }
    return fd;
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override {
    return archive::PosixArchiveFileIo().ReadAt(fd, b, n, off);
  }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    writes.push_back(Write{fileOf[size_t(fd)], uint32_t(n), off});
    return archive::PosixArchiveFileIo().WriteAt(fd, b, n, off);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }

  std::vector<int> fileOf;
  int files = 0;
  std::vector<Write> writes;
};

// The same writes, in the same order, done with pwrite alone into files of their own.
double RawWriteSeconds(const std::filesystem::path& folder, const NotingIo& noted) {
  std::vector<uint8_t> block(archive::kMaxBlockSize, 0x5A);
  const auto start = Clock::now();
  std::vector<int> fds;
  for (int f = 0; f < noted.files; ++f) {
    fds.push_back(::open((folder / ("raw" + std::to_string(f))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  }
  for (const NotingIo::Write& w : noted.writes) {
    if (::pwrite(fds[size_t(w.file)], block.data(), w.size, off_t(w.offset)) != ssize_t(w.size)) abort();
  }
  for (int fd : fds) ::close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Eight channels of 5,000 samples/s x 8 values, all on this one thread, for `seconds` of data.
void BM_EightChannelsOnOneCore(benchmark::State& state) {
  const int32_t factor = int32_t(state.range(0));
  const int seconds = int(state.range(1));
  const std::filesystem::path root = MakeTempFolder();
  double writerSeconds = 0, rawSeconds = 0;
  std::vector<double> ratios;  // each iteration's writer against its raw replay, run right after it
  for (auto _ : state) {
    NotingIo io;
    std::vector<std::unique_ptr<TDirectAccess>> writers;
    for (int c = 0; c < kChannels; ++c) {
      const auto folder = root / ("Adapter" + std::to_string(c + 1));
      std::filesystem::create_directories(folder);
      writers.push_back(std::make_unique<TDirectAccess>(c + 1, 0.0, &io));
      if (writers.back()->Open(false, factor, folder.string(), kValues, kKinds) != 0) abort();
    }
    // Samples made beforehand and replayed with running times; a small ring, as samples arrive
    // hot from the decoder.
    std::vector<std::vector<SampleRecord>> second(kChannels);
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < kRing; ++i) second[size_t(c)].push_back(MakeSample(i, c));
    }
    const auto start = Clock::now();
    for (int64_t i = 0; i < int64_t(seconds) * kRate; ++i) {
      for (int c = 0; c < kChannels; ++c) {
        SampleRecord& s = second[size_t(c)][size_t(i % kRing)];
        s.Time = double(i) / kRate;
        writers[size_t(c)]->AddRecord(s);
      }
    }
    for (auto& w : writers) w->Close(double(seconds));
    const double writer = std::chrono::duration<double>(Clock::now() - start).count();
    const double raw = RawWriteSeconds(root, io);
    writerSeconds += writer;
    rawSeconds += raw;
    ratios.push_back(writer / raw);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  const double iterations = double(state.iterations());
  state.counters["x_realtime"] = seconds * iterations / writerSeconds;
  state.counters["writer_ms"] = writerSeconds / iterations * 1e3;
  state.counters["raw_pwrite_ms"] = rawSeconds / iterations * 1e3;
  benchsupport::ReportRatio(state, "", benchsupport::Median(ratios));
  state.SetLabel(factor == 1
                     ? "8 channels' channel files (factor 1) against the same writes raw with pwrite"
                     : "8 channels' channel files (factor 10) against the same writes raw with pwrite");
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_EightChannelsOnOneCore)
    ->Args({1, 10})
    ->Args({10, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The slowest single calls, block writes included.
void BM_AddRecordLatency(benchmark::State& state) {
  const int32_t factor = int32_t(state.range(0));
  const int64_t count = 60 * kRate;  // one minute of one channel
  const std::filesystem::path root = MakeTempFolder();
  std::vector<double> us(static_cast<size_t>(count));
  double p99 = 0, p999 = 0, worst = 0, over100 = 0;
  for (auto _ : state) {
    TDirectAccess writer(1, 0.0);
    if (writer.Open(false, factor, root.string(), kValues, kKinds) != 0) abort();
    for (int64_t i = 0; i < count; ++i) {
      const SampleRecord s = MakeSample(i, 0);
      const auto start = Clock::now();
      writer.AddRecord(s);
      us[size_t(i)] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    writer.Close(60);
    over100 += double(std::count_if(us.begin(), us.end(), [](double v) { return v > 100; }));
    std::sort(us.begin(), us.end());
    p99 = std::max(p99, us[size_t(count * 99 / 100)]);
    p999 = std::max(p999, us[size_t(count * 999 / 1000)]);
    worst = std::max(worst, us.back());
  }
  state.counters["p99_us"] = p99;
  state.counters["p99.9_us"] = p999;
  state.counters["max_us"] = worst;
  state.counters["calls_over_100us"] = over100 / double(state.iterations());
  state.counters["period_us"] = 1e6 / kRate;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AddRecordLatency)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
