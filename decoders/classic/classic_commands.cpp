/*
 * Encodes requests of the classic command set and decodes their answers, holding no state between
 * calls. A request body is encoded first and then wrapped by BuildRequest for its link. On the way
 * back CheckAnswer judges the raw answer and gives a completion code, ParseAnswer cuts out the
 * data, and a Read function turns the data into fields. The framing passed to all three link
 * functions has to be the same. Multi-byte numbers are little-endian throughout.
 */
#include "decoders/classic/classic_commands.h"

#include <algorithm>
#include <string_view>

#include "foundation/byte_image.h"
#include "foundation/crc.h"
#include "foundation/ret_codes.h"
#include "platform/cp1251.h"

namespace classic {

namespace {

using byte_image::GetFloat;
using byte_image::GetLe;
using byte_image::PutFloat;
using byte_image::PutLe;

// The two CRC bytes of a frame in wire order. CrcModbusHiLo gives them high byte first; the frame
// carries the low byte first.
std::array<uint8_t, kFrame485CrcSize> Crc485(std::span<const uint8_t> bytes) {
  // The narrowing to int16_t holds for the frames here: the longest input is 3 + 255 = 258 bytes.
  uint8_t hiLo[2];
  CrcModbusHiLo(bytes.data(), static_cast<int16_t>(bytes.size()), hiLo);
  return {hiLo[1], hiLo[0]};
}

// 0 when the data holds at least `size` bytes. Otherwise a one-byte answer is a status byte: its
// non-zero value is the result; anything else is short data.
int32_t Need(std::span<const uint8_t> data, size_t size) {
  if (data.size() >= size) return RET_CODE_OK;
  // A lone byte 5 gives 5, while a lone byte 0 goes on to the short-data code, so that "done" is
  // not taken for a block. Callers ask for at least two bytes, which keeps a status byte from
  // passing as data.
  if (data.size() == 1 && data[0] != 0) return data[0];
  return RET_CODE_DATA_DISTORSION;
}

// Copies everything or nothing. On failure dataLength is left as it was, which is why ParseAnswer
// sets it to 0 first.
int32_t CopyOut(std::span<const uint8_t> from, std::span<uint8_t> data, int32_t& dataLength) {
  if (from.size() > data.size()) return RET_CODE_DATA_DISTORSION;
  std::copy(from.begin(), from.end(), data.begin());
  dataLength = static_cast<int32_t>(from.size());
  return RET_CODE_OK;
}

}  // namespace

// ---- Clock -------------------------------------------------------------------------------------

uint64_t SecondsToTicks(double seconds) {
  // 1.5 s gives 120,000,000 ticks. Both limits are tested on the double, before the cast, because
  // converting a value outside the integer's range is undefined.
  const double ticks = seconds * kTicksPerSecond;
  if (!(ticks > 0)) return 0;                              // negative, zero or NaN
  if (ticks >= 18446744073709551616.0) return UINT64_MAX;  // 2^64
  return static_cast<uint64_t>(ticks);
}

// A double holds whole numbers exactly up to 2^53, about 3.5 years of ticks; larger counts are
// rounded.
double TicksToSeconds(uint64_t ticks) {
  return static_cast<double>(ticks) / kTicksPerSecond;
}

// ---- Request bodies ----------------------------------------------------------------------------

std::array<uint8_t, kSetCurrentTimeDataSize> EncodeSetCurrentTime(double seconds) {
  std::array<uint8_t, kSetCurrentTimeDataSize> out{};
  PutLe<uint64_t>(out, 0, SecondsToTicks(seconds));
  return out;
}

std::array<uint8_t, kStartMeasuringD15DataSize> EncodeStartMeasuringD15(uint16_t averagingFactor,
                                                                        uint32_t speedMeasurementPeriod,
                                                                        float firstCorrection) {
  std::array<uint8_t, kStartMeasuringD15DataSize> out{};
  PutLe<uint16_t>(out, 0, averagingFactor);
  // A flag and not the period itself is sent: 1999 gives 0 and 2000 gives 1.
  out[2] = speedMeasurementPeriod >= kD15LongSpeedPeriodMs ? 1 : 0;
  // Offset 3 is not a multiple of four, which is fine because PutFloat stores single bytes.
  PutFloat(out, 3, firstCorrection);
  return out;
}

std::array<uint8_t, kSetDecoderParamD15DataSize> EncodeSetDecoderParamD15(float firstCorrection,
                                                                          bool inversion) {
  std::array<uint8_t, kSetDecoderParamD15DataSize> out{};
  PutFloat(out, 0, inversion ? -firstCorrection : firstCorrection);
  return out;
}

// ---- Framings ----------------------------------------------------------------------------------

size_t BuildRequest(Framing framing, uint8_t address, uint8_t command, std::span<const uint8_t> data,
                    std::span<uint8_t> request) {
  switch (framing) {
    case Framing::Frame485: {
      if (data.size() > kFrame485MaxData) return 0;
      // Four data bytes make a frame of 3 + 4 + 2 = 9 bytes. The size is tested before the first
      // write, so a request that does not fit leaves the buffer untouched.
      const size_t length = data.size() + kFrame485Overhead;
      if (request.size() < length) return 0;
      request[0] = address;
      request[1] = command;
      request[2] = static_cast<uint8_t>(data.size());
      std::copy(data.begin(), data.end(), request.begin() + kFrame485HeadSize);
      const size_t crcAt = kFrame485HeadSize + data.size();
      // The head and data must be in place by now, because the CRC is taken over the bytes already
      // written to the buffer.
      const auto crc = Crc485(request.first(crcAt));
      request[crcAt] = crc[0];
      request[crcAt + 1] = crc[1];
      return length;
    }
    // These two framings send the same request and differ only in how their answers are read.
    case Framing::Usb:
    case Framing::Raw: {
      const size_t length = data.size() + 1;
      if (request.size() < length) return 0;
      request[0] = command;
      std::copy(data.begin(), data.end(), request.begin() + 1);
      return length;
    }
  }
  return 0;
}

int32_t CheckAnswer(Framing framing, std::span<const uint8_t> answer) {
  switch (framing) {
    case Framing::Frame485: {
      if (answer.size() < kFrame485Overhead) return RET_CODE_DATA_DISTORSION;
      const size_t n = answer[2];
      // The size must match exactly, so extra bytes behind the CRC are rejected here, although
      // ParseAnswer would accept them.
      if (answer.size() != n + kFrame485Overhead) return RET_CODE_DATA_DISTORSION;
      const size_t crcAt = kFrame485HeadSize + n;
      const auto crc = Crc485(answer.first(crcAt));
      if (answer[crcAt] != crc[0] || answer[crcAt + 1] != crc[1]) return RET_CODE_DATA_DISTORSION;
      // Without this test an exception frame of five bytes would have the first byte of its CRC
      // read as the error code, since AnswerErrorCode485 looks only at the size.
      if ((answer[1] & kFrame485ExceptionBit) != 0 && n == 0) return RET_CODE_DATA_DISTORSION;
      return AnswerErrorCode485(answer);
    }
    case Framing::Usb: {
      if (answer.size() < kUsbLengthSize) return RET_CODE_DATA_DISTORSION;
      const size_t n = GetLe<uint16_t>(answer, 0);
      if (answer.size() < kUsbLengthSize + n) return RET_CODE_DATA_DISTORSION;
      // The bytes 01 00 67 have length 1 and status 0x67, so the result is 103. A longer block
      // gives 0, and its content is left to the readers.
      return n == 1 ? answer[kUsbLengthSize] : RET_CODE_OK;
    }
    case Framing::Raw:
      return answer.size() == 1 ? answer[0] : RET_CODE_OK;
  }
  return RET_CODE_DATA_DISTORSION;
}

// Checks lengths but not the CRC or the exception bit; CheckAnswer does that. An exception answer
// is therefore copied out like any other, with its error byte as the data.
int32_t ParseAnswer(Framing framing, std::span<const uint8_t> answer, std::span<uint8_t> data,
                    int32_t& dataLength) {
  dataLength = 0;
  switch (framing) {
    case Framing::Frame485: {
      if (answer.size() < kFrame485Overhead) return RET_CODE_DATA_DISTORSION;
      const size_t n = answer[2];
      if (answer.size() < n + kFrame485Overhead) return RET_CODE_DATA_DISTORSION;
      return CopyOut(answer.subspan(kFrame485HeadSize, n), data, dataLength);
    }
    case Framing::Usb: {
      if (answer.size() < kUsbLengthSize) return RET_CODE_DATA_DISTORSION;
      const size_t n = GetLe<uint16_t>(answer, 0);
      if (answer.size() < kUsbLengthSize + n) return RET_CODE_DATA_DISTORSION;
      return CopyOut(answer.subspan(kUsbLengthSize, n), data, dataLength);
    }
    case Framing::Raw:
      return CopyOut(answer, data, dataLength);
  }
  return RET_CODE_DATA_DISTORSION;
}

int32_t AnswerErrorCode485(std::span<const uint8_t> answer) {
  if (answer.size() < 2) return RET_CODE_DATA_DISTORSION;
  if ((answer[1] & kFrame485ExceptionBit) == 0) return RET_CODE_OK;
  // The error byte is at index 3, so at least four bytes are needed.
  if (answer.size() <= kFrame485HeadSize) return RET_CODE_DATA_DISTORSION;
  const uint8_t error = answer[kFrame485HeadSize];
  return error != 0 ? error : RET_CODE_ANSWER_ERROR;
}

// The mapping lifts the three codes into the range that AnswerArrived accepts. Left as 1, 3 and 6
// they would count as "no answer" and the data would not be parsed.
int32_t D15AnswerCode(int32_t code) {
  switch (code) {
    case kD15ExceptionUnknownCommand:
      return kD15AnswerUnknownCommand;
    case kD15ExceptionBadData:
      return kD15AnswerBadData;
    case kD15ExceptionBusy:
      return kD15AnswerBusy;
    default:
      return code;
  }
}

// If either span is empty there is no address to compare, and the result is false.
bool SameAddress485(std::span<const uint8_t> request, std::span<const uint8_t> answer) {
  return !request.empty() && !answer.empty() && request[0] == answer[0];
}

// ---- Classic USB I/O control -------------------------------------------------------------------

uint32_t D24IoctlFunction(uint8_t command) {
  // Start, stop and pass-through have functions of their own; any other command byte, known or
  // not, goes out as a general request.
  switch (command) {
    case START_MEASURING:
      return kIoctlFunctionStart;
    case STOP_MEASURING:
      return kIoctlFunctionStop;
    case kPassThroughCommand:
      return kIoctlFunctionPassThrough;
    default:
      return kIoctlFunctionRequest;
  }
}

size_t BuildD14RawWrite(std::span<const uint8_t> data, uint8_t subAddress, std::span<uint8_t> request) {
  constexpr size_t kHead = 4;
  // The count travels in one byte, hence the limit of 255. Two data bytes AA BB for sub-address 0
  // become EE 01 02 01 AA BB, length 6.
  if (data.size() > 255 || request.size() < data.size() + kHead) return 0;
  request[0] = 0xEE;
  request[1] = 0x01;
  request[2] = static_cast<uint8_t>(data.size());
  request[3] = static_cast<uint8_t>(subAddress + 1);
  std::copy(data.begin(), data.end(), request.begin() + kHead);
  return data.size() + kHead;
}

// ---- Answer data -------------------------------------------------------------------------------

int32_t ReadStatus(std::span<const uint8_t> data) {
  // An empty answer and one of two or more bytes both count as distorted.
  return data.size() == 1 ? data[0] : RET_CODE_DATA_DISTORSION;
}

int32_t ReadCurrentTime(std::span<const uint8_t> data, uint64_t& ticks) {
  // Need gives 0 when the data is long enough, so the branch is taken only on failure and ticks
  // keeps its old value then.
  if (const int32_t code = Need(data, 8)) return code;
  ticks = GetLe<uint64_t>(data, 0);
  return RET_CODE_OK;
}

int32_t ReadState(std::span<const uint8_t> data, StateBlock& out) {
  if (const int32_t code = Need(data, kStateMinSize)) return code;
  // The ticks start at byte 1, behind the reserved byte, unlike in the measurement blocks, where
  // they start at byte 0.
  out.ticks = GetLe<uint64_t>(data, 1);
  // The state word's high byte is the zero appended behind a 10-byte answer.
  out.state = data.size() == kStateMinSize ? data[9] : GetLe<uint16_t>(data, 9);
  return RET_CODE_OK;
}

int32_t ReadMessageList(std::span<const uint8_t> data, MessageList& out) {
  if (const int32_t code = Need(data, kMessageListHeadSize)) return code;
  out.ticks = GetLe<uint64_t>(data, 1);
  // Data of exactly nine bytes gives an empty list and still succeeds. The span is valid only as
  // long as the caller's buffer.
  out.codes = data.subspan(kMessageListHeadSize);
  return RET_CODE_OK;
}

int32_t ReadComplex(std::span<const uint8_t> data, ComplexBlock& out) {
  if (const int32_t code = Need(data, kComplexSize)) return code;
  out.ticks = GetLe<uint64_t>(data, 0);
  out.base = GetFloat(data, 8);
  out.temperature = GetFloat(data, 12);
  out.speed = GetFloat(data, 16);
  out.power = GetFloat(data, 20);
  return RET_CODE_OK;
}

int32_t ReadComplexD15(std::span<const uint8_t> data, ComplexBlock& out) {
  if (const int32_t code = Need(data, kComplexD15Size)) return code;
  // Set explicitly so that a block used again does not keep the time of an earlier answer.
  out.ticks = 0;
  out.base = GetFloat(data, 0);
  out.speed = GetFloat(data, 4);
  out.power = GetFloat(data, 8);
  // Temperature comes last here, whereas ReadComplex finds it straight after the base value; the
  // two layouts cannot share a reader.
  out.temperature = GetFloat(data, 12);
  return RET_CODE_OK;
}

int32_t ReadBase(std::span<const uint8_t> data, BaseBlock& out) {
  if (const int32_t code = Need(data, kBaseSize)) return code;
  out.ticks = GetLe<uint64_t>(data, 0);
  out.base = GetFloat(data, 8);
  return RET_CODE_OK;
}

int32_t ReadSpeed(std::span<const uint8_t> data, SpeedBlock& out) {
  if (const int32_t code = Need(data, kSpeedSize)) return code;
  out.ticks = GetLe<uint64_t>(data, 0);
  out.speed = GetFloat(data, 8);
  // Power follows speed in the same answer, so both values belong to one time.
  out.power = GetFloat(data, 12);
  return RET_CODE_OK;
}

int32_t ReadTemperature(std::span<const uint8_t> data, TemperatureBlock& out) {
  if (const int32_t code = Need(data, kTemperatureSize)) return code;
  out.ticks = GetLe<uint64_t>(data, 0);
  out.temperature = GetFloat(data, 8);
  return RET_CODE_OK;
}

int32_t ReadServiceInfo(std::span<const uint8_t> data, ServiceInfoBytes& out) {
  if (const int32_t code = Need(data, kServiceInfoSize)) return code;
  // Need has confirmed the size, which copy_n does not check. Bytes after the block are ignored.
  std::copy_n(data.begin(), kServiceInfoSize, out.begin());
  return RET_CODE_OK;
}

int32_t ReadVersionText(std::span<const uint8_t> data, std::string& text) {
  // Two bytes at least: a single byte is a status.
  if (const int32_t code = Need(data, 2)) return code;
  // When there is no zero byte, find returns the end and the whole data becomes the text. A zero
  // in first place gives an empty text with a success code.
  const auto end = std::find(data.begin(), data.end(), uint8_t{0});
  const std::string_view raw(reinterpret_cast<const char*>(data.data()),
                             static_cast<size_t>(end - data.begin()));
  text = platform::Cp1251ToUtf8(raw);
  return RET_CODE_OK;
}

std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Two digits and a separator for each byte, one character more than needed because no space
  // precedes the first byte.
  text.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace classic
