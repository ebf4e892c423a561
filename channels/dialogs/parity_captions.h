// Captions of the parity lists. The stored code (0, 1, 2) is the list index and never changes; what
// the code means on the wire depends on which serial master the setting reaches:
//  - the system code (RS-232 and virtual-COM channels, the classic TModbusMaster, the set-up
//    program's link): 1 odd, 2 even;
//  - the current-generation TMODBUS_Manager: 1 even, 2 odd (links/modbus_manager.h, ManagerParity).
// The global MODBUS line feeds both masters; its list is captioned for the manager, and a classic
// RS-485 decoder on that line takes code 1 as odd (docs/configurator.md).
#pragma once

#include <array>

#include "foundation/line_parity.h"

enum class ParityMaster { SystemCode, ModbusManager };

// The three captions of a parity list whose setting reaches the master, in code order.
inline constexpr std::array<const char*, 3> ParityCaptions(ParityMaster master) {
  // The manager takes code 1 as even and 2 as odd; the captions follow the parity set on the line.
  if (master == ParityMaster::ModbusManager)
    return {LineParityCaption(0), LineParityCaption(2), LineParityCaption(1)};
  return {LineParityCaption(0), LineParityCaption(1), LineParityCaption(2)};
}

// The master a channel's own parity setting reaches: the RS-232 channels (types 2, 8, 9, 16) keep
// their own line and speak the system code; the RS-485 MODBUS types take the global line, captioned
// for the manager.
inline constexpr ParityMaster ParityMasterOfDecoderType(int decoderType) {
  switch (decoderType) {
    case 1:
    case 7:
    case 11:
    case 17:
    case 23:
      return ParityMaster::ModbusManager;
    default:
      return ParityMaster::SystemCode;
  }
}
