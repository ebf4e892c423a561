/*
 * Runs the device links' discovery and converts its adapter and transducer records into the
 * entries the selection dialog uses.
 */
#include "configurator/wifi_links_search.h"

#include <algorithm>

#include "links/wifi_exchange.h"

namespace configurator {

int32_t LinksWifiSearch(uint32_t port, std::vector<WifiAdapterEntry>& adapters) {
  adapters.clear();
  WifiAdapterList list;
  uint32_t count = 0;
  if (WIFI_GetListOfAvailableTransducers(port, list, count) != 0) return -1;
  // The reported count is held to the size of the list, as the transducer count is below, so the
  // loops cannot read past the end.
  count = std::min<uint32_t>(count, static_cast<uint32_t>(list.size()));
  for (uint32_t i = 0; i < count; ++i) {
    const WifiAdapterRecord& a = list[i];
    WifiAdapterEntry e;
    e.type = a.Type;
    e.description = a.Description;
    e.address = a.IpAddress;
    e.subnetMask = a.SubnetMask;
    // The first six bytes of the hardware address are kept, the size of e.mac.
    std::copy_n(a.HardwareAddress.begin(), e.mac.size(), e.mac.begin());
    e.name = a.AdapterName;
    const uint32_t found = std::min<uint32_t>(a.TransducerCount, static_cast<uint32_t>(a.Transducers.size()));
    for (uint32_t t = 0; t < found; ++t) {
      const WifiReplyRecord& r = a.Transducers[t];
      e.transducers.push_back(WifiTransducerEntry{r.TargetIP, r.Id(), r.InfoText(), r.Mask});
    }
    adapters.push_back(std::move(e));
  }
  return 0;
}

}  // namespace configurator
