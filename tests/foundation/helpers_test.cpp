// CRC, number helpers, event kinds and most-recently-used lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/crc.h"
#include "foundation/dropdown_service.h"
#include "foundation/event_kind.h"
#include "foundation/numbers.h"
#include "tests/support/temp_env.h"

namespace {

// Takes int so that frames can be written as plain numbers; each value keeps its low eight bits.
std::vector<uint8_t> FrameBytes(std::initializer_list<int> v) {
  return std::vector<uint8_t>(v.begin(), v.end());
}

TEST(Crc, GoldenValuesInBothByteOrders) {
  struct Case {
    std::vector<uint8_t> data;
    uint8_t lo, hi;
  };
  const std::string check = "123456789";
  // The check text has the CRC 0x4B37, stored here as low byte 0x37 and high byte 0x4B. Empty data
  // leaves the starting value 0xFFFF unchanged.
  const Case cases[] = {
      {std::vector<uint8_t>(check.begin(), check.end()), 0x37, 0x4B},
      {{}, 0xFF, 0xFF},
      // MODBUS RTU frames as they go on the line: read 10 holding registers from address 1, and
      // the read request of the MODBUS serial-line guide (slave 0x11).
      {FrameBytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xC5, 0xCD},
      {FrameBytes({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}), 0x76, 0x87},
  };
  // The three functions must agree on one result: CrcModbus stores the low byte first,
  // CrcModbusHiLo the high byte first, and CrcModbusValue returns both as one number.
  for (const Case& c : cases) {
    uint8_t lohi[2], hilo[2];
    CrcModbus(c.data.data(), static_cast<int16_t>(c.data.size()), lohi);
    CrcModbusHiLo(c.data.data(), static_cast<int16_t>(c.data.size()), hilo);
    EXPECT_EQ(lohi[0], c.lo);
    EXPECT_EQ(lohi[1], c.hi);
    EXPECT_EQ(hilo[0], c.hi);
    EXPECT_EQ(hilo[1], c.lo);
    EXPECT_EQ(CrcModbusValue(c.data.data(), c.data.size()), c.lo | (c.hi << 8));
  }
}

// Running the CRC on over its own two bytes, low byte first, cancels it to 0. A received frame can
// thus be checked in one pass, without splitting off its end.
TEST(Crc, FrameWithItsCrcChecksToZero) {
  std::vector<uint8_t> frame = FrameBytes({0x01, 0x04, 0x02, 0xFF, 0xFF});
  uint8_t crc[2];
  CrcModbus(frame.data(), static_cast<int16_t>(frame.size()), crc);
  frame.push_back(crc[0]);
  frame.push_back(crc[1]);
  EXPECT_EQ(CrcModbusValue(frame.data(), frame.size()), 0);
}

TEST(Crc, FrameCheckNeedsThreeBytesAndTheCrcLowByteFirst) {
  // The CRC of 01 00 00 is 0x0020, so a valid frame ends in 20 00. The swapped form holds the same
  // bytes and must still fail.
  const uint8_t good[] = {0x01, 0x00, 0x00, 0x20, 0x00};
  const uint8_t swapped[] = {0x01, 0x00, 0x00, 0x00, 0x20};
  const uint8_t twoBytes[] = {0xFF, 0xFF};  // would check to zero if it were a CRC alone
  EXPECT_TRUE(CrcModbusFrameOk(good, sizeof good));
  EXPECT_FALSE(CrcModbusFrameOk(swapped, sizeof swapped));
  EXPECT_FALSE(CrcModbusFrameOk(twoBytes, sizeof twoBytes));
  EXPECT_FALSE(CrcModbusFrameOk(good, 0));
}

TEST(Crc, MatchesABitwiseReferenceAtEveryLength) {
  std::vector<uint8_t> data(300);
  uint32_t seed = 12345;
  // A fixed seed gives the same bytes on each run, so a failing length can be reproduced. The
  // unsigned arithmetic wraps by definition, and bits 16 to 23 become the byte.
  for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  // Starts at 0 to cover the bare starting value and goes past 256, where a length kept in one
  // byte would show.
  for (size_t n = 0; n <= data.size(); ++n) {
    uint16_t ref = 0xFFFF;
    for (size_t k = 0; k < n; ++k) {
      // Works one bit at a time from the low end: 0xA001 is the polynomial 0x8005 with its bits
      // reversed, which goes with shifting right.
      ref ^= data[k];
      for (int bit = 0; bit < 8; ++bit)
        ref = (ref & 1) ? static_cast<uint16_t>((ref >> 1) ^ 0xA001) : ref >> 1;
    }
    ASSERT_EQ(CrcModbusValue(data.data(), n), ref) << "length " << n;
  }
}

// The separator is a setting shared by the process. It is saved when the fixture is constructed,
// before a test can change it, and put back afterwards so that later tests are not affected.
class WithSeparator : public ::testing::Test {
 protected:
  void TearDown() override { UserFormatSettings().decimalSeparator = saved_; }
  void Use(char sep) { UserFormatSettings().decimalSeparator = sep; }
  char saved_ = UserFormatSettings().decimalSeparator;
};

TEST_F(WithSeparator, StrToDoubleAnyPointTable) {
  struct Case {
    char separator;
    const char* text;
    int32_t result;
    double value;
  };
  // With ',' as the separator both the comma and the point are read; with '.' only the point is.
  // So "3,5" gives 3.5 in the first case and -1 in the second.
  const Case cases[] = {
      {',', "3.5", 0, 3.5}, {',', "3,5", 0, 3.5}, {',', "1.2.3", -1, 0}, {',', "-0,25", 0, -0.25},
      {'.', "3.5", 0, 3.5}, {'.', "3,5", -1, 0},  {'.', " 42 ", 0, 42},  {'.', "1e3", 0, 1000},
      {'.', "", -1, 0},     {'.', "abc", -1, 0},  {'.', ".5", 0, 0.5},   {'.', "5.", 0, 5},
      {'.', "+7", 0, 7},    {'.', "1e", -1, 0},   {'.', "nan", -1, 0},   {',', "12,5,", -1, 0},
  };
  for (const Case& c : cases) {
    Use(c.separator);
    double out = -99;
    EXPECT_EQ(StrToDoubleAnyPoint(c.text, out), c.result) << c.separator << " \"" << c.text << "\"";
    EXPECT_DOUBLE_EQ(out, c.result == 0 ? c.value : -99) << "failure leaves the value untouched";
  }
}

TEST_F(WithSeparator, FixedFormattersTable) {
  Use('.');
  // The second argument is a power of ten: -2 keeps two decimals and 1 rounds to tens, so 12.3
  // becomes "10". The flag asks for one digit more, which turns "1.23" into "1.235".
  EXPECT_EQ(FloatToStrRounded(1.23456f, -2, false), "1.23");
  EXPECT_EQ(FloatToStrRounded(1.23456f, -2, true), "1.235");
  EXPECT_EQ(FloatToStrRounded(1.23456f, 1, false), "0");
  EXPECT_EQ(FloatToStrRounded(12.3f, 1, false), "10");
  EXPECT_EQ(FloatToStrDigits(2.996f, -2, false), "3.00")
      << "the formatter rounds; the value is not rounded first";
  // A negative value that rounds to zero loses its minus sign.
  EXPECT_EQ(FloatToStrDigits(-0.001f, -2, false), "0.00");
  EXPECT_EQ(DoubleToStrRounded(2.123456789012, -6, false), "2.123457");
  EXPECT_EQ(DoubleToStr3(0.12345), "0.123");
  EXPECT_EQ(DoubleToStr3(-0.9999), "-1.000");
  EXPECT_EQ(FloatToStrDigits(1234567.0f, -2, false), "1234567.00") << "seven significant digits, zeros after";
  // Seven significant digits give 123456.8, and zeros fill the rest of the three decimals.
  EXPECT_EQ(FloatToStrDigits(123456.789f, -3, false), "123456.800");

  Use(',');
  EXPECT_EQ(FloatToStrRounded(1.23456f, -2, false), "1,23") << "the user's decimal separator";
  EXPECT_EQ(DoubleToStr3(0.5), "0,500");
}

TEST_F(WithSeparator, FloatToStrAutoTable) {
  Use('.');
  // In these cases the unrounded tenths decide the form: 12.05 has none and prints as "12", while
  // 12.96 has nine, so it gets one decimal and rounds to "13.0".
  const std::pair<float, const char*> cases[] = {
      {12.05f, "12"}, {12.5f, "12.5"}, {12.96f, "13.0"}, {-3.04f, "-3"}, {0.1f, "0.1"}, {0.0f, "0"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(FloatToStrAuto(value), text) << value;
  EXPECT_EQ(FloatToStrAuto(NAN), "NAN");
}

TEST(Numbers, RoundToDigitsAndBankersRounding) {
  EXPECT_FLOAT_EQ(RoundToDigits(1.23456f, -2, false), 1.23f);
  EXPECT_FLOAT_EQ(RoundToDigits(1.23456f, -2, true), 1.235f);
  EXPECT_FLOAT_EQ(RoundToDigits(17.0f, 1, false), 20.0f);
  // Halves go to the even neighbour: 2.5 falls to 2 and 3.5 rises to 4. These values are exact in
  // binary, so they are true ties.
  EXPECT_DOUBLE_EQ(RoundTo(2.5, 0), 2.0);
  EXPECT_DOUBLE_EQ(RoundTo(3.5, 0), 4.0);
  EXPECT_DOUBLE_EQ(RoundTo(-2.5, 0), -2.0);
}

TEST(Numbers, DoubleFormsOfDigitsHelpers) {
  // A time of two hours keeps its tenths of a millisecond, which a 32-bit float would lose.
  EXPECT_DOUBLE_EQ(RoundToDigitsDouble(7200.12346, -4, false), 7200.1235);
  EXPECT_DOUBLE_EQ(RoundToDigitsDouble(1.23456, -2, true), 1.235);
  EXPECT_EQ(DoubleToStrDigits(7200.12345678, -4, false), "7200.1235");
  EXPECT_EQ(DoubleToStrDigits(12.5, -4, false), "12.5000");
  EXPECT_EQ(DoubleToStrDigits(-0.00001, -4, false), "0.0000");
  // The flag raises one decimal to two, so 2.25 stays whole.
  EXPECT_EQ(DoubleToStrDigits(2.25, -1, true), "2.25");
}

TEST(Numbers, HexIdToBytesTable) {
  struct Case {
    const char* text;
    size_t capacity;
    int32_t result;
    std::vector<uint8_t> bytes;
  };
  // Digits pair up from the left and an odd last one makes a byte alone: "0A1b2" gives 0A, 1B, 02.
  // A pair with one bad character still counts as a byte, so "5G" gives 05 and "G5" gives 00.
  const Case cases[] = {
      {"0A1b2", 7, 3, FrameBytes({0x0A, 0x1B, 0x02})},
      {"5G", 7, 1, FrameBytes({0x05})},
      {"G5", 7, 1, FrameBytes({0x00})},
      {"", 7, 0, {}},
      {"FFEE01", 3, 3, FrameBytes({0xFF, 0xEE, 0x01})},
      {"FFEE011", 3, -1, {}},  // more digits than the identity field holds: refused
      {"00112233445566778899AABB", 7, -1, {}},
  };
  for (const Case& c : cases) {
    // The filler shows which bytes were left untouched.
    std::vector<uint8_t> out(c.capacity, 0xCC);
    EXPECT_EQ(HexIdToBytes(c.text, out), c.result) << c.text;
    if (c.result >= 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.result), c.bytes) << c.text;
      for (size_t k = c.result; k < out.size(); ++k)
        EXPECT_EQ(out[k], 0xCC) << "nothing written past the digits";
    } else {
      EXPECT_EQ(out, std::vector<uint8_t>(c.capacity, 0xCC)) << "a refused text stores nothing";
    }
  }
}

TEST(EventKind, Table) {
  // Types outside the known ones give 0, including 14, a gap inside the range, and 0xFFFFFFFF,
  // which would be -1 if read as signed.
  const std::pair<uint32_t, int32_t> cases[] = {
      {10, 2}, {13, 2}, {16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 2},          {11, 1},
      {12, 1}, {15, 1}, {17, 1}, {19, 1}, {21, 1}, {23, 1}, {25, 5},          {26, 5},
      {27, 5}, {28, 5}, {14, 0}, {29, 0}, {9, 0},  {0, 0},  {0xFFFFFFFFu, 0},
  };
  for (auto [type, kind] : cases) EXPECT_EQ(GetEventKind(type), kind) << type;
}

// The service works on the caller's list, so tests read the outcome straight from list. The
// History folder does not exist at first, and saving has to cope with that.
class Dropdown : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return dir.path() / "History" / "FindFileList.txt"; }
  testsupport::TempDir dir;
  std::vector<std::string> list;
};

TEST_F(Dropdown, AddItemKeepsFiveMostRecent) {
  struct Case {
    std::vector<std::string> before;
    std::string add;
    std::vector<std::string> after;
  };
  // A new entry goes to the front and pushes out the fifth; a repeated one just moves. With seven
  // entries "e" gives way while "f" and "g" stay, so the list keeps its length.
  const Case cases[] = {
      {{"a", "b", "c", "d", "e"}, "f", {"f", "a", "b", "c", "d"}},
      {{"a", "b", "c", "d", "e"}, "c", {"c", "a", "b", "d", "e"}},
      {{"a", "b"}, "C", {"C", "a", "b"}},  // case-sensitive
      {{"a", "b", "c", "d", "e", "f", "g"}, "new", {"new", "a", "b", "c", "d", "f", "g"}},
  };
  for (const Case& c : cases) {
    list = c.before;
    TDropdownService service(File(), list);
    ASSERT_EQ(service.AddItem(c.add), 0);
    EXPECT_EQ(list, c.after);
    std::vector<std::string> reloaded;
    // Reads the file into a second list, so the comparison covers what was stored and not what is
    // in memory.
    TDropdownService(File(), reloaded).Load("0");
    EXPECT_EQ(reloaded, c.after) << "saved whole";
  }
}

TEST_F(Dropdown, EmptyTextChangesNothingAndWritesNoFile) {
  list = {"a"};
  TDropdownService service(File(), list);
  EXPECT_EQ(service.AddItem(""), 0);
  EXPECT_EQ(list, std::vector<std::string>{"a"});
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(Dropdown, LoadDefaultsAndSevenLineFile) {
  TDropdownService service(File(), list);
  // Without a file, Load falls back on its argument as the single entry; "0" stands for no entry.
  service.Load("0");
  EXPECT_TRUE(list.empty());
  service.Load("/home/user/Archive");
  EXPECT_EQ(list, std::vector<std::string>{"/home/user/Archive"});

  testsupport::WriteFile(File(), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
  service.Load("x");
  EXPECT_EQ(list.size(), 7u);
  service.AddItem("8");
  EXPECT_EQ(list, (std::vector<std::string>{"8", "1", "2", "3", "4", "6", "7"}));
}

TEST_F(Dropdown, FileIsWindows1251AndBadBytesDoNotCrash) {
  list = {};
  TDropdownService service(File(), list);
  service.AddItem("Испытание");
  EXPECT_EQ(testsupport::ReadFile(File()), "\xC8\xF1\xEF\xFB\xF2\xE0\xED\xE8\xE5\r\n");

  // Puts every byte value between two good lines, including NUL, CR and LF.
  std::string junk = "ok\n";
  for (int b = 0; b < 256; ++b) junk.push_back(static_cast<char>(b));
  junk += "\nlast";
  testsupport::WriteFile(File(), junk);
  EXPECT_EQ(service.Load("0"), 0);
  // The line feed among the bytes splits the junk, so only a minimum is required; the good lines
  // must survive at both ends.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.front(), "ok");
  EXPECT_EQ(list.back(), "last");
}

TEST_F(Dropdown, UnwritableFileReportsFailure) {
  list = {};
  // A folder at this path makes opening fail for any user, while file permissions would not stop
  // root.
  std::filesystem::create_directories(File());  // a folder where the file should be
  TDropdownService service(File(), list);
  EXPECT_EQ(service.AddItem("x"), -1);
}

}  // namespace
