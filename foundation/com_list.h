// The serial ports the system now has, as "COMn" names.
#pragma once

#include <string>
#include <vector>

// Clears list and fills it with the port names now present ("COM1", ...).
void GetListCOM(std::vector<std::string>& list);
