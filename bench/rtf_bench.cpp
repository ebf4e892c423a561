// The work protocol's rich-text writer and reader on a protocol of 20 million characters (the
// rich-edit control's limit): lines of Cyrillic and Latin text in three colours. Bytes per second
// are those of the RTF text; "chars/s" counts the protocol's characters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/rtf.h"

namespace {

// Times writing a large coloured protocol to RTF and parsing it back. Both benchmarks share one
// document, built on the first call of Sample() and before their timed loops. The parser's input
// is the writer's own output, so the parse benchmark also depends on the writer working.
constexpr size_t kCharacters = 20'000'000;

struct Protocol {
  platform::RtfDocument doc;
  size_t characters = 0;
  std::string rtf;
};

const Protocol& Sample() {
  static const Protocol p = [] {
    Protocol p;
    const uint32_t colours[3] = {0x800000, 0x0000FF, 0x008000};
    char buf[160];
    // Stops at the first line that reaches the limit, so the total exceeds it by less than one
    // line.
    for (size_t i = 0; p.characters < kCharacters; ++i) {
      const int n =
          std::snprintf(buf, sizeof buf, "%02zu:%02zu:%02zu ", (i / 3600) % 24, (i / 60) % 60, i % 60);
      std::string text(buf, static_cast<size_t>(n));
      text += "Канал-" + std::to_string(i % 8 + 1) + ". Измерение запущено, значение " +
              std::to_string(i * 7 % 100000);
      size_t chars = 0;
      // Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "Канал-1" has 12
      // bytes but 7 characters. This must come before the text is moved into the document.
      for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
      p.characters += chars;
      p.doc.lines.push_back({{{std::move(text), colours[i % 3]}}});
    }
    p.rtf = platform::WriteRtf(p.doc);
    return p;
  }();
  return p;
}

void BM_WriteRtf(benchmark::State& state) {
  const Protocol& p = Sample();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = platform::WriteRtf(p.doc);
    // Each pass writes the same document, so the last size stands for all iterations.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["chars/s"] =
      benchmark::Counter(static_cast<double>(p.characters * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteRtf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseRtf(benchmark::State& state) {
  const Protocol& p = Sample();
  for (auto _ : state) {
    platform::RtfDocument doc;
    if (platform::ParseRtf(p.rtf, doc) != platform::RtfStatus::Ok) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(p.rtf.size() * state.iterations()));
  state.counters["chars/s"] =
      benchmark::Counter(static_cast<double>(p.characters * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRtf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
