// The SocketCAN backend of the converter library: CAN_RAW on the network interface that the
// current user's registry names for the converter's COM number (Software\Kadren\CanPorts, value
// "COM<n>", for example "can0"; the port choices write it, can_interfaces.h). Opening first sets
// the requested bit rate over rtnetlink where the process may (ApplyCanBitRate: CAP_NET_ADMIN, the
// interface taken down and up again); where it may not, the interface runs at its own rate and
// LastRateOutcome says so. Without such an interface (no value, no interface, no CAN support)
// opening fails with kErrorNoInterface and starts nothing.
//
// An opened interface has a receiving thread ("SocketCanRx"): it waits on the socket and on a stop
// descriptor, reads every frame that came into the receive queue (at most kMaxQueuedFrames, the
// oldest dropped beyond), then calls every registered callback, as the converter library calls
// them on a thread of its own. CloseCan (and the destructor) wakes it through the stop descriptor
// and joins it before the socket is closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vci_can/queued_can_backend.h"

namespace platform {
class Event;
}

namespace vci {

class SocketCanBackend : public QueuedCanBackend {
 public:
  static constexpr size_t kMaxQueuedFrames = 4096;

  SocketCanBackend();
  ~SocketCanBackend() override;
  SocketCanBackend(const SocketCanBackend&) = delete;
  SocketCanBackend& operator=(const SocketCanBackend&) = delete;

  int OpenCan(uint8_t comPort, uint8_t deviceType, uint32_t bitRate1, uint32_t bitRate2) override;
  int Send(uint8_t canPort, uint8_t mode, uint8_t rtr, uint8_t dlc, uint32_t id,
           const uint8_t* data) override;

  // Serves a descriptor that carries one struct can_frame per datagram (the bound CAN_RAW socket;
  // a test hands in one end of a SOCK_SEQPACKET pair) and starts the receiving thread. The backend
  // owns the descriptor from here. 0, or kErrorBadArgument when one is already served.
  int Adopt(int fd);
  // Stops and joins the receiving thread, closes the socket and drops the queued frames.
  void CloseCan();
  bool ReceiverRunning() const;
  size_t FramesDropped() const;

  // The interface name the registry gives for COMn (empty when none).
  static std::string InterfaceFor(uint8_t comPort);
  CanRateOutcome LastRateOutcome() const override;

 private:
  bool IsOpenLocked() const override { return fd_ >= 0; }
  void Run(int fd);

  int fd_ = -1;  // under mutex_
  size_t dropped_ = 0;
  CanRateOutcome rateOutcome_;  // under mutex_
  std::unique_ptr<platform::Event> stop_;
  std::thread thread_;
};

}  // namespace vci
