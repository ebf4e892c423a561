// One refresh of a register map, on the thread that owns the decoder: the state check, then the
// holding registers (from GetHoldingRegisterAddress(0)) and the input registers (from
// GetInputRegisterAddress(0)). Qt-free, so the benchmark runs it alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bramwell/register_maps.h"
#include "decoders/decoder.h"

namespace bramwell {

// Bytes of the buffer an answer to a register read is received into.
inline constexpr size_t kAnswerBuffer = 99;

struct MapReading {
  int32_t verifyCode = 0;  // the state check; the registers are read only when it is 0
  bool transducerOn = false;
  int32_t holdingCode = -1;  // -1: not read
  int32_t inputCode = -1;
  std::array<uint16_t, kHoldingCount> holding{};
  std::vector<uint16_t> input;
};

// A completion code that brought no answer from the device (no reply, a link down or closed, a
// port that failed), as against an answer that was distorted or an error answer.
bool NoAnswer(int32_t code);

// The code of a reading that found the device not answering: the state check's, whatever it is
// (the device's state is then unknown), else the first register read's that got no answer; 0 when
// the device answered (a distorted or error answer to a register read is the reading's own
// failure, told with its code).
int32_t SilenceOf(const MapReading& reading);

// GetState of the decoder: 0 and bit 0 of byte 9 (the transducer is connected), or the failing
// code (4 for a record too short to hold the bit), logged.
int32_t VerifyTransducer(TDecoder& decoder, bool& transducerOn);

// swapWords: whether the decoder's SwapBytes swaps; inputs: the map's input registers.
MapReading ReadMap(TDecoder& decoder, bool swapWords, int inputs);

}  // namespace bramwell
