/*
 * Checks the functions that place channel windows in a client area: two rows, columns shared by
 * need, growth of an existing tiling, and a cascade. Each test walks a table of cases and compares
 * the result with exact rectangles, written as left, top, width, height. The expected numbers are
 * whole pixels, so they also pin how fractions are cut and which window gets the pixels left over.
 * The cases share no state and can run in any order.
 */
#include "channels/panels/two_row_layout.h"

#include <gtest/gtest.h>

namespace {

// A count below two expects an empty list, not one full-size rectangle.
struct TwoRowCase {
  const char* what;
  TwoRowArea area;
  int count;
  std::vector<WindowRect> expected;
};

TEST(TwoRowLayoutTest, PlacesByCountAndEventPanel) {
  // Client 1004 x 704 with a 100-pixel tool panel: W = 1000, H = 600.
  const TwoRowArea plain{1004, 704, 100, false, 200, 3};
  // The event panel (200) and its splitter (3) shown: W = 797.
  const TwoRowArea withEvents{1004, 704, 100, true, 200, 3};
  // Both client sides lose 4 pixels before anything is divided, and an odd count puts the smaller
  // half on top. Each left edge is cut from the full product, not added up from cut widths: with W
  // = 797 the third window of a row starts at 2 * 797 / 3 = 531, though two widths of 265 end at
  // 530. Sizes that would go negative (3 - 4) become 0.
  const std::vector<TwoRowCase> cases = {
      {"one window: nothing", plain, 1, {}},
      {"two: one per row, full width", plain, 2, {{0, 0, 1000, 300}, {0, 300, 1000, 300}}},
      {"three: one on top, two below",
       plain,
       3,
       {{0, 0, 1000, 300}, {0, 300, 500, 300}, {500, 300, 500, 300}}},
      {"five: two on top, three below",
       plain,
       5,
       {{0, 0, 500, 300},
        {500, 0, 500, 300},
        {0, 300, 333, 300},
        {333, 300, 333, 300},
        {666, 300, 333, 300}}},
      {"two with the event panel", withEvents, 2, {{0, 0, 797, 300}, {0, 300, 797, 300}}},
      {"three with the event panel",
       withEvents,
       3,
       {{0, 0, 797, 300}, {0, 300, 398, 300}, {398, 300, 398, 300}}},
      {"five with the event panel",
       withEvents,
       5,
       {{0, 0, 398, 300},
        {398, 0, 398, 300},
        {0, 300, 265, 300},
        {265, 300, 265, 300},
        {531, 300, 265, 300}}},
      {"a client smaller than the margins",
       TwoRowArea{3, 3, 10, false, 0, 0},
       2,
       {{0, 0, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const TwoRowCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = TwoRowGeometry(c.area, c.count);
    // Stops the test on a wrong count, because the loop below indexes both lists by the size of
    // the result.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].left, c.expected[i].left) << i;
      EXPECT_EQ(got[i].top, c.expected[i].top) << i;
      EXPECT_EQ(got[i].width, c.expected[i].width) << i;
      EXPECT_EQ(got[i].height, c.expected[i].height) << i;
    }
  }
}

// The needs are heights in window order; widths come only from the number of columns.
struct SharedCase {
  const char* what;
  int width, height;
  std::vector<int> needs;
  std::vector<WindowRect> expected;
  // Kept last so that a case can leave it out. It limits the columns: 1000 / 320 allows three,
  // 1000 / 440 only two.
  int columnWidth = kMinSharedColumnWidth;  // the widest window's need
};

// The fewest columns whose needs fit are expected, with earlier columns taking the extra windows
// (eight in three columns: 3, 3, 2). Spare height is shared in proportion to need: 100 and 300 in
// 600 become 150 and 450. A column too low keeps its needs and runs past the bottom. A column's
// width is the next left edge less its own, so 1340 gives 446, 447, 447 and no pixel is lost.
TEST(TwoRowLayoutTest, SharedArrangementGivesEachWindowItsNeed) {
  // Client 1004 x 604: W = 1000, H = 600 (at most three columns of 320).
  const std::vector<SharedCase> cases = {
      {"none", 1004, 604, {}, {}},
      {"one: the whole area", 1004, 604, {300}, {{0, 0, 1000, 600}}},
      {"two that fit one above the other: one column, heights by need",
       1004,
       604,
       {200, 400},
       {{0, 0, 1000, 200}, {0, 200, 1000, 400}}},
      {"two that do not: side by side, full height",
       1004,
       604,
       {250, 500},
       {{0, 0, 500, 600}, {500, 0, 500, 600}}},
      {"three, a column cannot hold two: three columns",
       1004,
       604,
       {300, 400, 300},
       {{0, 0, 333, 600}, {333, 0, 333, 600}, {666, 0, 334, 600}}},
      {"four that fit in two columns: each its need and a share of the rest",
       1004,
       604,
       {100, 300, 300, 300},
       {{0, 0, 500, 150}, {0, 150, 500, 450}, {500, 0, 500, 300}, {500, 300, 500, 300}}},
      {"needs that fit nowhere: the most columns, a column too low reaches below",
       1004,
       604,
       {400, 800, 100, 100, 50, 50},
       {{0, 0, 333, 400},
        {0, 400, 333, 800},
        {333, 0, 333, 300},
        {333, 300, 333, 300},
        {666, 0, 334, 300},
        {666, 300, 334, 300}}},
      {"eight on a wide screen: four columns of two",
       1604,
       904,
       {300, 600, 300, 600, 300, 600, 300, 600},
       {{0, 0, 400, 300},
        {0, 300, 400, 600},
        {400, 0, 400, 300},
        {400, 300, 400, 600},
        {800, 0, 400, 300},
        {800, 300, 400, 600},
        {1200, 0, 400, 300},
        {1200, 300, 400, 600}}},
      {"a client smaller than the margins", 3, 3, {10, 10}, {{0, 0, 0, 10}, {0, 10, 0, 10}}},
      {"two whose columns would be narrower than they need: one column, reaching below",
       768,
       570,
       {430, 300},
       {{0, 0, 764, 430}, {0, 430, 764, 300}},
       440},
      {"two that fit side by side at their width: as before",
       1004,
       604,
       {250, 500},
       {{0, 0, 500, 600}, {500, 0, 500, 600}},
       440},
      {"eight windows 440 wide on 1340: three columns, not four",
       1344,
       802,
       {250, 250, 250, 250, 250, 250, 250, 250},
       {{0, 0, 446, 266},
        {0, 266, 446, 266},
        {0, 532, 446, 266},
        {446, 0, 447, 266},
        {446, 266, 447, 266},
        {446, 532, 447, 266},
        {893, 0, 447, 399},
        {893, 399, 447, 399}},
       440},
  };
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SharedGeometry(c.width, c.height, c.needs, c.columnWidth), c.expected);
  }
}

// A need is a width and a height, matched to the place with the same index.
struct GrowCase {
  const char* what;
  std::vector<WindowRect> places;
  std::vector<WindowNeed> needs;
  std::vector<WindowRect> expected;
};

TEST(TwoRowLayoutTest, TilingsGrowToTheWindowsNeeds) {
  const std::vector<WindowRect> stacked = {{0, 0, 800, 100}, {0, 100, 800, 100}, {0, 200, 800, 100}};
  // Three widths of 266 cover 798 of 800 pixels; when the needs are met, that gap must come back
  // untouched.
  const std::vector<WindowRect> twoRows = {
      {0, 0, 400, 150}, {400, 0, 400, 150}, {0, 150, 266, 150}, {266, 150, 266, 150}, {532, 150, 266, 150}};
  // Growth pushes later windows along instead of overlapping them. In the last case the top row
  // grows from 150 to 200, so the lower row starts at 200, and three widths of 300 reach 900, past
  // the original 800.
  const std::vector<GrowCase> cases = {
      {"needs met: nothing moves",
       twoRows,
       {{200, 100}, {200, 100}, {200, 100}, {200, 100}, {200, 100}},
       twoRows},
      {"one above the other: each row as high as its window needs",
       stacked,
       {{100, 50}, {100, 250}, {100, 120}},
       {{0, 0, 800, 100}, {0, 100, 800, 250}, {0, 350, 800, 120}}},
      {"two rows: a row takes its highest need, a window its width",
       twoRows,
       {{300, 100}, {300, 200}, {300, 100}, {300, 100}, {300, 160}},
       {{0, 0, 400, 200},
        {400, 0, 400, 200},
        {0, 200, 300, 160},
        {300, 200, 300, 160},
        {600, 200, 300, 160}}},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GrowToNeeds(c.places, c.needs), c.expected);
  }
}

// The cascade uses the area: each window as large as the area less the title bars of the windows
// after it; where the area cannot give a window its need, the need wins.
TEST(TwoRowLayoutTest, CascadeFillsTheAreaOneTitleBarApart) {
  struct Case {
    const char* what;
    int width, height, count, step;
    WindowNeed need;
    std::vector<WindowRect> expected;
  };
  // With three windows and a step of 25, each is 1000 - 4 - 2 * 25 = 946 wide, and all have the
  // same size. With eight and a step of 30, 700 - 4 - 7 * 30 = 486 is below the need of 500, so
  // 500 stays and the last window, at 210, ends at 710, outside the area.
  const Case cases[] = {
      {"no windows", 1000, 700, 0, 25, {}, {}},
      {"one window takes the area", 1000, 700, 1, 25, {}, {{0, 0, 996, 696}}},
      {"three windows",
       1000,
       700,
       3,
       25,
       {300, 200},
       {{0, 0, 946, 646}, {25, 25, 946, 646}, {50, 50, 946, 646}}},
      {"eight windows in a small area keep their need",
       700,
       400,
       8,
       30,
       {500, 250},
       {{0, 0, 500, 250},
        {30, 30, 500, 250},
        {60, 60, 500, 250},
        {90, 90, 500, 250},
        {120, 120, 500, 250},
        {150, 150, 500, 250},
        {180, 180, 500, 250},
        {210, 210, 500, 250}}},
  };
  for (const Case& c : cases) {
    // Adds the case's text to a failure message, since all cases share the one comparison below.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CascadeGeometry(c.width, c.height, c.count, c.step, c.need), c.expected);
  }
}

}  // namespace
