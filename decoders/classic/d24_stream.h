// The stream of the D24 USB decoder, as pure pieces: 64-byte records of four kinds, each with the
// decoder's clock time, checked by kind before use; the useful part of a read (up to the first
// record of length 0); the start-of-stream search; the block numbers of the data records.
//
// Record: [uint16 length of what follows][kind][uint64 ticks][content]. Kinds: 100 data block (12
// float samples at byte 11, the block number modulo 256 at byte 59; length 58), 101 speed and power
// (length 17 or more), 102 temperature (13 or more), 103 message list (one code a byte from byte
// 11, count = length - 9; length 9..62).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace d24 {

inline constexpr size_t kRecordSize = 64;
inline constexpr size_t kSamplesPerBlock = 12;
inline constexpr uint8_t kDataRecord = 100;
inline constexpr uint8_t kSpeedRecord = 101;
inline constexpr uint8_t kTemperatureRecord = 102;
inline constexpr uint8_t kMessageRecord = 103;

using RecordBytes = std::span<const uint8_t, kRecordSize>;

struct Record {
  uint16_t length = 0;
  uint8_t kind = 0;
  uint64_t ticks = 0;
  std::span<const uint8_t> content;  // bytes 11 .. 2 + length
};
// 0, or 4 when the length does not fit the kind (or the kind is unknown): such a record is skipped.
int32_t ParseRecord(RecordBytes bytes, Record& out);

// Records to process in a read: the whole records up to the first one of length 0.
size_t UsefulRecords(std::span<const uint8_t> read);
// Start-of-stream search over the first `count` records: the first whose time is lower than the
// one before or whose kind is 103; 0 when none.
size_t StreamStart(std::span<const uint8_t> read, size_t count);

float DataSample(const Record& data, size_t i);
uint8_t BlockNumber(const Record& data);
float SpeedOf(const Record& r);
float PowerOf(const Record& r);
float TemperatureOf(const Record& r);
inline std::span<const uint8_t> MessageCodes(const Record& r) {
  return r.content;
}

// The block numbers: a number that is not 0 and not the one before plus 1 is a gap (logged only).
class BlockNumbers {
 public:
  // True when n is a gap.
  bool Next(uint8_t n);
  void Restart() { previous_.reset(); }

 private:
  std::optional<uint8_t> previous_;
};

}  // namespace d24
