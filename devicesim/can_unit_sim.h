// A current-generation CAN indicator on the in-process virtual bus (platform/vci_can), over
// Q7DeviceModel: requests arriving in frames on the unit's request identifier are put together by
// their function code and handed to the model; the answer goes back in frames of 8 bytes on B + 6
// with a last shorter (possibly empty) one. The model's stream (run it in float mode) goes out as
// the unit sends it: one frame on B + 0 per sample (single component), or three frames B + 0..B + 2
// per sample (six components: components 0 and 3, 1 and 4, 2 and 5), each sample in its own
// sample period as a real unit sends them (the model's blocks are spread over the following block's
// time); speed on B + 3, temperature on B + 4.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "devicesim/q7_device_model.h"
#include "platform/vci_can/virtual_can_bus.h"

namespace devicesim {

class CanUnitSim {
 public:
  struct Config {
    uint32_t base = 0x100;
    uint32_t requestId = 0x0F0;
    bool sixComponents = false;
  };
  CanUnitSim(vci::VirtualCanBus& bus, std::shared_ptr<Q7DeviceModel> model, Config config);
  ~CanUnitSim();
  CanUnitSim(const CanUnitSim&) = delete;
  CanUnitSim& operator=(const CanUnitSim&) = delete;

  // Frames sent to this unit (the bus hands every frame the PC sends to each unit on it).
  void OnFrame(uint32_t id, std::span<const uint8_t> data);
  size_t Requests() const { return requests_.load(); }
  // Answers held back past their requester's time-out (late_answers.h); refusals are exception 6.
  LateAnswers& Late() { return lateAnswers_; }

 private:
  void Pump();
  void Send(uint32_t id, const std::vector<uint8_t>& bytes);

  vci::VirtualCanBus& bus_;
  const std::shared_ptr<Q7DeviceModel> model_;
  const Config config_;
  std::mutex mutex_;
  std::vector<uint8_t> rx_;
  std::atomic<size_t> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  LateAnswers lateAnswers_;  // last: it goes first, before what its held answers would use
};

}  // namespace devicesim
