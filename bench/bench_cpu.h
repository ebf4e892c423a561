// Process and thread CPU time for the benchmarks that report CPU per channel or per thread, and the
// process's resident memory for those that report memory.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace benchsupport {

// The process's resident memory, MiB (0 when /proc/self/statm cannot be read).
inline double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Least-squares slope of y(r) against x(r) over the readings whose x(r) is `from` or later (0 with
// fewer than three of them or no spread in x): a bench's growth per minute or per cycle.
template <typename Readings, typename X, typename Y>
double LeastSquaresSlope(const Readings& readings, X&& x, Y&& y, double from = -1e300) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& r : readings) {
    const double at = x(r);
    if (at < from) continue;
    const double value = y(r);
    n += 1;
    sx += at;
    sy += value;
    sxx += at * at;
    sxy += at * value;
  }
  const double d = n * sxx - sx * sx;
  return n >= 3 && d > 0 ? (n * sxy - sx * sy) / d : 0;
}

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

// The calling thread's scheduler figures from /proc/thread-self/schedstat: the CPU seconds it has
// run and the seconds it was runnable but waited for a core (zero where they cannot be read).
struct SchedSeconds {
  double ran = 0;
  double waited = 0;
};
inline SchedSeconds ThreadSchedSeconds() {
  unsigned long long ran = 0, waited = 0;
  std::ifstream("/proc/thread-self/schedstat") >> ran >> waited;
  return {static_cast<double>(ran) * 1e-9, static_cast<double>(waited) * 1e-9};
}

// The scheduler figures of a thread from its /proc/<pid>/task/<id> folder (zero when the thread
// has ended).
inline SchedSeconds TaskSchedSeconds(const std::filesystem::path& task) {
  unsigned long long ran = 0, waited = 0;
  std::ifstream(task / "schedstat") >> ran >> waited;
  return {static_cast<double>(ran) * 1e-9, static_cast<double>(waited) * 1e-9};
}

// CPU seconds a thread of the process has run, from its /proc/self/task/<id> folder (0 when the
// thread has ended).
inline double TaskCpuSeconds(const std::filesystem::path& task) {
  return TaskSchedSeconds(task).ran;
}

// CPU time of the process's live threads but those whose OS name is one of `names` (the
// simulated devices of a benchmark, so that what is left is the system's own share). Threads that
// ended are not counted: compare two readings over a steady run. A name that no live thread has
// is a failure: a simulator renamed or not started would otherwise be counted as the system's own
// work and pull the ratio towards 1 unseen. `missing` says which name and which threads there
// were; empty when every name was found.
struct CpuLeavingOut {
  double seconds = 0;
  std::string missing;
};
inline CpuLeavingOut CpuSecondsLeavingOut(std::initializer_list<std::string_view> names) {
  CpuLeavingOut r;
  std::vector<bool> found(names.size(), false);
  std::vector<std::string> seen;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::ifstream(task.path() / "comm") >> name;
    seen.push_back(name);
    bool skip = false;
    size_t i = 0;
    for (std::string_view n : names) {
      if (name == n) found[i] = skip = true;
      ++i;
    }
    if (skip) continue;
    r.seconds += TaskCpuSeconds(task.path());
  }
  size_t i = 0;
  for (std::string_view n : names) {
    if (found[i++]) continue;
    r.missing.append("no thread named \"").append(n).append("\" to leave out of the CPU count (threads:");
    for (const std::string& name : seen) r.missing.append(" ").append(name);
    r.missing.append(")");
    break;
  }
  return r;
}

// CpuSecondsLeavingOut for a program that cannot go on without it: a missing name ends the
// program with exit code 3 and the reason on stderr.
inline double CpuSecondsExcept(std::initializer_list<std::string_view> names) {
  const CpuLeavingOut r = CpuSecondsLeavingOut(names);
  if (!r.missing.empty()) {
    std::fprintf(stderr, "CpuSecondsExcept: %s\n", r.missing.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  }
  return r.seconds;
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
    ++r.threads;
    r.seconds += TaskCpuSeconds(task.path());
  }
  return r;
}

// The ids of the process's live threads (the names of /proc/self/task), to tell the threads that
// one side of a benchmark started from those of the other when both run at once: the ids that
// appear between two readings are the threads started in between.
inline std::set<long> ThreadIds() {
  std::set<long> ids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
    ids.insert(std::strtol(task.path().filename().c_str(), nullptr, 10));
  return ids;
}

// The ids in `after` that are not in `before`.
inline std::set<long> NewThreadIds(const std::set<long>& before, const std::set<long>& after) {
  std::set<long> ids;
  for (long id : after)
    if (before.count(id) == 0) ids.insert(id);
  return ids;
}

// The scheduler figures of the process's threads of these ids, added up (a thread that ended
// counts nothing: compare two readings over a span in which they all run).
inline SchedSeconds SchedSecondsOfThreads(const std::set<long>& ids) {
  SchedSeconds sum;
  for (long id : ids) {
    const SchedSeconds s = TaskSchedSeconds("/proc/self/task/" + std::to_string(id));
    sum.ran += s.ran;
    sum.waited += s.waited;
  }
  return sum;
}

// CPU seconds of the process's threads of these ids (as SchedSecondsOfThreads).
inline double CpuSecondsOfThreads(const std::set<long>& ids) {
  return SchedSecondsOfThreads(ids).ran;
}

// The scheduler figures of all the process's live threads, added up.
inline SchedSeconds ProcessSchedSeconds() {
  return SchedSecondsOfThreads(ThreadIds());
}

}  // namespace benchsupport
