/*
 * Keeps the registered listeners and the highest result code under one mutex, and turns that code
 * into the closing text. Remove returns its findings as one snapshot taken under the lock, so a
 * caller can tell which removal emptied the list without asking again. EndedWhole and
 * CompletionText hold no state and need no lock.
 */
#include "export/wait_listener.h"

#include <algorithm>

#include "foundation/dbg_print.h"

namespace exporting {

namespace {
constexpr uint8_t kLogFlag = 0;  // the window's lines are not written
}

void WaitListenerList::Add(IWaitListener* listener) {
  std::lock_guard lock(mutex_);
  list_.push_back(listener);
}

WaitListenerList::Removal WaitListenerList::Remove(IWaitListener* listener, int32_t retCode) {
  std::lock_guard lock(mutex_);
  DbgPrintText(kLogFlag, "TFormWait::RemoveListener", "Вход");
  Removal r;
  // The code only rises: reports of 0, 3 and 2 leave 3, whatever their order.
  if (retCode > largest_) largest_ = retCode;
  r.largest = largest_;
  const auto it = std::find(list_.begin(), list_.end(), listener);
  if (it == list_.end()) {
    DbgPrintText(kLogFlag, "TFormWait::RemoveListener", "Объект не найден");
    r.remaining = list_.size();
    return r;
  }
  // Add does not check for duplicates, and one entry goes per call, so a listener added twice
  // needs two removals.
  list_.erase(it);
  r.found = true;
  r.remaining = list_.size();
  if (list_.empty()) DbgPrintText(kLogFlag, "TFormWait::RemoveListener", "Список клиентов пустой");
  return r;
}

void WaitListenerList::InterruptAll(int32_t value) {
  // Held through the whole walk, so another thread's Add or Remove waits until every Interrupt has
  // returned.
  std::lock_guard lock(mutex_);
  const std::vector<IWaitListener*> snapshot = list_;
  for (IWaitListener* l : snapshot) l->Interrupt(value);
}

int32_t WaitListenerList::LargestRetCode() const {
  std::lock_guard lock(mutex_);
  return largest_;
}

size_t WaitListenerList::Count() const {
  std::lock_guard lock(mutex_);
  return list_.size();
}

bool EndedWhole(int32_t largestRetCode) {
  return largestRetCode == 0 || largestRetCode == 1;
}

std::optional<std::string> CompletionText(int32_t largestRetCode, const std::string& successText,
                                          const std::string& interruptText) {
  if (EndedWhole(largestRetCode)) return successText;
  switch (largestRetCode) {
    case 2:
      return std::nullopt;
    case 3:
      return interruptText;
    default:
      return std::string();
  }
}

}  // namespace exporting
