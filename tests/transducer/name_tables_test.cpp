// The program-wide name tables: every decoder type code named, the transducer kinds with their
// quantities and units, the components and their units, "?" outside each table.
#include "transducer/name_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace transducer;

// Fills the tables first, which the other two tests do not do. Both lookups, DecoderTypeNameOf and
// DecoderTypeName, are then held to the same texts.
TEST(NameTables, EveryDecoderTypeCodeIsNamed) {
  InitGlobalTables();
  // The position in the list is the type code, so the order is part of what is checked: "Симулятор
  // D34" is code 4 and "D38 (USB)" is code 13. A name put in the middle would shift the codes
  // after it.
  const std::vector<std::string> expected{"D14 (USB)",
                                          "D15 (MODBUS)",
                                          "D11 (COM)",
                                          "Удаленный",
                                          "Симулятор D34",
                                          "D28 (ETHERNET)",
                                          "D24 (USB)",
                                          "D27 (RS-485, MODBUS)",
                                          "D21 (RS-232)",
                                          "D31 (RS-232)",
                                          "D34 (USB)",
                                          "D35 (RS-485, MODBUS)",
                                          "D36 (ETHERNET)",
                                          "D38 (USB)",
                                          "Симулятор D38 (USB)",
                                          "Индикатор D31 (USB)",
                                          "Индикатор D31 (RS-232)",
                                          "Индикатор D31 (RS-485, MODBUS)",
                                          "Индикатор D31 (ETHERNET)",
                                          "Индикатор S73 (CAN)",
                                          "Индикатор S73 (USB)",
                                          "Датчик S66WG (Wi-Fi)",
                                          "Индикатор D31 (CAN)",
                                          "D38 (RS-485, MODBUS)",
                                          "Индикатор D31 (VCOM)",
                                          "Индикатор D38 (VCOM)",
                                          "D38 (ETHERNET)"};
  // The loops below index this list up to 26, so a shorter one must stop the test here.
  ASSERT_EQ(expected.size(), 27u);
  for (int code = 0; code < 27; ++code) EXPECT_EQ(DecoderTypeNameOf(code), expected[size_t(code)]) << code;
  // One code below the table, the first one past its end, and one far outside.
  for (int code : {-1, 27, 255}) EXPECT_EQ(DecoderTypeNameOf(code), "?") << code;
  // The channel windows' captions use the same texts.
  for (int code = 0; code < 27; ++code) EXPECT_EQ(DecoderTypeNameOf(code), DecoderTypeName(code)) << code;
}

TEST(NameTables, TransducerKindsWithQuantitiesAndUnits) {
  struct Row {
    const char* kind;
    const char* quantity;
    const char* unit;
  };
  // The row number is the kind code, shared by all three lookups. Units are compared with their
  // trailing spaces, so "N  " and "N" are different. An empty quantity is a valid answer for kinds
  // 4 to 6 and must not turn into "?".
  const std::vector<Row> rows{
      {"Датчик крутящего момента", "Крутящий момент", "Nm "},
      {"Датчик силы", "Сила", "N  "},
      {"Датчик массы", "Масса", "g  "},
      {"Датчик давления", "Давление", "Pa "},
      {"Датчик перемещения", "", "m  "},
      {"Датчик угла", "", "..."},
      {"Датчик скорости", "", "m/c"},
      {"Тензоусилитель", "Вх.сигнал", "mV/V"},
  };
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(TransducerKindNameOf(k), rows[size_t(k)].kind) << k;
    EXPECT_EQ(QuantityNameOf(k), rows[size_t(k)].quantity) << k;
    EXPECT_EQ(UnitNameOf(k), rows[size_t(k)].unit) << k;
  }
  // The nearest codes on either side of the valid range 0 to 7; all three lookups must reject
  // both.
  for (int k : {-1, 8}) {
    EXPECT_EQ(TransducerKindNameOf(k), "?");
    EXPECT_EQ(QuantityNameOf(k), "?");
    EXPECT_EQ(UnitNameOf(k), "?");
  }
}

TEST(NameTables, ComponentsAndTheirUnits) {
  // Positions 0 to 2 are the forces, 3 to 5 the moments, and 6 is the rotation frequency.
  const std::vector<std::string> components{"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Частота вращения"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ComponentNameOf(i), components[size_t(i)]) << i;
  // Units 0 to 2 belong to forces and 3 to 5 to moments, each group going up by a factor of 1000.
  const std::vector<std::string> units{"mN", "N", "kN", "mNm", "Nm", "kNm"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ForceMomentUnitOf(i), units[size_t(i)]) << i;
  // The two tables differ in length, so the first index outside is 7 for the components and 6 for
  // the units.
  EXPECT_EQ(ComponentNameOf(7), "?");
  EXPECT_EQ(ForceMomentUnitOf(6), "?");
  EXPECT_EQ(ForceMomentUnitOf(-1), "?");
}

}  // namespace
