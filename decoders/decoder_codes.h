// Code tables shared by every decoder: the channel type codes (DecoderParams::DecoderType) with
// the class each one makes, the message codes handed to the listeners, and the command codes of
// the classic command set and of the remote-access protocol, with the two fixed request bodies.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// ---- Channel type codes ------------------------------------------------------------------------

enum DecoderTypeCode : uint8_t {
  kTypeD14Usb = 0,
  kTypeD15Modbus = 1,
  kTypeD11Com = 2,
  kTypeRemote = 3,
  kTypeSimulatorD34 = 4,
  kTypeD28Ethernet = 5,
  kTypeD24Usb = 6,
  kTypeD27Rs485 = 7,
  kTypeD21Rs232 = 8,
  kTypeD31Rs232 = 9,
  kTypeD34Usb = 10,
  kTypeD35Rs485 = 11,
  kTypeD36Ethernet = 12,  // the channel has no decoder object
  kTypeD38Usb = 13,
  kTypeSimulatorD38 = 14,
  kTypeIndicatorD31Usb = 15,
  kTypeIndicatorD31Rs232 = 16,
  kTypeIndicatorD31Rs485 = 17,
  kTypeIndicatorD31Ethernet = 18,
  kTypeIndicatorS73Can = 19,
  kTypeIndicatorS73Usb = 20,
  kTypeS66WGWifi = 21,
  kTypeIndicatorD31Can = 22,
  kTypeD38Rs485 = 23,
  kTypeIndicatorD31Vcom = 24,
  kTypeIndicatorD38Vcom = 25,
  kTypeD38Ethernet = 26,
};
inline constexpr int kDecoderTypeCount = 27;

// Baud rate of the virtual-COM channels (types 24 and 25); 921000, not 921600.
inline constexpr uint32_t kVcomBaudRate = 921000;

// What the factory passes to a decoder's constructor after NKan (every constructor ends with the
// debug-log flag and the DecoderParams pointer).
enum class DecoderArgs : uint8_t {
  None,                // nothing more
  ModbusComSerial,     // MODBUS address, COM port, the channel's serial settings
  ComPort,             // COM port
  Remote,              // ServerChannelNumber, ServerBasePortNumber, ServerAddress
  PortAddress,         // port, ServerAddress
  ModbusRs485,         // MODBUS address, the global RS-485 port and its settings
  ComSerial,           // COM port, the channel's serial settings
  Can,                 // MessageID, AcceptanceFilter, CAN bit rate, COM port of the converter
  PortTransducerText,  // port, transducer address text
  ComVcom,             // COM port at kVcomBaudRate, parity code 0, stop-bits code 0
  ModbusComVcom,       // MODBUS address, the channel's COM port at kVcomBaudRate, 0, 0
};

// The configuration value copied into DecoderParams::AveragingFactor.
enum class AveragingSource : uint8_t {
  None,  // no decoder
  One,   // the constant 1
  AveragingFactorUsb_D24,
  AveragingFactorModbus,
  AveragingFactor_Simulator,
  AveragingFactorEthernet,
  AveragingFactorCom_D21,
  AveragingFactorUsb_D38,
};

struct DecoderTypeInfo {
  uint8_t code;
  const char* name;       // display name (UTF-8)
  const char* className;  // the class the factory makes; nullptr: no decoder object
  DecoderArgs args;
  AveragingSource averaging;
  bool usbManager;            // the factory first makes sure the USB manager exists
  bool ethernetProtocolType;  // the factory copies EthernetProtocolType
  bool vcomProtocolType;      // the factory copies VComProtocolType
  bool modbusAddressOne;      // the factory sets the channel's MODBUS address to 1
};

// The display name of a type code; nullptr outside 0..26.
const char* DecoderTypeName(int32_t code);

// The framing of a network channel (EthernetProtocolType) or a virtual-COM channel
// (VComProtocolType): 0 gives "Modbus TCP" or "Modbus RTU", anything else the maker's "KADREN".
const char* EthernetProtocolName(uint8_t ethernetProtocolType);
const char* VcomProtocolName(uint8_t vcomProtocolType);

// The class a channel of this type gets; types 24 and 25 depend on VComProtocolType (set: the
// virtual-COM class, else the RS-485 class on the channel's own COM port). nullptr for type 12
// and for any unknown code: the channel exists without a decoder.
const DecoderTypeInfo* FindDecoderClass(int32_t code, uint8_t vcomProtocolType);

// ---- Message codes (IDecoderListener::ReceiveMessage) -------------------------------------------

inline constexpr int32_t MESSAGE_SBOI_SYNCHRO = 1;
inline constexpr int32_t MESSAGE_POLUCHEN_ID = 2;
inline constexpr int32_t MESSAGE_BAD_ID = 3;
inline constexpr int32_t MESSAGE_DATCHIK_OFF = 4;
inline constexpr int32_t MESSAGE_DATCHIK_ON = 5;
inline constexpr int32_t MESSAGE_DECODER_OFF = 6;
inline constexpr int32_t MESSAGE_DECODER_ON = 7;
inline constexpr int32_t MESSAGE_DATA_DISTORSION = 8;
inline constexpr int32_t MESSAGE_IO_ERROR = 9;
inline constexpr int32_t MESSAGE_NO_PAUSE_IN_INPUT = 10;
inline constexpr int32_t MESSAGE_NO_NETWORK_ACCESS = 11;
inline constexpr int32_t MESSAGE_DECODER_NOT_CONNECTED = 12;
inline constexpr int32_t MESSAGE_VOSST_SYNCHRO = 13;
inline constexpr int32_t MESSAGE_DATCHIK_NOT_CONNECTED = 14;
inline constexpr int32_t MESSAGE_BUFFER_LOSS = 15;
inline constexpr int32_t MESSAGE_MEASURE_QUEUE_OVERFLOW = 18;
inline constexpr int32_t MESSAGE_QUEUE_OVERFLOW = 19;
inline constexpr int32_t MESSAGE_INPUT_TIMEOUT = 20;
inline constexpr int32_t MESSAGE_BUTTON2_PRESSED = 22;
inline constexpr int32_t MESSAGE_BUTTON2_RELEASED = 23;
inline constexpr int32_t MESSAGE_CLIENT_CONNECT = 27;
inline constexpr int32_t MESSAGE_CLIENT_DISCONNECT = 28;
inline constexpr int32_t MESSAGE_SERVER_DISCONNECT = 29;
inline constexpr int32_t MESSAGE_SERVER_CONNECT = 30;
inline constexpr int32_t MESSAGE_BUTTON_PRESSED = 40;
inline constexpr int32_t MESSAGE_BUTTON_RELEASED = 41;
inline constexpr int32_t MESSAGE_FULL_ID = 42;
inline constexpr int32_t MESSAGE_BAD_FULL_ID = 43;
// The stream's data blocks cannot be used (a length that fits no averaging factor, a code no stream
// message has): said once when it starts; the blocks are dropped and counted.
inline constexpr int32_t MESSAGE_UNUSABLE_BLOCKS = 50;
// The data blocks are of another averaging factor than the one the decoder asked the device for:
// said once when it starts; the blocks are dropped and counted.
inline constexpr int32_t MESSAGE_AVERAGING_FACTOR_DIFFERS = 51;
// After 50 or 51, the first data block that fits again.
inline constexpr int32_t MESSAGE_BLOCKS_FIT_AGAIN = 52;
// A stretch of the data that holds no sample although the channel stayed up: the device's own
// sample times show samples missing (a stream block that starts two sample periods or more per
// sample after the one before), or polls went unanswered before the device answered again. Told
// once the data resume, at the time of the last sample before the stretch, with its length
// (TDecoder::NotifyDataGap, IDecoderListener::ReceiveDataGap). Samples that come late but whole
// are no gap.
inline constexpr int32_t MESSAGE_DATA_GAP = 53;
// The CAN interface runs at its own bit rate, not the one configured: the process may not set it
// (no CAP_NET_ADMIN) or its driver takes none. Said once per opening, after the unit joined.
inline constexpr int32_t MESSAGE_CAN_OWN_BIT_RATE = 60;

struct DecoderMessageInfo {
  int32_t code;
  const char* name;        // the constant's name
  const char* windowText;  // name of the channel window's text, nullptr when it has none
};

// nullptr for a code outside the table.
const DecoderMessageInfo* FindDecoderMessage(int32_t code);
// Messages that take the channel down (6, 29) and bring it up (7, 30).
bool IsLinkDownMessage(int32_t code);
bool IsLinkUpMessage(int32_t code);

// ---- Command codes (first byte of a classic request and answer; remote-access requests) -------

inline constexpr uint8_t OPEN_REMOTE_DECODER = 11;
inline constexpr uint8_t CLOSE_REMOTE_DECODER = 13;
inline constexpr uint8_t CONNECT = 50;
inline constexpr uint8_t DISCONNECT = 51;
inline constexpr uint8_t READ_VERSION = 66;
inline constexpr uint8_t GET_CURRENT_TIME = 67;
inline constexpr uint8_t SET_CURRENT_TIME = 68;
inline constexpr uint8_t GET_MESSAGE = 69;
inline constexpr uint8_t GET_STATE = 72;
inline constexpr uint8_t START_MEASURING = 101;
inline constexpr uint8_t STOP_MEASURING = 102;
inline constexpr uint8_t GET_ID = 103;
inline constexpr uint8_t READ_BASE = 104;
inline constexpr uint8_t READ_SPEED = 105;
inline constexpr uint8_t READ_TEMPER = 106;
inline constexpr uint8_t READ_COMPLEX = 107;
inline constexpr uint8_t SET_DECODER_PARAM = 109;
inline constexpr uint8_t GET_FORMED_INFO = 110;
inline constexpr uint8_t GET_DECODER_DIFFERENCES = 253;
inline constexpr uint8_t NON_EXISTENT = 255;

// Push codes of a served channel and the single-byte answers of the remote server.
inline constexpr uint8_t PUSH_DATA = 100;
inline constexpr uint8_t PUSH_SPEED = 101;
inline constexpr uint8_t PUSH_TEMPERATURE = 102;
inline constexpr uint8_t PUSH_MESSAGE = 103;
inline constexpr uint8_t REMOTE_ANSWER_UNKNOWN_COMMAND = 101;
inline constexpr uint8_t REMOTE_ANSWER_NO_DATA = 103;

// The command's name as the log lines write it ("START_MEASURING"); nullptr for other codes.
const char* DecoderCommandName(uint8_t command);

// Data of START_MEASURING (12 bytes): uint8 streaming mode, uint16 AveragingFactor, the first
// correction as its raw float32 bits, uint32 SpeedMeasurementPeriod, uint8 VneshnDatchSkor.
inline constexpr size_t kStartMeasuringDataSize = 12;
std::array<uint8_t, kStartMeasuringDataSize> EncodeStartMeasuring(uint8_t streamingMode,
                                                                  uint16_t averagingFactor,
                                                                  float firstCorrection,
                                                                  uint32_t speedMeasurementPeriod,
                                                                  uint8_t vneshnDatchSkor);

// Data of SET_DECODER_PARAM (8 bytes): uint16 AveragingFactor, uint16 SpeedMeasurementPeriod,
// float32 first correction.
inline constexpr size_t kSetDecoderParamDataSize = 8;
std::array<uint8_t, kSetDecoderParamDataSize> EncodeSetDecoderParam(uint16_t averagingFactor,
                                                                    uint16_t speedMeasurementPeriod,
                                                                    float firstCorrection);
