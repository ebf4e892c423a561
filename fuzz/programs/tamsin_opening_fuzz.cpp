// Tamsin's opening of an experiment to convert (OpenExperiment): GlobalParametrs, then for every
// channel slot its "AdapterParametrs" and a reader on its table and level files, the slots without
// samples set aside; the level 0 of every reader it keeps then walked as the conversion reads it.
//
// Input: [uint8 slots with a folder (0..8)][uint16 n][GlobalParametrs], then for each slot
// [uint16 n][AdapterParametrs][uint16 n][BreakTable] and [uint16 n][n bytes] for Level0..Level7;
// a file of 0 bytes is left out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/recording/experiment_files.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/level_walk.h"
#include "tamsin/conversion.h"

namespace fs = std::filesystem;

namespace {

volatile size_t openingSink = 0;

void WriteUnlessEmpty(const fs::path& file, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) fuzzsupport::WriteFile(file, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const int slots = in.Byte() % 9;
  const fs::path folder = fuzzsupport::Scratch::Folder() / "Experiment.001";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  WriteUnlessEmpty(folder / experiment_files::kGlobalParametrs, in.Take(in.U16()));
  for (int s = 0; s < slots; ++s) {
    const fs::path channel = folder / archive::AdapterFolderName(s + 1);
    fs::create_directories(channel);
    WriteUnlessEmpty(channel / experiment_files::kAdapterParametrs, in.Take(in.U16()));
    WriteUnlessEmpty(channel / "BreakTable", in.Take(in.U16()));
    for (int level = 0; level < archive::kLevelCount; ++level)
      WriteUnlessEmpty(channel / ("Level" + std::to_string(level)), in.Take(in.U16()));
  }

  tamsin::ConversionContext ctx;
  ctx.ExperimentFolder = folder;
  std::string message;
  if (tamsin::OpenExperiment(ctx, message) != 0) {
    openingSink = openingSink + message.size();
    return 0;
  }
  if (ctx.SlotCount < 1 || ctx.SlotCount > exporting::kSlotCount) __builtin_trap();
  for (int s = 0; s < ctx.SlotCount; ++s) {
    if (TDirectAccess* reader = ctx.Readers.Reader(s)) fuzzsupport::WalkLevel(*reader, 0);
  }
  openingSink = openingSink + ctx.WithoutSamples.size() + static_cast<size_t>(ctx.ChannelsTakingPart);
  return 0;
}
