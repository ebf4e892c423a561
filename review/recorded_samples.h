// Which recorded channels of an opened experiment hold no sample (their level 0 has no record),
// so the review program can say so when it opens the experiment instead of showing empty windows
// without a word. Qt-free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/recording/channel_config.h"

namespace review {

inline constexpr char kChannelsWithoutSamplesText[] = "В эксперименте есть каналы без записанных отсчётов:";

// True when the channel's files open and level 0 holds no record. Files that cannot be opened
// give false: the channel's window reports them itself.
bool ChannelHoldsNoSamples(const std::filesystem::path& channelFolder, int32_t channel, int32_t kuz,
                           archive::ArchiveFileIo& io = archive::PosixArchiveFileIo());

// The label of a channel whose folder holds none of its files ("Канал 3 (нет файлов канала)"):
// named with the channels without samples.
std::string ChannelWithoutFilesLabel(int32_t channel);

// The box text: the heading and one line per channel label ("Канал 3, D31 (RS-232)").
std::string ChannelsWithoutSamplesText(const std::vector<std::string>& labels);

}  // namespace review
