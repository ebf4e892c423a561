/*
 * Builds the bodies of the decoder requests as byte vectors, without touching a port or keeping
 * state. The decoder code picks each layout: D31 requests carry no address, and the D15, D21 and
 * D27 ones have one more byte after the command. WithCrc turns a finished body into the frame to
 * send.
 */
#include "initiator/setup_frames.h"

#include "foundation/byte_image.h"
#include "foundation/crc.h"

namespace initiator {

namespace {
// In the order of the decoder list, not of the codes: index 1 gives 8 and index 2 gives 7.
constexpr uint8_t kCodes[kDecoderTypeCount] = {kCodeD15, kCodeD21, kCodeD27, kCodeD31, kCodeD35};
// Parity list index → system code: the list's item 1 has always set even parity, item 2 odd.
constexpr uint8_t kParityCodes[kParityCount] = {0, 2, 1};
constexpr uint8_t kRunSbrosD15 = 0x71;
constexpr uint8_t kRunSbrosD21D27 = 0x41;
constexpr uint8_t kRunSbrosQ7 = 0x65;

// The count must not exceed 4, the size of the buffer.
void PutLe(Bytes& out, uint32_t value, int bytes) {
  uint8_t b[4];
  byte_image::PutU32(b, value);
  out.insert(out.end(), b, b + bytes);
}
}  // namespace

uint8_t DecoderCodeOfIndex(int index) {
  return index >= 0 && index < kDecoderTypeCount ? kCodes[index] : kCodeD15;
}

bool IsCurrentGeneration(uint8_t code) {
  return code == kCodeD31 || code == kCodeD35;
}

uint8_t ParitySystemCode(int parityIndex) {
  return parityIndex >= 0 && parityIndex < kParityCount ? kParityCodes[parityIndex] : 0;
}

uint16_t ConfigurationFlags(bool startStop, bool streaming, bool externalSpeedSensor, bool useFloat) {
  return static_cast<uint16_t>((startStop ? 1 : 0) | (streaming ? 2 : 0) | (externalSpeedSensor ? 4 : 0) |
                               (useFloat ? 8 : 0));
}

// Parity index 1 with two stop bits gives 2 * 2 + 1 = 5; index 2 with one stop bit gives 1 * 2 + 0
// = 2.
uint8_t LineByte(int parityIndex, int stopBitsIndex) {
  return static_cast<uint8_t>(ParitySystemCode(parityIndex) * 2 + (stopBitsIndex == 1 ? 1 : 0));
}

Bytes TestRequest(uint8_t code, uint8_t address) {
  switch (code) {
    case kCodeD31:
      return {0x00};
    case kCodeD35:
      return {address, 0x00};
    default:
      return {address, 0x00, 0x00};
  }
}

Bytes InitDeviceRequest(uint8_t code, uint8_t address, const NewParameters& p) {
  Bytes out;
  if (code != kCodeD31) out.push_back(address);
  out.push_back(kInitDevice);
  // The length counts what follows it: address, line byte and four speed bytes make 6, and D27's
  // closing zero makes 7.
  if (!IsCurrentGeneration(code)) out.push_back(code == kCodeD27 ? 7 : 6);
  out.push_back(p.address);
  out.push_back(LineByte(p.parityIndex, p.stopBitsIndex));
  PutLe(out, p.speed, 4);
  if (IsCurrentGeneration(code)) {
    PutLe(out, p.averaging, 2);
    PutLe(out, p.flags, 2);
  } else if (code == kCodeD27) {
    out.push_back(0x00);
  }
  return out;
}

Bytes RunSbrosRequest(uint8_t code, uint8_t address) {
  switch (code) {
    case kCodeD31:
      return {kRunSbrosQ7};
    case kCodeD35:
      return {address, kRunSbrosQ7};
    case kCodeD15:
      return {address, kRunSbrosD15, 0x00};
    default:
      return {address, kRunSbrosD21D27, 0x00};
  }
}

// The CRC is taken before the first push_back, so it covers the body alone; a CRC of 0x1234 is
// appended as 0x34, 0x12.
Bytes WithCrc(Bytes body) {
  const uint16_t crc = CrcModbusValue(body.data(), body.size());
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  return body;
}

}  // namespace initiator
