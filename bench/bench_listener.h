// A decoder listener that only counts the data records it is handed (from any thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "decoders/decoder_listener.h"

namespace benchsupport {

class CountingListener : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord*) override { ++records; }
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override {}
  std::atomic<uint64_t> records{0};
};

}  // namespace benchsupport
