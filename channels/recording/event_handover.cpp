/*
 * Turns stored channel events into the lists handed over when a recording stops or a fragment is
 * saved. Both list builders copy records out of the caller's span and leave it unchanged. A
 * stopped recording gets times counted from its start event, while a fragment keeps its times and
 * is framed by two records made here.
 */
#include "channels/recording/event_handover.h"

#include <cstdio>

std::string RecordingShortText(double time) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%0.2fs] ", time);
  return buf;
}

SobitieRecord RecordingEvent(int32_t type, int32_t number, double time, std::string_view text) {
  SobitieRecord r;
  r.TSobitia = type;
  r.NSobitia = number;
  r.TimeSob = time;
  r.SetShortText(RecordingShortText(time));
  r.SetText(text);
  return r;
}

std::vector<SobitieRecord> RecordingEventsForStop(std::span<const SobitieRecord> events) {
  std::vector<SobitieRecord> out;
  if (events.empty()) return out;
  size_t from = 0;
  // Testing i before the decrement lets the scan reach index 0 without the unsigned index
  // wrapping.
  for (size_t i = events.size(); i-- > 0;) {
    if (events[i].TSobitia == kEventStart) {
      from = i;
      break;
    }
  }
  const double base = events[from].TimeSob;
  // Past the cap it is the newest events that are dropped; the start event stays first.
  for (size_t i = from; i < events.size() && out.size() < kMaxHandedEvents; ++i) {
    SobitieRecord r = events[i];
    // With the start at 12.5, an event at 20.0 becomes 7.5 and its short text "[7.50s] ".
    r.TimeSob -= base;
    // The short text is the event's time, but for a stretch without samples, whose short text
    // says what it is.
    if (!HasDataStretchShortText(r)) r.SetShortText(RecordingShortText(r.TimeSob));
    out.push_back(r);
  }
  return out;
}

std::vector<SobitieRecord> FragmentEvents(std::span<const SobitieRecord> events, double begin, double end) {
  std::vector<SobitieRecord> out;
  SobitieRecord first;
  first.TimeSob = begin;
  first.TSobitia = kEventFragmentStart;
  first.NSobitia = 0;
  first.SetShortText(RecordingShortText(begin));
  first.SetText("Начало фрагмента");
  out.push_back(first);
  for (const SobitieRecord& e : events) {
    // The negated test also drops a NaN time, which would pass the end check below.
    if (!(e.TimeSob > begin)) continue;
    if (e.TimeSob > end) continue;  // the fragment holds nothing after its end
    if (e.TSobitia == kEventStart || e.TSobitia == kEventStop || e.TSobitia == kEventBegin ||
        e.TSobitia == kEventEnd)
      continue;
    if (out.size() >= kMaxHandedEvents - 1) break;  // room for the closing record
    SobitieRecord r = e;
    r.NSobitia = static_cast<int32_t>(out.size());
    out.push_back(r);
  }
  SobitieRecord last;
  last.TimeSob = end;
  last.TSobitia = kEventFragmentEnd;
  last.NSobitia = static_cast<int32_t>(out.size());
  last.SetShortText(RecordingShortText(end));
  last.SetText("Конец фрагмента");
  out.push_back(last);
  return out;
}
