// The converter library the CAN link relies on (the ICP DAS USB/serial-to-CAN converter's
// VCI_CAN): nine operations with the meaning the CAN link gives them, over a backend chosen as the
// USB one is. The default backend is SocketCAN (CAN_RAW on the interface that the current user's
// registry names for the converter's COM number, value "COM<n>" under Software\Kadren\CanPorts;
// the bit rate is set there where the process may, can_interfaces.h); tests and simulators install the
// in-process virtual bus (virtual_can_bus.h) with CanBackendScope. Every operation returns 0 on
// success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vci_can/can_interfaces.h"

namespace vci {

// The receive record: byte 2 the data length, bytes 4..7 the identifier (uint32, little-endian),
// bytes 16..23 the data; the other bytes are 0.
inline constexpr size_t kRecvRecordSize = 24;
inline constexpr int kCanPort1 = 1;
inline constexpr int kErrorNotOpen = 1;
inline constexpr int kErrorNoInterface = 2;
inline constexpr int kErrorNoFrame = 3;
inline constexpr int kErrorBadArgument = 4;
inline constexpr int kUserIsrSlots = 8;

// Writes one receive record (the data length clamped to 8).
void FillRecvRecord(uint8_t record[kRecvRecordSize], uint32_t id, uint8_t dlc, const uint8_t* data);

// The acceptance-filter record as the library reads it out.
struct CanFilterRecord {
  uint32_t count = 0;
  uint32_t entries[512] = {};
};

// A receive callback: the library calls it on a thread of its own when frames arrive.
using UserIsr = void (*)();

class ICanBackend {
 public:
  virtual ~ICanBackend() = default;
  virtual int OpenCan(uint8_t comPort, uint8_t deviceType, uint32_t bitRate1, uint32_t bitRate2) = 0;
  virtual int Status(uint8_t canPort, uint8_t status[5]) = 0;
  virtual int SetIsr(uint8_t slot, UserIsr isr) = 0;
  virtual int ClearIsr(uint8_t slot) = 0;
  virtual int Send(uint8_t canPort, uint8_t mode, uint8_t rtr, uint8_t dlc, uint32_t id,
                   const uint8_t* data) = 0;
  virtual int RxCount(uint8_t canPort, uint32_t& count) = 0;
  virtual int Receive(uint8_t canPort, uint8_t record[kRecvRecordSize]) = 0;
  // What the last opening did with the requested bit rate (an interface that keeps its own rate is
  // told in the work protocol); a backend without rates reports it unchanged.
  virtual CanRateOutcome LastRateOutcome() const { return {}; }
};

// The backend in use: an installed one, else the process's SocketCAN backend.
ICanBackend& CurrentCanBackend();

// Installs a backend for its lifetime.
class CanBackendScope {
 public:
  explicit CanBackendScope(ICanBackend& backend);
  ~CanBackendScope();
  CanBackendScope(const CanBackendScope&) = delete;
  CanBackendScope& operator=(const CanBackendScope&) = delete;

 private:
  ICanBackend* previous_;
};

}  // namespace vci

// ---- The nine operations ------------------------------------------------------------------------
int VCI_Set_MOD_Ex(const uint8_t* block, int length);
int VCI_OpenCAN_NoStruct(uint8_t comPort, uint8_t deviceType, uint32_t bitRate1, uint32_t bitRate2);
int VCI_Get_CANStatus_NoStruct(uint8_t canPort, uint8_t status[5]);
int VCI_Get_CANFID(uint8_t canPort, vci::CanFilterRecord* record);
int VCI_Set_UserDefISR(uint8_t slot, uint8_t canPort, uint8_t a, uint8_t b, vci::UserIsr isr);
int VCI_Clr_UserDefISR(uint8_t slot);
int VCI_SendCANMsg_NoStruct(uint8_t canPort, uint8_t mode, uint8_t rtr, uint8_t dlc, uint32_t id,
                            const uint8_t* data);
int VCI_Get_RxMsgCnt(uint8_t canPort, uint32_t* count);
int VCI_RecvCANMsg(uint8_t canPort, uint8_t* record);
