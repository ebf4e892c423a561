// The SocketCAN interfaces of the machine under the converter's COM numbers, and the bit rate of an
// interface.
//
//   for (const auto& c : vci::ListCanInterfaces(hive, true)) combo.addItem(c.ChoiceText());  // "COM1 — can0
//   (CANable)" vci::CanRateOutcome o = vci::ApplyCanBitRate("can0", 500000);   // netlink, CAP_NET_ADMIN
//
// Numbers. The CAN link names its converter by a COM number (the record's ComPortNumber); the
// SocketCAN backend finds the interface under Software\Kadren\CanPorts, value "COM<n>" = "can0".
// The list gives every interface of the CAN type (/sys/class/net/<if>/type 280: can0, vcan0,
// slcan0, ...) a number of its own the first time a port choice meets it, the lowest one not yet
// mapped, and keeps it there; an interface some value already names (written by hand too) keeps
// that number and gets no second. /sys is read below platform::DeviceRoot() (serial_ports.h).
//
// Bit rate. A CAN controller's rate is set over rtnetlink while the interface is down, which needs
// CAP_NET_ADMIN: ApplyCanBitRate reads the interface's state, and when its rate differs it takes
// an interface that is up down, sets the rate and brings it up again. Without the right, for an
// interface whose driver takes no rate over netlink (an older slcan) and for a virtual one (vcan,
// which has none), the interface keeps its own rate, and the outcome says so for the window and
// the work protocol (CanRateNote). The netlink side goes through a seam (SetCanLinkControl) that
// a test replaces to play a refusal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace vci {

inline constexpr std::string_view kCanPortsKey = "Software\\Kadren\\CanPorts";
inline constexpr int kArphrdCan = 280;

// A CAN interface's state as rtnetlink reports it.
struct CanLinkState {
  int index = 0;
  bool up = false;
  std::string kind;      // "can" for a controller, "vcan", "vxcan", empty when the driver names none
  uint32_t bitRate = 0;  // 0 where the interface has none or reports none
};

// What sets an interface's rate. The default speaks rtnetlink; tests install their own.
class ICanLinkControl {
 public:
  virtual ~ICanLinkControl() = default;
  // 0, or an errno (ENODEV: no such interface).
  virtual int Query(const std::string& name, CanLinkState& out) = 0;
  virtual int SetUp(int index, bool up) = 0;
  virtual int SetBitRate(int index, uint32_t bitRate) = 0;
  // Whether the process holds CAP_NET_ADMIN (effective).
  virtual bool MayChangeLinks() = 0;
};

ICanLinkControl& CurrentCanLinkControl();
// Installs control for the process (nullptr: rtnetlink again). Call it while no interface opens.
void SetCanLinkControl(ICanLinkControl* control);

enum class CanRateResult {
  Applied,       // the rate was set (the interface brought down and up again where it was up)
  Unchanged,     // the interface already ran at the rate
  NoRate,        // a virtual interface: it has no bit rate
  NotPermitted,  // the process lacks CAP_NET_ADMIN: the interface keeps its own rate
  NotSupported,  // the driver takes no rate over netlink: the interface keeps its own rate
  Failed,        // no such interface, or the kernel refused otherwise (error holds the errno)
};

struct CanRateOutcome {
  std::string interfaceName;
  uint32_t requested = 0;
  uint32_t own = 0;  // the rate the interface runs at afterwards (0: unknown or none)
  CanRateResult result = CanRateResult::Unchanged;
  int error = 0;
  // True where the interface runs at a rate other than the one asked for, or at one unknown.
  bool KeepsOwnRate() const;
};

CanRateOutcome ApplyCanBitRate(const std::string& interfaceName, uint32_t bitRate);

// The line the work protocol and the windows show for an outcome that keeps the interface's own
// rate ("CAN-интерфейс can0 работает на своей скорости 250 000 бит/с: ..."); empty otherwise.
std::string CanRateNote(const CanRateOutcome& outcome);
// The tool tip of the rate choices.
inline constexpr char kCanRateHint[] =
    "Скорость задаётся CAN-интерфейсу при открытии, если у программы есть право CAP_NET_ADMIN; "
    "иначе интерфейс работает на своей скорости, и это сказано в протоколе работы";
// A rate as the windows write it: "500 000".
std::string GroupedRate(uint32_t bitRate);

struct CanInterfaceEntry {
  int number = 0;
  std::string name;         // "can0"
  std::string description;  // the adapter's words ("CANable") or its driver ("gs_usb"), empty for vcan
  std::string Name() const { return "COM" + std::to_string(number); }
  // "COM1 — can0 (CANable)", "COM2 — vcan0".
  std::string ChoiceText() const;
};

// The CAN interfaces present, by number; assign as for the serial ports (serial_ports.h).
std::vector<CanInterfaceEntry> ListCanInterfaces(
    platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(), bool assign = false);

// The rtnetlink requests, for the golden test: RTM_NEWLINK setting the rate of the interface, and
// the one taking it up or down.
std::vector<uint8_t> BitRateRequest(int index, uint32_t bitRate, uint32_t sequence);
std::vector<uint8_t> LinkUpRequest(int index, bool up, uint32_t sequence);

}  // namespace vci
