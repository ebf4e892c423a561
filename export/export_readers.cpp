/*
 * Opens, replaces and closes the per-slot readers of an export and copies channel records for it.
 * A set reader pointer is the mark of a filled slot, and it is set only after a successful open.
 */
#include "export/export_readers.h"

#include <algorithm>

namespace exporting {

int32_t ExportReaders::Open(int slot, const std::filesystem::path& channelFolder, int32_t kuz,
                            const ChannelConfig& config, archive::ArchiveFileIo* io) {
  if (slot < 0 || slot >= kSlotCount) return EINVAL;
  // The former reader goes first, so a failed open leaves the slot empty instead of keeping the
  // old one.
  Close(slot);
  auto reader = std::make_unique<TDirectAccess>(slot + 1, 0.0, io);
  const int32_t result = reader->Open(true, kuz, channelFolder.string(), 0, nullptr);
  if (result != 0) return result;
  slots_[slot].reader = std::move(reader);
  CopyChannelConfig(config, slots_[slot].config);
  return 0;
}

void ExportReaders::Close(int slot) {
  // An empty or out-of-range slot is ignored, which lets Open and CloseAll call this without a
  // check.
  if (!Has(slot)) return;
  slots_[slot].reader->Close(0, 0);
  slots_[slot].reader.reset();
}

void ExportReaders::CloseAll() {
  for (int s = 0; s < kSlotCount; ++s) Close(s);
}

int32_t ExportReaders::LargestRecordCount() const {
  int32_t most = 0;
  for (int s = 0; s < kSlotCount; ++s)
    if (Has(s)) most = std::max(most, slots_[s].reader->RecordsPerLevel(0));
  return most;
}

void CopyChannelConfig(const ChannelConfig& from, ChannelConfig& to) {
  const ChannelConfigImage image = SerializeChannelConfig(from);
  ParseChannelConfig(image, to);
}

int PresentSensorCount(const ChannelConfig& c) {
  int n = 0;
  for (int k = 0; k < kSensorCount; ++k) n += SensorPresent(c, k) ? 1 : 0;
  return n;
}

}  // namespace exporting
