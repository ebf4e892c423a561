// Channel-file reader: finding a time in a one-hour, 5 kHz recording on each level.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>

#include "archive/direct_access.h"

namespace {

constexpr int kRate = 5000;
constexpr int kSeconds = 3600;
constexpr int32_t kFactor = 10;
const uint8_t kKinds[8] = {1, 1, 1, 1, 1, 1, 2, 2};

// The real files, counting block reads.
class CountingIo final : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t off) override {
    // Counts calls, whatever their size or result, so a failed read is included.
    ++reads;
    return archive::PosixArchiveFileIo().ReadAt(fd, b, n, off);
  }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t off) override {
    return archive::PosixArchiveFileIo().WriteAt(fd, b, n, off);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }
  int64_t reads = 0;
};

// One hour at 5 kHz with a pause of 2 s every ten minutes (six fragments), written once and
// removed at exit.
struct TempFolder {
  std::filesystem::path path;
  ~TempFolder() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The recording is made on the first call and shared by the later ones, so the level benchmarks
// search the same files and the long write happens once.
const std::filesystem::path& Recording() {
  static const TempFolder folder{[] {
    std::string pattern = (std::filesystem::temp_directory_path() / "archive-reader-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    TDirectAccess writer(1, 0.0);
    if (writer.Open(false, kFactor, pattern, 8, kKinds) != 0) abort();
    SampleRecord s;
    for (int64_t i = 0; i < int64_t(kRate) * kSeconds; ++i) {
      s.Time = double(i) / kRate;
      // The first pause comes at i = 3,000,000 (600 s): i moves on by 10,000 and the next sample
      // is stamped 602 s. Multiples up to 3,000 s give five pauses.
      if (i > 0 && i % (int64_t(kRate) * 600) == 0) {
        writer.Break(12);
        writer.Recovery();
        i += 2 * kRate;
        s.Time = double(i) / kRate;
      }
      for (int j = 0; j < 8; ++j) s.SetValue(j, float(i % 977) + float(j));
      writer.AddRecord(s);
    }
    writer.Close(double(kSeconds));
    return std::filesystem::path(pattern);
  }()};
  return folder.path;
}

void BM_FindTime(benchmark::State& state) {
  const int level = int(state.range(0));
  CountingIo io;
  TDirectAccess reader(1, 0.0, &io);
  if (reader.Open(true, kFactor, Recording().string(), 0, nullptr) != 0) abort();
  // The fixed seed gives each run the same sequence of times; some of them fall inside the pauses.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> time(0.0, double(kSeconds));
  // Taken after Open, so that the reads made while opening are not charged to the searches.
  const int64_t readsBefore = io.reads;
  int32_t number = 0;
  bool inGap = false;
  for (auto _ : state) {
    const int32_t rc = reader.FindRandomTimeInFile(level, time(random), number, inGap);
    if (rc > 2) abort();
    benchmark::DoNotOptimize(number);
  }
  state.counters["reads_per_search"] = double(io.reads - readsBefore) / double(state.iterations());
  // Rounds up to whole blocks of 100 records: 250 records give (250 + 99) / 100 = 3.
  state.counters["blocks_in_level"] = double((reader.RecordsPerLevel(level) + 99) / 100);
  reader.Close(0);
}
BENCHMARK(BM_FindTime)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

}  // namespace
