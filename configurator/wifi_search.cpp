/*
 * Keeps one process-wide search function behind a mutex, with a failing search as the fallback
 * when none is installed, and reads text from fixed-width fields.
 */
#include "configurator/wifi_search.h"

#include <mutex>
#include <utility>

namespace configurator {

namespace {

std::mutex& SearchLock() {
  static std::mutex lock;
  return lock;
}

WifiSearchFunction& Installed() {
  static WifiSearchFunction search;
  return search;
}

int32_t NoSearch(uint32_t, std::vector<WifiAdapterEntry>& adapters) {
  adapters.clear();
  return -1;
}

}  // namespace

WifiSearchFunction CurrentWifiSearch() {
  const std::lock_guard<std::mutex> lock(SearchLock());
  // A copy is returned, so the caller runs the search without holding the lock.
  return Installed() ? Installed() : WifiSearchFunction(NoSearch);
}

WifiSearchFunction SetWifiSearch(WifiSearchFunction search) {
  const std::lock_guard<std::mutex> lock(SearchLock());
  return std::exchange(Installed(), std::move(search));
}

std::string FieldText(const char* field, size_t width) {
  // A field filled to its full width needs no terminator: "ABCD" with width 4 gives all four
  // characters.
  size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(field, n);
}

}  // namespace configurator
