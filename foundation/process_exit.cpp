#include "foundation/process_exit.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace {

struct Steps {
  std::mutex lock;
  std::array<std::function<void()>, static_cast<size_t>(ExitStep::Count)> actions;
  bool ran = false;
};

// Never destroyed: the steps run while the process's static objects are being destroyed.
Steps& TheSteps() {
  static Steps* steps = new Steps;
  return *steps;
}

// Each step once, in order; the later calls of the handler find nothing left to do.
void RunSteps() {
  Steps& s = TheSteps();
  for (size_t i = 0; i < s.actions.size(); ++i) {
    std::function<void()> action;
    {
      std::lock_guard lock(s.lock);
      s.ran = true;
      action = std::move(s.actions[i]);
      s.actions[i] = nullptr;
    }
    if (action) action();
  }
}

}  // namespace

bool AtProcessExit(ExitStep step, std::function<void()> action) {
  Steps& s = TheSteps();
  std::lock_guard lock(s.lock);
  std::function<void()>& slot = s.actions[static_cast<size_t>(step)];
  if (s.ran) return false;
  if (slot) return true;
  slot = std::move(action);
  std::atexit(RunSteps);
  return true;
}
