// The serial ports the system now has, as "COMn" names (platform/serial_ports.h lists them with
// their devices and descriptions, and numbers new adapters).
#pragma once

#include <string>
#include <vector>

// Clears list and fills it with the port names now present ("COM1", ...), by number. An adapter
// that has no number yet is not listed: the port choices of the windows give it one.
void GetListCOM(std::vector<std::string>& list);
