// Catalog index: listing an archive of thousands of experiments the way the browser does (all
// sections, then each section's keys and values), and adding one entry to such an index.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "archive/archive_contents.h"
#include "archive/date_time.h"

namespace {

std::filesystem::path MakeArchive(int experiments) {
  std::string pattern = (std::filesystem::temp_directory_path() / "archive-contents-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  TIniFile ini(std::filesystem::path(pattern) / "Contents.ini");
  double day = 0;
  archive::TryEncodeDate(2020, 1, 1, day);
  for (int i = 0; i < experiments; ++i) {
    const double date = day + i / 20;
    const std::string section = archive::ExperimentRelativePath(date, i % 20 + 1);
    ini.WriteString(section, "Date", DateTimeToDateWithDots(date));
    ini.WriteInteger(section, "LocalNumber", i % 20 + 1);
    ini.WriteString(section, "TimeStart", "10:00:00");
    ini.WriteString(section, "TimeStop", "10:30:00");
    ini.WriteString(section, "ExperimentName", "Испытание номер " + std::to_string(i));
    ini.WriteFloat(section, "PreciseTime", date + 0.4166, ',');
  }
  if (ini.Save() != 0) abort();
  return pattern;
}

void ListAll(TArchiveContents& contents) {
  std::vector<std::string> sections, keys;
  contents.ReadSections(sections);
  for (const std::string& section : sections) {
    contents.ReadSection(section, keys);
    for (const std::string& key : keys) benchmark::DoNotOptimize(contents.ReadString(section, key, " "));
  }
}

// A fresh catalog object each time: the index is parsed once per listing.
void BM_ListArchive(benchmark::State& state) {
  const std::filesystem::path root = MakeArchive(int(state.range(0)));
  for (auto _ : state) {
    TArchiveContents contents(root.string());
    ListAll(contents);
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
