/*
 * Runs the two jobs of the window on a link: writing new parameters and rebooting the decoder.
 * RunWrite opens the port anew for each speed it tries, tests the connection, and sends
 * INIT_DEVICE at the first speed that answers. Neither job calls ResetStop, so a link stopped
 * earlier must be reset by the caller first.
 */
#include "initiator/setup_procedure.h"

#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"

namespace initiator {

namespace {
constexpr char kTag[] = "TFInitiator::BBOKClick";
}  // namespace

WriteResult RunWrite(SetupLink& link, const WriteJob& job, const std::function<void(int)>& onFound) {
  WriteResult result;
  const int tries = job.autoSpeed ? kSpeedCount : 1;
  // The search runs from index 7 (115200) down to 0 (2400); its 8 tries keep the index inside the
  // list.
  int index = job.autoSpeed ? kSpeedCount - 1 : job.presentSpeedIndex;
  if (index < 0 || index >= kSpeedCount) index = kDefaultSpeedIndex;
  for (int t = 0; t < tries; ++t, --index) {
    if (t > 0 && !link.Pause(CurrentTimeouts().setupPauseMs)) {
      result.outcome = WriteOutcome::Cancelled;
      return result;
    }
    // Catches a Stop made before the first try, which has no pause ahead of it.
    if (link.Stopped()) {
      result.outcome = WriteOutcome::Cancelled;
      return result;
    }
    const LineParameters line{kSpeeds[index], job.presentParityIndex, job.presentStopBitsIndex};
    ++result.tries;
    // Ends the whole search, since opening does not depend on the speed.
    if (link.OpenPort(job.comNumber, line.speed) != kRcOk) {
      result.outcome = WriteOutcome::OpenFailed;
      result.lastCode = kRcNoPort;
      return result;
    }
    int32_t rc = link.InitComPort(line);
    if (rc != kRcOk) {
      DbgPrintText(kLog, kTag, "Не удалось выполнить инициализацию COM-порта");
      result.lastCode = rc;
      link.ClosePort();
      // Settings refused at one speed do not rule out the next.
      continue;
    }
    rc = link.TestOfConnection(job.code, job.presentAddress);
    result.lastCode = rc;
    if (rc != kRcOk) {
      link.ClosePort();
      if (link.Stopped()) {
        result.outcome = WriteOutcome::Cancelled;
        return result;
      }
      DbgPrintf(kLog, kTag, "Не удалось послать команду j=%d", index);
      continue;
    }
    result.foundSpeedIndex = index;
    // Called before INIT_DEVICE and on this thread, so the speed found is reported even when the
    // write then fails.
    if (onFound) onFound(index);
    rc = link.InitDevice(job.code, job.presentAddress, job.target);
    result.lastCode = rc;
    link.ClosePort();
    if (rc == kRcOk)
      result.outcome = WriteOutcome::Success;
    else
      result.outcome = link.Stopped() ? WriteOutcome::Cancelled : WriteOutcome::Failed;
    // A failed INIT_DEVICE ends the search: the decoder was found and refused or garbled the
    // request; another speed would not reach it.
    return result;
  }
  // Reached when no try found the decoder; lastCode is then that of the last try.
  link.ClosePort();
  result.outcome = link.Stopped() ? WriteOutcome::Cancelled : WriteOutcome::Failed;
  return result;
}

int32_t RunReboot(SetupLink& link, int comNumber, uint8_t code, uint8_t address, const LineParameters& line) {
  if (link.OpenPort(comNumber, line.speed) != kRcOk) return kRcNoPort;
  int32_t rc = link.InitComPort(line);
  // The reboot is sent only on a line that was set up, but the pause and the close follow in
  // either case.
  if (rc == kRcOk) rc = link.RunSbros(code, address);
  // The request must leave the port: a pause, then a close without purging.
  link.Pause(CurrentTimeouts().setupPauseMs);
  link.ClosePortAfterSend();
  return rc;
}

}  // namespace initiator
