/*
 * The parity code is the index into the table, so the captions must stay in code order.
 */
#include "foundation/line_parity.h"

namespace {
constexpr const char* kCaptions[kLineParityCodeCount] = {
    "Нет бита четности",         // 0 none
    "Дополнение до нечетности",  // 1 odd
    "Дополнение до четности",    // 2 even
};
}  // namespace

const char* LineParityCaption(uint8_t systemCode) {
  return systemCode < kLineParityCodeCount ? kCaptions[systemCode] : nullptr;
}
