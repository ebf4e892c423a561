// The indicator family: the maker's panel instruments that show a transducer's value themselves and
// hand the measurement to the PC. Each indicator class derives from the decoder class of its link
// and changes little; kIndicatorFamily holds the whole family as data (base, link, components, the
// two PC-side flags, sample period, reading thread), one row per class, so a link added later adds
// its row.
//
// This file holds the two indicators that belong to no other family: TIndicatorUSB (type 15, a
// TDecoderD34 on the high-speed bulk link, subscribed to product 0053 like the D38 line, reporting
// "Indicator D31") and TIndicator232 (type 16, a TDecoderD31 on RS-232).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "decoders/decoder_differences.h"
#include "decoders/q7/decoder_d31.h"
#include "decoders/q7/decoder_d34.h"

// ---- The family table --------------------------------------------------------------------------

enum class IndicatorLink : uint8_t { Usb, Rs232, Rs485, Ethernet, Can, VirtualCom };

struct IndicatorFamilyRow {
  const char* className;
  int32_t decoderType;       // the channel type that makes the class
  int32_t vcomProtocolType;  // -1: any; 0: only without VComProtocolType; 1: only with it
  int32_t alsoType;          // the second type making it (without VComProtocolType), or -1
  const char* baseClass;
  IndicatorLink link;
  const char* usbProduct;  // USB links: the product number subscribed to; else ""
  uint8_t components;
  bool pcFilter;              // the use-software-filter flag is kept (the PC filters)
  bool pcCorrections;         // the software-correction flag is kept (the PC adds the corrections)
  double periodPerAveraging;  // nominal sample period = AveragingFactor x this, seconds
  const char* readingThread;
};

extern const std::span<const IndicatorFamilyRow> kIndicatorFamily;
// The row of a class name, or null.
const IndicatorFamilyRow* FindIndicatorRow(std::string_view className);

// ---- USB -----------------------------------------------------------------------------------------

class TPotokReadUSB : public TPotokReadD34 {
 public:
  TPotokReadUSB(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TIndicatorUSB : public TDecoderD34 {
 public:
  static constexpr const char* kIndicatorDeviceName = "Indicator D31";
  static constexpr const char* kProduct = "0053";

  // manager: null for the process-wide one.
  TIndicatorUSB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);

  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void CreatePotokRead() override;
  // One subscription: vendor 04D8, product 0053 (the D38 line's), WinUSB; 1 on a manager refusal.
  int32_t USB_ManagerSubscription(uint8_t flag) override;
  // The high-speed bulk link, 512-byte requests and reads.
  std::shared_ptr<TUSB_Exchange> CreateUSBExchange(const _AvailableDevice& device) override;
};

// ---- RS-232 -------------------------------------------------------------------------------------

class TPotokRead232 : public TPotokReadD31 {
 public:
  TPotokRead232(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);
};

class TIndicator232 : public TDecoderD31 {
 public:
  // comPort: the n of "COMn".
  TIndicator232(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings, uint8_t debugFlag,
                DecoderParams* params);

  int32_t GetDecoderDifferences(DecoderDifferences& out) override;
  void CreatePotokRead() override;
};

// Build the indicators (both construction phases).
std::unique_ptr<TIndicatorUSB> CreateIndicatorUSB(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                                  TUSB_Manager* manager = nullptr);
std::unique_ptr<TIndicator232> CreateIndicator232(uint32_t nKan, uint8_t comPort,
                                                  const D31PortSettings& settings, uint8_t debugFlag,
                                                  DecoderParams* params);
