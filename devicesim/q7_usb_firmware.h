// The Q7 register model behind the simulated USB device: requests go to the model as they came
// over the request pipe (HID: the 64 report bytes; the model ignores the bytes behind the unit),
// its answers go back as one transfer, and its stream messages leave one transfer each.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "devicesim/q7_device_model.h"
#include "devicesim/usb_sim_device.h"
#include "foundation/timeouts.h"

namespace devicesim {

class Q7UsbFirmware : public IUsbFirmware {
 public:
  explicit Q7UsbFirmware(std::shared_ptr<Q7DeviceModel> model) : model_(std::move(model)) {}

  std::vector<uint8_t> OnRequest(std::span<const uint8_t> request) override {
    return model_->HandlePdu(request);
  }
  std::vector<std::vector<uint8_t>> ProduceStream() override { return model_->ProduceStream(); }

  Q7DeviceModel& model() { return *model_; }

 private:
  std::shared_ptr<Q7DeviceModel> model_;
};

// Shortens the pauses of a current-generation decoder's bring-up and loss handling on the simulated
// USB device for tests (quick identification and state polls, 10 ms read-loop and loss pauses); a
// request still waits up to 2 s for its answer.
inline void UseQuickUsbTimeouts(Timeouts& t) {
  t.q7IdPauseMs = 1;
  t.q7StatePollMs = 5;
  t.readLoopPauseMs = 10;
  t.d34LinkLostPauseMs = 10;
  t.usbAnswerMs = 2000;
}

}  // namespace devicesim
