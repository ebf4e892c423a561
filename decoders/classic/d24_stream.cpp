/*
 * Cuts one USB read into 64-byte records and takes typed values out of them. UsefulRecords bounds
 * the records worth looking at, StreamStart picks the first one to process, and ParseRecord checks
 * the length against the kind before it fills a Record. The value getters then read from that
 * Record's content without a bounds check, so they rely on ParseRecord having accepted the
 * matching kind.
 */
#include "decoders/classic/d24_stream.h"

#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"

namespace d24 {

namespace {

constexpr size_t kContentOffset = 11;
constexpr size_t kHeadAfterLength = 9;  // kind and ticks, counted in the length

bool LengthFits(uint8_t kind, uint16_t length) {
  switch (kind) {
    case kDataRecord:
      // 9 counted head bytes + 12 samples of 4 bytes + 1 block number = 58.
      return length == 58;
    case kSpeedRecord:
      // Room for two floats after the head: 9 + 8 = 17.
      return length >= 17 && length <= kRecordSize - 2;
    case kTemperatureRecord:
      return length >= 13 && length <= kRecordSize - 2;
    case kMessageRecord:
      return length >= kHeadAfterLength && length <= kRecordSize - 2;
    default:
      return false;
  }
}

}  // namespace

int32_t ParseRecord(RecordBytes bytes, Record& out) {
  const uint16_t length = byte_image::GetLe<uint16_t>(bytes.data());
  const uint8_t kind = bytes[2];
  if (!LengthFits(kind, length)) return RET_CODE_DATA_DISTORSION;
  out.length = length;
  out.kind = kind;
  out.ticks = byte_image::GetLe<uint64_t>(bytes.data() + 3);
  // A view, not a copy: the read buffer must outlive the Record. Length 58 gives 49 bytes.
  out.content = std::span<const uint8_t>(bytes).subspan(kContentOffset, length - kHeadAfterLength);
  return RET_CODE_OK;
}

size_t UsefulRecords(std::span<const uint8_t> read) {
  const size_t whole = read.size() / kRecordSize;
  for (size_t i = 0; i < whole; ++i) {
    if (byte_image::GetLe<uint16_t>(read.data() + i * kRecordSize) == 0) return i;
  }
  return whole;
}

size_t StreamStart(std::span<const uint8_t> read, size_t count) {
  const auto ticks = [&](size_t i) { return byte_image::GetLe<uint64_t>(read.data() + i * kRecordSize + 3); };
  for (size_t i = 0; i < count; ++i) {
    if (read[i * kRecordSize + 2] == kMessageRecord) return i;
    if (i > 0 && ticks(i) < ticks(i - 1)) return i;
  }
  return 0;
}

float DataSample(const Record& data, size_t i) {
  return byte_image::GetLe<float>(data.content.data() + 4 * i);
}

uint8_t BlockNumber(const Record& data) {
  return data.content[4 * kSamplesPerBlock];
}

float SpeedOf(const Record& r) {
  return byte_image::GetLe<float>(r.content.data());
}

float PowerOf(const Record& r) {
  return byte_image::GetLe<float>(r.content.data() + 4);
}

float TemperatureOf(const Record& r) {
  return byte_image::GetLe<float>(r.content.data());
}

bool BlockNumbers::Next(uint8_t n) {
  // The first number after a restart is no gap; 5 then 7 is one, 5 then 0 is not.
  const bool gap = previous_.has_value() && n != 0 && n != static_cast<uint8_t>(*previous_ + 1);
  previous_ = n;
  return gap;
}

}  // namespace d24
