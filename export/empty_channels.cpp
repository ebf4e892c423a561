/*
 * Finds the slots whose open reader counts no level-0 record, closes those readers, and builds the
 * texts that name the channels. The labels are collected as the readers are closed and are the
 * input of the completion or failure text.
 */
#include "export/empty_channels.h"

#include <algorithm>

#include "decoders/decoder_codes.h"
#include "export/export_thread.h"

namespace exporting {

std::string ChannelLabel(int slot, const ChannelConfig& config) {
  const char* type = DecoderTypeName(config.DecoderType);
  return "Канал " + std::to_string(slot + 1) + ", " +
         (type ? std::string(type) : "тип декодера " + std::to_string(config.DecoderType));
}

std::vector<int> SlotsWithoutSamples(const ExportReaders& readers, int slotCount) {
  std::vector<int> out;
  // The bound is cut to kSlotCount: a slotCount of 12 still visits slots 0 to 7 only. A slot
  // without a reader is skipped, not listed.
  for (int s = 0; s < std::min(slotCount, kSlotCount); ++s)
    if (readers.Has(s) && readers.Reader(s)->RecordsPerLevel(0) <= 0) out.push_back(s);
  return out;
}

std::vector<std::string> SetAsideSlotsWithoutSamples(ExportReaders& readers, int slotCount) {
  std::vector<std::string> labels;
  // The list is built in full before the first Close, so closing readers here cannot change which
  // slots are visited.
  for (int s : SlotsWithoutSamples(readers, slotCount)) {
    labels.push_back(ChannelLabel(s, readers.Config(s)));
    readers.Close(s);
  }
  return labels;
}

std::string NamedList(const char* heading, const std::vector<std::string>& labels) {
  std::string text = heading;
  for (const std::string& label : labels) text += "\r\n" + label;
  return text;
}

std::string SuccessTextWithout(const std::vector<std::string>& labels, const std::string& successText) {
  if (labels.empty()) return successText;
  return std::string(kConvDone) + "\r\n" + NamedList(kChannelsWithoutSamples, labels);
}

std::string NothingToExportText(const std::vector<std::string>& labels) {
  return std::string(kNoDataText) + "\r\n" + NamedList(kNoChannelHasSamples, labels);
}

}  // namespace exporting
