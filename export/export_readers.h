// ExportReaders: the eight channel slots an export reads. Each slot holds a read-only
// TDirectAccess of its own on the channel folder, opened for the export and closed with it, and
// the channel's record as read from its "AdapterParametrs"; a window's reader is never handed to
// an export thread, so charts and value tables keep reading while an export runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "archive/direct_access.h"
#include "channels/recording/channel_config.h"

namespace exporting {

inline constexpr int kSlotCount = 8;

class ExportReaders {
 public:
  // Opens slot (0..7, channel slot + 1) for reading on channelFolder with the experiment's
  // level-0 averaging factor, through io (null: the real files; not owned, outlives the reader).
  // 0, or the reader's failure (the slot stays empty).
  int32_t Open(int slot, const std::filesystem::path& channelFolder, int32_t kuz, const ChannelConfig& config,
               archive::ArchiveFileIo* io = nullptr);
  void Close(int slot);
  void CloseAll();

  bool Has(int slot) const { return slot >= 0 && slot < kSlotCount && slots_[slot].reader != nullptr; }
  TDirectAccess* Reader(int slot) const { return Has(slot) ? slots_[slot].reader.get() : nullptr; }
  const ChannelConfig& Config(int slot) const { return slots_[slot].config; }
  // The largest level-0 record count of the slots that have a reader (the progress maximum).
  int32_t LargestRecordCount() const;

 private:
  struct Slot {
    std::unique_ptr<TDirectAccess> reader;
    ChannelConfig config;
  };
  std::array<Slot, kSlotCount> slots_;
};

// Sensor slot k of a channel takes part in an export when its present flag is set.
inline bool SensorPresent(const ChannelConfig& c, int k) {
  return c.Sensors[k].InUse != 0;
}
inline int32_t SensorRoundPower(const ChannelConfig& c, int k) {
  return SensorPresent(c, k) ? c.Sensors[k].Decimals : 0;
}
int PresentSensorCount(const ChannelConfig& c);
// A copy of the record's stored fields (the record itself is move-only: it may own a decoder).
void CopyChannelConfig(const ChannelConfig& from, ChannelConfig& to);

}  // namespace exporting
