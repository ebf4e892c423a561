// Process CPU time for the benchmarks that report CPU per channel.
#pragma once

#include <time.h>

namespace benchsupport {

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace benchsupport
