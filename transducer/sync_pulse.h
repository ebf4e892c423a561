// The synchronisation pulse thread of the measuring program: wakes every syncPulseMs (200 ms) and
// calls its tick, which on every 20th wake has each channel window pass the synchronisation time to
// its decoder. Owned by the main window, which stops and joins it before any channel window closes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/sync.h"

class TSynchronizationPulse {
 public:
  // Starts the thread at once; it tries time-critical priority and logs when it cannot have it.
  explicit TSynchronizationPulse(std::function<void()> tick);
  // Stops (when StopPotok was not called) and joins the thread.
  ~TSynchronizationPulse();
  TSynchronizationPulse(const TSynchronizationPulse&) = delete;
  TSynchronizationPulse& operator=(const TSynchronizationPulse&) = delete;

  // Back to normal priority (the owner does so before stopping it).
  void LowerPriority();
  // Signals the stop and waits for the thread to end (threadStopRounds x threadStopRoundMs):
  // 0 when it ended, 1 when it did not end in time. Either way no tick starts afterwards; a tick
  // still running when 1 is returned ends before the destructor returns.
  int32_t StopPotok();

  bool PriorityRaised() const { return raised_.load(); }

 private:
  void Execute();

  std::function<void()> tick_;
  platform::Event finished_{platform::Event::Mode::Manual};
  std::unique_ptr<platform::Event> stop_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> raised_{false};
  std::thread thread_;
};

// The main window's side: a counter of wakes that on every 20th calls the pulse of each channel
// window, in channel order. The windows are fixed when the thread starts; Disarm (called when the
// thread stops) makes a tick in progress skip the windows it has not reached yet.
class SynchronizationTicker {
 public:
  static constexpr uint32_t kWakesPerPulse = 20;
  using Pulse = std::function<void(int32_t channel)>;  // channel 1..8

  SynchronizationTicker(Pulse pulse, std::array<bool, 8> present);
  void SynchronizationTick();
  void Disarm() { armed_.store(false); }
  uint32_t Counter() const { return counter_; }

 private:
  Pulse pulse_;
  std::array<bool, 8> present_;
  std::atomic<bool> armed_{true};
  uint32_t counter_ = 0;  // touched by the pulse thread only
};
