// TDecoderD35 (channel type 11): the current-generation decoder on the RS-485 bus. It speaks the
// MODBUS units of TDecoderQ7 framed as MODBUS RTU ([address][PDU][CRC low, high]) through the
// TMODBUS_Manager of its COM port (links/modbus_manager.h), shared with every other RS-485 channel
// on that port and counted by its users. Register words travel high byte first (SwapBytes).
//
// This class holds the framing, the answer checks and the manager's use; the polling thread
// (TPotokReadD35) and the indicators built on it come with the RS-485 polling.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "decoders/q7/decoder_q7.h"
#include "links/modbus_manager.h"

class TDecoderD35 : public TDecoderQ7 {
 public:
  // address: the device's MODBUS address; comPort: the n of "COMn".
  TDecoderD35(uint32_t nKan, uint8_t address, uint8_t comPort, const ModbusPortSettings& settings,
              uint8_t debugFlag, DecoderParams* params);
  ~TDecoderD35() override;

  // The RTU frame over the manager: 11 without a manager; a manager failure as it is; 4 and
  // message 8 for an answer too short for address, function and CRC, from another address or with
  // a bad CRC; 128 for an exception answer (copied); else 0. The caller gets the answer without
  // address and CRC, at most its buffer's size.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  // Takes the port's manager: 0, or 6 (both off flags set) when there is none.
  int32_t Open_Short() override;
  // Stops the device while it is up and releases the manager.
  int32_t Close() override;
  // As Close without releasing the manager.
  int32_t LocalClose();
  // MODBUS registers travel high byte first.
  void SwapBytes(std::span<uint16_t> words) override;
  // The RS-485 device has no streaming mode: nothing is sent.
  int32_t StreamingTransferSet() override;
  int32_t StreamingTransferReset() override;

  uint8_t Address() const { return address_; }
  uint8_t ComPort() const { return comPort_; }
  TMODBUS_Manager* Manager() const { return manager_.load(); }

 protected:
  void LogD35(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  // Message 8 at the current sample time and result 4.
  int32_t Distortion(const char* text);
  void ReleaseManager();

  const uint8_t address_;
  const uint8_t comPort_;
  const ModbusPortSettings settings_;
  std::atomic<TMODBUS_Manager*> manager_{nullptr};
  std::mutex managerLock_;  // taking and releasing the manager
};

// Builds a D35 channel decoder (both construction phases).
std::unique_ptr<TDecoderD35> CreateD35Decoder(uint32_t nKan, uint8_t address, uint8_t comPort,
                                              const ModbusPortSettings& settings, uint8_t debugFlag,
                                              DecoderParams* params);
