// The archive browser on a 5,000-entry index: the picker's full listing (catalog read and rows
// filled) against the core listing of the same index, alternated in one run, and a sort of those
// rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "archive/ui/archive_service.h"
#include "bench/bench_archive_index.h"
#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "tools/archive_picker.h"

namespace {

struct Archive {
  std::filesystem::path root;
  explicit Archive(int experiments)
      : root(benchsupport::MakeArchiveIndex("archive-ui-bench", experiments,
                                            [experiments](int i) { return (i * 7919) % experiments; })) {
    // The history files go below this folder, not the user's Documents.
    setenv("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
  }
  ~Archive() { std::filesystem::remove_all(root); }
};

constexpr int kEntries = 5000;

// The core listing the browser's way: a fresh catalog object, every section's keys and values.
void CoreListing(const Archive& archive) {
  TArchiveContents contents(archive.root.string());
  benchsupport::ListArchiveIndex(contents);
}

// From the picker's show to its filled list (open the catalog, create the columns, fill the rows)
// against the core listing of the same index, the two in turn; the costs are the process's CPU time
// (the browser reads the catalog on its runner and fills the list on the GUI thread), nothing else
// running meanwhile.
void BM_PickerListingAgainstCore(benchmark::State& state) {
  BenchApplication();
  Archive archive(kEntries);
  TRArchiveService frame;
  frame.resize(600, 500);
  auto timed = [](auto&& f) {
    const double t0 = benchsupport::ProcessCpuSeconds();
    f();
    return benchsupport::ProcessCpuSeconds() - t0;
  };
  for (auto _ : state) {
    const benchsupport::Alternated a = benchsupport::Alternate(
        7, [&] { return timed([&] { CoreListing(archive); }); },
        [&] {
          return timed([&] {
            frame.Initialize(archive.root.string());
            int width = 0;
            frame.ShowExperiments(0, true, &width);
            if (!pickersteps::Idle(frame) || frame.ListView1->topLevelItemCount() != kEntries) abort();
          });
        });
    state.counters["picker_cpu_ms"] = a.cost * 1e3;
    state.counters["core_cpu_ms"] = a.baselineCost * 1e3;
    benchsupport::ReportRatio(state, "", a.ratio);
  }
  state.SetLabel("the picker's full listing of 5,000 entries against the core listing of the same index");
}
BENCHMARK(BM_PickerListingAgainstCore)->Iterations(1)->Unit(benchmark::kSecond);

// A left click on "Experiment name" over the 5,000 rows (alternating with "#", so each run sorts).
void BM_PickerSortRows(benchmark::State& state) {
  BenchApplication();
  Archive archive(kEntries);
  TRArchiveService frame;
  frame.resize(600, 500);
  frame.Initialize(archive.root.string());
  int width = 0;
  frame.ShowExperiments(0, true, &width);
  if (!pickersteps::Idle(frame)) abort();
  int column = 4;
  for (auto _ : state) {
    frame.ListView1ColumnClick(column);
    column = column == 4 ? 1 : 4;
  }
}
BENCHMARK(BM_PickerSortRows)->Unit(benchmark::kMillisecond);

}  // namespace
