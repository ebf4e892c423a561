// The experiment's own files beside the channel data: "GlobalParametrs" (one per experiment) and,
// per channel folder, "AdapterEvents", "AdapterParametrs" and "AdapterDifferences". The recorder
// writes them with these serialisers; every program that opens an experiment reads them with the
// length-checked readers here, so a short, long or missing file is reported, never read past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/sobitie_record.h"
#include "decoders/decoder_differences.h"

// The experiment's global record, 22 bytes, little-endian:
//   0 float64 AxisMax   time axis of the live charts (the stored integer value converted)
//   8 int32   KolKan    configured channels
//  12 int32   IntervObnov   refresh period / 0.2, the fraction dropped
//  16 int32   KUZ       level-0 averaging factor of the channel files (1 for a saved fragment)
//  20 uint8   reserved (0)
//  21 uint8   AllowableLewelsVisible
struct GlobalParametrs {
  double AxisMax = 0;
  int32_t KolKan = 0;
  int32_t IntervObnov = 0;
  int32_t KUZ = 1;
  uint8_t Reserved = 0;
  uint8_t AllowableLewelsVisible = 0;

  bool operator==(const GlobalParametrs&) const = default;
};

inline constexpr size_t kGlobalParametrsSize = 22;
using GlobalParametrsImage = std::array<uint8_t, kGlobalParametrsSize>;

GlobalParametrsImage SerializeGlobalParametrs(const GlobalParametrs& g);
// False (out untouched) unless the image is exactly 22 bytes.
bool ParseGlobalParametrs(std::span<const uint8_t> image, GlobalParametrs& out);

// The record the host fills before it creates the saver: AxisMax from the stored integer,
// IntervObnov / 0.2 truncated, KUZ of the settings (1 for a saved fragment).
GlobalParametrs MakeGlobalParametrs(const GlobalSettings& settings, uint8_t allowableLevelsVisible,
                                    bool fragment);

namespace experiment_files {

inline constexpr char kGlobalParametrs[] = "GlobalParametrs";

// The kinds of a recorded channel's eight components (2: stored as they come, the raw value of
// a group's last sample; 1: averaged): six averaged and two as they come in a recording, all
// eight as they come in a saved fragment.
inline constexpr std::array<uint8_t, kSensorCount> kRecordingKinds{1, 1, 1, 1, 1, 1, 2, 2};
inline constexpr std::array<uint8_t, kSensorCount> kFragmentKinds{2, 2, 2, 2, 2, 2, 2, 2};
inline constexpr char kAdapterEvents[] = "AdapterEvents";
inline constexpr char kAdapterParametrs[] = "AdapterParametrs";
inline constexpr char kAdapterDifferences[] = "AdapterDifferences";
// AdapterParametrs: written 1,843 bytes; readers take up to 1,845.
inline constexpr size_t kAdapterParametrsReadLimit = kChannelConfigSize;

// Results of the readers.
enum class ReadResult {
  kOk = 0,
  kMissing,    // the file does not exist or cannot be opened
  kReadError,  // the read failed
  kBadLength,  // the file's length is not one the format allows
};

// Byte images of the per-channel files.
std::vector<uint8_t> SerializeAdapterEvents(std::span<const SobitieRecord> events);
std::array<uint8_t, kAdapterParametrsSize> SerializeAdapterParametrs(const ChannelConfig& config);

// Readers. out is changed only on kOk. io: the archive's file seam the file is read through (a
// viewer's, which a test can hold); null: the real file, read directly.
ReadResult ReadGlobalParametrs(const std::filesystem::path& file, GlobalParametrs& out,
                               archive::ArchiveFileIo* io = nullptr);
// 1,843 to 1,845 bytes; missing bytes read as zero (RollerDiameter).
ReadResult ReadAdapterParametrs(const std::filesystem::path& file, ChannelConfig& out,
                                archive::ArchiveFileIo* io = nullptr);
ReadResult ReadAdapterDifferences(const std::filesystem::path& file, DecoderDifferences& out,
                                  archive::ArchiveFileIo* io = nullptr);
// A whole number of 140-byte records, at most 100.
ReadResult ReadAdapterEvents(const std::filesystem::path& file, std::vector<SobitieRecord>& out,
                             archive::ArchiveFileIo* io = nullptr);

}  // namespace experiment_files
