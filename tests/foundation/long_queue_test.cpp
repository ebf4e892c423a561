/*
 * Tests the record queue with scripted call sequences on one thread, then with waiting and
 * competing threads. PutRecord adds a finished record, while Put gathers pieces in a buffer that
 * becomes a record when the next piece does not fit, or on Finish. Get waits for finished records
 * only, and TryGet also takes the buffered bytes when no record is ready. Scripts are plain data
 * replayed by one test body; the thread tests cover waking and ordering. Finish lets readers drain
 * what is left, whereas Stop ends them at once.
 */
#include "foundation/long_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;

// n bytes all equal to fill; distinct fills tell the records apart.
LongRecord Filled(int n, uint8_t fill) {
  // Parentheses matter here: braces would mean a list of two elements instead of n copies.
  return LongRecord(static_cast<size_t>(n), fill);
}

LongRecord Concat(LongRecord a, const LongRecord& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

enum class Op { Put, PutRecord, Get, TryGet, Finish, Stop, Clear, Close };

// One call and what it must give. Stop, Clear and Close have no checked result, so expected is not
// looked at for them.
struct Step {
  Op op;
  LongRecord data{};        // Put / PutRecord: the bytes; Get / TryGet: the expected record
  int32_t expected = 0;     // the call's result
  int32_t waitMs = 0;       // Get
  int32_t countAfter = -1;  // Count() after the step, when not -1
  // Since -1 means "use the size", that length itself cannot be scripted; the refused negative
  // lengths are -5 and -2.
  int32_t nOverride = -1;   // Put / PutRecord: length passed instead of data.size(), when not -1
};

struct Script {
  const char* what;
  int32_t capacity;
  std::vector<Step> steps;
};

// The sizes are chosen against a buffer of 10: A and B together (12) overflow it, while C and D
// (7) fit. They must stay above kScripts, which copies them while globals are initialised in order
// of definition.
const LongRecord A = Filled(6, 'a');
const LongRecord B = Filled(6, 'b');
const LongRecord C = Filled(3, 'c');
const LongRecord D = Filled(4, 'd');
const LongRecord None;

// In the first script A is buffered and Count() stays 0, as it leaves out buffered bytes. B would
// make 12, so A becomes a record and B takes its place in the buffer. The first TryGet returns A,
// and the second finds no record and takes B.
const Script kScripts[] = {
    {"a full buffer becomes one record, TryGet takes the buffered rest",
     10,
     {{Op::Put, A, 0, 0, 0},
      {Op::Put, B, 0, 0, 1},
      {Op::TryGet, A, 0, 0, 0},
      {Op::TryGet, B, 0},
      {Op::TryGet, None, RET_CODE_NO_DATA}}},
    {"buffer filled exactly is cut only by the next piece",
     10,
     {{Op::Put, Filled(10, 'x'), 0, 0, 0}, {Op::Put, C, 0, 0, 1}, {Op::Get, Filled(10, 'x'), 0, 0, 0}}},
    {"Get does not take buffered bytes", 10, {{Op::Put, C}, {Op::Get, None, RET_CODE_INPUT_TIMEOUT, 50}}},
    {"Get on an empty queue times out", 0, {{Op::Get, None, RET_CODE_INPUT_TIMEOUT, 50}}},
    {"Get on a finished empty queue ends at once",
     0,
     {{Op::Finish}, {Op::Get, None, RET_CODE_END_POTOK, 10'000}, {Op::Get, None, RET_CODE_END_POTOK, -1}}},
    {"Finish turns the buffered bytes into the last record, then Get drains and ends",
     10,
     {{Op::PutRecord, A},
      {Op::Put, C},
      {Op::Put, D, 0, 0, 1},
      {Op::Finish, None, 0, 0, 2},
      {Op::Get, A, 0, -1},
      {Op::Get, Concat(C, D), 0, -1},
      {Op::Get, None, RET_CODE_END_POTOK, -1}}},
    {"Stop hands out nothing although records remain",
     0,
     {{Op::PutRecord, A},
      {Op::PutRecord, B, 0, 0, 2},
      {Op::Stop},
      {Op::Get, None, RET_CODE_END_POTOK, 10'000, 2},
      {Op::Get, None, RET_CODE_END_POTOK, -1}}},
    {"records come out oldest first, empty records included",
     0,
     {{Op::PutRecord, A},
      {Op::PutRecord, None},
      {Op::PutRecord, B, 0, 0, 3},
      {Op::Get, A, 0, 0},
      {Op::TryGet, None, 0},
      {Op::Get, B, 0, 0, 0},
      {Op::TryGet, None, RET_CODE_NO_DATA}}},
    {"Clear drops the records and keeps the buffered bytes",
     10,
     {{Op::PutRecord, A}, {Op::Put, C}, {Op::Clear, None, 0, 0, 0}, {Op::TryGet, C, 0}}},
    {"Put longer than the buffer, negative or without a buffer is refused",
     10,
     {{Op::Put, Filled(11, 'x'), -1},
      {Op::Put, C, -1, 0, 0, -5},
      {Op::PutRecord, C, -1, 0, 0, -2},
      {Op::TryGet, None, RET_CODE_NO_DATA}}},
    {"Put on a queue without a buffer is refused",
     0,
     {{Op::Put, C, -1}, {Op::TryGet, None, RET_CODE_NO_DATA}}},
    {"Close releases everything and Put fails after it",
     10,
     {{Op::PutRecord, A},
      {Op::Put, C},
      {Op::Close, None, 0, 0, 0},
      {Op::Put, C, -1},
      {Op::TryGet, None, RET_CODE_NO_DATA}}},
};

class LongQueueScriptTest : public testing::TestWithParam<Script> {};

TEST_P(LongQueueScriptTest, Runs) {
  const Script& script = GetParam();
  TLongQueue q(script.capacity, 7);
  EXPECT_EQ(q.number(), 7);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const Step& s = script.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const int32_t n = s.nOverride != -1 ? s.nOverride : static_cast<int32_t>(s.data.size());
    LongRecord out = Filled(5, 0xEE);  // stale contents must not survive a failed take
    switch (s.op) {
      case Op::Put:
        EXPECT_EQ(q.Put(s.data.data(), n), s.expected);
        break;
      case Op::PutRecord:
        EXPECT_EQ(q.PutRecord(s.data.data(), n), s.expected);
        break;
      case Op::Get:
        // A wait of -1 has no limit, so scripts use it only where a record is ready or the queue
        // has ended; elsewhere the step would hang.
        EXPECT_EQ(q.Get(out, s.waitMs), s.expected);
        EXPECT_EQ(out, s.data);
        break;
      case Op::TryGet:
        EXPECT_EQ(q.TryGet(out), s.expected);
        // For a failed take the scripts leave the data empty, so out has to come back cleared.
        EXPECT_EQ(out, s.data);
        break;
      case Op::Finish:
        EXPECT_EQ(q.Finish(), s.expected);
        break;
      case Op::Stop:
        q.Stop();
        break;
      case Op::Clear:
        q.Clear();
        break;
      case Op::Close:
        q.Close();
        break;
    }
    if (s.countAfter != -1) {
      EXPECT_EQ(q.Count(), s.countAfter);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LongQueueScriptTest, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // index is used and not the descriptive text.
                           return "Script" + std::to_string(info.index);
                         });

// Unlimited waiters are released by Stop and by Finish on an empty queue.
TEST(LongQueueTest, EndWakesEveryUnlimitedWaiter) {
  struct Case {
    const char* what;
    bool stop;  // else Finish
  };
  const Case cases[] = {{"Stop", true}, {"Finish", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLongQueue q(0, 1);
    // Each stays 0 until its reader has started; atomic because the test thread polls them
    // meanwhile.
    std::array<std::atomic<pid_t>, 3> tids{};
    // -100 is a marker for "no result stored". Each reader writes its own element, and they are
    // read only after the joins, so no lock is needed.
    std::vector<int32_t> results(3, -100);
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
      // i is captured by value because the loop changes it while the threads start.
      readers.emplace_back([&, i] {
        LongRecord out = Filled(1, 1);
        tids[i] = testsupport::CurrentThreadId();
        results[i] = q.Get(out, -1);
        if (results[i] != RET_CODE_OK) {
          EXPECT_TRUE(out.empty());
        }
      });
    }
    // Let them reach the wait (the result is the same if not).
    EXPECT_TRUE(testsupport::Eventually([&] {
      for (const auto& tid : tids)
        if (tid.load() == 0 || !testsupport::ThreadIsWaiting(tid.load())) return false;
      return true;
    }));
    if (c.stop) {
      q.Stop();
    } else {
      ASSERT_EQ(q.Finish(), 0);
    }
    for (auto& t : readers) t.join();
    for (int32_t r : results) EXPECT_EQ(r, RET_CODE_END_POTOK);
  }
}

TEST(LongQueueTest, UnlimitedWaiterGetsARecordPutByAnotherThread) {
  TLongQueue q(0, 1);
  LongRecord out;
  // Get is called on the test thread itself, so its id is taken here, before the producer starts
  // watching it.
  const pid_t consumer = testsupport::CurrentThreadId();
  std::thread producer([&] {
    // The record comes while the consumer waits (one put before the wait is taken the same).
    EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::ThreadIsWaiting(consumer); }));
    EXPECT_EQ(q.PutRecord("abc", 3), 0);
  });
  EXPECT_EQ(q.Get(out, -1), RET_CODE_OK);
  EXPECT_EQ(out, (LongRecord{'a', 'b', 'c'}));
  producer.join();
}

// Two producers and one consumer: every record arrives once and each producer's records in order.
// Pieces are [uint8 producer][uint32 sequence, little-endian]; with Put they travel coalesced.
class LongQueueStressTest : public testing::TestWithParam<bool> {};

TEST_P(LongQueueStressTest, NoRecordIsLostOrReordered) {
  const bool coalescing = GetParam();
  constexpr int kPiece = 5;
  constexpr uint32_t kPerProducer = 100'000;
  // Room for 16 pieces, or no buffer at all for PutRecord. Put does not split a piece, so a record
  // always holds a whole number of them.
  TLongQueue q(coalescing ? kPiece * 16 : 0, 1);

  auto produce = [&](uint8_t id) {
    for (uint32_t seq = 0; seq < kPerProducer; ++seq) {
      const uint8_t piece[kPiece] = {id, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8),
                                     static_cast<uint8_t>(seq >> 16), static_cast<uint8_t>(seq >> 24)};
      ASSERT_EQ(coalescing ? q.Put(piece, kPiece) : q.PutRecord(piece, kPiece), 0);
    }
  };

  // Plain variables are enough: only the consumer changes them, and they are read after it is
  // joined.
  uint32_t next[2] = {0, 0};
  bool bad = false;
  std::thread consumer([&] {
    LongRecord out;
    int32_t r;
    while ((r = q.Get(out, -1)) == RET_CODE_OK) {
      if (out.empty() || out.size() % kPiece != 0) {
        bad = true;
        continue;
      }
      for (size_t at = 0; at < out.size(); at += kPiece) {
        const uint8_t id = out[at];
        // The top byte is widened first, since shifting it by 24 as an int could reach the sign
        // bit.
        const uint32_t seq = out[at + 1] | out[at + 2] << 8 | out[at + 3] << 16 | uint32_t{out[at + 4]} << 24;
        // id is tested first because it indexes next. A lost, repeated or reordered piece makes
        // seq differ from the number expected for its producer.
        if (id > 1 || seq != next[id]) {
          bad = true;
          continue;
        }
        ++next[id];
      }
    }
    EXPECT_EQ(r, RET_CODE_END_POTOK);
  });
  std::thread p0(produce, 0), p1(produce, 1);
  p0.join();
  p1.join();
  // Called after both producers are done: it turns the last buffered pieces into a record, and the
  // consumer's unlimited Get then returns the end code once everything is drained.
  ASSERT_EQ(q.Finish(), 0);
  consumer.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(next[0], kPerProducer);
  EXPECT_EQ(next[1], kPerProducer);
  EXPECT_EQ(q.Count(), 0);
  q.Stop();
  q.Close();
}

INSTANTIATE_TEST_SUITE_P(Modes, LongQueueStressTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Put" : "PutRecord";
                         });

}  // namespace
