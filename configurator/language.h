// The suite's language choice: one string value per program file under
// Software\Kadren\LanguageOverride (platform/language_override.h), named by the program's full
// path, data "ENU" or "RUS". The configurator writes it for every program of the suite at once, on
// the hive's writer thread; each program reads its own value at its next start.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace configurator {

// The suite's programs, in the order their values are written; all of them sit in one folder.
inline constexpr std::array<const char*, 8> kSuiteProgramNames = {
    "Configurator", "Transducer", "Review", "Initiator", "Tamsin", "Hemlix", "Bramwell", "Quillon"};

// The full paths of the suite's programs in the folder (no trailing separator).
QStringList MakeSuiteProgramPaths(const QString& folder);

// The values of every program path with language, in one transaction queued on the hive's writer
// thread (platform::RegistryHive::UpdateLater): the caller never waits for another program's lock
// or for the disk, and reads of the hive see the values at once. done gets the result on the
// writer thread.
void QueueSuiteLanguage(platform::RegistryHive& hive, const std::vector<std::string>& programPaths,
                        std::string_view language, std::function<void(platform::RegStatus)> done);

// The English name of the system's language ("Russian", "English", ...).
QString SystemLanguageName();

}  // namespace configurator
