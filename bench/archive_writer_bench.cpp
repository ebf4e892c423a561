// Channel-file writer: throughput against real time and against a plain loop that averages,
// encodes and writes the same files, and the latency of single AddRecord calls.
//
// BM_EightChannelsOnOneCore replays eight channels of 5,000 samples/s x 8 values on one thread
// into eight writers (Open, every AddRecord, Close: nine files per channel made, written and
// closed), against the plainest loop that averages and encodes the same records, pwrites the
// same blocks to the same files and writes the same fragment table at the end. Both run once
// first and every file of the two is compared byte for byte: a difference fails the benchmark
// before anything is timed. Then the two run in turn, ten times each; the rows are the median of
// the rounds' ratios of wall time and of this thread's CPU time (the writes' system time
// included). Each factor replays enough data for 50,000 level-0 records per channel (10 s at
// factor 1, 100 s at factor 10), so that a side is the sustained averaging, encoding and writing
// of a recording: at factor 10, ten seconds made sides of about 10 ms, in which the opening of
// the files (some 2 ms more for the writer: its locks and case-blind name look-ups) and a
// scheduler's slice or two on a shared machine weighed as much as the samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "archive/level_format.h"
#include "bench/bench_cpu.h"
#include "bench/bench_report.h"

namespace {

constexpr int kChannels = 8;
constexpr int kRate = 5000;  // samples per second and channel
constexpr int kValues = 8;
constexpr int kRing = 512;  // samples made ahead per channel
const uint8_t kKinds[kValues] = {1, 1, 1, 1, 1, 1, 2, 2};

constexpr int kRounds = 10;   // alternated rounds of the writer and its baseline
constexpr double kAim = 1.5;  // the writer's cost over the plain loop's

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

// The plainest writer of the same files: per level a row of sums, a record formed into a block
// buffer when its group is full, and one pwrite per full block; at the end, as a recording's stop
// does, each level's partial group becomes its last record, each partial block is written, and
// the fragment table of the one fragment is written in one piece ("BreakTable"). The same
// averaging (level 0 by the factor, every further level by 2, raw components taken from the
// group's last sample), the same record times (a level's record is at the first sample of its
// group), the same record and block layout and the same table: the same bytes on disk, checked
// before timing. No journal, locks, case-blind look-ups or checks.
class PlainChannelWriter {
 public:
  PlainChannelWriter(const std::filesystem::path& folder, int32_t factor) {
    for (int k = 0; k < archive::kLevelCount; ++k) {
      Level& level = levels_[size_t(k)];
      level.factor = k == 0 ? factor : 2;
      level.fd = ::open((folder / ("Level" + std::to_string(k))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (level.fd < 0) abort();
      level.block.assign(kBlockSize, 0);
    }
    tableFd_ = ::open((folder / "BreakTable").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (tableFd_ < 0) abort();
  }
  ~PlainChannelWriter() {
    for (Level& level : levels_) ::close(level.fd);
    ::close(tableFd_);
  }
  PlainChannelWriter(const PlainChannelWriter&) = delete;
  PlainChannelWriter& operator=(const PlainChannelWriter&) = delete;

  void Add(const SampleRecord& s) {
    if (samples_++ == 0) {
      firstTime_ = s.Time;
    } else {
      intervalSum_ += s.Time - lastTime_;
    }
    lastTime_ = s.Time;
    // A level's group starts with the sample that starts the groups of every level below it.
    for (int k = 0; k < archive::kLevelCount && levels_[size_t(k)].count == 0; ++k)
      levels_[size_t(k)].start = s.Time;
    Level& first = levels_[0];
    for (int j = 0; j < kValues; ++j) {
      if (kKinds[j] == archive::kRawComponentKind) {
        first.raw[size_t(j)] = s.Values[size_t(j)];
      } else {
        first.sum[size_t(j)] += s.Value(j);
      }
    }
    ++first.count;
    for (int k = 0; k < archive::kLevelCount && levels_[size_t(k)].count == levels_[size_t(k)].factor; ++k) {
      Form(k);
    }
  }

  // The end of the recording at endTime: the partial groups and blocks, then the table.
  void Close(double endTime) {
    archive::FragmentTable table;
    BreakRecord& f = table.Fragments[0];
    f.FragmentStart = firstTime_;
    f.FragmentEnd = lastTime_;
    for (int k = 0; k < archive::kLevelCount; ++k) {
      Level& level = levels_[size_t(k)];
      if (level.count > 0) Form(k);
      uint32_t last = kBlockSize;
      if (level.records > 0) {
        last = 4 + level.records * kRecordSize;
        WriteBlock(level, last);
      }
      f.BlockSize[size_t(k)] = kBlockSize;
      f.LastBlockOffset[size_t(k)] = level.offset - last;
      f.LastBlockSize[size_t(k)] = last;
      f.LastRecord[size_t(k)] = level.number - 1;
      f.BlocksWritten[size_t(k)] = level.blocks;
      table.Header.RecordsPerLevel[size_t(k)] = uint32_t(level.number);
    }
    table.Header.ComponentCount = kValues;
    std::copy(std::begin(kKinds), std::end(kKinds), table.Header.ComponentKinds.begin());
    table.Header.EndTime = endTime;
    table.Header.MeanSamplePeriod = samples_ > 1 ? intervalSum_ / double(samples_ - 1) : 0.0;
    table.Header.FragmentCount = 1;
    const std::vector<uint8_t> bytes = archive::EncodeBreakTable(table);
    if (::pwrite(tableFd_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) abort();
  }

 private:
  static constexpr uint32_t kRecordSize = archive::RecordSizeFor(kValues);
  static constexpr uint32_t kBlockSize = archive::BlockSizeFor(kRecordSize);
  struct Level {
    int fd = -1;
    int32_t factor = 1, count = 0, number = 0;
    uint32_t records = 0, blocks = 0;
    uint64_t offset = 0;
    double start = 0;
    std::array<float, kValues> sum{};
    std::array<uint32_t, kValues> raw{};
    std::vector<uint8_t> block;
  };

  void Form(int k) {
    Level& level = levels_[size_t(k)];
    uint8_t* rec = level.block.data() + 4 + level.records * kRecordSize;
    archive::PutF64(rec, level.start);
    Level* up = k + 1 < archive::kLevelCount ? &levels_[size_t(k + 1)] : nullptr;
    for (int j = 0; j < kValues; ++j) {
      if (kKinds[j] == archive::kRawComponentKind) {
        archive::PutU32(rec + 8 + 4 * j, level.raw[size_t(j)]);
        if (up != nullptr) up->raw[size_t(j)] = level.raw[size_t(j)];
      } else {
        const float mean = level.sum[size_t(j)] / float(level.count);
        archive::PutF32(rec + 8 + 4 * j, mean);
        if (up != nullptr) up->sum[size_t(j)] += mean;
        level.sum[size_t(j)] = 0;
      }
    }
    archive::PutI32(rec + 8 + 4 * kValues, level.number++);
    if (up != nullptr) ++up->count;
    level.count = 0;
    if (++level.records == uint32_t(archive::kRecordsPerBlock)) WriteBlock(level, kBlockSize);
  }

  void WriteBlock(Level& level, uint32_t size) {
    archive::PutU32(level.block.data(), level.records * kRecordSize);
    if (::pwrite(level.fd, level.block.data(), size, off_t(level.offset)) != ssize_t(size)) abort();
    level.offset += size;
    level.records = 0;
    ++level.blocks;
  }

  std::array<Level, archive::kLevelCount> levels_;
  int tableFd_ = -1;
  int64_t samples_ = 0;
  double firstTime_ = 0, lastTime_ = 0, intervalSum_ = 0;
};

// The first difference between the files of two folders (each file of either, by name and
// bytes); empty when they hold the same files with the same bytes.
std::string FirstDifference(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::set<std::filesystem::path> names;
  for (const std::filesystem::path& folder : {a, b})
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      if (e.is_regular_file()) names.insert(std::filesystem::relative(e.path(), folder));
  auto bytesOf = [](const std::filesystem::path& p, bool& there) {
    std::ifstream in(p, std::ios::binary);
    there = bool(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const std::filesystem::path& name : names) {
    bool inA = false, inB = false;
    const std::string x = bytesOf(a / name, inA), y = bytesOf(b / name, inB);
    if (!inA || !inB) return name.string() + " is written by one side only";
    if (x == y) continue;
    const auto at = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    return name.string() + " differs from byte " + std::to_string(at.first - x.begin()) + " (sizes " +
           std::to_string(x.size()) + " and " + std::to_string(y.size()) + ")";
  }
  return {};
}

// Eight channels' samples, made beforehand in a small ring (as samples arrive hot from the
// decoder) and replayed with running times into add(channel, sample), all on this one thread.
template <typename Add>
void ReplayEightChannels(int seconds, std::vector<std::vector<SampleRecord>>& ring, Add&& add) {
  for (int64_t i = 0; i < int64_t(seconds) * kRate; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      SampleRecord& s = ring[size_t(c)][size_t(i % kRing)];
      s.Time = double(i) / kRate;
      add(c, s);
    }
  }
}

// Eight channels of 5,000 samples/s x 8 values, all on this one thread, for `seconds` of data:
// the channel-file writer against the plainest writer of the same files, in alternated rounds,
// both as wall time and as this thread's CPU time (the writes' system time included).
void BM_EightChannelsOnOneCore(benchmark::State& state) {
  const int32_t factor = int32_t(state.range(0));
  const int seconds = int(state.range(1));
  const benchsupport::TempFolder root("archive-bench-");
  std::vector<std::vector<SampleRecord>> ring(kChannels);
  for (int c = 0; c < kChannels; ++c) {
    for (int i = 0; i < kRing; ++i) ring[size_t(c)].push_back(MakeSample(i, c));
  }
  // Each side writes below a folder of its own, emptied before each of its runs.
  auto measure = [&](const char* side, auto&& body) {
    const std::filesystem::path folder = root.Path() / side;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const double c0 = benchsupport::ThreadCpuSeconds();
    const auto t0 = Clock::now();
    body(folder);
    return benchsupport::WallAndCpu{std::chrono::duration<double>(Clock::now() - t0).count(),
                                    benchsupport::ThreadCpuSeconds() - c0};
  };
  auto writer = [&] {
    return measure("writer", [&](const std::filesystem::path& folder) {
      std::vector<std::unique_ptr<TDirectAccess>> writers;
      for (int c = 0; c < kChannels; ++c) {
        const auto channelFolder = folder / ("Adapter" + std::to_string(c + 1));
        std::filesystem::create_directories(channelFolder);
        writers.push_back(std::make_unique<TDirectAccess>(c + 1, 0.0));
        if (writers.back()->Open(false, factor, channelFolder.string(), kValues, kKinds) != 0) abort();
      }
      ReplayEightChannels(seconds, ring,
                          [&](int c, const SampleRecord& s) { writers[size_t(c)]->AddRecord(s); });
      for (auto& w : writers) w->Close(double(seconds));
    });
  };
  auto plain = [&] {
    return measure("plain", [&](const std::filesystem::path& folder) {
      std::vector<std::unique_ptr<PlainChannelWriter>> writers;
      for (int c = 0; c < kChannels; ++c) {
        const auto channelFolder = folder / ("Adapter" + std::to_string(c + 1));
        std::filesystem::create_directories(channelFolder);
        writers.push_back(std::make_unique<PlainChannelWriter>(channelFolder, factor));
      }
      ReplayEightChannels(seconds, ring, [&](int c, const SampleRecord& s) { writers[size_t(c)]->Add(s); });
      for (auto& w : writers) w->Close(double(seconds));
    });
  };
  // Both sides once before the rounds (the page cache and the allocator see each), and their
  // files compared: the rounds time the same work or none.
  writer();
  plain();
  if (const std::string difference = FirstDifference(root.Path() / "writer", root.Path() / "plain");
      !difference.empty()) {
    state.SkipWithError(("the plain loop's files differ from the writer's: " + difference).c_str());
    return;
  }
  for (auto _ : state) {
    const benchsupport::AlternatedWallAndCpu a = benchsupport::AlternateWallAndCpu(kRounds, plain, writer);
    state.counters["x_realtime"] = seconds / a.wall.cost;
    state.counters["writer_ms"] = a.wall.cost * 1e3;
    state.counters["plain_ms"] = a.wall.baselineCost * 1e3;
    state.counters["writer_cpu_ms"] = a.cpu.cost * 1e3;
    state.counters["plain_cpu_ms"] = a.cpu.baselineCost * 1e3;
    benchsupport::ReportRatio(state, "", a.wall.ratio, kAim);
    benchsupport::ReportRatio(state, "cpu", a.cpu.ratio, kAim);
  }
  state.SetLabel(factor == 1
                     ? "8 channels' channel files (factor 1) against a plain loop writing the same files"
                     : "8 channels' channel files (factor 10) against a plain loop writing the same files");
}
// {factor, seconds of data}: 50,000 level-0 records per channel at either factor.
BENCHMARK(BM_EightChannelsOnOneCore)
    ->Args({1, 10})
    ->Args({10, 100})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
