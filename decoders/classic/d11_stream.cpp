/*
 * Cuts a byte stream into 4-byte frames, takes two signed samples and one serial bit from each,
 * and rebuilds a 3-byte identification block from the serial bits. The decoded block yields ID10,
 * whose decimal digits BuildServiceInfo and ReportingInterval turn into the range code, the marks
 * per revolution and the reporting interval. EncodeFrame and SerialBitOfBlock work in the opposite
 * direction. SerialReceiver and SpeedComputer keep state between calls, so bits and samples must
 * reach them in stream order; the other functions depend on their arguments alone.
 */
#include "decoders/classic/d11_stream.h"

#include <numbers>

namespace d11 {

namespace {

// The five decimal digits of a code, d[0] the units.
std::array<uint32_t, 5> Digits(uint32_t id10) {
  std::array<uint32_t, 5> d{};
  for (uint32_t& digit : d) {
    digit = id10 % 10;
    id10 /= 10;
  }
  return d;
}

uint8_t RangeHighNibble(uint32_t d3) {
  // Digits 0..7 map to digit + 4, while 8 and 9 wrap to 2 and 3, so the nibble stays within 2..11.
  static constexpr std::array<uint8_t, 10> kByD3{4, 5, 6, 7, 8, 9, 10, 11, 2, 3};
  return kByD3[d3 % 10];
}

}  // namespace

uint8_t ReverseBits(uint8_t b) {
  // Swaps nibbles, then bit pairs, then single bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

bool IsValidFrame(std::span<const uint8_t, kFrameSize> frame) {
  return (frame[0] & 1) != 0 && (frame[2] & 1) == 0 && (frame[3] & 1) == 0;
}

Sample UnpackSample(uint8_t p0, uint8_t p1) {
  const uint8_t r0 = ReverseBits(p0);
  const uint8_t r1 = ReverseBits(p1);
  // The masks drop bit 7 of both reversed bytes, which is bit 0 on the wire: the start, serial or
  // zero bit of the frame, not part of the value.
  int32_t value = (r1 & 0x7F) | ((r0 & 0x3F) << 7);
  // Bit 12 is the sign, so 0x1FFF becomes -1 and 0x1000 becomes -4096.
  if (value & 0x1000) value -= 0x2000;
  return Sample{static_cast<int16_t>(value), (r0 & 0x40) != 0};
}

Frame EncodeFrame(Sample first, Sample second, bool serialBit) {
  const auto bytes = [](Sample s, bool bit7First, bool bit7Second, uint8_t& p0, uint8_t& p1) {
    const uint32_t v = static_cast<uint32_t>(s.value) & 0x1FFF;
    const uint8_t r0 = static_cast<uint8_t>(((v >> 7) & 0x3F) | (s.mark ? 0x40 : 0) | (bit7First ? 0x80 : 0));
    const uint8_t r1 = static_cast<uint8_t>((v & 0x7F) | (bit7Second ? 0x80 : 0));
    p0 = ReverseBits(r0);
    p1 = ReverseBits(r1);
  };
  Frame f{};
  // These flags land in bit 0 of each byte after the reversal. Bytes 0, 2 and 3 thus satisfy
  // IsValidFrame whatever the samples hold, and byte 1 carries the serial bit.
  bytes(first, true, serialBit, f[0], f[1]);
  bytes(second, false, false, f[2], f[3]);
  return f;
}

FrameStart FindFrameStart(std::span<const uint8_t> buffer) {
  const size_t n = buffer.size();
  if (n < kFrameSize) return {StartKind::ShortTail, 0};
  for (size_t i = 0; i + kFrameSize <= n; ++i) {
    if (IsValidFrame(buffer.subspan(i).first<kFrameSize>())) {
      return i == 0 ? FrameStart{StartKind::AtStart, 0} : FrameStart{StartKind::Shifted, i};
    }
  }
  // The last 3 bytes may begin a frame whose fourth byte has not arrived. With 200 bytes and no
  // match, 197 are dropped.
  return {StartKind::None, n - (kFrameSize - 1)};
}

// ---- Serial channel ------------------------------------------------------------------------------

void SerialReceiver::Reset() {
  collecting_ = false;
  zeros_ = 0;
  byteIndex_ = 0;
  bitPosition_ = 7;
  assembling_ = 0;
  received_ = {};
}

bool SerialReceiver::Push(bool bit, SerialBlock& block) {
  if (!collecting_) {
    if (!bit) {
      // The count stops at the threshold, so a long idle stretch cannot overflow it.
      if (zeros_ < kSerialStartZeros) ++zeros_;
      return false;
    }
    const bool start = zeros_ >= kSerialStartZeros;
    // A 1 that comes too early also clears the count, so a full run of zeros is needed again.
    zeros_ = 0;
    if (!start) return false;
    collecting_ = true;
    byteIndex_ = 0;
    bitPosition_ = 7;
    assembling_ = 0;
  }
  // The start bit falls through to here and is stored as bit 7 of the first byte. Later zeros are
  // data until 24 bits are in.
  if (bit) assembling_ = static_cast<uint8_t>(assembling_ | (1u << bitPosition_));
  if (--bitPosition_ >= 0) return false;
  received_[byteIndex_++] = assembling_;
  assembling_ = 0;
  bitPosition_ = 7;
  if (byteIndex_ < kSerialBlockSize) return false;
  collecting_ = false;
  zeros_ = 0;
  byteIndex_ = 0;
  block = received_;
  return true;
}

bool SerialBitOfBlock(uint16_t code, uint8_t temperatureCode, size_t bitIndex) {
  bitIndex %= kSerialPeriodBits;
  if (bitIndex < kSerialStartZeros) return false;
  const size_t k = bitIndex - kSerialStartZeros;
  // The start bit overwrites bit 15 of the code, so codes above 0x7FFF do not survive the round
  // trip.
  const SerialBlock block{static_cast<uint8_t>((code >> 8) | 0x80), static_cast<uint8_t>(code & 0xFF),
                          temperatureCode};
  return ((block[k / 8] >> (7 - k % 8)) & 1) != 0;
}

SerialCode DecodeSerialBlock(const SerialBlock& block) {
  SerialCode c;
  c.high = static_cast<uint8_t>(block[0] & 0x7F);
  c.low = block[1];
  // The comparison needs the start bit cleared first. Code 2055 (0x0807) thus comes out as ID10
  // 12203 (0x2FAB).
  if (c.high == 0x08 && c.low == 0x07) {
    c.high = 0x2F;
    c.low = 0xAB;
  }
  c.temperatureCode = block[2];
  c.id10 = static_cast<uint32_t>(c.high) * 256 + c.low;
  c.temperature = static_cast<float>(block[2]) * 0.5f - 50.0f;
  return c;
}

// ---- Service information -------------------------------------------------------------------------

ServiceInfoBytes BuildServiceInfo(uint32_t id10, uint8_t temperatureCode, uint32_t passportField28,
                                  const CalendarDate& date) {
  // For ID10 12203 the digits d4..d0 are 1, 2, 2, 0, 3: byte 0 is 4, byte 1 is 0x61, byte 2 is 3
  // and byte 5 is 1.
  const std::array<uint32_t, 5> d = Digits(id10);
  ServiceInfoBytes info{};
  if (d[4] == 0) {
    info[0] = static_cast<uint8_t>(1 + (d[1] > 4 ? 16 : 0));
  } else {
    info[0] = d[4] == 2 ? 2 : 4;
  }
  // Digits 0 and 1 both select range 0, which also keeps the unsigned subtraction from wrapping.
  const uint8_t low = (d[2] >= 2) ? static_cast<uint8_t>(d[2] - 1) : 0;
  info[1] = static_cast<uint8_t>((RangeHighNibble(d[3]) << 4) | low);
  info[2] = static_cast<uint8_t>(d[1] * 10 + d[0]);
  info[3] = temperatureCode;
  if (d[4] == 0 && d[1] > 4) {
    // With zero marks per revolution SpeedComputer::Step leaves early and reports nothing.
    info[5] = 0;
  } else {
    info[5] = (d[3] >= 4 && d[3] <= 7) ? 20 : 1;
  }
  info[7] = static_cast<uint8_t>(passportField28 / 100);
  info[8] = static_cast<uint8_t>(date.day);
  info[9] = static_cast<uint8_t>(date.month);
  info[10] = static_cast<uint8_t>(date.year - 2001);
  return info;
}

double ReportingInterval(uint32_t id10) {
  switch (Digits(id10)[2]) {
    case 6:
    case 7:
      return 8.0;
    case 8:
    case 9:
      return 16.0;
    default:
      return 2.0;
  }
}

// ---- Speed ---------------------------------------------------------------------------------------

void SpeedComputer::Reset(uint32_t marksPerRevolution, double interval, bool markBefore) {
  *this = SpeedComputer{};
  marks_ = marksPerRevolution;
  interval_ = interval;
  markBefore_ = markBefore;
}

bool SpeedComputer::Step(double t, bool mark, double value, SpeedReport& report) {
  valueSum_ += value;
  ++valueCount_;
  if (marks_ == 0) return false;
  bool due = false;
  if (mark && !markBefore_) {
    zeroReported_ = false;
    // The first mark only opens the period; a revolution time needs two marks.
    if (firstMark_) {
      lastMark_ = t;
      lastCounted_ = t;
      firstMark_ = false;
    } else {
      periodSum_ += t - lastCounted_;
      lastMark_ = t;
      lastCounted_ = t;
      ++markCount_;
      if (periodSum_ >= interval_) {
        // With 20 marks per revolution, 100 periods in 2 s give 100 x 60 / (20 x 2) = 150 rpm.
        speed_ = static_cast<float>(markCount_ * 60.0 / (marks_ * periodSum_));
        const double mean = valueCount_ ? valueSum_ / valueCount_ : 0.0;
        power_ = static_cast<float>(speed_ * mean * std::numbers::pi / 30.0);
        markCount_ = 0;
        periodSum_ = 0;
        valueSum_ = 0;
        valueCount_ = 0;
        due = true;
      }
    }
  } else if (t - lastMark_ >= interval_ && !zeroReported_) {
    // No rising mark for the whole interval: the shaft stands. Reported once until marks return.
    lastMark_ = t;
    lastCounted_ = t;
    speed_ = 0;
    power_ = 0;
    markCount_ = 0;
    periodSum_ = 0;
    valueSum_ = 0;
    valueCount_ = 0;
    // The next mark opens a fresh period, so the standstill is not counted as one long mark
    // period.
    firstMark_ = true;
    zeroReported_ = true;
    due = true;
  }
  markBefore_ = mark;
  if (due) report = SpeedReport{t, speed_, power_};
  return due;
}

}  // namespace d11
