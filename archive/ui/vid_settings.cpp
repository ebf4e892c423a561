/*
 * Loads and stores a form's date filter and full-list flag under the Vid subkey of the caller's
 * key. Reading is synchronous and falls back to the defaults value by value, while writing queues
 * both values together and reports the result through a callback.
 */
#include "archive/ui/vid_settings.h"

#include "archive/archive_contents.h"
#include "foundation/dbg_print.h"

namespace archive {
namespace {
std::string VidKey(const std::string& registryKey) {
  return registryKey + "\\Vid";
}
}  // namespace

VidSettings ReadVidSettings(const platform::RegistryHive& hive, const std::string& registryKey,
                            const VidValueNames& names) {
  VidSettings settings;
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
  // Read independently of the date, so a missing or invalid date does not lose the flag. A nonzero
  // number counts as true.
  if (hive.ReadDword(key, names.fullList, flag) == platform::RegStatus::Ok) settings.fullList = flag != 0;
  return settings;
}

void QueueVidSettings(platform::RegistryHive& hive, const std::string& registryKey,
                      const VidValueNames& names, const VidSettings& settings,
                      std::function<void(platform::RegStatus)> done) {
  const std::string key = VidKey(registryKey);
  platform::RegistryWrites writes(key);
  writes.WriteString(names.date, DateTimeToDateWithDots(settings.date))
      .WriteDword(names.fullList, settings.fullList ? 1u : 0u);
  // The callback runs after this function may have returned, so it owns copies of key and done.
  writes.Queue(hive, [key, done = std::move(done)](platform::RegStatus st) {
    if (st != platform::RegStatus::Ok)
      DbgPrintf(1, "QueueVidSettings", "Не удалось записать %s", key.c_str());
    // Calling an empty std::function would throw, hence the test.
    if (done) done(st);
  });
}

}  // namespace archive
