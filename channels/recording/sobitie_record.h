// Channel events: the SobitieRecord (also the record of the archive file "AdapterEvents") and the
// table of event types 10..28 with the names shown in the event list and the marker colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "channels/recording/host.h"

// Colours of the event markers that the host's colour list lacks (0x00BBGGRR).
inline constexpr TColor clYellow = RgbColor(255, 255, 0);
inline constexpr TColor clAqua = RgbColor(0, 255, 255);
inline constexpr TColor clBlue = RgbColor(0, 0, 255);

inline constexpr size_t kSobitieRecordSize = 140;

// Byte image (140 bytes, little-endian): 0 double TimeSob, 8 int32 reserved (0), 12 int32
// TSobitia, 16 int32 NSobitia, 20 char[20] ShortText, 40 char[100] Text. Texts are Windows-1251,
// zero-filled after the text.
struct SobitieRecord {
  static constexpr size_t kShortTextSize = 20;
  static constexpr size_t kTextSize = 100;

  double TimeSob = 0;  // event time, s, on the channel's time axis
  int32_t Reserved = 0;
  int32_t TSobitia = 0;  // event type 10..28
  int32_t NSobitia = 0;  // event number (the host's common event counter)
  char ShortText[kShortTextSize] = {};
  char Text[kTextSize] = {};

  std::string ShortTextUtf8() const;
  std::string TextUtf8() const;
  // The caption of the event's mark on a chart: "[12.34s] " of its time and its text. Every
  // event is captioned alike, whatever the short text it was stored with.
  std::string MarkCaption() const;
  // Cut to 19 and 99 Windows-1251 characters, zero-filled after the text.
  void SetShortText(std::string_view utf8);
  void SetText(std::string_view utf8);
};

using SobitieRecordImage = std::array<uint8_t, kSobitieRecordSize>;
SobitieRecordImage SerializeSobitieRecord(const SobitieRecord& r);
void SerializeSobitieRecord(const SobitieRecord& r, std::span<uint8_t, kSobitieRecordSize> out);
// False (out untouched) unless the image is exactly 140 bytes.
bool ParseSobitieRecord(std::span<const uint8_t> image, SobitieRecord& out);

// Event types.
inline constexpr int32_t kEventStart = 10;
inline constexpr int32_t kEventStop = 11;
inline constexpr int32_t kEventPause = 12;
inline constexpr int32_t kEventResume = 13;
inline constexpr int32_t kEventClick = 14;
inline constexpr int32_t kEventTransducerOff = 15;
inline constexpr int32_t kEventTransducerOn = 16;
inline constexpr int32_t kEventDecoderOff = 17;
inline constexpr int32_t kEventDecoderOn = 18;
inline constexpr int32_t kEventBegin = 25;
inline constexpr int32_t kEventEnd = 26;
inline constexpr int32_t kEventFragmentStart = 27;
inline constexpr int32_t kEventFragmentEnd = 28;
inline constexpr int32_t kFirstEventType = 10;
inline constexpr int32_t kLastEventType = 28;

struct EventTypeInfo {
  int32_t type;
  const char* name;  // shown in the event list ("Start", "TrOFF", ...)
  TColor colour;     // marker colour
};

// The row of a type 10..28; null for any other type.
const EventTypeInfo* FindEventType(int32_t type);
// Name of the type; "" for a type outside the table.
std::string_view EventTypeName(int32_t type);
// Marker colour of the type; black for a type outside the table.
TColor EventTypeColour(int32_t type);

// A stretch of the data without samples is the channel's own event, not the user's: a gap the
// decoder found (MESSAGE_DATA_GAP) or a loss of the device's buffer (MESSAGE_BUFFER_LOSS). Both
// are stored as type 14, the type the format has for a data loss, and told apart from a user's
// mark (type 14 too, whose short text is always its time "[12.34s] ") by these short texts.
inline constexpr char kDataGapShortText[] = "Data gap";
inline constexpr char kDataLossShortText[] = "Data loss";
enum class DataStretch : uint8_t { None, Gap, Loss };
// Which stretch the event is: type 14 with one of the short texts above, or type 14 with the text
// "Data gap" or "Data loss" alone (as recordings made before kept them); None for anything else.
DataStretch DataStretchOf(const SobitieRecord& r);
// Whether the event's short text is one of those above (any type): it is kept where the short
// texts of the others are made anew from their times.
bool HasDataStretchShortText(const SobitieRecord& r);
// Name, marker colour and marker pen style (2 dashed for a user's mark and the other events of
// kind 0, 0 solid for the rest) of an event: those of its type (EventTypeName, EventTypeColour),
// but "DataGap" or "DataLoss", red and solid for a stretch without samples.
std::string_view EventName(const SobitieRecord& r);
TColor EventColour(const SobitieRecord& r);
uint8_t EventMarkerStyle(const SobitieRecord& r);
// The text of a gap's event and the channel's protocol line: "Пропуск в данных 0.350 с" and
// "Пропуск в данных: нет отсчетов 0.350 с" with its length in seconds; without it (length not
// above 0) the texts alone.
std::string DataGapEventText(double length);
std::string DataGapProtocolText(double length);
