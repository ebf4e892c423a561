// Completing a recording that a crash interrupted: an hour of eight channels at 5 kHz (factor
// 10, a pause every ten minutes) left as a killed recorder leaves it (journal, level files
// without a table, the mark), completed with a cold page cache; the same for ten seconds in the
// same run, to show that the time does not grow with the length. Also the look for interrupted
// recordings through an archive of 5,000 experiments.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "archive/direct_access.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/interrupted_recording.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 8;
constexpr int kRate = 5000;
constexpr int32_t kFactor = 10;
const uint8_t kKinds[8] = {1, 1, 1, 1, 1, 1, 2, 2};

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "recovery-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path = pattern;
    setenv("XDG_DOCUMENTS_DIR", pattern.c_str(), 1);  // the debug log
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An experiment of `seconds` as a recorder killed at its end leaves it: per channel a journal
// with the fragments before the last pause, the level files up to the last checkpoint, no table;
// the mark and GlobalParametrs. Returns the experiment folder.
fs::path CrashedExperiment(const fs::path& root, int number, int64_t seconds) {
  const double day = archive::DateOf(archive::NowDateTime());
  const fs::path folder = archive::ResolveArchivePath(root, archive::ExperimentRelativePath(day, number));
  fs::create_directories(folder);
  GlobalParametrs g;
  g.KolKan = kChannels;
  g.KUZ = kFactor;
  const GlobalParametrsImage image = SerializeGlobalParametrs(g);
  std::FILE* f = std::fopen((folder / experiment_files::kGlobalParametrs).c_str(), "wb");
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);
  ExperimentInfo info;
  info.Date = day;
  info.LocalNumber = number;
  info.PreciseTime = archive::NowDateTime();
  archive::SetRelativePath(info, archive::ExperimentRelativePath(day, number));
  archive::SetExperimentName(info, "Час");
  const std::string mark = recording_mark::MarkText(info);
  f = std::fopen((folder / recording_mark::kFileName).c_str(), "wb");
  std::fwrite(mark.data(), 1, mark.size(), f);
  std::fclose(f);

  std::vector<std::thread> writers;
  for (int c = 1; c <= kChannels; ++c) {
    writers.emplace_back([&, c] {
      const fs::path channel = folder / archive::AdapterFolderName(c);
      fs::create_directories(channel);
      TDirectAccess writer(c, 0.0);
      if (writer.Open(false, kFactor, channel.string(), 8, kKinds) != 0) abort();
      writer.StartJournal();
      SampleRecord s;
      for (int64_t i = 0; i < int64_t(kRate) * seconds; ++i) {
        s.Time = double(i) / kRate;
        if (i > 0 && i % (int64_t(kRate) * 600) == 0) {
          writer.Break(12);
          writer.Recovery();
        }
        for (int j = 0; j < 8; ++j) s.SetValue(j, float(i % 977) + float(j));
        writer.AddRecord(s);
      }
      writer.Checkpoint();
      // The process dies here: no Close, no table.
    });
  }
  for (auto& t : writers) t.join();
  return folder;
}

// Flushes the files and drops them from the page cache, as after a power cut and a new start.
void DropCaches(const fs::path& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

double CompleteMs(const fs::path& root) {
  const auto t0 = Clock::now();
  const std::vector<ExperimentCompletion> done = CompleteInterruptedExperiments(root);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (done.size() != 1 || done[0].status != ExperimentCompletion::Status::kCompleted ||
      !done[0].problem.empty())
    abort();
  return ms;
}

// Args: seconds of the long experiment.
void BM_CompleteInterruptedRecording(benchmark::State& state) {
  const int64_t seconds = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder shortRoot, longRoot;
    const fs::path shortOne = CrashedExperiment(shortRoot.path, 1, 10);
    const fs::path longOne = CrashedExperiment(longRoot.path, 1, seconds);
    uint64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(longOne))
      if (e.is_regular_file()) bytes += e.file_size();
    DropCaches(shortOne);
    DropCaches(longOne);
    state.ResumeTiming();
    const double shortMs = CompleteMs(shortRoot.path);
    const double longMs = CompleteMs(longRoot.path);
    state.counters["ten_seconds_ms"] = shortMs;
    state.counters["long_ms"] = longMs;
    state.counters["long_over_ten_seconds"] = shortMs > 0 ? longMs / shortMs : 0;
    state.counters["long_files_MB"] = double(bytes) / 1e6;
  }
}
BENCHMARK(BM_CompleteInterruptedRecording)
    ->Arg(3600)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The look through an archive of 5,000 experiments (a hundred days of fifty) for marks, none
// found: what each start of the measuring program and each listing in the review program adds.
void BM_FindInterruptedRecordings(benchmark::State& state) {
  TempFolder root;
  const double first = archive::DateOf(archive::NowDateTime()) - 100;
  for (int d = 0; d < 100; ++d)
    for (int n = 1; n <= 50; ++n)
      fs::create_directories(
          archive::ResolveArchivePath(root.path, archive::ExperimentRelativePath(first + d, n)) / "Adapter1");
  for (auto _ : state) benchmark::DoNotOptimize(FindInterruptedExperiments(root.path));
}
BENCHMARK(BM_FindInterruptedRecordings)->Unit(benchmark::kMillisecond);

}  // namespace
