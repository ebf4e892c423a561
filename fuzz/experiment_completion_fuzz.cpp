// An experiment whose recording never reached its stop, completed at the next start as the
// programs complete it (CompleteInterruptedExperiment): its mark "Recording.ini", GlobalParametrs,
// the archive's catalog "Contents.ini" and up to three channel folders, each with its
// AdapterParametrs, AdapterEvents, journal, table and level files, all from the input. The
// completion reads the mark's entry, each channel's events (its last time and components),
// completes the channel files, sets the recorded extremes, appends the stop "Запись прервана" and
// lists the experiment. A completion that says it is done and keeps no mark must have taken the
// mark away, so a second one finds nothing to do; a mark's entry read must be written in a form
// that reads back the same.
//
// Input: [uint8 choice: bits 0-1 the channel folders (0..3)][uint16 n][n bytes of the mark]
// [uint16 n][GlobalParametrs][uint16 n][Contents.ini], then for each channel folder
// [uint16 n][AdapterParametrs][uint16 n][AdapterEvents][uint16 n][BreakTable.rec][uint16 n]
// [BreakTable] and [uint16 n][n bytes] for Level0..Level7; a file of 0 bytes is left out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/interrupted_recording.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

volatile size_t completionSink = 0;

void WriteUnlessEmpty(const fs::path& file, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) fuzzsupport::WriteFile(file, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const int channels = in.Byte() & 3;
  const fs::path root = fuzzsupport::Scratch::Folder() / "Archive";
  const fs::path folder = root / "DEC-26" / "D17" / "Experiment.001";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(folder);
  const std::span<const uint8_t> mark = in.Take(in.U16());
  fuzzsupport::WriteFile(folder / recording_mark::kFileName, mark);
  WriteUnlessEmpty(folder / experiment_files::kGlobalParametrs, in.Take(in.U16()));
  WriteUnlessEmpty(root / archive::kIndexFileName, in.Take(in.U16()));
  for (int n = 1; n <= channels; ++n) {
    const fs::path channel = folder / archive::AdapterFolderName(n);
    fs::create_directories(channel);
    WriteUnlessEmpty(channel / experiment_files::kAdapterParametrs, in.Take(in.U16()));
    WriteUnlessEmpty(channel / experiment_files::kAdapterEvents, in.Take(in.U16()));
    WriteUnlessEmpty(channel / archive::kJournalFileName, in.Take(in.U16()));
    WriteUnlessEmpty(channel / "BreakTable", in.Take(in.U16()));
    for (int level = 0; level < archive::kLevelCount; ++level)
      WriteUnlessEmpty(channel / ("Level" + std::to_string(level)), in.Take(in.U16()));
  }

  // The mark's entry: what is read is written so that it reads back the same.
  ExperimentInfo info;
  const std::string_view markText(reinterpret_cast<const char*>(mark.data()), mark.size());
  if (recording_mark::ParseMark(markText, info)) {
    const std::string written = recording_mark::MarkText(info);
    ExperimentInfo again;
    if (!recording_mark::ParseMark(written, again) || recording_mark::MarkText(again) != written)
      __builtin_trap();
  }

  const ExperimentCompletion c = CompleteInterruptedExperiment(root, folder);
  completionSink = completionSink + CompletionText(c).size() + c.channels.size();
  if (c.status == ExperimentCompletion::Status::kCompleted && !c.markKept) {
    if (fs::exists(folder / recording_mark::kFileName, ec)) __builtin_trap();
    if (CompleteInterruptedExperiment(root, folder).status != ExperimentCompletion::Status::kBusy)
      __builtin_trap();
  }
  return 0;
}
