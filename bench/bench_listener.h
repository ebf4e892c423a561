// A decoder listener that only counts the data records it is handed (from any thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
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

// Copies each record into a ring under a lock, the work of a live channel window's listener.
class QueueListener : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override {
    std::lock_guard lock(mutex_);
    ring_[head_++ % ring_.size()] = *record;
    calls.fetch_add(1, std::memory_order_relaxed);
  }
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override {}

  std::atomic<uint64_t> calls{0};

 private:
  std::mutex mutex_;
  std::array<DecoderDataRecord, 1024> ring_{};
  size_t head_ = 0;
};

}  // namespace benchsupport
