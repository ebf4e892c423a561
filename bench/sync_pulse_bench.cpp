// The synchronisation tick with eight simulated channels (type 4, 5 kHz each) measuring in the main
// window: the pulse thread wakes every SYNC_BENCH_WAKE_MS (default 1) ms for SYNC_BENCH_SECONDS
// (default 10) s and every 20th wake calls each window's pulse. Counters: the longest and the
// 99th-percentile time of one tick (the pulse rounds are the ticks that do work), the rounds run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_qt_app.h"
#include "bench/bench_transducer_home.h"
#include "channels/window/base_channel.h"
#include "foundation/timeouts.h"
#include "platform/registry.h"
#include "transducer/main_form.h"
#include "transducer/sync_pulse.h"

namespace {

using Clock = std::chrono::steady_clock;

double EnvOr(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::max(0.001, std::atof(v)) : fallback;
}

void RunEvents(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_SynchronizationTickEightChannels(benchmark::State& state) {
  BenchApplication();
  const double seconds = EnvOr("SYNC_BENCH_SECONDS", 10);
  const int wakeMs = static_cast<int>(EnvOr("SYNC_BENCH_WAKE_MS", 1));
  benchsupport::SimulatedChannelsHome home("sync_pulse_bench_");
  if (!home.Ok()) {
    state.SkipWithError("no temporary folder or registry file");
    return;
  }
  const Timeouts saved = CurrentTimeouts();
  CurrentTimeouts().syncPulseMs = wakeMs;
  for (auto _ : state) {
    transducer::TMainForm form(home.Options());
    benchsupport::ShowAndStartMeasuring(form);
    RunEvents(1.0);  // settle

    std::array<bool, 8> present{};
    for (int n = 1; n <= 8; ++n) present[static_cast<size_t>(n - 1)] = form.ChannelWindow(n) != nullptr;
    SynchronizationTicker ticker([&form](int32_t n) { form.ChannelWindow(n)->SynchronizationPulse(); },
                                 present);
    std::mutex m;
    std::vector<double> rounds;  // microseconds of the ticks that pulsed the windows
    {
      TSynchronizationPulse pulse([&] {
        const bool pulsing = ticker.Counter() + 1 == SynchronizationTicker::kWakesPerPulse;
        const auto t0 = Clock::now();
        ticker.SynchronizationTick();
        if (pulsing) {
          std::lock_guard lock(m);
          rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
      state.counters["time_critical"] = pulse.PriorityRaised() ? 1 : 0;
      RunEvents(seconds);
      ticker.Disarm();
      pulse.LowerPriority();
      pulse.StopPotok();
    }
    form.StopMeasuring();
    std::sort(rounds.begin(), rounds.end());
    state.counters["rounds"] = static_cast<double>(rounds.size());
    if (!rounds.empty()) {
      state.counters["tick_p99_us"] = rounds[std::min(rounds.size() - 1, rounds.size() * 99 / 100)];
      state.counters["tick_max_us"] = rounds.back();
      state.counters["tick_median_us"] = rounds[rounds.size() / 2];
    }
    form.close();
  }
  CurrentTimeouts() = saved;
}
BENCHMARK(BM_SynchronizationTickEightChannels)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
