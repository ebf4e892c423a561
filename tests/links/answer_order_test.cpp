// PlaceAnswer: which of the requests outstanding on a link (timed out and owed an answer, or
// waiting) an arriving answer answers, as one table of cases.
#include "links/answer_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Requests of the current-generation register map and the answers they get.
const Bytes kVersion{4, 17, 0, 1, 0};   // one input register
const Bytes kState{4, 5, 0, 1, 0};      // another one: its answer looks the same
// The last two bytes are the count, low byte first: 6 registers, so a fitting answer has 12 data
// bytes, as kSixRegisters has.
const Bytes kExponents{4, 0, 0, 6, 0};  // six of them
const Bytes kHolding{3, 0, 0, 3, 0};    // three holding registers
// Differs from kClockAt2 only in the data written. The echo repeats just the command, start and
// count, so it fits both.
const Bytes kClockAt1{16, 3, 0, 2, 0, 4, 1, 0, 0, 0};
const Bytes kClockAt2{16, 3, 0, 2, 0, 4, 2, 0, 0, 0};
// A coil echo repeats the whole request, address included, which is why coil writes can be told
// apart where register writes cannot.
const Bytes kCoil0On{5, 0, 0, 0, 0xFF};
const Bytes kCoil1On{5, 1, 0, 0, 0xFF};
const Bytes kId{17};
const Bytes kFile{20, 7, 6, 0, 1, 0, 0, 0, 4};

// An answer to a read holds the command, a byte count and the data, but no register address. This
// one fits kVersion and kState equally.
const Bytes kOneRegister{4, 2, 0, 35};
const Bytes kSixRegisters{4, 12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
const Bytes kThreeHolding{3, 6, 1, 0, 2, 0, 3, 0};
const Bytes kClockEcho{16, 3, 0, 2, 0};
const Bytes kCoil0Echo{5, 0, 0, 0, 0xFF};
const Bytes kIdAnswer{17, 3, 1, 2, 3};
const Bytes kFileAnswer{20, 3, 2, 6, 0};
// A refusal is the command with bit 7 set (4 becomes 0x84) and a code, so it shows neither address
// nor count of the request it refuses.
const Bytes kRefused4{0x84, 6};
const Bytes kRefused3{0x83, 6};

// A row with waiting false is a request that timed out and is still owed its answer.
struct OutstandingRow {
  Bytes request;
  bool waiting;
  int32_t unit = 0;
};

// In the expected placement, index is the position in outstanding. settled counts entries from the
// front that are owed nothing more: a late answer includes its own entry, so index 2 goes with 3,
// while the waiting request is not counted. owesOwn marks that a second, equal answer is still to
// come.
struct PlacementCase {
  const char* name;
  std::vector<OutstandingRow> outstanding;  // in the order of writing
  Bytes answer;
  int32_t unit;
  AnswerPlacement expected;
};

using P = AnswerPlace;

// Answers arrive in the order of writing, so one that fits a later request means the earlier ones
// will not be answered. If an owed and the waiting request both fit, the result is Waiting when
// they ask the same thing and Ambiguous when they do not.
TEST(PlaceAnswer, Table) {
  const PlacementCase cases[] = {
      {"nothing outstanding", {}, kOneRegister, 0, {P::None, 0, 0, false}},
      {"the waiting request's answer", {{kVersion, true}}, kOneRegister, 0, {P::Waiting, 0, 0, false}},
      {"an answer the waiting request did not ask for", {{kExponents, true}}, kOneRegister, 0, {}},
      {"an error answer to the waiting request", {{kVersion, true}}, kRefused4, 0, {P::Waiting, 0, 0, false}},
      {"the late answer of an owed read, a read of another count waiting",
       {{kVersion, false}, {kExponents, true}},
       kOneRegister,
       0,
       {P::Late, 0, 1, false}},
      {"the waiting read's answer after an owed read of another count: the owed one was passed",
       {{kVersion, false}, {kExponents, true}},
       kSixRegisters,
       0,
       {P::Waiting, 1, 1, false}},
      {"another command's answer after an owed read: the owed one was passed",
       {{kVersion, false}, {kHolding, true}},
       kThreeHolding,
       0,
       {P::Waiting, 1, 1, false}},
      {"the late answer of an owed read, another command waiting",
       {{kHolding, false}, {kVersion, true}},
       kThreeHolding,
       0,
       {P::Late, 0, 1, false}},
      {"two reads alike in all their answers show: nothing tells which",
       {{kVersion, false}, {kState, true}},
       kOneRegister,
       0,
       {P::Ambiguous, 1, 1, false}},
      {"the same read asked again: either answer answers it, its own is still owed",
       {{kVersion, false}, {kVersion, true}},
       kOneRegister,
       0,
       {P::Waiting, 1, 1, true}},
      {"the clock set again with a newer time: the echo answers either",
       {{kClockAt1, false}, {kClockAt2, true}},
       kClockEcho,
       0,
       {P::Waiting, 1, 1, true}},
      {"coil writes told apart by their echo",
       {{kCoil0On, false}, {kCoil1On, true}},
       kCoil0Echo,
       0,
       {P::Late, 0, 1, false}},
      {"a refusal, an owed request of its command and a waiting one of another",
       {{kHolding, false}, {kVersion, true}},
       kRefused3,
       0,
       {P::Late, 0, 1, false}},
      {"a refusal, owed and waiting requests of its command: nothing tells which",
       {{kState, false}, {kExponents, true}},
       kRefused4,
       0,
       {P::Ambiguous, 1, 1, false}},
      {"the service information asked again",
       {{kId, false}, {kId, true}},
       kIdAnswer,
       0,
       {P::Waiting, 1, 1, true}},
      {"a file record after an owed identification: passed",
       {{kId, false}, {kFile, true}},
       kFileAnswer,
       0,
       {P::Waiting, 1, 1, false}},
      {"the later of two owed reads: the earlier one was passed",
       {{kVersion, false}, {kExponents, false}, {kHolding, true}},
       kSixRegisters,
       0,
       {P::Late, 1, 2, false}},
      {"either of two owed reads alike, nothing waiting of that kind: the first is settled",
       {{kVersion, false}, {kState, false}, {kHolding, true}},
       kOneRegister,
       0,
       {P::Late, 0, 1, false}},
      {"five owed, the third one's answer: the two before were passed",
       {{kHolding, false},
        {kCoil0On, false},
        {kExponents, false},
        {kClockAt1, false},
        {kId, false},
        {kVersion, true}},
       kSixRegisters,
       0,
       {P::Late, 2, 3, false}},
      {"another unit's owed read of the same shape is not this unit's",
       {{kVersion, false, 1}, {kState, true, 2}},
       kOneRegister,
       2,
       {P::Waiting, 1, 1, false}},
      {"the late answer of this unit's owed read, another unit waiting",
       {{kVersion, false, 1}, {kState, true, 2}},
       kOneRegister,
       1,
       {P::Late, 0, 1, false}},
      {"an answer of a unit nobody asked", {{kVersion, true, 1}}, kOneRegister, 3, {}},
      {"an answer of an owed request's command that fits nothing outstanding: that one's, gone wrong",
       {{kHolding, false}, {kVersion, false}, {kExponents, true}},
       Bytes{4, 6, 0, 1, 0, 2, 0, 3},
       0,
       {P::Late, 1, 2, false}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OutstandingRequest> outstanding;
    for (const OutstandingRow& o : c.outstanding) outstanding.push_back({o.request, o.waiting, o.unit});
    // In the last case the answer holds three registers, while the reads outstanding want one and
    // six. It goes to the first owed request of command 4, at index 1, and both front entries are
    // settled.
    const AnswerPlacement placed = PlaceAnswer(outstanding, c.answer, c.unit);
    // Compared as numbers so that a failure prints readable values.
    EXPECT_EQ(static_cast<int>(placed.place), static_cast<int>(c.expected.place));
    // With no request chosen the other fields carry no meaning, so they are not compared.
    if (placed.place == AnswerPlace::None) continue;
    EXPECT_EQ(placed.index, c.expected.index);
    EXPECT_EQ(placed.settled, c.expected.settled);
    EXPECT_EQ(placed.owesOwn, c.expected.owesOwn);
  }
}

// Tells whether one answer serves two requests equally. It takes more than an answer that fits
// both: reads of registers 17 and 5 look alike but ask different things, which is the Ambiguous
// case above, while a repeated read or clock write gives Waiting with owesOwn set.
TEST(SameQuestion, Table) {
  struct Row {
    const char* name;
    Bytes first;
    Bytes second;
    Bytes answer;
    bool same;
  };
  // The clock writes appear twice because the answer decides: their echo makes them the same
  // question, a refusal (16 with bit 7 set is 0x90) does not.
  const Row rows[] = {
      {"the same bytes", kVersion, kVersion, kOneRegister, true},
      {"reads of other registers", kVersion, kState, kOneRegister, false},
      {"writes of the same registers with other values", kClockAt1, kClockAt2, kClockEcho, true},
      {"writes of other coils", kCoil0On, kCoil1On, kCoil0Echo, false},
      {"writes of the same registers, a refusal shows no echo", kClockAt1, kClockAt2, Bytes{0x90, 6}, false},
      {"other commands", kVersion, kHolding, kOneRegister, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SameQuestion(r.first, r.second, r.answer), r.same);
  }
}

}  // namespace
