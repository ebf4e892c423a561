// Which events a recording and a saved fragment hand to AdapterEvents.
#include "channels/recording/event_handover.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The short text starts as "old" so a test can tell whether it was rewritten:
// RecordingEventsForStop puts a time stamp over it, while FragmentEvents leaves it on the events
// it copies and stamps just the two it adds.
SobitieRecord Ev(int32_t type, int32_t number, double time, const char* text = "x") {
  SobitieRecord r;
  r.TSobitia = type;
  r.NSobitia = number;
  r.TimeSob = time;
  r.SetShortText("old");
  r.SetText(text);
  return r;
}

SobitieRecord Tagged(SobitieRecord r, const char* shortText) {
  r.SetShortText(shortText);
  return r;
}

struct Expected {
  int32_t type;
  int32_t number;
  double time;
  const char* shortText;
};

// The size check is fatal because the loop indexes got by want's positions; it ends only this
// helper, so the calling test goes on.
void ExpectEvents(const std::vector<SobitieRecord>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].TSobitia, want[i].type);
    EXPECT_EQ(got[i].NSobitia, want[i].number);
    EXPECT_DOUBLE_EQ(got[i].TimeSob, want[i].time);
    EXPECT_EQ(got[i].ShortTextUtf8(), want[i].shortText);
  }
}

TEST(RecordingHandOverTest, Table) {
  struct Case {
    const char* name;
    std::vector<SobitieRecord> events;
    std::vector<Expected> expected;
  };
  // Times are re-based on the last event of type 10, or on the first event when there is none. In
  // the third case that event is at 5.0, so the two before it are dropped and 7.25 becomes 2.25;
  // the event numbers stay as they were.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"no start event: all from the first, re-based on it",
       {Ev(16, 1, 2.0), Ev(12, 2, 3.5), Ev(11, 3, 4.25)},
       {{16, 1, 0.0, "[0.00s] "}, {12, 2, 1.5, "[1.50s] "}, {11, 3, 2.25, "[2.25s] "}}},
      {"from the last start",
       {Ev(10, 1, 1.0), Ev(11, 2, 2.0), Ev(10, 3, 5.0), Ev(12, 4, 6.0), Ev(11, 5, 7.25)},
       {{10, 3, 0.0, "[0.00s] "}, {12, 4, 1.0, "[1.00s] "}, {11, 5, 2.25, "[2.25s] "}}},
      // A stretch without samples keeps the short text that tells it from a user's mark.
      {"a gap and a loss among the user's marks",
       {Ev(10, 1, 1.0), Tagged(Ev(14, 2, 2.0), "Data gap"), Ev(14, 3, 3.0),
        Tagged(Ev(14, 4, 4.5), "Data loss")},
       {{10, 1, 0.0, "[0.00s] "},
        {14, 2, 1.0, "Data gap"},
        {14, 3, 2.0, "[2.00s] "},
        {14, 4, 3.5, "Data loss"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEvents(RecordingEventsForStop(c.events), c.expected);
  }
}

TEST(RecordingHandOverTest, AtMostOneHundred) {
  std::vector<SobitieRecord> events;
  events.push_back(Ev(10, 1, 10.0));
  // 121 events go in and the first 100 come out: the start and the marks i = 0 to 98. The last
  // mark kept is at 10.0 + 98, which re-based on 10.0 gives 98.0.
  for (int i = 0; i < 120; ++i) events.push_back(Ev(14, i + 2, 10.0 + i));
  const auto out = RecordingEventsForStop(events);
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(out.front().TSobitia, 10);
  EXPECT_DOUBLE_EQ(out.back().TimeSob, 98.0);
  EXPECT_EQ(out[5].TextUtf8(), "x") << "texts stay";
}

TEST(FragmentHandOverTest, FramingExcludedTypesAndTheEventAtEnd) {
  const std::vector<SobitieRecord> events = {
      Ev(10, 1, 0.0), Ev(14, 2, 1.0),  // at or before begin (1.0): left out
      Ev(25, 3, 1.5), Ev(16, 4, 2.0),  // 25 excluded
      Ev(11, 5, 2.5), Ev(12, 6, 3.0),  // 11 excluded
      Ev(26, 7, 3.5), Ev(13, 8, 4.0),  // 26 excluded; 13 at end: the last one taken
      Ev(14, 9, 4.5),
  };
  // An event is taken when begin < time <= end. Unlike a recording's, these keep their times but
  // are renumbered, with the opening 27 as 0 and the closing 28 as the last.
  const auto out = FragmentEvents(events, 1.0, 4.0);
  ExpectEvents(out, {{27, 0, 1.0, "[1.00s] "},
                     {16, 1, 2.0, "old"},
                     {12, 2, 3.0, "old"},
                     {13, 3, 4.0, "old"},
                     {28, 4, 4.0, "[4.00s] "}});
  EXPECT_EQ(out.front().TextUtf8(), "Начало фрагмента");
  EXPECT_EQ(out.back().TextUtf8(), "Конец фрагмента");

  // A fragment that ends between two events keeps none after its end.
  ExpectEvents(
      FragmentEvents(events, 1.0, 3.8),
      {{27, 0, 1.0, "[1.00s] "}, {16, 1, 2.0, "old"}, {12, 2, 3.0, "old"}, {28, 3, 3.8, "[3.80s] "}});
  ExpectEvents(FragmentEvents(events, 4.2, 4.4), {{27, 0, 4.2, "[4.20s] "}, {28, 1, 4.4, "[4.40s] "}});
}

TEST(FragmentHandOverTest, NoEventsInsideAndTheLimitKeepsTheFrame) {
  ExpectEvents(FragmentEvents({}, 0.5, 2.5), {{27, 0, 0.5, "[0.50s] "}, {28, 1, 2.5, "[2.50s] "}});
  std::vector<SobitieRecord> many;
  // The 150 marks run from 1.00 to 2.49, all inside the window. The frame takes two of the 100
  // places, so 98 marks fit and the closing event, counted from 0, gets number 99.
  for (int i = 0; i < 150; ++i) many.push_back(Ev(14, i + 1, 1.0 + i * 0.01));
  const auto out = FragmentEvents(many, 0.0, 100.0);
  ASSERT_EQ(out.size(), 100u);
  EXPECT_EQ(out.front().TSobitia, 27);
  EXPECT_EQ(out.back().TSobitia, 28);
  EXPECT_EQ(out.back().NSobitia, 99);
}

}  // namespace
