/*
 * Converts the cross-influence table between 36 floats and file record bytes. Both directions keep
 * the values low byte first in table order, but the heads differ: values start at byte 9 of the
 * request and at byte 4 of an answer.
 */
#include "channels/device/cross_influence_table.h"

#include <cmath>

#include "decoders/q7/q7_requests.h"
#include "foundation/byte_image.h"

namespace {

constexpr size_t kHeadSize = 4;
constexpr uint8_t kReferenceType = 6;
constexpr uint16_t kFile = 2;
constexpr uint16_t kRecord = 0;
constexpr uint16_t kRegisters = kCrossInfluenceValues * 2;

}  // namespace

CrossInfluencePdu BuildCrossInfluencePdu(std::span<const float, kCrossInfluenceValues> table) {
  CrossInfluencePdu pdu{};
  pdu[0] = q7::WRITE_FILE_RECORD;
  pdu[1] = static_cast<uint8_t>(kCrossInfluencePduSize - 2);
  pdu[2] = kReferenceType;
  byte_image::PutLe<uint16_t>(pdu, 3, kFile);
  byte_image::PutLe<uint16_t>(pdu, 5, kRecord);
  byte_image::PutLe<uint16_t>(pdu, 7, kRegisters);
  for (size_t i = 0; i < kCrossInfluenceValues; ++i) byte_image::PutLe<float>(pdu, 9 + 4 * i, table[i]);
  return pdu;
}

bool ParseCrossInfluenceAnswer(std::span<const uint8_t> answer, CrossInfluenceTable& out) {
  const size_t values = kCrossInfluenceValues * 4;
  // [20][byte count][record length + 1][reference 6][values]
  if (answer.size() < kHeadSize + values) return false;
  if (answer[0] != q7::READ_FILE_RECORD || answer[3] != kReferenceType) return false;
  // With 144 value bytes the record length must reach 145, as it counts the reference type, and
  // the byte count 146, as it counts the record length byte too.
  if (static_cast<size_t>(answer[2]) < values + 1 || static_cast<size_t>(answer[1]) < values + 2)
    return false;
  // Decoded aside, so that a NaN or infinity in a late value leaves out as it was.
  CrossInfluenceTable t{};
  for (size_t i = 0; i < kCrossInfluenceValues; ++i) {
    t[i] = byte_image::GetLe<float>(answer, kHeadSize + 4 * i);
    if (!std::isfinite(t[i])) return false;
  }
  out = t;
  return true;
}

CrossInfluenceTable UnitCrossInfluenceTable() {
  CrossInfluenceTable t{};
  for (size_t r = 0; r < 6; ++r) t[r * 6 + r] = 1.0f;
  return t;
}
