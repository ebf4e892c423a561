// A channel's "AdapterDifferences" (the decoder's 36-byte differences record) read by the
// length-checked reader; what it accepts is written back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/recording/experiment_files.h"
#include "decoders/decoder_differences.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzsupport::Scratch::Folder() / experiment_files::kAdapterDifferences;
  fuzzsupport::WriteFile(file, std::span<const uint8_t>(data, size));
  DecoderDifferences d;
  if (experiment_files::ReadAdapterDifferences(file, d) != experiment_files::ReadResult::kOk) return 0;
  const auto again = SerializeDecoderDifferences(d);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return 0;
}
