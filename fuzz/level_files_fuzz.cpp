// A recorded channel read back: the fragment table and the eight level files of a channel folder
// opened by the reader and walked on every level (first, next, previous, a record by number, the
// record at a time), as the viewers and the exports walk them; the extremes of level 0 that the
// viewers read for their axes.
//
// Input: [uint8 level-0 factor][uint16 n][n bytes of "BreakTable"], then for Level0..Level7 in
// turn [uint16 n][n bytes]; what is missing is an empty file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/direct_access.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/level_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const int32_t factor = 1 + in.Byte() % 20;
  const std::filesystem::path folder = fuzzsupport::Scratch::Folder() / "Adapter1";
  std::filesystem::create_directories(folder);
  fuzzsupport::WriteFile(folder / "BreakTable", in.Take(in.U16()));
  for (int level = 0; level < archive::kLevelCount; ++level)
    fuzzsupport::WriteFile(folder / ("Level" + std::to_string(level)), in.Take(in.U16()));
  archive::ChannelExtremes extremes;
  archive::ReadChannelExtremes(folder.string(), extremes);
  TDirectAccess reader(1, 0);
  if (reader.Open(true, factor, folder.string(), 0, nullptr) != 0) return 0;
  for (int level = 0; level < archive::kLevelCount; ++level) fuzzsupport::WalkLevel(reader, level);
  reader.Close(0);
  return 0;
}
