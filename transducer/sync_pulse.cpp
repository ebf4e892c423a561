#include "transducer/sync_pulse.h"

#include <pthread.h>
#include <sched.h>

#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {
constexpr uint8_t kAlwaysLog = 1;  // the pulse thread's lines are written whatever the debug flag says
constexpr int32_t kNumber = 0;     // printed as the channel number
}  // namespace

TSynchronizationPulse::TSynchronizationPulse(std::function<void()> tick)
    : tick_(std::move(tick)), stop_(SozdEvent("StopPotokHandle", kNumber)) {
  thread_ = std::thread([this] { Execute(); });
}

TSynchronizationPulse::~TSynchronizationPulse() {
  if (!stopping_.load()) StopPotok();
  if (thread_.joinable()) thread_.join();
}

void TSynchronizationPulse::Execute() {
  platform::SetCurrentThreadName("sync-pulse");
  sched_param top{};
  top.sched_priority = sched_get_priority_max(SCHED_FIFO);
  raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) == 0;
  if (!raised_)
    DbgPrint(kAlwaysLog, "TSynchronizationPulse::Execute",
             "Не удалось повысить приоритет потока синхронизации");
  // A wait that times out is a wake; the stop event ends the loop. The flag keeps a stop that
  // arrives during a tick from letting one more tick start.
  while (!stop_->Wait(CurrentTimeouts().syncPulseMs)) {
    if (stopping_.load()) break;
    tick_();
  }
  DbgPrintf(kAlwaysLog, "TSynchronizationPulse::Execute", "Событие завершения потока данных NKan=%d",
            kNumber);
  finished_.Set();
}

void TSynchronizationPulse::LowerPriority() {
  if (!thread_.joinable()) return;
  sched_param normal{};
  normal.sched_priority = 0;
  if (pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &normal) == 0) raised_ = false;
}

int32_t TSynchronizationPulse::StopPotok() {
  const char* where = "TSynchronizationPulse::StopPotok";
  stopping_.store(true);
  stop_->Set();
  DbgPrint(kAlwaysLog, where, "Ожидание завершения потока синхронизации");
  const Timeouts& t = CurrentTimeouts();
  bool ended = false;
  for (int32_t round = 0; round < t.threadStopRounds && !ended; ++round)
    ended = finished_.Wait(t.threadStopRoundMs);
  if (!ended) {
    DbgPrint(kAlwaysLog, where, "Не удалось завершить поток синхронизации");
    return 1;
  }
  DbgPrint(kAlwaysLog, where, "Есть завершение потока синхронизации");
  if (thread_.joinable()) thread_.join();
  return 0;
}

SynchronizationTicker::SynchronizationTicker(Pulse pulse, std::array<bool, 8> present)
    : pulse_(std::move(pulse)), present_(present) {}

void SynchronizationTicker::SynchronizationTick() {
  if (++counter_ < kWakesPerPulse) return;
  counter_ = 0;
  for (int32_t n = 1; n <= static_cast<int32_t>(present_.size()); ++n) {
    if (!armed_.load()) return;
    if (present_[static_cast<size_t>(n - 1)]) pulse_(n);
  }
}
