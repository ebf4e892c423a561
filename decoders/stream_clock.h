// The current-generation device counts its 62,500 Hz clock in 32 bits, which wrap after about
// 19.09 hours. StreamClockExtender turns the counts of one stream into a 64-bit count that keeps
// rising across the wrap: each count is taken in the turn that puts it nearest to the previous one,
// so a count below the previous one by more than half the range starts the next turn (and one above
// it by more than half the range is a late count of the turn before). A plain value, not
// thread-safe; TDecoder keeps one per stream under its own lock.
#pragma once

#include <cstdint>

class StreamClockExtender {
 public:
  static constexpr uint64_t kTurn = uint64_t{1} << 32;

  // The device clock was just set to ticks (or is known to be there): the next count is taken
  // nearest to it.
  void Seed(uint64_t ticks) {
    last_ = ticks;
    seeded_ = true;
  }
  // Forgets the previous count: the next one starts in turn 0.
  void Reset() {
    last_ = 0;
    seeded_ = false;
  }
  bool Seeded() const { return seeded_; }
  // The 64-bit count last given (or seeded).
  uint64_t Last() const { return last_; }

  // The 64-bit count of a 32-bit device count; never below turn 0.
  uint64_t Extend(uint32_t count) {
    if (!seeded_) {
      Seed(count);
      return count;
    }
    // The step from the previous count, taken the shorter way round.
    const auto step = static_cast<int32_t>(count - static_cast<uint32_t>(last_));
    if (step < 0 && static_cast<uint64_t>(-static_cast<int64_t>(step)) > last_) {
      last_ = count;  // before the first turn: there is no earlier one
    } else {
      last_ = static_cast<uint64_t>(static_cast<int64_t>(last_) + step);
    }
    return last_;
  }

 private:
  uint64_t last_ = 0;
  bool seeded_ = false;
};
