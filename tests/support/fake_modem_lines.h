// Modem lines that only remember what was asked of them, for tests of the users of a port's
// lines (the alarm line of the channel windows, the links' DTR/RTS set-up).
#pragma once

#include "platform/serial.h"

namespace testsupport {

class FakeModemLines : public platform::ModemLines {
 public:
  // The status every call returns: Ok, NoModemLines (a port without lines), Gone, ...
  platform::SerialStatus result = platform::SerialStatus::Ok;
  bool dtr = false;
  bool rts = false;
  int dtrChanges = 0;            // calls of SetDtr
  int rtsChanges = 0;            // calls of SetRts
  platform::ModemStatus inputs;  // what ReadModemStatus reports

  platform::SerialStatus SetDtr(bool on) override {
    ++dtrChanges;
    if (result == platform::SerialStatus::Ok) dtr = on;
    return result;
  }
  platform::SerialStatus SetRts(bool on) override {
    ++rtsChanges;
    if (result == platform::SerialStatus::Ok) rts = on;
    return result;
  }
  platform::SerialStatus ReadModemStatus(platform::ModemStatus& out) override {
    if (result == platform::SerialStatus::Ok) out = inputs;
    return result;
  }
};

}  // namespace testsupport
