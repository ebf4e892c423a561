/*
 * Opens and configures one serial port, switches its DTR and RTS off and publishes its descriptor
 * in Globals().AlarmComPort. Open and OpenPath differ only in how they reach the device: each
 * closes the previous port, then hands the opening status to SetUp for the remaining steps. The
 * descriptor is published last, so a port that failed on the way never appears there.
 */
#include "transducer/alarm_port.h"

#include "channels/recording/host.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"

namespace transducer {

namespace {
constexpr const char* kTag = "TMainForm::MAIN_PREPARATION_Processor";
}

TAlarmPort::~TAlarmPort() {
  Close();
}

void TAlarmPort::Log(const std::string& line) {
  // Kept whatever the debug flag is, so LastLog() has the text even with logging switched off.
  lastLog_ = line;
  DbgPrint(Globals().DebugLogFlag, kTag, line.c_str());
}

bool TAlarmPort::Open(int32_t comNumber, platform::RegistryHive& hive, platform::ModemLines* lines) {
  Close();
  return SetUp(comNumber, port_.OpenCom(comNumber, hive), lines);
}

bool TAlarmPort::OpenPath(int32_t comNumber, const std::string& path, platform::ModemLines* lines) {
  Close();
  return SetUp(comNumber, port_.Open(path), lines);
}

bool TAlarmPort::SetUp(int32_t comNumber, platform::SerialStatus openStatus, platform::ModemLines* lines) {
  if (openStatus != platform::SerialStatus::Ok) {
    Log("Не удалось открыть COM-порт № " + std::to_string(comNumber));
    return false;
  }
  const platform::SerialStatus st =
      port_.Configure(platform::SerialSettings{115200, platform::kParityOdd, platform::kStopOne, 8});
  if (st != platform::SerialStatus::Ok) {
    Log("Не удалось выполнить SetCommState для COM-порт=" + std::to_string(comNumber) + ":\r\n" +
        SystemErrorTextWithCode(port_.lastError()));
    port_.Close();
    return false;
  }
  platform::ModemLines& l = lines != nullptr ? *lines : static_cast<platform::ModemLines&>(port_);
  // A port without modem lines (NoModemLines) works on; the alarm then has no line to raise.
  const platform::SerialStatus dtr = l.SetDtr(false);
  // Both lines are switched before either result is judged, so a failure on DTR does not leave RTS
  // untouched.
  const platform::SerialStatus rts = l.SetRts(false);
  for (platform::SerialStatus s : {dtr, rts}) {
    if (s != platform::SerialStatus::Ok && s != platform::SerialStatus::NoModemLines) {
      Log("Не удалось выполнить SetCommState для COM-порт=" + std::to_string(comNumber) + ":\r\n" +
          SystemErrorTextWithCode(port_.lastError()));
      port_.Close();
      return false;
    }
  }
  Globals().AlarmComPort = port_.fd();
  return true;
}

void TAlarmPort::Close() {
  // The descriptor has to be compared while the port is still open. The comparison also leaves
  // alone a descriptor that another TAlarmPort has published since.
  if (port_.IsOpen() && Globals().AlarmComPort == port_.fd()) Globals().AlarmComPort = -1;
  port_.Close();
}

}  // namespace transducer
