// An experiment's "GlobalParametrs" read by the length-checked reader; what it accepts is written
// back byte for byte by the recorder's serialiser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/recording/experiment_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzsupport::Scratch::Folder() / experiment_files::kGlobalParametrs;
  fuzzsupport::WriteFile(file, std::span<const uint8_t>(data, size));
  GlobalParametrs g;
  if (experiment_files::ReadGlobalParametrs(file, g) != experiment_files::ReadResult::kOk) return 0;
  const GlobalParametrsImage again = SerializeGlobalParametrs(g);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return 0;
}
