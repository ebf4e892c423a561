// The byte stream of the D11 COM decoder, as pure pieces: the 4-byte frames and their validity,
// the two 13-bit samples of a frame with their speed-mark bits, the search for a frame start, the
// serial channel (one bit per frame) that carries the transducer's code and temperature, the
// service information built from that code, and the speed computed from the mark bit. The reading
// thread (decoder_com.h) strings them together; the device simulator uses the encoders.
//
// Frame:            bit 0          bits 1..7
//   byte 0          1 (start)      first sample, first byte
//   byte 1          serial bit     first sample, second byte
//   byte 2          0              second sample, first byte
//   byte 3          0              second sample, second byte
// A sample's two bytes p0, p1 are read bit-reversed (r0, r1): bits 0..6 of the value are bits
// 0..6 of r1, bits 7..12 are bits 0..5 of r0 (bit 12 the sign), bit 6 of r0 is the mark bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/service_info.h"

namespace d11 {

inline constexpr size_t kFrameSize = 4;
// 115,200 baud, 8O1: 11 bits a byte, 4 bytes a frame, two samples a frame.
inline constexpr double kSamplePeriod = 0.0001909352661;
inline constexpr double kReportedSamplePeriod = 0.00019093527;  // GetSamplePeriod
inline constexpr size_t kReadSize = 200;                        // bytes asked of one read

using Frame = std::array<uint8_t, kFrameSize>;

uint8_t ReverseBits(uint8_t b);

// Bit 0 of byte 0 set, bit 0 of bytes 2 and 3 clear.
bool IsValidFrame(std::span<const uint8_t, kFrameSize> frame);

struct Sample {
  int16_t value = 0;  // -4096..4095
  bool mark = false;
};
Sample UnpackSample(uint8_t p0, uint8_t p1);
inline bool SerialBit(std::span<const uint8_t, kFrameSize> frame) {
  return (frame[1] & 1) != 0;
}

// The frame of two samples (values are taken modulo 2^13) and a serial bit.
Frame EncodeFrame(Sample first, Sample second, bool serialBit);

// FindBeginTrueFrame of a buffer: where the first valid frame starts.
enum class StartKind : uint8_t {
  AtStart,    // a frame starts at byte 0 (the result 0)
  Shifted,    // a frame starts at `position` > 0: shift it to the front, read `position` more bytes
  ShortTail,  // fewer than 4 bytes (the result 10): read on
  None,       // no valid frame start: keep the last 3 bytes and read on
};
struct FrameStart {
  StartKind kind = StartKind::None;
  size_t position = 0;  // Shifted: the start; None: the bytes to drop (all but the last 3)
};
// Every start position 0..n-4 is tried, the last one included.
FrameStart FindFrameStart(std::span<const uint8_t> buffer);

// ---- Serial channel ------------------------------------------------------------------------------

inline constexpr uint32_t kSerialStartZeros = 24;  // non-1 bits before a start bit
inline constexpr size_t kSerialBlockSize = 3;
using SerialBlock = std::array<uint8_t, kSerialBlockSize>;

// Collects the three bytes (most significant bit first) behind a start bit that follows at least
// 24 other bits. The start bit is bit 7 of byte 0 and stays in the block as received.
class SerialReceiver {
 public:
  // True when this bit completed a block (then in block).
  bool Push(bool bit, SerialBlock& block);
  void Reset();
  bool Collecting() const { return collecting_; }

 private:
  bool collecting_ = false;
  uint32_t zeros_ = 0;
  size_t byteIndex_ = 0;
  int bitPosition_ = 7;
  uint8_t assembling_ = 0;
  SerialBlock received_{};
};

// The bits of a block as the device sends them: 24 zeros, then the three bytes (bit 7 of byte 0
// set as the start bit), most significant first; 48 bits.
inline constexpr size_t kSerialPeriodBits = kSerialStartZeros + kSerialBlockSize * 8;
bool SerialBitOfBlock(uint16_t code, uint8_t temperatureCode, size_t bitIndex);

// What a received block says: bit 7 of byte 0 cleared and the code 0x08 0x07 replaced by 0x2F
// 0xAB; ID10 = byte 0 x 256 + byte 1; temperature = byte 2 x 0.5 - 50 degrees.
struct SerialCode {
  uint8_t high = 0;
  uint8_t low = 0;
  uint8_t temperatureCode = 0;
  uint32_t id10 = 0;
  float temperature = 0;
};
SerialCode DecodeSerialBlock(const SerialBlock& block);

// ---- Service information from the code -----------------------------------------------------------

// The 60 bytes built from ID10 (five decimal digits d4..d0): byte 0 the purpose, byte 1 the range
// code, byte 2 d1 x 10 + d0, byte 3 the temperature code, byte 5 the speed marks per revolution,
// byte 7 passportField28 / 100, bytes 8..10 the date (day, month, year - 2001); the rest 0.
ServiceInfoBytes BuildServiceInfo(uint32_t id10, uint8_t temperatureCode, uint32_t passportField28,
                                  const CalendarDate& date);
// Speed reporting interval from d2: 8 s for 6 and 7, 16 s for 8 and 9, else 2 s.
double ReportingInterval(uint32_t id10);

// ---- Speed from the mark bit ---------------------------------------------------------------------

// One report of the speed computer.
struct SpeedReport {
  double time = 0;
  float speed = 0;  // rpm
  float power = 0;
};

class SpeedComputer {
 public:
  // marksPerRevolution 0 switches the speed off; interval in seconds. markBefore is the mark bit of
  // the sample just before the first one stepped: a stream joined while the mark is set must not
  // take its first sample for a rising mark, which would shorten the first period (false when no
  // sample came before).
  void Reset(uint32_t marksPerRevolution, double interval, bool markBefore = false);
  // One sample at time t with its mark bit and its scaled value. True when a report is due: a
  // rising mark that completes the interval (speed = marks x 60 / (m x period sum), power = speed
  // x mean value x pi / 30), or no mark for the interval (speed and power 0, once per silence).
  bool Step(double t, bool mark, double value, SpeedReport& report);
  float Speed() const { return speed_; }
  float Power() const { return power_; }

 private:
  uint32_t marks_ = 0;
  double interval_ = 2.0;
  bool markBefore_ = false;
  bool firstMark_ = true;
  bool zeroReported_ = false;
  double lastMark_ = 0;
  double lastCounted_ = 0;
  double periodSum_ = 0;
  uint32_t markCount_ = 0;
  double valueSum_ = 0;
  uint32_t valueCount_ = 0;
  float speed_ = 0;
  float power_ = 0;
};

}  // namespace d11
