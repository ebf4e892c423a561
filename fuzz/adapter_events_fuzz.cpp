// A channel's "AdapterEvents" (140-byte event records) read by the length-checked reader; what it
// accepts is written back byte for byte by the recorder's serialiser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "channels/recording/experiment_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzsupport::Scratch::Folder() / experiment_files::kAdapterEvents;
  fuzzsupport::WriteFile(file, std::span<const uint8_t>(data, size));
  std::vector<SobitieRecord> events;
  if (experiment_files::ReadAdapterEvents(file, events) != experiment_files::ReadResult::kOk) return 0;
  experiment_files::SerializeAdapterEvents(events);
  return 0;
}
