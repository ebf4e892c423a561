/*
 * Carries out the operations the backends share: each locks, checks its preconditions and then
 * touches the queue or the callback slots. CallIsrs takes no lock and works on a copy, so a
 * callback may itself call Receive, which locks the non-recursive mutex_.
 */
#include "platform/vci_can/queued_can_backend.h"

#include <cstring>

namespace vci {

int QueuedCanBackend::Status(uint8_t canPort, uint8_t status[5]) {
  std::lock_guard lock(mutex_);
  if (!IsOpenLocked() || canPort != kCanPort1) return kErrorNotOpen;
  std::memset(status, 0, 5);
  return 0;
}

int QueuedCanBackend::SetIsr(uint8_t slot, UserIsr isr) {
  std::lock_guard lock(mutex_);
  if (!IsOpenLocked()) return kErrorNotOpen;
  if (slot >= kUserIsrSlots) return kErrorBadArgument;
  isrs_[slot] = isr;
  return 0;
}

int QueuedCanBackend::ClearIsr(uint8_t slot) {
  std::lock_guard lock(mutex_);
  if (slot >= kUserIsrSlots) return kErrorBadArgument;
  isrs_[slot] = nullptr;
  return 0;
}

int QueuedCanBackend::RxCount(uint8_t canPort, uint32_t& count) {
  std::lock_guard lock(mutex_);
  if (!IsOpenLocked() || canPort != kCanPort1) return kErrorNotOpen;
  count = static_cast<uint32_t>(rx_.size());
  return 0;
}

int QueuedCanBackend::Receive(uint8_t canPort, uint8_t record[kRecvRecordSize]) {
  std::lock_guard lock(mutex_);
  if (!IsOpenLocked() || canPort != kCanPort1) return kErrorNotOpen;
  if (rx_.empty()) return kErrorNoFrame;
  // Copied, because pop_front destroys the element that front refers to.
  const Frame f = rx_.front();
  rx_.pop_front();
  FillRecvRecord(record, f.id, f.dlc, f.data.data());
  return 0;
}

void CallIsrs(const std::array<UserIsr, kUserIsrSlots>& isrs) {
  for (UserIsr isr : isrs) {
    // Empty slots are skipped; the others run in slot order on the caller's thread.
    if (isr) isr();
  }
}

}  // namespace vci
