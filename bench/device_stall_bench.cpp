// The longest stall of the measuring program's GUI thread per step on a device that does not
// answer (every request waits its whole time-out, 5 s): opening a channel, each channel dialog,
// closing the window; one run per link kind. Counters in milliseconds; the aim is under 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_qt_app.h"
#include "bench/bench_transducer_home.h"
#include "channels/device_session.h"
#include "tools/stall_scenario.h"

namespace {

void RunLinkKind(benchmark::State& state, int type) {
  BenchApplication();
  for (auto _ : state) {
    benchsupport::SimulatedChannelsHome home("device_stall_bench", {type});
    if (!home.Ok()) {
      state.SkipWithError("no temporary store");
      return;
    }
    stalltest::Scenario scenario(type, std::chrono::milliseconds(5000), true);
    {
      transducer::MainFormOptions o;
      o.hive = &platform::RegistryHive::CurrentUser();
      o.programFolder = home.Home();
      o.programFile = home.Home() / "Transducer";
      transducer::TMainForm form(scenario.Options(o));
      form.show();
      scenario.Run(form);
      scenario.Unplug();
    }
    TDeviceSession::JoinClosing();
    for (const auto& s : scenario.Steps())
      state.counters[s.step] = benchmark::Counter(static_cast<double>(s.longest.count()));
  }
}

BENCHMARK_CAPTURE(RunLinkKind, usb, kTypeD34Usb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, rs232, kTypeD21Rs232)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, modbus, kTypeD15Modbus)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, ethernet, kTypeD38Ethernet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, can, kTypeIndicatorS73Can)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, wifi, kTypeS66WGWifi)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
