/*
 * Tests a channel for samples by opening its files just long enough to count level 0, and builds
 * the texts that name such channels.
 */
#include "review/recorded_samples.h"

#include <algorithm>

#include "archive/direct_access.h"

namespace review {

bool ChannelHoldsNoSamples(const std::filesystem::path& channelFolder, int32_t channel, int32_t kuz,
                           archive::ArchiveFileIo& io) {
  TDirectAccess reader(channel, 0, &io);
  // A kuz of 0 or less opens with factor 1.
  const int32_t factor = std::clamp<int32_t>(kuz, 1, TDirectAccess::kMaxFactor);
  if (reader.Open(true, factor, channelFolder.string(), 0, nullptr) != 0) return false;
  const bool empty = reader.RecordsPerLevel(0) <= 0;
  reader.Close(0);
  return empty;
}

std::string ChannelWithoutFilesLabel(int32_t channel) {
  return "Канал " + std::to_string(channel) + " (нет файлов канала)";
}

std::string ChannelsWithoutSamplesText(const std::vector<std::string>& labels) {
  std::string text = kChannelsWithoutSamplesText;
  // The line break goes before each label, so the text ends without one.
  for (const std::string& label : labels) text += "\n" + label;
  return text;
}

}  // namespace review
