/*
 * Reads one program's value through a key opened read-only; a missing key leaves all flags false,
 * and a missing value leaves only keyOpened true.
 */
#include "platform/language_override.h"

#include <string>

namespace platform {

LanguageChoice ReadLanguageOverride(std::string_view programPath, RegistryHive& hive) {
  LanguageChoice choice;
  TRegistry reg(hive);
  if (!reg.OpenKeyReadOnly(kLanguageOverrideKey)) return choice;
  choice.keyOpened = true;
  std::string value;
  if (reg.ReadString(programPath, value)) {
    choice.valuePresent = true;
    choice.english = value == "ENU";
  }
  reg.CloseKey();
  return choice;
}

}  // namespace platform
