// A working day of the measuring program, recording (a part of bench_transducer_live, run after
// its live rows, whose window is gone by then: what it left counts in the day's start): its main
// window (offscreen) measuring eight simulated one-component channels (type 4, 5,000 samples/s
// each) and recording them into the archive at the recorder's default level-0 factor (1), the live
// charts drawing as they do for a user. Its resident memory (and the heap in use, mallinfo2) is
// read every 10 s.
//
// A working day (8 h) is not run: it is extrapolated from TRANSDUCER_DAY_BENCH_MINUTES of real
// time (60 by default) by the slope of the resident memory once every live graph's exact part is
// full. The charts keep the newest points exact and thin the older ones by levels
// (channels/charts/chart_history.h), so memory climbs fastest while the exact parts fill (their
// points and one chunk more: the value graphs at 50 points a second, about 7 minutes; the speed
// and power graphs at the simulator's 10 a second, about 34 minutes) and slower after: almost all
// the heap a run of 13 minutes added was the charts' point lists. A line fitted over a stretch
// where the exact parts still fill carries their filling on to eight hours and reads several times
// the day's growth; the line is fitted (least squares) over the readings from the last exact part
// full to the end of the run and carried on to eight hours. The coarser levels thin four times
// more each, so the points held climb slower the longer the run; the lists that hold them grow in
// steps, to at most twice the points held. A faster clock on the simulators was not used: it would
// have the program record and draw eight hours' samples in less time (8 h of eight 5 kHz channels
// at factor 1 is about 100 GB of channel files, more than a shared machine's disk should take) and
// change the GUI thread's points per refresh, which is what the day is made of.
//
// Reported: ratio_resident_day_vs_300MiB, the extrapolated resident memory after eight hours over
// 300 MiB (aim 1.0), beside it the resident memory at the start of the recording, when the exact
// part was full and at the end, the fitted slope in MiB a minute (resident and heap), and the
// samples lost by the recorder (0 expected: a loss would be the recorder's figure, not memory's).
// The archive's channel files are written below the run's temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "bench/bench_transducer_home.h"
#include "channels/charts/chart_history.h"
#include "channels/charts/live_path.h"
#include "channels/recording/ds_saver.h"
#include "decoders/simulator/simulator_model.h"
#include "platform/qt/message_box.h"
#include "transducer/main_form.h"
#include "transducer/save_dialogs.h"

namespace {

constexpr int kDayChannels = 8;
constexpr double kAimMiB = 300.0;
constexpr double kDayMinutes = 8 * 60.0;
constexpr double kReadEvery = 10.0;  // s between readings

double Minutes() {
  const char* v = std::getenv("TRANSDUCER_DAY_BENCH_MINUTES");
  const double m = v != nullptr ? std::atof(v) : 60.0;
  return m > 0 ? m : 60.0;
}

using benchsupport::ResidentMiB;

// A "kB" line of /proc/self/status in MiB.
double StatusMiB(const char* key) {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
    std::fclose(f);
  }
  return kb / 1024.0;
}

double HeapInUseMiB() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

void RunEventsFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// Handles the window's events until done() holds, at most `seconds`; whether it held.
template <typename Done>
bool RunEventsUntil(Done&& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

struct Reading {
  double minute = 0;  // since the recording started
  double resident = 0;
  double heap = 0;
};

// Least-squares slope (MiB a minute) of `value` over the readings from minute `from` on.
template <typename Value>
double SlopeFrom(const std::vector<Reading>& readings, double from, Value&& value) {
  return benchsupport::LeastSquaresSlope(
      readings, [](const Reading& r) { return r.minute; }, value, from);
}

uint64_t Sum(const transducer::TMainForm& form, uint64_t RecorderStats::*field) {
  uint64_t sum = 0;
  if (TDSaver* saver = form.Saver())
    for (int n = 1; n <= kDayChannels; ++n)
      if (TDSChannel* c = saver->Channel(n)) sum += c->Stats().*field;
  return sum;
}

void BM_WorkingDayRecording(benchmark::State& state) {
  BenchApplication();
  const double minutes = Minutes();
  // Every graph's exact part and one chunk more, the point at which its thinning starts: the value
  // graphs get a point every display interval, the speed and power graphs one every speed update
  // of the simulator, the slower of the two.
  const TRLiveHistory::Shape shape;
  const double slowestInterval =
      std::max(livepath::kDisplayInterval, double(simulator::kSpeedIntervalTenthsMs) / 10000.0);
  const double exactFullMinute = double(shape.recentPoints + shape.chunkPoints) * slowestInterval / 60.0;
  if (minutes < exactFullMinute + 3) {
    state.SkipWithError("the run is too short for a slope after the charts' exact parts are full");
    return;
  }
  const platform::MessageBoxHandler boxes =
      platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return QMessageBox::Ok; });
  const platform::ModalDialogHandler dialogs = platform::SetModalDialogHandler([](QDialog& d) {
    auto* prompt = dynamic_cast<transducer::TFZaprosImExp*>(&d);
    if (prompt == nullptr) return int(QDialog::Rejected);
    prompt->EdNameZapros->setText(QStringLiteral("Рабочий день"));
    prompt->BtnOkClick();
    return prompt->result();
  });
  {
    benchsupport::SimulatedChannelsHome home("transducer_day_bench_");
    if (!home.Ok()) {
      state.SkipWithError("no temporary folder or registry file");
      return;
    }
    for (auto _ : state) {
      transducer::TMainForm form(home.Options());
      benchsupport::ShowAndStartMeasuring(form);
      RunEventsFor(2.0);
      form.AStartZapisExecute();
      // Recording once every channel's writer has written.
      if (!RunEventsUntil(
              [&] {
                TDSaver* saver = form.Saver();
                if (saver == nullptr) return false;
                for (int n = 1; n <= kDayChannels; ++n)
                  if (saver->Channel(n) == nullptr || saver->Channel(n)->Stats().written == 0) return false;
                return true;
              },
              60)) {
        state.SkipWithError("the recording of the eight channels did not start");
        return;
      }
      const auto t0 = std::chrono::steady_clock::now();
      auto minute = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 60.0;
      };
      std::vector<Reading> readings;
      readings.push_back({0, ResidentMiB(), HeapInUseMiB()});
      while (minute() < minutes) {
        RunEventsFor(kReadEvery);
        readings.push_back({minute(), ResidentMiB(), HeapInUseMiB()});
        // The run's course on stderr (the program's log in scripts/bench.sh), for a closer look.
        const struct mallinfo2 info = ::mallinfo2();
        std::fprintf(
            stderr,
            "minute %.2f: resident %.1f MiB (anonymous %.1f, files %.1f), heap in use %.1f MiB, free in "
            "the allocator %.1f MiB\n",
            readings.back().minute, readings.back().resident, StatusMiB("RssAnon"), StatusMiB("RssFile"),
            readings.back().heap, double(info.fordblks) / (1024.0 * 1024.0));
        if (form.Saver() == nullptr) break;
      }
      const uint64_t written = Sum(form, &RecorderStats::written);
      const uint64_t lost = Sum(form, &RecorderStats::lost);
      const bool recording = form.Saver() != nullptr;
      form.StopZapis(0.0);
      RunEventsUntil([&] { return !form.RecordingStopping() && form.Saver() == nullptr; }, 600);
      form.StopMeasuring();
      form.close();
      if (!recording) {
        state.SkipWithError("the recording ended before the run did");
        return;
      }

      const Reading& last = readings.back();
      Reading atFull = last;
      for (const Reading& r : readings)
        if (r.minute >= exactFullMinute) {
          atFull = r;
          break;
        }
      const double residentSlope =
          SlopeFrom(readings, exactFullMinute, [](const Reading& r) { return r.resident; });
      const double heapSlope = SlopeFrom(readings, exactFullMinute, [](const Reading& r) { return r.heap; });
      const double residentDay = last.resident + residentSlope * (kDayMinutes - last.minute);
      const double heapDay = last.heap + heapSlope * (kDayMinutes - last.minute);
      benchsupport::ReportRatio(state, "resident_day_vs_300MiB", residentDay / kAimMiB, 1.0);
      const std::string at = "resident_day_vs_300MiB@";
      state.counters[at + "day_mib"] = residentDay;
      state.counters[at + "start_mib"] = readings.front().resident;
      state.counters[at + "exact_full_mib"] = atFull.resident;
      state.counters[at + "end_mib"] = last.resident;
      state.counters[at + "mib_per_min"] = residentSlope;
      state.counters[at + "heap_mib_per_min"] = heapSlope;
      state.counters["minutes_run"] = last.minute;
      state.counters["exact_full_minute"] = exactFullMinute;
      state.counters["heap_mib_start"] = readings.front().heap;
      state.counters["heap_mib_end"] = last.heap;
      state.counters["heap_mib_day"] = heapDay;
      state.counters["samples_written"] = double(written);
      state.counters["samples_lost"] = double(lost);
      state.counters["samples_per_s_per_channel"] = double(written) / (last.minute * 60.0) / kDayChannels;
      char label[200];
      std::snprintf(label, sizeof label,
                    "8 channels measured and recorded at factor 1 for %.0f min, the resident memory at 8 h "
                    "extrapolated by its slope after minute %.1f; baseline: 300 MiB",
                    last.minute, exactFullMinute);
      state.SetLabel(label);
    }
  }
  platform::SetModalDialogHandler(dialogs);
  platform::SetMessageBoxHandler(boxes);
}
BENCHMARK(BM_WorkingDayRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
