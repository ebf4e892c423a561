// Which channel events go into "AdapterEvents" at the end of a recording or of a saved fragment.
// Pure functions over the window's event store, so the channel window and the tests share them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/recording/sobitie_record.h"

// The most events an AdapterEvents file takes.
inline constexpr size_t kMaxHandedEvents = 100;

// "[%0.2fs] " of a time: the short text of every handed-over event.
std::string RecordingShortText(double time);
// An event of the recording's time axis, its short text "[%0.2fs] " of the time.
SobitieRecord RecordingEvent(int32_t type, int32_t number, double time, std::string_view text);

// The end of a recording: the events from the last recording start (type 10) to the newest; all
// of them when there is none. At most 100. Times are re-based on the start event (or on the first
// event) and each short text rewritten as "[%0.2fs] " of the new time.
std::vector<SobitieRecord> RecordingEventsForStop(std::span<const SobitieRecord> events);

// A saved fragment [begin, end]: a type-27 record "Начало фрагмента" (number 0) at begin, then
// every event after begin and not after end whose type is not 10, 11, 25 or 26, renumbered 1,
// 2, ...; last a type-28 record "Конец фрагмента" at end, numbered by its position. Times are not
// re-based. At most 100 records in all: the framing records are always kept, the events between
// them cut to fit.
std::vector<SobitieRecord> FragmentEvents(std::span<const SobitieRecord> events, double begin, double end);
