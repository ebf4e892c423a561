// The Wi-Fi discovery as the configurator's transducer selection sees it: the network adapters
// that qualify (wireless or Ethernet, with an address), each with the transducers that answered
// the discovery broadcast on its subnet. The search itself belongs to the device links; it is
// reached only through the function installed here, so the dialog is built and tested without it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace configurator {

inline constexpr uint32_t kWifiAdapterTypeWireless = 71;
inline constexpr uint32_t kWifiAdapterTypeEthernet = 6;
inline constexpr size_t kMaxWifiAdapters = 10;
inline constexpr size_t kMaxWifiTransducers = 4;  // per adapter
inline constexpr uint32_t kWifiDiscoveryPort = 4000;

struct WifiTransducerEntry {
  uint32_t address = 0;  // IPv4, network byte order
  std::string id;        // TransducerID text
  std::string info;      // Info text
  uint8_t mask = 0;
};

struct WifiAdapterEntry {
  uint32_t type = 0;  // 71 wireless; anything else is shown as Ethernet
  std::string description;
  std::string address;  // dotted IPv4
  std::string subnetMask;
  std::array<uint8_t, 6> mac{};
  std::string name;
  std::vector<WifiTransducerEntry> transducers;
};

// Searches on the base port; fills the adapters. 0, or -1 when the adapters cannot be listed.
// Called on a worker thread, never on the GUI thread.
using WifiSearchFunction = std::function<int32_t(uint32_t port, std::vector<WifiAdapterEntry>& adapters)>;

// The search the dialog uses. Until the device links' discovery is installed (the program's
// start does it), it lists no adapter and returns -1.
WifiSearchFunction CurrentWifiSearch();
// Installs a search (empty: the default again); returns the previous one. Call it while no
// selection dialog is open.
WifiSearchFunction SetWifiSearch(WifiSearchFunction search);

// Texts from a fixed field of a reply or adapter record: up to the first zero or the field's end.
std::string FieldText(const char* field, size_t width);

}  // namespace configurator
