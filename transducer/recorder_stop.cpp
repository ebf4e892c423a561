/*
 * Passes recorder jobs to one shared DetachedJobs object, created on first use, so that starting,
 * joining and counting see the same jobs.
 */
#include "transducer/recorder_stop.h"

#include "platform/detached_jobs.h"

namespace transducer::recorder_stops {

namespace {

platform::DetachedJobs& Jobs() {
  static platform::DetachedJobs jobs("recorder-stop");
  return jobs;
}

}  // namespace

void Run(std::function<void()> job) {
  Jobs().Run(std::move(job));
}

void JoinAll() {
  Jobs().JoinAll();
}

size_t Running() {
  return Jobs().Running();
}

}  // namespace transducer::recorder_stops
