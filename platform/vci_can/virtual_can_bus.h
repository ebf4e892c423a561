// An in-process CAN bus behind the converter library, for tests and simulators: frames the PC
// sends go to the installed peer (the simulated units), frames the units send wait in the
// receive queue, and every registered receive callback is called on the bus's own thread when
// frames arrive (as the converter library calls them on threads of its own).
//
//   vci::VirtualCanBus bus;
//   vci::CanBackendScope scope(bus);
//   bus.SetPeer([&](uint32_t id, std::span<const uint8_t> data) { ... bus.Inject(answerId, bytes); });
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/vci_can/queued_can_backend.h"

namespace vci {

class VirtualCanBus : public QueuedCanBackend {
 public:
  using Peer = std::function<void(uint32_t id, std::span<const uint8_t> data)>;

  VirtualCanBus();
  ~VirtualCanBus() override;

  // ---- The units' side ---------------------------------------------------------------------------
  void SetPeer(Peer peer);
  // A frame from a unit (at most 8 bytes taken).
  void Inject(uint32_t id, std::span<const uint8_t> data);
  // Whether opening succeeds (a closed converter when false).
  void SetConverterPresent(bool present);
  size_t FramesSent() const;
  // What the next openings report of the bit rate (an interface that keeps its own rate, played).
  void SetRateOutcome(const CanRateOutcome& outcome);

  // ---- ICanBackend ---------------------------------------------------------------------------------
  int OpenCan(uint8_t comPort, uint8_t deviceType, uint32_t bitRate1, uint32_t bitRate2) override;
  int Send(uint8_t canPort, uint8_t mode, uint8_t rtr, uint8_t dlc, uint32_t id,
           const uint8_t* data) override;
  CanRateOutcome LastRateOutcome() const override;

 private:
  bool IsOpenLocked() const override { return open_; }
  void Run();

  std::condition_variable wake_;
  Peer peer_;
  bool present_ = true;
  bool open_ = false;
  bool stop_ = false;
  uint64_t pending_ = 0;  // injections not yet announced to the callbacks
  size_t sent_ = 0;
  CanRateOutcome rateOutcome_;
  std::thread thread_;
};

}  // namespace vci
