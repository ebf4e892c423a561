// The suite's one table of line parity captions. Every list that offers a parity shows, for the
// parity it sets on the line, the caption of this table, so a decoder set up under a caption is
// reached under the same caption in every program. The captions say what the parity bit does:
// "Дополнение до нечетности" completes the count of ones to an odd number (odd parity).
#pragma once

#include <cstdint>

// System parity codes (the serial settings records and platform::kParity*): 0 none, 1 odd,
// 2 even.
inline constexpr uint8_t kLineParityCodeCount = 3;

// The caption of a system parity code; null outside 0..2.
const char* LineParityCaption(uint8_t systemCode);
