// The classic command set: one command byte followed by the command's data, answered by a block
// of answer data. D15, D27 and D21 (the maker's address/length/CRC frame on RS-485 or RS-232),
// D24 and D14 on USB, the network and remote classic decoders and both simulators speak it.
//
// Everything here is pure: request bodies are encoded field by field, each link's framing is a
// build / check / parse triple over byte spans, and the answer readers check the length of what
// they are given before they read a field. A distorted or short answer gives
// RET_CODE_DATA_DISTORSION (4), never a read past the buffer.
//
// The command codes are those of decoders/decoder_codes.h (READ_VERSION .. NON_EXISTENT); the
// START_MEASURING and SET_DECODER_PARAM bodies of the full form are EncodeStartMeasuring and
// EncodeSetDecoderParam there. This header adds what only the classic decoders need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decoders/decoder_codes.h"
#include "decoders/service_info.h"
#include "foundation/ret_codes.h"

namespace classic {

// ---- Decoder clock ---------------------------------------------------------------------------

// 80,000,000 ticks per second.
inline constexpr double kTicksPerSecond = 80'000'000.0;

// seconds x 80,000,000 truncated to an unsigned count. A negative or NaN time gives 0 and a time
// beyond the counter's range the largest count (the plain conversion is undefined there).
uint64_t SecondsToTicks(double seconds);
double TicksToSeconds(uint64_t ticks);

// ---- Request bodies --------------------------------------------------------------------------

// SET_CURRENT_TIME: the new decoder time as 8 bytes of unsigned ticks.
inline constexpr size_t kSetCurrentTimeDataSize = 8;
std::array<uint8_t, kSetCurrentTimeDataSize> EncodeSetCurrentTime(double seconds);

// START_MEASURING of D15 (7 bytes): uint16 AveragingFactor, uint8 speed-period flag (1 when the
// period is kD15LongSpeedPeriodMs or more), float32 first zero correction. D15 sends neither the
// streaming-mode byte nor VneshnDatchSkor.
inline constexpr size_t kStartMeasuringD15DataSize = 7;
inline constexpr uint32_t kD15LongSpeedPeriodMs = 2000;
std::array<uint8_t, kStartMeasuringD15DataSize> EncodeStartMeasuringD15(uint16_t averagingFactor,
                                                                        uint32_t speedMeasurementPeriod,
                                                                        float firstCorrection);

// SET_DECODER_PARAM of D15 (4 bytes): the first zero correction alone, negated when the channel's
// Inversion is set.
inline constexpr size_t kSetDecoderParamD15DataSize = 4;
std::array<uint8_t, kSetDecoderParamD15DataSize> EncodeSetDecoderParamD15(float firstCorrection,
                                                                          bool inversion);

// ---- Link framings ---------------------------------------------------------------------------

enum class Framing : uint8_t {
  // ClassicFrame485 (D15, D27, D21), the same in both directions:
  //   [address][command][n][n data bytes][CRC-16/MODBUS of the n + 3 bytes before, low byte first]
  // bit 7 of an answer's command byte marks an exception answer, whose byte 3 is the error code.
  Frame485,
  // D24, the network and remote classic decoders and the simulators:
  //   request [command][data]; answer [uint16 data length][data].
  Usb,
  // D14: request [command][data]; the answer is the data as the driver returns it.
  Raw,
};

inline constexpr size_t kFrame485HeadSize = 3;  // address, command, data length
inline constexpr size_t kFrame485CrcSize = 2;
inline constexpr size_t kFrame485Overhead = kFrame485HeadSize + kFrame485CrcSize;
inline constexpr size_t kFrame485MaxData = 255;  // the data length is one byte
inline constexpr uint8_t kFrame485ExceptionBit = 0x80;
inline constexpr size_t kUsbLengthSize = 2;

// BuildRequest: writes the request as the link carries it and gives its length; 0 when the data
// does not fit the frame (more than 255 bytes in a Frame485 frame) or the request buffer. The
// address is used by Frame485 only.
size_t BuildRequest(Framing framing, uint8_t address, uint8_t command, std::span<const uint8_t> data,
                    std::span<uint8_t> request);

// The framing check of SendRequest, applied to the answer exactly as the link received it:
//   Frame485: 4 when shorter than a frame, when its length byte disagrees with its size, when the
//             CRC is wrong (exception answers included) or when an exception answer has no error
//             byte; otherwise AnswerErrorCode485 (0 for a normal answer).
//   Usb:      4 when shorter than its length field says; the data byte when the data is one byte
//             long (a status byte, 0 meaning done); otherwise 0. Bytes behind the data are
//             ignored.
//   Raw:      the byte of a one-byte answer; otherwise 0 (an empty answer too: the driver
//             returns nothing for some functions).
int32_t CheckAnswer(Framing framing, std::span<const uint8_t> answer);

// ParseAnswer: copies the answer data out of the answer (Frame485: from byte 3, length byte 2;
// Usb: from byte 2, length bytes 0..1; Raw: the whole answer). 0, or 4 with dataLength 0 when
// the answer is malformed or its data does not fit the data buffer.
int32_t ParseAnswer(Framing framing, std::span<const uint8_t> answer, std::span<uint8_t> data,
                    int32_t& dataLength);

// Error code of a Frame485 answer: 0 unless bit 7 of byte 1 is set, then the error byte 3 (4 when
// the answer is too short to hold it). An exception with error byte 0 gives
// RET_CODE_ANSWER_ERROR (128), so that an error answer never reads as success.
int32_t AnswerErrorCode485(std::span<const uint8_t> answer);

// D15's exception codes and the completion codes its decoder reports them as; all three come with
// an answer (RET_CODE_FIRST_ANSWERED and above), which is parsed.
inline constexpr int32_t kD15ExceptionUnknownCommand = 1;
inline constexpr int32_t kD15ExceptionBadData = 3;
inline constexpr int32_t kD15ExceptionBusy = 6;
inline constexpr int32_t kD15AnswerUnknownCommand = RET_CODE_UNKNOWN_COMMAND;  // 101
inline constexpr int32_t kD15AnswerBadData = 102;
inline constexpr int32_t kD15AnswerBusy = RET_CODE_NO_DATA;  // 103
// D15 reports its exception codes 1, 3 and 6 as 101, 102 and 103; other codes pass unchanged.
// Applied to CheckAnswer's result, which gives 1, 3 or 6 only as exception codes.
int32_t D15AnswerCode(int32_t code);
// True when the answer's address byte is the request's (a mismatch is only logged).
bool SameAddress485(std::span<const uint8_t> request, std::span<const uint8_t> answer);

// A completion code of 1..100 or a negative device error byte: nothing arrived that could be
// parsed. 0 and codes of 101 or more come with an answer, which is parsed before the code is
// returned.
constexpr bool AnswerArrived(int32_t code) {
  return code == RET_CODE_OK || code >= RET_CODE_FIRST_ANSWERED;
}

// ---- Completion codes of the classic decoders' own operations -------------------------------
// Besides the link codes (foundation/ret_codes.h: RET_CODE_DECODER_OFF when the channel has no
// device or the unit does not answer) the classic decoders give these. The values are what callers
// and the library's C interface see.

// GetID before the service information is known.
inline constexpr int32_t kServiceInfoNotYetRead = 1;
// ReadTransducerParametrs after its last try, D14's examination of the stream after its time: no
// service information came.
inline constexpr int32_t kServiceInfoNotFound = 2;
// TestingTransducerAccess: the unit answers, but no transducer is connected to it.
inline constexpr int32_t kTransducerNotConnected = 2;
// D14's DecoderStart: the unit did not take the start.
inline constexpr int32_t kStartRefused = 1;
// USB Open: the subscription to the USB manager failed.
inline constexpr int32_t kSubscriptionFailed = 1;
// SaveToEEPROM: D14's EEPROM write failed; D24's WRITE_EEPROM was not sent or not answered.
inline constexpr int32_t kD14EepromWriteFailed = 1;
inline constexpr int32_t kD24EepromWriteFailed = RET_CODE_IO_ERROR;  // 3
// Open of the RS-485 decoders and of D28: the COM port's master or the network connection to the
// unit cannot be had.
inline constexpr int32_t kOpenFailed = 6;

// ---- Classic USB I/O control -----------------------------------------------------------------

// Device type 0x8001, function 0x800 + f, buffered, any access.
constexpr uint32_t ClassicIoctlCode(uint32_t function) {
  return 0x80012000u | (function << 2);
}

inline constexpr uint32_t kIoctlFunctionRequest = 2;       // every classic command but below
inline constexpr uint32_t kIoctlFunctionStart = 4;         // START_MEASURING
inline constexpr uint32_t kIoctlFunctionStop = 5;          // STOP_MEASURING
inline constexpr uint32_t kIoctlFunctionEeprom = 9;        // D14 EEPROM writes
inline constexpr uint32_t kIoctlFunctionPassThrough = 15;  // requests with command 254
inline constexpr uint32_t IOCTL_NachatIzm = ClassicIoctlCode(kIoctlFunctionStart);
inline constexpr uint32_t IOCTL_ZapisEEPROM = ClassicIoctlCode(kIoctlFunctionEeprom);

// D24's write of the service information: WRITE_EEPROM followed by the 60 bytes.
inline constexpr uint8_t WRITE_EEPROM = 253;
inline constexpr uint8_t kPassThroughCommand = 254;

// The I/O-control function that carries a D24 request with this command byte.
uint32_t D24IoctlFunction(uint8_t command);

// D14 start: the byte 4 and the 12-byte START_MEASURING block; stop: the byte 5.
inline constexpr uint8_t kD14StartByte = 4;
inline constexpr uint8_t kD14StopByte = 5;
// D14 write of the service information into the EEPROM (function 9).
inline constexpr std::array<uint8_t, 2> kD14SaveEepromRequest{0xEE, 0x00};
// D14 raw write (function 9): 0xEE, 0x01, n, sub-address + 1, the n data bytes. Gives the length
// n + 4, or 0 when n is above 255 or the request does not fit.
size_t BuildD14RawWrite(std::span<const uint8_t> data, uint8_t subAddress, std::span<uint8_t> request);

// ---- Answer data -----------------------------------------------------------------------------
// Each reader takes the answer data (after ParseAnswer) and gives 0, or 4 when the data is too
// short for the block. A one-byte answer is a status byte: a non-zero status is given back as the
// result; a status 0 where a block was expected is short data (4). Output fields are written
// only on success.

// Status answer of SET_CURRENT_TIME, START_MEASURING, STOP_MEASURING and SET_DECODER_PARAM: the
// status byte (0 done), or 4 when the answer is not one byte.
int32_t ReadStatus(std::span<const uint8_t> data);

// GET_CURRENT_TIME: bytes 0..7 unsigned ticks; further bytes are ignored.
int32_t ReadCurrentTime(std::span<const uint8_t> data, uint64_t& ticks);

// GET_STATE: byte 0 reserved, bytes 1..8 ticks, from byte 9 the transducer state read as a 16-bit
// value with a zero byte behind the data (a 10-byte answer gives byte 9 alone). State 0: no
// transducer connected.
inline constexpr size_t kStateMinSize = 10;
struct StateBlock {
  uint64_t ticks = 0;
  uint16_t state = 0;
};
int32_t ReadState(std::span<const uint8_t> data, StateBlock& out);

// GET_MESSAGE: byte 0 reserved, bytes 1..8 ticks of the list, then one message code per byte.
// codes views the caller's data.
inline constexpr size_t kMessageListHeadSize = 9;
struct MessageList {
  uint64_t ticks = 0;
  std::span<const uint8_t> codes;
};
int32_t ReadMessageList(std::span<const uint8_t> data, MessageList& out);

// READ_COMPLEX: ticks, base value, temperature, speed, power (24 bytes). D15 answers 16 bytes
// without a time: base value, speed, power, temperature (ticks stays 0).
inline constexpr size_t kComplexSize = 24;
inline constexpr size_t kComplexD15Size = 16;
struct ComplexBlock {
  uint64_t ticks = 0;
  float base = 0;
  float temperature = 0;
  float speed = 0;
  float power = 0;
};
int32_t ReadComplex(std::span<const uint8_t> data, ComplexBlock& out);
int32_t ReadComplexD15(std::span<const uint8_t> data, ComplexBlock& out);

// READ_BASE (ticks, base value; 12 bytes), READ_SPEED (ticks, speed, power; 16 bytes) and
// READ_TEMPER (ticks, temperature; 12 bytes), in the layout the simulators answer; the devices
// hand these to the caller unread.
inline constexpr size_t kBaseSize = 12;
inline constexpr size_t kSpeedSize = 16;
inline constexpr size_t kTemperatureSize = 12;
struct BaseBlock {
  uint64_t ticks = 0;
  float base = 0;
};
struct SpeedBlock {
  uint64_t ticks = 0;
  float speed = 0;
  float power = 0;
};
struct TemperatureBlock {
  uint64_t ticks = 0;
  float temperature = 0;
};
int32_t ReadBase(std::span<const uint8_t> data, BaseBlock& out);
int32_t ReadSpeed(std::span<const uint8_t> data, SpeedBlock& out);
int32_t ReadTemperature(std::span<const uint8_t> data, TemperatureBlock& out);

// GET_ID: the transducer's 60-byte service information (the first 60 bytes of the data).
int32_t ReadServiceInfo(std::span<const uint8_t> data, ServiceInfoBytes& out);

// READ_VERSION: the version text, Windows-1251 up to the first zero byte, as UTF-8. The RS-485
// frame carries up to 32 bytes.
int32_t ReadVersionText(std::span<const uint8_t> data, std::string& text);

// A request or answer as hexadecimal text ("03 48 00 B7 C0"), for the RequestToText and
// AnswerToText dumps.
std::string HexText(std::span<const uint8_t> bytes);

}  // namespace classic
