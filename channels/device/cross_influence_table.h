// The cross-influence table of a six-component transducer as its decoder keeps it (how much each of
// Fx..Mz feeds into the others): read with the decoder's ReadCrossInfluenceTable, written as one
// MODBUS Write File Record request. Pure functions: no I/O, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kCrossInfluenceValues = 36;
inline constexpr size_t kCrossInfluencePduSize = 153;
using CrossInfluenceTable = std::array<float, kCrossInfluenceValues>;
using CrossInfluencePdu = std::array<uint8_t, kCrossInfluencePduSize>;

// 21, 151, reference 6, file 2, record 0, 72 registers (16-bit fields low byte first), then the 36
// float32 values low byte first in table order (row by row).
CrossInfluencePdu BuildCrossInfluencePdu(std::span<const float, kCrossInfluenceValues> table);
// The table of a ReadCrossInfluenceTable answer: a READ_FILE_RECORD answer whose head reports at
// least the 144 bytes of the values, all finite; false otherwise (out untouched).
bool ParseCrossInfluenceAnswer(std::span<const uint8_t> answer, CrossInfluenceTable& out);
// 1.0 on the diagonal, 0.0 elsewhere.
CrossInfluenceTable UnitCrossInfluenceTable();
