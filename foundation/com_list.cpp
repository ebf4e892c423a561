/*
 * Refills the caller's list with port names, in the order ListSerialPorts returns them.
 */
#include "foundation/com_list.h"

#include "platform/serial_ports.h"

void GetListCOM(std::vector<std::string>& list) {
  list.clear();
  for (const platform::SerialPortEntry& port : platform::ListSerialPorts()) list.push_back(port.Name());
}
