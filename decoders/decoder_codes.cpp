/*
 * Describes decoders to the rest of the program through constant tables, and packs the data bytes
 * of two commands. Type, message and command codes go in, and pointers to static rows or string
 * literals come out, so callers neither free the results nor copy them to keep them. A code that
 * is not found gives a null pointer, which callers have to check. Type codes are array positions,
 * while message and command codes are found by a linear search. Nothing here changes after
 * start-up, so no call depends on an earlier one.
 */
#include "decoders/decoder_codes.h"

#include <algorithm>

#include "foundation/byte_image.h"

namespace {

using A = DecoderArgs;
using S = AveragingSource;

// Index = type code. Types 24 and 25 carry their virtual-COM class here; the RS-485 classes they
// make without VComProtocolType are in kRs485Variants.
constexpr std::array<DecoderTypeInfo, kDecoderTypeCount> kTypes{{
    {0, "D14 (USB)", "TDecoderD14", A::None, S::AveragingFactorUsb_D24, true, false, false, false},
    {1, "D15 (MODBUS)", "TDecoderD15", A::ModbusComSerial, S::AveragingFactorModbus, false, false, false,
     false},
    {2, "D11 (COM)", "TDecoderCOM", A::ComPort, S::One, false, false, false, false},
    {3, "Удаленный", "TDecoderREMOTE", A::Remote, S::One, false, false, false, false},
    {4, "Симулятор D34", "TDecoderSIMULATOR", A::None, S::AveragingFactor_Simulator, false, false, false,
     false},
    {5, "D28 (ETHERNET)", "TDecoderETHERNET", A::PortAddress, S::AveragingFactorEthernet, false, false, false,
     false},
    {6, "D24 (USB)", "TDecoderD24", A::None, S::AveragingFactorUsb_D24, true, false, false, false},
    {7, "D27 (RS-485, MODBUS)", "TDecoderD27", A::ModbusRs485, S::AveragingFactorModbus, false, false, false,
     false},
    {8, "D21 (RS-232)", "TDecoderD21", A::ComSerial, S::AveragingFactorCom_D21, false, false, false, true},
    {9, "D31 (RS-232)", "TDecoderD31", A::ComSerial, S::AveragingFactorCom_D21, false, false, false, true},
    {10, "D34 (USB)", "TDecoderD34", A::None, S::AveragingFactorUsb_D24, true, false, false, false},
    {11, "D35 (RS-485, MODBUS)", "TDecoderD35", A::ModbusRs485, S::AveragingFactorModbus, false, false, false,
     false},
    {12, "D36 (ETHERNET)", nullptr, A::None, S::None, false, false, false, false},
    {13, "D38 (USB)", "TDecoderD38V2", A::None, S::AveragingFactorUsb_D38, true, false, false, false},
    {14, "Симулятор D38 (USB)", "TDecoderSIMULATOR6", A::None, S::AveragingFactor_Simulator, false, false,
     false, false},
    {15, "Индикатор D31 (USB)", "TIndicatorUSB", A::None, S::AveragingFactorUsb_D24, true, false, false,
     false},
    {16, "Индикатор D31 (RS-232)", "TIndicator232", A::ComSerial, S::AveragingFactorCom_D21, false, false,
     false, true},
    {17, "Индикатор D31 (RS-485, MODBUS)", "TIndicator485", A::ModbusRs485, S::AveragingFactorModbus, false,
     false, false, false},
    {18, "Индикатор D31 (ETHERNET)", "TIndicatorETH", A::PortAddress, S::AveragingFactorEthernet, false, true,
     false, false},
    {19, "Индикатор S73 (CAN)", "TIndicatorS73_CAN", A::Can, S::AveragingFactorCom_D21, false, false, false,
     false},
    {20, "Индикатор S73 (USB)", "TIndicatorS73_USB", A::None, S::AveragingFactorUsb_D38, true, false, false,
     false},
    {21, "Датчик S66WG (Wi-Fi)", "TTransducerS66WG", A::PortTransducerText, S::AveragingFactorEthernet, false,
     false, false, false},
    {22, "Индикатор D31 (CAN)", "TIndicatorD31_CAN", A::Can, S::AveragingFactorCom_D21, false, false, false,
     false},
    {23, "D38 (RS-485, MODBUS)", "TIndicator485_6", A::ModbusRs485, S::AveragingFactorModbus, false, false,
     false, false},
    {24, "Индикатор D31 (VCOM)", "TIndicatorVCOM", A::ComVcom, S::AveragingFactorUsb_D24, false, false, true,
     false},
    {25, "Индикатор D38 (VCOM)", "TDecoderD38_VCOM", A::ComVcom, S::AveragingFactorUsb_D24, false, false,
     true, false},
    {26, "D38 (ETHERNET)", "TDecoderD38_ETH", A::PortAddress, S::AveragingFactorEthernet, false, true, true,
     false},
}};

// Replacement rows for the two codes whose class depends on the VCOM protocol. They keep the code
// and display name of their kTypes rows but differ in class, argument set and averaging source.
// Row order matters, because FindDecoderClass indexes by the distance from kTypeIndicatorD31Vcom:
// 24 gives row 0 and 25 gives row 1.
constexpr std::array<DecoderTypeInfo, 2> kRs485Variants{{
    {24, "Индикатор D31 (VCOM)", "TIndicator485", A::ModbusComVcom, S::AveragingFactorModbus, false, false,
     true, false},
    {25, "Индикатор D38 (VCOM)", "TIndicator485_6", A::ModbusComVcom, S::AveragingFactorModbus, false, false,
     true, false},
}};

// The third column is null for messages that have no such key, for example MESSAGE_POLUCHEN_ID, so
// test it before use. Row order is free as long as codes are unique, since the search stops at the
// first match. Keep the size equal to the number of rows: a larger size would add zeroed rows that
// match code 0 and carry null names.
constexpr std::array<DecoderMessageInfo, 33> kMessages{{
    {MESSAGE_SBOI_SYNCHRO, "MESSAGE_SBOI_SYNCHRO", "SboiSynchro2"},
    {MESSAGE_POLUCHEN_ID, "MESSAGE_POLUCHEN_ID", nullptr},
    {MESSAGE_BAD_ID, "MESSAGE_BAD_ID", "BadIdentificationInfo"},
    {MESSAGE_DATCHIK_OFF, "MESSAGE_DATCHIK_OFF", "DatchikDisconnect"},
    {MESSAGE_DATCHIK_ON, "MESSAGE_DATCHIK_ON", "DatchikConnect"},
    {MESSAGE_DECODER_OFF, "MESSAGE_DECODER_OFF", "DecoderDisconnect"},
    {MESSAGE_DECODER_ON, "MESSAGE_DECODER_ON", "DecoderConnect"},
    {MESSAGE_DATA_DISTORSION, "MESSAGE_DATA_DISTORSION", "DataDistortion"},
    {MESSAGE_IO_ERROR, "MESSAGE_IO_ERROR", "ErrorIO"},
    {MESSAGE_NO_PAUSE_IN_INPUT, "MESSAGE_NO_PAUSE_IN_INPUT", "NoPauseInInput"},
    {MESSAGE_NO_NETWORK_ACCESS, "MESSAGE_NO_NETWORK_ACCESS", "NoNetworkAccsess"},
    {MESSAGE_DECODER_NOT_CONNECTED, "MESSAGE_DECODER_NOT_CONNECTED", "DecoderNotConnected"},
    {MESSAGE_VOSST_SYNCHRO, "MESSAGE_VOSST_SYNCHRO", "VosstSynchro"},
    {MESSAGE_DATCHIK_NOT_CONNECTED, "MESSAGE_DATCHIK_NOT_CONNECTED", "DatchikNotConnected"},
    {MESSAGE_BUFFER_LOSS, "MESSAGE_BUFFER_LOSS", "BufferLoss"},
    {MESSAGE_MEASURE_QUEUE_OVERFLOW, "MESSAGE_MEASURE_QUEUE_OVERFLOW", "MeasureQueueOverflow"},
    {MESSAGE_QUEUE_OVERFLOW, "MESSAGE_QUEUE_OVERFLOW", "MessageQOverflow"},
    {MESSAGE_INPUT_TIMEOUT, "MESSAGE_INPUT_TIMEOUT", "InputTimeout"},
    {MESSAGE_BUTTON2_PRESSED, "MESSAGE_BUTTON2_PRESSED", nullptr},
    {MESSAGE_BUTTON2_RELEASED, "MESSAGE_BUTTON2_RELEASED", nullptr},
    {MESSAGE_CLIENT_CONNECT, "MESSAGE_CLIENT_CONNECT", "ClientConnect"},
    {MESSAGE_CLIENT_DISCONNECT, "MESSAGE_CLIENT_DISCONNECT", "ClientDisconnect"},
    {MESSAGE_SERVER_DISCONNECT, "MESSAGE_SERVER_DISCONNECT", "ServerDisconnect"},
    {MESSAGE_SERVER_CONNECT, "MESSAGE_SERVER_CONNECT", "ServerConnect"},
    {MESSAGE_BUTTON_PRESSED, "MESSAGE_BUTTON_PRESSED", nullptr},
    {MESSAGE_BUTTON_RELEASED, "MESSAGE_BUTTON_RELEASED", nullptr},
    {MESSAGE_FULL_ID, "MESSAGE_FULL_ID", nullptr},
    {MESSAGE_BAD_FULL_ID, "MESSAGE_BAD_FULL_ID", "BadIdentificationInfo2"},
    {MESSAGE_UNUSABLE_BLOCKS, "MESSAGE_UNUSABLE_BLOCKS", "UnusableBlocks"},
    {MESSAGE_AVERAGING_FACTOR_DIFFERS, "MESSAGE_AVERAGING_FACTOR_DIFFERS", "AveragingFactorDiffers"},
    {MESSAGE_BLOCKS_FIT_AGAIN, "MESSAGE_BLOCKS_FIT_AGAIN", "BlocksFitAgain"},
    {MESSAGE_DATA_GAP, "MESSAGE_DATA_GAP", "DataGap"},
    {MESSAGE_CAN_OWN_BIT_RATE, "MESSAGE_CAN_OWN_BIT_RATE", "CanOwnBitRate"},
}};

// Pairs a command byte with its printable name; used only by the search in DecoderCommandName.
struct CommandNameEntry {
  uint8_t code;
  const char* name;
};

// As with the message table, the declared size must follow the row count, or a zero-filled row
// would answer for command 0 with a null name.
constexpr std::array<CommandNameEntry, 20> kCommands{{
    {OPEN_REMOTE_DECODER, "OPEN_REMOTE_DECODER"},
    {CLOSE_REMOTE_DECODER, "CLOSE_REMOTE_DECODER"},
    {CONNECT, "CONNECT"},
    {DISCONNECT, "DISCONNECT"},
    {READ_VERSION, "READ_VERSION"},
    {GET_CURRENT_TIME, "GET_CURRENT_TIME"},
    {SET_CURRENT_TIME, "SET_CURRENT_TIME"},
    {GET_MESSAGE, "GET_MESSAGE"},
    {GET_STATE, "GET_STATE"},
    {START_MEASURING, "START_MEASURING"},
    {STOP_MEASURING, "STOP_MEASURING"},
    {GET_ID, "GET_ID"},
    {READ_BASE, "READ_BASE"},
    {READ_SPEED, "READ_SPEED"},
    {READ_TEMPER, "READ_TEMPER"},
    {READ_COMPLEX, "READ_COMPLEX"},
    {SET_DECODER_PARAM, "SET_DECODER_PARAM"},
    {GET_FORMED_INFO, "GET_FORMED_INFO"},
    {GET_DECODER_DIFFERENCES, "GET_DECODER_DIFFERENCES"},
    {NON_EXISTENT, "NON_EXISTENT"},
}};

}  // namespace

// Gives a name even for a type that has no class: code 12 returns its text here, while
// FindDecoderClass returns null for it.
const char* DecoderTypeName(int32_t code) {
  // The negative test has to come before the cast, since -1 as size_t becomes a huge index. The
  // last valid code is kDecoderTypeCount - 1.
  if (code < 0 || code >= kDecoderTypeCount) return nullptr;
  return kTypes[static_cast<size_t>(code)].name;
}

// Picks the row that says which class to make and with which arguments. A null result means either
// an out-of-range code or a known type without a class. The protocol byte matters only for the two
// VCOM indicator types and is ignored for the rest.
const DecoderTypeInfo* FindDecoderClass(int32_t code, uint8_t vcomProtocolType) {
  if (code < 0 || code >= kDecoderTypeCount) return nullptr;
  // Zero selects the RS-485 variant. With code 24, protocol 0 yields TIndicator485, and any
  // nonzero value falls through to TIndicatorVCOM in the main table.
  if ((code == kTypeIndicatorD31Vcom || code == kTypeIndicatorD38Vcom) && vcomProtocolType == 0) {
    // Relies on the two VCOM codes being consecutive; otherwise the subtraction would run past the
    // two-row array.
    return &kRs485Variants[static_cast<size_t>(code - kTypeIndicatorD31Vcom)];
  }
  // Position must equal the code stored in the row, so a new type goes at the index of its code;
  // nothing here compares the two.
  const DecoderTypeInfo& row = kTypes[static_cast<size_t>(code)];
  return row.className ? &row : nullptr;
}

// Null means an unknown code. A found row may still hold a null third field.
const DecoderMessageInfo* FindDecoderMessage(int32_t code) {
  auto it =
      std::find_if(kMessages.begin(), kMessages.end(), [code](const auto& m) { return m.code == code; });
  // Turns the iterator into a plain pointer to the table element, which stays valid for the whole
  // run.
  return it == kMessages.end() ? nullptr : &*it;
}

// Covers loss of either the decoder or the server. Sensor messages such as MESSAGE_DATCHIK_OFF do
// not count as a lost link. Each code here has its counterpart in IsLinkUpMessage, so extend both
// together.
bool IsLinkDownMessage(int32_t code) {
  return code == MESSAGE_DECODER_OFF || code == MESSAGE_SERVER_DISCONNECT;
}
bool IsLinkUpMessage(int32_t code) {
  return code == MESSAGE_DECODER_ON || code == MESSAGE_SERVER_CONNECT;
}

// Null for a byte that is not in the table, so guard the result before printing it.
const char* DecoderCommandName(uint8_t command) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(),
                         [command](const auto& c) { return c.code == command; });
  return it == kCommands.end() ? nullptr : it->name;
}

// Packs the fields back to back without padding: mode at 0, factor at 1-2, correction at 3-6,
// period at 7-10 and the last byte at 11, twelve bytes in all. Offsets are written out by hand
// because a struct copy could insert alignment gaps.
std::array<uint8_t, kStartMeasuringDataSize> EncodeStartMeasuring(uint8_t streamingMode,
                                                                  uint16_t averagingFactor,
                                                                  float firstCorrection,
                                                                  uint32_t speedMeasurementPeriod,
                                                                  uint8_t vneshnDatchSkor) {
  // Zero-filled first, so any byte that no field covers has a defined value.
  std::array<uint8_t, kStartMeasuringDataSize> out{};
  out[0] = streamingMode;
  byte_image::PutLe<uint16_t>(out, 1, averagingFactor);
  byte_image::PutFloat(out, 3, firstCorrection);
  byte_image::PutLe<uint32_t>(out, 7, speedMeasurementPeriod);
  out[11] = vneshnDatchSkor;
  return out;
}

// Uses a different layout from EncodeStartMeasuring: factor at 0-1, period at 2-3, correction at
// 4-7. The period is only 16 bits wide here, against 32 there, so a larger value is cut down when
// passed in: 70000 would arrive as 4464.
std::array<uint8_t, kSetDecoderParamDataSize> EncodeSetDecoderParam(uint16_t averagingFactor,
                                                                    uint16_t speedMeasurementPeriod,
                                                                    float firstCorrection) {
  std::array<uint8_t, kSetDecoderParamDataSize> out{};
  byte_image::PutLe<uint16_t>(out, 0, averagingFactor);
  byte_image::PutLe<uint16_t>(out, 2, speedMeasurementPeriod);
  byte_image::PutFloat(out, 4, firstCorrection);
  return out;
}

// Only 0 selects the Modbus name; every other value, not just 1, gives the second one.
const char* EthernetProtocolName(uint8_t ethernetProtocolType) {
  return ethernetProtocolType == 0 ? "Modbus TCP" : "KADREN";
}

// Splits on zero exactly as FindDecoderClass does, so the name shown agrees with the class chosen
// for the VCOM types. Change both tests together.
const char* VcomProtocolName(uint8_t vcomProtocolType) {
  return vcomProtocolType == 0 ? "Modbus RTU" : "KADREN";
}
