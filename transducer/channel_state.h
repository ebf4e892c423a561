// The main window's pure decisions, kept apart from the widgets so that tests can run them as
// tables: the indicator colour of a channel, the channel commands that suit the current channel,
// the kind of channel window a decoder type gets, the order in which channels are built, and the
// archive's day folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/recording/host.h"
#include "channels/recording/sobitie_record.h"

namespace transducer {

constexpr TColor clGray = RgbColor(128, 128, 128);

// What the indicator colour depends on: the channel's state flags and the window's
// "service information decoded" flag.
struct ChannelStateFlags {
  bool ChannelFault = false;  // no network access
  bool DecoderOff = false;
  bool DatchikOff = false;
  bool ServiceInfoValid = false;
};

// Tested in this order: fault black, decoder off gray, transducer off aqua, identified lime,
// otherwise yellow.
TColor IndicatorColour(const ChannelStateFlags& flags);

// The five channel commands of the current channel.
struct ChannelActions {
  bool AKalibrovka = false;
  bool ACalibrationFactors = false;
  bool AParamDatch = false;
  bool ANull = false;
  bool AManualOperation = false;
  bool operator==(const ChannelActions&) const = default;
};

// The commands enabled for a channel of decoderType; blocked: decoder, transducer or network
// fault, or no service information; measuring: the program measures; calibrationComputer: the
// configuration flag of that name.
ChannelActions ChannelActionsFor(int32_t decoderType, bool blocked, bool measuring, bool calibrationComputer);
// A channel is blocked while any fault flag is set or its service information is not valid.
bool ChannelBlocked(const ChannelStateFlags& flags);

// Why zero setting is not offered for a channel (the tool tip of the disabled command); empty when
// ChannelActionsFor enables it. A simulated channel, a channel whose indicator keeps the zero
// itself, a channel not ready and a decoder type without zero setting each name their reason.
std::string ZeroSettingUnavailableText(int32_t decoderType, bool blocked, bool calibrationComputer);

enum class ChannelWindowKind { SingleDynamic, MultiDynamic };
// The multi-component live window for 13, 14, 19, 20, 21, 23, 25 and 26, and for a remote
// channel (3) whose served decoder type is one of these; the single-component one otherwise
// (also for type 12 and unknown codes, which have no decoder). servedType < 0: not known.
ChannelWindowKind DecideChannelWindowKind(int32_t decoderType, int32_t servedType = -1);

// Channels 1..kolKan in the order decoders and windows are made: first those whose identifier
// (three bytes) is not zero, then the others, each pass in channel order. identified[n - 1].
std::vector<int32_t> ChannelCreationOrder(int32_t kolKan, const std::vector<bool>& identified);

// The archive folder of a day: ARXDIR / "MMM-yy" / "Ddd" ("MAR-24/D05" for 5 March 2024).
std::filesystem::path DayArchiveFolder(const std::filesystem::path& arxdir, int year, int month, int day);
// Creates the month folder (one level) and the day folder through io (the real files when null)
// when missing; false when either cannot be made. The folder is returned in folder either way. It
// waits for the disk: a runner's thread.
bool MakeDayArchiveFolder(const std::filesystem::path& arxdir, int year, int month, int day,
                          std::filesystem::path& folder, archive::ArchiveFileIo* io = nullptr);

// The file this run's protocol is saved to when the stored one could not be read: beside it,
// "Protokol.rtf" -> "Protokol-1.rtf", "-2", ... the first name not taken.
std::filesystem::path ProtocolFileBeside(const std::filesystem::path& unreadable);

}  // namespace transducer
