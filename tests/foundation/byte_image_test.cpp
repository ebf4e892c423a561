// The byte codec: golden bytes of every width in every form, round trips of signed and
// floating-point fields, NaN payloads kept bit for bit.
#include "foundation/byte_image.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Values are compared as unsigned bit patterns, because == on floating point would call a NaN
// unequal to itself and -0.0 equal to 0.0.
template <typename T>
auto Bits(T v) {
  return std::bit_cast<byte_image::detail::Bits<T>>(v);
}

// Every form stores exactly the golden bytes, touches nothing beside them and reads the same
// bits back.
template <typename T>
void ExpectGolden(T value, const Bytes& golden) {
  SCOPED_TRACE(std::string(typeid(T).name()) + " of " + std::to_string(sizeof(T)) + " bytes");
  // Fatal on purpose: the reads further down take sizeof(T) bytes from golden, so a shorter list
  // would be read past its end.
  ASSERT_EQ(golden.size(), sizeof(T));

  // One guard byte stands on each side of the field. A four-byte value gets a buffer of six, and a
  // store that is too wide or misplaced changes a 0xAA.
  Bytes guarded(sizeof(T) + 2, 0xAA);
  byte_image::PutLe<T>(guarded.data() + 1, value);
  EXPECT_EQ(guarded.front(), 0xAA);
  EXPECT_EQ(guarded.back(), 0xAA);
  EXPECT_EQ(Bytes(guarded.begin() + 1, guarded.end() - 1), golden);

  // The form with an offset: the field starts at byte 3, so even an eight-byte value ends at byte
  // 10 of 16, with untouched filler on both sides.
  std::array<uint8_t, 16> image;
  image.fill(0x55);
  byte_image::PutLe<T>(image, 3, value);
  Bytes expected(16, 0x55);
  std::copy(golden.begin(), golden.end(), expected.begin() + 3);
  EXPECT_EQ(Bytes(image.begin(), image.end()), expected);

  // Appending must keep what is already there, so the vector starts with one byte and the field
  // follows at offset 1.
  Bytes grown{0x11};
  byte_image::AppendLe<T>(grown, value);
  Bytes expectedGrown{0x11};
  expectedGrown.insert(expectedGrown.end(), golden.begin(), golden.end());
  EXPECT_EQ(grown, expectedGrown);

  // The reads cover the same three placements: a bare pointer, offset 3 in the array and offset 1
  // in the grown vector.
  EXPECT_EQ(Bits(byte_image::GetLe<T>(golden.data())), Bits(value));
  EXPECT_EQ(Bits(byte_image::GetLe<T>(image, 3)), Bits(value));
  EXPECT_EQ(Bits(byte_image::GetLe<T>(std::span<const uint8_t>(grown), 1)), Bits(value));
}

TEST(ByteImage, GoldenBytesOfEveryWidth) {
  ExpectGolden<uint8_t>(0xA5, {0xA5});
  ExpectGolden<int8_t>(-2, {0xFE});
  ExpectGolden<uint16_t>(0x1234, {0x34, 0x12});
  ExpectGolden<int16_t>(-2, {0xFE, 0xFF});
  ExpectGolden<int16_t>(std::numeric_limits<int16_t>::min(), {0x00, 0x80});
  ExpectGolden<uint32_t>(0x12345678u, {0x78, 0x56, 0x34, 0x12});
  // In two's complement this is 0xF8A432EB, stored from the lowest byte up.
  ExpectGolden<int32_t>(-123456789, {0xEB, 0x32, 0xA4, 0xF8});
  ExpectGolden<int32_t>(std::numeric_limits<int32_t>::min(), {0x00, 0x00, 0x00, 0x80});
  ExpectGolden<uint64_t>(0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
  ExpectGolden<int64_t>(-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ExpectGolden<int64_t>(62'500, {0x24, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  ExpectGolden<float>(1.0f, {0x00, 0x00, 0x80, 0x3F});
  // -2.5 is -1.25 * 2^1: the sign bit, exponent 127 + 1 = 128 and fraction 0.25 give 0xC0200000.
  ExpectGolden<float>(-2.5f, {0x00, 0x00, 0x20, 0xC0});
  ExpectGolden<float>(-0.0f, {0x00, 0x00, 0x00, 0x80});
  ExpectGolden<float>(std::numeric_limits<float>::infinity(), {0x00, 0x00, 0x80, 0x7F});
  // 12.5 is 1.5625 * 2^3: exponent 1023 + 3 = 0x402 and fraction 0.5625 = 9/16 give 0x4029
  // followed by zeros.
  ExpectGolden<double>(12.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x40});
  ExpectGolden<double>(-0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
  ExpectGolden<double>(std::numeric_limits<double>::denorm_min(), {0x01, 0, 0, 0, 0, 0, 0, 0});
}

TEST(ByteImage, NanPayloadsAndSignsKept) {
  // Quiet and signalling NaNs, either sign, with payloads.
  for (const uint32_t bits : {0x7FC00001u, 0xFFC12345u, 0x7F800001u, 0xFFA00000u}) {
    const float nan = std::bit_cast<float>(bits);
    ASSERT_TRUE(std::isnan(nan));
    // The expected bytes come from shifts, so they do not depend on the host's byte order:
    // 0xFFC12345 gives 45 23 C1 FF.
    ExpectGolden<float>(nan, {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
    uint8_t four[4];
    byte_image::PutF32(four, nan);
    EXPECT_EQ(std::bit_cast<uint32_t>(byte_image::GetF32(four)), bits);
  }
  for (const uint64_t bits : {0x7FF8000000000001ull, 0xFFF8DEADBEEF0000ull, 0x7FF0000000000001ull}) {
    const double nan = std::bit_cast<double>(bits);
    ASSERT_TRUE(std::isnan(nan));
    Bytes golden;
    for (int i = 0; i < 8; ++i) golden.push_back(uint8_t(bits >> (8 * i)));
    ExpectGolden<double>(nan, golden);
    uint8_t eight[8];
    byte_image::PutF64(eight, nan);
    EXPECT_EQ(std::bit_cast<uint64_t>(byte_image::GetF64(eight)), bits);
  }
}

TEST(ByteImage, SignedAndFloatRoundTrips) {
  std::array<uint8_t, 8> b{};
  // The counter is an int because an int16_t could never exceed its own maximum and the loop would
  // not end. All 65536 values are tried, and the ASSERTs stop at the first mismatch.
  for (int v = std::numeric_limits<int16_t>::min(); v <= std::numeric_limits<int16_t>::max(); ++v) {
    byte_image::PutI16(b.data(), static_cast<int16_t>(v));
    ASSERT_EQ(byte_image::GetI16(b.data()), v);
    // The same two bytes read as unsigned must give the value modulo 65536: -1 reads back as
    // 65535.
    ASSERT_EQ(byte_image::GetU16(b.data()), static_cast<uint16_t>(v));
  }
  // The minimum is written as -0x7FFFFFFF - 1 because the literal 0x80000000 is unsigned and would
  // break the list's single element type.
  for (const int32_t v : {0, 1, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x01020304, -0x01020304}) {
    byte_image::PutI32(b.data(), v);
    EXPECT_EQ(byte_image::GetI32(b.data()), v);
    EXPECT_EQ(byte_image::GetU32(b.data()), static_cast<uint32_t>(v));
  }
  for (const int64_t v : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::max(),
                          std::numeric_limits<int64_t>::min(), int64_t{-0x0102030405060708}}) {
    byte_image::PutI64(b.data(), v);
    EXPECT_EQ(byte_image::GetI64(b.data()), v);
    EXPECT_EQ(byte_image::GetU64(b.data()), static_cast<uint64_t>(v));
  }
  for (const float v : {0.0f, -0.0f, 3.1415927f, -1e-30f, std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::infinity()}) {
    // At offset 2 the float takes bytes 2 to 5 of the eight, which exercises a position that is
    // not a multiple of its size.
    byte_image::PutFloat(b, 2, v);
    EXPECT_EQ(Bits(byte_image::GetFloat(b, 2)), Bits(v));
    byte_image::PutF32(b.data(), v);
    // Written through the named pointer form and read through the generic one with an offset, so
    // the two must agree on the layout.
    EXPECT_EQ(Bits(byte_image::GetLe<float>(b, 0)), Bits(v));
  }
  for (const double v : {0.0, -0.0, 2.718281828459045, -1e-300, std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::lowest(), std::numeric_limits<double>::infinity()}) {
    byte_image::PutF64(b.data(), v);
    EXPECT_EQ(Bits(byte_image::GetF64(b.data())), Bits(v));
    EXPECT_EQ(Bits(byte_image::GetLe<double>(b, 0)), Bits(v));
  }
}

TEST(ByteImage, NamedFormsStoreTheirWidth) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing; each one
    // fixes both the function and the value it stores.
    void (*put)(uint8_t*);
    Bytes golden;
  };
  const Case cases[] = {
      {"PutU16", [](uint8_t* p) { byte_image::PutU16(p, 0xBEEF); }, {0xEF, 0xBE}},
      {"PutI16", [](uint8_t* p) { byte_image::PutI16(p, -32767); }, {0x01, 0x80}},
      {"PutU32", [](uint8_t* p) { byte_image::PutU32(p, 0xDEADBEEF); }, {0xEF, 0xBE, 0xAD, 0xDE}},
      {"PutI32", [](uint8_t* p) { byte_image::PutI32(p, -1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"PutU64",
       [](uint8_t* p) { byte_image::PutU64(p, 0x8000000000000001ull); },
       {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {"PutI64", [](uint8_t* p) { byte_image::PutI64(p, 256); }, {0, 1, 0, 0, 0, 0, 0, 0}},
      {"PutF32", [](uint8_t* p) { byte_image::PutF32(p, 0.5f); }, {0x00, 0x00, 0x00, 0x3F}},
      {"PutF64", [](uint8_t* p) { byte_image::PutF64(p, 0.5); }, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten bytes hold one guard, the widest field of eight and one more guard. Comparing the whole
    // image catches a wrong width: after PutU16, bytes 3 to 9 must still be 0xCC.
    Bytes image(10, 0xCC);
    c.put(image.data() + 1);
    Bytes expected(10, 0xCC);
    std::copy(c.golden.begin(), c.golden.end(), expected.begin() + 1);
    EXPECT_EQ(image, expected);
  }
}

TEST(ByteImage, ByteSwap16TurnsTheWord) {
  // Checked while compiling, so the function must also stay usable in constant expressions.
  static_assert(byte_image::ByteSwap16(0x1234) == 0x3412);
  EXPECT_EQ(byte_image::ByteSwap16(0x00FF), 0xFF00);
  EXPECT_EQ(byte_image::ByteSwap16(byte_image::ByteSwap16(0xA1B2)), 0xA1B2);
}

TEST(ByteImageDeathTest, SpanFormRefusesAnOffsetPastTheImage) {
#ifdef NDEBUG
  // Without assertions the calls below would not die but reach outside the array, so the test is
  // reported as skipped.
  GTEST_SKIP() << "the range is asserted in debug builds";
#else
  std::array<uint8_t, 6> image{};
  // Four bytes from offset 3 would end at 7 in an image of 6. The next case starts on the last
  // byte and also runs one past the end, and the third starts far outside.
  EXPECT_DEATH(byte_image::PutLe<uint32_t>(image, 3, 1u), "");
  EXPECT_DEATH((void)byte_image::GetLe<uint16_t>(image, 5), "");
  EXPECT_DEATH((void)byte_image::GetLe<uint64_t>(image, 99), "");
#endif
}

}  // namespace
