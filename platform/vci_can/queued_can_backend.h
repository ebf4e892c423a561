// What the converter library's backends keep alike: the receive queue, the callback slots and the
// operations on them (Status, SetIsr, ClearIsr, RxCount, Receive), under one lock. A backend says
// whether it is open (IsOpenLocked) and fills the queue from its own side (a socket, injected
// frames), then calls the registered callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/vci_can/vci_can.h"

namespace vci {

class QueuedCanBackend : public ICanBackend {
 public:
  // Port 1 of an open backend only (kErrorNotOpen otherwise); the status bytes are all 0.
  int Status(uint8_t canPort, uint8_t status[5]) override;
  // kErrorNotOpen while closed, kErrorBadArgument for a slot beyond kUserIsrSlots.
  int SetIsr(uint8_t slot, UserIsr isr) override;
  // kErrorBadArgument for a slot beyond kUserIsrSlots; open or not.
  int ClearIsr(uint8_t slot) override;
  int RxCount(uint8_t canPort, uint32_t& count) override;
  // The oldest queued frame as a receive record; kErrorNoFrame when none is queued.
  int Receive(uint8_t canPort, uint8_t record[kRecvRecordSize]) override;

 protected:
  struct Frame {
    uint32_t id;
    uint8_t dlc;
    std::array<uint8_t, 8> data;
  };

  // Called with mutex_ held.
  virtual bool IsOpenLocked() const = 0;
  // A copy of the callback slots, taken with mutex_ held, to be called without it.
  std::array<UserIsr, kUserIsrSlots> IsrsLocked() const { return isrs_; }

  mutable std::mutex mutex_;
  std::deque<Frame> rx_;  // under mutex_

 private:
  std::array<UserIsr, kUserIsrSlots> isrs_{};  // under mutex_
};

// Calls every registered callback of a copy of the slots, as the library calls them.
void CallIsrs(const std::array<UserIsr, kUserIsrSlots>& isrs);

}  // namespace vci
