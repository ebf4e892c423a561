// The measuring program live, with its charts full: eight simulated one-component channels (type
// 4, 5,000 samples/s each) measured in the main window, offscreen, set against a baseline that
// does the same two jobs by the plainest means, at once as the program does them:
//  - the same eight simulators, each feeding a listener that copies its records into a small queue
//    (the load every listener is set against, bench_simulator): the program's reading threads
//    (every thread but the GUI thread: the generators "potok-read", the channel workers
//    "chan-worker<n>" and whatever else runs) against the threads the simulators started (ratio
//    "reading_threads", aim 1.1);
//  - a bare drawing of what the main window shows of those channels (bench_bare_live_charts.h:
//    plain QCustomPlot charts with the same graphs, axes, points per refresh, refresh interval and
//    value labels, as many and as large as the main window has in sight, their value axes fitted to the data
//    in view as the live charts' are by default; and the data of the channels out of sight kept in charts
//    that are never drawn, as the program's windows out of sight keep theirs): the program's GUI thread
//    against the bare drawing's (ratio "gui_thread", aim 1.3).
// Users measure for hours, so what counts is the cost with the charts' time windows full: the
// program and the baseline both run from the start to the end of the benchmark, the baseline in a
// process of its own (this program started again with TRANSDUCER_LIVE_BENCH_BASELINE set: a GUI
// thread cannot be shared), and the rounds begin once both have run a minute and every chart of
// both holds its whole time window (checked: a round on charts still filling fails the benchmark).
// Each round measures the two over the same `seconds` of wall time, side by side under the same
// load of the machine; the rows are the median of the rounds' ratios, and beside each the ratio of
// the two sides' median costs ("ratio_of_medians") with the medians (% of a core).
// The bare drawing draws a chart of each size the main window's charts in sight have once it has
// taken its start state (the start-up splash closed, the window over the whole screen): the bench
// measures them and starts the baseline with their sizes. What the two sides draw is checked, and a
// check that does not hold fails the benchmark (and so scripts/bench.sh) with what it found:
//  - at the start, that the baseline has as many charts in sight as the program, of the same sizes;
//  - in every round, that the program still has those charts in sight, and that each chart of
//    either side was redrawn as often as its refresh asks (IntervObnov, 300 ms): its count within 4
//    refreshes of the round's span over the interval (one where the span's ends fall between two
//    refreshes, three for late refreshes: one held up to two intervals and the load's own,
//    RedrawFault). A 20 s round holds 66.7 refreshes, so a side drawing 7 % fewer or more frames
//    than its timers ask fails, and one late refresh does not.
// Until it waited for the splash, the bench counted the charts a second after measuring started,
// racing the window's going over the whole screen: in some runs the bare drawing drew two charts,
// 6.4 times a second, against the program's three, 10.2 times a second, and the row read 1.40
// where it reads about 1.0 with three charts on either side. The checks that followed compared
// the program's chart count with itself, not with the baseline's, left the baseline's chart size
// fixed, and checked the redraw rate summed over all charts over one 5 s span before the rounds,
// within a tenth: a baseline of fewer charts redrawn more often passed, as did a program slowing
// in the rounds, while one late refresh of the program (15 refreshes a chart against the
// baseline's 17: 9.0 against 10.2 a second) failed 1 run in 5.
// The baseline's drawing runs among its simulators' threads as the program's drawing runs among
// its reading threads: what a GUI thread's wake-ups and cache misses cost depends on what else
// runs (drawn alone on otherwise idle cores, the bare drawing read 0.79 % of a core in one run;
// among the simulators, 0.58 to 0.78 % in five).
//
// Until the bare drawing fitted its value axes and kept the data of the channels out of sight, the
// row read 1.17 to 1.39. Sampling the two GUI threads (perf record -e cpu-clock --call-graph dwarf
// on each, 20 s of the rounds) showed the program doing two jobs the bare drawing did not: fitting
// the value axes of every chart, in sight or not, to the data in view on every refresh
// (TRComplexChart::AutoScaleAll, 3 to 3.6 % of its GUI thread), and storing the points of every
// channel, the five out of sight among them (the charts' AddMainPoint and AddExtraPoints and the
// navigators' AddValue, 2.5 to 3 % for the eight). Both are the program's job (the axis follows the
// data; a window coming into sight shows its history), so the bare drawing now does them by
// QCustomPlot's plainest means: rescaleValueAxis on each graph (5.7 % of its GUI thread: a scan of
// the points in view, where the program keeps a running minimum and maximum) and
// addData/removeBefore on charts never shown. That raised the bare drawing's cost from 1.16 to 1.32
// % of a core at the same load; the program's stayed at 1.34 to 1.38 %. What the program still
// spends beyond the bare drawing is its windows' own timers (a refresh and a time field per window
// every 100 ms, where the bare drawing has one refresh for all: 25 % of its GUI thread is timer
// events against 9 to 13 %) and the value panels' check that they can be seen
// (QWidget::visibleRegion, 4 to 6 %: cheap for a window scrolled out of the main window's area, a
// walk through every parent's opaque siblings for one in sight).
//
// Waits for a core. Beside each side's CPU, each part reports the time its thread(s) were runnable
// but waited for a core over the same round (the second field of /proc schedstat, per thread; the
// baseline's process sends its own figures back with its CPU), as a % of the round's wall time
// ("program_waited_pct", "baseline_waited_pct", medians). The rows are ratios of CPU time, not of
// wall time: a thread does not spend CPU while it waits, and the drawing does the same work per
// second however late its timers fire (a late timer fires once, not once per interval missed, and
// a refresh takes what the queues hold): both sides replot their charts about 10 times a second
// whatever the load ("replots_per_s_program", "replots_per_s_bare", counted alike from
// QCustomPlot::afterReplot, all charts together; each chart's count is checked in every round). What load
// does change is the CPU each side spends on the same work (more context switches and colder caches), and it
// changes both sides alike: pinned to two cores of a machine at load 15 to 27, the GUI threads waited 0.1
// to 2.3 % of the round and the row read 1.04 to 1.08; with four busy loops pinned to the same two cores as
// well, they waited 1.4 to 3.7 %, both GUI threads spent 10 to 20 % more CPU and the row read 0.99. So a wait
// does not make this row starved rather than slow, and "ratio_unstarved" is the median ratio of the rounds in
// which neither side's threads waited for a core longer than they ran, reported (with the count of such
// rounds, "unstarved_rounds") only when they are at least half of the rounds; the reading threads,
// many short-lived wake-ups sharing two cores, wait longer than they run in nearly every round and
// so report none. Each round's figures are also written to standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSize>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_bare_live_charts.h"
#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "bench/bench_transducer_home.h"
#include "channels/charts/seen_plot.h"
#include "decoders/decoder.h"
#include "decoders/simulator/simulator_factory.h"
#include "transducer/main_form.h"

extern char** environ;

namespace {

constexpr int kChannels = 8;
constexpr int32_t kType = 4;  // the simulated type of the registry of SimulatedChannelsHome
constexpr char kBaselineVariable[] = "TRANSDUCER_LIVE_BENCH_BASELINE";  // the sizes of the charts to draw

// The checks' own test: TRANSDUCER_LIVE_BENCH_FAULT seeds one of the faults they are there to
// catch, and the benchmark must fail on each but "late" and pass on that one:
//  - "fewer": the baseline started with one chart fewer than the program has in sight;
//  - "smaller": the baseline's charts 30 by 16 pixels smaller than the program's;
//  - "slower": from the second round on, the program's refresh timers fire every 360 ms, not 300
//    (a program drawing a sixth less, whose GUI thread would read a sixth cheaper);
//  - "late": in every round the program's GUI thread held once for 590 ms (one refresh up to two
//    intervals late), which a program on a loaded machine meets and which must not fail the row.
enum class Seeded { kNone, kFewer, kSmaller, kSlower, kLate };
Seeded SeededFault() {
  const char* fault = std::getenv("TRANSDUCER_LIVE_BENCH_FAULT");
  const std::string name = fault != nullptr ? fault : "";
  if (name == "fewer") return Seeded::kFewer;
  if (name == "smaller") return Seeded::kSmaller;
  if (name == "slower") return Seeded::kSlower;
  if (name == "late") return Seeded::kLate;
  return Seeded::kNone;
}

void RunEventLoop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// The measured span alone, a function of its own so that an instruction count can be limited to it
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*SteadyLoop*').
__attribute__((noinline)) void SteadyLoop(double seconds) {
  RunEventLoop(seconds);
  asm volatile("");  // not a tail call: the span stays inside this frame
}

// CPU seconds per second: the process's, the GUI thread's (the calling thread), the named
// threads' of the program and those of the threads `started`; and seconds per second that threads
// were runnable but waited for a core (/proc schedstat): the GUI thread's, the other threads'
// together and the threads `started` together.
struct Phase {
  double seconds = 0;  // the span's wall time
  double process = 0;
  double gui = 0;
  double started = 0;
  double generators = 0;  // "potok-read"
  double workers = 0;     // "chan-worker<n>"
  int generatorThreads = 0;
  int workerThreads = 0;
  double guiWaited = 0;
  double readingWaited = 0;
  double startedWaited = 0;
  double Reading() const { return process - gui; }  // every thread but the GUI thread
};

// The readings a Phase is the difference of.
class PhaseStart {
 public:
  explicit PhaseStart(const std::set<long>& started = {})
      : started_(started),
        started0_(benchsupport::SchedSecondsOfThreads(started)),
        sched0_(benchsupport::ProcessSchedSeconds()),
        guiSched0_(benchsupport::ThreadSchedSeconds()),
        cpu0_(benchsupport::ProcessCpuSeconds()),
        gui0_(benchsupport::ThreadCpuSeconds()),
        gen0_(benchsupport::CpuSecondsOfThreadsNamed("potok-read")),
        work0_(benchsupport::CpuSecondsOfThreadsNamed("chan-worker")),
        t0_(std::chrono::steady_clock::now()) {}
  // Called on the thread that made it (the GUI thread).
  Phase End() const {
    const benchsupport::NamedThreadsCpu gen1 = benchsupport::CpuSecondsOfThreadsNamed("potok-read");
    const benchsupport::NamedThreadsCpu work1 = benchsupport::CpuSecondsOfThreadsNamed("chan-worker");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    Phase p;
    p.seconds = seconds;
    p.process = (benchsupport::ProcessCpuSeconds() - cpu0_) / seconds;
    p.gui = (benchsupport::ThreadCpuSeconds() - gui0_) / seconds;
    const benchsupport::SchedSeconds started1 = benchsupport::SchedSecondsOfThreads(started_);
    const benchsupport::SchedSeconds sched1 = benchsupport::ProcessSchedSeconds();
    const benchsupport::SchedSeconds guiSched1 = benchsupport::ThreadSchedSeconds();
    p.started = (started1.ran - started0_.ran) / seconds;
    p.startedWaited = (started1.waited - started0_.waited) / seconds;
    p.guiWaited = (guiSched1.waited - guiSched0_.waited) / seconds;
    p.readingWaited = (sched1.waited - sched0_.waited) / seconds - p.guiWaited;
    p.generators = (gen1.seconds - gen0_.seconds) / seconds;
    p.workers = (work1.seconds - work0_.seconds) / seconds;
    p.generatorThreads = gen1.threads;
    p.workerThreads = work1.threads;
    return p;
  }

 private:
  std::set<long> started_;
  benchsupport::SchedSeconds started0_, sched0_, guiSched0_;
  double cpu0_, gui0_;
  benchsupport::NamedThreadsCpu gen0_, work0_;
  std::chrono::steady_clock::time_point t0_;
};

// The shortest span of data (seconds, newest key less oldest) of the value graphs of these plots,
// against the shortest width of their time axes: the charts are full when the first is at least
// the second.
struct Fill {
  double data = 1e300;
  double window = 0;
  bool Full() const { return data >= window - 0.5 && window > 0; }
};
Fill FillOf(const std::vector<const QCustomPlot*>& plots) {
  Fill f;
  if (plots.empty()) return {0, 0};
  for (const QCustomPlot* plot : plots) {
    const QCPGraph* g = plot->graphCount() > 0 ? plot->graph(0) : nullptr;
    const double span = g != nullptr && g->dataCount() > 1
                            ? (g->data()->constEnd() - 1)->key - g->data()->constBegin()->key
                            : 0;
    f.data = std::min(f.data, span);
    f.window = std::max(f.window, plot->xAxis->range().size());
  }
  return f;
}

// Counts the replots of each of these plots (QCustomPlot::afterReplot), the same on either side: a
// GUI thread kept from its core may draw fewer, fuller frames.
class ReplotCount {
 public:
  explicit ReplotCount(const std::vector<const QCustomPlot*>& plots) : counts_(plots.size(), 0) {
    for (size_t i = 0; i < plots.size(); ++i)
      QObject::connect(plots[i], &QCustomPlot::afterReplot, &receiver_, [this, i] { ++counts_[i]; });
  }
  const std::vector<long>& Counts() const { return counts_; }
  long Count() const {
    long sum = 0;
    for (long c : counts_) sum += c;
    return sum;
  }

 private:
  QObject receiver_;
  std::vector<long> counts_;
};

// The sizes of these plots, as "<width>x<height>" joined by commas (the baseline's variable and the
// failure messages), and back.
std::string SizesText(const std::vector<QSize>& sizes) {
  std::string text;
  for (const QSize& s : sizes) {
    if (!text.empty()) text += ',';
    text += std::to_string(s.width());
    text += 'x';
    text += std::to_string(s.height());
  }
  return text;
}
std::vector<QSize> SizesOf(const std::vector<const QCustomPlot*>& plots) {
  std::vector<QSize> sizes;
  for (const QCustomPlot* plot : plots) sizes.push_back(plot->size());
  return sizes;
}
std::vector<QSize> ParseSizes(const char* text) {
  std::vector<QSize> sizes;
  int w = 0, h = 0, used = 0;
  while (std::sscanf(text, "%dx%d%n", &w, &h, &used) == 2) {
    sizes.emplace_back(w, h);
    text += used;
    if (*text != ',') break;
    ++text;
  }
  return sizes;
}
// Whether two sets of charts are alike: as many, of the same sizes (in any order).
bool SameCharts(std::vector<QSize> a, std::vector<QSize> b) {
  const auto byArea = [](const QSize& x, const QSize& y) {
    return std::pair(x.width(), x.height()) < std::pair(y.width(), y.height());
  };
  std::sort(a.begin(), a.end(), byArea);
  std::sort(b.begin(), b.end(), byArea);
  return a == b;
}

// The redraw check, every chart of either side in every round. Each chart is redrawn once per
// refresh, every kBareRefreshMs (IntervObnov); a span of `seconds` holds seconds / interval
// refreshes, give or take one where its ends fall between two refreshes. A refresh late by less
// than an interval costs none (the timer keeps its beat), but one later than that fires once and
// starts its beat again from then (Qt's timers), so the span loses the whole lateness: under two
// refreshes for a refresh up to two intervals late (the GUI thread held 0.6 s). So a chart passes
// with its count within kRefreshTolerance of what its refresh asks: one for the span's ends, two
// for one late refresh and one more for the lateness a loaded machine adds in the same round. Over
// a 20 s round (66.7 refreshes) a chart redrawn 6 % less or more often than its refresh asks
// fails, as does a side drawing fewer charts more often; TRANSDUCER_LIVE_BENCH_FAULT seeds both
// kinds and one late refresh (docs/transducer.md has what the seeded runs counted).
constexpr double kRefreshTolerance = 4;
// The failure of one side's charts (empty when each was redrawn as often as its refresh asks).
std::string RedrawFault(const char* side, const std::vector<long>& counts, const std::vector<QSize>& sizes,
                        double seconds) {
  const double asked = seconds * 1000.0 / benchsupport::kBareRefreshMs;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (std::abs(double(counts[i]) - asked) <= kRefreshTolerance) continue;
    const QSize size = i < sizes.size() ? sizes[i] : QSize();
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s chart %zu of %zu (%dx%d) was redrawn %ld times in %.2f s, where its refresh every %d "
                  "ms asks %.1f (within %.0f: the span's ends and one late refresh with the load's own)",
                  side, i + 1, counts.size(), size.width(), size.height(), counts[i], seconds,
                  benchsupport::kBareRefreshMs, asked, kRefreshTolerance);
    return text;
  }
  return {};
}

// One part of the rows over the rounds: each side's CPU and wait for a core (seconds per second),
// with the ratio of the rounds in which neither side waited for a core longer than it ran.
class PartRounds {
 public:
  void Add(double baselineCpu, double programCpu, double baselineWaited, double programWaited) {
    all_.Add(baselineCpu, programCpu);
    baselineWaited_.push_back(baselineWaited);
    programWaited_.push_back(programWaited);
    if (baselineWaited <= baselineCpu && programWaited <= programCpu) {
      unstarved_.Add(baselineCpu, programCpu);
      ++unstarvedRounds_;
    }
  }
  benchsupport::Alternated Result() const { return all_.Result(); }
  // The counters beside the row "ratio_<what>": the medians of the costs and of the waits (% of a
  // core), and ratio_unstarved when at least half the rounds are unstarved.
  void Report(benchmark::State& state, const std::string& what) const {
    const benchsupport::Alternated a = all_.Result();
    const std::string at = what + "@";
    state.counters[at + "ratio_of_medians"] = a.baselineCost > 0 ? a.cost / a.baselineCost : 0;
    state.counters[at + "program_pct_of_core"] = a.cost * 100;
    state.counters[at + "baseline_pct_of_core"] = a.baselineCost * 100;
    state.counters[at + "program_waited_pct"] = benchsupport::Median(programWaited_) * 100;
    state.counters[at + "baseline_waited_pct"] = benchsupport::Median(baselineWaited_) * 100;
    state.counters[at + "unstarved_rounds"] = unstarvedRounds_;
    if (2 * unstarvedRounds_ >= int(programWaited_.size()) && unstarvedRounds_ > 0)
      state.counters[at + "ratio_unstarved"] = unstarved_.Result().ratio;
  }

 private:
  benchsupport::AlternatedCosts all_, unstarved_;
  std::vector<double> baselineWaited_, programWaited_;
  int unstarvedRounds_ = 0;
};

// ---- the baseline's process ---------------------------------------------------------------------
//
// The eight simulators each feeding a queue listener, and the bare drawing of a chart of each of
// `sizes` (the program's charts in sight), at once, from its start to the end. It says "ready" on
// its standard output, then answers, on its event loop, each line of its standard input: "charts"
// with the sizes of its charts in sight (SizesText; "none" when it has none), "fill" with the fill
// of its charts ("<data> <window>"), "measure <seconds>" with a Phase of that many seconds from now
// and the replots of each of its charts in sight over it ("<gui> <started> <process> <gui waited>
// <started waited> <seconds> <replots of chart 1> <of chart 2> ...", the started threads being the
// simulators'); it ends at "quit" or the end of input.
int RunBaseline(const std::vector<QSize>& sizes) {
  BenchApplication();
  const std::set<long> before = benchsupport::ThreadIds();
  std::vector<DecoderParams> params(kChannels);
  std::vector<std::unique_ptr<TDecoder>> decoders;
  std::vector<benchsupport::QueueListener> listeners(kChannels);
  for (int i = 0; i < kChannels; ++i) {
    params[size_t(i)].AveragingFactor = 1;
    decoders.push_back(CreateSimulatorDecoder(kType, static_cast<uint32_t>(i + 1), 0, &params[size_t(i)]));
    uint32_t connected = 0;
    decoders.back()->AddListener(&listeners[size_t(i)], connected);
    decoders.back()->Open(0, 1);
  }
  const std::set<long> simulators = benchsupport::NewThreadIds(before, benchsupport::ThreadIds());
  benchsupport::BareLiveCharts bare(sizes, std::max(0, kChannels - int(sizes.size())));
  bare.Start();
  const ReplotCount replots(bare.Plots());
  // The charts drawn where they can be seen, as the program's in sight are.
  const auto inSight = [&bare] {
    std::vector<const QCustomPlot*> plots;
    for (const QCustomPlot* plot : bare.Plots())
      if (plot->isVisible() && !ShownOutOfSight(plot)) plots.push_back(plot);
    return plots;
  };

  auto say = [](const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != ssize_t(text.size())) std::_Exit(4);
  };
  QEventLoop loop;
  std::string input;
  std::unique_ptr<PhaseStart> measuring;
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      loop.quit();
      return;
    }
    input.append(buffer, size_t(n));
    for (size_t end; (end = input.find('\n')) != std::string::npos;) {
      const std::string line = input.substr(0, end);
      input.erase(0, end + 1);
      if (line == "charts") {
        const std::string text = SizesText(SizesOf(inSight()));
        say(text.empty() ? "none" : text);
      } else if (line == "fill") {
        char text[128];
        const Fill f = FillOf(bare.Plots());
        std::snprintf(text, sizeof text, "%.3f %.3f", f.data, f.window);
        say(text);
      } else if (line.rfind("measure ", 0) == 0) {
        const double seconds = std::atof(line.c_str() + 8);
        measuring = std::make_unique<PhaseStart>(simulators);
        const std::vector<long> replots0 = replots.Counts();
        QTimer::singleShot(static_cast<int>(seconds * 1000), [&, replots0] {
          const Phase p = measuring->End();
          char text[192];
          std::snprintf(text, sizeof text, "%.9f %.9f %.9f %.9f %.9f %.6f", p.gui, p.started, p.process,
                        p.guiWaited, p.startedWaited, p.seconds);
          std::string reply = text;
          for (size_t i = 0; i < replots0.size(); ++i) {
            reply += ' ';
            reply += std::to_string(replots.Counts()[i] - replots0[i]);
          }
          say(reply);
        });
      } else if (line == "quit") {
        loop.quit();
      }
    }
  });
  say("ready");
  loop.exec();
  for (auto& d : decoders) d->Close();
  return 0;
}

// The baseline's process seen from the benchmark: started, asked and ended through two pipes.
class BaselineProcess {
 public:
  explicit BaselineProcess(const std::vector<QSize>& sizes) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, kBaselineVariable, sizeof kBaselineVariable - 1) != 0) env.emplace_back(*e);
    env.push_back(std::string(kBaselineVariable) + "=" + SizesText(sizes));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&pid_, self, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    ok_ = pid_ > 0 && Line(60) == "ready";
  }
  ~BaselineProcess() {
    if (to_ >= 0) {
      Send("quit");
      ::close(to_);
    }
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  BaselineProcess(const BaselineProcess&) = delete;
  BaselineProcess& operator=(const BaselineProcess&) = delete;

  bool Ok() const { return ok_; }
  // The answer to a "measure" sent `seconds` ago: its Phase and the replots of each of its charts
  // in sight; false when none came.
  bool Measured(double seconds, Phase& phase, std::vector<long>& replots) {
    std::istringstream in(Line(seconds + 10));
    in >> phase.gui >> phase.started >> phase.process >> phase.guiWaited >> phase.startedWaited >>
        phase.seconds;
    if (!in) return false;
    replots.clear();
    for (long n; in >> n;) replots.push_back(n);
    return true;
  }
  // The sizes of its charts in sight (none when it did not answer).
  std::vector<QSize> Charts() {
    Send("charts");
    return ParseSizes(Line(10).c_str());
  }
  void Send(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(to_, text.data(), text.size()) != ssize_t(text.size())) ok_ = false;
  }
  // The next line of its answers, waiting at most `seconds` (empty: none).
  std::string Line(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool ok_ = false;
  std::string buffer_;
};

// ---- the program ------------------------------------------------------------------------------

// The live charts of the main window that can be seen (the others are not drawn until they are).
std::vector<const QCustomPlot*> ChartsInSight(const transducer::TMainForm& form) {
  std::vector<const QCustomPlot*> plots;
  for (const QCustomPlot* plot : form.findChildren<QCustomPlot*>())
    if (plot->objectName() == QStringLiteral("Chart1") && plot->isVisible() && !ShownOutOfSight(plot))
      plots.push_back(plot);
  return plots;
}

void BM_EightChannelsLive(benchmark::State& state) {
  BenchApplication();
  const double seconds = double(state.range(0));
  const int rounds = int(state.range(1));
  const double settle = double(state.range(2));
  benchsupport::SimulatedChannelsHome home("transducer_live_bench_");
  if (!home.Ok()) {
    state.SkipWithError("no temporary folder or registry file");
    return;
  }
  std::string drawn = "none yet";  // the charts in sight, for the label
  const auto label = [&state, &drawn, settle] {
    char text[384];
    std::snprintf(
        text, sizeof text,
        "8 live channels in the main window, charts full (after %.0f s); baseline, at once in a "
        "process of its own: the 8 simulators with queue listeners (their threads), a bare QCustomPlot "
        "drawing of the charts in sight (%s; GUI thread)",
        settle, drawn.c_str());
    state.SetLabel(text);
  };
  // Ends the benchmark with a failure that says why (scripts/bench.sh fails on it).
  const auto fail = [&state, &label](const std::string& why) {
    std::fprintf(stderr, "failed: %s\n", why.c_str());
    label();
    state.SkipWithError(why.c_str());
  };
  for (auto _ : state) {
    transducer::TMainForm form(home.Options());
    // Measuring starts with the main window in its start state (the splash gone, the window over
    // the whole screen): what it has in sight then, it has for the whole run.
    benchsupport::ShowAndStartMeasuring(form);
    RunEventLoop(1.0);
    // What the bare drawing draws: the charts the main window has in sight while it measures, at
    // their sizes.
    const std::vector<QSize> inSight = SizesOf(ChartsInSight(form));
    drawn = std::to_string(inSight.size()) + " of " + SizesText(inSight);
    if (inSight.empty()) {
      fail("the main window has no live chart in sight");
      return;
    }
    const Seeded seeded = SeededFault();
    std::vector<QSize> asked = inSight;
    if (seeded == Seeded::kFewer) asked.pop_back();
    if (seeded == Seeded::kSmaller)
      for (QSize& s : asked) s -= QSize(30, 16);
    BaselineProcess baseline(asked);
    if (!baseline.Ok()) {
      fail("the baseline's process did not start");
      return;
    }
    // The baseline draws what it was asked to: as many charts in sight, of the same sizes.
    if (const std::vector<QSize> bare = baseline.Charts(); !SameCharts(bare, inSight)) {
      fail("the baseline draws other charts than the program has in sight: the program's " +
           std::to_string(inSight.size()) + " (" + SizesText(inSight) + "), the baseline's " +
           std::to_string(bare.size()) + " (" + SizesText(bare) + ")");
      return;
    }
    // Both run until their charts hold their whole time windows.
    RunEventLoop(settle);
    const Fill programFill = FillOf(ChartsInSight(form));
    baseline.Send("fill");
    Fill bareFill{};
    if (std::sscanf(baseline.Line(10).c_str(), "%lf %lf", &bareFill.data, &bareFill.window) != 2 ||
        !programFill.Full() || !bareFill.Full()) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the charts are not full after the settling: the program's hold %.1f s of %.1f s, the "
                    "baseline's %.1f s of %.1f s",
                    programFill.data, programFill.window, bareFill.data, bareFill.window);
      fail(text);
      return;
    }
    state.counters["chart_window_s"] = programFill.window;

    PartRounds gui, reading;
    std::vector<double> processCosts, baselineProcessCosts, programReplots, bareReplots;
    Phase program{};
    int fewThreads = 0;
    const std::vector<const QCustomPlot*> plots = ChartsInSight(form);
    const ReplotCount replots(plots);
    for (int r = 0; r < rounds; ++r) {
      if (seeded == Seeded::kSlower && r == 1)
        for (QTimer* timer : form.findChildren<QTimer*>(QStringLiteral("ReflectionTimer")))
          if (timer->isActive()) timer->setInterval(360);
      if (seeded == Seeded::kLate)
        QTimer::singleShot(static_cast<int>(seconds * 500), [] { ::usleep(590'000); });
      baseline.Send("measure " + std::to_string(seconds));
      const std::vector<long> replots0 = replots.Counts();
      const PhaseStart start;
      SteadyLoop(seconds);
      program = start.End();
      std::vector<long> programCounts = replots.Counts();
      for (size_t i = 0; i < programCounts.size(); ++i) programCounts[i] -= replots0[i];
      Phase bare{};
      std::vector<long> bareCounts;
      if (!baseline.Measured(seconds, bare, bareCounts)) {
        fail("round " + std::to_string(r + 1) + ": the baseline's process did not answer");
        return;
      }
      long programSum = 0, bareSum = 0;
      for (long n : programCounts) programSum += n;
      for (long n : bareCounts) bareSum += n;
      programReplots.push_back(double(programSum) / program.seconds);
      bareReplots.push_back(double(bareSum) / bare.seconds);
      std::string counts;
      for (size_t i = 0; i < programCounts.size() || i < bareCounts.size(); ++i)
        counts += (i > 0 ? ", " : "") +
                  (i < programCounts.size() ? std::to_string(programCounts[i]) : std::string("-")) + "/" +
                  (i < bareCounts.size() ? std::to_string(bareCounts[i]) : std::string("-"));
      std::fprintf(
          stderr,
          "round %d: gui %% of core program %.3f bare %.3f (waited %.3f / %.3f %%, replots per chart "
          "%s in %.2f / %.2f s), reading program %.2f simulators %.2f (waited %.2f / %.2f %%)\n",
          r + 1, program.gui * 100, bare.gui * 100, program.guiWaited * 100, bare.guiWaited * 100,
          counts.c_str(), program.seconds, bare.seconds, program.Reading() * 100, bare.started * 100,
          program.readingWaited * 100, bare.startedWaited * 100);
      // Each round compares the same work: the program's charts in sight are those the baseline
      // was started with, and every chart of either side was redrawn as often as its refresh asks.
      const std::vector<QSize> now = SizesOf(ChartsInSight(form));
      std::string fault;
      if (!SameCharts(now, inSight))
        fault = "the main window has other charts in sight than when the baseline started: " +
                std::to_string(now.size()) + " (" + SizesText(now) + ") against " +
                std::to_string(inSight.size()) + " (" + SizesText(inSight) + ")";
      else if (bareCounts.size() != inSight.size())
        fault = "the baseline counted the replots of " + std::to_string(bareCounts.size()) + " charts, not " +
                std::to_string(inSight.size());
      if (fault.empty()) fault = RedrawFault("the program's", programCounts, SizesOf(plots), program.seconds);
      if (fault.empty()) fault = RedrawFault("the baseline's", bareCounts, inSight, bare.seconds);
      if (!fault.empty()) {
        fail("round " + std::to_string(r + 1) + ": " + fault);
        return;
      }
      if (program.generatorThreads < kChannels || program.workerThreads < kChannels) ++fewThreads;
      gui.Add(bare.gui, program.gui, bare.guiWaited, program.guiWaited);
      reading.Add(bare.started, program.Reading(), bare.startedWaited, program.readingWaited);
      processCosts.push_back(program.process);
      baselineProcessCosts.push_back(bare.process);
    }
    if (fewThreads > 0) {
      fail("the program ran fewer than 8 generator or channel worker threads");
      return;
    }
    const benchsupport::Alternated g = gui.Result(), rd = reading.Result();
    state.counters["cpu_pct_reading_program"] = rd.cost * 100;
    state.counters["cpu_pct_reading_simulators"] = rd.baselineCost * 100;
    state.counters["cpu_pct_gui_program"] = g.cost * 100;
    state.counters["cpu_pct_gui_bare"] = g.baselineCost * 100;
    state.counters["cpu_pct_generators_program"] = program.generators * 100;
    state.counters["cpu_pct_workers_program"] = program.workers * 100;
    state.counters["cpu_pct_process_program"] = benchsupport::Median(processCosts) * 100;
    state.counters["cpu_pct_process_baseline"] = benchsupport::Median(baselineProcessCosts) * 100;
    state.counters["process_program_vs_baseline"] =
        benchsupport::Median(baselineProcessCosts) > 0
            ? benchsupport::Median(processCosts) / benchsupport::Median(baselineProcessCosts)
            : 0;
    state.counters["charts_in_sight"] = double(inSight.size());
    benchsupport::ReportRatio(state, "reading_threads", rd.ratio, 1.1);
    benchsupport::ReportRatio(state, "gui_thread", g.ratio, 1.3);
    reading.Report(state, "reading_threads");
    gui.Report(state, "gui_thread");
    state.counters["replots_per_s_program"] = benchsupport::Median(programReplots);
    state.counters["replots_per_s_bare"] = benchsupport::Median(bareReplots);
    form.StopMeasuring();
    form.close();
  }
  label();
}
// Args: seconds per round, rounds, seconds of settling before the rounds. The GUI thread draws
// about 1 % of a core on either side, so a 5 s round's ratio moved by a fifth from round to round
// on a shared machine: ten rounds keep the median's spread from run to run inside the aim's margin.
// A round is 20 s so that the redraw check's 4 refreshes are 6 % of a chart's count, about twice
// what one refresh held up by two intervals costs (in rounds of 15 s, 4 % more per refresh lost and
// a tolerance of 3, the margin on either side is about one refresh). The settling is the charts'
// 60 s time window and a few seconds more.
BENCHMARK(BM_EightChannelsLive)->Args({20, 10, 65})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* charts = std::getenv(kBaselineVariable); charts != nullptr && *charts != '\0')
    return RunBaseline(ParseSizes(charts));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
