// Adding a line to the work protocol (model and view, as the main window's AddProtocolLine does)
// with 100,000 lines already shown, against the same on an empty view, in one run.
#include <benchmark/benchmark.h>

#include <QTextEdit>
#include <memory>

#include "bench/bench_qt_app.h"
#include "transducer/work_protocol.h"

namespace {

void AddLines(benchmark::State& state) {
  BenchApplication();
  QTextEdit view;
  view.resize(800, 200);
  view.show();
  transducer::TWorkProtocol protocol(&view);
  const int64_t shown = state.range(0);
  for (int64_t i = 0; i < shown; ++i)
    protocol.AddLine(12, 0, static_cast<int>(i % 60), static_cast<int32_t>(i % 9),
                     "Получена служебная информация от датчика", i % 3 == 0 ? 0x800000u : 0x0000FFu);
  QCoreApplication::processEvents();
  int second = 0;
  for (auto _ : state) {
    protocol.AddLine(12, 1, second, 3, "Датчик подключился", 0x008000u);
    second = (second + 1) % 60;
  }
  state.counters["lines_before"] = static_cast<double>(shown);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(AddLines)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
