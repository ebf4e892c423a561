/*
 * Keeps events in a fixed array filled from the front, where count_ alone says how many entries
 * are valid. Add and Append refuse a record once the array is full; Assign refills it from index 0
 * and cuts off what does not fit. The searches walk the valid entries in stored order and do not
 * need the numbers or times to be sorted.
 */
#include "channels/window/channel_events.h"

#include <algorithm>

#include "foundation/event_kind.h"

const SobitieRecord* TChannelEvents::Add(int32_t type, int32_t number, double time,
                                         std::string_view shortText, std::string_view text) {
  if (Full()) return nullptr;
  SobitieRecord& r = events_[static_cast<size_t>(count_)];
  // Clear resets only the count, so the entry may still hold an old record; blanking it keeps any
  // of those fields from surviving.
  r = SobitieRecord{};
  r.TSobitia = type;
  r.NSobitia = number;
  r.TimeSob = time;
  r.SetShortText(shortText);
  r.SetText(text);
  ++count_;
  return &r;
}

bool TChannelEvents::Append(const SobitieRecord& record) {
  if (Full()) return false;
  events_[static_cast<size_t>(count_++)] = record;
  return true;
}

int32_t TChannelEvents::Assign(std::span<const SobitieRecord> records) {
  const size_t n = std::min(records.size(), events_.size());
  std::copy_n(records.begin(), n, events_.begin());
  count_ = static_cast<int32_t>(n);
  return count_;
}

void TChannelEvents::Clear() {
  count_ = 0;
  selected_ = 0;
}

bool TChannelEvents::FindTime(int32_t number, double& time) const {
  for (const SobitieRecord& r : All()) {
    if (r.NSobitia == number) {
      time = r.TimeSob;
      return true;
    }
  }
  return false;
}

TChannelEvents::Nearest TChannelEvents::LastUpTo(int32_t number) const {
  Nearest found;
  // Last means last in the list: with numbers 1, 2, 4, asking for 3 gives index 1, not exact, and
  // asking for 2 stops at index 1, exact.
  for (int32_t i = 0; i < count_; ++i) {
    const int32_t n = events_[static_cast<size_t>(i)].NSobitia;
    if (n <= number) {
      found.index = i;
      if (n == number) {
        found.exact = true;
        break;
      }
    }
  }
  return found;
}

int32_t TChannelEvents::IsInDataGap(double time) const {
  struct Span {
    double start = -1;
    double end = -1;
  };
  std::array<Span, kMaxEvents> spans{};
  size_t closed = 0;
  // A closing event with no span open is ignored, so a pause followed by transducer off closes
  // just one span.
  auto close = [&](double t) {
    if (spans[closed].start < 0) return;
    spans[closed].end = t;
    ++closed;
  };
  for (const SobitieRecord& r : All()) {
    if (closed >= spans.size()) break;
    switch (r.TSobitia) {
      case kEventTransducerOn:
      case kEventBegin:
        spans[closed].start = r.TimeSob;
        break;
      case kEventResume:
        if (spans[closed].start == -1) spans[closed].start = r.TimeSob;
        break;
      case kEventPause:
      case kEventTransducerOff:
      case kEventDecoderOff:
        close(r.TimeSob);
        break;
      default:
        break;
    }
    if (r.TSobitia == kEventEnd) {
      close(r.TimeSob);
      break;
    }
  }
  // Both ends count as inside; a span that no event has closed is not looked at.
  for (size_t i = 0; i < closed; ++i)
    if (time >= spans[i].start && time <= spans[i].end) return 1;
  return 0;
}
