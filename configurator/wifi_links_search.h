// The transducer selection's Wi-Fi search over the device links' discovery
// (WIFI_GetListOfAvailableTransducers): the program installs it at its start.
#pragma once

#include <cstdint>
#include <vector>

#include "configurator/wifi_search.h"

namespace configurator {

// Searches every qualifying adapter on the base port; 0, or -1 when the adapters cannot be listed.
int32_t LinksWifiSearch(uint32_t port, std::vector<WifiAdapterEntry>& adapters);

}  // namespace configurator
