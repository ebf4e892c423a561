// The CAN indicators: TIndicatorD31_CAN (channel type 22, a TDecoderD34) and the six-component
// TIndicatorS73_CAN (type 19, a TDecoderD38V2). They keep the life of their USB base (reading
// thread, bring-up, stream) but talk through one unit of the process-wide CAN manager of their kind
// (links/can_manager.h) instead of a USB link: Open adds the unit, requests and the stream go
// through the unit's lists, streaming on and off open and close the unit's stream gate, and the
// clock setting gives the manager its time origin. Close stops the device, removes the unit (its
// waiters get 44; the last unit of the kind deletes the manager) and then stops the thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/decoder_differences.h"
#include "decoders/q7/decoder_d34.h"
#include "decoders/q7/decoder_d38.h"
#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"
#include "links/can_manager.h"

// The CAN settings of a channel.
struct CanChannelSettings {
  uint32_t messageId = 0;         // the unit's request identifier
  uint32_t acceptanceFilter = 0;  // the unit's base identifier B
  uint32_t bitRate = 0;           // the CAN bit-rate value given to the converter
  uint8_t comPort = 0;            // the converter's COM port
};

// The reading thread of a CAN indicator: its base's, except that there is no adapter to wait for
// and the stream comes from the decoder's unit.
template <class BaseThread, class DecoderT>
class TPotokReadCan : public BaseThread {
 public:
  TPotokReadCan(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan, const char* name)
      : BaseThread(createSuspended, logFlag, params, nKan) {
    this->SetLogClassName(name);
  }

 protected:
  int32_t WaitAdapter() override { return this->Terminated() ? RET_CODE_END_POTOK : RET_CODE_OK; }
  std::shared_ptr<TLinkBase> Link() override { return static_cast<DecoderT&>(*this->Decoder()).UnitLink(); }
};

template <class Base>
class TCanIndicator : public Base {
 public:
  TCanIndicator(uint32_t nKan, const CanChannelSettings& can, CanManagerKind kind, uint8_t debugFlag,
                DecoderParams* params, TUSB_Manager* usbManager)
      : Base(nKan, debugFlag, params, usbManager), can_(can), kind_(kind) {
    // The device adds the channel's corrections.
    this->SoftwareCorrection = 0;
  }
  // The base's destructor would run only its own Close.
  ~TCanIndicator() override { Close(); }

  int32_t Open(int64_t startCounter, uint8_t streamingMode) override {
    this->StartCounter = startCounter;
    this->StreamingMode = streamingMode;
    if (const int32_t rc = AddUnit(); rc != RET_CODE_OK) return rc;
    this->Params->DatchikOff = 1;
    this->Params->DecoderOff = 1;
    this->Params->DecoderObject = this;
    // The interface runs at a rate of its own: the work protocol says so (the debug log has it too).
    if (KeepsOwnRate()) this->NotifyMessageListeners(this->CurrentTime.load(), MESSAGE_CAN_OWN_BIT_RATE, 1);
    if (streamingMode != 0) this->CreatePotokRead();
    return RET_CODE_OK;
  }

  // The connection for requests only: the unit joins the manager of its kind (6: the converter is
  // not open) and the decoder counts as connected at once, as there is no arrival to wait for on
  // the bus; no thread is started.
  int32_t Open_Short() override {
    this->Params->DatchikOff = 1;
    this->Params->DecoderOff = 1;
    this->Params->DecoderObject = this;
    this->StreamingMode = 0;
    if (const int32_t rc = AddUnit(); rc != RET_CODE_OK) return rc;
    this->Params->DecoderOff = 0;
    return RET_CODE_OK;
  }

  int32_t Close() override {
    this->TDecoderQ7::Close();
    if (!this->Params->DecoderOff && UnitLink()) {
      std::array<uint8_t, kMaxAnswerSize> answer{};
      int32_t length = 0;
      this->DecoderStop(answer, length);
    }
    RemoveUnit();
    this->ClosePotokRead();
    this->Params->DecoderOff = 1;
    this->Params->DatchikOff = 1;
    return RET_CODE_OK;
  }

  // Ends an `Open_Short` connection: the unit leaves its manager (its waiters get 44), no stop is sent.
  int32_t Close_Short() override {
    RemoveUnit();
    this->Params->DecoderOff = 1;
    this->Params->DatchikOff = 1;
    return RET_CODE_OK;
  }

  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override {
    answerLength = 0;
    std::shared_ptr<TLinkBase> unit = UnitLink();
    if (!unit) return RET_CODE_END_POTOK;
    if (request.empty()) return RET_CODE_DATA_DISTORSION;
    std::array<uint8_t, kMaxLinkMessage> got{};
    int32_t length = 0;
    const int32_t rc = unit->SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                                      got.data(), static_cast<int32_t>(got.size()), &length);
    if (rc == RET_CODE_OK || rc == RET_CODE_ANSWER_ERROR) {
      const size_t n =
          std::min(static_cast<size_t>(std::clamp<int32_t>(length, 0, kMaxLinkMessage)), answer.size());
      std::copy_n(got.begin(), n, answer.begin());
      answerLength = static_cast<int32_t>(n);
      if (rc == RET_CODE_ANSWER_ERROR) {
        const char* name = kind_ == CanManagerKind::Six ? "TIndicatorS73_CAN" : "TIndicatorD31_CAN";
        this->LogAs(name, "SendRequest", "Ошибка в ответе на запрос PRequest[1]=%.02x RetCode=%d NKan=%d",
                    request[0], rc, static_cast<int>(this->NKan));
        this->LogExceptionAnswer(name, request, answer.first(n));
      }
    } else if (rc == RET_CODE_DECODER_OFF || rc == RET_CODE_INPUT_TIMEOUT || rc == RET_CODE_IO_ERROR) {
      // The unit does not answer: the decoder counts as disconnected (message 6 once), and the
      // caller pauses before it asks again.
      const bool wasUp = this->Params->DecoderOff.exchange(1) == 0;
      this->Params->DatchikOff = 1;
      this->Stream.ClearServiceInfoFlags();
      this->TimeReferencePoint = 0;
      if (wasUp) this->NotifyMessageListeners(this->CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
      this->Pause(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().d34LinkLostPauseMs)));
    }
    return rc;
  }

  int32_t SetDecoderCurrentTime(double seconds) override {
    const int32_t rc = this->TDecoderQ7::SetDecoderCurrentTime(seconds);
    SetCANCurrentTime(seconds);
    return rc;
  }
  int32_t StreamingTransferSet() override {
    const int32_t rc = this->TDecoderQ7::StreamingTransferSet();
    SetGate(true);
    return rc;
  }
  int32_t StreamingTransferReset() override {
    const int32_t rc = this->TDecoderQ7::StreamingTransferReset();
    SetGate(false);
    return rc;
  }
  int32_t ReadFile3() override {
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    const int32_t rc = this->ReadFileRecord(3, 0, answer, length);
    if (rc == RET_CODE_OK) {
      std::lock_guard lock(unitLock_);
      file3_ = answer;
    }
    return rc;
  }
  int32_t GetFlashConstant(std::span<uint8_t> destination) override { return CopyFile(3, destination); }
  int32_t GetFactorySetting(std::span<uint8_t> destination) override { return CopyFile(4, destination); }
  void ClearExchangeBuffers() override {
    if (std::shared_ptr<TLinkBase> unit = UnitLink()) unit->ClearAnswers();
  }
  void ClearRequestsAndAnswers() override {
    // Waiters are released with 44 before their records go.
    if (std::shared_ptr<TLinkBase> unit = UnitLink()) {
      unit->GeneralAnswer(RET_CODE_END_POTOK);
      unit->ClearRequestsAndAnswers();
    }
  }
  bool LinkAbsent() override { return UnitLink() == nullptr; }
  int32_t WaitAnswer(int32_t code, std::span<uint8_t> buffer, int32_t& length) override {
    length = 0;
    std::shared_ptr<TLinkBase> unit = UnitLink();
    if (!unit) return RET_CODE_OK;
    return unit->WaitAnswer(code, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
  }
  // No USB subscription and no USB link.
  int32_t USB_ManagerSubscription(uint8_t) override { return RET_CODE_OK; }

  std::shared_ptr<TLinkBase> UnitLink() {
    std::lock_guard lock(unitLock_);
    return unit_;
  }
  int32_t Slot() {
    std::lock_guard lock(unitLock_);
    return slot_;
  }
  // Whether the converter's interface kept its own bit rate when the unit's manager opened it.
  bool KeepsOwnRate() {
    std::lock_guard lock(unitLock_);
    return manager_ != nullptr && manager_->RateOutcome().KeepsOwnRate();
  }

 private:
  // Adds the channel's unit to the manager of its kind once.
  int32_t AddUnit() {
    std::lock_guard lock(unitLock_);
    if (unit_) return RET_CODE_OK;
    manager_ = GetCanManager(kind_, can_.comPort, static_cast<int32_t>(can_.bitRate), this->DebugFlag);
    int32_t slot = -1;
    const int32_t rc = manager_->AddUnit(this, static_cast<int32_t>(can_.acceptanceFilter),
                                         static_cast<int32_t>(can_.messageId), slot);
    if (rc != RET_CODE_OK) {
      // A manager without units goes again.
      if (manager_->Units() == 0) RemoveCanUnit(manager_, -1);
      manager_ = nullptr;
      return rc;
    }
    slot_ = slot;
    unit_ = manager_->UnitLink(slot);
    return RET_CODE_OK;
  }
  // The unit leaves its manager; the last unit of the kind deletes the manager.
  void RemoveUnit() {
    std::lock_guard lock(unitLock_);
    unit_.reset();
    if (manager_) RemoveCanUnit(manager_, slot_);
    manager_ = nullptr;
    slot_ = -1;
  }
  void SetGate(bool on) {
    std::lock_guard lock(unitLock_);
    if (!manager_) return;
    if (on) {
      // The unit sends one block per sample period: the manager lays their stamps on that grid.
      manager_->SetBlockPeriod(slot_, static_cast<double>(this->Stream.NominalSamplePeriod.load()));
      manager_->CANStreamingOn(slot_);
    } else {
      manager_->CANStreamingOff(slot_);
    }
  }
  // A file record (at most 100 bytes, at most the destination's size).
  int32_t CopyFile(uint8_t file, std::span<uint8_t> destination) {
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    const int32_t rc = this->ReadFileRecord(file, 0, answer, length);
    if (rc == RET_CODE_OK)
      std::copy_n(answer.begin(), std::min<size_t>(100, destination.size()), destination.begin());
    return rc;
  }

  const CanChannelSettings can_;
  const CanManagerKind kind_;
  std::mutex unitLock_;
  TCAN_Manager* manager_ = nullptr;  // under unitLock_
  int32_t slot_ = -1;
  std::shared_ptr<TLinkBase> unit_;
  std::array<uint8_t, kMaxAnswerSize> file3_{};
};

class TIndicatorD31_CAN;
class TIndicatorS73_CAN;
using TPotokReadD31_CAN = TPotokReadCan<TPotokReadD34, TIndicatorD31_CAN>;
using TPotokReadS73_CAN = TPotokReadCan<TPotokReadD38, TIndicatorS73_CAN>;

class TIndicatorD31_CAN : public TCanIndicator<TDecoderD34> {
 public:
  TIndicatorD31_CAN(uint32_t nKan, const CanChannelSettings& can, uint8_t debugFlag, DecoderParams* params,
                    TUSB_Manager* usbManager = nullptr);
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void CreatePotokRead() override;
};

class TIndicatorS73_CAN : public TCanIndicator<TDecoderD38V2> {
 public:
  TIndicatorS73_CAN(uint32_t nKan, const CanChannelSettings& can, uint8_t debugFlag, DecoderParams* params,
                    TUSB_Manager* usbManager = nullptr);
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void CreatePotokRead() override;
  // Coil 4 on or off.
  int32_t SetDataConversionBit(uint8_t on) override;
};

std::unique_ptr<TIndicatorD31_CAN> CreateIndicatorD31CAN(uint32_t nKan, const CanChannelSettings& can,
                                                         uint8_t debugFlag, DecoderParams* params,
                                                         TUSB_Manager* usbManager = nullptr);
std::unique_ptr<TIndicatorS73_CAN> CreateIndicatorS73CAN(uint32_t nKan, const CanChannelSettings& can,
                                                         uint8_t debugFlag, DecoderParams* params,
                                                         TUSB_Manager* usbManager = nullptr);
