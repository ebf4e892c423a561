// SilentDecoder: a decoder whose device does not answer. Every request waits its whole time-out
// (given to it: the tests give 5 s) and then fails with RET_CODE_ANSWER_TIMEOUT, as a link's
// request does on a unit that has gone quiet, whatever the link. Only Unplug ends the waits
// early (a test's tidy end; the line is shared so that it can be unplugged while the decoder is
// being closed). With answersIdentification set, the opening and the
// service-information reads answer at once with `block`, so a window gets ready and its dialogs
// can be opened while every other request still stalls.
//
// Requests is what was asked, in order, for tests that check where a wait would have been.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/service_info.h"
#include "foundation/ret_codes.h"

namespace testsupport {

// The line the silent devices hang on; shared with the test, which may unplug it while the
// decoders are being closed and deleted in the background.
class SilentLine {
 public:
  // Ends every wait now and from now on.
  void Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    wake_.notify_all();
  }
  // Waits up to timeout unless unplugged.
  void Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.wait_for(lock, timeout, [this] { return unplugged_; });
    --waiting_;
  }
  // Requests waiting on the device now.
  int Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool unplugged_ = false;
  int waiting_ = 0;
};

class SilentDecoder : public TDecoder {
 public:
  SilentDecoder(uint32_t nKan, DecoderParams* params, std::chrono::milliseconds timeout,
                std::shared_ptr<SilentLine> line = std::make_shared<SilentLine>())
      : TDecoder(nKan, 0, params), timeout_(timeout), line_(std::move(line)) {}
  ~SilentDecoder() override { line_->Unplug(); }

  void Unplug() { line_->Unplug(); }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<bool> answersIdentification{false};
  ServiceInfoBytes block{};
  std::string identifier = "0009a1";

  int32_t Open(int64_t, uint8_t) override {
    if (answersIdentification) return Answered("Open");
    return Silent("Open");
  }
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override {
    if (!answersIdentification) return Silent("ReadTransducerParametrs");
    info = block;
    if (idText != nullptr) *idText = identifier;
    EstID = 1;
    return Answered("ReadTransducerParametrs");
  }
  int32_t ReadFullID(ServiceInfoBytes& info) override {
    if (!answersIdentification) return Silent("ReadFullID");
    info = block;
    return Answered("ReadFullID");
  }
  int32_t GetConnectionState() override {
    return answersIdentification ? kConnectionOk : kConnectionDecoderOff;
  }

  int32_t Close() override { return Silent("Close"); }
  int32_t SetParametrs(int64_t, uint16_t, uint32_t, uint32_t, std::span<const float, 6>) override {
    return Silent("SetParametrs");
  }
  int32_t StopMeasuring() override { return Silent("StopMeasuring"); }
  int32_t SaveToEEPROM(const ServiceInfoBytes&) override { return Silent("SaveToEEPROM"); }
  int32_t SetPopravka(std::span<const float, 6>) override { return Silent("SetPopravka"); }
  int32_t ReadVersion(std::span<uint8_t>, int32_t& length) override {
    length = 0;
    return Silent("ReadVersion");
  }
  int32_t ImportantOperationBeginPrepare() override { return Silent("ImportantOperationBeginPrepare"); }
  int32_t ImportantOperationEndPrepare() override { return Silent("ImportantOperationEndPrepare"); }
  int32_t TestOfConnection(uint16_t& value) override {
    value = 0;
    return Silent("TestOfConnection");
  }
  int32_t ReadHoldingRegisters(std::span<uint8_t, kHoldingRegistersSize>) override {
    return Silent("ReadHoldingRegisters");
  }
  int32_t ReadDecoderTypeDetail(int16_t&) override { return Silent("ReadDecoderTypeDetail"); }
  int32_t SetDataConversionBit(uint8_t) override { return Silent("SetDataConversionBit"); }
  int32_t ReadFileRecord(uint8_t, uint8_t, std::span<uint8_t>, int32_t& length) override {
    length = 0;
    return Silent("ReadFileRecord");
  }
  int32_t ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize>) override {
    return Silent("ReadCrossInfluenceTable");
  }
  int32_t SetSpeedMeasurementPeriod(uint32_t) override { return Silent("SetSpeedMeasurementPeriod"); }
  int32_t SetVneshnDatchSkor(uint8_t) override { return Silent("SetVneshnDatchSkor"); }
  int32_t SetMinimumSpeedToDecoder(uint32_t) override { return Silent("SetMinimumSpeedToDecoder"); }
  int32_t SetFilterIndexToDecoder(int16_t) override { return Silent("SetFilterIndexToDecoder"); }
  int32_t SetRollerDiameterToDecoder(int16_t) override { return Silent("SetRollerDiameterToDecoder"); }

 private:
  int32_t Answered(const char* what) {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(what);
    return RET_CODE_OK;
  }
  int32_t Silent(const char* what) {
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(what);
    }
    line_->Wait(timeout_);
    return RET_CODE_ANSWER_TIMEOUT;
  }

  const std::chrono::milliseconds timeout_;
  const std::shared_ptr<SilentLine> line_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace testsupport
