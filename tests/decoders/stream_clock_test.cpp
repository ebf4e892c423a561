// The 64-bit extension of the 32-bit stream clock counts.
#include "decoders/stream_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t kTurn = StreamClockExtender::kTurn;

TEST(StreamClockExtender, CountsAcrossTheWrap) {
  struct Step {
    const char* what;
    std::optional<uint64_t> seed;  // seeded before the count
    uint32_t count;
    uint64_t extended;
  };
  const std::vector<Step> steps = {
      {"unseeded: the first count is turn 0", {}, 0xFFFF'0000u, 0xFFFF'0000u},
      {"forward in the turn", {}, 0xFFFF'FF00u, 0xFFFF'FF00u},
      {"below by more than half the range: next turn", {}, 0x0000'0100u, kTurn + 0x100},
      {"a late count of the turn before", {}, 0xFFFF'FFF0u, 0xFFFF'FFF0u},
      {"and on again into the next turn", {}, 0x0000'0200u, kTurn + 0x200},
      {"a big step forward, under half the range", {}, 0x7FFF'0000u, kTurn + 0x7FFF'0000u},
      {"exactly half the range below: taken as earlier", {}, 0xFFFF'0000u, 0xFFFF'0000u},
      {"seeded in turn 3 near its end", 3 * kTurn + 0xFFFF'0000u, 0xFFFF'1000u, 3 * kTurn + 0xFFFF'1000u},
      {"wraps into turn 4", {}, 0x0000'0005u, 4 * kTurn + 5},
      {"seeded just after a wrap, an old count comes late", 5 * kTurn + 10, 0xFFFF'FFFEu,
       5 * kTurn - 2},
      {"seeded at 0: a count from far back stays in turn 0", 0, 0xF000'0000u, 0xF000'0000u},
      {"seeded at 5: a count just below 0 stays in turn 0", 5, 0xFFFF'FFFFu, 0xFFFF'FFFFu},
  };
  StreamClockExtender clock;
  EXPECT_FALSE(clock.Seeded());
  for (const Step& s : steps) {
    if (s.seed) clock.Seed(*s.seed);
    EXPECT_EQ(clock.Extend(s.count), s.extended) << s.what;
    EXPECT_EQ(clock.Last(), s.extended) << s.what;
  }
  EXPECT_TRUE(clock.Seeded());
  clock.Reset();
  EXPECT_FALSE(clock.Seeded());
  EXPECT_EQ(clock.Extend(7), 7u);
}

TEST(StreamClockExtender, StrictlyRisingOverManyTurns) {
  StreamClockExtender clock;
  clock.Seed(kTurn - 1'000'000);
  uint64_t previous = 0;
  uint64_t expected = kTurn - 1'000'000;
  // Steps of a little under half the range carry the count through several turns.
  for (int i = 0; i < 20; ++i) {
    expected += 0x7FFF'FFF0u;
    const uint64_t got = clock.Extend(static_cast<uint32_t>(expected));
    ASSERT_EQ(got, expected) << i;
    ASSERT_GT(got, previous) << i;
    previous = got;
  }
}

}  // namespace
