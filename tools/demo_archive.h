// One recorded experiment of one channel written into an archive folder, for the pictures of the
// documentation and the benchmarks: "GlobalParametrs", the channel's "AdapterParametrs" and
// "AdapterDifferences", and its level files written sample by sample through TDirectAccess.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/channel_config.h"
#include "channels/recording/experiment_files.h"

namespace demoarchive {

// Writes the experiment at relativePath below root; sample(i, record) fills record i (its time
// and values). Returns the catalog entry.
inline ExperimentInfo WriteExperiment(const std::filesystem::path& root, const std::string& relativePath,
                                      const std::string& name, const ChannelConfig& config, int components,
                                      int64_t samples, const std::function<void(int64_t, SampleRecord&)>& sample) {
  ExperimentInfo info{};
  archive::SetRelativePath(info, relativePath);
  archive::SetExperimentName(info, name);
  const std::filesystem::path folder = archive::ResolveArchivePath(root, relativePath);
  const std::filesystem::path adapter = folder / archive::AdapterFolderName(1);
  std::filesystem::create_directories(adapter);
  GlobalParametrs g;
  g.AxisMax = 60;
  g.KolKan = 1;
  const GlobalParametrsImage gi = SerializeGlobalParametrs(g);
  std::ofstream(folder / experiment_files::kGlobalParametrs, std::ios::binary)
      .write(reinterpret_cast<const char*>(gi.data()), std::streamsize(gi.size()));
  const auto image = experiment_files::SerializeAdapterParametrs(config);
  std::ofstream(adapter / experiment_files::kAdapterParametrs, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::ofstream(adapter / experiment_files::kAdapterDifferences, std::ios::binary) << std::string(36, '\0');
  TDirectAccess writer(1, 0.0);
  const std::vector<uint8_t> kinds(size_t(components), 1);
  writer.Open(false, 1, adapter.string(), components, kinds.data());
  SampleRecord r;
  double end = 0;
  for (int64_t i = 0; i < samples; ++i) {
    sample(i, r);
    writer.AddRecord(r);
    end = r.Time;
  }
  writer.Close(end);
  return info;
}

}  // namespace demoarchive
