// Experiments written into a temporary archive for the Quillon tests: GlobalParametrs, and per
// channel AdapterParametrs, AdapterDifferences and the level files (TDirectAccess).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/recording/experiment_files.h"
#include "tests/export/export_support.h"
#include "tests/support/temp_env.h"

namespace quillontest {

using exporttest::Present;
using exporttest::Times;

// Declaring the move constructor deletes the copy assignment, so a spec can be copied or moved
// into a new object but not assigned to.
struct ChannelSpec {
  ChannelSpec() = default;
  ChannelSpec(ChannelSpec&&) = default;
  // Written by hand because the config goes through CopyChannelConfig. A field added to the struct
  // must be listed here too, or copies silently fall back to its default.
  ChannelSpec(const ChannelSpec& o) : times(o.times), value(o.value), pauseAfter(o.pauseAfter) {
    exporting::CopyChannelConfig(o.config, config);
  }
  ChannelConfig config;
  std::vector<double> times;
  std::function<float(int i, int slot)> value = [](int, int) { return 0.0f; };
  size_t pauseAfter = 0;  // the recording paused after that many records (0: none)
};

// NoSensors runs before the listed sensors are marked, so slots missing from the list stay as it
// leaves them. Each slot must be a valid index into Sensors.
inline ChannelSpec Channel(uint8_t type, std::vector<std::pair<int, const char*>> sensors,
                           std::vector<double> times, std::function<float(int, int)> value,
                           int32_t power = -2) {
  ChannelSpec c;
  c.config.DecoderType = type;
  exporttest::NoSensors(c.config);
  for (auto [slot, name] : sensors) {
    Present(c.config, slot, name, power);
    c.config.Sensors[size_t(slot)].UpperLimit = 100;
    c.config.Sensors[size_t(slot)].LowerLimit = -100;
  }
  c.times = std::move(times);
  c.value = std::move(value);
  return c;
}

// The size is passed explicitly, so zero bytes inside a binary image do not end the string early.
inline void WriteFileBytes(const std::filesystem::path& file, const void* data, size_t size) {
  testsupport::WriteFile(file, std::string(static_cast<const char*>(data), size));
}

// Writes the experiment below root at the relative path and returns its catalog entry.
inline ExperimentInfo WriteExperiment(const std::filesystem::path& root, const std::string& relative,
                                      const std::vector<ChannelSpec>& channels, int32_t kolKan = -1) {
  ExperimentInfo info{};
  archive::SetRelativePath(info, relative);
  archive::SetExperimentName(info, "Опыт");
  info.Date = 46000;
  info.TimeStart = 0.5;
  const std::filesystem::path folder = archive::ResolveArchivePath(root, relative);
  std::filesystem::create_directories(folder);
  GlobalParametrs g;
  g.AxisMax = 60;
  // A negative kolKan means the real number of channels. Zero or more is written as given, so the
  // header can disagree with the folders: two specs with kolKan 5 store 5 but create two.
  g.KolKan = kolKan < 0 ? int32_t(channels.size()) : kolKan;
  g.KUZ = 1;
  const GlobalParametrsImage gi = SerializeGlobalParametrs(g);
  WriteFileBytes(folder / "GlobalParametrs", gi.data(), gi.size());
  for (size_t k = 0; k < channels.size(); ++k) {
    const ChannelSpec& c = channels[k];
    // Channel numbers start at 1, so channels[0] goes to folder number 1; WriteChannel below gets
    // the same number.
    const std::filesystem::path adapter = folder / archive::AdapterFolderName(int32_t(k + 1));
    std::filesystem::create_directories(adapter);
    const auto image = experiment_files::SerializeAdapterParametrs(c.config);
    WriteFileBytes(adapter / "AdapterParametrs", image.data(), image.size());
    const std::string differences(36, '\0');
    testsupport::WriteFile(adapter / "AdapterDifferences", differences);
    // Takes the last time as the end, so times must be in ascending order; no records give 0.
    const double end = c.times.empty() ? 0 : c.times.back();
    std::vector<exporttest::Fragment> fragments;
    // Splits only when records remain on both sides of the pause. Five times with pauseAfter 2
    // give records 0-1 and 2-4, while pauseAfter 5 leaves a single fragment.
    if (c.pauseAfter > 0 && c.pauseAfter < c.times.size()) {
      fragments.push_back({std::vector<double>(c.times.begin(), c.times.begin() + long(c.pauseAfter)), 1});
      fragments.push_back({std::vector<double>(c.times.begin() + long(c.pauseAfter), c.times.end()), 0});
    } else {
      fragments.push_back({c.times, 0});
    }
    exporttest::WriteChannel(adapter, int(k + 1), fragments, end, 8,
                             [&](int i, int j) { return exporttest::Bits(c.value(i, j)); });
  }
  return info;
}

}  // namespace quillontest
