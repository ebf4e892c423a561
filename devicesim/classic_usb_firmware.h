// The classic USB units on the simulated USB device: a ClassicDeviceModel behind the bulk
// driver's mapping (links/usb/bulk_usb_device.h). Pipe 0 brings [function][input]; the answer
// goes back on pipe 1; while started, the stream pump sends D14 blocks or D24 records on pipe 2 at
// the rate of averaging factor 1 (one 12-sample block every 2.4 ms), several to a transfer.
//   D14 (product 0011): function 4 with the byte 4 (the timing probe) or the byte 4 and the
//     12-byte start block answers 00; function 5 (stop) 00; function 9 (EEPROM) 00 00.
//   D24 (product 0012): functions 2, 4, 5, 15 carry a classic request (command and data); the
//     answer is [uint16 length][data], an exception of the unit a one-byte status holding its code.
// The D24 records carry the unit's clock from the start on (set by SET_CURRENT_TIME before it).
// Switches: silence (no answer, no stream), bad D24 record lengths; on the unit model, a changed
// byte of the D14 serial channel and jumps of the D14 block times.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "devicesim/classic_device_model.h"
#include "devicesim/usb_sim_device.h"

namespace devicesim {

class ClassicUsbFirmware : public IUsbFirmware {
 public:
  enum class Product : uint8_t { D14, D24 };
  ClassicUsbFirmware(Product product, std::shared_ptr<ClassicDeviceModel> unit, bool d14OldForm = false);

  std::vector<uint8_t> OnRequest(std::span<const uint8_t> request) override;
  std::vector<std::vector<uint8_t>> ProduceStream() override;

  // The simulated device of the product, plugged into nothing yet.
  static UsbSimConfig Config(Product product, std::string serial);

  void SetSilent(bool silent) { silent_ = silent; }
  // The next D24 data record says it is one byte longer than a data record is.
  void BadLengthNext() { badLength_ = true; }
  uint64_t StreamBlocksSent() const { return sent_.load(); }

 private:
  const Product product_;
  std::shared_ptr<ClassicDeviceModel> unit_;
  const bool oldForm_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> badLength_{false};
  std::atomic<uint64_t> sent_{0};
  std::mutex lock_;
  int64_t streamFromUs_ = -1;  // under lock_: start of the stream, -1 while stopped
  uint64_t due_ = 0;           // under lock_: blocks sent since the start
  uint64_t d24TickShift_ = 0;  // under lock_: added to the D24 record times (the unit's clock)
};

}  // namespace devicesim
