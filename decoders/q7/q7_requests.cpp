/*
 * Assembles decoder requests byte by byte in a Pdu and takes the answers apart again. Bytes are
 * appended at pdu.size, so the order of the calls is the order of the bytes on the link. Order
 * applies the swapWords choice in both directions, so a request and its answer need the same flag.
 * The table functions give the register addresses by logical index, 0 where nothing is set.
 */
#include "decoders/q7/q7_requests.h"

#include <algorithm>

#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"

namespace q7 {

namespace {

uint16_t Order(uint16_t value, bool swapWords) {
  return swapWords ? byte_image::ByteSwap16(value) : value;
}

// PutLe writes at the old end, then the size moves on by two. The value 0x0102 goes out as 02 01,
// or as 01 02 with swapWords. Nothing is checked against kMaxPdu here: a builder has to keep its
// total within 64 bytes.
void PutWord(Pdu& pdu, uint16_t value, bool swapWords) {
  byte_image::PutLe<uint16_t>(pdu.bytes, pdu.size, Order(value, swapWords));
  pdu.size += 2;
}

void PutByte(Pdu& pdu, uint8_t value) {
  pdu.bytes[pdu.size++] = value;
}

// Gives five bytes. Five registers from address 0 with function 3 are 03 00 00 00 05 with
// swapWords and 03 00 00 05 00 without.
Pdu AddressAndValue(uint8_t function, uint16_t address, uint16_t value, bool swapWords) {
  Pdu pdu;
  PutByte(pdu, function);
  PutWord(pdu, address, swapWords);
  PutWord(pdu, value, swapWords);
  return pdu;
}

}  // namespace

RegisterTable Q7HoldingRegisters() {
  RegisterTable t{};
  t[kHoldingFirst] = 0;
  t[kHoldingAveraging] = 1;
  t[kHoldingSpeedPeriod] = 2;
  t[kHoldingClock] = 3;
  t[kHoldingClockHigh] = 4;
  t[kHoldingMinimumSpeed] = 5;
  t[kHoldingFilterIndex] = 6;
  t[kHoldingRollerDiameter] = 22;
  return t;
}

// The message block takes 11 registers from 6 on, the count and ten messages, so the version
// follows at 17.
RegisterTable Q7InputRegisters() {
  RegisterTable t{};
  t[kInputValues] = 0;
  t[kInputMomentExp] = 1;
  t[kInputSpeed] = 2;
  t[kInputSecondSpeed] = 2;
  t[kInputSpeedExp] = 3;
  t[kInputTemperature] = 4;
  t[kInputState] = 5;
  t[kInputMessages] = 6;
  t[kInputFirstMessage] = 7;
  t[kInputVersion] = 17;
  t[kInputTypeDetail] = 22;
  t[kInputSpare] = 24;
  return t;
}

RegisterTable SixComponentHoldingRegisters() {
  // The base's map without the filter index and the roller diameter.
  RegisterTable t = Q7HoldingRegisters();
  t[kHoldingFilterIndex] = 0;
  t[kHoldingRollerDiameter] = 0;
  return t;
}

// kInputValues stays 0 from the initialiser, which is its real address. The six exponents fill 6
// to 11, so the speed starts at 12.
RegisterTable SixComponentInputRegisters() {
  RegisterTable t{};
  t[kInputMomentExp] = 6;
  t[kInputSpeed] = 12;
  t[kInputSecondSpeed] = 12;
  t[kInputSpeedExp] = 13;
  t[kInputTemperature] = 14;
  t[kInputState] = 15;
  t[kInputMessages] = 16;
  t[kInputFirstMessage] = 17;
  t[kInputVersion] = 27;
  t[kInputTypeDetail] = 32;
  return t;
}

Pdu ReadHoldingRegistersPdu(uint16_t address, uint16_t count, bool swapWords) {
  return AddressAndValue(READ_HOLDING_REGISTERS, address, count, swapWords);
}

Pdu ReadInputRegistersPdu(uint16_t address, uint16_t count, bool swapWords) {
  return AddressAndValue(READ_INPUT_REGISTERS, address, count, swapWords);
}

Pdu ForceSingleCoilPdu(uint16_t coil, bool on, bool swapWords) {
  return AddressAndValue(FORCE_SINGLE_COIL, coil, on ? kCoilOn : kCoilOff, swapWords);
}

Pdu PresetSingleRegisterPdu(uint16_t address, uint16_t value, bool swapWords) {
  return AddressAndValue(PRESET_SINGLE_REGISTER, address, value, swapWords);
}

Pdu PresetMultipleRegistersPdu(uint16_t address, uint16_t first, uint16_t second, bool swapWords) {
  Pdu pdu;
  PutByte(pdu, PRESET_MULTIPLE_REGISTERS);
  PutWord(pdu, address, swapWords);
  PutWord(pdu, 2, swapWords);
  PutByte(pdu, 4);
  PutWord(pdu, first, swapWords);
  PutWord(pdu, second, swapWords);
  return pdu;
}

Pdu PresetRegistersPdu(uint16_t address, std::span<const uint16_t> values, bool swapWords) {
  Pdu pdu;
  // Five values give 6 + 2 x 5 = 16 bytes. A refused list shows only in size, so a caller must
  // look at it before sending.
  if (values.empty() || values.size() > 5) return pdu;
  PutByte(pdu, PRESET_MULTIPLE_REGISTERS);
  PutWord(pdu, address, swapWords);
  PutWord(pdu, static_cast<uint16_t>(values.size()), swapWords);
  PutByte(pdu, static_cast<uint8_t>(2 * values.size()));
  for (uint16_t value : values) PutWord(pdu, value, swapWords);
  return pdu;
}

Pdu ReportSlaveIdPdu() {
  Pdu pdu;
  PutByte(pdu, REPORT_SLAVE_ID);
  return pdu;
}

Pdu ReadFileRecordPdu(uint8_t file, uint8_t record) {
  Pdu pdu;
  for (uint8_t b : {READ_FILE_RECORD, uint8_t{7}, uint8_t{6}, file, uint8_t{0}, record, uint8_t{0},
                    uint8_t{0}, uint8_t{0}}) {
    PutByte(pdu, b);
  }
  return pdu;
}

Pdu WriteFileRecordPdu(uint32_t firstTicks, uint32_t secondTicks, bool swapWords) {
  Pdu pdu;
  PutByte(pdu, WRITE_FILE_RECORD);
  PutByte(pdu, 13);
  PutByte(pdu, 6);
  PutWord(pdu, 1, swapWords);  // file
  PutWord(pdu, 0, swapWords);  // record
  PutWord(pdu, 3, swapWords);  // length in registers
  // The first time goes low word first whatever swapWords says; the flag turns only the bytes
  // inside a word. 0x12345678 is sent as 78 56 34 12, or as 56 78 12 34 with swapWords.
  PutWord(pdu, static_cast<uint16_t>(firstTicks), swapWords);
  PutWord(pdu, static_cast<uint16_t>(firstTicks >> 16), swapWords);
  PutWord(pdu, static_cast<uint16_t>(secondTicks), swapWords);
  return pdu;
}

Pdu RestartPdu() {
  Pdu pdu;
  PutByte(pdu, RUN_SBROS4);
  return pdu;
}

Pdu WriteTransducerEepromPdu(ServiceInfoView info) {
  Pdu pdu;
  PutByte(pdu, WRITE_TRANSDUCER_EEPROM);
  std::copy(info.begin(), info.end(), pdu.bytes.begin() + 1);
  pdu.size += info.size();
  return pdu;
}

int32_t ParseRegistersAnswer(std::span<const uint8_t> answer, uint16_t count, bool swapWords,
                             std::span<uint16_t> out) {
  const size_t bytes = 2 * static_cast<size_t>(count);
  // The length test comes before answer[1] is read. For five registers the answer needs 12 bytes
  // and a byte count of at least 10; out stays untouched on a refusal.
  if (out.size() < count || answer.size() < 2 + bytes || answer[1] < bytes) return RET_CODE_DATA_DISTORSION;
  for (size_t i = 0; i < count; ++i)
    out[i] = Order(byte_image::GetLe<uint16_t>(answer, 2 + 2 * i), swapWords);
  return RET_CODE_OK;
}

int32_t ParseServiceInfoAnswer(std::span<const uint8_t> answer, ServiceInfoBytes& info) {
  // Not every link checks what it hands over (the own Ethernet framing has no checksum): the
  // answer is taken only when it is the answer to this request, all 60 bytes of it.
  if (answer.empty() || answer[0] != REPORT_SLAVE_ID) return RET_CODE_DATA_DISTORSION;
  if (answer.size() < 1 + kServiceInfoSize) return RET_CODE_DATA_DISTORSION;
  std::copy_n(answer.begin() + 1, kServiceInfoSize, info.begin());
  return RET_CODE_OK;
}

// Bit 7 of byte 0 is not tested, so the caller must already know that this is an exception answer.
uint8_t ExceptionCode(std::span<const uint8_t> answer) {
  return answer.size() >= 2 ? answer[1] : 0;
}

}  // namespace q7
