// The SocketCAN backend of the converter library: CAN_RAW on the network interface that the
// current user's registry names for the converter's COM number (Software\Kadren\CanPorts, value
// "COM<n>", for example "can0"). The bit rate is the interface's own (`ip link set can0 type can
// bitrate 500000`); the requested value is only logged. Without such an interface (no value, no
// interface, no CAN support) opening fails with kErrorNoInterface.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vci_can/vci_can.h"

namespace vci {

class SocketCanBackend : public ICanBackend {
 public:
  SocketCanBackend() = default;
  ~SocketCanBackend() override;

  int OpenCan(uint8_t comPort, uint8_t deviceType, uint32_t bitRate1, uint32_t bitRate2) override;
  int Status(uint8_t canPort, uint8_t status[5]) override;
  int SetIsr(uint8_t slot, UserIsr isr) override;
  int ClearIsr(uint8_t slot) override;
  int Send(uint8_t canPort, uint8_t mode, uint8_t rtr, uint8_t dlc, uint32_t id, const uint8_t* data) override;
  int RxCount(uint8_t canPort, uint32_t& count) override;
  int Receive(uint8_t canPort, uint8_t record[kRecvRecordSize]) override;

  // The interface name the registry gives for COMn (empty when none).
  static std::string InterfaceFor(uint8_t comPort);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::array<UserIsr, kUserIsrSlots> isrs_{};
};

}  // namespace vci
