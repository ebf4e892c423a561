// An in-process USB device: the endpoints and packet sizes of one variant of the USB decoders
// (FSP: request out, answer in, stream in, 64 bytes; HSP: request out, input in, 512 bytes; HID:
// 64-byte reports out and in), a firmware model behind it, and the host side's view of it
// (handles opened through UsbSimBackend). Plugged in and pulled out by UsbSimBackend.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "links/usb/usb_backend.h"
#include "platform/sync.h"

namespace devicesim {

enum class UsbSimVariant : uint8_t { Fsp, Hsp, Hid };

struct UsbSimEndpoint {
  uint8_t Address = 0;  // bit 7 set for IN
  uint16_t PacketSize = 0;
  usb::UsbPipeType Type = usb::UsbPipeType::Bulk;
};

struct UsbSimConfig {
  UsbSimVariant Variant = UsbSimVariant::Fsp;
  uint16_t VendorId = 0x04D8;
  uint16_t ProductId = 0x0052;
  uint16_t Revision = 0x0100;
  std::string Serial;
  std::string Product = "Decoder D34";  // string descriptor 2
  uint8_t Speed = usb::kUsbFullSpeed;
  std::vector<UsbSimEndpoint> Endpoints;  // interface 0, in descriptor order

  // The variants as the decoders meet them: FSP product 0052, HSP product 0053, HID product 003F.
  static UsbSimConfig Fsp(std::string serial);
  static UsbSimConfig Hsp(std::string serial);
  static UsbSimConfig Hid(std::string serial);
};

// The firmware model behind the endpoints.
class IUsbFirmware {
 public:
  virtual ~IUsbFirmware() = default;
  // One request as it came over the request pipe (HID: the 64 bytes of the report). Returns the
  // answer, sent back as one transfer (HID: as 64-byte reports); empty for no answer.
  virtual std::vector<uint8_t> OnRequest(std::span<const uint8_t> request) = 0;
  // Called by the stream pump once per period: the stream blocks due now, each one transfer.
  virtual std::vector<std::vector<uint8_t>> ProduceStream() { return {}; }
};

class UsbSimDevice : public std::enable_shared_from_this<UsbSimDevice> {
 public:
  static std::shared_ptr<UsbSimDevice> Create(UsbSimConfig config,
                                              std::shared_ptr<IUsbFirmware> firmware = nullptr);
  ~UsbSimDevice();
  UsbSimDevice(const UsbSimDevice&) = delete;
  UsbSimDevice& operator=(const UsbSimDevice&) = delete;

  const UsbSimConfig& config() const { return config_; }
  void SetFirmware(std::shared_ptr<IUsbFirmware> firmware);
  // What the enumeration shows of the device.
  usb::UsbPresentDevice Present() const;

  // Input for the host. An answer goes to the answer pipe (FSP) or the input pipe; a stream
  // block to the stream pipe (FSP) or the input pipe. On HID the bytes are cut into 64-byte
  // reports (the last one padded with zeros). Dropped while the device is not plugged in.
  void QueueAnswer(std::span<const uint8_t> block);
  void QueueStream(std::span<const uint8_t> block);
  // One transfer on an IN endpoint as it stands (HID: one report per 64 bytes).
  void QueueInput(uint8_t endpoint, std::span<const uint8_t> block);

  // Requests received so far (HID: the 64 report bytes each); ClearRequests forgets them.
  std::vector<std::vector<uint8_t>> Requests() const;
  void ClearRequests();
  // While stalled, writes wait (up to their time-out, their cancel event or a pull-out).
  void SetWriteStall(bool stalled);
  // Answers held back past their requester's time-out (late_answers.h); refusals are MODBUS
  // exception 6.
  LateAnswers& Late() { return lateAnswers_; }

  // Calls the firmware's ProduceStream every periodMs and sends what it gives.
  void StartStream(int32_t periodMs);
  void StopStream();

  bool Plugged() const;
  size_t OpenHandles() const { return openHandles_.load(); }

 private:
  friend class UsbSimBackend;
  class Handle;
  struct InEndpoint {
    std::deque<std::vector<uint8_t>> Blocks;
    std::unique_ptr<platform::Event> Ready;  // manual: blocks wait, or the device is gone
  };

  UsbSimDevice(UsbSimConfig config, std::shared_ptr<IUsbFirmware> firmware);
  // By the backend: plugging in starts a new life; pulling out ends every open handle's transfers.
  void SetPlugged(bool plugged);
  std::unique_ptr<usb::IUsbDeviceHandle> Open();
  uint8_t AnswerEndpoint() const;
  uint8_t StreamEndpoint() const;
  bool IsHid() const { return config_.Variant == UsbSimVariant::Hid; }
  const UsbSimEndpoint* FindEndpoint(uint8_t address) const;
  void QueueLocked(uint8_t endpoint, std::span<const uint8_t> block);
  // An answer of the life it was made in: dropped when the device has been pulled out since.
  void QueueAnswerOfLife(uint64_t life, std::span<const uint8_t> answer);
  void PumpMain(int32_t periodMs);

  const UsbSimConfig config_;
  mutable std::mutex mutex_;
  std::shared_ptr<IUsbFirmware> firmware_;
  bool plugged_ = false;
  uint64_t life_ = 0;  // counts the plug-ins; a handle belongs to one life
  std::map<uint8_t, InEndpoint> inputs_;
  std::vector<std::vector<uint8_t>> requests_;
  platform::Event writable_{platform::Event::Mode::Manual, true};
  platform::Event pulledOut_{platform::Event::Mode::Manual, true};  // set while not plugged in
  std::atomic<size_t> openHandles_{0};

  std::mutex pumpMutex_;
  std::thread pump_;
  platform::Event pumpStop_{platform::Event::Mode::Manual};
  LateAnswers lateAnswers_;  // last: it goes first, before what its held answers would use
};

}  // namespace devicesim
