// Recorded experiments written into an archive folder, for the pictures of the documentation, the
// walk and the benchmarks: "GlobalParametrs", each channel's "AdapterParametrs" and
// "AdapterDifferences", and its level files written sample by sample through TDirectAccess.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/experiment_files.h"

namespace demoarchive {

// One channel of an experiment: sample(i, record) fills record i (its time and values); a pause of
// the recording (a fragment break of kind pauseKind) comes before every sample i for which
// pauseBefore(i) holds.
struct ChannelRecording {
  int channel = 1;  // the folder "Adapter<channel>"
  const ChannelConfig* config = nullptr;
  int components = 1;
  int64_t samples = 0;
  std::function<void(int64_t, SampleRecord&)> sample;
  std::function<bool(int64_t)> pauseBefore;
  uint32_t pauseKind = 12;
};

// Writes the experiment's channels at relativePath below root; the channel count is the highest
// channel number. Returns the catalog entry (the caller adds its date, number and times).
inline ExperimentInfo WriteExperiment(const std::filesystem::path& root, const std::string& relativePath,
                                      const std::string& name, std::span<const ChannelRecording> channels) {
  ExperimentInfo info{};
  archive::SetRelativePath(info, relativePath);
  archive::SetExperimentName(info, name);
  const std::filesystem::path folder = archive::ResolveArchivePath(root, relativePath);
  std::filesystem::create_directories(folder);
  GlobalParametrs g;
  g.AxisMax = 60;
  for (const ChannelRecording& c : channels) g.KolKan = std::max(g.KolKan, int32_t(c.channel));
  const GlobalParametrsImage gi = SerializeGlobalParametrs(g);
  std::ofstream(folder / experiment_files::kGlobalParametrs, std::ios::binary)
      .write(reinterpret_cast<const char*>(gi.data()), std::streamsize(gi.size()));
  for (const ChannelRecording& c : channels) {
    const std::filesystem::path adapter = folder / archive::AdapterFolderName(c.channel);
    std::filesystem::create_directories(adapter);
    const auto image = experiment_files::SerializeAdapterParametrs(*c.config);
    std::ofstream(adapter / experiment_files::kAdapterParametrs, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    std::ofstream(adapter / experiment_files::kAdapterDifferences, std::ios::binary) << std::string(36, '\0');
    TDirectAccess writer(c.channel, 0.0);
    const std::vector<uint8_t> kinds(size_t(c.components), 1);
    writer.Open(false, 1, adapter.string(), c.components, kinds.data());
    SampleRecord r;
    double end = 0;
    for (int64_t i = 0; i < c.samples; ++i) {
      if (i > 0 && c.pauseBefore && c.pauseBefore(i)) {
        writer.Break(c.pauseKind);
        writer.Recovery();
      }
      c.sample(i, r);
      writer.AddRecord(r);
      end = r.Time;
    }
    writer.Close(end);
  }
  return info;
}

// One channel (channel 1) without pauses.
inline ExperimentInfo WriteExperiment(const std::filesystem::path& root, const std::string& relativePath,
                                      const std::string& name, const ChannelConfig& config, int components,
                                      int64_t samples,
                                      const std::function<void(int64_t, SampleRecord&)>& sample) {
  const ChannelRecording channel{1, &config, components, samples, sample, {}};
  return WriteExperiment(root, relativePath, name, std::span(&channel, 1));
}

}  // namespace demoarchive
