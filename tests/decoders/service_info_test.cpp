/*
 * Checks how 60-byte service blocks turn into fields and back in four layouts. Each layout has a
 * golden block written byte by byte; its test decodes the block, compares the fields, encodes them
 * again, then builds the same structure from plain values and expects the same bytes. Decoder and
 * encoder are thus held to fixed data and not only to each other. Uniform and random blocks then
 * pass through every layout. The remaining tests cover dates, block comparison, the code tables
 * and the range text, which depends on a process-wide decimal separator that a fixture saves and
 * restores.
 */
#include "decoders/service_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/numbers.h"

namespace {

// Every byte gets the value, so a block built on top of it has known contents also where nothing
// is put.
ServiceInfoBytes Filled(uint8_t value) {
  ServiceInfoBytes b;
  b.fill(value);
  return b;
}

// Writes bytes into a block from an offset.
void Put(ServiceInfoBytes& b, size_t at, std::initializer_list<uint8_t> bytes) {
  // at() throws when the offset runs past the block, so a wrong offset in a golden block fails its
  // test and does not write outside the array.
  for (uint8_t v : bytes) b.at(at++) = v;
}

// ---- Single-component layout -------------------------------------------------------------------

ServiceInfoBytes SingleGolden() {
  ServiceInfoBytes b = Filled(0x20);  // bytes 14..30 and the text tail are spaces
  Put(b, 0, {0x16});                  // purpose 1 (force), type 6
  Put(b, 1, {0x96});                  // degree 9 (kN), multiplier code 6 (5)
  Put(b, 2, {0x2A});                  // serial number
  Put(b, 3, {0xB4});                  // status: temperature code 180
  Put(b, 4, {0x05});                  // sensitivity correction "+"
  Put(b, 5, {0x34, 0x12});            // teeth 0x1234, little-endian
  Put(b, 7, {0x64});                  // maximum speed / 100
  // Stored as day, month and years since 2000, one byte each: 0x0A is 2010.
  Put(b, 8, {0x0F, 0x0B, 0x0A});      // 15 November 2010
  Put(b, 11, {0x07});                 // sensitivity correction "-"
  Put(b, 12, {0x80});                 // rough sensitivity correction
  Put(b, 13, {0xC7});                 // backup copy exists
  // Additional information "Проба 1" in Windows-1251, then a zero, then spaces.
  Put(b, 31, {0xCF, 0xF0, 0xEE, 0xE1, 0xE0, 0x20, 0x31, 0x00});
  return b;
}

TEST(SingleServiceInfoTest, GoldenBlockDecodesBuildsAndRoundTrips) {
  const ServiceInfoBytes golden = SingleGolden();
  const SingleServiceInfo s = DecodeSingleServiceInfo(golden);
  EXPECT_EQ(s.purpose, 1);
  EXPECT_EQ(s.type, 6);
  EXPECT_EQ(s.code.degree, 9);
  EXPECT_EQ(s.code.multiplier, 6);
  EXPECT_EQ(s.serial, 0x2A);
  EXPECT_EQ(s.status, 0xB4);
  EXPECT_EQ(s.correctionPlus, 5);
  EXPECT_EQ(s.teeth, 0x1234);
  EXPECT_EQ(s.maxSpeed100, 100);
  EXPECT_EQ(DecodeCalibrationDate(s.date), (CalendarDate{2010, 11, 15}));
  EXPECT_EQ(s.correctionMinus, 7);
  EXPECT_EQ(s.correctionRough, 0x80);
  EXPECT_TRUE(s.HasBackupCopy());
  EXPECT_TRUE(s.BackupMarkEditable());
  EXPECT_EQ(s.AdditionalInfo(), "Проба 1");
  EXPECT_EQ(EncodeServiceInfo(s), golden);

  // The same block built field by field, as an editing frame does.
  SingleServiceInfo built;
  // Nothing below sets bytes 14..30, so the default-constructed structure has to supply their
  // spaces itself. Otherwise the final comparison with the golden block fails.
  built.purpose = 1;
  built.type = 6;
  built.code = {9, 6};
  built.serial = 0x2A;
  built.status = 0xB4;
  built.correctionPlus = 5;
  built.teeth = 0x1234;
  built.maxSpeed100 = 100;
  ASSERT_TRUE(EncodeCalibrationDate({2010, 11, 15}, built.date));
  built.correctionMinus = 7;
  built.correctionRough = 0x80;
  built.backupMark = kBackupCopyPresent;
  // Seven characters go to bytes 31..37 and the zero to 38. The setter must fill the rest with
  // spaces, as in the golden block.
  built.SetAdditionalInfo("Проба 1");
  EXPECT_EQ(EncodeServiceInfo(built), golden);
}

// The text field is bytes 31..59: room for 28 characters and a zero that is written even when the
// text is cut.
TEST(SingleServiceInfoTest, AdditionalInfoIsBoundedAndTerminated) {
  SingleServiceInfo s;
  s.SetAdditionalInfo(std::string(40, 'x'));  // 40 characters: the first 28 and a zero
  ServiceInfoBytes b = EncodeServiceInfo(s);
  for (size_t i = 31; i < 59; ++i) EXPECT_EQ(b[i], 'x') << i;
  EXPECT_EQ(b[59], 0);
  EXPECT_EQ(s.AdditionalInfo(), std::string(28, 'x'));

  s.SetAdditionalInfo("");  // empty: zero at byte 31, the rest spaces
  b = EncodeServiceInfo(s);
  EXPECT_EQ(b[31], 0);
  for (size_t i = 32; i < 60; ++i) EXPECT_EQ(b[i], ' ') << i;
  // These bytes lie in front of the text and must not change when the text does.
  for (size_t i = 14; i < 31; ++i) EXPECT_EQ(b[i], ' ') << i;

  // A device block without any zero in the text: read no more than 28 characters.
  const SingleServiceInfo unterminated = DecodeSingleServiceInfo(Filled('A'));
  EXPECT_EQ(unterminated.AdditionalInfo(), std::string(28, 'A'));

  // Characters without a Windows-1251 code are stored as "?".
  s.SetAdditionalInfo("a\u4e2db");
  // The middle character is three bytes in UTF-8 but one question mark here: the replacement
  // counts characters, not bytes.
  EXPECT_EQ(s.AdditionalInfo(), "a?b");
}

// Two values are recognised: 0xC7 says that a copy exists and 0xCF that it does not, and only
// these two may be edited. 0xC8 is next to 0xC7 and must not pass for it.
TEST(SingleServiceInfoTest, BackupMark) {
  struct Case {
    uint8_t mark;
    bool present;
    bool editable;
  };
  for (const Case& c : {Case{0xC7, true, true}, Case{0xCF, false, true}, Case{0x00, false, false},
                        Case{0xFF, false, false}, Case{0xC8, false, false}}) {
    ServiceInfoBytes b = SingleGolden();
    b[13] = c.mark;
    const SingleServiceInfo s = DecodeSingleServiceInfo(b);
    EXPECT_EQ(s.HasBackupCopy(), c.present) << int(c.mark);
    EXPECT_EQ(s.BackupMarkEditable(), c.editable) << int(c.mark);
    // An unrecognised mark is kept as it was read, so saving a block does not alter it.
    EXPECT_EQ(EncodeServiceInfo(s), b);
  }
}

// ---- Multi-component layout, first version -----------------------------------------------------

ServiceInfoBytes MultiV1Golden() {
  // The background is zeros here and not spaces as in the single-component block, because the
  // encoder leaves zeros after the last field.
  ServiceInfoBytes b{};
  // One byte per component, degree in the high nibble and multiplier code in the low one: 0xE1 is
  // degree 14 with code 1, and 0xD6 is degree 13 with code 6.
  Put(b, 0, {0xE1, 0xE1, 0xE1, 0xD6, 0xD6, 0xD6});  // Fx..Mz: degree, multiplier
  Put(b, 6, {0x01});                                // serial number
  Put(b, 7, {1, 2, 3, 4, 5, 6});                    // sensitivity corrections
  // Cross-correction pairs: corrected/correcting nibbles, then sign (bit 7) and magnitude.
  Put(b, 13, {0x12, 0x7F});        // 1 by 2: +127, the largest magnitude
  Put(b, 15, {0x21, 0xFF});        // 2 by 1: -127
  Put(b, 17, {0x34, 0x80});        // 3 by 4: sign without magnitude ("minus zero")
  Put(b, 19, {0x56, 0x00});        // 5 by 6: 0
  Put(b, 21, {0x61, 0x81});        // 6 by 1: -1
  Put(b, 23, {0x15, 0x40});        // 1 by 5: +64 (bit 6 belongs to the magnitude here)
  Put(b, 25, {0xB4});              // status
  Put(b, 26, {0x02});              // type index: S73
  Put(b, 27, {0x59});              // teeth: scale code 1, mantissa 25 -> 100
  Put(b, 28, {0x64});              // maximum speed / 100
  Put(b, 29, {0x1F, 0x0C, 0x18});  // 31 December 2024
  return b;                        // bytes 32..59 carry nothing
}

TEST(MultiServiceInfoV1Test, GoldenBlockDecodesBuildsAndRoundTrips) {
  const ServiceInfoBytes golden = MultiV1Golden();
  const MultiServiceInfoV1 m = DecodeMultiServiceInfoV1(golden);
  EXPECT_EQ(m.components[0].degree, 14);
  EXPECT_EQ(m.components[0].multiplier, 1);
  EXPECT_EQ(m.components[5].degree, 13);
  EXPECT_EQ(m.components[5].multiplier, 6);
  EXPECT_EQ(m.serial, 1);
  EXPECT_EQ(m.sensitivity, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  // The third value is 0 although its byte is 0x80: a sign without magnitude reads as plain zero.
  const std::vector<int> values = {127, -127, 0, 0, -1, 64};
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(m.pairs[i].Value(), values[i]) << i;
    // This version has no such flag. Bit 6 belongs to the magnitude, so the last pair, 0x40, is
    // +64 with the flag false.
    EXPECT_FALSE(m.pairs[i].additionModulo) << i;
  }
  // Value() cannot show this sign, since minus zero equals zero. It is held apart so that encoding
  // can give 0x80 back.
  EXPECT_TRUE(m.pairs[2].negative);
  EXPECT_EQ(m.pairs[0].corrected, 1);
  EXPECT_EQ(m.pairs[0].correcting, 2);
  EXPECT_EQ(m.status, 0xB4);
  EXPECT_EQ(m.typeIndex, 2);
  EXPECT_EQ(m.Teeth(), 100u);
  EXPECT_EQ(m.maxSpeed100, 100);
  EXPECT_EQ(DecodeCalibrationDate(m.date), (CalendarDate{2024, 12, 31}));
  EXPECT_EQ(EncodeServiceInfo(m), golden);

  MultiServiceInfoV1 built;
  for (size_t i = 0; i < 3; ++i) built.components[i] = {14, 1};
  for (size_t i = 3; i < 6; ++i) built.components[i] = {13, 6};
  built.serial = 1;
  built.sensitivity = {1, 2, 3, 4, 5, 6};
  const std::vector<std::pair<uint8_t, uint8_t>> comps = {{1, 2}, {2, 1}, {3, 4}, {5, 6}, {6, 1}, {1, 5}};
  for (size_t i = 0; i < comps.size(); ++i) {
    built.pairs[i].corrected = comps[i].first;
    built.pairs[i].correcting = comps[i].second;
    // The setter splits the signed value into sign and magnitude: -1 is stored as 0x81 and not as
    // the two's complement 0xFF, which here means -127.
    ASSERT_TRUE(SetCrossCorrectionV1(built.pairs[i], values[i]));
  }
  // The setter stores 0 as 0x00, so the sign has to be added by hand, and after the call, to reach
  // the golden 0x80.
  built.pairs[2].negative = true;  // kept as the device wrote it
  built.status = 0xB4;
  built.typeIndex = 2;
  // 100 is above 63, the largest mantissa, so it needs the step of 4: 100 / 4 = 25, which with
  // scale code 1 in the top bits gives 0x59.
  built.teethCode = EncodeTeethV1(100);
  built.maxSpeed100 = 100;
  ASSERT_TRUE(EncodeCalibrationDate({2024, 12, 31}, built.date));
  EXPECT_EQ(EncodeServiceInfo(built), golden);
}

TEST(MultiServiceInfoV1Test, TeethByte) {
  struct Case {
    uint8_t code;
    uint32_t teeth;
  };
  // The two top bits select a factor and the lower six are the mantissa. The factors are 1, 4, 16
  // and 256, so the last step is not 64: 0xBF is 63 * 16 = 1008, while 0xC1 is 1 * 256.
  for (const Case& c : {Case{0x59, 100}, Case{0x00, 0}, Case{0x3F, 63}, Case{0x40, 0}, Case{0x41, 4},
                        Case{0x7F, 252}, Case{0xBF, 1008}, Case{0xC1, 256}, Case{0xFF, 16128}}) {
    EXPECT_EQ(DecodeTeethV1(c.code), c.teeth) << int(c.code);
  }
  // Every value that one code represents is encoded exactly.
  for (int code = 0; code < 256; ++code) {
    // Teeth counts are compared and not codes, because several codes can mean the same number:
    // 0x10 is 16 * 1 and 0x44 is 4 * 4, both 16.
    const uint32_t teeth = DecodeTeethV1(static_cast<uint8_t>(code));
    EXPECT_EQ(DecodeTeethV1(EncodeTeethV1(teeth)), teeth) << code;
  }
  // Other values take the nearest representable one.
  struct Nearest {
    uint32_t teeth;
    uint32_t stored;
  };
  // 66 lies halfway between 64 and 68 and takes the lower one. Above 1008 the next values are 1024
  // and 1280, so 1100 becomes 1024. Anything beyond 63 * 256 = 16128 stays at that limit, and the
  // largest 32-bit input must not wrap round while it is being rounded.
  for (const Nearest& n : {Nearest{65, 64}, Nearest{66, 64}, Nearest{1009, 1008}, Nearest{1100, 1024},
                           Nearest{20000, 16128}, Nearest{UINT32_MAX, 16128}}) {
    EXPECT_EQ(DecodeTeethV1(EncodeTeethV1(n.teeth)), n.stored) << n.teeth;
  }
}

// ---- Multi-component layout, second version ----------------------------------------------------

ServiceInfoBytes MultiV2Golden() {
  // Six more pairs than in the first version move the status to byte 37 and the fields behind it
  // along. The teeth are a plain 16-bit number here, with no scale code.
  ServiceInfoBytes b{};
  Put(b, 0, {0x91, 0x92, 0x93, 0xC4, 0xC5, 0xC6});  // Fx..Mz: degree, multiplier
  Put(b, 6, {0xFE});                                // serial number
  Put(b, 7, {10, 20, 30, 40, 50, 255});             // sensitivity corrections
  // Twelve pairs: nibbles, then sign (bit 7), addition-modulo flag (bit 6), magnitude (5..0).
  Put(b, 13, {0x12, 0x3F});        // +63
  Put(b, 15, {0x13, 0xBF});        // -63
  Put(b, 17, {0x14, 0x7F});        // flag, +63
  Put(b, 19, {0x15, 0xFF});        // flag, -63
  Put(b, 21, {0x16, 0x40});        // flag, 0
  Put(b, 23, {0x21, 0x80});        // sign without magnitude
  Put(b, 25, {0x23, 0xC0});        // sign and flag without magnitude
  Put(b, 27, {0x24, 0x01});        // +1
  Put(b, 29, {0x25, 0x81});        // -1
  Put(b, 31, {0x26, 0x41});        // flag, +1
  Put(b, 33, {0x31, 0xC1});        // flag, -1
  Put(b, 35, {0x65, 0x00});        // 0
  Put(b, 37, {0xB4});              // status
  Put(b, 38, {0x2C, 0x01});        // teeth 300, little-endian
  Put(b, 40, {0x05});              // type index: S73V2
  Put(b, 41, {0xFF});              // maximum speed / 100
  Put(b, 42, {0x01, 0x01, 0x00});  // 1 January 2000
  return b;                        // bytes 45..59 carry nothing
}

TEST(MultiServiceInfoV2Test, GoldenBlockDecodesBuildsAndRoundTrips) {
  const ServiceInfoBytes golden = MultiV2Golden();
  const MultiServiceInfoV2 m = DecodeMultiServiceInfoV2(golden);
  EXPECT_EQ(m.components[0].degree, 9);
  EXPECT_EQ(m.components[0].multiplier, 1);
  EXPECT_EQ(m.components[5].degree, 12);
  EXPECT_EQ(m.components[5].multiplier, 6);
  EXPECT_EQ(m.serial, 0xFE);
  EXPECT_EQ(m.sensitivity[5], 255);
  struct Pair {
    int value;
    bool flag;
  };
  // Bit 6 is a flag in this version, which leaves six bits for the magnitude: 0x7F is +63 with the
  // flag and not +127.
  const std::vector<Pair> pairs = {{63, false}, {-63, false}, {63, true}, {-63, true},
                                   {0, true},   {0, false},   {0, true},  {1, false},
                                   {-1, false}, {1, true},    {-1, true}, {0, false}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(m.pairs[i].Value(), pairs[i].value) << i;
    EXPECT_EQ(m.pairs[i].additionModulo, pairs[i].flag) << i;
  }
  // Both of these pairs have the value 0, so the sign bits of 0x80 and 0xC0 are visible only in
  // this field.
  EXPECT_TRUE(m.pairs[5].negative);
  EXPECT_TRUE(m.pairs[6].negative);
  EXPECT_EQ(m.pairs[11].corrected, 6);
  EXPECT_EQ(m.pairs[11].correcting, 5);
  EXPECT_EQ(m.status, 0xB4);
  EXPECT_EQ(m.teeth, 300);
  EXPECT_EQ(m.typeIndex, 5);
  EXPECT_EQ(m.maxSpeed100, 255);
  EXPECT_EQ(DecodeCalibrationDate(m.date), (CalendarDate{2000, 1, 1}));
  EXPECT_EQ(EncodeServiceInfo(m), golden);

  MultiServiceInfoV2 built;
  // Degrees repeat and multiplier codes run from 1 to 6, giving 0x91..0x93 and then 0xC4..0xC6. A
  // swap of two components would change the block.
  for (size_t i = 0; i < 3; ++i) built.components[i] = {9, static_cast<uint8_t>(i + 1)};
  for (size_t i = 3; i < 6; ++i) built.components[i] = {12, static_cast<uint8_t>(i + 1)};
  built.serial = 0xFE;
  built.sensitivity = {10, 20, 30, 40, 50, 255};
  for (size_t i = 0; i < pairs.size(); ++i) {
    // The component numbers come from the golden block, where pair i starts at byte 13 + 2 * i.
    // For i = 11 that is byte 35, 0x65: component 6 corrected by 5.
    built.pairs[i].corrected = static_cast<uint8_t>(golden[13 + 2 * i] >> 4);
    built.pairs[i].correcting = static_cast<uint8_t>(golden[13 + 2 * i] & 0x0F);
    ASSERT_TRUE(SetCrossCorrectionV2(built.pairs[i], pairs[i].value, pairs[i].flag));
  }
  // The setter gives zero no sign, so the signs of the two minus zeros are added once the loop has
  // finished with them.
  built.pairs[5].negative = true;
  built.pairs[6].negative = true;
  built.status = 0xB4;
  built.teeth = 300;
  built.typeIndex = 5;
  built.maxSpeed100 = 255;
  ASSERT_TRUE(EncodeCalibrationDate({2000, 1, 1}, built.date));
  EXPECT_EQ(EncodeServiceInfo(built), golden);
}

// The limits are symmetrical because the sign has its own bit: -128 would fit a signed byte but is
// refused. 64 is accepted by the first version as 0x40 and refused by the second, where that bit
// is the flag.
TEST(CrossCorrectionTest, SetterPacksAtTheLimitsAndRefusesBeyondThem) {
  struct Case {
    bool v2;
    int value;
    bool flag;
    bool accepted;
    uint8_t stored;  // the correction byte when accepted
  };
  const Case cases[] = {
      {false, 127, false, true, 0x7F}, {false, -127, false, true, 0xFF}, {false, 0, false, true, 0x00},
      {false, -1, false, true, 0x81},  {false, 64, false, true, 0x40},   {false, 128, false, false, 0},
      {false, -128, false, false, 0},  {true, 63, false, true, 0x3F},    {true, -63, false, true, 0xBF},
      {true, 63, true, true, 0x7F},    {true, -63, true, true, 0xFF},    {true, 0, true, true, 0x40},
      {true, 64, false, false, 0},     {true, -64, true, false, 0},      {true, 200, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "v2=" << c.v2 << " value=" << c.value << " flag=" << c.flag);
    CrossCorrection pair;
    pair.corrected = 2;
    pair.correcting = 3;
    // The pair first gets the value 5. A refused call must leave exactly this behind, so a setter
    // that writes before it checks would be noticed.
    ASSERT_TRUE(c.v2 ? SetCrossCorrectionV2(pair, 5, false) : SetCrossCorrectionV1(pair, 5));
    const bool ok = c.v2 ? SetCrossCorrectionV2(pair, c.value, c.flag) : SetCrossCorrectionV1(pair, c.value);
    EXPECT_EQ(ok, c.accepted);
    // The packed byte is seen only after encoding, so the pair is put first into an otherwise
    // default block. In both versions the first pair lies at bytes 13 and 14.
    ServiceInfoBytes b;
    if (c.v2) {
      MultiServiceInfoV2 m;
      m.pairs[0] = pair;
      b = EncodeServiceInfo(m);
    } else {
      MultiServiceInfoV1 m;
      m.pairs[0] = pair;
      b = EncodeServiceInfo(m);
    }
    EXPECT_EQ(b[13], 0x23);
    EXPECT_EQ(b[14], c.accepted ? c.stored : 0x05);  // a refused value leaves the pair as it was
    EXPECT_EQ(pair.Value(), c.accepted ? c.value : 5);
  }
}

// ---- Two-component layout ----------------------------------------------------------------------

ServiceInfoBytes V2IGolden() {
  ServiceInfoBytes b{};
  Put(b, 0, {0x06});                                 // type index 6 (S66I)
  Put(b, 1, {0x96});                                 // Fz: degree 9, multiplier code 6
  Put(b, 2, {0x83});                                 // Mz: degree 8, multiplier code 3
  Put(b, 3, {0x11});                                 // serial number
  Put(b, 4, {0xFE});                                 // execution variant
  Put(b, 5, {0xB4});                                 // status
  Put(b, 6, {0x3C, 0x00});                           // teeth 60
  // Two bytes wide in this layout, so the stored value can exceed 255: 300 stands for a speed of
  // 30000.
  Put(b, 8, {0x2C, 0x01});                           // maximum speed / 100 = 300
  Put(b, 10, {0x1D, 0x02, 0x18});                    // 29 February 2024
  Put(b, 13, {0x00});                                // no meaning
  // The ten corrections are signed 16-bit numbers in two's complement, low byte first, unlike the
  // sign and magnitude bytes of the multi-component layouts: 18 FC is 0xFC18, which is 64536 -
  // 65536 = -1000.
  Put(b, 14, {0xFF, 0xFF});                          // zero offset Fz: -1
  Put(b, 16, {0xFF, 0x7F});                          // zero offset Mz: 32767
  Put(b, 18, {0x00, 0x80});                          // coefficient at positive load Fz: -32768
  Put(b, 20, {0xE8, 0x03});                          // coefficient at positive load Mz: 1000
  Put(b, 22, {0x18, 0xFC});                          // coefficient at negative load Fz: -1000
  Put(b, 24, {0x01, 0x00});                          // coefficient at negative load Mz: 1
  Put(b, 26, {0x00, 0x01});                          // influence at positive load Fz: 256
  Put(b, 28, {0x00, 0xFF});                          // influence at positive load Mz: -256
  Put(b, 30, {0x34, 0x12});                          // influence at negative load Fz: 0x1234
  Put(b, 32, {0xCC, 0xED});                          // influence at negative load Mz: -0x1234
  // 0xB9 is the single Windows-1251 byte of the "№" sign. The seven characters fill bytes 34..40.
  Put(b, 34, {'S', '6', '6', 'I', '-', 0xB9, '1'});  // "S66I-№1", then zeros
  return b;                                          // byte 59: 0
}

TEST(TwoComponentServiceInfoV2ITest, GoldenBlockDecodesBuildsAndRoundTrips) {
  using T = TwoComponentServiceInfoV2I;
  const ServiceInfoBytes golden = V2IGolden();
  const T t = DecodeTwoComponentServiceInfoV2I(golden);
  EXPECT_EQ(t.typeIndex, 6);
  EXPECT_EQ(t.force.degree, 9);
  EXPECT_EQ(t.force.multiplier, 6);
  EXPECT_EQ(t.moment.degree, 8);
  EXPECT_EQ(t.moment.multiplier, 3);
  EXPECT_EQ(t.serial, 0x11);
  EXPECT_EQ(t.variant, 0xFE);
  EXPECT_EQ(t.status, 0xB4);
  EXPECT_EQ(t.teeth, 60);
  EXPECT_EQ(t.maxSpeed100, 300);
  EXPECT_EQ(DecodeCalibrationDate(t.date), (CalendarDate{2024, 2, 29}));
  // Kept in block order, force before moment in each row, so an element has the index 2 * row +
  // column.
  const std::array<int16_t, 10> corrections = {-1, 32767, -32768, 1000, -1000, 1, 256, -256, 0x1234, -0x1234};
  EXPECT_EQ(t.corrections, corrections);
  // These three accesses reach elements 1, 2 and 9 of the list above, which checks both the row
  // order and the choice of column.
  EXPECT_EQ(t.Correction(T::kZeroOffset, T::kMoment), 32767);
  EXPECT_EQ(t.Correction(T::kPositiveLoadCoefficient, T::kForce), -32768);
  EXPECT_EQ(t.Correction(T::kNegativeLoadInfluence, T::kMoment), -0x1234);
  EXPECT_EQ(t.AdditionalInfo(), "S66I-№1");
  EXPECT_EQ(EncodeServiceInfo(t), golden);

  // The type index is not set below, so the structure must start with 6, the only type index the
  // golden block uses.
  T built;
  built.force = {9, 6};
  built.moment = {8, 3};
  built.serial = 0x11;
  built.variant = 0xFE;
  built.status = 0xB4;
  built.teeth = 60;
  built.maxSpeed100 = 300;
  ASSERT_TRUE(EncodeCalibrationDate({2024, 2, 29}, built.date));
  // Listed in the order in which the block stores them, because the loop takes the expected values
  // by position: row 4 uses elements 8 and 9.
  const T::Row rows[] = {T::kZeroOffset, T::kPositiveLoadCoefficient, T::kNegativeLoadCoefficient,
                         T::kPositiveLoadInfluence, T::kNegativeLoadInfluence};
  for (size_t r = 0; r < 5; ++r) {
    // Correction() gives access to the stored element itself, so assigning to it changes what is
    // encoded.
    built.Correction(rows[r], T::kForce) = corrections[2 * r];
    built.Correction(rows[r], T::kMoment) = corrections[2 * r + 1];
  }
  built.SetAdditionalInfo("S66I-№1");
  EXPECT_EQ(EncodeServiceInfo(built), golden);
}

TEST(TwoComponentServiceInfoV2ITest, AdditionalInfoIsBoundedAndTerminated) {
  TwoComponentServiceInfoV2I t = DecodeTwoComponentServiceInfoV2I(Filled('Z'));
  EXPECT_EQ(t.AdditionalInfo(), std::string(25, 'Z'));  // byte 59 is never part of the text

  // The text holds 25 characters in bytes 34..58. Setting it also puts a zero into byte 59, which
  // held 'Z' after decoding.
  t.SetAdditionalInfo(std::string(30, 'q'));
  ServiceInfoBytes b = EncodeServiceInfo(t);
  for (size_t i = 34; i < 59; ++i) EXPECT_EQ(b[i], 'q') << i;
  EXPECT_EQ(b[59], 0);

  t.SetAdditionalInfo("ab");
  b = EncodeServiceInfo(t);
  EXPECT_EQ(b[34], 'a');
  EXPECT_EQ(b[35], 'b');
  // The shorter text must wipe the letters left from the longer one, and the filling is zeros
  // here, where the single-component layout uses spaces.
  for (size_t i = 36; i < 60; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(t.AdditionalInfo(), "ab");
}

// ---- Every layout ------------------------------------------------------------------------------

ServiceInfoBytes Encoded(ServiceInfoLayout layout, const ServiceInfoBytes& b) {
  // Decodes and encodes in the same layout, so the result equals the input only if the structure
  // holds every bit of the block. There is no default branch, which lets a compiler warn when a
  // new layout is not handled.
  switch (layout) {
    case ServiceInfoLayout::Single:
      return EncodeServiceInfo(DecodeSingleServiceInfo(b));
    case ServiceInfoLayout::MultiV1:
      return EncodeServiceInfo(DecodeMultiServiceInfoV1(b));
    case ServiceInfoLayout::MultiV2:
      return EncodeServiceInfo(DecodeMultiServiceInfoV2(b));
    case ServiceInfoLayout::TwoComponentV2I:
      return EncodeServiceInfo(DecodeTwoComponentServiceInfoV2I(b));
  }
  // Reached only with a value that is not one of the enumerators. The result is then a block of
  // zeros.
  return {};
}

// Bytes without meaning and codes outside the tables have to survive as well, for example bytes
// 32..59 in the first multi-component version. Each golden block is also run through the three
// layouts it was not made for.
TEST(ServiceInfoTest, AnyBlockRoundTripsByteExactInEveryLayout) {
  std::vector<ServiceInfoBytes> blocks = {Filled(0x00),   Filled(0xFF),    Filled(0x80),    Filled(0x7F),
                                          SingleGolden(), MultiV1Golden(), MultiV2Golden(), V2IGolden()};
  // The fixed seed gives the same 64 blocks in every run, so a failing block number can be
  // reproduced.
  std::mt19937 rng(20240229);
  for (int i = 0; i < 64; ++i) {
    ServiceInfoBytes b;
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    blocks.push_back(b);
  }
  for (ServiceInfoLayout layout : {ServiceInfoLayout::Single, ServiceInfoLayout::MultiV1,
                                   ServiceInfoLayout::MultiV2, ServiceInfoLayout::TwoComponentV2I}) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(Encoded(layout, blocks[i]), blocks[i]) << "layout " << int(layout) << " block " << i;
    }
  }
}

TEST(ServiceInfoTest, OutOfRangeCodesFromADeviceReadAsTheirFallbacks) {
  // A block of 0xFF holds the largest value of every field.
  const ServiceInfoBytes ff = Filled(0xFF);
  // Each nibble reads as 15, which neither the purpose table nor the multiplier table contains.
  // The purpose falls back to the unknown entry and the multiplier to 1.
  const SingleServiceInfo s = DecodeSingleServiceInfo(ff);
  EXPECT_FALSE(IsKnownPurpose(s.purpose));
  EXPECT_EQ(PurposeByCode(s.purpose).transducerName, "Неизвестный датчик");
  EXPECT_EQ(MultiplierValue(s.code.multiplier), 1.0);
  // Day and month 255 both read as 1, while every year byte is valid: 2000 + 255.
  EXPECT_EQ(DecodeCalibrationDate(s.date), (CalendarDate{2255, 1, 1}));
  EXPECT_FALSE(s.BackupMarkEditable());
  std::string letters;
  // The letter is two bytes in UTF-8, so the text is built by appending strings and not by
  // repeating a char.
  for (int i = 0; i < 28; ++i) letters += "я";  // 0xFF in Windows-1251; 28 of them, no more
  EXPECT_EQ(s.AdditionalInfo(), letters);

  const MultiServiceInfoV1 v1 = DecodeMultiServiceInfoV1(ff);
  EXPECT_EQ(MultiComponentTypeName(v1.typeIndex), "Неизвестный тип");
  EXPECT_EQ(v1.Teeth(), 16128u);
  // The same byte 0xFF is -127 here and -63 with the flag set in the second version, because bit 6
  // changes its meaning.
  EXPECT_EQ(v1.pairs[0].Value(), -127);

  const MultiServiceInfoV2 v2 = DecodeMultiServiceInfoV2(ff);
  EXPECT_EQ(v2.pairs[11].Value(), -63);
  EXPECT_TRUE(v2.pairs[11].additionModulo);
  EXPECT_EQ(v2.teeth, 0xFFFF);
}

TEST(ServiceInfoTest, CalibrationDateFallbacks) {
  struct Case {
    CalibrationDateBytes bytes;
    CalendarDate date;
  };
  // The month is corrected first, and the day is then checked against the length of that month in
  // that year. 29 February is valid in 2024, but in 2023 the day becomes 1 while month and year
  // stay.
  const Case cases[] = {
      {{0, 13, 26}, {2026, 1, 1}},     // day 0 and month 13 read as 1
      {{15, 11, 10}, {2010, 11, 15}},  //
      {{31, 12, 0}, {2000, 12, 31}},   //
      {{32, 5, 0}, {2000, 5, 1}},      // day above 31
      {{5, 0, 1}, {2001, 1, 5}},       // month 0
      {{29, 2, 24}, {2024, 2, 29}},    // leap day
      {{29, 2, 23}, {2023, 2, 1}},     // no such day: read as 1
      {{31, 4, 23}, {2023, 4, 1}},     //
      {{255, 255, 255}, {2255, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCalibrationDate(c.bytes), c.date)
        << int(c.bytes.day) << "." << int(c.bytes.month) << "." << int(c.bytes.year);
  }

  struct Encode {
    CalendarDate date;
    bool accepted;
  };
  // Encoding is strict where decoding is lenient: an impossible date is refused and not replaced.
  // The year must lie in 2000..2255, the range of one byte counted from 2000.
  for (const Encode& e :
       {Encode{{2024, 2, 29}, true}, Encode{{2255, 12, 31}, true}, Encode{{2000, 1, 1}, true},
        Encode{{2023, 2, 29}, false}, Encode{{1999, 12, 31}, false}, Encode{{2256, 1, 1}, false},
        Encode{{2024, 13, 1}, false}, Encode{{2024, 0, 1}, false}, Encode{{2024, 1, 0}, false}}) {
    // 9 September 2009 is none of the dates tried, so the starting value shows both an accepted
    // date that was not written and a refused one that was.
    CalibrationDateBytes bytes{9, 9, 9};
    EXPECT_EQ(EncodeCalibrationDate(e.date, bytes), e.accepted) << e.date.year << "-" << e.date.month;
    if (e.accepted) {
      EXPECT_EQ(DecodeCalibrationDate(bytes), e.date);
    } else {
      EXPECT_EQ(bytes.day, 9);
      EXPECT_EQ(bytes.month, 9);
      EXPECT_EQ(bytes.year, 9);
    }
  }
}

// The changed bytes sit on the borders: 31 is the last byte with meaning in the first
// multi-component version and 32 the first without, and 44 and 45 are the same pair in the second.
// The other two layouts use the block up to byte 59.
TEST(ServiceInfoTest, ComparisonIgnoresTheStatusByteAndTheBytesBeyondTheLayout) {
  struct Case {
    ServiceInfoLayout layout;
    size_t changed;
    bool same;
  };
  const Case cases[] = {
      {ServiceInfoLayout::Single, 3, true},           {ServiceInfoLayout::Single, 0, false},
      {ServiceInfoLayout::Single, 59, false},         {ServiceInfoLayout::MultiV1, 25, true},
      {ServiceInfoLayout::MultiV1, 31, false},        {ServiceInfoLayout::MultiV1, 32, true},
      {ServiceInfoLayout::MultiV2, 37, true},         {ServiceInfoLayout::MultiV2, 44, false},
      {ServiceInfoLayout::MultiV2, 45, true},         {ServiceInfoLayout::TwoComponentV2I, 5, true},
      {ServiceInfoLayout::TwoComponentV2I, 3, false}, {ServiceInfoLayout::TwoComponentV2I, 59, false},
  };
  for (const Case& c : cases) {
    // One block serves every layout, because the layout only decides which bytes are compared and
    // the contents need not fit it.
    const ServiceInfoBytes a = SingleGolden();
    ServiceInfoBytes b = a;
    // XOR with a non-zero constant changes the byte whatever it held, so no case can compare two
    // equal blocks.
    b[c.changed] ^= 0x5A;
    EXPECT_EQ(SameServiceInfo(c.layout, a, b), c.same) << int(c.layout) << " byte " << c.changed;
    EXPECT_EQ(b[c.changed], a[c.changed] ^ 0x5A);  // the blocks are left as they are
  }
  EXPECT_EQ(StatusByteOffset(ServiceInfoLayout::MultiV2), 37u);
  EXPECT_EQ(MeaningfulLength(ServiceInfoLayout::MultiV1), 32u);
  // Half a degree per step, starting at -50: 180 * 0.5 - 50 = 40.
  EXPECT_DOUBLE_EQ(TemperatureFromStatus(180), 40.0);
  EXPECT_DOUBLE_EQ(TemperatureFromStatus(0), -50.0);
  EXPECT_DOUBLE_EQ(TemperatureFromStatus(255), 77.5);
}

// ---- Code tables -------------------------------------------------------------------------------

TEST(ServiceInfoCodesTest, DegreeCodes) {
  struct Case {
    int code;
    int prefix;
    int decimals;
    std::string_view text;
  };
  // From code 1 on, three codes share a prefix and the decimals run 2, 1, 0: code 7 is index 3,
  // "k", with 2 decimals. Code 0 stands outside this pattern. Codes off the table get index 2, the
  // empty prefix, no decimals and an empty text. Texts are compared with their trailing spaces.
  const Case cases[] = {
      {0, 0, 0, "0 - XXXX  uN  (10^-6)   "},
      {1, 1, 2, "1 - XX.XX mN  (10^-5)"},
      {2, 1, 1, "2 - XXX.X mN  (10^-4)"},
      {3, 1, 0, "3 - XXXX  mN  (10^-3)"},
      {4, 2, 2, "4 - XX.XX N   (10^-2)"},
      {5, 2, 1, "5 - XXX.X N   (10^-1)"},
      {6, 2, 0, "6 - XXXX  N   (10^ 0)"},
      {7, 3, 2, "7 - XX.XX kN  (10^+1)"},
      {8, 3, 1, "8 - XXX.X kN  (10^+2)"},
      {9, 3, 0, "9 - XXXX  kN  (10^+3)"},
      {10, 4, 2, "A - XX.XX MN  (10^+4)"},
      {11, 4, 1, "B - XXX.X MN  (10^+5)"},
      {12, 4, 0, "C - XXXX  MN  (10^+6)"},
      {13, 5, 2, "D - XX.XX GN  (10^+7)"},
      {14, 5, 1, "E - XXX.X GN  (10^+8)"},
      {15, 5, 0, "F - XXXX  GN  (10^+9)"},
      {16, 2, 0, ""},
      {-1, 2, 0, ""},
  };
  for (const Case& c : cases) {
    const DegreeScale s = DegreeCodeScale(c.code);
    EXPECT_EQ(s.prefixIndex, c.prefix) << c.code;
    EXPECT_EQ(s.decimals, c.decimals) << c.code;
    EXPECT_EQ(DegreeCodeText(c.code), c.text) << c.code;
  }
  const std::string_view prefixes[] = {"u", "m", "", "k", "M", "G", "T", "P"};
  for (int i = 0; i < kUnitPrefixCount; ++i) EXPECT_EQ(UnitPrefix(i), prefixes[i]);
  // Just past the end and below zero the answer is an empty prefix, so an index one step beyond
  // the table can still be asked for.
  EXPECT_EQ(UnitPrefix(8), "");
  EXPECT_EQ(UnitPrefix(-1), "");

  // Multi-component codes: 8 is "m" with 1 decimal ... 15 is "k" with 0; any other "N" with 0.
  for (int code = -1; code <= 16; ++code) {
    const int shared = MultiComponentDegreeToShared(code);
    // Codes 8..15 map to the shared codes 2..9. Every other code maps to 6, the plain unit without
    // decimals.
    EXPECT_EQ(shared, code >= 8 && code <= 15 ? code - 6 : 6) << code;
  }
  EXPECT_EQ(DegreeCodeScale(MultiComponentDegreeToShared(8)).prefixIndex, 1);
  EXPECT_EQ(DegreeCodeScale(MultiComponentDegreeToShared(8)).decimals, 1);
  EXPECT_EQ(DegreeCodeScale(MultiComponentDegreeToShared(15)).prefixIndex, 3);

  for (int d = -1; d <= 3; ++d) {
    // Only 1 and 2 decimals scale the value down; -1 and 3 behave like 0. The resolution is a
    // tenth of the scale, so it is 0.1 for no decimals.
    const double scale = d == 1 ? 0.1 : d == 2 ? 0.01 : 1.0;
    EXPECT_DOUBLE_EQ(DecimalsScale(d), scale) << d;
    EXPECT_DOUBLE_EQ(DecimalsResolution(d), scale / 10) << d;
  }
}

TEST(ServiceInfoCodesTest, MultiplierCodes) {
  // The values do not rise with the code: 1.2 comes last, at code 9. A multiplier therefore has to
  // be looked up and cannot be found by its order.
  const double values[] = {1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 1.2};
  const std::string_view texts[] = {"0 - множитель = 1",   "1 - множитель = 1,5", "2 - множитель = 2",
                                    "3 - множитель = 2,5", "4 - множитель = 3",   "5 - множитель = 4",
                                    "6 - множитель = 5",   "7 - множитель = 6",   "8 - множитель = 8",
                                    "9 - множитель = 1,2"};
  for (int code = 0; code < kMultiplierCodeCount; ++code) {
    EXPECT_DOUBLE_EQ(MultiplierValue(code), values[code]) << code;
    EXPECT_EQ(MultiplierCodeText(code), texts[code]) << code;
  }
  // Codes outside 0..9 act as code 0 in number and text alike. A nibble from a block can hold
  // 10..15, so such codes can arrive from a device.
  for (int code : {10, 12, 15, 255, -1}) {
    EXPECT_EQ(NormalizedMultiplierCode(code), 0) << code;
    EXPECT_DOUBLE_EQ(MultiplierValue(code), 1.0) << code;
    EXPECT_EQ(MultiplierCodeText(code), texts[0]) << code;
  }
}

TEST(ServiceInfoCodesTest, PurposeCodes) {
  struct Case {
    int code;
    TransducerPurpose p;
  };
  // Codes beyond 7 and below 0 share one entry that has a name but no list text, quantity or unit.
  // The spaces that pad the units are part of the values, and purposes 4, 5 and 6 have no quantity
  // name.
  const Case cases[] = {
      {0, {"0  (датчик момента)", "Датчик крутящего момента", "Крутящий момент", "Nm "}},
      {1, {"1  (датчик силы)", "Датчик силы", "Сила", "N  "}},
      {2, {"2  (датчик массы)", "Датчик массы", "Масса", "g  "}},
      {3, {"3  (датчик давления)", "Датчик давления", "Давление", "Pa "}},
      {4, {"4  (датчик перемещения)", "Датчик перемещения", "", "m  "}},
      {5, {"5  (датчик угла)", "Датчик угла", "", "..."}},
      {6, {"6  (датчик скорости)", "Датчик скорости", "", "m/c"}},
      {7, {"7  (иной датчик)", "Тензоусилитель", "Вх.сигнал", "mV/V"}},
      {8, {"", "Неизвестный датчик", "", ""}},
      {15, {"", "Неизвестный датчик", "", ""}},
      {-1, {"", "Неизвестный датчик", "", ""}},
  };
  for (const Case& c : cases) {
    // A reference comes back for any code, known or not, so a caller can use the entry without
    // checking the code first.
    const TransducerPurpose& p = PurposeByCode(c.code);
    EXPECT_EQ(IsKnownPurpose(c.code), c.code >= 0 && c.code <= 7) << c.code;
    EXPECT_EQ(p.listText, c.p.listText) << c.code;
    EXPECT_EQ(p.transducerName, c.p.transducerName) << c.code;
    EXPECT_EQ(p.quantityName, c.p.quantityName) << c.code;
    EXPECT_EQ(p.unit, c.p.unit) << c.code;
  }
}

TEST(ServiceInfoCodesTest, MultiComponentTypes) {
  struct Case {
    int index;
    std::string_view name;
    int components;
  };
  // Only the three S66 types have two components. An index beyond the table counts as six, so code
  // that loops over the components still gets a usable number.
  const Case cases[] = {{0, "S61", 6},
                        {1, "S66", 2},
                        {2, "S73", 6},
                        {3, "S61V2", 6},
                        {4, "S66V2", 2},
                        {5, "S73V2", 6},
                        {6, "S66I", 2},
                        {7, "S69V2", 6},
                        {8, "Неизвестный тип", 6},
                        {255, "Неизвестный тип", 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsKnownMultiComponentType(c.index), c.index <= 7) << c.index;
    EXPECT_EQ(MultiComponentTypeName(c.index), c.name) << c.index;
    EXPECT_EQ(MultiComponentCount(c.index), c.components) << c.index;
  }
}

// ---- Nominal range -----------------------------------------------------------------------------

class NominalRangeTest : public testing::Test {
 protected:
  // The separator is shared by the whole process. TearDown runs even after a failed assertion, so
  // a changed separator does not reach the tests that follow.
  void SetUp() override { saved_ = UserFormatSettings().decimalSeparator; }
  void TearDown() override { UserFormatSettings().decimalSeparator = saved_; }
  char saved_ = '.';
};

TEST_F(NominalRangeTest, FormulaAndText) {
  UserFormatSettings().decimalSeparator = '.';
  struct Case {
    bool moment;
    int degree;
    int multiplier;
    double range;
    std::string_view text;
  };
  // The range is multiplier * 1000 * decimals scale, in the prefixed unit of the degree. For the
  // text, a value of 1000 or more is divided by 1000 and the prefix moves up one step: 1.2 * 1000
  // at degree 3 is 1200 mN, written "1.2N". The limit belongs to the upper side, so exactly 1000
  // becomes 1.
  const Case cases[] = {
      {true, 9, 6, 5000, "5MNm"},    // 5 x 1000 x 1.0 kNm: divided by 1000, prefix one step up
      {false, 9, 6, 5000, "5MN"},    //
      {false, 0, 0, 1000, "1mN"},    // code 0: "u", no decimals
      {false, 1, 0, 10, "10mN"},     // two decimals: scale 0.01
      {false, 2, 1, 150, "150mN"},   // one decimal: 1.5 x 1000 x 0.1
      {false, 3, 9, 1200, "1.2N"},   // plain unit: no prefix
      {false, 4, 8, 80, "80N"},      //
      {false, 5, 9, 120, "120N"},    //
      {false, 6, 1, 1500, "1.5kN"},  //
      {true, 7, 3, 25, "25kNm"},     //
      {true, 13, 9, 12, "12GNm"},    //
      {false, 15, 8, 8000, "8TN"},   // the top code moves past "G"
      {false, 15, 12, 1000, "1TN"},  // multiplier code 12 reads as multiplier 1
      {false, 16, 0, 1000, "1kN"},   // degree outside the table: plain unit, no decimals
      {false, 6, -1, 1000, "1kN"},   //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "degree " << c.degree << " multiplier " << c.multiplier);
    // The tolerance grows with the range, because scales such as 0.1 and 0.01 have no exact binary
    // form.
    EXPECT_NEAR(NominalRangeOfDegree(c.degree, c.multiplier), c.range, 1e-9 * c.range);
    EXPECT_EQ(FormatNominalRange(c.moment, c.degree, c.multiplier), c.text);
  }
  // The arguments here are multiplier code and number of decimals, not degree and multiplier as
  // above: code 9 with 2 decimals is 1.2 * 1000 * 0.01 = 12.
  EXPECT_NEAR(NominalRange(9, 2), 12.0, 1e-12);
  EXPECT_NEAR(NominalRange(6, 0), 5000.0, 1e-9);
}

// The separator is read when the text is made. It shows only where a fraction remains: 1500
// becomes "1,5k", while 5000 becomes 5 with no separator at all.
TEST_F(NominalRangeTest, TextUsesTheUsersDecimalSeparator) {
  UserFormatSettings().decimalSeparator = ',';
  EXPECT_EQ(FormatNominalRange(false, 6, 1), "1,5kN");
  EXPECT_EQ(FormatNominalRange(true, 3, 9), "1,2Nm");
  EXPECT_EQ(FormatNominalRange(true, 9, 6), "5MNm");
}

}  // namespace
