// What the benchmarks report for scripts/bench.sh, which gathers it into docs/benchmarks.md: a
// benchmark that has a baseline measures both in the same run and reports their ratio as the
// counter "ratio_<what>" (the system's cost over the baseline's: time, CPU or latency, so lower
// is better), with "aim_<what>" when the ratio has an aim (an upper bound), and names its
// baseline in its label. The machines are shared and their load moves from minute to minute, so
// costs measured at different times are not compared: Alternate runs the two in turn and takes
// the median of the ratios of the rounds (AlternateWallAndCpu the same for sides that keep both
// their wall and their CPU time).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace benchsupport {

// ratio: the system's cost over the baseline's; aim 0: none.
inline void ReportRatio(benchmark::State& state, std::string_view what, double ratio, double aim = 0) {
  // Appended rather than added up: GCC 12 at -O3 takes "_" + std::string for overlapping copies
  // (-Wrestrict) in some of the callers.
  std::string suffix;
  if (!what.empty()) suffix.append("_").append(what);
  state.counters[std::string("ratio").append(suffix)] = ratio;
  if (aim > 0) state.counters[std::string("aim").append(suffix)] = aim;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Alternated {
  double cost = 0;          // median cost of the system's runs
  double baselineCost = 0;  // median cost of the baseline's runs
  double ratio = 0;         // median of the rounds' ratios
};

// Medians of the costs and of the ratios of the rounds (a round whose baseline cost nothing has
// no ratio).
class AlternatedCosts {
 public:
  void Add(double baseline, double subject) {
    costs_.push_back(subject);
    baselineCosts_.push_back(baseline);
    if (baseline > 0) ratios_.push_back(subject / baseline);
  }
  Alternated Result() const { return {Median(costs_), Median(baselineCosts_), Median(ratios_)}; }

 private:
  std::vector<double> costs_, baselineCosts_, ratios_;
};

// Runs baseline() and subject() in turn, `rounds` times, the baseline first in even rounds and
// second in odd ones, and hands each round's two results to take(baseline's, subject's).
template <typename Baseline, typename Subject, typename Take>
void AlternateRounds(int rounds, Baseline& baseline, Subject& subject, Take&& take) {
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      const auto b = baseline();
      const auto s = subject();
      take(b, s);
    } else {
      const auto s = subject();
      const auto b = baseline();
      take(b, s);
    }
  }
}

// Runs baseline() and subject() in turn, `rounds` times (AlternateRounds); each returns its cost
// (seconds of whatever it measures).
template <typename Baseline, typename Subject>
Alternated Alternate(int rounds, Baseline&& baseline, Subject&& subject) {
  AlternatedCosts costs;
  AlternateRounds(rounds, baseline, subject, [&](double b, double s) { costs.Add(b, s); });
  return costs.Result();
}

// The wall seconds of one run and the CPU seconds it used (whichever CPU the side counts: the
// calling thread's, the process's, ...).
struct WallAndCpu {
  double wall = 0;
  double cpu = 0;
};

struct AlternatedWallAndCpu {
  Alternated wall;
  Alternated cpu;
};

// Alternate for sides that each return WallAndCpu: the medians and the median ratio of each, both
// from the same rounds.
template <typename Baseline, typename Subject>
AlternatedWallAndCpu AlternateWallAndCpu(int rounds, Baseline&& baseline, Subject&& subject) {
  AlternatedCosts wall, cpu;
  AlternateRounds(rounds, baseline, subject, [&](const WallAndCpu& b, const WallAndCpu& s) {
    wall.Add(b.wall, s.wall);
    cpu.Add(b.cpu, s.cpu);
  });
  return {wall.Result(), cpu.Result()};
}

// Wall seconds of f().
template <typename F>
double WallSeconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fresh folder below the temporary folder (TMPDIR), removed with everything in it when the
// object goes. scripts/bench.sh runs each benchmark with a TMPDIR of its own and reports what is
// left there.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace benchsupport
