// The current-generation decoders on Ethernet: TIndicatorETH (channel type 18) and its
// six-component subclass TDecoderD38_ETH (type 26), on the Ethernet link TETH_Exchange
// (links/eth_exchange.h) with MODBUS TCP (DecoderParams::EthernetProtocolType 0: the 7-byte
// application header in front of each unit, words high byte first, registers polled) or the
// maker's own framing (the unit alone, words low byte first, the stream on port P + 1). Their
// reading thread TPotokReadETH waits for the link's connection, brings the device up and then reads
// the stream or polls. What they share with the Wi-Fi transducer is TNetworkedQ7.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/q7/decoder_q7.h"
#include "decoders/q7/networked_q7.h"
#include "decoders/q7/potok_read_q7_loop.h"
#include "links/eth_exchange.h"
#include "platform/sync.h"

class TIndicatorETH;

class TPotokReadETH : public TPotokReadQ7Loop {
 public:
  TPotokReadETH(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);

 protected:
  int32_t WaitAdapter() override;
  // Queued requests and answers dropped; the own framing switches streaming on.
  bool AfterServiceInformation() override;
  // The own framing: one stream message; MODBUS TCP: one round of polled registers.
  bool ReadStep() override;
  void LinkLost() override;

 private:
  TIndicatorETH& decoder() const;
  // One stream message to the data processing; false when the thread is to end.
  bool ReadStreamMessage();
};

class TIndicatorETH : public TNetworkedQ7<TETH_Exchange, TPotokReadETH>, public IETH_Listener {
 public:
  // port: P (the stream is on P + 1); server: the unit's address or name (at most 199 characters).
  TIndicatorETH(uint32_t nKan, uint32_t port, const std::string& server, uint8_t debugFlag,
                DecoderParams* params);
  ~TIndicatorETH() override;

  // ---- IETH_Listener (called on the link's reader thread) --------------------------------------
  void AdapterConnected() override;
  void AdapterDisconnected(uint8_t neverConnected) override;
  int32_t TransducerStationGet(uint8_t& connected) override;

  // ---- Overrides -------------------------------------------------------------------------------
  // Own framing: the unit as it is; MODBUS TCP: behind the application header. 0 with the answer
  // (MODBUS TCP: without its header), 1 the unit is gone (message 6 once), 4 a MODBUS TCP answer
  // shorter than its header, 128 an exception answer (copied, its code at byte 1), 44 closing.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t Open_Short() override;
  int32_t SaveToEEPROM(const ServiceInfoBytes& info) override;
  int32_t Close_Short() override;
  // Streaming switched on (off) tells the link, whose silence watch counts from that moment.
  int32_t StreamingTransferSet() override;
  int32_t StreamingTransferReset() override;
  int32_t ImportantOperationBeginPrepare() override;
  int32_t ImportantOperationEndPrepare() override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  // MODBUS TCP words travel high byte first; the own framing's low byte first.
  void SwapBytes(std::span<uint16_t> words) override;

  // ---- Operations of the lineage ---------------------------------------------------------------
  // A new link (an old one is closed).
  int32_t CreateExchangeDriver() override;
  int32_t CloseExchangeDriver() override;

  bool OwnFraming() const { return Params->EthernetProtocolType != 0; }
  uint8_t StartMode() const { return StreamingMode; }

 private:
  const std::string server_;
};

// The six-component Ethernet decoder: the six-component operations of the D38 line (first
// service-information layout: 32 bytes cached, temperature at byte 25), sample periods of
// AveragingFactor x 0.0004 s.
class TDecoderD38_ETH : public TIndicatorETH {
 public:
  TDecoderD38_ETH(uint32_t nKan, uint32_t port, const std::string& server, uint8_t debugFlag,
                  DecoderParams* params);
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  // Six exponents: the integer samples get their multipliers (see docs/q7.md).
  int32_t PrepareForRead(uint8_t mode) override;
  void InitRegisterAddresses() override;
  void CreateDataProcessing() override;
};

std::unique_ptr<TIndicatorETH> CreateIndicatorETH(uint32_t nKan, uint32_t port, const std::string& server,
                                                  uint8_t debugFlag, DecoderParams* params);
std::unique_ptr<TDecoderD38_ETH> CreateD38ETHDecoder(uint32_t nKan, uint32_t port, const std::string& server,
                                                     uint8_t debugFlag, DecoderParams* params);
