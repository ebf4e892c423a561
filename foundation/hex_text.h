// Hexadecimal text typed by the user (CAN filters and message identifiers) to a 32-bit value.
#pragma once

#include <cstdint>
#include <string_view>

// Reads the text from its last character backward: each hexadecimal digit (either case) adds its
// value at the next 4-bit position; the first character that is no hexadecimal digit ends the
// reading, so a leading "0x" is ignored and a text ending in a non-digit gives 0. Only the last
// eight digits count (a 32-bit value); digits before them are ignored.
uint32_t ParseHexText(std::string_view text);
