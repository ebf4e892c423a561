// The write procedure of Initiator without its window: find the decoder on the line (one try at
// the present speed, or the speed search from 115200 down), send INIT_DEVICE with the new
// parameters, close the port. And the reboot at exit. Both run on the window's worker thread;
// SetupLink::Stop from the GUI thread cancels them at the next wait.
#pragma once

#include <cstdint>
#include <functional>

#include "initiator/setup_link.h"

namespace initiator {

struct WriteJob {
  int comNumber = 1;
  uint8_t code = kCodeD15;
  bool autoSpeed = false;
  int presentSpeedIndex = kDefaultSpeedIndex;  // ignored by the search
  int presentParityIndex = 0;
  int presentStopBitsIndex = 0;
  uint8_t presentAddress = 1;
  NewParameters target;
};

enum class WriteOutcome {
  Success,     // INIT_DEVICE echoed
  OpenFailed,  // the port cannot be opened (its box is the caller's)
  Failed,      // no try found the decoder, or INIT_DEVICE failed
  Cancelled,   // Stop during the procedure
};

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::Failed;
  int tries = 0;             // port openings
  int foundSpeedIndex = -1;  // the speed at which the decoder answered the test
  int32_t lastCode = 0;      // the last link result
};

// onFound(speed index) is called on this thread as soon as the decoder answered the test. The
// port is closed when the call returns.
WriteResult RunWrite(SetupLink& link, const WriteJob& job, const std::function<void(int)>& onFound = {});

// RUN_SBROS at exit: the port opened again on the line the decoder still has (the present one of
// the last successful write), the request sent with the present address, the port closed.
// 0, or the code of the step that failed (1 also when the port cannot be opened).
int32_t RunReboot(SetupLink& link, int comNumber, uint8_t code, uint8_t address, const LineParameters& line);

}  // namespace initiator
