// Opening a recorded experiment, the part without widgets: where its folders are, how its small
// record files are read ("GlobalParametrs", and per channel "AdapterParametrs",
// "AdapterDifferences", "AdapterEvents"), and which kind of channel window each recorded channel
// gets. Failures are handed to a report function as the texts of the boxes the review program
// shows; nothing here shows anything.
//
// Every record is read into a fresh default record, so a short file never keeps bytes of the
// experiment opened before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/host.h"
#include "channels/recording/sobitie_record.h"
#include "decoders/decoder_differences.h"

namespace review {

// The title of the boxes of ReadArchiveFile.
inline constexpr char kPreparationTitle[] = "Подготовка к просмотру";
inline constexpr char kFolderMissingText[] = "Не удалось найти указанный каталог архива";

// ---- Window kind ---------------------------------------------------------------------------------

enum class ChannelWindowKind { kSingle, kMulti };

// The kind of a channel's window: multi-component for the types of IsMultiComponentDecoderType
// (13, 14, 19, 20, 21, 23, 25, 26), single-component for every other; for a channel served by
// another instance (type 3) by the served decoder's type (AdapterDifferences at offset 28).
ChannelWindowKind WindowKindOf(int64_t decoderType, int64_t servedDecoderType);

// ---- Folders -------------------------------------------------------------------------------------

struct ExperimentFolders {
  std::filesystem::path experiment;  // <archive>/<relative path>
  std::filesystem::path day;         // the experiment folder without its last element
};
// relativePath as the catalog has it ("JAN-26\D05\Experiment.007"), resolved below archiveFolder
// without regard to case.
ExperimentFolders ExperimentFoldersOf(const std::string& archiveFolder, std::string_view relativePath);
bool ExperimentFoldersExist(const ExperimentFolders& folders);

// ---- Reading small archive files -----------------------------------------------------------------

struct ArchiveRead {
  int error = 0;     // 0, or the errno of the open or the read that failed
  size_t bytes = 0;  // bytes delivered into the buffer
};
// Reads the file from offset 0 into the buffer, as much of it as the file holds (at most the
// buffer's size).
ArchiveRead ReadArchiveBytes(const std::filesystem::path& file, std::span<uint8_t> buffer,
                             archive::ArchiveFileIo& io = archive::PosixArchiveFileIo());

// "Ошибка завершения операции ReadFile в файле <file>. KodOsh=<error, 8 hex digits>\nТекст=<text>";
// the text is cut to 100 characters.
std::string ReadFailureText(const std::filesystem::path& file, int error, std::string_view text);
// The box text for a failed read: the system's text for the error.
std::string ReadFailureText(const std::filesystem::path& file, int error);
// The box text for a file shorter than its record: ENODATA and "прочитано <n> байт из <m>".
std::string ShortFileText(const std::filesystem::path& file, size_t read, size_t wanted);
// The box text for a channel whose files do not open: "Ошибка открытия архивного файла", then
// "Канал <n>: <file>: <the cause in words>" (code 3, a table that cannot be trusted: "файл
// повреждён").
std::string OpenFailureText(int32_t channel, const std::string& file, int32_t error);
// The box text for a level that cannot be read further: the reader's text (CurrentLevel,
// LeftBorder), then "Канал <n>: <the level's file>".
std::string NextReadErrorText(int32_t channel, const std::filesystem::path& channelFolder, int32_t level,
                              double border);
// Shown once the experiment is, when it has no channel to show or to name.
inline constexpr char kNoChannelsText[] = "В эксперименте нет записанных каналов";

// Receives the text of each failure (a box of the caller's).
using ReadReport = std::function<void(const std::string& text)>;

// ---- The experiment's records ----------------------------------------------------------------------

// Adapter folders looked at for a channel count: KolKan when it is 1..8, else all eight.
int32_t ChannelsToLookAt(int32_t kolKan);
// The components a channel's window may show: the record's count bounded by 8 and by the count
// the channel's files hold.
uint32_t BoundedComponentCount(uint32_t recordCount, uint32_t readerCount);
// The level-0 averaging factor handed to a channel's decoder parameters: the 16-bit value of
// AdapterDifferences at offset 16, at least 1.
uint16_t RecordedAveragingFactor(const DecoderDifferences& differences);

struct ChannelRecords {
  bool present = false;  // AdapterParametrs and AdapterDifferences were read whole
  // The channel's folder is there without AdapterParametrs: its recording began, but none of its
  // files were made (the recorder was killed at once).
  bool withoutFiles = false;
  ChannelConfig config;
  DecoderDifferences differences;
  ChannelWindowKind kind = ChannelWindowKind::kSingle;
};

struct ExperimentRecords {
  GlobalParametrs global;
  std::array<ChannelRecords, kMaxChannels> channels;
};

// Reads GlobalParametrs (22 bytes) and, for each Adapter folder to look at whose AdapterParametrs
// exists, AdapterParametrs (1,843 to 1,845 bytes) and AdapterDifferences (36 bytes); a channel's
// component count is bounded by what its channel files hold. An Adapter folder without
// AdapterParametrs is marked withoutFiles. Every record starts from its default.
// False, with a report, when GlobalParametrs is missing or short: the experiment cannot be shown.
// A channel whose records are short or unreadable is reported and left out.
bool ReadExperimentRecords(const std::filesystem::path& experimentFolder, ExperimentRecords& out,
                           const ReadReport& report,
                           archive::ArchiveFileIo& io = archive::PosixArchiveFileIo());

// What opening an experiment reads before its windows are made (on the main window's request
// runner, through io): its folders (the experiment's and its day's, both found), its records and
// which recorded channels hold no sample (recorded_samples.h). The read failures' box texts in
// their order; nothing is shown.
struct ExperimentOpening {
  ExperimentFolders folders;
  bool foldersFound = false;
  bool recordsRead = false;  // ReadExperimentRecords: GlobalParametrs read whole
  std::vector<std::string> failures;
  ExperimentRecords records;
  std::array<bool, kMaxChannels> withoutSamples{};
};
ExperimentOpening ReadExperimentOpening(const std::string& archiveFolder, std::string_view relativePath,
                                        archive::ArchiveFileIo* io = nullptr);

// AdapterEvents of a channel folder: its whole 140-byte records in file order, at most 100; a
// partial record at the end is ignored. A file that cannot be read is reported and gives none.
std::vector<SobitieRecord> ReadExperimentEvents(const std::filesystem::path& channelFolder,
                                                const ReadReport& report,
                                                archive::ArchiveFileIo& io = archive::PosixArchiveFileIo());

}  // namespace review
