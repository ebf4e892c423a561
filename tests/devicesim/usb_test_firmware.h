// A small firmware model for the USB tests: answers command 3 with [3, 2, tag, ~tag], command 5
// with the error answer [0x85, 0xFE] (error -2), and nothing else; a request {3, kSilentTag}
// gets no answer. While streaming, each pump period gives one block of the variant's shape.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "devicesim/usb_sim_device.h"

namespace usbtest {

constexpr uint8_t kSilentTag = 0xEE;

// A stream message: code, uint16 length (low byte first), that many bytes.
inline std::vector<uint8_t> StreamMessage(uint8_t code, uint16_t length, uint8_t fill) {
  std::vector<uint8_t> m = {code, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  m.resize(3u + length, fill);
  return m;
}

class TestFirmware : public devicesim::IUsbFirmware {
 public:
  explicit TestFirmware(devicesim::UsbSimVariant variant) : variant_(variant) {}

  std::vector<uint8_t> OnRequest(std::span<const uint8_t> r) override {
    if (r.empty()) return {};
    if (r[0] == 3 && r.size() > 1 && r[1] != kSilentTag) return {3, 2, r[1], static_cast<uint8_t>(~r[1])};
    if (r[0] == 5) return {0x85, 0xFE};
    return {};
  }

  std::vector<std::vector<uint8_t>> ProduceStream() override {
    if (!streaming.load()) return {};
    const uint8_t n = static_cast<uint8_t>(++blocks_);
    std::vector<uint8_t> block = StreamMessage(100, 10, n);  // 13 bytes
    if (variant_ == devicesim::UsbSimVariant::Hsp) {
      const std::vector<uint8_t> speed = StreamMessage(101, 24, n);  // 27 bytes: a 40-byte block
      block.insert(block.end(), speed.begin(), speed.end());
    }
    return {block};
  }

  std::atomic<bool> streaming{false};

 private:
  const devicesim::UsbSimVariant variant_;
  std::atomic<unsigned> blocks_{0};
};

}  // namespace usbtest
