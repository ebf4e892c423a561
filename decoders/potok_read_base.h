// TPotokReadBASE: the base of every channel's reading thread. It owns the thread, the stop event,
// the catch-all around the thread body, the start and stop of measuring as the thread sees them and
// the reconstruction of sample times from the 80 MHz block tick counts of the classic families.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "decoders/decoder_params.h"
#include "platform/sync.h"

class TDecoder;

// Raises the calling thread to the highest real-time priority for its lifetime and restores the
// previous policy afterwards (the reading threads do so while they set the decoder clock). Without
// the right to do so the thread keeps its priority.
class ScopedTimeCriticalPriority {
 public:
  ScopedTimeCriticalPriority();
  ~ScopedTimeCriticalPriority();
  ScopedTimeCriticalPriority(const ScopedTimeCriticalPriority&) = delete;
  ScopedTimeCriticalPriority& operator=(const ScopedTimeCriticalPriority&) = delete;
  bool Raised() const { return raised_; }

 private:
  bool raised_ = false;
  int policy_ = 0;
  int priority_ = 0;
};

class TPotokReadBASE {
 public:
  // The thread never starts inside a constructor (it would run the base Read while the derived
  // object is still being built): Create starts it once the object is complete, unless
  // createSuspended asks for a later Start. The decoder is taken from params->DecoderObject.
  TPotokReadBASE(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  // Stops and joins a thread that is still running. The owner stops the thread first (StopPotok):
  // by the time this destructor runs the derived parts the thread uses are gone already.
  virtual ~TPotokReadBASE();
  TPotokReadBASE(const TPotokReadBASE&) = delete;
  TPotokReadBASE& operator=(const TPotokReadBASE&) = delete;

  // Constructs a reading thread and starts it unless it was created suspended.
  template <typename T, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    if (!thread->CreatedSuspended()) thread->Start();
    return thread;
  }

  // Starts the thread (the Resume of a suspended thread); later calls do nothing.
  void Start();
  // Sets the terminated flag and calls TerminatedSet.
  void Terminate();

  // ---- Operations, in their order --------------------------------------------------------------
  // Runs on the thread after Execute has returned; empty here.
  virtual void DoTerminate();
  // Called by Terminate after the flag is set; empty here.
  virtual void TerminatedSet();
  // Runs Read; any exception ends the thread after one log line.
  virtual void Execute();
  // Ends the thread: terminated flag, stop event, then a wait of baseThreadStopMs. 0 when the
  // thread ended within it; 1 when it did not: the time-out is logged and the thread is joined all
  // the same, so once StopPotok returns (0 or 1) nothing runs on it any more and the object may
  // be deleted. Called on the thread itself (a listener closing its decoder from inside a call)
  // it is a self-stop: flag and event are set and it returns 0 at once; the thread ends when the
  // body unwinds and the owner must neither delete the object from that thread nor wait for it
  // there: a later StopPotok from another thread joins the ended thread.
  virtual int32_t StopPotok();
  // Terminated flag and stop event without any wait; from any thread, also the reading thread
  // itself. The thread ends at its next stop check; its owner still joins it with StopPotok.
  void RequestStop();
  // The reading thread running the calling code, or null on any other thread.
  static TPotokReadBASE* Current();
  // The thread body; empty here.
  virtual void Read();
  // Stores six corrections in DecoderParams, each negated when Inversion is set.
  virtual void SetPopravka(std::span<const float, 6> corrections);
  // Recomputes the speed period from SpeedMeasurementPeriod, then sets the measuring flag.
  virtual void StartMeasuring();
  virtual void StopMeasuring();

  // Block time and sample period of a classic stream block from its 80 MHz tick count (below), any
  // 64-bit value a peer sends. Returns 0, or 1 when no decoder is known (nothing is computed then).
  int32_t GetPreciseTime(uint64_t blockTicks, double& blockTime, double& samplePeriod);
  // seconds x factor x 1000 when mode is 1, else seconds x 1000, truncated; clamped to int32.
  static int32_t SecondsToMilliseconds(uint8_t mode, double factor, double seconds);

  // ---- State -----------------------------------------------------------------------------------
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  bool CreatedSuspended() const { return createSuspended_; }
  bool IsCurrentThread() const;
  // Manual-reset: once a stop is asked for, every later wait on it ends at once.
  platform::Event& StopEvent() { return *stopEvent_; }
  TDecoder* Decoder() const { return decoder_; }
  bool Measuring() const { return measuring_.load() != 0; }
  double SpeedPeriodTicks() const;
  void SetInitialTemperature(float t) { initialTemperature_.store(t); }
  float InitialTemperature() const { return initialTemperature_.load(); }

  const uint32_t NKan;
  const uint8_t LogFlag;
  DecoderParams* const Params;

 protected:
  // The stop of the current-generation threads: terminated flag and stop event, then up to
  // rounds waits of roundMs for the end of the body. Logs the three texts (each takes NKan as
  // its only value). 0 when it ended in time; 1 when not, after which the thread is still joined.
  int32_t StopAndJoin(int32_t rounds, int32_t roundMs, const char* waitingText, const char* failedText,
                      const char* doneText);
  // Waits ms on the stop event: true when the time ran out, false when a stop came (logged
  // "Запрошен выход из потока SetEvent NKan=%d").
  bool PauseWithTest(uint32_t ms);
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Joins the thread if it runs (stop event set first); used by destructors.
  void JoinNow();
  // The class name in the log tags ("<class>::<operation>").
  void SetLogClassName(const char* name) { logClassName_ = name; }

 private:
  void ThreadMain();
  // Waits up to ms for the end of the body; true when it ended.
  bool WaitFinished(int32_t ms);

  TDecoder* const decoder_;
  const bool createSuspended_;
  const char* logClassName_ = "TPotokReadBASE";
  std::unique_ptr<platform::Event> stopEvent_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<uint8_t> measuring_{0};
  std::atomic<float> initialTemperature_{0};

  // GetPreciseTime, on the reading thread only.
  uint32_t firstBlock_ = 1;
  uint64_t previousTicks_ = 0;

  mutable std::mutex speedLock_;
  double speedPeriodTicks_ = 0;  // SpeedMeasurementPeriod in 80 MHz ticks

  std::mutex threadLock_;  // thread_ start and join
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::mutex finishedMutex_;
  std::condition_variable finishedChanged_;
};
