/*
 * Makes pty pairs that play a serial adapter and handles the bytes on them. Plug opens a master
 * and shows its slave, Withdraw hides it again, and PullablePty puts a lock around both so that a
 * serving thread and a controlling thread can share one line. The master outlives the withdrawal
 * until Round closes it.
 */
#include "devicesim/mapped_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/crc.h"
#include "platform/registry.h"

namespace devicesim {

namespace {

std::string ComName(int n) {
  return "COM" + std::to_string(n);
}

}  // namespace

int OpenRawPtyMaster(std::string& slave) {
  // Non-blocking, so that ReadPending comes back once the line is empty.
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

bool MappedPty::Plug(int comNumber) {
  const int fd = OpenRawPtyMaster(slave);
  if (fd < 0) return false;
  master = fd;
  present = true;
  if (appear) {
    appear(slave);
  } else {
    MapComPort(comNumber, slave);
  }
  return true;
}

void MappedPty::Withdraw(int comNumber) {
  present = false;
  if (appear) {
    appear({});
  } else {
    UnmapComPort(comNumber);
  }
}

void MappedPty::Close() {
  if (master >= 0) ::close(master);
  master = -1;
}

PullablePty::~PullablePty() {
  std::lock_guard lock(mutex_);
  if (pty_.present) pty_.Withdraw(comNumber_);
  pty_.Close();
}

bool PullablePty::Start() {
  std::lock_guard lock(mutex_);
  return pty_.master >= 0 || pty_.Plug(comNumber_);
}

void PullablePty::PullOut() {
  std::lock_guard lock(mutex_);
  if (pty_.present) pty_.Withdraw(comNumber_);
}

bool PullablePty::PutBack() {
  PullOut();
  // The lock is taken anew for each try, so that Round can get in and close the old master.
  // Without a thread calling Round this gives up after 2000 tries, about two seconds.
  return RetryEachMillisecond(2000, [this]() -> std::optional<bool> {
    std::lock_guard lock(mutex_);
    if (pty_.master >= 0) return std::nullopt;
    return pty_.Plug(comNumber_);
  });
}

int PullablePty::Round() {
  std::lock_guard lock(mutex_);
  // Closed here, on the serving thread, so that the descriptor never goes while that thread is
  // using it.
  if (!pty_.present) pty_.Close();
  return pty_.master;
}

std::string PullablePty::Slave() const {
  std::lock_guard lock(mutex_);
  return pty_.slave;
}

bool ReadPending(int fd, std::vector<uint8_t>& rx) {
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      rx.insert(rx.end(), chunk, chunk + n);
      continue;
    }
    // An empty line (EAGAIN) gives false; what was read before a hang-up stays in rx.
    return n < 0 && errno == EIO;
  }
}

void AppendModbusCrc(std::vector<uint8_t>& frame) {
  const uint16_t crc = CrcModbusValue(frame.data(), frame.size());
  // A CRC of 0x1234 is appended as 34 12.
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool EndsInModbusCrc(const uint8_t* b, size_t n) {
  if (n < 3) return false;
  const uint16_t crc = CrcModbusValue(b, n - 2);
  return b[n - 2] == (crc & 0xFF) && b[n - 1] == (crc >> 8);
}

}  // namespace devicesim
