// A listener that keeps everything a decoder hands it, safe to read from the test thread while a
// reading thread delivers; and one that can hold that reading thread inside a delivery.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoders/decoder_listener.h"

class RecordingListener : public IDecoderListener {
 public:
  struct Speed {
    double time;
    float speed, power;
  };
  struct Message {
    double time;
    int32_t code;
    uint8_t flag;
    size_t dataBefore = 0;  // records delivered before this message
    double gapLength = 0;   // of a gap told with its length (ReceiveDataGap)
  };

  void ReceiveData(DecoderDataRecord* record) override {
    std::lock_guard lock(mutex_);
    data_.push_back(*record);
  }
  void ReceiveSpeed(double time, float speed, float power) override {
    std::lock_guard lock(mutex_);
    speeds_.push_back({time, speed, power});
  }
  void ReceiveTemperature(float temperature) override {
    std::lock_guard lock(mutex_);
    temperatures_.push_back(temperature);
  }
  void ReceiveMessage(double time, int32_t code, uint8_t flag) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({time, code, flag, data_.size()});
  }
  void ReceiveDataGap(double from, double length) override {
    std::lock_guard lock(mutex_);
    messages_.push_back({from, MESSAGE_DATA_GAP, 0, data_.size(), length});
  }
  void ReceiveComponents(double time, std::span<const float> values) override {
    std::lock_guard lock(mutex_);
    components_.emplace_back(time, std::vector<float>(values.begin(), values.end()));
  }

  std::vector<DecoderDataRecord> Data() const {
    std::lock_guard lock(mutex_);
    return data_;
  }
  size_t DataCount() const {
    std::lock_guard lock(mutex_);
    return data_.size();
  }
  std::vector<Speed> Speeds() const {
    std::lock_guard lock(mutex_);
    return speeds_;
  }
  std::vector<float> Temperatures() const {
    std::lock_guard lock(mutex_);
    return temperatures_;
  }
  std::vector<int32_t> MessageCodes() const {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> codes;
    for (const Message& m : messages_) codes.push_back(m.code);
    return codes;
  }
  std::vector<Message> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The gaps told (MESSAGE_DATA_GAP), in order.
  std::vector<Message> Gaps() const {
    std::lock_guard lock(mutex_);
    std::vector<Message> gaps;
    for (const Message& m : messages_)
      if (m.code == MESSAGE_DATA_GAP) gaps.push_back(m);
    return gaps;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    data_.clear();
    speeds_.clear();
    temperatures_.clear();
    messages_.clear();
    components_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DecoderDataRecord> data_;
  std::vector<Speed> speeds_;
  std::vector<float> temperatures_;
  std::vector<Message> messages_;
  std::vector<std::pair<double, std::vector<float>>> components_;
};

// Records what the decoder hands out and, when asked, holds the reading thread inside its next
// delivery until released: the reader waits as it waits for the CPU on a busy machine.
class HoldingListener : public RecordingListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override {
    RecordingListener::ReceiveData(record);
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    released_ = false;
    held_ = false;
  }
  void HoldNext() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    armed_ = false;
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};
