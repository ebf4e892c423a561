// TDecoderD35 (channel type 11): the current-generation decoder on the RS-485 bus. It speaks the
// MODBUS units of TDecoderQ7 framed as MODBUS RTU ([address][PDU][CRC low, high]) through the
// TMODBUS_Manager of its COM port (links/modbus_manager.h), shared with every other RS-485 channel
// on that port and counted by its users. Register words travel high byte first (SwapBytes).
//
// TPotokReadD35 polls it: it brings the device up (clock, start, message 7), waits for the
// transducer and its service information, then asks for the values pass after pass
// (ReadRequstedData); a device that stops answering is reported once (message 6) and retried every
// readLoopPauseMs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "decoders/decoder_differences.h"
#include "decoders/q7/decoder_q7.h"
#include "decoders/q7/potok_read_q7_loop.h"
#include "links/modbus_manager.h"

class TDecoderD35;

class TPotokReadD35 : public TPotokReadQ7Loop {
 public:
  TPotokReadD35(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);

 protected:
  // The device answers a connection test; message 6 once while it does not.
  int32_t WaitAdapter() override;
  void DeviceStarted() override;
  uint8_t ServiceInformationMode() const override { return 0; }
  // One round of polled registers.
  bool ReadStep() override;

 private:
  TDecoderD35& decoder() const;
};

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
  // Takes the port's manager and starts the polling thread with both off flags set: 0, or 6
  // (no thread) when there is no manager.
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  // Takes the port's manager: 0, or 6 (both off flags set) when there is none.
  int32_t Open_Short() override;
  // Stops the device, then the polling thread; the thread made anew afterwards brings it up again.
  int32_t ImportantOperationBeginPrepare() override;
  int32_t ImportantOperationEndPrepare() override;
  // Stops the device while it is up and releases the manager.
  int32_t Close() override;
  // As Close without releasing the manager.
  int32_t LocalClose() override;
  // MODBUS registers travel high byte first.
  void SwapBytes(std::span<uint16_t> words) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  // The RS-485 device has no streaming mode: nothing is sent.
  int32_t StreamingTransferSet() override;
  int32_t StreamingTransferReset() override;

  virtual void CreatePotokRead();
  // 0 when the thread ended in time (or none ran), else 1; the thread is joined either way.
  int32_t ClosePotokRead();
  TPotokReadD35* Thread() { return thread_.get(); }

  // Message 6 once per loss: true when this call reported it.
  bool AnnounceDisconnected(double time);
  void MarkConnectedAnnounced() { connectedAnnounced_ = 1; }
  // A failed bring-up is told through the same flag, so a port found silent next is not told again.
  bool AnnounceBringUpFailure(double time, bool beforeStart, bool wasUp) override;
  void ClearConnectedAnnounced() { connectedAnnounced_ = 0; }

  uint8_t Address() const { return address_; }
  uint8_t ComPort() const { return comPort_; }
  TMODBUS_Manager* Manager() const { return manager_.load(); }

 protected:
  // Keeps the class's polling thread (made by CreatePotokRead).
  void AdoptThread(std::unique_ptr<TPotokReadD35> thread);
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
  std::unique_ptr<TPotokReadD35> thread_;
  std::atomic<uint8_t> connectedAnnounced_{1};
};

// The single-component indicator on RS-485 (type 17; 24 on its own port without
// VComProtocolType): a D35 whose device filters and adds the channel's corrections itself.
class TPotokRead485 : public TPotokReadD35 {
 public:
  TPotokRead485(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TIndicator485 : public TDecoderD35 {
 public:
  TIndicator485(uint32_t nKan, uint8_t address, uint8_t comPort, const ModbusPortSettings& settings,
                uint8_t debugFlag, DecoderParams* params);
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void CreatePotokRead() override;
};

// The six-component indicator on RS-485 (type 23; 25 on its own port without VComProtocolType):
// the six-component operations of the D38 line over the RTU link, its words swapped (the second
// service-information layout: 45 bytes cached, temperature at byte 37).
class TPotokRead485_6 : public TPotokRead485 {
 public:
  TPotokRead485_6(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TIndicator485_6 : public TIndicator485 {
 public:
  TIndicator485_6(uint32_t nKan, uint8_t address, uint8_t comPort, const ModbusPortSettings& settings,
                  uint8_t debugFlag, DecoderParams* params);
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t PrepareForRead(uint8_t mode) override;
  void InitRegisterAddresses() override;
  void CreateDataProcessing() override;
  void CreatePotokRead() override;
};

// Builds a D35 channel decoder (both construction phases).
std::unique_ptr<TDecoderD35> CreateD35Decoder(uint32_t nKan, uint8_t address, uint8_t comPort,
                                              const ModbusPortSettings& settings, uint8_t debugFlag,
                                              DecoderParams* params);
std::unique_ptr<TIndicator485> CreateIndicator485(uint32_t nKan, uint8_t address, uint8_t comPort,
                                                  const ModbusPortSettings& settings, uint8_t debugFlag,
                                                  DecoderParams* params);
std::unique_ptr<TIndicator485_6> CreateIndicator485_6(uint32_t nKan, uint8_t address, uint8_t comPort,
                                                      const ModbusPortSettings& settings, uint8_t debugFlag,
                                                      DecoderParams* params);
// The settings of a type 24 or 25 channel without VComProtocolType: its own port at 921,000 baud,
// 8 data bits, no parity, one stop bit.
inline constexpr ModbusPortSettings kOwnPortRs485Settings{921000, 8, 0, 0};
