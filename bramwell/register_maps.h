// The register maps of the three families, without widgets: which family a kind has, its counts and
// the row names of its coils, holding and input registers (input names by the float bit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bramwell {

enum class MapFamily { Single, Multiple, D43 };

MapFamily FamilyOfType(int32_t decoderType);

inline constexpr int kCoilCount = 6;
inline constexpr int kHoldingCount = 5;
int InputCount(MapFamily family);  // 18, 28, 31

std::vector<std::string> CoilNames(MapFamily family);
std::vector<std::string> HoldingNames();
// floatBit: bit 3 of holding register 0 (values as float word pairs); the D43 names never change.
std::vector<std::string> InputNames(MapFamily family, bool floatBit);

}  // namespace bramwell
