// A recorded channel read back whole through the reader, and the check that its upper levels
// follow from level 0 as the writer forms them, fragment by fragment. Shared by the tests of the
// channel files, of the recorder and of the programs that record.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "tests/archive/recording_model.h"

namespace testmodel {

struct ChannelRead {
  bool opened = false;
  archive::FragmentTable table;
  std::vector<uint8_t> kinds;  // of the components the table names
  std::array<std::vector<ModelRecord>, archive::kLevelCount> levels;
};

// Every record of every level, in order (record numbers are positions).
inline ChannelRead ReadChannelBack(const std::string& folder, int32_t factor) {
  ChannelRead out;
  TDirectAccess reader(1, 0);
  if (reader.Open(true, factor, folder, 0, nullptr) != 0) return out;
  out.opened = true;
  out.table = reader.Table();
  for (uint32_t j = 0; j < reader.ComponentCount(); ++j) out.kinds.push_back(reader.ComponentKind(int(j)));
  for (int level = 0; level < archive::kLevelCount; ++level) {
    if (reader.RecordsPerLevel(level) == 0) continue;
    EXPECT_EQ(reader.First(level), 0);
    for (;;) {
      const LevelRecordView v = reader.CurrentRecord(level);
      ModelRecord r{v.Time(), {}, v.Number()};
      for (uint32_t j = 0; j < reader.ComponentCount(); ++j) r.values.push_back(v.Raw(j));
      out.levels[size_t(level)].push_back(r);
      const int32_t rc = reader.Next(level);
      if (rc != 0 && rc != TDirectAccess::kFragmentEnd && rc != TDirectAccess::kEndOfData) {
        ADD_FAILURE() << "level " << level << " rc " << rc;
        break;
      }
      if (reader.CurrentRecord(level).Number() == r.number) break;  // no further record
    }
    EXPECT_EQ(int32_t(out.levels[size_t(level)].size()), reader.RecordsPerLevel(level)) << "level " << level;
  }
  reader.Close(0);
  return out;
}

// Every upper level of every fragment formed from the level below as the writer forms it.
inline void ExpectLevelsFollowLevelZero(const ChannelRead& read) {
  for (uint32_t f = 0; f < read.table.Header.FragmentCount; ++f) {
    const BreakRecord& fr = read.table.Fragments[f];
    for (int k = 1; k < archive::kLevelCount; ++k) {
      const auto& below = read.levels[size_t(k - 1)];
      const auto& level = read.levels[size_t(k)];
      int32_t n = fr.FirstRecord[size_t(k)];
      for (int32_t i = fr.FirstRecord[size_t(k - 1)]; i <= fr.LastRecord[size_t(k - 1)]; i += 2, ++n) {
        std::vector<const ModelRecord*> group{&below[size_t(i)]};
        if (i + 1 <= fr.LastRecord[size_t(k - 1)]) group.push_back(&below[size_t(i + 1)]);
        const ModelRecord expected = Average(group, read.kinds);
        ASSERT_LE(n, fr.LastRecord[size_t(k)]) << "fragment " << f << " level " << k;
        ASSERT_EQ(level[size_t(n)].time, expected.time)
            << "fragment " << f << " level " << k << " record " << n;
        ASSERT_EQ(level[size_t(n)].values, expected.values)
            << "fragment " << f << " level " << k << " record " << n;
      }
      ASSERT_EQ(n, fr.LastRecord[size_t(k)] + 1) << "fragment " << f << " level " << k;
    }
  }
}

}  // namespace testmodel
