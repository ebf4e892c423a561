// ParseHexText: the hexadecimal texts of the CAN settings.
#include "foundation/hex_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseHexTextTest, ReadsFromTheLastDigitBackward) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {
      {"1a", 0x1a},
      {"1A", 0x1a},
      {"0x400", 0x400},
      {"00000400", 0x400},
      {"", 0},
      {"12G", 0},
      {"G12", 0x12},
      {"ffffffff", 0xffffffff},
      {"123456789", 0x23456789},  // nine digits: the last eight count
      {"abcdef0123456789", 0x23456789},
      {" 10", 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHexText(c.text), c.value);
  }
}

}  // namespace
