// The serial link of Initiator: one port, one request written, one answer read, no reader thread.
// Qt-free; the window runs it on its worker thread.
//
//   SetupLink link;
//   link.OpenPort(3, 9600);                          // COM3 through Software\Kadren\Ports
//   link.InitComPort({9600, parityIndex, stopBitsIndex});
//   int32_t rc = link.TestOfConnection(kCodeD15, 1);  // 0: the decoder is there
//   link.ClosePort();
//
// Result codes (kRc*): 0 done, 1 aborted (Stop) or, from OpenPort, no port, 3 any other input/output error, 4
// a wrong CRC, an answer under 3 bytes or an INIT_DEVICE answer that does not repeat the request, 8 no answer
// or write within its time, 128 an error answer (bit 7 of the first byte), -1 the port cannot be set up. A
// read ends setupQuietMs after the last byte or at 100 bytes; both waits are bounded by setupReadMs /
// setupWriteMs (foundation/timeouts.h). Every wait, the pause included, ends at once with 1 when Stop is
// called from another thread.
#pragma once

#include <cstdint>
#include <string>

#include "initiator/setup_frames.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/sync.h"

namespace initiator {

// The log flag of Initiator's lines: it always logs.
inline constexpr uint8_t kLog = 1;

inline constexpr int32_t kRcOk = 0;
inline constexpr int32_t kRcAborted = 1;
inline constexpr int32_t kRcNoPort = 1;  // OpenPort: the port cannot be opened
inline constexpr int32_t kRcIoError = 3;
inline constexpr int32_t kRcBadAnswer = 4;
inline constexpr int32_t kRcTimeout = 8;
inline constexpr int32_t kRcErrorAnswer = 128;
inline constexpr int32_t kRcBadSettings = -1;

// The line as the user gives it: speed in bit/s, the parity and stop-bits list indexes.
struct LineParameters {
  uint32_t speed = 9600;
  int parityIndex = 0;
  int stopBitsIndex = 0;
};
// The port settings of a line: 8 data bits, the parity of the index, one or two stop bits.
platform::SerialSettings SettingsOf(const LineParameters& line);

// The checks of an answer read whole: 4 when it is under 3 bytes or its CRC (the last two bytes,
// low first) does not match, 128 when bit 7 of its first byte is set, else 0.
int32_t CheckAnswer(const Bytes& answer);

class SetupLink {
 public:
  explicit SetupLink(platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());
  ~SetupLink();
  SetupLink(const SetupLink&) = delete;
  SetupLink& operator=(const SetupLink&) = delete;

  // Opens COMn; 0, or kRcNoPort (1) when it cannot be opened (the caller shows the box).
  int32_t OpenPort(int comNumber, uint32_t speed);
  // Sets the line: 0, or -1.
  int32_t InitComPort(const LineParameters& line);
  int32_t WriteRequest(const uint8_t* bytes, size_t length);
  int32_t ReadAnswer(Bytes& answer);
  // Appends the CRC, writes, reads and checks the answer.
  int32_t SendRequest(const Bytes& body, Bytes& answer);
  // 0 when the decoder answered (an error answer counts as found).
  int32_t TestOfConnection(uint8_t code, uint8_t address);
  // 0 when the decoder echoed the request.
  int32_t InitDevice(uint8_t code, uint8_t address, const NewParameters& p);
  // Writes RUN_SBROS with its CRC; no answer is read.
  int32_t RunSbros(uint8_t code, uint8_t address);
  // Clears the port (purges both directions) and closes it; nothing when closed.
  void ClosePort();
  // Closes the port without purging: what was written still leaves (the reboot request).
  void ClosePortAfterSend();
  bool IsOpen() const { return port_.IsOpen(); }
  // Waits ms milliseconds; false when Stop ended the wait.
  bool Pause(int ms);

  // Any thread: ends the wait in progress and every later one with 1 until ResetStop.
  void Stop() { stop_.Set(); }
  void ResetStop() { stop_.Reset(); }
  bool Stopped() const { return stop_.IsSet(); }

  const platform::SerialPort& Port() const { return port_; }

 private:
  int32_t CodeOf(platform::SerialStatus status) const;
  void LogIoError(const char* op, const char* format);

  platform::RegistryHive& hive_;
  platform::SerialPort port_;
  platform::Event stop_{platform::Event::Mode::Manual};
};

}  // namespace initiator
