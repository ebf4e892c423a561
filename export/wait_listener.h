// The progress window's listeners: every export thread registers with the window, may be
// interrupted through it, and detaches with its result code when it ends. WaitListenerList is the
// window's bookkeeping without widgets (the list, its lock and the largest code), so the export
// core and its tests need no Qt; TFormWait (export/ui/form_wait.h) puts it on the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace exporting {

// Result codes the listeners report.
inline constexpr int32_t kRetDone = 0;
inline constexpr int32_t kRetInterrupted = 2;
inline constexpr int32_t kRetFailed = 3;

inline constexpr char kConvSuccess[] = "Преобразование успешно завершено";
inline constexpr char kConvInterrupt[] = "Преобразование было прервано";

class IWaitListener {
 public:
  virtual ~IWaitListener() = default;
  // Called by the window (GUI thread) with 0; the value is ignored.
  virtual void Interrupt(int32_t value) = 0;
};

// What the export threads see of the progress window. Every operation may be called from any
// thread; a window carries its reactions over to its own thread.
class IWaitWindow {
 public:
  virtual ~IWaitWindow() = default;
  virtual void AddListener(IWaitListener* listener) = 0;
  virtual void RemoveListener(IWaitListener* listener, int32_t retCode) = 0;
  virtual void ProgressBarOneStep(int32_t step) = 0;
};

// The list of registered listeners and the largest code reported, under one recursive lock
// (Interrupt re-enters Remove on the same thread).
class WaitListenerList {
 public:
  struct Removal {
    bool found = false;    // false: the listener was not registered (only the code counted)
    size_t remaining = 0;  // listeners still registered after the removal
    int32_t largest = 0;   // LargestRetCode after the call
  };

  void Add(IWaitListener* listener);
  // Raises LargestRetCode first (also for a listener no longer registered), then detaches.
  Removal Remove(IWaitListener* listener, int32_t retCode);
  // Every listener registered when the call starts receives Interrupt(value) exactly once; the
  // walk goes over a copy, since each Interrupt detaches its listener.
  void InterruptAll(int32_t value);
  int32_t LargestRetCode() const;
  size_t Count() const;

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<IWaitListener*> list_;
  int32_t largest_ = 0;
};

// Whether the largest code is one of a job that ended whole (0 or 1: every thread wrote its file).
bool EndedWhole(int32_t largestRetCode);

// The completion text the largest code selects: 0 or 1 the success text, 3 the interrupt text,
// 2 no box, any other code a box with an empty text.
std::optional<std::string> CompletionText(int32_t largestRetCode, const std::string& successText,
                                          const std::string& interruptText);

}  // namespace exporting
