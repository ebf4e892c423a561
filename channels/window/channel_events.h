// TChannelEvents: the events of one channel window (at most kMaxEvents, in the order they came),
// the event selected in the window, and the time the host's event list stored for it.
//
// GUI thread only. The window adds its events through UstSob, which also marks them on its
// charts, lists them in the host and keeps them in the recording; this class only stores and
// searches them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "channels/recording/sobitie_record.h"

class TChannelEvents {
 public:
  static constexpr int kMaxEvents = 100;

  std::span<const SobitieRecord> All() const {
    return std::span<const SobitieRecord>(events_.data(), static_cast<size_t>(count_));
  }
  int32_t Count() const { return count_; }
  bool Full() const { return count_ >= kMaxEvents; }
  const SobitieRecord& At(int32_t index) const { return events_.at(static_cast<size_t>(index)); }

  // Adds one event; null when the store is full (later events are left out, so that the events
  // kept, and the files made of them, stay whole).
  const SobitieRecord* Add(int32_t type, int32_t number, double time, std::string_view shortText,
                           std::string_view text);
  // Appends a record as it stands (an archive's events); false when the store is full.
  bool Append(const SobitieRecord& record);
  // The events of an archive in place of the window's; returns how many were kept.
  int32_t Assign(std::span<const SobitieRecord> records);
  // Forgets every event and the selection.
  void Clear();

  int32_t Selected() const { return selected_; }
  void Select(int32_t index) { selected_ = index; }
  // The event time the host's event list stored before it asked the window to go to it
  // (TFBaseChannel::GoToHostEvent).
  double HostEventTime() const { return hostEventTime_; }
  void SetHostEventTime(double time) { hostEventTime_ = time; }

  // Time of the first event with that number; false when there is none.
  bool FindTime(int32_t number, double& time) const;
  // The last event whose number is at most number (-1 when none), and whether its number is
  // number itself.
  struct Nearest {
    int32_t index = -1;
    bool exact = false;
  };
  Nearest LastUpTo(int32_t number) const;
  // 1 when time lies in a span in which data were flowing (from the connection and measuring
  // events), 0 when it lies in a gap.
  int32_t IsInDataGap(double time) const;

 private:
  std::array<SobitieRecord, kMaxEvents> events_{};
  int32_t count_ = 0;
  int32_t selected_ = 0;
  double hostEventTime_ = 0;
};
