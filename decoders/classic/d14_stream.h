// The stream of the D14 USB decoder, as pure pieces: the 64-byte block in its two forms
// (D14_Old), the 13-bit sample with its serial-channel and speed-mark bits, the start-of-stream
// search, the block clock (GetPreciseTimeInt), the serial channel that repeats the 60-byte service
// information (ReceiveIdBit, Sdvig, NachatPoiskID: three identical receptions accept it) and the
// speed from the marks (CalculateSpeed). The reading thread strings them together.
//
// Block, new form: 12 samples of 3 bytes, then the first sample's time as uint64 ticks at byte 36.
// Old form: 12 samples of 5 bytes, then a uint32 time count at byte 60 (x 2,461 gives ticks).
// Sample: the first 3 bytes as a 24-bit little-endian x; bit 1 the serial bit, bits 4..16 the
// value (bit 16 the sign), bit 17 the speed mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/service_info.h"

namespace d14 {

inline constexpr size_t kBlockSize = 64;
inline constexpr size_t kSamplesPerBlock = 12;
inline constexpr uint64_t kSampleTicks = 16000;                           // 0.2 ms at 80 MHz
inline constexpr uint64_t kBlockTicks = kSamplesPerBlock * kSampleTicks;  // 192,000
inline constexpr uint64_t kLongestBlockTicks = 208000;                    // one sample more
inline constexpr uint32_t kSerialStartZeros = 96;

struct Geometry {
  size_t stride;
  size_t timeOffset;
  size_t timeSize;
  uint64_t multiplier;
};
Geometry GeometryOf(bool oldForm);

struct Sample {
  int16_t value = 0;
  bool mark = false;
  bool serialBit = false;
};
Sample UnpackSample(std::span<const uint8_t, 3> bytes);
// The sample bytes of a value (the device side); the other bits 0.
void EncodeSample(int16_t value, bool mark, bool serialBit, std::span<uint8_t, 3> out);

// The raw time field of a block and its ticks (raw x multiplier).
uint64_t RawBlockTime(std::span<const uint8_t, kBlockSize> block, const Geometry& g);
// Start-of-stream search: the first block whose raw time is lower than the one before, else 0.
size_t StreamStart(std::span<const uint8_t> buffer, const Geometry& g);

// GetPreciseTimeInt: the block time and the per-sample step.
class BlockClock {
 public:
  struct Step {
    uint64_t blockTicks = 0;
    uint64_t stepTicks = 0;
    bool jump = false;  // the length was negative or too long: the nominal one is used
  };
  void Restart() { first_ = true; }
  Step Next(uint64_t blockTicks);

 private:
  bool first_ = true;
  uint64_t previous_ = 0;
};

// The serial channel: a start bit after at least 96 zeros, then 60 bytes most significant bit
// first. Three identical receptions (byte 3, the temperature, not compared) accept the block.
class ServiceInfoReceiver {
 public:
  enum class Event : uint8_t {
    None,
    Mismatch,   // before acceptance: differs from the first reception; the count starts again
    Match,      // before acceptance: the same again
    Accepted,   // the third identical reception: message 2
    Distorted,  // after acceptance: bytes 0..2 or 4..10 differ: message 3
    Same,       // after acceptance: no change that matters
  };
  // One bit; the event when a block completed with it (the temperature is then fresh).
  Event Push(bool bit);
  // NachatPoiskID: searching again, EstID cleared; without keepCount the count goes to 0.
  void Restart(bool keepCount);
  bool EstID() const { return estId_; }
  const ServiceInfoBytes& Accepted() const { return accepted_; }
  float Temperature() const { return temperature_; }
  int Count() const { return countId_; }

 private:
  Event Sdvig(bool bit);
  bool collecting_ = false;
  uint32_t zeros_ = 0;
  size_t byteIndex_ = 0;
  int bitPosition_ = 7;
  uint8_t assembling_ = 0;
  ServiceInfoBytes received_{};
  ServiceInfoBytes accepted_{};
  int countId_ = 0;
  bool estId_ = false;
  float temperature_ = 0;
};

// CalculateSpeed on the 80 MHz sample times: marks counted over at least the speed period give
// count x 4,800,000,000 / (elapsed ticks x m) rpm and power = speed x mean value x pi / 30; no mark
// for more than twice the period gives 0 once (until marks come back).
class SpeedCalculator {
 public:
  void Reset();
  // The value is added to the mean first. True when a report is due.
  bool Step(uint32_t marksPerRevolution, uint64_t t, bool mark, double value, double periodTicks,
            float& speed, float& power);

 private:
  bool markBefore_ = false;
  bool counting_ = false;
  uint64_t lastCounted_ = 0;
  bool stretchOpen_ = false;
  uint64_t stretchStart_ = 0;
  bool zeroReported_ = false;
  uint32_t marks_ = 0;
  double valueSum_ = 0;
  uint32_t valueCount_ = 0;
};

}  // namespace d14
