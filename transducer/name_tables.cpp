/*
 * Gathers the program's fixed display texts into one set of tables and hands out single entries by
 * index. Build copies the source texts into arrays; GlobalTables keeps the result for the rest of
 * the run, and InitGlobalTables merely forces that first call early. Each lookup by code picks its
 * array and leaves the range check to TableEntry.
 */
#include "transducer/name_tables.h"

#include "channels/device/transducer_names.h"

namespace transducer {

namespace {

NameTables Build() {
  NameTables t;
  for (int code = 0; code < kDecoderTypeCount; ++code) {
    const char* name = DecoderTypeName(code);
    // A std::string must not be built from a null pointer, so a code without a name takes "?".
    t.DecoderTypeName[static_cast<size_t>(code)] = name != nullptr ? name : std::string(kUnknownName);
  }
  for (int kind = 0; kind < kPurposeCount; ++kind) {
    const TransducerPurpose& p = PurposeByCode(kind);
    t.TransducerKindName[static_cast<size_t>(kind)] = p.transducerName;
    t.QuantityName[static_cast<size_t>(kind)] = p.quantityName;
    t.UnitName[static_cast<size_t>(kind)] = p.unit;
  }
  for (int i = 0; i < kComponentNameCount; ++i)
    t.ComponentName[static_cast<size_t>(i)] = MultiComponentName(i);
  // Milli, plain and kilo of the force unit, then of the moment unit.
  constexpr int kMilli = kPlainUnitPrefix - 1;
  // i % 3 walks the prefixes and i < 3 picks the unit: 1 gives the plain prefix with "N", 5 gives
  // kMilli + 2, the kilo prefix, with "Nm".
  for (int i = 0; i < kForceMomentUnitCount; ++i)
    t.ForceMomentUnit[static_cast<size_t>(i)] =
        std::string(UnitPrefix(kMilli + i % 3)) + (i < 3 ? "N" : "Nm");
  return t;
}

}  // namespace

const NameTables& GlobalTables() {
  // A local static is initialised once, even when several threads arrive here together.
  static const NameTables tables = Build();
  return tables;
}

void InitGlobalTables() {
  (void)GlobalTables();
}

std::string_view TableEntry(std::span<const std::string> table, int index) {
  if (index < 0 || static_cast<size_t>(index) >= table.size()) return kUnknownName;
  return table[static_cast<size_t>(index)];
}

std::string_view DecoderTypeNameOf(int code) {
  return TableEntry(GlobalTables().DecoderTypeName, code);
}
std::string_view TransducerKindNameOf(int kind) {
  return TableEntry(GlobalTables().TransducerKindName, kind);
}
std::string_view QuantityNameOf(int kind) {
  return TableEntry(GlobalTables().QuantityName, kind);
}
std::string_view UnitNameOf(int kind) {
  return TableEntry(GlobalTables().UnitName, kind);
}
std::string_view ComponentNameOf(int index) {
  return TableEntry(GlobalTables().ComponentName, index);
}
std::string_view ForceMomentUnitOf(int index) {
  return TableEntry(GlobalTables().ForceMomentUnit, index);
}

}  // namespace transducer
