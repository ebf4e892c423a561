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

TSynchronizationPulse::TSynchronizationPulse(std::function<void()> tick, std::function<void()> ending)
    : tick_(std::move(tick)), ending_(std::move(ending)), stop_(SozdEvent("StopPotokHandle", kNumber)) {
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
  if (ending_) ending_();
  finished_->Set();
}

void TSynchronizationPulse::LowerPriority() {
  if (!thread_.joinable()) return;
  sched_param normal{};
  normal.sched_priority = 0;
  if (pthread_setschedparam(thread_.native_handle(), SCHED_OTHER, &normal) == 0) raised_ = false;
}

int32_t TSynchronizationPulse::StopPotok() {
  stopping_.store(true);
  stop_->Set();
  // No wait here: the caller is the GUI thread, and a tick ends by itself once its requests are
  // queued. The destructor joins.
  if (!finished_->IsSet()) return 1;
  DbgPrint(kAlwaysLog, "TSynchronizationPulse::StopPotok", "Есть завершение потока синхронизации");
  return 0;
}

SynchronizationTicker::SynchronizationTicker(Pulse pulse, std::array<bool, 8> present)
    : pulse_(std::move(pulse)), present_(present) {}

void SynchronizationTicker::SynchronizationTick() {
  if (++counter_ < kWakesPerPulse) return;
  counter_ = 0;
  for (int32_t n = 1; n <= static_cast<int32_t>(present_.size()); ++n) {
    if (!present_[static_cast<size_t>(n - 1)]) continue;
    std::lock_guard lock(mutex_);
    if (!armed_.load()) return;
    pulse_(n);
  }
}

void SynchronizationTicker::Disarm() {
  armed_.store(false);  // before the lock: a call that follows the one in progress sees it
  std::lock_guard lock(mutex_);
}
