// The synchronisation pulse thread of the measuring program: wakes every syncPulseMs (200 ms) and
// calls its tick, which on every 20th wake has each channel window queue the synchronisation time
// for its decoder on the window's request worker (the thread never waits on a device). Owned by the
// main window, which stops it before any channel window closes: the stop only tells the thread to
// end and returns at once; the thread is joined when the pulse object goes, which the main window
// hands to a job retired on a request runner (the program's end joins it), never on the GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync.h"

class TSynchronizationPulse {
 public:
  // Starts the thread at once; it tries time-critical priority and logs when it cannot have it.
  // ending (may be empty) is the thread's last step once it has left its loop and logged its end,
  // before it counts as ended: a test holds the end there.
  explicit TSynchronizationPulse(std::function<void()> tick, std::function<void()> ending = {});
  // Stops (when StopPotok was not called) and joins the thread: at most the end of a tick, which
  // only queues requests.
  ~TSynchronizationPulse();
  TSynchronizationPulse(const TSynchronizationPulse&) = delete;
  TSynchronizationPulse& operator=(const TSynchronizationPulse&) = delete;

  // Back to normal priority (the owner does so before stopping it).
  void LowerPriority();
  // Signals the stop and returns at once, never waiting for the thread: 0 when the thread has
  // ended already, 1 when it is still ending (a tick in progress). Either way no tick starts
  // afterwards; the destructor joins.
  int32_t StopPotok();
  // The thread has left its loop (after a stop); the destructor's join is then immediate.
  bool Ended() const { return finished_->IsSet(); }
  // The same, seen by whoever holds the event after the pulse object has gone.
  std::shared_ptr<const platform::Event> EndedEvent() const { return finished_; }

  bool PriorityRaised() const { return raised_.load(); }

 private:
  void Execute();

  std::function<void()> tick_;
  std::function<void()> ending_;
  std::shared_ptr<platform::Event> finished_ =
      std::make_shared<platform::Event>(platform::Event::Mode::Manual);
  std::unique_ptr<platform::Event> stop_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> raised_{false};
  std::thread thread_;
};

// The main window's side: a counter of wakes that on every 20th calls the pulse of each channel
// window, in channel order. The windows are fixed when the thread starts; Disarm (called when the
// thread stops) makes a tick in progress skip the windows it has not reached yet, and once it
// returns no window is called any more (it waits for a window call in progress, which only queues
// a request on the window's worker), so the windows may close while the thread is still ending.
class SynchronizationTicker {
 public:
  static constexpr uint32_t kWakesPerPulse = 20;
  using Pulse = std::function<void(int32_t channel)>;  // channel 1..8

  SynchronizationTicker(Pulse pulse, std::array<bool, 8> present);
  void SynchronizationTick();
  void Disarm();
  uint32_t Counter() const { return counter_; }
  // False from the moment Disarm began (it may still wait for a window call in progress).
  bool Armed() const { return armed_.load(); }

 private:
  Pulse pulse_;
  std::array<bool, 8> present_;
  std::mutex mutex_;  // held around each window call, so that Disarm knows none is in progress
  std::atomic<bool> armed_{true};
  uint32_t counter_ = 0;  // touched by the pulse thread only
};
