// The Wi-Fi transducers: TDecoderWIFI is the current-generation decoder (TDecoderQ7) on the Wi-Fi
// link TWIFI_Exchange (links/wifi_exchange.h); the program builds only its subclass
// TTransducerS66WG (channel type 21), which converts the six-component stream itself and restores
// samples lost in transit from the ten-sample history every data record repeats. Both are read by
// TPotokReadWIFI, which brings the transducer up once the link found it and then walks each
// stream datagram record by record (WalkWifiDatagram).
//
// Stream records (the type byte first): 100 data [uint16 length][uint32 ticks][record number]
// [1 byte][10 samples of 16 bytes, oldest first][uint16 temperature x16][uint16], 173 bytes in all;
// 103 messages [uint16 length][uint32 ticks][int16 count][count x uint16 code]; 105 and 106 are
// passed on and not used. A sample: six int16 values, the speed word (bit 15: tenths), a uint16 in
// sixteenths.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "decoders/q7/decoder_q7.h"
#include "decoders/q7/networked_q7.h"
#include "decoders/q7/potok_read_q7_loop.h"
#include "links/wifi_exchange.h"
#include "platform/sync.h"

inline constexpr uint8_t kWifiRecordData = 100;
inline constexpr uint8_t kWifiRecordMessages = 103;
inline constexpr uint8_t kWifiRecordI = 105;
inline constexpr uint8_t kWifiRecordJ = 106;
inline constexpr size_t kWifiJRecordSize = 15;
inline constexpr size_t kWifiDataRecordSize = 173;
inline constexpr size_t kWifiSampleSize = 16;
inline constexpr size_t kWifiHistory = 10;
inline constexpr size_t kWifiNewestSample = 153;
inline constexpr size_t kWifiTemperatureOffset = 169;
inline constexpr size_t kWifiRecordBuffer = 512;
inline constexpr int32_t kWifiMaxMessages = 10;

// Speed of a sample's speed word: bit 15 set: (word AND 0x7FFF) / 10, else word AND 0x7FFF.
float WifiSpeedOf(uint16_t word);

// What a walk over one datagram met.
struct WifiWalkResult {
  uint32_t records = 0;       // handed on
  uint32_t skippedBytes = 0;  // bytes of unknown type, skipped one by one
  bool restDropped = false;   // the walk stopped early (the reason was logged)
};

// Walks one datagram: each record is copied into a 512-byte record buffer and handed to deliver.
// A byte of unknown type is skipped with a log line; the rest of the datagram is dropped, with a
// log line, at a record running past the datagram or the buffer, a data record under 173 bytes or
// a message record shorter than its count.
WifiWalkResult WalkWifiDatagram(std::span<const uint8_t> datagram, uint8_t logFlag, int32_t nKan,
                                const std::function<void(std::span<const uint8_t>)>& deliver);

class TDecoderWIFI;

class TPotokReadWIFI : public TPotokReadQ7Loop {
 public:
  TPotokReadWIFI(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  uint64_t DatagramsRead() const { return datagrams_.load(); }

 protected:
  int32_t WaitAdapter() override;
  // Queued requests and answers dropped, streaming on.
  bool AfterServiceInformation() override;
  // One datagram walked and processed.
  bool ReadStep() override;
  void LinkLost() override;

 private:
  TDecoderWIFI& decoder() const;

  std::array<uint8_t, kWifiDatagramCapacity> datagram_{};
  std::atomic<uint64_t> datagrams_{0};
};

class TDecoderWIFI : public TNetworkedQ7<TWIFI_Exchange, TPotokReadWIFI>, public IWIFI_Listener {
 public:
  // port: P; name: the transducer wanted (at most 19 characters; empty: any).
  TDecoderWIFI(uint32_t nKan, uint32_t port, const std::string& name, uint8_t debugFlag,
               DecoderParams* params);
  ~TDecoderWIFI() override;

  // ---- IWIFI_Listener --------------------------------------------------------------------------
  void AdapterConnected() override;
  void AdapterDisconnected(uint8_t neverConnected) override;
  int32_t TransducerStationGet(uint8_t& connected) override;
  // One stream record: to the data processing here.
  virtual int32_t ReadDataProcessing(std::span<const uint8_t> record);

  // ---- Overrides -------------------------------------------------------------------------------
  // 0 or 128 with the answer (at most answer's size; a longer one gives 4), 1 the transducer is
  // gone (message 6 once), 44 closing.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  void SignalConnectionEvent() override;
  void InitRegisterAddresses() override;

  // The link, made once (an opening keeps one that is there).
  int32_t CreateExchangeDriver() override;
  int32_t CloseExchangeDriver() override;

 protected:
  std::atomic<uint8_t> FirstRecord{1};
  std::atomic<uint32_t> ExpectedRecord{0};

 private:
  const std::string name_;
};

// The six-component Wi-Fi transducer S66WG (type 21).
class TTransducerS66WG : public TDecoderWIFI {
 public:
  TTransducerS66WG(uint32_t nKan, uint32_t port, const std::string& name, uint8_t debugFlag,
                   DecoderParams* params);
  // Closes first: the reading thread calls this class's ReadDataProcessing.
  ~TTransducerS66WG() override;

  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t PrepareForRead(uint8_t mode) override;
  void GetWIFITransducerInfo(std::span<uint8_t, kWifiTransducerInfoSize> info) override;
  void InitRegisterAddresses() override;
  // Data records: conversion, restoration of lost samples, temperature; message records: the
  // messages (4 for a count outside 0..10). 0 otherwise.
  int32_t ReadDataProcessing(std::span<const uint8_t> record) override;

  // Sets the six integer-sample multipliers (PrepareForRead reads them from the transducer).
  void SetMultipliers(std::span<const float, 6> multipliers);
  double SamplePeriod() const { return samplePeriod_; }
  // Counters of the restoration (for tests and diagnostics).
  uint64_t SamplesRestored() const { return restored_.load(); }
  uint64_t IncompleteRestorations() const { return incomplete_.load(); }
  uint64_t RecordsDroppedLate() const { return late_.load(); }

 private:
  int32_t DataRecord(std::span<const uint8_t> record);
  int32_t MessageRecord(std::span<const uint8_t> record);
  void ConvertSample(std::span<const uint8_t> sample, double time, const ChannelValues& values);

  std::array<float, 6> multipliers_{};
  double previousTime_ = 0;
  bool havePrevious_ = false;
  float samplePeriod_ = 0;
  std::atomic<uint64_t> restored_{0};
  std::atomic<uint64_t> incomplete_{0};
  std::atomic<uint64_t> late_{0};
};

std::unique_ptr<TTransducerS66WG> CreateS66WGDecoder(uint32_t nKan, uint32_t port, const std::string& name,
                                                     uint8_t debugFlag, DecoderParams* params);
