// The suite's one table of line parity captions. Every list that offers a parity shows, for the
// parity it sets on the line, the caption of this table, so a decoder set up under a caption is
// reached under the same caption in every program. The captions say what the parity bit does:
// "Дополнение до нечетности" completes the count of ones to an odd number (odd parity).
#pragma once

#include <array>
#include <cstdint>

// System parity codes (the serial settings records and platform::kParity*): 0 none, 1 odd,
// 2 even.
inline constexpr uint8_t kLineParityCodeCount = 3;

inline constexpr std::array<const char*, kLineParityCodeCount> kLineParityCaptions = {
    "Нет бита четности",         // 0 none
    "Дополнение до нечетности",  // 1 odd
    "Дополнение до четности",    // 2 even
};

// The caption of a system parity code; null outside 0..2.
inline constexpr const char* LineParityCaption(uint8_t systemCode) {
  return systemCode < kLineParityCodeCount ? kLineParityCaptions[systemCode] : nullptr;
}
