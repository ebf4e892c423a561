/*
 * Opens a recorded experiment for text conversion. The global record is read first, since its
 * channel count bounds the slot loop and its KUZ goes to each reader; then each slot's channel
 * record is read and its reader opened. Everything gathered stays in the ConversionContext, whose
 * ExperimentFolder and Io must be set beforehand. A failure returns 1 with the box text in
 * message.
 */
#include "tamsin/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_contents.h"
#include "export/empty_channels.h"
#include "platform/paths.h"

namespace tamsin {

namespace {

// A ReadResult carries no system error code, so one is chosen for the box. Callers pass failures
// only: kOk would come out as EIO.
int ErrnoOf(experiment_files::ReadResult r) {
  switch (r) {
    case experiment_files::ReadResult::kMissing:
      return ENOENT;
    case experiment_files::ReadResult::kBadLength:
      return EINVAL;
    default:
      return EIO;
  }
}

std::string ReadFileErrorText(const std::filesystem::path& path, experiment_files::ReadResult r) {
  const int code = ErrnoOf(r);
  char text[101];
  std::snprintf(text, sizeof text, "%s", std::strerror(code));
  char buf[1400];
  // The code is padded to eight hex digits: ENOENT, 2, shows as 00000002. An overlong path is cut
  // at the buffer's end.
  std::snprintf(buf, sizeof buf, kReadFileError, path.string().c_str(), static_cast<unsigned>(code), text);
  return buf;
}

}  // namespace

std::filesystem::path ChannelFolder(const std::filesystem::path& experimentFolder, int slot) {
  return platform::FindCaseInsensitive(experimentFolder, archive::AdapterFolderName(slot + 1));
}

experiment_files::ReadResult ReadChannelRecord(const ConversionContext& ctx, int slot, ChannelConfig& out) {
  return experiment_files::ReadAdapterParametrs(
      ChannelFolder(ctx.ExperimentFolder, slot) / experiment_files::kAdapterParametrs, out, ctx.Io);
}

int32_t ReadArchiveFile(ConversionContext& ctx, std::string& message) {
  // A short or unreadable GlobalParametrs gives no channel count and no averaging factor to
  // read the channels with: the conversion stops with the file's box.
  const std::filesystem::path global = ctx.ExperimentFolder / experiment_files::kGlobalParametrs;
  const auto g = experiment_files::ReadGlobalParametrs(global, ctx.Global, ctx.Io);
  if (g != experiment_files::ReadResult::kOk) {
    message = ReadFileErrorText(global, g);
    return 1;
  }
  return 0;
}

int32_t OpenExperiment(ConversionContext& ctx, std::string& message) {
  if (ReadArchiveFile(ctx, message) != 0) return 1;
  // A KolKan of 0 still tries slot 0, and 12 is cut to 8.
  ctx.SlotCount = std::clamp(ctx.Global.KolKan, 1, exporting::kSlotCount);
  ctx.LargestRecordCount = 0;
  ctx.ChannelsTakingPart = 0;
  for (int s = 0; s < ctx.SlotCount; ++s) {
    const std::filesystem::path folder = ChannelFolder(ctx.ExperimentFolder, s);
    ChannelConfig config;
    const auto r = ReadChannelRecord(ctx, s, config);
    // A gap is no error: later slots are still tried.
    if (r == experiment_files::ReadResult::kMissing) continue;  // the channel was not recorded
    if (r != experiment_files::ReadResult::kOk) {
      message = ReadFileErrorText(folder / experiment_files::kAdapterParametrs, r);
      ctx.Readers.CloseAll();
      return 1;
    }
    if (ctx.Readers.Open(s, folder, ctx.Global.KUZ, config, ctx.Io) != 0) {
      char buf[1200];
      std::snprintf(buf, sizeof buf, kErrorOpeningExperimentDataFile, folder.string().c_str());
      message = buf;
      ctx.Readers.CloseAll();
      return 1;
    }
    ctx.LargestRecordCount = std::max(ctx.LargestRecordCount, ctx.Readers.Reader(s)->RecordsPerLevel(0));
  }
  // Must precede the count below: it closes the readers of empty channels, so Has() skips them.
  // LargestRecordCount is unaffected, as they hold 0 records.
  ctx.WithoutSamples = exporting::SetAsideSlotsWithoutSamples(ctx.Readers, ctx.SlotCount);
  for (int s = 0; s < ctx.SlotCount; ++s) {
    if (!ctx.Readers.Has(s)) continue;
    ++ctx.ChannelsTakingPart;
  }
  return 0;
}

}  // namespace tamsin
