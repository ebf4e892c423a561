/*
 * Maps a decoder type to one of three register map families and builds the row names for that
 * family. Names are listed in register order, so a name's index is its register's offset in the
 * map. Input names are a family-specific head followed by a shared tail, and their number has to
 * agree with InputCount.
 */
#include "bramwell/register_maps.h"

namespace bramwell {
namespace {

// Adds 13 names: the state, the counter, ten numbered messages and the firmware version.
void AddTail(std::vector<std::string>& names) {
  names.push_back("Состояние декодера");
  names.push_back("Счетчик сообщений");
  for (int i = 1; i <= 10; ++i) names.push_back("Сообщение " + std::to_string(i));
  names.push_back("Номер версии прошивки");
}

const char* const kComponents[] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};

void AddComponentPairs(std::vector<std::string>& names) {
  for (const char* c : kComponents) {
    names.push_back(std::string(c) + "(Low)");
    names.push_back(std::string(c) + "(High)");
  }
}

}  // namespace

MapFamily FamilyOfType(int32_t decoderType) {
  switch (decoderType) {
    case 13:
    case 23:
      return MapFamily::Multiple;
    case 19:
    case 20:
      return MapFamily::D43;
    // Any type not listed above gets the Single map, so a new kind with another layout needs its
    // own case here.
    default:
      return MapFamily::Single;
  }
}

// The totals are the head built in InputNames plus the 13 names of AddTail: 5 + 13 = 18, 15 + 13 =
// 28, 18 + 13 = 31. Change both together.
int InputCount(MapFamily family) {
  switch (family) {
    case MapFamily::Multiple:
      return 28;
    case MapFamily::D43:
      return 31;
    default:
      return 18;
  }
}

std::vector<std::string> CoilNames(MapFamily family) {
  return {"Старт/Стоп измерений",
          "Потоковая передача",
          "Внешний датчик скорости",
          "Использование float",
          family == MapFamily::Single ? "Не используется" : "Пересчет координат",
          "Соединение с компьютером"};
}

std::vector<std::string> HoldingNames() {
  return {"Флаги", "Коэффициент усреднения", "Период измерения скорости", "Время(Low)", "Время(High)"};
}

std::vector<std::string> InputNames(MapFamily family, bool floatBit) {
  std::vector<std::string> names;
  switch (family) {
    case MapFamily::Single:
      if (floatBit)
        names = {"Момент(Low)", "Момент(High)", "Частота вращения(Low)", "Частота вращения(High)"};
      else
        names = {"Момент(значение)", "Момент(степень 10)", "Частота вращения(значение)",
                 "Частота вращения(степень 10)"};
      names.push_back("Температура");
      break;
    case MapFamily::Multiple:
      if (floatBit) {
        AddComponentPairs(names);
        names.push_back("Частота вращения(Low)");
        names.push_back("Частота вращения(High)");
      } else {
        // Without the float bit the six values come first and the six exponents after them, not in
        // pairs: Fy is at rows 1 and 7 here, but at rows 2 and 3 in the float layout. Both layouts
        // have 15 head rows, so the count does not depend on the bit.
        for (const char* c : kComponents) names.push_back(std::string(c) + "(значение)");
        for (const char* c : kComponents) names.push_back(std::string(c) + "(степень 10)");
        names.push_back("Частота вращения(значение)");
        names.push_back("Частота вращения(степень 10)");
      }
      names.push_back("Температура");
      break;
    case MapFamily::D43:
      AddComponentPairs(names);
      for (const char* n : {"Частота вращения(Low)", "Частота вращения(High)", "Угол поворота(Low)",
                            "Угол поворота(High)", "Температура(Low)", "Температура(High)"})
        names.push_back(n);
      break;
  }
  AddTail(names);
  return names;
}

}  // namespace bramwell
