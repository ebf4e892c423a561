// A channel whose writer never reached its close, completed at the next start: the journal
// "BreakTable.rec", the table and the eight level files of a channel folder handed to
// CompleteInterruptedChannel (with the components a recording's events give, or none), then,
// when it completed the channel or found it closed, the table it left opened by the reader and
// every level walked as level_files walks it, and the extremes read as the completion of an
// experiment reads them. A table the completion wrote must open.
//
// Input: [uint8 level-0 factor][uint8 components: bit 0 none given, bit 1 a saved fragment's]
// [uint16 n][n bytes of "BreakTable.rec", none when n is 0][uint16 n][n bytes of "BreakTable"],
// then for Level0..Level7 in turn [uint16 n][n bytes]; what is missing is an empty file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "archive/direct_access.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/level_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const int32_t factor = 1 + in.Byte() % 20;
  const uint8_t choice = in.Byte();
  const std::filesystem::path folder = fuzzsupport::Scratch::Folder() / "Adapter1";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::span<const uint8_t> journal = in.Take(in.U16());
  if (!journal.empty()) fuzzsupport::WriteFile(folder / archive::kJournalFileName, journal);
  fuzzsupport::WriteFile(folder / "BreakTable", in.Take(in.U16()));
  for (int level = 0; level < archive::kLevelCount; ++level)
    fuzzsupport::WriteFile(folder / ("Level" + std::to_string(level)), in.Take(in.U16()));

  archive::ChannelComponents components;
  components.count = 8;
  for (uint32_t j = 0; j < components.count; ++j) components.kinds[j] = (choice & 2) != 0 || j >= 6 ? 2 : 1;
  const archive::ChannelCompletionResult r = archive::CompleteInterruptedChannel(
      folder.string(), factor, 1, nullptr, -HUGE_VAL, (choice & 1) != 0 ? nullptr : &components);
  if (r.status != archive::ChannelCompletion::kCompleted && r.status != archive::ChannelCompletion::kClosed)
    return 0;

  archive::ChannelExtremes extremes;
  archive::ReadChannelExtremes(folder.string(), extremes);
  TDirectAccess reader(1, 0);
  const int32_t opened = reader.Open(true, factor, folder.string(), 0, nullptr);
  if (opened != 0) {
    if (r.status == archive::ChannelCompletion::kCompleted) std::abort();  // the table written is refused
    return 0;
  }
  for (int level = 0; level < archive::kLevelCount; ++level) fuzzsupport::WalkLevel(reader, level);
  reader.Close(0);
  return 0;
}
