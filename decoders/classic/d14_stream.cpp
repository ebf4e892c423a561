/*
 * Unpacks 64-byte blocks of 12 samples in two layouts, derives sample times from the block times,
 * and recovers service information and speed from two flag bits in each sample. RawBlockTime feeds
 * StreamStart directly, whereas BlockClock::Next expects ticks, that is, the raw time already
 * multiplied by Geometry::multiplier. ServiceInfoReceiver takes the serial bits one by one, and
 * SpeedCalculator the marks and values. These two and BlockClock carry state from call to call and
 * depend on stream order.
 */
#include "decoders/classic/d14_stream.h"

#include <algorithm>
#include <numbers>

#include "foundation/byte_image.h"

namespace d14 {

Geometry GeometryOf(bool oldForm) {
  // The samples end where the time field begins: 12 x 5 = 60 in the old form, 12 x 3 = 36 in the
  // new.
  return oldForm ? Geometry{5, 60, 4, 2461} : Geometry{3, 36, 8, 1};
}

Sample UnpackSample(std::span<const uint8_t, 3> b) {
  const uint32_t x =
      static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16;
  int32_t value = static_cast<int32_t>((x >> 4) & 0x1FFF);
  if (value & 0x1000) value -= 0x2000;
  return Sample{static_cast<int16_t>(value), ((x >> 17) & 1) != 0, ((x >> 1) & 1) != 0};
}

void EncodeSample(int16_t value, bool mark, bool serialBit, std::span<uint8_t, 3> out) {
  const uint32_t x =
      (static_cast<uint32_t>(value) & 0x1FFF) << 4 | (mark ? 1u << 17 : 0) | (serialBit ? 2u : 0);
  out[0] = static_cast<uint8_t>(x);
  out[1] = static_cast<uint8_t>(x >> 8);
  out[2] = static_cast<uint8_t>(x >> 16);
}

uint64_t RawBlockTime(std::span<const uint8_t, kBlockSize> block, const Geometry& g) {
  // The multiplier is not applied here; comparing two blocks of the same form does not need it.
  return g.timeSize == 4 ? byte_image::GetLe<uint32_t>(block.data() + g.timeOffset)
                         : byte_image::GetLe<uint64_t>(block.data() + g.timeOffset);
}

size_t StreamStart(std::span<const uint8_t> buffer, const Geometry& g) {
  const size_t blocks = buffer.size() / kBlockSize;
  for (size_t i = 1; i < blocks; ++i) {
    const auto block = [&](size_t k) { return buffer.subspan(k * kBlockSize).first<kBlockSize>(); };
    // A time that falls back means the blocks before it belong to an earlier run. Equal times do
    // not count, and a partial block at the end is ignored.
    if (RawBlockTime(block(i), g) < RawBlockTime(block(i - 1), g)) return i;
  }
  return 0;
}

BlockClock::Step BlockClock::Next(uint64_t blockTicks) {
  Step s;
  s.blockTicks = blockTicks;
  uint64_t length = kBlockTicks;
  if (first_) {
    // The first block has no predecessor, so it gets the nominal length without being flagged as a
    // jump.
    first_ = false;
  } else if (blockTicks < previous_ || blockTicks - previous_ > kLongestBlockTicks) {
    s.jump = true;
  } else {
    length = blockTicks - previous_;
  }
  // A length of 192,000 ticks gives 16,000 per sample; the division drops any remainder.
  s.stepTicks = length / kSamplesPerBlock;
  // Stored after a jump too, so the next length is measured from the new time base.
  previous_ = blockTicks;
  return s;
}

// ---- Serial channel ------------------------------------------------------------------------------

void ServiceInfoReceiver::Restart(bool keepCount) {
  assembling_ = 0;
  collecting_ = false;
  zeros_ = 0;
  byteIndex_ = 0;
  bitPosition_ = 7;
  estId_ = false;
  if (!keepCount) countId_ = 0;
}

ServiceInfoReceiver::Event ServiceInfoReceiver::Push(bool bit) {
  if (!collecting_) {
    if (!bit) {
      if (zeros_ < kSerialStartZeros) ++zeros_;
      return Event::None;
    }
    const bool start = zeros_ >= kSerialStartZeros;
    zeros_ = 0;
    if (!start) return Event::None;
    collecting_ = true;
    byteIndex_ = 0;
    bitPosition_ = 7;
    assembling_ = 0;
  }
  return Sdvig(bit);
}

ServiceInfoReceiver::Event ServiceInfoReceiver::Sdvig(bool bit) {
  if (bit) assembling_ = static_cast<uint8_t>(assembling_ | (1u << bitPosition_));
  if (--bitPosition_ >= 0) return Event::None;
  received_[byteIndex_++] = assembling_;
  assembling_ = 0;
  bitPosition_ = 7;
  if (byteIndex_ < kServiceInfoSize) return Event::None;
  collecting_ = false;
  zeros_ = 0;
  byteIndex_ = 0;
  // Taken before the comparison, so even a block that ends in Mismatch or Distorted refreshes the
  // temperature.
  temperature_ = static_cast<float>(received_[3]) * 0.5f - 50.0f;
  // Removes the start bit, which was received as bit 7 of byte 0.
  received_[0] &= 0x7F;
  const auto differs = [&](size_t from, size_t to) {
    return !std::equal(received_.begin() + static_cast<std::ptrdiff_t>(from),
                       received_.begin() + static_cast<std::ptrdiff_t>(to),
                       accepted_.begin() + static_cast<std::ptrdiff_t>(from));
  };
  // The first reception becomes the reference and is compared with itself, so it yields Match and
  // a count of 1.
  if (countId_ == 0) accepted_ = received_;
  if (countId_ < 3) {
    if (differs(0, 3) || differs(4, kServiceInfoSize)) {
      // The differing block is discarded as well; the next complete one becomes the new reference.
      Restart(false);
      return Event::Mismatch;
    }
    Restart(true);
    // The third match falls through to acceptance, since Restart has just cleared estId_. After an
    // outside Restart(true) with the count at 3, the next block is accepted without comparison.
    if (++countId_ < 3) return Event::Match;
  }
  if (!estId_) {
    accepted_ = received_;
    estId_ = true;
    return Event::Accepted;
  }
  // The accepted block stays unchanged on a difference, and changes in bytes 11 to 59 are reported
  // as Same.
  return (differs(0, 3) || differs(4, 11)) ? Event::Distorted : Event::Same;
}

// ---- Speed ---------------------------------------------------------------------------------------

void SpeedCalculator::Reset() {
  *this = SpeedCalculator{};
}

bool SpeedCalculator::Step(uint32_t m, uint64_t t, bool mark, double value, double periodTicks, float& speed,
                           float& power) {
  valueSum_ += value;
  ++valueCount_;
  bool due = false;
  if (m >= 1) {
    if (mark && !markBefore_) {
      stretchOpen_ = false;
      zeroReported_ = false;
      if (!counting_) {
        counting_ = true;
        lastCounted_ = t;
        marks_ = 0;
        // Values up to and including the first mark are dropped, so the mean covers the same span
        // as the counted marks.
        valueSum_ = 0;
        valueCount_ = 0;
      } else {
        ++marks_;
        const uint64_t elapsed = t - lastCounted_;
        // The check for elapsed > 0 prevents a division by zero when periodTicks is 0.
        if (static_cast<double>(elapsed) >= periodTicks && elapsed > 0) {
          // The constant is 80,000,000 ticks x 60 s. For m = 20, 100 marks in 160,000,000 ticks
          // give 150 rpm.
          speed = static_cast<float>(marks_ * 4'800'000'000.0 / (static_cast<double>(elapsed) * m));
          const double mean = valueCount_ ? valueSum_ / valueCount_ : 0.0;
          power = static_cast<float>(speed * mean * std::numbers::pi / 30.0);
          marks_ = 0;
          valueSum_ = 0;
          valueCount_ = 0;
          lastCounted_ = t;
          due = true;
        }
      }
    } else {
      // A stretch is a run of samples without a rising mark, so a mark that stays set counts
      // towards standstill too.
      if (!stretchOpen_) {
        stretchOpen_ = true;
        stretchStart_ = t;
      }
      // Adding kSampleTicks includes the duration of the current sample in the stretch.
      if (!zeroReported_ && static_cast<double>(t - stretchStart_ + kSampleTicks) > 2.0 * periodTicks) {
        // No mark for twice the period: the shaft stands. Reported once until marks return.
        speed = 0;
        power = 0;
        marks_ = 0;
        valueSum_ = 0;
        valueCount_ = 0;
        counting_ = false;
        stretchOpen_ = false;
        zeroReported_ = true;
        due = true;
      }
    }
  }
  markBefore_ = mark;
  return due;
}

}  // namespace d14
