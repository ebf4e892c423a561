// The longest stall of the measuring program's GUI thread per step on a device that does not
// answer (every request waits its whole time-out, 5 s): opening a channel (its service
// information comes while the registry's reads are held, tools/held_hive_reads.h), each channel
// dialog, closing the window; one run per link kind. Then on a disk that stalls (the recorder's writes
// held 2 s in each step, tools/disk_stall_scenario.h): the window shown while its archive folder,
// missing, is made; then with two simulated channels measuring: a recording started (its folders,
// catalog, GlobalParametrs and mark on the held disk) and stopped, a fragment saved, the
// synchronisation pulse switched on and off, and the program closed while it completes recordings a
// crash left. Then the archive viewers on a disk whose reads and writes stall 2 s in each step, the
// registry's reads and its lock held as long (tools/opening_stall_scenario.h): Review opening a
// recorded experiment of two channels through its picker and walking a window's level for its
// global extremes, its archive clean-up deleting an experiment, Quillon loading the recorded one
// and building its graph.
// Counters in milliseconds per step; the aim is under 50 ms, reported as the ratio of the longest
// stall to those 50 ms (aim 1): "ratio" for a link kind's worst step (named in the label),
// "ratio_<step>" for each step on a stalled disk.
//
// A stall is wall time, and on a loaded machine a GUI thread that waits for a core stalls as much
// as one that works or waits in the code. Beside each row (tools/stall_probe.h, from the thread's
// /proc schedstat): stall_ms, the longest stall; stall_cpu_ms, the GUI thread's CPU time in it;
// stall_runnable_ms, the time in it the thread was runnable but not running (it waited for a
// core); step_cpu_ms, the GUI thread's CPU time over the whole step; longest_runnable_ms, the most
// it waited for a core between two of the probe's ticks in the step; ratio_unstarved, the stall
// less its wait for a core over the 50 ms. A stall that is mostly CPU is slow code; mostly the
// wait for a core, a starved process; neither, a wait in the code (a lock, a file, a device).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "bench/bench_transducer_home.h"
#include "platform/qt/request_runner.h"
#include "quillon/main_form.h"
#include "review/main_form.h"
#include "review/multi_static.h"
#include "review/single_static.h"
#include "tools/disk_stall_scenario.h"
#include "tools/opening_stall_scenario.h"
#include "tools/recorded_experiment.h"
#include "tools/stall_scenario.h"

namespace {

constexpr double kAimMs = 50.0;
constexpr char kLabel[] = "longest GUI stall over 50 ms";

// "recording stop on a stalled disk" -> "recording_stop_on_a_stalled_disk".
std::string CounterName(std::string step) {
  std::replace(step.begin(), step.end(), ' ', '_');
  return step;
}

double Ms(std::chrono::microseconds us) {
  return static_cast<double>(us.count()) / 1e3;
}

// The ratio of a step's longest stall to the aim, and beside it what the GUI thread did.
void ReportStep(benchmark::State& state, const std::string& what, const stalltest::StepStall& s) {
  const double ms = static_cast<double>(s.longest.count());
  benchsupport::ReportRatio(state, what, ms / kAimMs, 1.0);
  const std::string at = what + "@";
  state.counters[at + "stall_ms"] = ms;
  state.counters[at + "stall_cpu_ms"] = Ms(s.cause.stall.cpu);
  state.counters[at + "stall_runnable_ms"] = Ms(s.cause.stall.runnable);
  state.counters[at + "step_cpu_ms"] = Ms(s.cause.stepCpu);
  state.counters[at + "longest_runnable_ms"] = Ms(s.cause.longestRunnable);
  state.counters[at + "ratio_unstarved"] = std::max(0.0, ms - Ms(s.cause.stall.runnable)) / kAimMs;
}

void ReportSteps(benchmark::State& state, const std::vector<stalltest::StepStall>& steps, bool perStep) {
  const stalltest::StepStall* worst = nullptr;
  for (const auto& s : steps) {
    state.counters[s.step] = benchmark::Counter(static_cast<double>(s.longest.count()));
    if (worst == nullptr || s.longest > worst->longest) worst = &s;
    if (perStep) ReportStep(state, CounterName(s.step), s);
  }
  if (!perStep && worst != nullptr) {
    ReportStep(state, "", *worst);
    state.SetLabel(std::string(kLabel) + " (the worst step: " + worst->step + ")");
  } else {
    state.SetLabel(kLabel);
  }
}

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
    platform::TRequestRunner::JoinRetired();
    ReportSteps(state, scenario.Steps(), false);
  }
}

void RunStalledDisk(benchmark::State& state) {
  BenchApplication();
  for (auto _ : state) {
    benchsupport::SimulatedChannelsHome home("disk_stall_bench", {4, 4});
    if (!home.Ok()) {
      state.SkipWithError("no temporary store");
      return;
    }
    // The main window's options for both of its starts: the store and the program's own file.
    const auto options = [&home] {
      transducer::MainFormOptions o = home.Options();
      o.hive = &platform::RegistryHive::CurrentUser();
      o.programFile = home.Home() / "Transducer";
      return o;
    };
    std::vector<stalltest::StepStall> steps;
    {
      stalltest::DiskScenario scenario(std::chrono::milliseconds(2000));
      const transducer::MainFormOptions o = options();
      std::error_code ec;
      std::filesystem::remove_all(home.Home() / "Archive", ec);  // made at the start, through the held disk
      {
        transducer::TMainForm form(scenario.Options(o));
        scenario.RunStart(form);
        scenario.Run(form, 2);
      }
      if (!scenario.SettledThroughSeam() || !scenario.RecordingStarted() || !scenario.StartThroughSeam() ||
          !scenario.RecordingWhole() || !scenario.FragmentWhole()) {
        state.SkipWithError(
            "the archive folder, a start, a stop or a fragment did not end, or missed the held disk");
        return;
      }
      steps = scenario.Steps();
    }
    {
      stalltest::DiskScenario::LeaveCrashedRecordings(home.Home() / "Archive", 3);
      stalltest::DiskScenario scenario(std::chrono::milliseconds(2000));
      const transducer::MainFormOptions o = options();
      {
        transducer::TMainForm form(scenario.Options(o));
        form.show();
        scenario.RunCloseDuringCompletion(form);
      }
      steps.insert(steps.end(), scenario.Steps().begin(), scenario.Steps().end());
    }
    platform::TRequestRunner::JoinRetired();
    ReportSteps(state, steps, true);
  }
}

void RunStalledOpenings(benchmark::State& state) {
  BenchApplication();
  for (auto _ : state) {
    benchsupport::SimulatedChannelsHome home("opening_stall_bench", {4, 14});
    if (!home.Ok()) {
      state.SkipWithError("no temporary store");
      return;
    }
    const reviewtest::RecordedChannel channels[] = {{1, kTypeSimulatorD34, 1}, {2, kTypeSimulatorD38, 6}};
    reviewtest::RecordingPlan plan;
    plan.seconds = 2.0;
    const reviewtest::RecordedExperiment recorded =
        reviewtest::RecordExperiment((home.Home() / "Archive").string(), channels, plan);
    ExperimentInfo info{};
    archive::SetRelativePath(info, recorded.relativePath);
    stalltest::OpeningScenario::AddExperimentToDelete((home.Home() / "Archive").string(), "Удаляемый",
                                                      43831);  // 1 January 2020
    std::vector<stalltest::StepStall> steps;
    bool whole = true;
    {
      stalltest::OpeningScenario scenario(std::chrono::milliseconds(2000));
      {
        review::MainFormOptions options;
        options.programPath = (home.Home() / "Review").string();
        review::TMainForm review(options);
        review.SetArchiveFileIo(&scenario.Io());
        review.show();
        if (!pickersteps::TurnUntil([&review] { return review.ArchiveChecked(); })) whole = false;
        scenario.RunReview(review);
        scenario.RunReviewExtremes<review::TFSingleStatic>(review);
        scenario.RunReviewScroll<review::TFSingleStatic, review::TFMultiStatic>(review, 1.9, 1.95);
        scenario.RunReviewCleanUp(review, "Удаляемый");
      }
      {
        quillon::TMainForm quillon;
        quillon.SetArchiveFileIo(&scenario.Io());
        quillon.show();
        scenario.RunQuillon(quillon, info);
      }
      for (const stalltest::OpeningStall& s : scenario.Steps()) {
        steps.push_back({s.step, s.longest, s.cause});
        whole = whole && s.whole && !s.guiRegistryRead;
      }
    }
    if (!whole) {
      state.SkipWithError(
          "an opening or the clean-up did not come back, or read the registry on the GUI thread");
      return;
    }
    ReportSteps(state, steps, true);
  }
}

BENCHMARK_CAPTURE(RunLinkKind, usb, kTypeD34Usb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, rs232, kTypeD21Rs232)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, modbus, kTypeD15Modbus)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, ethernet, kTypeD38Ethernet)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, can, kTypeIndicatorS73Can)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RunLinkKind, wifi, kTypeS66WGWifi)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RunStalledDisk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RunStalledOpenings)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
