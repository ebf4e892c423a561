// CreateChannelDecoder: one measuring channel's decoder from what its configuration holds.
//
// Two steps. PlanChannelDecoder is pure: from the channel's values (ChannelDecoderSource, filled
// by whoever owns the configuration records) it finds the class of the type code
// (FindDecoderClass), the type's own constructor arguments with their ComPortSettings, the
// AveragingFactor and the factory's side effects (the USB manager, the MODBUS address 1). Then
// CreateChannelDecoder fills DecoderParams and builds the decoder through CreateDecoderOfType,
// which knows the families present in the tree. Qt-free, below the configuration records, so
// the measuring program, the decoder library and tests reach it alike.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "decoders/com_port_settings.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_factory.h"
#include "decoders/decoder_params.h"

// What a channel's configuration (and the general settings) hold for its decoder.
struct ChannelDecoderSource {
  uint8_t DecoderType = 10;
  std::array<uint8_t, 7> TransducerID{};  // identity bytes; the identifier in the first three
  std::string DatchikIdText;              // the identifier text (type 21 hands it on)
  uint8_t DecoderOff = 1, DatchikOff = 1, ChannelFault = 0;
  uint32_t FilterIndex = 0;
  uint8_t Fenwey = 0;
  int16_t RollerDiameter = 0;
  std::array<float, 6> Popravka{};  // zero corrections of sensors 1..6
  std::array<float, 6> MultiplierFactors{1, 1, 1, 1, 1, 1};
  uint32_t SpeedMeasurementPeriod = 10, MinimumSpeed = 0;
  uint8_t VneshnDatchSkor = 0, Inversion = 0, D14_Old = 0, ServerMode = 0;
  uint32_t MainServerPortNumber = 0;  // general settings: base port of served channels
  int16_t AveragingFactorModbus = 100, AveragingFactorUsb_D24 = 1, AveragingFactor_Simulator = 1,
          AveragingFactorEthernet = 1, AveragingFactorCom_D21 = 1, AveragingFactorUsb_D38 = 1;
  uint8_t EthernetProtocolType = 0, VComProtocolType = 0;
  // Link values of the channel.
  uint8_t ModbusDeviceAddress = 0;
  uint8_t ComPortNumber = 1;
  ComPortSettings ChannelPort{115200, 8, 0, 0};
  uint8_t ServerChannelNumber = 1;
  uint32_t ServerBasePortNumber = 4000;
  std::string ServerAddress = "127.0.0.1";
  uint32_t MessageID = 0, AcceptanceFilter = 0, CANBaudRate = 0;
  // The shared RS-485 MODBUS line of the general settings.
  uint8_t ModbusComPortNumber = 1;
  ComPortSettings ModbusLine{9600, 8, 0, 0};
};

// What PlanChannelDecoder decided.
struct ChannelDecoderPlan {
  const DecoderTypeInfo* info = nullptr;  // null: no decoder (type 12, codes above 26)
  DecoderConstructionArgs args;           // the type's own constructor arguments
  uint16_t AveragingFactor = 0;
  bool usbManager = false;             // the process's USB manager is made first and kept
  bool modbusAddressSetToOne = false;  // the channel's MODBUS address becomes 1
};

// The virtual-COM line: 921,000 bit/s (not 921,600), 8 data bits, no parity, one stop bit.
inline constexpr ComPortSettings kVcomPortSettings{kVcomBaudRate, 8, 0, 0};

ChannelDecoderPlan PlanChannelDecoder(const ChannelDecoderSource& source);

// DecoderParams from the channel (the table of the factory) and the plan's AveragingFactor;
// EthernetProtocolType only for 18 and 26, VComProtocolType only for 24, 25 and 26.
void FillDecoderParams(const ChannelDecoderSource& source, const ChannelDecoderPlan& plan,
                       DecoderParams& params);

struct ChannelDecoderResult {
  std::unique_ptr<TDecoder> decoder;  // null: the channel has no decoder
  ChannelDecoderPlan plan;
  TUSB_Manager* usbManager = nullptr;  // the USB manager, when the type needs one
  // Set when the type names a class this build does not contain: the channel's red protocol line
  // "Декодер <name> не входит в эту сборку". Empty for a built class and for the types that have
  // no decoder at all (12, codes above 26).
  std::string missingLine;
};

// Fills params (which must outlive the decoder) and creates the channel's decoder. The caller
// stores the decoder in the channel's record and applies plan.modbusAddressSetToOne to it.
ChannelDecoderResult CreateChannelDecoder(const ChannelDecoderSource& source, DecoderParams& params,
                                          uint32_t nKan, uint8_t debugFlag);
