// The shared UTF-8 decoder and encoder: well-formed sequences of each length, and each kind of
// malformed input, which moves on by one byte.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Walks byte strings through the decoder and compares what comes out with a table, then sends code
// points through the encoder and back, with the index that DecodeUtf8 moves showing how many bytes
// each call took.
TEST(Utf8Test, DecodesEachSequenceOrRefusesOneByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<char32_t> decoded;  // 0xFFFFFFFF where a byte begins no sequence
  };
  constexpr char32_t kBad = 0xFFFFFFFF;
  // "Cut short" gives two kBad: E2 is refused at 0, then 84 at 1 as a stray continuation. Literals
  // are split before "a" because a hex escape would take it as another digit.
  const std::vector<Case> cases = {
      {"ASCII", "Az", {U'A', U'z'}},
      {"two bytes", "\xD0\x96", {0x0416}},
      {"three bytes", "\xE2\x84\x96", {0x2116}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
      {"overlong form", "\xC0\xAF", {kBad, kBad}},
      {"encoded surrogate", "\xED\xA0\x80", {kBad, kBad, kBad}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"cut short", "\xE2\x84", {kBad, kBad}},
      {"stray continuation",
       "\x80"
       "a",
       {kBad, U'a'}},
      {"a lead byte before ASCII",
       "\xD0"
       "a",
       {kBad, U'a'}},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    // Only DecodeUtf8 advances i, so a refusal that left it in place would loop forever.
    for (size_t i = 0; i < c.bytes.size();) {
      char32_t cp = kBad;
      const size_t before = i;
      const bool ok = platform::DecodeUtf8(c.bytes, i, cp);
      // cp starts as kBad, so a refusal must not leave a code point in it.
      EXPECT_EQ(ok, cp != kBad) << c.name;
      if (!ok) {
        EXPECT_EQ(i, before + 1) << c.name;
      }
      got.push_back(ok ? cp : kBad);
    }
    EXPECT_EQ(got, c.decoded) << c.name;
  }
}

TEST(Utf8Test, EncodesWhatItDecodes) {
  // Both sides of each length change: 0x7F takes one byte, 0x80 two, 0x800 three, 0x10000 four.
  for (char32_t cp : {char32_t(0x41), char32_t(0x7F), char32_t(0x80), char32_t(0x416), char32_t(0x7FF),
                      char32_t(0x800), char32_t(0xFFFD), char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string bytes;
    platform::AppendUtf8(bytes, cp);
    size_t i = 0;
    char32_t back = 0;
    ASSERT_TRUE(platform::DecodeUtf8(bytes, i, back)) << static_cast<uint32_t>(cp);
    EXPECT_EQ(back, cp);
    EXPECT_EQ(i, bytes.size());
  }
}

}  // namespace
