// A recorded channel read back: the fragment table and the eight level files of a channel folder
// opened by the reader and walked on every level (first, next, previous, a record by number, the
// record at a time), as the viewers and the exports walk them; the extremes of level 0 that the
// viewers read for their axes.
//
// Input: [uint8 level-0 factor][uint16 n][n bytes of "BreakTable"], then for Level0..Level7 in
// turn [uint16 n][n bytes]; what is missing is an empty file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/direct_access.h"
#include "fuzz/fuzz_support.h"

namespace {

volatile double levelSink = 0;

void WalkLevel(TDirectAccess& reader, int level) {
  if (reader.First(level) != TDirectAccess::kDone) return;
  levelSink = levelSink + reader.CurrentRecord(level).Time();
  double first = reader.CurrentRecord(level).Time();
  double last = first;
  int32_t rc = TDirectAccess::kDone;
  for (int steps = 0; steps < 400 && (rc == TDirectAccess::kDone || rc == TDirectAccess::kFragmentEnd);
       ++steps) {
    BreakInfo info;
    rc = reader.Next(level, &info);
    const LevelRecordView record = reader.CurrentRecord(level);
    last = record.Time();
    for (uint32_t k = 0; k < record.Slots(); ++k) levelSink = levelSink + record.Value(k);
    levelSink = levelSink + reader.GetRecordNumber(record);
  }
  const LevelRecordRun run = reader.CurrentRun(level);
  for (uint32_t i = 0; i < run.Count; ++i) levelSink = levelSink + run[i].Time();
  for (int steps = 0; steps < 150 && reader.Prev(level) == TDirectAccess::kDone; ++steps) {
  }
  const int32_t records = reader.RecordsPerLevel(level);
  for (int32_t number : {0, records / 2, records - 1, records, -1}) reader.GoToRecord(level, number);
  reader.Forward(level, 250);
  for (double t : {first, (first + last) / 2, last, first - 1, last + 1}) {
    int32_t number = 0;
    bool inGap = false;
    reader.FindRandomTimeInFile(level, t, number, inGap);
    reader.FindNearestRecord(level, t, number);
  }
  levelSink = levelSink + reader.RecordPeriod(level);
}

}  // namespace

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
  for (int level = 0; level < archive::kLevelCount; ++level) WalkLevel(reader, level);
  reader.Close(0);
  return 0;
}
