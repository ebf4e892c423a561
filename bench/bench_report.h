// What the benchmarks report for scripts/bench.sh, which gathers it into docs/benchmarks.md: a
// benchmark that has a baseline measures both in the same run and reports their ratio as the
// counter "ratio_<what>" (the system's cost over the baseline's: time, CPU or latency, so lower
// is better), with "aim_<what>" when the ratio has an aim (an upper bound), and names its
// baseline in its label. The machines are shared and their load moves from minute to minute, so
// costs measured at different times are not compared: Alternate runs the two in turn and takes
// the median of the ratios of the rounds.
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
  const std::string suffix = what.empty() ? std::string() : "_" + std::string(what);
  state.counters["ratio" + suffix] = ratio;
  if (aim > 0) state.counters["aim" + suffix] = aim;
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

// Runs baseline() and subject() in turn, `rounds` times, the baseline first in even rounds and
// second in odd ones; each returns its cost (seconds of whatever it measures).
template <typename Baseline, typename Subject>
Alternated Alternate(int rounds, Baseline&& baseline, Subject&& subject) {
  std::vector<double> costs, baselineCosts, ratios;
  for (int r = 0; r < rounds; ++r) {
    double b = 0, s = 0;
    if (r % 2 == 0) {
      b = baseline();
      s = subject();
    } else {
      s = subject();
      b = baseline();
    }
    costs.push_back(s);
    baselineCosts.push_back(b);
    if (b > 0) ratios.push_back(s / b);
  }
  return {Median(costs), Median(baselineCosts), Median(ratios)};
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
