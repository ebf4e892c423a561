// The name tables of the three register maps, by family and float bit.
#include "bramwell/register_maps.h"

#include <gtest/gtest.h>

namespace {

using namespace bramwell;

// The first rows and row 15 pin the layout. For Single and Multiple the float bit turns value rows
// into Low/High pairs, while D43 expects the same pairs with either bit.
TEST(RegisterMaps, NameTablesByFamilyAndFloatBit) {
  struct Case {
    MapFamily family;
    bool floatBit;
    size_t rows;
    std::vector<std::string> first;  // the first rows
    std::string row15;
  };
  const Case cases[] = {
      {MapFamily::Single, false, 18, {"Момент(значение)", "Момент(степень 10)"}, "Сообщение 8"},
      {MapFamily::Single,
       true,
       18,
       {"Момент(Low)", "Момент(High)", "Частота вращения(Low)", "Частота вращения(High)"},
       "Сообщение 8"},
      {MapFamily::Multiple, false, 28, {"Fx(значение)", "Fy(значение)"}, "Температура"},
      {MapFamily::Multiple, true, 28, {"Fx(Low)", "Fx(High)", "Fy(Low)"}, "Температура"},
      {MapFamily::D43, false, 31, {"Fx(Low)", "Fx(High)"}, "Угол поворота(Low)"},
      {MapFamily::D43, true, 31, {"Fx(Low)", "Fx(High)"}, "Угол поворота(Low)"},
  };
  for (const auto& c : cases) {
    auto names = InputNames(c.family, c.floatBit);
    // Stops the case on a wrong count, because the indexing below, up to names[14], would read
    // past a shorter table.
    ASSERT_EQ(names.size(), c.rows);
    EXPECT_EQ(static_cast<int>(names.size()), InputCount(c.family));
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(names[i], c.first[i]);
    // Row 15 counts from one, so it is index 14.
    EXPECT_EQ(names[14], c.row15);
    EXPECT_EQ(names.back(), "Номер версии прошивки");
  }
  // Coil index 4 is where the two families differ: unused for Single, a coordinate recalculation
  // for Multiple.
  EXPECT_EQ(CoilNames(MapFamily::Single)[4], "Не используется");
  EXPECT_EQ(CoilNames(MapFamily::Multiple)[4], "Пересчет координат");
  EXPECT_EQ(HoldingNames().size(), 5u);
  // Device type numbers map to a family, one sample for each.
  EXPECT_EQ(FamilyOfType(23), MapFamily::Multiple);
  EXPECT_EQ(FamilyOfType(20), MapFamily::D43);
  EXPECT_EQ(FamilyOfType(18), MapFamily::Single);
}

}  // namespace
