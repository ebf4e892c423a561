// Scale factors of the classic one-component transducers, read from byte 1 of the service
// information (the range code): the COM decoder, the classic USB decoder and the one-component
// simulator scale their samples or amplitudes with them.
#pragma once

#include <cstdint>

namespace classic {

// Range factor of a code byte's low four bits: 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 1.2 for
// 0..9; the codes 10..15 name no range and count as 0 (factor 1.0), as in the service information.
double RangeFactor(uint8_t codeByte);
// Decade of the code byte's high four bits: 1, 4, 7, 10, 14 give 0.01; 2, 5, 8, 11, 13 give 0.1;
// 15 gives 0.001; the others 1.0.
double Decade1(uint8_t codeByte);

// A raw sample of the classic one-component decoders becomes its value by x range x decade / 3.837
// (byte 1 of the service information).
inline constexpr double kSampleDivisor = 3.837;
double SampleScale(uint8_t rangeCode);

}  // namespace classic
