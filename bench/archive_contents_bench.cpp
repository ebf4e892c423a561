// Catalog index: listing an archive of thousands of experiments the way the browser does (all
// sections, then each section's keys and values), and adding one entry to such an index.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "bench/bench_archive_index.h"

namespace {

std::filesystem::path MakeArchive(int experiments) {
  return benchsupport::MakeArchiveIndex("archive-contents-bench", experiments, [](int i) { return i; });
}

// A fresh catalog object each time: the index is parsed once per listing.
void BM_ListArchive(benchmark::State& state) {
  const std::filesystem::path root = MakeArchive(int(state.range(0)));
  for (auto _ : state) {
    TArchiveContents contents(root.string());
    benchsupport::ListArchiveIndex(contents);
  }
  state.counters["experiments"] = double(state.range(0));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ListArchive)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Adding one entry: lock, read afresh, change, write a temporary file, rename.
void BM_AddExperiment(benchmark::State& state) {
  const std::filesystem::path root = MakeArchive(int(state.range(0)));
  TArchiveContents contents(root.string());
  ExperimentInfo info;
  info.Date = 46027;
  info.LocalNumber = 1;
  archive::SetRelativePath(info, "JAN-26\\D05\\Experiment.001");
  archive::SetExperimentName(info, "Проба");
  for (auto _ : state) {
    if (contents.AddExperiment(info) != 0) abort();
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_AddExperiment)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
