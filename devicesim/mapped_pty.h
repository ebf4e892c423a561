// The plumbing the serial simulators share: a raw pty master whose slave stands in for a
// USB-serial adapter, mapped to "COMn" under Software\Kadren\Ports of the current user's registry
// (so GetListCOM lists it and SerialPort::OpenCom opens it), and the wait of a put-back for the
// serving thread to let the old master go.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace devicesim {

// A new pty master, non-blocking and raw from the start (nothing the device sends is echoed or
// translated before the link has set up the port); slave gets the slave's path. -1 when no pty
// can be made.
int OpenRawPtyMaster(std::string& slave);

// COMn mapped to path / the mapping removed.
void MapComPort(int comNumber, const std::string& path);
void UnmapComPort(int comNumber);

// Runs attempt (a result, or std::nullopt to try again) up to rounds times, a millisecond apart;
// false when it never gave a result.
template <class Attempt>
bool RetryEachMillisecond(int rounds, Attempt attempt) {
  for (int i = 0; i < rounds; ++i) {
    if (const std::optional<bool> result = attempt()) return *result;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace devicesim
