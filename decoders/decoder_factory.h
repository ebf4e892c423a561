// The per-type construction of the decoders: from a channel type code, the arguments that type's
// constructor takes besides NKan, the debug-log flag and DecoderParams, and a filled DecoderParams,
// make the decoder object of the class the type names. The measuring program's CreateChannelDecoder
// (which fills DecoderParams and these arguments from the channel configuration) and the decoder
// library (from its client's record) both construct through here, so a decoder family added to the
// tree reaches both with one line in CreateDecoderOfType.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoders/com_port_settings.h"
#include "decoders/decoder.h"

class TUSB_Manager;

// The type's own constructor arguments (FindDecoderClass(type)->args says which a type reads).
struct DecoderConstructionArgs {
  uint8_t ModbusDeviceAddress = 0;    // RS-485 types
  uint8_t ComPortNumber = 0;          // serial types, type 2, the CAN converter's port
  ComPortSettings PortSettings;       // serial types
  uint8_t ServerChannelNumber = 0;    // type 3
  uint32_t ServerBasePortNumber = 0;  // network types: the decoder's port or the remote base port
  std::string ServerAddress;          // network types: IP address or host name
  std::string TransducerText;         // type 21: the transducer identifier text
  uint32_t MessageID = 0;             // CAN types
  uint32_t AcceptanceFilter = 0;
  uint32_t CANBaudRate = 0;
  TUSB_Manager* UsbManager = nullptr;  // USB types: null for the process-wide manager
};

// The longest server address text each network type copies (the indicator's buffer is 200 bytes,
// the others 256, each with its terminator).
inline constexpr size_t kMaxServerAddressLength = 255;
inline constexpr size_t kMaxIndicatorEthServerAddressLength = 199;

// Constructs and initialises the decoder of the type with nKan, debugFlag and params (which must
// outlive the decoder; DecoderType, AveragingFactor and the rest are filled by the caller). Null,
// with a log line under the flag, for type 12, an unknown code, a type whose family is not built
// yet, or null params. The decoder is closed by its owner before it goes.
std::unique_ptr<TDecoder> CreateDecoderOfType(int32_t decoderType, uint32_t nKan, uint8_t debugFlag,
                                              DecoderParams* params, const DecoderConstructionArgs& args);
