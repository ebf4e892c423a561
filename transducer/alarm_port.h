// The alarm COM port of the measuring program: opened at start when EstDTR is set, 115,200 bit/s,
// 8 data bits, odd parity, one stop bit, DTR and RTS off; the channel windows signal an alarm on
// its lines (ProcessGlobals::AlarmComPort holds its descriptor while it is open). A failure is
// logged and leaves the port closed; the program goes on without alarm signalling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/serial.h"

namespace transducer {

class TAlarmPort {
 public:
  TAlarmPort() = default;
  ~TAlarmPort();  // closes the port
  TAlarmPort(const TAlarmPort&) = delete;
  TAlarmPort& operator=(const TAlarmPort&) = delete;

  // Opens COM<comNumber> (through the port map of hive) and sets it up. lines: where DTR and
  // RTS are switched off (the port itself when null; tests hand a fake, as a pty has no lines).
  // Returns true when the port is open and configured; every failure writes its log line, also
  // kept in LastLog().
  bool Open(int32_t comNumber, platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
            platform::ModemLines* lines = nullptr);
  // The same on a device path (tests open a pty slave).
  bool OpenPath(int32_t comNumber, const std::string& path, platform::ModemLines* lines = nullptr);
  void Close();

  bool IsOpen() const { return port_.IsOpen(); }
  platform::SerialPort& Port() { return port_; }
  const std::string& LastLog() const { return lastLog_; }

 private:
  bool SetUp(int32_t comNumber, platform::SerialStatus openStatus, platform::ModemLines* lines);
  void Log(const std::string& line);

  platform::SerialPort port_;
  std::string lastLog_;
};

}  // namespace transducer
