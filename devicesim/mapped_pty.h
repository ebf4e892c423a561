// The plumbing the serial simulators share: a raw pty master whose slave stands in for a
// USB-serial adapter, mapped to "COMn" under Software\Kadren\Ports of the current user's registry
// (so GetListCOM lists it and SerialPort::OpenCom opens it), the wait of a put-back for the
// serving thread to let the old master go, the reading of what the link wrote and the CRC-16/MODBUS
// of the framed lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace devicesim {

// A new pty master, non-blocking and raw from the start (nothing the device sends is echoed or
// translated before the link has set up the port); slave gets the slave's path. -1 when no pty
// can be made.
int OpenRawPtyMaster(std::string& slave);

// COMn mapped to path / the mapping removed.
void MapComPort(int comNumber, const std::string& path);
void UnmapComPort(int comNumber);

// The adapter end of a simulated line: the pty master (-1 while there is none), its slave's path
// and whether the adapter is plugged in (mapped). The owner guards it.
struct MappedPty {
  int master = -1;
  std::string slave;
  bool present = false;
  // Where the adapter shows: empty maps COMn to the slave (as a user maps a port by hand); given, it
  // is called with the slave when the adapter is plugged in and with "" when it is pulled out, and
  // nothing is mapped (a test that plays a USB adapter in its fake machine, which the port list
  // numbers).
  std::function<void(const std::string& slave)> appear;
  // A new raw master, plugged in and mapped to COMn (or shown); false when no pty can be made.
  bool Plug(int comNumber);
  // The adapter pulled out: the mapping goes (or it is shown gone); the master stays.
  void Withdraw(int comNumber);
  // Closes the master (the mapping stays as it is).
  void Close();
};

// The adapter end of a line whose serving thread uses the master outside a lock (the classic
// lines): the thread takes the master to use at the top of each round (Round), which closes it once
// the adapter was pulled out; PutBack plugs a new pty once the thread has let the old one go.
class PullablePty {
 public:
  explicit PullablePty(int comNumber) : comNumber_(comNumber) {}
  // Closes the master, and removes the mapping while plugged in.
  ~PullablePty();
  PullablePty(const PullablePty&) = delete;
  PullablePty& operator=(const PullablePty&) = delete;

  // A new raw master mapped to COMn; false when no pty can be made.
  bool Start();
  // Adapter pulled out: the mapping goes; the thread closes the master at its next round.
  void PullOut();
  // Adapter put back: a new pty mapped to the same number once the old master is closed; false
  // when none can be made.
  bool PutBack();
  // The serving thread, at the top of each round: the master to use, -1 while pulled out.
  int Round();
  std::string Slave() const;

 private:
  const int comNumber_;
  mutable std::mutex mutex_;
  MappedPty pty_;  // under mutex_
};

// Appends everything the master holds to rx: true when the slave side hung up (EIO).
bool ReadPending(int fd, std::vector<uint8_t>& rx);

// The CRC-16/MODBUS of the framed lines: appended low byte first; EndsInModbusCrc tells whether
// the n bytes at b end in the CRC of the bytes before it (false for fewer than 3).
void AppendModbusCrc(std::vector<uint8_t>& frame);
bool EndsInModbusCrc(const uint8_t* b, size_t n);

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
