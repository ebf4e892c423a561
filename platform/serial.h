// Serial ports: the stand-in for the "\\.\COMn" devices of the links, the MODBUS masters, the
// alarm port and the set-up program.
//
//   platform::SerialPort port;
//   if (port.OpenCom(3) != SerialStatus::Ok) ...           // COM3 through Software\Kadren\Ports
//   port.Configure({115200, kParityOdd, kStopOne});          // raw, 8 data bits
//   port.Purge();
//   port.Write(frame, n, written, 1000, stop.fd());
//   port.Read(buf, sizeof buf, got, {1000, 2}, stop.fd());
//
// The port is opened non-blocking and exclusively: a flock on the device (TIOCEXCL is set too,
// but it does not keep root out), so a second opener of the same device in any process gets
// Busy. Every wait polls the port together with an optional stop descriptor (an eventfd of
// platform::Event, a pipe end): a readable stop descriptor ends the wait with Stopped. The
// descriptor is only polled, never read, so give it a manual-reset event or a descriptor that
// stays readable.
//
// One thread may read while another writes; Close, Configure and the destructor must not run
// while another thread is inside a call of the same port (the owner stops its threads first).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace platform {

// Result of every port operation. The completion codes of the links are derived from it
// (foundation/serial_codes.h).
enum class SerialStatus {
  Ok,
  Timeout,       // the time limit ran out (a read or write may have moved part of its bytes)
  Stopped,       // the stop descriptor became readable
  Gone,          // the device went away: EIO, ENXIO, ENODEV, a hang-up (POLLHUP, end of file)
  Busy,          // another opener holds the port (flock or TIOCEXCL)
  NotFound,      // no device at the path, the COM number names no port, or no hardware behind it
  BadSettings,   // a parity or stop-bits code out of range, a zero rate, or the driver refused them
  NotOpen,       // the port is closed
  NoModemLines,  // the device has no modem lines (a pty): ENOTTY/EINVAL from them; not a failure
  IoError,       // any other failure; lastError() has the errno
};

const char* SerialStatusName(SerialStatus status);

// Parity codes as the port settings records store them.
inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;
// Stop-bits codes as the port settings records store them. Linux has no 1.5 stop bits: code 1
// gives two stop bits (CSTOPB), which is what a UART sends for 1.5 with 6-8 data bits anyway
// and which any receiver set to one or 1.5 stop bits accepts.
inline constexpr uint8_t kStopOne = 0;
inline constexpr uint8_t kStopOneAndHalf = 1;
inline constexpr uint8_t kStopTwo = 2;

// Line settings. Every port of the system uses 8 data bits; 5 to 7 exist for a settings record
// that names them (a pty always keeps 8).
struct SerialSettings {
  uint32_t baudRate = 115200;
  uint8_t parity = kParityNone;  // kParity*
  uint8_t stopBits = kStopOne;   // kStop*
  uint8_t dataBits = 8;          // 5..8
};

// The termios2 record of the kernel (struct termios2 of <asm/termbits.h>), field for field, so
// that this header does not pull the kernel's termios definitions into its users.
struct TermiosImage {
  uint32_t iflag = 0;
  uint32_t oflag = 0;
  uint32_t cflag = 0;
  uint32_t lflag = 0;
  uint8_t line = 0;
  uint8_t cc[19] = {};
  uint32_t ispeed = 0;
  uint32_t ospeed = 0;
};

// The raw termios of the settings: no input or output processing, no echo, no signals, no
// flow control, receiver on, modem control ignored (CLOCAL), DTR and RTS dropped on the last
// close (HUPCL, as a Windows port does when its handle closes), CS5..CS8, VMIN 1 and VTIME 0
// (so that an empty non-blocking read is EAGAIN and only a hang-up reads end of file).
// Parity: odd PARENB|PARODD, even PARENB, mark PARENB|CMSPAR|PARODD, space PARENB|CMSPAR; the
// parity bit is generated and not checked on input (INPCK off: the frames carry their own CRC).
// Speed: the standard Bnnn constant when the rate has one, else BOTHER with the rate in
// ispeed/ospeed (for rates such as 921,000). The input speed follows the output speed.
// False (and out untouched) for a parity code above 4, a stop-bits code above 2, data bits
// outside 5..8 or a zero rate.
bool MakeTermios(const SerialSettings& settings, TermiosImage& out);

// The number n of a port name "COMn" (letters in any case, n >= 1 without leading zeros), as
// the port lists and the settings hold them; 0 for any other text.
int ComNumberFromName(std::string_view name);

// Modem lines of a port. Setting or reading them on a device that has none (ENOTTY, EINVAL: a
// pty) gives NoModemLines, which callers treat as success; the port keeps working.
struct ModemStatus {
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool dcd = false;
};

class ModemLines {
 public:
  virtual ~ModemLines() = default;
  virtual SerialStatus SetDtr(bool on) = 0;
  virtual SerialStatus SetRts(bool on) = 0;
  virtual SerialStatus ReadModemStatus(ModemStatus& out) = 0;
};

inline constexpr int kSerialNoLimit = -1;

// Time limits of one read, in milliseconds.
struct ReadLimits {
  // The whole read, counted from the call; kSerialNoLimit waits for ever (the stop descriptor
  // still ends it).
  int totalMs = kSerialNoLimit;
  // Once a byte has come: kSerialNoLimit reads on until the buffer is full or the total limit
  // runs out; 0 returns at once with what has arrived; n > 0 returns when the line has been
  // quiet for n ms after the last byte (the interval time-out of the Windows ports).
  int intervalMs = 0;
  // Waits for the port (or the stop descriptor) before the first read, without looking at the
  // stop descriptor first: for the answer to a request just written, which cannot have come yet,
  // by a caller that has looked at its stop itself. Two system calls fewer.
  bool waitFirst = false;
};

enum class PurgeWhat { Input, Output, Both };

class SerialPort : public ModemLines {
 public:
  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens COMn through Software\Kadren\Ports (ComPortPath of serial_ports.h: a mapped path, an
  // adapter found by its USB identity, else the built-in UART); NotFound for n < 1 and for an
  // adapter that is not plugged in.
  SerialStatus OpenCom(int comNumber, RegistryHive& hive = RegistryHive::CurrentUser());
  // Opens a device by path. An open port is closed first. NotFound when the path names no
  // device (ENOENT, ENXIO, ENODEV, EIO: a built-in UART without hardware), Busy when another
  // opener holds it, IoError with lastError() otherwise (ENOTTY: not a terminal).
  SerialStatus Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // errno of the last failure on any thread (0 when the failure had none: a hang-up read as end
  // of file, a time limit); for log lines.
  int lastError() const { return lastError_.load(std::memory_order_relaxed); }

  // Applies the settings (TCSETS2, at once). BadSettings for codes out of range or when the
  // driver refuses the record.
  SerialStatus Configure(const SerialSettings& settings);
  // Discards unread input and/or unsent output (tcflush).
  SerialStatus Purge(PurgeWhat what = PurgeWhat::Both);

  // Reads up to size bytes within the limits; got is what arrived, also when the result is
  // Timeout, Stopped or Gone. Ok: the buffer is full, or bytes came and the interval rule ended
  // the read. Timeout: the total limit ran out (got may be non-zero). A stop descriptor that is
  // readable when the call starts gives Stopped at once. Data that arrived before a hang-up is
  // returned first (Ok); the next read gives Gone.
  SerialStatus Read(void* buffer, size_t size, size_t& got, ReadLimits limits, int stopFd = -1);
  // Writes all size bytes within timeoutMs (kSerialNoLimit: no limit); written is what the
  // driver took, also on Timeout, Stopped or Gone. The bytes are handed to the driver, not
  // waited for on the line.
  // checkStop false: the stop descriptor is not looked at before the first write (the caller has
  // looked at its stop itself); a wait for the driver still ends on it.
  SerialStatus Write(const void* data, size_t size, size_t& written, int timeoutMs, int stopFd = -1,
                     bool checkStop = true);

  SerialStatus SetDtr(bool on) override;
  SerialStatus SetRts(bool on) override;
  SerialStatus ReadModemStatus(ModemStatus& out) override;

  // Test tap: the settings and the termios record last applied by Configure (empty before),
  // and what the driver reports now (TCGETS2). A pty keeps the speed and the stop bits but
  // clears the parity flags, so tests of parity look at the applied record.
  const std::optional<SerialSettings>& appliedSettings() const { return appliedSettings_; }
  const std::optional<TermiosImage>& appliedTermios() const { return appliedTermios_; }
  SerialStatus ReadTermios(TermiosImage& out);

 private:
  SerialStatus Fail(int err, SerialStatus status);
  SerialStatus FromIoErrno(int err);
  SerialStatus ModemBits(unsigned long request, int bits);

  int fd_ = -1;
  std::string path_;
  std::atomic<int> lastError_{0};
  std::optional<SerialSettings> appliedSettings_;
  std::optional<TermiosImage> appliedTermios_;
};

// Test tap across objects: the settings last applied by Configure of any port of this process to
// the device at path, whichever link to it the port was opened through (empty when none was). A peer on the
// other side of a pty reads the parity here, since the pty clears it.
std::optional<SerialSettings> LastAppliedSerialSettings(const std::string& path);
// The termios record of any terminal descriptor (a pty master reports its slave's line); false
// when it is none.
bool ReadTermiosOfFd(int fd, TermiosImage& out);
// The output speed in bit/s a record names (the Bnnn constant, or ospeed with BOTHER); 0 for none.
uint32_t TermiosSpeed(const TermiosImage& image);
// True when the record sets two stop bits (CSTOPB).
bool TermiosTwoStopBits(const TermiosImage& image);

}  // namespace platform
