/*
 * Loads what is needed to open a recorded experiment: its folders, the global record, and the
 * configuration and differences of each channel, plus the events of a channel on request.
 * ReadExperimentOpening runs the stages in order and stops at the first that leaves nothing to go
 * on with. A bad global record ends the reading, while a bad channel is skipped and the others
 * still load. Small files pass through ReadArchiveBytes, and failures become texts handed to the
 * caller's report function.
 */
#include "review/experiment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "decoders/decoder_codes.h"
#include "decoders/multi_component_types.h"
#include "foundation/system_errors.h"
#include "platform/paths.h"
#include "review/recorded_samples.h"

namespace review {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEventRecords = 100;
constexpr size_t kMaxErrorTextLength = 100;

// The first n characters of a UTF-8 text (whole characters only).
std::string FirstCharacters(std::string_view text, size_t n) {
  size_t pos = 0;
  size_t count = 0;
  while (pos < text.size() && count < n) {
    // The lead byte gives the length: 0xD0 >> 5 is 6, so two bytes. A byte that is no valid lead
    // counts as one character, which keeps the loop moving through malformed text.
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    pos += std::min(len, text.size() - pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

// Reads a record file into the buffer; false, with a report, when the read fails or delivers fewer
// than `minimum` bytes.
bool ReadRecord(const fs::path& file, std::span<uint8_t> buffer, size_t minimum, size_t& read,
                const ReadReport& report, archive::ArchiveFileIo& io) {
  const ArchiveRead r = ReadArchiveBytes(file, buffer, io);
  // Set before either test, so the caller has the byte count on failure too.
  read = r.bytes;
  if (r.error != 0) {
    if (report) report(ReadFailureText(file, r.error));
    return false;
  }
  if (r.bytes < minimum) {
    if (report) report(ShortFileText(file, r.bytes, minimum));
    return false;
  }
  return true;
}

// The component count the channel's files hold, 0 when they cannot be opened.
uint32_t ReaderComponentCount(const fs::path& channelFolder, int32_t channel, int32_t kuz,
                              archive::ArchiveFileIo& io) {
  TDirectAccess reader(channel, 0, &io);
  // The recorded factor is forced into the reader's range, so a zero or damaged value still allows
  // an attempt to open.
  const int32_t factor = std::clamp<int32_t>(kuz, 1, TDirectAccess::kMaxFactor);
  if (reader.Open(true, factor, channelFolder.string(), 0, nullptr) != 0) return 0;
  const uint32_t count = reader.ComponentCount();
  reader.Close(0);
  return count;
}

}  // namespace

// ---- Window kind ---------------------------------------------------------------------------------

ChannelWindowKind WindowKindOf(int64_t decoderType, int64_t servedDecoderType) {
  // A remote channel has no window kind of its own; the type of the decoder served to it decides.
  const int64_t type = decoderType == kTypeRemote ? servedDecoderType : decoderType;
  return IsMultiComponentDecoderType(type) ? ChannelWindowKind::kMulti : ChannelWindowKind::kSingle;
}

// ---- Folders -------------------------------------------------------------------------------------

ExperimentFolders ExperimentFoldersOf(const std::string& archiveFolder, std::string_view relativePath) {
  ExperimentFolders f;
  f.experiment = archive::ResolveArchivePath(archiveFolder, relativePath);
  f.day = f.experiment.parent_path();
  return f;
}

bool ExperimentFoldersExist(const ExperimentFolders& folders) {
  // With an error_code the checks do not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  return fs::is_directory(folders.experiment, ec) && fs::is_directory(folders.day, ec);
}

// ---- Reading small archive files -----------------------------------------------------------------

ArchiveRead ReadArchiveBytes(const fs::path& file, std::span<uint8_t> buffer, archive::ArchiveFileIo& io) {
  ArchiveRead r;
  const int fd = io.Open(file.string(), false);
  if (fd < 0) {
    r.error = -fd;
    return r;
  }
  // Short reads are continued at offset r.bytes until the buffer is full or the file ends. An
  // error keeps the bytes read before it, so callers test error first. A file longer than the
  // buffer is cut without notice.
  while (r.bytes < buffer.size()) {
    const int64_t n = io.ReadAt(fd, buffer.data() + r.bytes, buffer.size() - r.bytes, r.bytes);
    if (n < 0) {
      if (n == -EINTR) continue;
      r.error = static_cast<int>(-n);
      break;
    }
    if (n == 0) break;
    r.bytes += static_cast<size_t>(n);
  }
  io.Close(fd);
  return r;
}

std::string ReadFailureText(const fs::path& file, int error, std::string_view text) {
  // Eight hex digits and the terminator fit: error 2 becomes 00000002.
  char code[16];
  std::snprintf(code, sizeof code, "%.08x", static_cast<unsigned>(error));
  return "Ошибка завершения операции ReadFile в файле " + file.string() + ". KodOsh=" + code +
         "\nТекст=" + FirstCharacters(text, kMaxErrorTextLength);
}

std::string ReadFailureText(const fs::path& file, int error) {
  return ReadFailureText(file, error, SystemErrorText(error));
}

std::string ShortFileText(const fs::path& file, size_t read, size_t wanted) {
  return ReadFailureText(file, ENODATA,
                         "прочитано " + std::to_string(read) + " байт из " + std::to_string(wanted));
}

std::string OpenFailureText(int32_t channel, const std::string& file, int32_t error) {
  // kReadError is the reader's own code, not an errno, so SystemErrorText would describe something
  // unrelated.
  const std::string cause =
      error == TDirectAccess::kReadError ? std::string("файл повреждён") : SystemErrorText(error);
  return std::string(archive::kOpenErrorText) + "\nКанал " + std::to_string(channel) + ": " + file + ": " +
         cause;
}

std::string NextReadErrorText(int32_t channel, const fs::path& channelFolder, int32_t level, double border) {
  std::string text = archive::NavigationErrorText(TDirectAccess::kReadError, level, border);
  // Erases just the \r, so at then stands on the \n and the search goes on from there.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text + "\nКанал " + std::to_string(channel) + ": " +
         platform::FindCaseInsensitive(channelFolder, "Level" + std::to_string(level)).string();
}

// ---- The experiment's records ----------------------------------------------------------------------

int32_t ChannelsToLookAt(int32_t kolKan) {
  // An implausible count means that every possible channel folder is looked at, rather than none.
  return kolKan >= 1 && kolKan <= kMaxChannels ? kolKan : kMaxChannels;
}

uint32_t BoundedComponentCount(uint32_t recordCount, uint32_t readerCount) {
  return std::min({recordCount, static_cast<uint32_t>(kSensorCount), readerCount});
}

uint16_t RecordedAveragingFactor(const DecoderDifferences& differences) {
  // Only the low 16 bits count: 0x10005 gives 5, and 0x10000 gives 0, which is returned as 1.
  const auto factor = static_cast<uint16_t>(differences.AveragingFactor & 0xFFFFu);
  return factor == 0 ? 1 : factor;
}

bool ReadExperimentRecords(const fs::path& experimentFolder, ExperimentRecords& out, const ReadReport& report,
                           archive::ArchiveFileIo& io) {
  // Cleared first, so nothing from an earlier experiment survives a failed read. The result is
  // false just for the global record; a channel that fails keeps present false.
  out = ExperimentRecords{};
  {
    const fs::path file = experimentFolder / experiment_files::kGlobalParametrs;
    GlobalParametrsImage image{};
    size_t read = 0;
    if (!ReadRecord(file, image, image.size(), read, report, io)) return false;
    ParseGlobalParametrs(image, out.global);
  }

  const int32_t count = ChannelsToLookAt(out.global.KolKan);
  // Folder names and the reader count channels from 1, the array from 0.
  for (int32_t n = 1; n <= count; ++n) {
    ChannelRecords& channel = out.channels[static_cast<size_t>(n - 1)];
    const fs::path folder = experimentFolder / archive::AdapterFolderName(n);
    const fs::path parametrs = folder / experiment_files::kAdapterParametrs;
    std::error_code ec;
    // Not reported as a failure: withoutFiles tells a folder that lacks this file from a folder
    // that does not exist.
    if (!fs::exists(parametrs, ec)) {  // a channel not recorded, or one that has no files
      channel.withoutFiles = fs::is_directory(folder, ec);
      continue;
    }

    std::array<uint8_t, experiment_files::kAdapterParametrsReadLimit> image{};
    size_t read = 0;
    if (!ReadRecord(parametrs, image, kAdapterParametrsSize, read, report, io)) continue;
    // The buffer may be larger than the required minimum, so the parser gets just the bytes that
    // were read. This has to precede the next ReadRecord, which overwrites read.
    if (!ParseChannelConfig(std::span<const uint8_t>(image.data(), read), channel.config)) continue;

    DecoderDifferencesImage differences{};
    if (!ReadRecord(folder / experiment_files::kAdapterDifferences, differences, differences.size(), read,
                    report, io))
      continue;
    ParseDecoderDifferences(differences, channel.differences);

    const uint32_t readerCount = ReaderComponentCount(folder, n, out.global.KUZ, io);
    // A reader that could not be opened returns 0, which must not wipe out the recorded count, so
    // kSensorCount takes its place and sets no further limit. A recorded 6 with a reader's 4 gives
    // 4.
    channel.config.ComponentCount =
        BoundedComponentCount(channel.config.ComponentCount, readerCount == 0 ? kSensorCount : readerCount);
    channel.kind = WindowKindOf(channel.config.DecoderType, channel.differences.DecoderKind);
    // Set last, once both records are parsed. A channel skipped earlier may already hold a filled
    // config, so callers have to go by present.
    channel.present = true;
  }
  return true;
}

ExperimentOpening ReadExperimentOpening(const std::string& archiveFolder, std::string_view relativePath,
                                        archive::ArchiveFileIo* io) {
  archive::ArchiveFileIo& files = io != nullptr ? *io : archive::PosixArchiveFileIo();
  ExperimentOpening o;
  o.folders = ExperimentFoldersOf(archiveFolder, relativePath);
  o.foldersFound = ExperimentFoldersExist(o.folders);
  if (!o.foldersFound) return o;
  // A true result can still come with failures, since those of single channels are collected too.
  // The lambda refers to o, so it is valid during this call only.
  o.recordsRead = ReadExperimentRecords(
      o.folders.experiment, o.records, [&o](const std::string& text) { o.failures.push_back(text); }, files);
  if (!o.recordsRead) return o;
  // Runs over all slots, not the recorded count; testing present first keeps the sample check from
  // opening files of channels that were not loaded.
  for (int32_t c = 0; c < kMaxChannels; ++c)
    o.withoutSamples[static_cast<size_t>(c)] =
        o.records.channels[static_cast<size_t>(c)].present &&
        ChannelHoldsNoSamples(o.folders.experiment / archive::AdapterFolderName(c + 1), c + 1,
                              o.records.global.KUZ, files);
  return o;
}

std::vector<SobitieRecord> ReadExperimentEvents(const fs::path& channelFolder, const ReadReport& report,
                                                archive::ArchiveFileIo& io) {
  const fs::path file = channelFolder / experiment_files::kAdapterEvents;
  // The buffer size sets the limit: events after the first kMaxEventRecords are not read.
  std::vector<uint8_t> bytes(kMaxEventRecords * kSobitieRecordSize);
  const ArchiveRead r = ReadArchiveBytes(file, bytes, io);
  if (r.error != 0) {
    if (report) report(ReadFailureText(file, r.error));
    return {};
  }
  // The division drops an incomplete record at the end. An empty file gives an empty list without
  // a report, whereas a failed read gives one with a report.
  std::vector<SobitieRecord> events(r.bytes / kSobitieRecordSize);
  for (size_t i = 0; i < events.size(); ++i)
    ParseSobitieRecord(std::span<const uint8_t>(bytes.data() + i * kSobitieRecordSize, kSobitieRecordSize),
                       events[i]);
  return events;
}

}  // namespace review
