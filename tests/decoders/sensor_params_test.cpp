// Sensor passports: the record in its three sizes, passport files, the catalogue and the search.
#include "decoders/sensor_params.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "tests/support/temp_env.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the value lowest byte first whatever the host order, so 3837 (0x0EFD) becomes FD 0E 00
// 00. The buffer must already reach off + 3, because operator[] neither checks nor grows it.
void Put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The bit pattern is stored, not a converted integer: 1000.0f goes in as 00 00 7A 44.
void PutF(Bytes& b, size_t off, float v) {
  Put32(b, off, std::bit_cast<uint32_t>(v));
}
// Only the characters are copied, with no terminator. The terminator is whatever the buffer
// already holds after them, so callers that need one start from a zero-filled buffer. In
// Windows-1251 a Cyrillic letter is one byte, so "Сила" takes 4 bytes here and not the 8 of UTF-8.
void PutText(Bytes& b, size_t off, const std::string& utf8) {
  const std::string cp = platform::Utf8ToCp1251(utf8);
  std::memcpy(b.data() + off, cp.data(), cp.size());
}
std::string Cp(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}
// Copies n bytes from off into a vector so that part of an image can be compared with a literal
// list. The range must lie inside the image.
Bytes Slice(const PassportImage& image, size_t off, size_t n) {
  return {image.begin() + off, image.begin() + off + n};
}
Bytes TextBytes(const std::string& utf8) {
  const std::string cp = Cp(utf8);
  return {cp.begin(), cp.end()};
}

// The string is built from iterators and not from a C string, so zero bytes inside the image reach
// the file.
void WriteBytes(const fs::path& path, const Bytes& b) {
  testsupport::WriteFile(path, std::string(b.begin(), b.end()));
}

// A full passport image with every field set and bytes after the text terminators, so that a
// byte-exact round trip shows nothing is rebuilt.
Bytes FullImage(int32_t serial, const std::string& model) {
  Bytes b(kPassportSize, 0);
  Put32(b, 0, static_cast<uint32_t>(serial));
  PutF(b, 4, 250.0f);
  Put32(b, 8, 3837);
  PutText(b, 12, model);
  // The model field is bytes 12..23, so the name may have at most 10 characters here if a zero is
  // to remain between it and this marker.
  b[23] = 0x55;  // after the terminator
  Put32(b, 24, 45);
  Put32(b, 28, 10000);
  PutF(b, 32, 0.1f);
  PutF(b, 36, 250.0f / 3837);
  PutF(b, 40, 250.0f / 3837);
  // Bytes 44..51 get 0xCC..0xD3 and bytes 53..59 get 0xE5..0xEB. They are all different and none
  // is zero, so a cleared, shifted or swapped byte shows up in the comparison.
  for (size_t i = 44; i < 52; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
  b[52] = 7;
  for (size_t i = 53; i < 60; ++i) b[i] = static_cast<uint8_t>(0xB0 + i);
  PutF(b, 60, 0.00044f);
  Put32(b, 64, 3);
  PutF(b, 68, 20.0f);
  PutF(b, 72, 21.0f);
  Put32(b, 76, 20);
  PutF(b, 80, 8.0f);
  Put32(b, 84, 2);
  b[88] = 1;
  b[89] = 1;
  PutText(b, 90, "Датчик силы");
  PutText(b, 150, "Сила");
  PutText(b, 190, "кН");
  // The last byte of the unit field and of the whole record, far behind the terminator of "кН". It
  // is lost if the text is rewritten from its characters alone.
  b[211] = 0x77;
  return b;
}

class SensorParamsTest : public ::testing::Test {
 protected:
  // The folder path is built from tmp, so tmp must stay declared before folder. The folder lies
  // one level below the temporary root, which lets tests put files beside it and see whether
  // anything escapes into the root.
  SensorParamsTest() : folder(tmp.path() / "prog") { fs::create_directories(folder); }
  testsupport::TempDir tmp;
  fs::path folder;
};

TEST_F(SensorParamsTest, Passport212RoundTripsByteForByte) {
  const Bytes image = FullImage(12345, "ДКМ-20");
  WriteBytes(folder / "a.p", image);
  CSensorParams sp(folder);
  SensorPassport p;
  ASSERT_TRUE(sp.ReadPassport("a.p", p));
  EXPECT_EQ(p.SerialNumber, 12345);
  EXPECT_EQ(p.NominalRange, 250.0f);
  EXPECT_EQ(SensorPassport::Text(p.ModelName), "ДКМ-20");
  EXPECT_EQ(p.RangeMultiplier, 20u);
  EXPECT_EQ(p.Field80, 8.0f);
  EXPECT_EQ(p.UnitMode, 2u);
  EXPECT_EQ(p.FirstDigitZero, 1);
  EXPECT_EQ(p.ForceTransducer, 1);
  EXPECT_EQ(SensorPassport::Text(p.Description), "Датчик силы");
  // Quantity, unit and unit mode are asked from the reader object and not from p: a successful
  // read also makes the passport's texts the current ones.
  EXPECT_EQ(sp.CurrentQuantity(), "Сила");
  EXPECT_EQ(sp.CurrentUnit(), "кН");
  EXPECT_EQ(sp.CurrentUnitMode(), 2);

  // All 212 bytes are compared, including the markers at 23 and 211 and the filler runs, for which
  // no field is checked above.
  const PassportImage back = SerializeSensorPassport(p);
  EXPECT_EQ(Bytes(back.begin(), back.end()), image);
}

TEST_F(SensorParamsTest, Passport88IsUpgradedWithTorqueTexts) {
  Bytes full = FullImage(54321, "ДКМ-5");
  // The last four bytes of the 88-byte record are the unit mode. It is set to 0 so that the mode 1
  // expected below can come only from the upgrade and not from the file.
  Put32(full, 84, 0);
  const Bytes image(full.begin(), full.begin() + kPassportSize88);
  WriteBytes(folder / "old88.p", image);
  CSensorParams sp(folder);
  SensorPassport p;
  ASSERT_TRUE(sp.ReadPassport("old88.p", p));
  EXPECT_EQ(SensorPassport::Text(p.ModelName), "ДКМ-5");
  EXPECT_EQ(sp.CurrentQuantity(), "Крутящий момент");
  EXPECT_EQ(sp.CurrentUnit(), "Нм");
  EXPECT_EQ(sp.CurrentUnitMode(), 1);

  const PassportImage back = SerializeSensorPassport(p);
  EXPECT_EQ(Slice(back, 0, 84), Bytes(image.begin(), image.begin() + 84));
  EXPECT_EQ(Slice(back, 84, 6), (Bytes{1, 0, 0, 0, 0, 0}));  // unit mode 1, both flags 0
  Bytes description = TextBytes("Датчик крутящего момента");
  // Padding the expected text with zeros to the full field size makes the comparison cover the
  // tail too, so leftovers behind the upgraded description would be noticed.
  description.resize(SensorPassport::kDescriptionSize, 0);
  EXPECT_EQ(Slice(back, 90, 60), description);
}

TEST_F(SensorParamsTest, Passport156HasItsFlagsAndTextsMoved) {
  Bytes image(kPassportSize156, 0);
  Put32(image, 0, 777);
  PutF(image, 4, 50.0f);
  PutText(image, 12, "ДСТ");
  image[80] = 0x11;
  image[81] = 0x22;
  image[82] = 0x33;
  image[83] = 1;                               // first digit zero
  image[84] = 1;                               // force transducer
  const std::string longDescription(30, 'Z');  // fills its old field: no terminator there
  PutText(image, 85, longDescription);
  PutText(image, 115, "Сила");
  PutText(image, 139, "Н");
  image[150] = 0x99;  // beyond the old unit field: not taken over

  WriteBytes(folder / "old156.p", image);
  CSensorParams sp(folder);
  SensorPassport p;
  ASSERT_TRUE(sp.ReadPassport("old156.p", p));
  EXPECT_EQ(p.SerialNumber, 777);
  EXPECT_EQ(SensorPassport::Text(p.ModelName), "ДСТ");
  EXPECT_EQ(p.FirstDigitZero, 1);
  EXPECT_EQ(p.ForceTransducer, 1);
  EXPECT_EQ(SensorPassport::Text(p.Description), longDescription);
  EXPECT_EQ(sp.CurrentQuantity(), "Сила");
  EXPECT_EQ(sp.CurrentUnit(), "Н");
  // The mode cannot be read from its present place: bytes 84..87 of the old record hold the force
  // flag and the first three letters of the description.
  EXPECT_EQ(sp.CurrentUnitMode(), 1);

  const PassportImage back = SerializeSensorPassport(p);
  EXPECT_EQ(Slice(back, 0, 83), Bytes(image.begin(), image.begin() + 83));
  // Byte 83 must be cleared, since its flag has moved to 88. Then come unit mode 1 in four bytes
  // and the two flags.
  EXPECT_EQ(Slice(back, 83, 7), (Bytes{0, 1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(back[120], 0);  // description terminated after its 30 characters
  EXPECT_EQ(Slice(back, 150, 5), (Bytes{0xD1, 0xE8, 0xEB, 0xE0, 0x00}));  // "Сила"
  EXPECT_EQ(Slice(back, 190, 2), (Bytes{0xCD, 0x00}));                    // "Н"
}

TEST_F(SensorParamsTest, FileOfUnexpectedSizeIsRefusedAndChangesNothing) {
  WriteBytes(folder / "good.p", FullImage(1, "A"));
  CSensorParams sp(folder);
  SensorPassport kept;
  ASSERT_TRUE(sp.ReadPassport("good.p", kept));
  const Bytes full = FullImage(2, "B");
  // The sizes lie just below and above 88, 156 and 212, with a few far from them. 424 is exactly
  // two full records, which is still not a passport.
  for (size_t size : {0u, 1u, 60u, 87u, 89u, 100u, 155u, 157u, 211u, 213u, 424u}) {
    // The source image has only 212 bytes, so the copy is limited to that, and the resize below
    // pads the sizes 213 and 424.
    Bytes image(full.begin(), full.begin() + std::min(size, full.size()));
    image.resize(size, 0x41);
    WriteBytes(folder / "odd.p", image);
    // Starting from a filled passport shows that a refused read leaves the caller's record
    // untouched. An empty one could not tell "unchanged" from "cleared".
    SensorPassport p = kept;
    EXPECT_FALSE(sp.ReadPassport("odd.p", p)) << size;
    EXPECT_EQ(p, kept) << size;
    EXPECT_EQ(sp.CurrentUnit(), "кН") << size;  // still the texts of good.p
    // The search skips it as well, although its first bytes carry the serial number.
    SensorPassport found;
    EXPECT_EQ(sp.FindPassport(2, found), -1) << size;
  }
  EXPECT_FALSE(sp.ReadPassport("missing.p", kept));
}

// Both x.p and y.p exist and hold complete passports, so a read can fail only because of the name.
// The backslash counts as a separator on every platform, and "a..p" is refused although it would
// stay inside the folder.
TEST_F(SensorParamsTest, NamesThatLeaveTheFolderAreRefused) {
  WriteBytes(tmp.path() / "x.p", FullImage(3, "X"));
  fs::create_directories(folder / "sub");
  WriteBytes(folder / "sub" / "y.p", FullImage(4, "Y"));
  CSensorParams sp(folder);
  for (const char* name : {"../x.p", "sub/y.p", "sub\\y.p", "..", ".", "", "/etc/passwd", "a..p", "x\n.p"}) {
    SensorPassport p;
    EXPECT_FALSE(sp.ReadPassport(name, p)) << name;
  }
  // The file holds one whole 212-byte record, so a count of 0 means that the name was refused, not
  // that the content was unusable.
  EXPECT_EQ(sp.LoadCatalogue("../x.p"), 0u);
}

TEST_F(SensorParamsTest, WrittenNamesStayInTheFolder) {
  struct Case {
    std::string model;
    float range;
    int32_t serial;
    char separator;
    std::string expected;
  };
  // A pair of dots and each slash or backslash turn into underscores, one per character:
  // "../../ev" gives six of them. Pairs are taken from the left, so in "x..." the first two dots
  // are replaced and the third, now single, stays. The decimal separator affects the range only,
  // never the dot of the extension.
  const Case cases[] = {
      {"ДКМ", 1000.0f, 12345, '.', "ДКМ-1000 12345.p"},
      {"ДКМ", 0.5f, 12345, '.', "ДКМ-0.5 12345.p"},
      {"ДКМ", 0.5f, 12345, ',', "ДКМ-0,5 12345.p"},
      {"T", 0.1f, 7, '.', "T-0.1 7.p"},
      {"T", 1.0f, 7, ',', "T-1 7.p"},
      {"../../ev", 1000.0f, 5, '.', "______ev-1000 5.p"},
      {"a/b\\c", 10.0f, 6, '.', "a_b_c-10 6.p"},
      {"x...", 10.0f, 8, '.', "x__.-10 8.p"},
  };
  // The format settings are shared by the whole process, so the separator is put back after the
  // loop. The checks inside are EXPECT and not ASSERT, so a failed one does not skip that.
  const char savedSeparator = UserFormatSettings().decimalSeparator;
  for (const Case& c : cases) {
    SensorPassport p;
    CSensorParams::MakeDefaultPassport(p);
    SensorPassport::SetText(p.ModelName, c.model);
    p.NominalRange = c.range;
    p.SerialNumber = c.serial;
    UserFormatSettings().decimalSeparator = c.separator;
    EXPECT_EQ(PassportFileName(p), c.expected) << c.model;
    EXPECT_TRUE(IsPlainFileName(PassportFileName(p))) << c.model;
  }
  UserFormatSettings().decimalSeparator = savedSeparator;

  SensorPassport hostile;
  CSensorParams::MakeDefaultPassport(hostile);
  SensorPassport::SetText(hostile.ModelName, "../../ev");
  hostile.SerialNumber = 5;
  CSensorParams sp(folder);
  ASSERT_TRUE(sp.WritePassport(hostile));
  EXPECT_TRUE(fs::exists(folder / "______ev-1000 5.p"));
  // Nothing appeared outside the folder.
  std::vector<std::string> outside;
  // The temporary root may contain nothing but the program folder after the write.
  for (const auto& e : fs::directory_iterator(tmp.path())) outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"prog"});
  SensorPassport back;
  // A successful search returns the serial number itself, and a failed one returns -1.
  EXPECT_EQ(sp.FindPassport(5, back), 5);
  EXPECT_EQ(back, hostile);
}

// The length alone decides the record size, with 88 tried in preference to 212: 4664 is both 53 *
// 88 and 22 * 212 and must give 53 records. A length divisible by neither gives an empty
// catalogue. With 110 records the last one kept is number 99, serial 1099.
TEST_F(SensorParamsTest, CatalogueRecordSizeComesFromTheFileLength) {
  struct Case {
    size_t length;
    uint32_t expected;
    size_t recordSize;
  };
  const Case cases[] = {
      {4664, 53, 88},                              // divisible by 88 and by 212: 88-byte records
      {3 * 212, 3, 212},     {110 * 88, 100, 88},  // the slots end at 100
      {120 * 212, 100, 212}, {100, 0, 0},         {0, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes file(c.length, 0);
    // A record size of 0 marks the cases without records. It is tested first because the division
    // would otherwise be by zero.
    for (size_t i = 0; c.recordSize && i < c.length / c.recordSize; ++i) {
      Put32(file, i * c.recordSize, static_cast<uint32_t>(1000 + i));
    }
    WriteBytes(folder / "SENSORS.DAT", file);  // from a Windows machine
    CSensorParams sp(folder);
    EXPECT_EQ(sp.CatalogueCount(), c.expected) << c.length;
    if (c.expected > 0) {
      const SensorPassport& last = sp.CatalogueRecord(c.expected - 1);
      EXPECT_EQ(last.SerialNumber, static_cast<int32_t>(1000 + c.expected - 1)) << c.length;
      // An 88-byte record reads like an 88-byte passport.
      EXPECT_EQ(SensorPassport::Text(last.Unit), c.recordSize == 88 ? "Нм" : "") << c.length;
    }
    // Removed so that the object created after the loop finds no catalogue at all.
    fs::remove(folder / "SENSORS.DAT");
  }
  CSensorParams none(folder);
  EXPECT_EQ(none.CatalogueCount(), 0u);
}

// The wanted serial number is in the last record, so a search that stops early fails. The match is
// also saved as a passport file named from model, range and serial number: "Т-503", 250 and 503.
TEST_F(SensorParamsTest, CatalogueIsSearchedInFullAndItsPassportWrittenBeside) {
  Bytes catalogue;
  for (int32_t serial : {501, 502, 503}) {
    Bytes record = FullImage(serial, "Т-" + std::to_string(serial));
    catalogue.insert(catalogue.end(), record.begin(), record.end());
  }
  WriteBytes(folder / "sensors.dat", catalogue);
  CSensorParams sp(folder);
  ASSERT_EQ(sp.CatalogueCount(), 3u);

  SensorPassport p;
  EXPECT_TRUE(sp.GetSensorParams(503, p));
  EXPECT_EQ(p.SerialNumber, 503);
  EXPECT_EQ(SensorPassport::Text(p.ModelName), "Т-503");
  EXPECT_TRUE(fs::exists(folder / "Т-503-250 503.p"));
  EXPECT_EQ(sp.CurrentUnit(), "кН");
  EXPECT_FALSE(sp.SavePassportFromCatalogue(504));
}

// The passport file and the catalogue carry the same serial number with different model names, so
// the name tells which source won. Serial 1234 can be decoded from its digits as well, so the
// first result also shows that stored data goes before decoding. The file of wrong size must not
// end the search.
TEST_F(SensorParamsTest, SearchOrderFileThenCatalogueThenSerialThenDefault) {
  Bytes catalogue = FullImage(1234, "CAT");
  WriteBytes(folder / "sensors.dat", catalogue);
  WriteBytes(folder / "a_short.p", Bytes(100, 0));              // wrong size: skipped
  WriteBytes(folder / "FROM-FILE.P", FullImage(1234, "FILE"));  // upper-case extension
  CSensorParams sp(folder);

  SensorPassport p;
  EXPECT_TRUE(sp.GetSensorParams(1234, p));
  EXPECT_EQ(SensorPassport::Text(p.ModelName), "FILE");

  EXPECT_TRUE(sp.GetSensorParams(1990, p));  // 01990: decoded
  EXPECT_EQ(p.SerialNumber, 1990);
  EXPECT_EQ(p.Field28, 10000u);

  // False does not mean an empty result: the passport is filled with the defaults and the
  // requested serial number.
  EXPECT_FALSE(sp.GetSensorParams(39999, p));  // first digit 3: not decodable
  SensorPassport expected;
  CSensorParams::MakeDefaultPassport(expected);
  expected.SerialNumber = 39999;
  EXPECT_EQ(p, expected);
}

TEST(SensorPassport, DefaultPassportImage) {
  SensorPassport p;
  CSensorParams::MakeDefaultPassport(p);
  const PassportImage image = SerializeSensorPassport(p);
  EXPECT_EQ(Slice(image, 0, 24),
            (Bytes{0,   0,   0,   0,   0x00, 0x00, 0x7A, 0x44, 0xFD, 0x0E, 0, 0,  // 0, 1000.0, 3837
                   'U', 'n', 'k', 'n', 'o',  'w',  'n',  0,    0,    0,    0, 0}));
  EXPECT_EQ(Slice(image, 24, 20),
            (Bytes{0,    0,    0,    0,    0,    0,    0,    0,   0xCD, 0xCC, 0xCC, 0x3D,  // 0, 0, 0.1
                   0x05, 0x70, 0x85, 0x3E, 0x05, 0x70, 0x85, 0x3E}));                      // 1000 / 3837
  EXPECT_EQ(Slice(image, 60, 28),
            (Bytes{0xCD, 0xAF, 0xE6, 0x39, 0,    0,    0,    0,                    // 0.00044, 0
                   0x00, 0x00, 0xA0, 0x41, 0x00, 0x00, 0xA0, 0x41,                 // 20.0, 20.0
                   1,    0,    0,    0,    0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}));  // 1, 2.0, 0
  // The unit mode field ends at 87, so this covers both flags and the three texts up to byte 211.
  EXPECT_EQ(Slice(image, 88, 124), Bytes(124, 0));
}

// The number is read as five digits with leading zeros: 1234 is 01234, so its first digit counts
// as zero, and its last two digits are 34. The scale follows from the decoded range, for example
// 150 / 3837.
TEST(SensorPassport, DecodedFromTheSerialNumber) {
  struct Case {
    int32_t serial;
    const char* model;
    float range;
    uint32_t multiplier;
    float field80;
    const char* description;
    const char* unit;
    uint32_t unitMode;
    uint8_t firstDigitZero, force;
  };
  const Case cases[] = {
      {1234, kModelTorqueD1_0, 150.0f, 1, 2.0f, "Датчик крутящего момента", "Нм", 1, 1, 0},
      {3570, kModelForceD1_0, 30000.0f, 1, 8.0f, "Датчик силы", "kН", 2, 1, 1},
      {18990, kModelD1_1, 0.8f, 1, 16.0f, "Датчик крутящего момента", "mНм", 0, 0, 0},
      {25160, kModelD1_2, 100.0f, 20, 8.0f, "Датчик крутящего момента", "Нм", 1, 0, 0},
      {7910, kModelTorqueD1_0, 80000.0f, 20, 2.0f, "Датчик крутящего момента", "kНм", 2, 1, 0},
  };
  for (const Case& c : cases) {
    SerialDescription d;
    ASSERT_TRUE(CSensorParams::DecodeSerialNumber(c.serial, d)) << c.serial;
    SensorPassport p;
    CSensorParams::BuildPassportFromSerial(p, d);
    EXPECT_EQ(p.SerialNumber, c.serial);
    EXPECT_EQ(SensorPassport::Text(p.ModelName), c.model) << c.serial;
    EXPECT_FLOAT_EQ(p.NominalRange, c.range) << c.serial;
    EXPECT_FLOAT_EQ(p.Scale36, c.range / 3837) << c.serial;
    EXPECT_EQ(p.LastTwoDigits, static_cast<uint32_t>(c.serial % 100)) << c.serial;
    EXPECT_EQ(p.RangeMultiplier, c.multiplier) << c.serial;
    EXPECT_EQ(p.Field80, c.field80) << c.serial;
    EXPECT_EQ(SensorPassport::Text(p.Description), c.description) << c.serial;
    EXPECT_EQ(SensorPassport::Text(p.Unit), c.unit) << c.serial;
    EXPECT_EQ(p.UnitMode, c.unitMode) << c.serial;
    EXPECT_EQ(p.FirstDigitZero, c.firstDigitZero) << c.serial;
    EXPECT_EQ(p.ForceTransducer, c.force) << c.serial;
  }
  // A first digit of 3 or 9, a negative number and a number of six digits are refused, and so are
  // two numbers whose first digit alone would be accepted.
  for (int32_t serial : {30000, 99999, 10010, 25009, -5, 100000}) {
    SerialDescription d;
    EXPECT_FALSE(CSensorParams::DecodeSerialNumber(serial, d)) << serial;
  }
}

}  // namespace
