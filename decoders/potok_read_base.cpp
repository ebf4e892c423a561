#include "decoders/potok_read_base.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include "decoders/decoder.h"
#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

std::unique_ptr<platform::Event> MakeStopEvent(uint32_t nKan) {
  // Named like the rest of the suite's events, but manual-reset: the stop must reach every wait
  // of the body that follows, not only the first.
  auto named = SozdEvent("StopPotokRead", static_cast<int32_t>(nKan));
  return std::make_unique<platform::Event>(platform::Event::Mode::Manual, false, named->name());
}

// The reading thread of the calling code (set for the life of ThreadMain).
thread_local TPotokReadBASE* currentPotok = nullptr;

}  // namespace

ScopedTimeCriticalPriority::ScopedTimeCriticalPriority() {
  sched_param current{};
  if (pthread_getschedparam(pthread_self(), &policy_, &current) != 0) return;
  priority_ = current.sched_priority;
  sched_param top{};
  top.sched_priority = sched_get_priority_max(SCHED_FIFO);
  raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &top) == 0;
}

ScopedTimeCriticalPriority::~ScopedTimeCriticalPriority() {
  if (!raised_) return;
  sched_param previous{};
  previous.sched_priority = priority_;
  pthread_setschedparam(pthread_self(), policy_, &previous);
}

TPotokReadBASE::TPotokReadBASE(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : NKan(nKan),
      LogFlag(logFlag),
      Params(params),
      decoder_(params ? params->DecoderObject.load() : nullptr),
      createSuspended_(createSuspended),
      stopEvent_(MakeStopEvent(nKan)) {
  speedPeriodTicks_ =
      params ? static_cast<double>(params->SpeedMeasurementPeriod) * kDecoderTicksPerSecond / 1000.0 : 0.0;
  if (decoder_) decoder_->ClockRateFactor = 1.0;
}

TPotokReadBASE::~TPotokReadBASE() {
  JoinNow();
  // Only a thread that deletes its own object is still joinable here.
  if (thread_.joinable()) thread_.detach();
}

void TPotokReadBASE::Start() {
  std::lock_guard lock(threadLock_);
  if (thread_.joinable() || finished_.load()) return;
  thread_ = std::thread(&TPotokReadBASE::ThreadMain, this);
}

void TPotokReadBASE::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

bool TPotokReadBASE::IsCurrentThread() const {
  return threadId_.load() == std::this_thread::get_id();
}

void TPotokReadBASE::ThreadMain() {
  platform::SetCurrentThreadName("potok-read");
  threadId_.store(std::this_thread::get_id());
  currentPotok = this;
  Execute();
  DoTerminate();
  {
    std::lock_guard lock(finishedMutex_);
    finished_.store(true);
  }
  finishedChanged_.notify_all();
  currentPotok = nullptr;
}

TPotokReadBASE* TPotokReadBASE::Current() {
  return currentPotok;
}

void TPotokReadBASE::RequestStop() {
  Terminate();
  stopEvent_->Set();
}

void TPotokReadBASE::DoTerminate() {}

void TPotokReadBASE::TerminatedSet() {}

void TPotokReadBASE::Execute() {
  // Any exception ends the thread here; letting one escape would end the whole program.
  try {
    Read();
  } catch (const std::exception& e) {
    DbgPrintf(LogFlag, "TPotokReadBASE::Execute", "Программное прерывание в PotokReadBASE NKan=%u (%s)", NKan,
              e.what());
  } catch (...) {
    DbgPrintf(LogFlag, "TPotokReadBASE::Execute", "Программное прерывание в PotokReadBASE NKan=%u", NKan);
  }
}

void TPotokReadBASE::Read() {}

bool TPotokReadBASE::WaitFinished(int32_t ms) {
  std::unique_lock lock(finishedMutex_);
  return finishedChanged_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                                   [this] { return finished_.load(); });
}

void TPotokReadBASE::JoinNow() {
  std::lock_guard lock(threadLock_);
  if (!thread_.joinable()) return;
  terminated_.store(true);
  stopEvent_->Set();
  // A body that stops its own thread cannot wait for itself: it ends on its way out and the
  // owner's stop joins it.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

int32_t TPotokReadBASE::StopPotok() {
  RequestStop();
  if (IsCurrentThread()) {
    // A thread cannot wait for its own end: it ends when its body unwinds and is joined later.
    Log("StopPotok", "Останов из самого потока чтения данных NKan=%u", NKan);
    return 0;
  }
  Log("StopPotok", "Установили событие. Ожидание завершения потока чтения данных");
  {
    std::lock_guard lock(threadLock_);
    if (!thread_.joinable()) return 0;
  }
  const bool ended = WaitFinished(CurrentTimeouts().baseThreadStopMs);
  if (!ended) Log("StopPotok", "Не удалось завершить поток чтения данных");
  // Joined in either case: whatever the thread uses (the decoder, its link) may be freed as soon
  // as this returns.
  JoinNow();
  if (!ended) return 1;
  Log("StopPotok", "Есть завершение потока чтения данных");
  return 0;
}

int32_t TPotokReadBASE::StopAndJoin(int32_t rounds, int32_t roundMs, const char* waitingText,
                                    const char* failedText, const char* doneText) {
  RequestStop();
  if (IsCurrentThread()) {
    Log("StopPotok", "Останов из самого потока чтения данных NKan=%u", NKan);
    return 0;
  }
  Log("StopPotok", waitingText, NKan);
  {
    std::lock_guard lock(threadLock_);
    if (!thread_.joinable()) return 0;
  }
  bool ended = false;
  for (int32_t i = 0; i < std::max(rounds, 1) && !ended; ++i) ended = WaitFinished(roundMs);
  if (!ended) Log("StopPotok", failedText, NKan);
  JoinNow();
  if (!ended) return 1;
  Log("StopPotok", doneText, NKan);
  return 0;
}

bool TPotokReadBASE::PauseWithTest(uint32_t ms) {
  if (stopEvent_->Wait(static_cast<int>(std::min<uint32_t>(ms, 0x7fffffff)))) {
    Log("PauseWithTest", "Запрошен выход из потока SetEvent NKan=%d", static_cast<int>(NKan));
    return false;
  }
  return true;
}

void TPotokReadBASE::SetPopravka(std::span<const float, 6> corrections) {
  if (decoder_) {
    decoder_->StorePopravka(corrections);
    return;
  }
  // Without a decoder there is no lock to share; nothing else reads the record then.
  for (size_t i = 0; i < 6; ++i) Params->Popravka[i] = Params->Inversion ? -corrections[i] : corrections[i];
}

void TPotokReadBASE::StartMeasuring() {
  const uint32_t period = decoder_ ? decoder_->GetChannelValues().SpeedMeasurementPeriod
                                   : (Params ? Params->SpeedMeasurementPeriod : 0);
  {
    std::lock_guard lock(speedLock_);
    speedPeriodTicks_ = static_cast<double>(period) * kDecoderTicksPerSecond / 1000.0;
  }
  measuring_.store(1);
}

void TPotokReadBASE::StopMeasuring() {
  measuring_.store(0);
}

double TPotokReadBASE::SpeedPeriodTicks() const {
  std::lock_guard lock(speedLock_);
  return speedPeriodTicks_;
}

int32_t TPotokReadBASE::GetPreciseTime(uint64_t blockTicks, double& blockTime, double& samplePeriod) {
  if (decoder_ == nullptr) return 1;
  // The base sample of 0.0002 s is 16000 ticks of the 80 MHz clock.
  constexpr uint64_t kBaseSampleTicks = 16000;
  const uint64_t samples = decoder_->SamplesPerBlock == 0 ? 1 : decoder_->SamplesPerBlock;
  const uint64_t averaging = EffectiveAveragingFactor(decoder_->AveragingFactor);
  const uint64_t expected = samples * averaging * kBaseSampleTicks;
  // The counts come from the peer and may take any 64-bit value: the arithmetic is modulo 2^64,
  // and a count that went backwards gives a difference above any accepted one.
  if (firstBlock_) {
    firstBlock_ = 0;
    previousTicks_ = blockTicks - expected;
  }
  uint64_t delta = blockTicks - previousTicks_;
  if (delta > expected + averaging * kBaseSampleTicks) {
    Log("GetPreciseTime", "Обнаружен скачек времени BlockDuration=%d Delta=%d NKan=%u",
        static_cast<int>(expected), static_cast<int>(static_cast<int64_t>(delta)), NKan);
    delta = expected;
  }
  blockTime = static_cast<double>(blockTicks) / kDecoderTicksPerSecond;
  samplePeriod = static_cast<double>(delta) / static_cast<double>(samples) / kDecoderTicksPerSecond;
  previousTicks_ = blockTicks;
  return 0;
}

int32_t TPotokReadBASE::SecondsToMilliseconds(uint8_t mode, double factor, double seconds) {
  const double ms = mode == 1 ? seconds * factor * 1000.0 : seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (ms <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(ms);
}

void TPotokReadBASE::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(LogFlag, logClassName_, operation, format, args);
  va_end(args);
}
