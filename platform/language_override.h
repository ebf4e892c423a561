// The per-program language choice of the suite: one string value per program file, named by the
// program's full path, data "ENU" (English) or "RUS" (Russian). The configuration editor writes
// it for every program of the suite; the measuring and the review program read their own value
// to choose their help files.
#pragma once

#include <string_view>

#include "platform/registry.h"

namespace platform {

// The key that holds the values (relative to HKEY_CURRENT_USER).
inline constexpr std::string_view kLanguageOverrideKey = "Software\\Kadren\\LanguageOverride";

struct LanguageChoice {
  bool keyOpened = false;     // false: the key is missing or cannot be opened
  bool english = false;       // the program's value exists and is exactly "ENU"
  bool valuePresent = false;  // the program's value exists (whatever its data)
};

// Reads the value named programPath without creating the key.
LanguageChoice ReadLanguageOverride(std::string_view programPath,
                                    RegistryHive& hive = RegistryHive::CurrentUser());

}  // namespace platform
