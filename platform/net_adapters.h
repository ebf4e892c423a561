// The network adapters that carry an IPv4 address, in place of the Windows adapter table: each
// with its type (71 wireless, 6 Ethernet, as the Windows table numbers them), name, address,
// mask and hardware address. The system's list comes from getifaddrs; a wireless adapter is one
// with /sys/class/net/<name>/wireless, an Ethernet one any other of ARPHRD_ETHER. Tests replace
// the provider (SetNetAdapterProvider), for example to hand in the loopback as an Ethernet adapter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kAdapterTypeEthernet = 6;
inline constexpr uint32_t kAdapterTypeWireless = 71;

struct NetAdapter {
  uint32_t type = kAdapterTypeEthernet;
  std::string name;         // "wlan0"
  std::string description;  // what the system says about it (here the name again)
  std::string address;      // dotted IPv4 text
  std::string mask;         // dotted IPv4 text
  std::array<uint8_t, 8> hardware{};
  uint32_t hardwareLength = 0;
};

// Fills adapters with every wireless or Ethernet adapter that has an IPv4 address, in the
// system's order; false when the system list cannot be had (errno tells why).
using NetAdapterProvider = std::function<bool(std::vector<NetAdapter>& adapters)>;

bool ListNetAdapters(std::vector<NetAdapter>& adapters);
// Replaces the provider for the whole process; an empty function restores the system's.
void SetNetAdapterProvider(NetAdapterProvider provider);
// The system's list (what ListNetAdapters gives without a replacement).
bool SystemNetAdapters(std::vector<NetAdapter>& adapters);

}  // namespace platform
