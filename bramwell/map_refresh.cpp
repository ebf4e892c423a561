/*
 * Takes one snapshot of a register map from the decoder and tells silence apart from other
 * failures. State check, holding registers and input registers are read in that order, and the
 * first failure ends the sequence. SilenceOf then weighs the codes in the same order.
 */
#include "bramwell/map_refresh.h"

#include <algorithm>

#include "decoders/q7/q7_requests.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"

namespace bramwell {
namespace {

constexpr size_t kStateRecord = 100;

// One register read: the completion code, 4 for an answer short of the registers asked for.
int32_t ReadRegisters(TDecoder& decoder, const q7::Pdu& pdu, uint16_t count, bool swapWords,
                      std::span<uint16_t> out) {
  std::array<uint8_t, kAnswerBuffer> answer{};
  int32_t length = 0;
  const int32_t code = decoder.SendRequest(pdu.view(), answer, length);
  if (code != 0) return code;
  // The reported length is clamped before the cast: -1 would otherwise become a huge size_t and
  // the span would run past the buffer.
  const auto received = static_cast<size_t>(std::clamp<int32_t>(length, 0, kAnswerBuffer));
  return q7::ParseRegistersAnswer(std::span<const uint8_t>(answer.data(), received), count, swapWords, out);
}

}  // namespace

bool NoAnswer(int32_t code) {
  return code != RET_CODE_OK && code != RET_CODE_DATA_DISTORSION && code < RET_CODE_FIRST_ANSWERED;
}

int32_t SilenceOf(const MapReading& r) {
  if (r.verifyCode != RET_CODE_OK) return r.verifyCode;
  if (NoAnswer(r.holdingCode)) return r.holdingCode;
  // The input code counts only after a good holding read; otherwise it is still the -1 of a read
  // not made.
  if (r.holdingCode == RET_CODE_OK && NoAnswer(r.inputCode)) return r.inputCode;
  return RET_CODE_OK;
}

int32_t VerifyTransducer(TDecoder& decoder, bool& transducerOn) {
  std::array<uint8_t, kStateRecord> state{};
  int32_t length = 0;
  int32_t code = decoder.GetState(state, length);
  // Byte 9 is the tenth byte, so a length of 9 already fails; transducerOn then stays as the
  // caller set it.
  if (code == RET_CODE_OK && length < 10) code = RET_CODE_DATA_DISTORSION;
  if (code != 0) {
    DbgPrintf(1, "TMainForm::VerifyTransducer", "GetState завершилась с ошибкой");
    return code;
  }
  transducerOn = (state[9] & 1) != 0;
  return 0;
}

MapReading ReadMap(TDecoder& decoder, bool swapWords, int inputs) {
  MapReading r;
  r.verifyCode = VerifyTransducer(decoder, r.transducerOn);
  if (r.verifyCode != 0) return r;
  r.holdingCode = ReadRegisters(
      decoder, q7::ReadHoldingRegistersPdu(decoder.GetHoldingRegisterAddress(0), kHoldingCount, swapWords),
      kHoldingCount, swapWords, r.holding);
  if (r.holdingCode != 0) return r;
  const auto count = static_cast<uint16_t>(inputs);
  // Sized before the read, so a failed read also leaves count elements here; inputCode tells
  // whether they are valid.
  r.input.assign(count, 0);
  r.inputCode =
      ReadRegisters(decoder, q7::ReadInputRegistersPdu(decoder.GetInputRegisterAddress(0), count, swapWords),
                    count, swapWords, r.input);
  return r;
}

}  // namespace bramwell
