// Process and thread CPU time for the benchmarks that report CPU per channel or per thread.
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace benchsupport {

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the calling thread alone.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of the process's live threads but those whose OS name is one of `names` (the
// simulated devices of a benchmark, so that what is left is the system's own share). Threads that
// ended are not counted: compare two readings over a steady run. A name that no live thread has
// ends the benchmark program with an error: a simulator renamed or not started would otherwise be
// counted as the system's own work and pull the ratio towards 1 unseen.
inline double CpuSecondsExcept(std::initializer_list<std::string_view> names) {
  double total = 0;
  std::vector<bool> found(names.size(), false);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::ifstream(task.path() / "comm") >> name;
    bool skip = false;
    size_t i = 0;
    for (std::string_view n : names) {
      if (name == n) found[i] = skip = true;
      ++i;
    }
    if (skip) continue;
    unsigned long long ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    total += static_cast<double>(ns) * 1e-9;
  }
  size_t i = 0;
  for (std::string_view n : names) {
    if (!found[i++]) {
      std::fprintf(stderr, "CpuSecondsExcept: no thread named \"%.*s\" to leave out (threads:",
                   static_cast<int>(n.size()), n.data());
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        std::fprintf(stderr, " %s", name.c_str());
      }
      std::fprintf(stderr, ")\n");
      std::fflush(stderr);
      std::_Exit(3);
    }
  }
  return total;
}

// CPU time and number of the process's live threads whose OS name starts with `prefix` (a
// program's channel workers "chan-worker<n>", the simulators' generator threads "potok-read").
struct NamedThreadsCpu {
  int threads = 0;
  double seconds = 0;
};
inline NamedThreadsCpu CpuSecondsOfThreadsNamed(std::string_view prefix) {
  NamedThreadsCpu r;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::ifstream(task.path() / "comm") >> name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    unsigned long long ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    ++r.threads;
    r.seconds += static_cast<double>(ns) * 1e-9;
  }
  return r;
}

}  // namespace benchsupport
