/*
 * Passes the converter library's calls on to one backend object. The filter, callback, send and
 * receive operations check their own arguments first and answer kErrorBadArgument before a backend
 * is touched. The backend is looked up again at each call, so a CanBackendScope works from the
 * next call on, and the backend it names must outlive the scope.
 */
#include "platform/vci_can/vci_can.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/vci_can/socket_can.h"

namespace vci {

namespace {

std::atomic<ICanBackend*> installed{nullptr};

}  // namespace

// With dlc 12, byte 2 becomes 8 and eight bytes are copied; with dlc 0 data is not read and may be
// null.
void FillRecvRecord(uint8_t record[kRecvRecordSize], uint32_t id, uint8_t dlc, const uint8_t* data) {
  const uint8_t n = std::min<uint8_t>(dlc, 8);
  std::memset(record, 0, kRecvRecordSize);
  record[2] = n;
  std::memcpy(record + 4, &id, 4);
  if (n > 0) std::memcpy(record + 16, data, n);
}

ICanBackend& CurrentCanBackend() {
  // The SocketCAN backend is built at the first call that finds nothing installed, so a test that
  // installs its bus early never creates it.
  if (ICanBackend* b = installed.load()) return *b;
  static SocketCanBackend host;
  return host;
}

// The exchange keeps the earlier backend for the destructor, so nested scopes must end in reverse
// order.
CanBackendScope::CanBackendScope(ICanBackend& backend) : previous_(installed.exchange(&backend)) {}

CanBackendScope::~CanBackendScope() {
  installed.store(previous_);
}

}  // namespace vci

int VCI_Set_MOD_Ex(const uint8_t*, int) {
  return 0;
}

int VCI_OpenCAN_NoStruct(uint8_t comPort, uint8_t deviceType, uint32_t bitRate1, uint32_t bitRate2) {
  return vci::CurrentCanBackend().OpenCan(comPort, deviceType, bitRate1, bitRate2);
}

int VCI_Get_CANStatus_NoStruct(uint8_t canPort, uint8_t status[5]) {
  return vci::CurrentCanBackend().Status(canPort, status);
}

int VCI_Get_CANFID(uint8_t canPort, vci::CanFilterRecord* record) {
  if (record == nullptr || canPort != vci::kCanPort1) return vci::kErrorBadArgument;
  // The converter passes every frame: its own filter is empty.
  return 0;
}

int VCI_Set_UserDefISR(uint8_t slot, uint8_t canPort, uint8_t, uint8_t, vci::UserIsr isr) {
  if (slot >= vci::kUserIsrSlots || canPort != vci::kCanPort1 || isr == nullptr)
    return vci::kErrorBadArgument;
  return vci::CurrentCanBackend().SetIsr(slot, isr);
}

int VCI_Clr_UserDefISR(uint8_t slot) {
  if (slot >= vci::kUserIsrSlots) return vci::kErrorBadArgument;
  return vci::CurrentCanBackend().ClearIsr(slot);
}

int VCI_SendCANMsg_NoStruct(uint8_t canPort, uint8_t mode, uint8_t rtr, uint8_t dlc, uint32_t id,
                            const uint8_t* data) {
  if (dlc > 8 || (dlc > 0 && data == nullptr)) return vci::kErrorBadArgument;
  return vci::CurrentCanBackend().Send(canPort, mode, rtr, dlc, id, data);
}

int VCI_Get_RxMsgCnt(uint8_t canPort, uint32_t* count) {
  if (count == nullptr) return vci::kErrorBadArgument;
  return vci::CurrentCanBackend().RxCount(canPort, *count);
}

int VCI_RecvCANMsg(uint8_t canPort, uint8_t* record) {
  if (record == nullptr) return vci::kErrorBadArgument;
  return vci::CurrentCanBackend().Receive(canPort, record);
}
