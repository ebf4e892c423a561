// The value table on one hour of a 5 kHz recording (18 million level-0 records of six
// components): row steps past the page edge and page steps per second (the held buttons ask for
// 100 per second), End/Home jumps, blocks read per step, and the resident memory after 1,000
// steps (it should stay flat).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "archive/archive_file_io.h"
#include "archive/direct_access.h"
#include "channels/panels/value_table.h"

namespace {

constexpr int64_t kRecords = 18'000'000;  // one hour at 5 kHz

// Counts the reads that reach the files.
class CountingIo : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override { return real_.Open(path, forWriting); }
  void Close(int fd) override { real_.Close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    ++reads;
    return real_.ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    return real_.WriteAt(fd, buffer, count, offset);
  }
  int64_t Size(int fd) override { return real_.Size(fd); }
  std::atomic<int64_t> reads{0};

 private:
  archive::ArchiveFileIo& real_ = archive::PosixArchiveFileIo();
};

struct Recording {
  std::filesystem::path root;
  std::filesystem::path folder;
  Recording() {
    std::string pattern = (std::filesystem::temp_directory_path() / "value-table-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    root = pattern;
    folder = root / "Adapter1";
    std::filesystem::create_directories(folder);
    TDirectAccess writer(1, 0);
    const std::vector<uint8_t> kinds(6, 1);
    if (writer.Open(false, 1, folder.string(), 6, kinds.data()) != 0) abort();
    SampleRecord s;
    for (int64_t i = 0; i < kRecords; ++i) {
      s.Time = double(i) * 0.0002;
      for (int j = 0; j < 6; ++j) s.SetValue(j, float(i % 1000) + float(j));
      writer.AddRecord(s);
    }
    if (writer.Close(double(kRecords) * 0.0002) != 0) abort();
  }
  ~Recording() { std::filesystem::remove_all(root); }
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_value_table";
  static char* argv[] = {name, nullptr};
  // Left to the end of the process: destroying it after the benchmarks' statics crashes.
  new QApplication(argc, argv);
}

ValueTableChannel Channel() {
  ValueTableChannel c;
  c.DecoderType = 13;
  for (int i = 0; i < 8; ++i) {
    c.Sensors[size_t(i)].Present = true;
    c.Sensors[size_t(i)].RoundPower = -3;
    c.Sensors[size_t(i)].SensorName = "S" + std::to_string(i);
  }
  return c;
}

struct Fixture {
  CountingIo io;
  TDirectAccess reader{1, 0, &io};
  std::unique_ptr<TRValueTable> table;
  Fixture() {
    EnsureApplication();
    const Recording& recording = TheRecording();
    if (reader.Open(true, 1, recording.folder.string(), 0, nullptr) != 0) abort();
    table = std::make_unique<TRValueTable>(nullptr, Channel(), &reader, 13, 0);
    table->SetColumnTitles();
    table->show();
    table->SetReady(true);
    table->FrameResize();
    table->ShowFromRecord(0);
  }
};

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Held "row down" past the page edge: every step reads the rows that come into view.
void BM_RowStepsPastThePage(benchmark::State& state) {
  Fixture f;
  for (int i = 0; i < f.table->VisibleRows(); ++i) f.table->LineDown();
  const int64_t readsBefore = f.io.reads.load();
  int64_t steps = 0;
  for (auto _ : state) {
    f.table->TBNextClick();
    ++steps;
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["block_reads_per_step"] = double(f.io.reads.load() - readsBefore) / double(steps);
  state.counters["rows"] = f.table->VisibleRows();
}
BENCHMARK(BM_RowStepsPastThePage);

// Held "page down".
void BM_PageSteps(benchmark::State& state) {
  Fixture f;
  const int64_t readsBefore = f.io.reads.load();
  int64_t steps = 0;
  for (auto _ : state) {
    f.table->TBNextNextClick();
    if (f.table->TopRow() + f.table->VisibleRows() >= f.table->RowCount()) f.table->TBTopClick();
    ++steps;
  }
  state.counters["steps_per_s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
  state.counters["block_reads_per_step"] = double(f.io.reads.load() - readsBefore) / double(steps);
}
BENCHMARK(BM_PageSteps);

// End then Home: the two jumps across the whole level.
void BM_EndHome(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.table->TBBottomClick();
    f.table->TBTopClick();
  }
  state.counters["records"] = double(f.table->RowCount() - 1);
}
BENCHMARK(BM_EndHome)->Unit(benchmark::kMicrosecond);

// Resident memory over 1,000 page steps and 1,000 row steps, from the middle of the level.
void BM_ResidentMemoryOver1000Steps(benchmark::State& state) {
  Fixture f;
  f.table->ControlsPositioning(1800.0);
  const long before = ResidentKb();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) f.table->TBNextNextClick();
    for (int i = 0; i < 1000; ++i) f.table->TBNextClick();
  }
  state.counters["rss_before_kb"] = double(before);
  state.counters["rss_after_kb"] = double(ResidentKb());
}
BENCHMARK(BM_ResidentMemoryOver1000Steps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
