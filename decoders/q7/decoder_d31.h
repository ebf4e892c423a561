// TDecoderD31 (channel type 9): the current-generation decoder on an RS-232 port. Its link is one
// TRS232_Exchange (links/serial_exchange.h), which frames the MODBUS units with their CRC and cuts
// the stream into messages 100..103; its reading thread TPotokReadD31 brings the device up, keeps
// it up and feeds the stream to the data processing. The indicators on RS-232 and virtual COM
// derive from it (MakeLink gives their link).
//
// The link is a std::shared_ptr: the reading thread and every request work on their own copy, so
// Close can stop and drop the link while the thread still waits on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/block_fit.h"
#include "decoders/q7/decoder_q7.h"
#include "decoders/q7/potok_read_q7_family.h"
#include "links/serial_exchange.h"
#include "platform/sync.h"

class TDecoderD31;

// Port settings of a serial channel as its configuration holds them.
struct D31PortSettings {
  uint32_t baudRate = 115200;
  uint8_t dataBits = 8;
  uint8_t parity = 0;    // platform::kParity*
  uint8_t stopBits = 0;  // platform::kStop*
};

class TPotokReadD31 : public TPotokReadQ7Family<TDecoderD31> {
 public:
  TPotokReadD31(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadD31() override;

 protected:
  // Waits for the port, clears it, tests the connection and resets streaming.
  int32_t WaitAdapter() override;
  int32_t AfterDeviceStarted() override;
};

class TDecoderD31 : public TDecoderQ7 {
 public:
  // The averaging factor a factor of 0 stands for at this baud rate: baud / 100 of 24, 48, 96,
  // 144, 192, 384, 576, 1152, 1280 gives 520, 80, 20, 10, 7, 3, 2, 1, 1; any other rate 100.
  static uint16_t AveragingFactorForBaud(uint32_t baudRate);
  // Samples of one data block at this factor (240 / factor, half in float mode, at least 1) and
  // the block's length field L (samples x 2 or 4, plus 6).
  static uint32_t SamplesPerBlockFor(uint32_t averagingFactor, bool floatMode);
  static uint32_t DataBlockLengthFor(uint32_t averagingFactor, bool floatMode);

  // comPort: the n of "COMn". A factor of 0 in params is replaced by the one of the baud rate
  // before anything is derived from it.
  TDecoderD31(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings, uint8_t debugFlag,
              DecoderParams* params);
  ~TDecoderD31() override;

  // ---- Overrides -------------------------------------------------------------------------------
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t Open_Short() override;
  int32_t Close() override;
  int32_t Close_Short() override;
  int32_t ImportantOperationBeginPrepare() override;
  int32_t ImportantOperationEndPrepare() override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  int32_t StreamingTransferReset() override;
  void ClearExchangeBuffers() override;
  void CalculateBlockSize(uint8_t floatMode, uint8_t flag) override;
  // The stream's data processing holds every message against the block asked for first
  // (StreamMessageFits).
  void CreateDataProcessing() override;

  // ---- Operations of the lineage, in their order ---------------------------------------------
  virtual void CreateRS232Exchange();
  virtual void CreatePotokRead();
  virtual void SetDataBlockLength(int32_t length);
  virtual int32_t SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                           int32_t capacity, int32_t* answerLength);
  virtual void CloseRS232Exchange();
  virtual void CloseRS232Device();
  // Waits for the port (or stop); waitMs kInfinite waits without limit.
  virtual bool WaitForConnection(platform::Event& stop, int32_t waitMs = platform::kInfinite);
  virtual int32_t ClearRS232();

  // ---- For the reading thread and tests ------------------------------------------------------
  std::shared_ptr<TSerialExchange> CurrentLink();
  TPotokReadD31* Thread() { return thread_.get(); }
  // 0 when the thread was stopped in time (or none ran), else 1; the thread is joined either way.
  int32_t ClosePotokRead();
  uint32_t DataBlockLength() const { return dataBlockLength_.load(); }
  uint32_t LinkBufferLength() const { return linkBufferLength_; }
  uint32_t PauseDuration() const { return pauseDuration_; }
  uint8_t ComPort() const { return comPort_; }
  const std::string& DeviceName() const { return deviceName_; }
  platform::Event& CloseEvent() { return *closeEvent_; }

  // One stream message (code, two length bytes, block) held against the data block the decoder
  // asked the device for (DataBlockLength, the form of CalculateBlockSize): true when it is to be
  // processed. A data block of another length or a message of an unknown code is dropped and
  // counted; the first of a run is said (message 50, or 51 when its length is that of another
  // averaging factor) and the first fitting block after it too (52). Reading thread.
  bool StreamMessageFits(std::span<const uint8_t> message);
  const TBlockFitWatch& BlockFit() const { return blockFit_; }

  // Message 6 once per loss: true when this call reported it (the connected-announced flag was
  // set). time: the time the message carries.
  bool AnnounceDisconnected(double time);
  void MarkConnectedAnnounced() { connectedAnnounced_ = 1; }
  // A failed bring-up is told through the same flag, so a port found silent next is not told again.
  bool AnnounceBringUpFailure(double time, bool beforeStart, bool wasUp) override;

 protected:
  // Keeps and starts the class's reading thread (made by CreatePotokRead) unless one runs.
  void AdoptThread(std::unique_ptr<TPotokReadD31> thread);
  // The link of this class (an indicator on virtual COM makes a TVCOM_Exchange).
  virtual std::shared_ptr<TSerialExchange> MakeLink();
  // The read size given to the link: the data block length + 5 here (frames with a CRC).
  void SetLinkBufferLength(uint32_t length) { linkBufferLength_ = length; }
  const D31PortSettings& PortSettings() const { return settings_; }

 private:
  // A request found the port gone: flags down, message 6 when this was the loss.
  void RequestFoundLinkLost();

  const uint8_t comPort_;
  const D31PortSettings settings_;
  std::atomic<uint32_t> dataBlockLength_{0};
  std::atomic<bool> floatBlocks_{false};  // the form CalculateBlockSize set
  TBlockFitWatch blockFit_;
  uint32_t linkBufferLength_ = 0;
  uint32_t pauseDuration_ = 100;
  std::string deviceName_;
  std::mutex linkLock_;
  std::shared_ptr<TSerialExchange> link_;  // under linkLock_
  std::unique_ptr<TPotokReadD31> thread_;
  std::unique_ptr<platform::Event> closeEvent_;
  std::atomic<uint8_t> connectedAnnounced_{1};
  std::mutex closeLock_;  // Close and Close_Short run one at a time
};

// Builds a D31 channel decoder (both construction phases): what the channel factory makes for
// type 9.
std::unique_ptr<TDecoderD31> CreateD31Decoder(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings,
                                              uint8_t debugFlag, DecoderParams* params);
