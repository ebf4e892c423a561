#include "foundation/com_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"

namespace {

// A built-in UART with hardware behind it: the serial core reports a non-zero port type.
bool IsRealSerialPort(int index) {
  const std::string sys = "/sys/class/tty/ttyS" + std::to_string(index);
  std::error_code ec;
  if (!std::filesystem::exists(sys + "/device", ec)) return false;
  std::ifstream type(sys + "/type");
  int t = 0;
  return (type >> t) && t != 0;
}

}  // namespace

void GetListCOM(std::vector<std::string>& list) {
  list.clear();
  std::error_code ec;
  const std::vector<int> mapped = platform::MappedComNumbers();
  for (int n : mapped)
    if (std::filesystem::exists(platform::ComDevicePath(n), ec)) list.push_back("COM" + std::to_string(n));
  for (int n = 1; n <= 32; ++n) {
    if (std::find(mapped.begin(), mapped.end(), n) != mapped.end()) continue;
    if (IsRealSerialPort(n - 1)) list.push_back("COM" + std::to_string(n));
  }
}
