/*
 * Builds the registry value names of the suite's programs, which are their full paths, and queues
 * the chosen language for the given paths as one write.
 */
#include "configurator/language.h"

#include <QLocale>

#include "platform/language_override.h"

namespace configurator {

QStringList MakeSuiteProgramPaths(const QString& folder) {
  // Trailing slashes are cut, since one is added below.
  QString base = folder;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  QStringList paths;
  for (const char* name : kSuiteProgramNames) paths << base + QLatin1Char('/') + QString::fromLatin1(name);
  return paths;
}

void QueueSuiteLanguage(platform::RegistryHive& hive, const std::vector<std::string>& programPaths,
                        std::string_view language, std::function<void(platform::RegStatus)> done) {
  platform::RegistryWrites writes(platform::kLanguageOverrideKey);
  for (const std::string& path : programPaths) writes.WriteString(path, language);
  writes.Queue(hive, std::move(done));
}

QString SystemLanguageName() {
  // The main window compares this name with "Russian".
  return QLocale::languageToString(QLocale::system().language());
}

}  // namespace configurator
