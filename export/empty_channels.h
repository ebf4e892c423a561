// Channels that recorded no sample (level 0 holds no record): an export leaves them out and says
// so, by name, in its completion text; when every chosen channel is such, there is nothing to
// export and the export fails with a text that names them. Review also names them when it opens
// an experiment.
#pragma once

#include <string>
#include <vector>

#include "channels/recording/channel_config.h"
#include "export/export_readers.h"

namespace exporting {

inline constexpr char kConvDone[] = "Преобразование завершено";
inline constexpr char kChannelsWithoutSamples[] = "Каналы без записанных отсчётов (не экспортированы):";
inline constexpr char kNoChannelHasSamples[] = "Ни в одном выбранном канале нет записанных отсчётов:";

// How the texts name a channel: "Канал <slot + 1>, <decoder type name>" ("Канал 3, D31 (RS-232)");
// a type outside the table gives its number.
std::string ChannelLabel(int slot, const ChannelConfig& config);

// The slots below slotCount that have a reader whose level 0 holds no record, lowest first.
std::vector<int> SlotsWithoutSamples(const ExportReaders& readers, int slotCount);

// Closes the readers of those slots, so no export thread sees them; returns their labels.
std::vector<std::string> SetAsideSlotsWithoutSamples(ExportReaders& readers, int slotCount);

// The names one per line after a heading line (CR LF line ends, as the export's texts have).
std::string NamedList(const char* heading, const std::vector<std::string>& labels);

// The completion text of an export that left channels out: kConvDone and the list; with none left
// out, the success text as given.
std::string SuccessTextWithout(const std::vector<std::string>& labels, const std::string& successText);

// The failure text when no chosen channel holds a sample: "Нет данных для преобразования" and the list.
std::string NothingToExportText(const std::vector<std::string>& labels);

}  // namespace exporting
