#include "archive/ui/vid_settings.h"

#include "archive/archive_contents.h"
#include "foundation/dbg_print.h"
#include "platform/registry.h"

namespace archive {
namespace {
std::string VidKey(const std::string& registryKey) {
  return registryKey + "\\Vid";
}
}  // namespace

VidSettings ReadVidSettings(const std::string& registryKey, const VidValueNames& names) {
  VidSettings settings;
  auto& hive = platform::RegistryHive::CurrentUser();
  const std::string key = VidKey(registryKey);
  if (hive.KeyStatus(key) != platform::RegStatus::Ok) return settings;
  std::string text;
  if (hive.ReadString(key, names.date, text) == platform::RegStatus::Ok) {
    if (auto date = DateWithDotsToDateTime(text))
      settings.date = *date;
    else
      DbgPrintf(1, "ReadVidSettings", "%s\\%s = \"%s\" не является датой; фильтр по дате не задан",
                key.c_str(), names.date, text.c_str());
  }
  uint32_t flag = 0;
  if (hive.ReadDword(key, names.fullList, flag) == platform::RegStatus::Ok) settings.fullList = flag != 0;
  return settings;
}

bool WriteVidSettings(const std::string& registryKey, const VidValueNames& names,
                      const VidSettings& settings) {
  auto& hive = platform::RegistryHive::CurrentUser();
  const std::string key = VidKey(registryKey);
  const bool dateOk =
      hive.WriteString(key, names.date, DateTimeToDateWithDots(settings.date)) == platform::RegStatus::Ok;
  const bool flagOk =
      hive.WriteDword(key, names.fullList, settings.fullList ? 1u : 0u) == platform::RegStatus::Ok;
  if (!dateOk || !flagOk) DbgPrintf(1, "WriteVidSettings", "Не удалось записать %s", key.c_str());
  return dateOk && flagOk;
}

}  // namespace archive
