/*
 * Converts channel events to and from their 140-byte archive image and works out how an event is
 * named, coloured and marked. The texts stay Windows-1251 inside the record and become UTF-8 only
 * in its accessors. The name, colour and marker functions first ask DataStretchOf whether a type
 * 14 event stands for missing samples, and otherwise go by the type alone, through the event table
 * or GetEventKind. Nothing here keeps changing state, so the calls need no order.
 */
#include "channels/recording/sobitie_record.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "foundation/byte_image.h"
#include "foundation/event_kind.h"
#include "platform/cp1251.h"

std::string SobitieRecord::ShortTextUtf8() const {
  return platform::GetCp1251Field(ShortText, kShortTextSize);
}
std::string SobitieRecord::TextUtf8() const {
  return platform::GetCp1251Field(Text, kTextSize);
}
// A time of 7.5 with the text "Stop" gives "[7.50s] Stop". snprintf cuts an extreme time to the
// buffer; the text is appended outside it and stays whole.
std::string SobitieRecord::MarkCaption() const {
  char time[40];
  std::snprintf(time, sizeof time, "[%0.2fs] ", TimeSob);
  return time + TextUtf8();
}
void SobitieRecord::SetShortText(std::string_view utf8) {
  platform::PutCp1251Field(utf8, ShortText, kShortTextSize);
}
void SobitieRecord::SetText(std::string_view utf8) {
  platform::PutCp1251Field(utf8, Text, kTextSize);
}

// Fields are placed one by one because the struct in memory is no image of the file: where double
// is aligned to 8 bytes, its size is rounded up from 140 to 144. The offsets must stay in step
// with ParseSobitieRecord.
void SerializeSobitieRecord(const SobitieRecord& r, std::span<uint8_t, kSobitieRecordSize> out) {
  std::fill(out.begin(), out.end(), 0);
  byte_image::PutLe<uint64_t>(out, 0, std::bit_cast<uint64_t>(r.TimeSob));
  byte_image::PutLe<int32_t>(out, 8, r.Reserved);
  byte_image::PutLe<int32_t>(out, 12, r.TSobitia);
  byte_image::PutLe<int32_t>(out, 16, r.NSobitia);
  std::memcpy(out.data() + 20, r.ShortText, sizeof r.ShortText);
  std::memcpy(out.data() + 40, r.Text, sizeof r.Text);
}

SobitieRecordImage SerializeSobitieRecord(const SobitieRecord& r) {
  SobitieRecordImage image{};
  SerializeSobitieRecord(r, image);
  return image;
}

bool ParseSobitieRecord(std::span<const uint8_t> image, SobitieRecord& out) {
  // Keeps every read below within the image, the last one ending at 40 + 100 = 140. The event type
  // is not checked, so a parsed record may hold one outside the table.
  if (image.size() != kSobitieRecordSize) return false;
  out.TimeSob = std::bit_cast<double>(byte_image::GetLe<uint64_t>(image, 0));
  out.Reserved = byte_image::GetLe<int32_t>(image, 8);
  out.TSobitia = byte_image::GetLe<int32_t>(image, 12);
  out.NSobitia = byte_image::GetLe<int32_t>(image, 16);
  std::memcpy(out.ShortText, image.data() + 20, sizeof out.ShortText);
  std::memcpy(out.Text, image.data() + 40, sizeof out.Text);
  return true;
}

namespace {

// Indexed by type - kFirstEventType, so the rows must stay consecutive. A row missing at the end
// would still compile and leave a null name, which EventTypeName cannot turn into a view.
constexpr std::array<EventTypeInfo, kLastEventType - kFirstEventType + 1> kEventTypes{{
    {10, "Start", clLime},   {11, "Stop", clLime},     {12, "Pause", clYellow},   {13, "Resume", clAqua},
    {14, "Click", clGreen},  {15, "TrOFF", clRed},     {16, "TrON", clGreen},     {17, "DecOFF", clRed},
    {18, "DecON", clGreen},  {19, "ServDisc", clRed},  {20, "ServConn", clGreen}, {21, "LineOFF", clRed},
    {22, "LineON", clGreen}, {23, "SensorOFF", clRed}, {24, "SensorON", clGreen}, {25, "Begin", clBlue},
    {26, "End", clBlue},     {27, "FRStart", clBlue},  {28, "FREnd", clBlue},
}};

}  // namespace

const EventTypeInfo* FindEventType(int32_t type) {
  if (type < kFirstEventType || type > kLastEventType) return nullptr;
  // Type 15 gives row 5, "TrOFF".
  return &kEventTypes[static_cast<size_t>(type - kFirstEventType)];
}

std::string_view EventTypeName(int32_t type) {
  const EventTypeInfo* info = FindEventType(type);
  return info != nullptr ? info->name : "";
}

TColor EventTypeColour(int32_t type) {
  const EventTypeInfo* info = FindEventType(type);
  return info != nullptr ? info->colour : clBlack;
}

bool HasDataStretchShortText(const SobitieRecord& r) {
  const std::string shortText = r.ShortTextUtf8();
  return shortText == kDataGapShortText || shortText == kDataLossShortText;
}

DataStretch DataStretchOf(const SobitieRecord& r) {
  if (r.TSobitia != kEventClick) return DataStretch::None;
  const std::string shortText = r.ShortTextUtf8();
  if (shortText == kDataGapShortText) return DataStretch::Gap;
  if (shortText == kDataLossShortText) return DataStretch::Loss;
  // The short text has precedence; the long one decides only when the short one is something else,
  // such as a time. Both must match whole: "Data gap 0.350" is no stretch.
  const std::string text = r.TextUtf8();
  if (text == kDataGapShortText) return DataStretch::Gap;
  if (text == kDataLossShortText) return DataStretch::Loss;
  return DataStretch::None;
}

std::string_view EventName(const SobitieRecord& r) {
  switch (DataStretchOf(r)) {
    case DataStretch::Gap:
      return "DataGap";
    case DataStretch::Loss:
      return "DataLoss";
    case DataStretch::None:
      break;
  }
  return EventTypeName(r.TSobitia);
}

TColor EventColour(const SobitieRecord& r) {
  return DataStretchOf(r) != DataStretch::None ? clRed : EventTypeColour(r.TSobitia);
}

uint8_t EventMarkerStyle(const SobitieRecord& r) {
  // Has to precede the kind lookup, which sees only the type and cannot tell a stretch from a
  // user's mark.
  if (DataStretchOf(r) != DataStretch::None) return 0;
  return GetEventKind(static_cast<uint32_t>(r.TSobitia)) == 0 ? 2 : 0;
}

namespace {

std::string WithLength(const char* text, double length) {
  // Negated so that NaN also gives the bare text. A length of 0.0004 passes and prints as "0.000".
  if (!(length > 0)) return text;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %.3f с", text, length);
  return buf;
}

}  // namespace

std::string DataGapEventText(double length) {
  return WithLength("Пропуск в данных", length);
}

std::string DataGapProtocolText(double length) {
  return WithLength("Пропуск в данных: нет отсчетов", length);
}
