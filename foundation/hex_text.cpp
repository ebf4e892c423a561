/*
 * Builds the value from the last digit upward, 4 bits a step: "0x1F" gives 15, then adds 1 << 4,
 * and stops at "x" with 31.
 */
#include "foundation/hex_text.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t ParseHexText(std::string_view text) {
  uint32_t value = 0;
  int shift = 0;
  for (size_t i = text.size(); i > 0 && shift < 32; --i) {
    const int digit = HexValue(text[i - 1]);
    if (digit < 0) break;
    value |= static_cast<uint32_t>(digit) << shift;
    shift += 4;
  }
  return value;
}
