// A channel's "AdapterParametrs" (the channel configuration record, 1,843 to 1,845 bytes) read by
// the length-checked reader, then written again by the recorder's serialiser.
#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/recording/experiment_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzsupport::Scratch::Folder() / experiment_files::kAdapterParametrs;
  fuzzsupport::WriteFile(file, std::span<const uint8_t>(data, size));
  ChannelConfig config;
  if (experiment_files::ReadAdapterParametrs(file, config) != experiment_files::ReadResult::kOk) return 0;
  experiment_files::SerializeAdapterParametrs(config);
  return 0;
}
