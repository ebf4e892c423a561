// Decoder listeners of the benchmarks: a base for those that look at data records only, one that
// counts them, one that copies them as a channel window does.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "decoders/decoder_listener.h"

namespace benchsupport {

// Takes data records only: speed, temperature, messages and components are dropped.
class DataListener : public IDecoderListener {
 public:
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override {}
};

// Counts the data records it is handed (from any thread).
class CountingListener : public DataListener {
 public:
  void ReceiveData(DecoderDataRecord*) override { ++records; }
  std::atomic<uint64_t> records{0};
};

// Copies each record into a ring under a lock, the work of a live channel window's listener.
class QueueListener : public DataListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override {
    std::lock_guard lock(mutex_);
    ring_[head_++ % ring_.size()] = *record;
    calls.fetch_add(1, std::memory_order_relaxed);
  }

  std::atomic<uint64_t> calls{0};

 private:
  std::mutex mutex_;
  std::array<DecoderDataRecord, 1024> ring_{};
  size_t head_ = 0;
};

}  // namespace benchsupport
