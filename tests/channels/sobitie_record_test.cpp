// SobitieRecord (the AdapterEvents record) and the event-type table.
#include "channels/recording/sobitie_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "foundation/event_kind.h"

namespace {

// The expected image is built by hand, byte by byte, so a mistake shared by SerializeSobitieRecord
// and ParseSobitieRecord cannot hide. The parsed copy is compared afterwards.
TEST(SobitieRecordTest, GoldenImage) {
  SobitieRecord r;
  r.TimeSob = 12.5;
  r.TSobitia = 17;
  r.NSobitia = 0x0102;
  r.SetShortText("[12.50s] ");
  r.SetText("Декодер");
  const SobitieRecordImage image = SerializeSobitieRecord(r);

  // Starting from zeros makes the test strict about bytes not set below: the gap at 8 to 11 and
  // the tails behind both texts must be zero in the image too.
  std::vector<uint8_t> g(kSobitieRecordSize, 0);
  const uint64_t bits = std::bit_cast<uint64_t>(12.5);
  // The double goes in lowest byte first whatever the host's byte order. 12.5 has the bits
  // 0x4029000000000000, so g[6] is 0x29, g[7] is 0x40 and the six bytes before them are 0.
  for (int i = 0; i < 8; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  g[12] = 17;
  // Two different bytes show the order: 0x0102 puts 0x02 at 16 and 0x01 at 17.
  g[16] = 0x02;
  g[17] = 0x01;
  const char shortText[] = "[12.50s] ";
  // Nine characters are copied without their terminator; g[29] is already zero.
  std::copy(shortText, shortText + 9, g.begin() + 20);
  // One CP1251 byte per letter: seven bytes here, while the same word takes fourteen in UTF-8.
  const std::vector<uint8_t> text = {0xC4, 0xE5, 0xEA, 0xEE, 0xE4, 0xE5, 0xF0};
  std::copy(text.begin(), text.end(), g.begin() + 40);
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), g);

  SobitieRecord read;
  ASSERT_TRUE(ParseSobitieRecord(image, read));
  EXPECT_EQ(read.TimeSob, 12.5);
  EXPECT_EQ(read.TSobitia, 17);
  EXPECT_EQ(read.NSobitia, 0x0102);
  EXPECT_EQ(read.ShortTextUtf8(), "[12.50s] ");
  EXPECT_EQ(read.TextUtf8(), "Декодер");
  // One byte short of the record must be refused.
  EXPECT_FALSE(ParseSobitieRecord(std::span<const uint8_t>(image.data(), 139), read));
}

TEST(SobitieRecordTest, TextsAreCutTo19And99Characters) {
  SobitieRecord r;
  r.SetShortText(std::string(30, 's'));
  r.SetText(std::string(150, 't'));
  EXPECT_EQ(r.ShortTextUtf8(), std::string(19, 's'));
  EXPECT_EQ(r.TextUtf8(), std::string(99, 't'));
  const SobitieRecordImage image = SerializeSobitieRecord(r);
  // The short text fills bytes 20 to 39 and the text 40 to 139. Each keeps its last byte for the
  // terminator, hence 19 and 99 characters.
  EXPECT_EQ(image[39], 0);
  EXPECT_EQ(image[139], 0);
}

TEST(SobitieRecordTest, EventTypeTable) {
  struct Case {
    int32_t type;
    const char* name;
    TColor colour;
    int32_t kind;
  };
  const Case cases[] = {
      {10, "Start", clLime, 2},   {11, "Stop", clLime, 1},      {12, "Pause", clYellow, 1},
      {13, "Resume", clAqua, 2},  {14, "Click", clGreen, 0},    {15, "TrOFF", clRed, 1},
      {16, "TrON", clGreen, 2},   {17, "DecOFF", clRed, 1},     {18, "DecON", clGreen, 2},
      {19, "ServDisc", clRed, 1}, {20, "ServConn", clGreen, 2}, {21, "LineOFF", clRed, 1},
      {22, "LineON", clGreen, 2}, {23, "SensorOFF", clRed, 1},  {24, "SensorON", clGreen, 2},
      {25, "Begin", clBlue, 5},   {26, "End", clBlue, 5},       {27, "FRStart", clBlue, 5},
      {28, "FREnd", clBlue, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EventTypeName(c.type), c.name);
    EXPECT_EQ(EventTypeColour(c.type), c.colour);
    EXPECT_EQ(GetEventKind(static_cast<uint32_t>(c.type)), c.kind);
  }
  // Red sits in the lowest byte and blue in the highest. Swapping them would turn clYellow into
  // clAqua and draw the blue marks red.
  EXPECT_EQ(clYellow, 0x00FFFFu);
  EXPECT_EQ(clAqua, 0xFFFF00u);
  EXPECT_EQ(clBlue, 0xFF0000u);
  // 9 and 29 lie just outside the table's 10 to 28. The lookup gives null there, while
  // EventTypeName turns it into an empty text.
  EXPECT_EQ(FindEventType(9), nullptr);
  EXPECT_EQ(FindEventType(29), nullptr);
  EXPECT_EQ(EventTypeName(29), "");
}

// The channel's own events for a stretch without samples against a user's mark, all of type 14:
// the short text tells them apart; a recording made before kept only the text "Data gap" or "Data
// loss". The stored bytes stay those of type 14, which every reader of the file knows.
TEST(SobitieRecordTest, GapsAndLossesAreToldApartFromUserMarks) {
  struct Case {
    const char* what;
    int32_t type;
    const char* shortText;
    const char* text;
    DataStretch stretch;
    const char* name;
    TColor colour;
    uint8_t style;
  };
  // For type 14 the short text decides first. The long text counts only when it equals "Data gap"
  // or "Data loss", so "Data gap here" stays a click, and so does the Russian gap text behind a
  // time stamp. Type 17 ignores both texts.
  const Case cases[] = {
      {"a gap", 14, "Data gap", "Пропуск в данных 0.350 с", DataStretch::Gap, "DataGap", clRed, 0},
      {"a gap without its length", 14, "Data gap", "Пропуск в данных", DataStretch::Gap, "DataGap", clRed, 0},
      {"a loss of the device's buffer", 14, "Data loss", "Data loss", DataStretch::Loss, "DataLoss", clRed,
       0},
      {"a gap of a recording made before", 14, "[3.00s] ", "Data gap", DataStretch::Gap, "DataGap", clRed, 0},
      {"a loss of a recording made before", 14, "[3.00s] ", "Data loss", DataStretch::Loss, "DataLoss", clRed,
       0},
      {"a user's mark", 14, "[3.00s] ", "Пропуск в данных 0.350 с", DataStretch::None, "Click", clGreen, 2},
      {"a user's mark naming a gap", 14, "[3.00s] ", "Data gap here", DataStretch::None, "Click", clGreen, 2},
      {"a control button", 14, "[3.00s] ", "Button pressed", DataStretch::None, "Click", clGreen, 2},
      {"another type with the short text", 17, "Data gap", "Data gap", DataStretch::None, "DecOFF", clRed, 0},
      {"a measuring mark", 25, "[3.00s] ", "Начало измерений", DataStretch::None, "Begin", clBlue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SobitieRecord r;
    r.TSobitia = c.type;
    r.SetShortText(c.shortText);
    r.SetText(c.text);
    SobitieRecord read;
    // Classifying the parsed copy shows that the stored bytes alone are enough to tell the rows
    // apart.
    ASSERT_TRUE(ParseSobitieRecord(SerializeSobitieRecord(r), read));
    EXPECT_EQ(read.TSobitia, c.type);
    EXPECT_EQ(DataStretchOf(read), c.stretch);
    EXPECT_EQ(EventName(read), c.name);
    EXPECT_EQ(EventColour(read), c.colour);
    EXPECT_EQ(EventMarkerStyle(read), c.style);
  }
  // Lengths are written with three decimals, 0.35 as 0.350. A length of 0 means unknown and drops
  // the number from the protocol text.
  EXPECT_EQ(DataGapEventText(0.35), "Пропуск в данных 0.350 с");
  EXPECT_EQ(DataGapProtocolText(1.25), "Пропуск в данных: нет отсчетов 1.250 с");
  EXPECT_EQ(DataGapProtocolText(0), "Пропуск в данных: нет отсчетов");
}

}  // namespace
