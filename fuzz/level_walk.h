// A level of a recorded channel walked through the reader in every way the viewers and the exports
// walk one; shared by the fuzz programs that read channel files.
#pragma once

#include <cstdint>

#include "archive/direct_access.h"

namespace fuzzsupport {

inline volatile double levelSink = 0;

// Walks a level of an opened reader as the viewers and the exports walk it: first, next (up to
// 400 records), the run in memory, previous, by number, forward, by time; what it reads goes to
// levelSink.
inline void WalkLevel(TDirectAccess& reader, int level) {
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

}  // namespace fuzzsupport
