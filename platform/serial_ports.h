// The serial ports of the machine under their COM numbers: the built-in UARTs that have hardware
// behind them, the USB-serial adapters (ttyUSB, ttyACM and any other tty a driver binds to a
// device), and the ports mapped in the current user's registry.
//
//   std::vector<platform::SerialPortEntry> ports = platform::ListSerialPorts(hive, true);
//   for (const auto& p : ports) combo.addItem(p.ChoiceText());   // "COM3 — FT232R USB UART"
//   port.Open(platform::ComPortPath(3, hive));                    // what SerialPort::OpenCom does
//
// Numbers. COMn is /dev/ttyS(n-1) unless Software\Kadren\Ports holds a value "COMn"; such a value
// is either a device path (written by hand, by the simulators and tests: a pty) or what the
// programs wrote for an adapter they met first: its stable path under /dev/serial/by-id, or, where
// udev made none, its USB identity "usb:<vendor>:<product>:<interface>:<serial>" (hexadecimal as
// sysfs gives them; a device without a serial number gives "@" and its USB port path instead, such
// as "@1-1.2"). A number once given stays the adapter's across replugs and restarts, whichever
// ttyUSBn it gets; a mapping written by hand is never changed, and a device that some mapping
// already names (by its /dev node, a link to it or its identity) gets no second number. A new
// adapter takes the lowest number that is neither mapped nor a built-in UART with hardware.
//
// Root. Everything the list reads of the machine (/sys/class/tty, /dev, /dev/serial/by-id) is
// read below the device root: "/" for the programs, a temporary tree for the tests
// (SetDeviceRoot) and the walk (the environment variable TRANSDUCER_DEVICE_ROOT). Mapped paths
// are used as they stand; the paths the programs write carry the root they were found under.
//
// The list reads /sys and the registry file: call it off the GUI thread (platform/qt/port_list_box.h
// does). Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform {

// The device root ("/" unless set); SetDeviceRoot with an empty path goes back to the
// environment's TRANSDUCER_DEVICE_ROOT, else "/".
std::filesystem::path DeviceRoot();
void SetDeviceRoot(const std::filesystem::path& root);

// The highest COM number the settings records hold (8 bits).
inline constexpr int kMaxComNumber = 255;
// The characters of a device's words a port choice shows; longer words end in "…".
inline constexpr size_t kChoiceWords = 24;

// words cut to the characters (UTF-8) given, "…" in place of the rest.
std::string ShortWords(const std::string& words, size_t characters);

struct SerialPortEntry {
  int number = 0;           // n of "COMn"
  std::string device;       // the path the port opens through (a node, a by-id link, a mapped path)
  std::string node;         // what the user knows it as: "ttyUSB0", "ttyS0", or the mapped path
  std::string description;  // the device's own words ("FT232R USB UART"), empty for a UART or a pty
  bool usb = false;         // a USB device (ttyUSB, ttyACM and the like)

  std::string Name() const { return "COM" + std::to_string(number); }
  // The text of a port choice (UTF-8), short enough for a list in a connection frame: a USB device
  // by its words ("COM3 — FT232R USB UART", at most kChoiceWords characters of them), any other
  // port by its node ("COM1 (ttyS0)", "COM5 (pts/3)").
  std::string ChoiceText() const;
};

// The ports present now, by number. assign: numbers are given to the adapters that have none yet
// and kept in Software\Kadren\Ports (one transaction; a hive that cannot be written still lists
// them, under the number they would take). Without it, an adapter without a number is left out
// (the links' look for their own port, every 100 ms while it is gone, writes nothing).
std::vector<SerialPortEntry> ListSerialPorts(RegistryHive& hive = RegistryHive::CurrentUser(),
                                             bool assign = false);

// The words a device gives of itself, for a port choice: a USB device's model ("FT232R USB
// UART"; its maker and identity numbers where it names no model), else the name of the driver bound
// to it; empty when there is none. deviceLink: a class entry's "device" link under /sys.
std::string DeviceDescription(const std::filesystem::path& deviceLink);
// The first line of a small attribute file, trimmed; empty when it cannot be read.
std::string ReadAttribute(const std::filesystem::path& file);

// The path COMn opens through: its mapped path (a USB identity resolved to the adapter's node, or
// empty while that adapter is absent), else <root>/dev/ttyS(n-1). Empty for n < 1.
std::string ComPortPath(int comNumber, RegistryHive& hive = RegistryHive::CurrentUser());

}  // namespace platform
