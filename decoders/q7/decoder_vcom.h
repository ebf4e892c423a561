// The current-generation decoders on a virtual COM port (a USB device that presents itself as a
// serial port): TIndicatorVCOM (channel type 24 with VComProtocolType set) and its six-component
// subclass TDecoderD38_VCOM (type 25 with VComProtocolType set). They are TDecoderD31 on the
// TVCOM_Exchange link (frames without CRC, the link always logs, read size = data block length
// + 3), with the device filtering and adding the channel's corrections. Their threads are
// TPotokReadVCOM and TPotokReadD38_VCOM (the D31 thread on the virtual-COM link).
//
// TDecoderD38_VCOM has the six-component operations of the D38 line (second service-information
// layout), blocks of 40 / AveragingFactor six-component samples (half in float mode, at least 1)
// of 12 or 24 bytes plus 8, and sample periods of AveragingFactor x 0.0004 s.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoders/q7/decoder_d31.h"

class TPotokReadVCOM : public TPotokReadD31 {
 public:
  TPotokReadVCOM(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TPotokReadD38_VCOM : public TPotokReadVCOM {
 public:
  TPotokReadD38_VCOM(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TIndicatorVCOM : public TDecoderD31 {
 public:
  // comPort: the n of "COMn"; the factory passes 921,000 baud, 8 data bits, no parity, one stop bit.
  TIndicatorVCOM(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings, uint8_t debugFlag,
                 DecoderParams* params);
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void CreatePotokRead() override;
  // Nothing to clear or close on a virtual COM port.
  void CloseRS232Device() override {}
  int32_t ClearRS232() override { return 0; }

 protected:
  std::shared_ptr<TSerialExchange> MakeLink() override;
};

class TDecoderD38_VCOM : public TIndicatorVCOM {
 public:
  // Records of one six-component block at this factor (40 / factor, half in float mode, at least 1)
  // and the block's length field (records x 12 or 24, plus 8).
  static uint32_t RecordsPerBlockFor(uint32_t averagingFactor, bool floatMode);
  static uint32_t DataBlockLengthFor(uint32_t averagingFactor, bool floatMode);

  TDecoderD38_VCOM(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings, uint8_t debugFlag,
                   DecoderParams* params);
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  int32_t PrepareForRead(uint8_t mode) override;
  // The block length of the factor; given to the link when apply is set.
  void CalculateBlockSize(uint8_t floatMode, uint8_t apply) override;
  void InitRegisterAddresses() override;
  void CreateDataProcessing() override;
  void CreatePotokRead() override;
};

// The settings of a virtual-COM channel: 921,000 baud, 8 data bits, no parity, one stop bit.
inline constexpr D31PortSettings kD31VcomPortSettings{921000, 8, 0, 0};

// Build them (both construction phases).
std::unique_ptr<TIndicatorVCOM> CreateIndicatorVCOM(uint32_t nKan, uint8_t comPort,
                                                    const D31PortSettings& settings, uint8_t debugFlag,
                                                    DecoderParams* params);
std::unique_ptr<TDecoderD38_VCOM> CreateD38VCOMDecoder(uint32_t nKan, uint8_t comPort,
                                                       const D31PortSettings& settings, uint8_t debugFlag,
                                                       DecoderParams* params);
