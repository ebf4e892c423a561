// Export speed: "Data.txt" of one 5 kHz six-sensor channel, "CommonData.txt" of eight channels and
// the WAV export, each beside a plain writer of the same rows or samples from memory into
// buffered files (std::to_chars, fwrite). Rows (samples) per second are the items per second.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "export/conversions.h"

using namespace exporting;

namespace {

constexpr int kRecords = 300000;  // one minute at 5 kHz (the hour scales linearly)
constexpr int kSensors = 6;
constexpr int kMergeRecords = 50000;

struct Data {
  std::filesystem::path root;
  ExportReaders readers;  // slot 0: the long channel
  ExportReaders merge;    // eight shorter channels
  std::vector<double> times;
  std::vector<float> values;  // kRecords x kSensors
};

ChannelConfig Config() {
  ChannelConfig c;
  for (int k = 0; k < kSensorCount; ++k) {
    c.Sensors[k].InUse = k < kSensors ? 1 : 0;
    c.Sensors[k].Decimals = -3;
  }
  return c;
}

void Write(const std::filesystem::path& folder, int channel, int records, Data* d) {
  std::filesystem::create_directories(folder);
  TDirectAccess w(channel, 0.0);
  const std::vector<uint8_t> kinds(kSensors, 1);
  w.Open(false, 1, folder.string(), kSensors, kinds.data());
  for (int i = 0; i < records; ++i) {
    SampleRecord s;
    s.Time = i * 0.0002;
    for (int j = 0; j < kSensors; ++j) {
      const float v = float(i % 1000) * 0.0137f + float(j);
      s.SetValue(j, v);
      if (d) d->values.push_back(v);
    }
    if (d) d->times.push_back(s.Time);
    w.AddRecord(s);
  }
  w.Close(records * 0.0002);
}

Data& Shared() {
  static Data* data = [] {
    auto* d = new Data;
    char tmpl[] = "/tmp/export-bench-XXXXXX";
    d->root = mkdtemp(tmpl);
    Write(d->root / "long", 1, kRecords, d);
    d->readers.Open(0, d->root / "long", 1, Config());
    for (int s = 0; s < kSlotCount; ++s) {
      Write(d->root / ("m" + std::to_string(s)), s + 1, kMergeRecords, nullptr);
      d->merge.Open(s, d->root / ("m" + std::to_string(s)), 1, Config());
    }
    return d;
  }();
  return *data;
}

void RunJob(std::unique_ptr<ExportThread> thread) {
  ExportJob job(nullptr);
  job.Add(std::move(thread));
  std::string message;
  if (job.Prepare(message) != 0) std::abort();
  job.Start();
  job.Join();
}

void BM_DataTxt(benchmark::State& state) {
  Data& d = Shared();
  for (auto _ : state)
    RunJob(std::make_unique<TChannelConversionThread>(d.root / "Data.txt", 0, nullptr, d.readers,
                                                      ExportContext{}));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_DataTxt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTextRows(benchmark::State& state) {
  Data& d = Shared();
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    FILE* f = std::fopen((d.root / "plain.txt").c_str(), "wb");
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    char row[256];
    for (int i = 0; i < kRecords; ++i) {
      char* p = std::to_chars(row, row + sizeof row, d.times[i], std::chars_format::fixed, 4).ptr;
      *p++ = '\t';
      for (int j = 0; j < kSensors; ++j) {
        p = std::to_chars(p, row + sizeof row, d.values[size_t(i) * kSensors + j], std::chars_format::fixed,
                          4)
                .ptr;
        *p++ = '\t';
      }
      *p++ = '\r';
      *p++ = '\n';
      std::fwrite(row, 1, size_t(p - row), f);
    }
    std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PlainTextRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommonDataTxtEight(benchmark::State& state) {
  Data& d = Shared();
  for (auto _ : state)
    RunJob(std::make_unique<TCommonConversionThread>(d.root / "CommonData.txt", nullptr, d.merge, 8,
                                                     ExportContext{}));
  state.SetItemsProcessed(state.iterations() * kMergeRecords);
}
BENCHMARK(BM_CommonDataTxtEight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Wav(benchmark::State& state) {
  Data& d = Shared();
  for (auto _ : state)
    RunJob(std::make_unique<TConversionToPCM_Thread>(d.root / "wav", true, nullptr, d.readers, 8,
                                                     ExportContext{}));
  state.SetItemsProcessed(state.iterations() * int64_t(kRecords) * kSensors);
}
BENCHMARK(BM_Wav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWav(benchmark::State& state) {
  Data& d = Shared();
  std::vector<std::vector<char>> buffers(kSensors, std::vector<char>(1 << 16));
  for (auto _ : state) {
    std::vector<FILE*> files;
    for (int j = 0; j < kSensors; ++j) {
      files.push_back(std::fopen((d.root / ("plain" + std::to_string(j) + ".wav")).c_str(), "wb"));
      std::setvbuf(files.back(), buffers[j].data(), _IOFBF, buffers[j].size());
      char header[44] = {};
      std::fwrite(header, 1, 44, files.back());
    }
    for (int i = 0; i < kRecords; ++i)
      for (int j = 0; j < kSensors; ++j) std::fwrite(&d.values[size_t(i) * kSensors + j], 4, 1, files[j]);
    for (FILE* f : files) std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kRecords) * kSensors);
}
BENCHMARK(BM_PlainWav)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
