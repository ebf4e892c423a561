// The end of the process for its process-wide objects: the link managers and registries that run
// threads or hold devices. They are made on first use and never destroyed, so a user that still
// holds one while the process ends (a library client that exits with a decoder open, a window not
// yet closed) never meets a freed object. Their threads are stopped when the process exits (a
// return from main or exit), once, in the fixed order of ExitStep; each family registers its step
// when its first object has been made.
//
//   AtProcessExit(ExitStep::ModbusManagers, [] { /* stop every manager's thread */ });
#pragma once

#include <functional>

enum class ExitStep : int {
  ModbusManagers,  // the current generation's RS-485 managers (TMODBUS_Manager)
  ClassicMasters,  // the classic RS-485 masters (TModbusMaster)
  CanManagers,     // the CAN managers and their units
  UsbManager,      // the USB device manager and its monitor
  DebugLog,        // the debug log's writer: the lines still queued, last, as the steps above log
  Count,
};

// Registers the step; a step registered again keeps its first action. The steps run from a
// std::atexit handler that each new step registers again, so they run before the static objects
// made before the last step came (those the families' threads may still use). False when the
// steps have already run (the process is ending): action will never run.
bool AtProcessExit(ExitStep step, std::function<void()> action);
