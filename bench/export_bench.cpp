// Export speed, each export against a plain writer of the same bytes from memory, the two run in
// turn in one run (the median of the rounds' ratios is reported; aim 1.5, the WAV export 1.3):
//
// BM_DataTxt: "Data.txt" of one minute of a 5 kHz six-sensor channel (300,000 rows), against the
//   same rows made with std::to_chars and written through a 1 MiB buffer.
// BM_CommonDataTxt: "CommonData.txt" of eight such channels of 50,000 records, against the same.
// BM_Wav: the WAV export of five minutes of such a channel (1,500,000 x 6 samples; at one minute a
//   round took 7 ms of CPU and the median of the ratios moved between 1.1 and 1.4 from run to run),
//   against reading the channel's
//   level-0 file (1 MiB preads, the least reading any export must do) and then de-interleaving
//   the samples from memory into blocks, one fwrite per block and file. Two more ratios are
//   printed: the export against the writing alone (no reading), and the baseline with reading
//   against the one without, which shows what the reading alone costs beside the writing.
//
// The costs compared are process CPU time; the wall times and their ratio are reported beside.
// Each benchmark first checks that the baseline's files hold exactly the export's bytes. The
// recorded channels and every file written live in one temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "bench/bench_cpu.h"
#include "bench/bench_report.h"
#include "export/conversions.h"

using namespace exporting;

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 300000;      // one minute at 5 kHz (the hour scales linearly)
constexpr int kWavRecords = 1500000;  // five minutes at 5 kHz
constexpr int kSensors = 6;
constexpr int kMergeChannels = 8;
constexpr int kMergeRecords = 50000;
// The WAV ratio's median moved by a tenth from run to run with 7 rounds, by 0.3 with 15 on a
// loaded machine.
constexpr int kRounds = 31;
constexpr double kAim = 1.5;
// The WAV export does little beyond the baseline's reading, de-interleaving and writing: its files
// are written as ".part" and renamed, and each header is written again at the end.
constexpr double kWavAim = 1.3;
constexpr size_t kPlainBuffer = 1 << 20;

ChannelConfig Config() {
  ChannelConfig c;
  for (int k = 0; k < kSensorCount; ++k) {
    c.Sensors[k].InUse = k < kSensors ? 1 : 0;
    c.Sensors[k].Decimals = -3;
  }
  return c;
}

float Value(int i, int j) {
  return float(i % 1000) * 0.0137f + float(j);
}

void Write(const fs::path& folder, int channel, int records) {
  fs::create_directories(folder);
  TDirectAccess w(channel, 0.0);
  const std::vector<uint8_t> kinds(kSensors, 1);
  w.Open(false, 1, folder.string(), kSensors, kinds.data());
  for (int i = 0; i < records; ++i) {
    SampleRecord s;
    s.Time = i * 0.0002;
    for (int j = 0; j < kSensors; ++j) s.SetValue(j, Value(i, j));
    w.AddRecord(s);
  }
  w.Close((records - 1) * 0.0002);
}

// The recorded channels, made once per run and removed at exit.
struct Data {
  benchsupport::TempFolder folder{"export-bench-"};
  ExportReaders readers;  // slot 0: the long channel
  ExportReaders wav;      // slot 0: the five minutes of the WAV export
  ExportReaders merge;    // eight shorter channels
  std::vector<double> times;
  std::vector<float> values;  // kWavRecords x kSensors (the long channel's are the first kRecords rows)

  Data() {
    const fs::path& root = folder.Path();
    Write(root / "long", 1, kRecords);
    readers.Open(0, root / "long", 1, Config());
    Write(root / "five", 1, kWavRecords);
    wav.Open(0, root / "five", 1, Config());
    for (int s = 0; s < kMergeChannels; ++s) {
      Write(root / ("m" + std::to_string(s)), s + 1, kMergeRecords);
      merge.Open(s, root / ("m" + std::to_string(s)), 1, Config());
    }
    for (int i = 0; i < kRecords; ++i) times.push_back(i * 0.0002);
    for (int i = 0; i < kWavRecords; ++i)
      for (int j = 0; j < kSensors; ++j) values.push_back(Value(i, j));
  }
  ~Data() {
    readers.CloseAll();
    wav.CloseAll();
    merge.CloseAll();
  }
  fs::path Out(const std::string& name) const { return folder.Path() / name; }
};

Data& Shared() {
  static Data data;
  return data;
}

// The process's CPU seconds of the export or the plain writer (the machine's other work
// lengthens the wall time of the longer run the more), and its wall seconds into *wall. The files
// of the previous run are removed first, untimed, so neither side pays for deleting old files.
template <typename F>
double TimedAfterRemoving(const fs::path& output, std::vector<double>& wall, F&& write) {
  std::error_code ec;
  fs::remove_all(output, ec);
  const double cpu0 = benchsupport::ProcessCpuSeconds();
  wall.push_back(benchsupport::WallSeconds(write));
  return benchsupport::ProcessCpuSeconds() - cpu0;
}

// Runs the export (subject) and its baseline alternately, each timing into its own wall list
// (emptied first, so the checking runs before do not count), sets the counters and returns the
// rounds' result.
template <typename Baseline, typename Subject>
benchsupport::Alternated AlternateAndReport(benchmark::State& state, Baseline& baseline, Subject& subject,
                                            std::vector<double>& wall, std::vector<double>& baselineWall,
                                            double aim = kAim) {
  wall.clear();
  baselineWall.clear();
  const benchsupport::Alternated a = benchsupport::Alternate(kRounds, baseline, subject);
  state.counters["cpu_ms"] = a.cost * 1e3;
  state.counters["baseline_cpu_ms"] = a.baselineCost * 1e3;
  benchsupport::ReportRatio(state, "cpu", a.ratio, aim);
  const double w = benchsupport::Median(wall), bw = benchsupport::Median(baselineWall);
  state.counters["wall_ms"] = w * 1e3;
  state.counters["baseline_wall_ms"] = bw * 1e3;
  benchsupport::ReportRatio(state, "wall", bw > 0 ? w / bw : 0);
  return a;
}

void RunJob(std::unique_ptr<ExportThread> thread) {
  ExportJob job(nullptr);
  job.Add(std::move(thread));
  std::string message;
  if (job.Prepare(message) != 0) std::abort();
  job.Start();
  job.Join();
}

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The plain writer: bytes appended to a 1 MiB buffer, written out with write() when full.
class PlainFile {
 public:
  explicit PlainFile(const fs::path& p)
      : fd_(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), buffer_(new char[kPlainBuffer]) {
    if (fd_ < 0) std::abort();
  }
  ~PlainFile() {
    Flush();
    ::close(fd_);
  }
  // Room for n more bytes at the returned pointer; Commit(end) takes them.
  char* Reserve(size_t n) {
    if (used_ + n > kPlainBuffer) Flush();
    return buffer_.get() + used_;
  }
  void Commit(const char* end) { used_ = size_t(end - buffer_.get()); }
  void Append(const std::string& s) {
    char* p = Reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    Commit(p + s.size());
  }

 private:
  void Flush() {
    if (used_ > 0 && ::write(fd_, buffer_.get(), used_) != ssize_t(used_)) std::abort();
    used_ = 0;
  }
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

char* TimeCell(char* p, double t) {
  char cell[32];
  const char* end = std::to_chars(cell, cell + sizeof cell, t, std::chars_format::fixed, 4).ptr;
  const size_t n = size_t(end - cell);
  for (size_t k = n; k < 10; ++k) *p++ = ' ';
  std::memcpy(p, cell, n);
  p += n;
  *p++ = '\t';
  return p;
}

char* ValueCells(char* p, const float* v) {
  for (int j = 0; j < kSensors; ++j) {
    p = std::to_chars(p, p + 32, double(v[j]), std::chars_format::fixed, 4).ptr;
    *p++ = '\t';
  }
  return p;
}

// The header lines of an export's file: its bytes up to the end of line `lines`.
std::string HeaderOf(const std::string& bytes, int lines) {
  size_t at = 0;
  for (int l = 0; l < lines; ++l) at = bytes.find("\r\n", at) + 2;
  return bytes.substr(0, at);
}

// A text export against the plain writer of its rows: rowsOf(i, p) writes row i's cells from p on
// and returns the end; the plain file starts with the export's three header lines.
template <typename Export, typename Row>
void TextAgainstPlain(benchmark::State& state, const std::string& name, int rows, size_t rowBytes,
                      Export&& runExport, Row&& rowOf) {
  Data& d = Shared();
  const fs::path project = d.Out(name), plain = d.Out("plain-" + name);
  std::vector<double> wall, baselineWall;
  auto subject = [&] { return TimedAfterRemoving(project, wall, [&] { runExport(project); }); };
  std::string header;
  auto baseline = [&] {
    return TimedAfterRemoving(plain, baselineWall, [&] {
      PlainFile f(plain);
      f.Append(header);
      for (int i = 0; i < rows; ++i) {
        char* p = rowOf(i, f.Reserve(rowBytes));
        *p++ = '\r';
        *p++ = '\n';
        f.Commit(p);
      }
    });
  };
  for (auto _ : state) {
    subject();
    header = HeaderOf(FileBytes(project), 3);
    baseline();
    if (FileBytes(project) != FileBytes(plain)) {
      state.SkipWithError("the baseline's bytes differ from the export's");
      return;
    }
    AlternateAndReport(state, baseline, subject, wall, baselineWall);
  }
  state.counters["rows"] = rows;
}

void BM_DataTxt(benchmark::State& state) {
  Data& d = Shared();
  TextAgainstPlain(
      state, "Data.txt", kRecords, 512,
      [&](const fs::path& out) {
        RunJob(std::make_unique<TChannelConversionThread>(out, 0, nullptr, d.readers, ExportContext{}));
      },
      [&](int i, char* p) {
        p = TimeCell(p, d.times[size_t(i)]);
        return ValueCells(p, &d.values[size_t(i) * kSensors]);
      });
  state.SetLabel("Data.txt against std::to_chars + 1 MiB buffered write of the same bytes");
}
BENCHMARK(BM_DataTxt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommonDataTxt(benchmark::State& state) {
  Data& d = Shared();
  TextAgainstPlain(
      state, "CommonData.txt", kMergeRecords, 4096,
      [&](const fs::path& out) {
        RunJob(std::make_unique<TCommonConversionThread>(out, nullptr, d.merge, kMergeChannels,
                                                         ExportContext{}));
      },
      [&](int i, char* p) {
        p = TimeCell(p, d.times[size_t(i)]);
        for (int c = 0; c < kMergeChannels; ++c) p = ValueCells(p, &d.values[size_t(i) * kSensors]);
        return p;
      });
  state.SetLabel(
      "CommonData.txt of 8 channels against std::to_chars + 1 MiB buffered write of the same bytes");
}
BENCHMARK(BM_CommonDataTxt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Wav(benchmark::State& state) {
  Data& d = Shared();
  const fs::path project = d.Out("wav"), plain = d.Out("plain-wav");
  uint64_t n = 0;
  double step = 0;
  {
    TConversionToPCM_Thread probe(project, true, nullptr, d.wav, 1, ExportContext{});
    n = probe.SampleCount();
    step = probe.GridStep();
  }
  const auto header = TConversionToPCM_Thread::WaveHeader(n, step);
  std::vector<double> wall, baselineWall;
  auto subject = [&] {
    return TimedAfterRemoving(project, wall, [&] {
      RunJob(std::make_unique<TConversionToPCM_Thread>(project, true, nullptr, d.wav, 1, ExportContext{}));
    });
  };
  auto plainFile = [&](int j) { return plain / ("Sensor" + std::to_string(j + 1) + ".wav"); };
  auto readArchive = [&] {
    const int fd = ::open((d.folder.Path() / "five" / "Level0").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::vector<uint8_t> block(1 << 20);
    uint8_t seen = 0;
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd, block.data(), block.size(), at);
      if (got <= 0) break;
      for (ssize_t k = 0; k < got; k += 4096) seen ^= block[size_t(k)];
      at += got;
    }
    ::close(fd);
    benchmark::DoNotOptimize(seen);
  };
  std::vector<double> readingWall;
  auto writePlain = [&] {
    fs::create_directories(plain);
    constexpr size_t kBlock = 1 << 14;  // samples per block and file
    std::vector<FILE*> files;
    for (int j = 0; j < kSensors; ++j) {
      files.push_back(std::fopen(plainFile(j).c_str(), "wb"));
      std::fwrite(header.data(), 1, header.size(), files.back());
    }
    std::vector<float> block(kBlock);
    for (size_t begin = 0; begin < n; begin += kBlock) {
      const size_t count = std::min<size_t>(kBlock, n - begin);
      for (int j = 0; j < kSensors; ++j) {
        for (size_t k = 0; k < count; ++k) block[k] = d.values[(begin + k) * kSensors + size_t(j)];
        std::fwrite(block.data(), sizeof(float), count, files[size_t(j)]);
      }
    }
    for (FILE* f : files) std::fclose(f);
  };
  auto baseline = [&] { return TimedAfterRemoving(plain, baselineWall, writePlain); };
  auto readingBaseline = [&] {
    return TimedAfterRemoving(plain, readingWall, [&] {
      readArchive();
      writePlain();
    });
  };
  for (auto _ : state) {
    subject();
    baseline();
    const fs::path folder = project / "Adapter1";
    for (int j = 0; j < kSensors; ++j) {
      const fs::path made = folder / TConversionToPCM_Thread::WaveFileName(j, d.wav.Config(0));
      if (FileBytes(made) != FileBytes(plainFile(j))) {
        state.SkipWithError("the baseline's bytes differ from the export's");
        return;
      }
    }
    const benchsupport::Alternated a =
        AlternateAndReport(state, readingBaseline, subject, wall, readingWall, kWavAim);
    // The same export against the writing alone, and what the reading alone adds to that.
    const benchsupport::Alternated fromMemory = benchsupport::Alternate(kRounds, baseline, subject);
    state.counters["writing_baseline_cpu_ms"] = fromMemory.baselineCost * 1e3;
    benchsupport::ReportRatio(state, "cpu_against_writing_alone", fromMemory.ratio);
    benchsupport::ReportRatio(state, "reading_against_writing_alone",
                              fromMemory.baselineCost > 0 ? a.baselineCost / fromMemory.baselineCost : 0);
  }
  state.counters["samples"] = double(n) * kSensors;
  state.SetLabel(
      "WAV against reading the channel's level-0 file, de-interleaving and one fwrite per block of the "
      "same bytes");
}
BENCHMARK(BM_Wav)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
