#include "devicesim/mapped_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/registry.h"

namespace devicesim {

namespace {

std::string ComName(int n) {
  return "COM" + std::to_string(n);
}

}  // namespace

int OpenRawPtyMaster(std::string& slave) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  char name[128] = {};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    ::close(fd);
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  slave = name;
  return fd;
}

void MapComPort(int comNumber, const std::string& path) {
  platform::RegistryHive::CurrentUser().WriteString(platform::kPortsKey, ComName(comNumber), path);
}

void UnmapComPort(int comNumber) {
  platform::RegistryHive::CurrentUser().DeleteValue(platform::kPortsKey, ComName(comNumber));
}

}  // namespace devicesim
