// SobitieRecord (the AdapterEvents record) and the event-type table.
#include "channels/recording/sobitie_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "foundation/event_kind.h"

namespace {

TEST(SobitieRecordTest, GoldenImage) {
  SobitieRecord r;
  r.TimeSob = 12.5;
  r.TSobitia = 17;
  r.NSobitia = 0x0102;
  r.SetShortText("[12.50s] ");
  r.SetText("Декодер");
  const SobitieRecordImage image = SerializeSobitieRecord(r);

  std::vector<uint8_t> g(kSobitieRecordSize, 0);
  const uint64_t bits = std::bit_cast<uint64_t>(12.5);
  for (int i = 0; i < 8; ++i) g[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  g[12] = 17;
  g[16] = 0x02;
  g[17] = 0x01;
  const char shortText[] = "[12.50s] ";
  std::copy(shortText, shortText + 9, g.begin() + 20);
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
  EXPECT_FALSE(ParseSobitieRecord(std::span<const uint8_t>(image.data(), 139), read));
}

TEST(SobitieRecordTest, TextsAreCutTo19And99Characters) {
  SobitieRecord r;
  r.SetShortText(std::string(30, 's'));
  r.SetText(std::string(150, 't'));
  EXPECT_EQ(r.ShortTextUtf8(), std::string(19, 's'));
  EXPECT_EQ(r.TextUtf8(), std::string(99, 't'));
  const SobitieRecordImage image = SerializeSobitieRecord(r);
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
  EXPECT_EQ(clYellow, 0x00FFFFu);
  EXPECT_EQ(clAqua, 0xFFFF00u);
  EXPECT_EQ(clBlue, 0xFF0000u);
  EXPECT_EQ(FindEventType(9), nullptr);
  EXPECT_EQ(FindEventType(29), nullptr);
  EXPECT_EQ(EventTypeName(29), "");
}

}  // namespace
