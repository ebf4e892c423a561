// TDecoderD24 (channel type 6, "D24 (USB)", product 0012) and its reading thread TPotokReadD24.
//
// The D24 speaks the classic command set over the bulk driver: START_MEASURING goes as function 4,
// STOP_MEASURING as 5, command 254 as 15, every other command as 2; the answer is [uint16 length]
// [data], a one-byte answer a status. Its stream brings ready physical values in 64-byte records
// (d24_stream.h): data blocks, speed, temperature and message lists, each with the unit's clock,
// which the decoder sets to the PC's time base at every start.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoders/classic/d24_stream.h"
#include "decoders/classic/decoder_usb.h"

class TDecoderD24;

class TPotokReadD24 : public TPotokReadClassicUsb {
 public:
  TPotokReadD24(uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadD24() override;

  // ---- Steps of Read, public for the tests and the benchmark -------------------------------------
  // The records of one read (whole 64-byte records): up to the first of length 0, from the
  // start-of-stream search on the first read; a record whose length does not fit its kind is
  // logged and skipped.
  void ProcessRecords(std::span<const uint8_t> bytes);
  uint64_t DataBlocks() const { return dataBlocks_.load(); }
  uint64_t BlockGaps() const { return gaps_.load(); }
  uint64_t BadRecords() const { return badRecords_.load(); }

 private:
  void ReadStarted() override;
  // Message 4 (or 14 once after a reconnection) and the service information forgotten.
  void Silence() override;
  void AfterDeviceGone() override;
  void TransducerBack() override;
  // A read without the service information fetches it first (GET_ID); a failure drops the read
  // and pauses d24GetIdPauseMs.
  bool ProcessRead(std::span<const uint8_t> bytes) override;
  double EventTime() const override;
  // The service information by GET_ID; false when it failed (the read is dropped).
  bool FetchId(std::span<const uint8_t> bytes, size_t records);
  void ProcessRecord(const d24::Record& r, TDecoder& d, const ChannelValues& v);

  d24::BlockNumbers numbers_;
  uint8_t lastNumber_ = 0;
  float speed_ = 0;
  float power_ = 0;
  std::atomic<uint64_t> dataBlocks_{0};
  std::atomic<uint64_t> gaps_{0};
  std::atomic<uint64_t> badRecords_{0};
};

class TDecoderD24 : public TDecoderUSB {
 public:
  static constexpr const char* kProduct = "0012";

  TDecoderD24(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);
  ~TDecoderD24() override;

  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& requestLength) override;
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) override;
  int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       uint32_t filterIndex, std::span<const float, 6> corrections) override;
  // WRITE_EEPROM with the 60 bytes: 0, or 3 when it failed.
  int32_t SaveToEEPROM(const ServiceInfoBytes& info) override;
  // GET_STATE: 0 transducer on, 2 transducer off, 1 no answer. A unit that does not answer is taken
  // off (message 6) but stays open, and the reading thread is woken to start it again: it is still
  // plugged in, so no arrival will come for it. Only a unit that is gone is closed.
  int32_t TestingTransducerAccess(double& time) override;
  void RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                     std::vector<std::string>& values) override;
  void AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                    std::vector<std::string>& values) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;

 protected:
  std::unique_ptr<TPotokReadBASE> MakePotokRead() override;
  int32_t StopDevice() override;
};
