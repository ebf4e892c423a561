// An archive catalog index ("Contents.ini") of many experiments in a temporary folder, twenty a
// day from 1 January 2020, and its listing the browser's way.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/date_time.h"

namespace benchsupport {

// A new temporary folder named after `prefix` holding the index of `experiments` entries; each
// entry's name carries the number nameNumber(i) (the benchmarks that sort by name shuffle it).
template <class NameNumber>
std::filesystem::path MakeArchiveIndex(const char* prefix, int experiments, NameNumber nameNumber) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) abort();
  TIniFile ini(std::filesystem::path(pattern) / "Contents.ini");
  double day = 0;
  archive::TryEncodeDate(2020, 1, 1, day);
  for (int i = 0; i < experiments; ++i) {
    const double date = day + i / 20;
    const std::string section = archive::ExperimentRelativePath(date, i % 20 + 1);
    ini.WriteString(section, "Date", DateTimeToDateWithDots(date));
    ini.WriteInteger(section, "LocalNumber", i % 20 + 1);
    ini.WriteString(section, "TimeStart", "10:00:00");
    ini.WriteString(section, "TimeStop", "10:30:00");
    ini.WriteString(section, "ExperimentName", "Испытание номер " + std::to_string(nameNumber(i)));
    ini.WriteFloat(section, "PreciseTime", date + 0.4166, ',');
  }
  if (ini.Save() != 0) abort();
  return pattern;
}

// Every section of the index, then each section's keys and values.
inline void ListArchiveIndex(TArchiveContents& contents) {
  std::vector<std::string> sections, keys;
  contents.ReadSections(sections);
  for (const std::string& section : sections) {
    contents.ReadSection(section, keys);
    for (const std::string& key : keys) benchmark::DoNotOptimize(contents.ReadString(section, key, " "));
  }
}

}  // namespace benchsupport
