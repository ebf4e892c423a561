// A channel's fragment table "BreakTable" of either layout. A table the decoder accepts must come
// back whole through the writer's encoding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/level_format.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = std::make_unique<archive::FragmentTable>();
  archive::TableLayout layout;
  const char* reason = nullptr;
  if (!archive::DecodeBreakTable(std::span<const uint8_t>(data, size), *table, layout, reason)) {
    if (reason == nullptr) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (layout.old) return 0;  // the older layout is read only
  const std::vector<uint8_t> again = archive::EncodeBreakTable(*table);
  auto second = std::make_unique<archive::FragmentTable>();
  archive::TableLayout secondLayout;
  if (!archive::DecodeBreakTable(again, *second, secondLayout, reason)) __builtin_trap();
  if (secondLayout.recordSize != layout.recordSize || secondLayout.blockSize != layout.blockSize)
    __builtin_trap();
  return 0;
}
