/*
 * Builds the adapter list by joining two kinds of getifaddrs entries on the interface name:
 * link-layer entries give type and hardware address, IPv4 entries give address and mask.
 * ListNetAdapters asks a process-wide provider first and falls back to that system list when the
 * provider is empty. One mutex guards the provider.
 */
#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/net.h"

namespace platform {
namespace {

std::mutex& ProviderLock() {
  static std::mutex m;
  return m;
}

NetAdapterProvider& Provider() {
  static NetAdapterProvider provider;
  return provider;
}

bool IsWireless(const std::string& name) {
  struct stat st {};
  return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0;
}

}  // namespace

bool SystemNetAdapters(std::vector<NetAdapter>& adapters) {
  adapters.clear();
  ifaddrs* list = nullptr;
  // The list is cleared before this call, so a failure leaves the caller with an empty one, not
  // stale adapters.
  if (::getifaddrs(&list) != 0) return false;
  // The link-layer entries give each interface's type and hardware address.
  struct Link {
    unsigned short type = 0;
    std::array<uint8_t, 8> hardware{};
    uint32_t length = 0;
  };
  // Filled in a pass of its own, so the join does not depend on link entries coming before the
  // IPv4 ones.
  std::map<std::string, Link> links;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    Link l;
    l.type = ll->sll_hatype;
    // Clamped to the 8 bytes both arrays hold; a 6-byte address leaves the last two zero.
    l.length = std::min<uint32_t>(ll->sll_halen, 8);
    std::memcpy(l.hardware.data(), ll->sll_addr, l.length);
    links[a->ifa_name] = l;
  }
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto link = links.find(a->ifa_name);
    // Loopback has another hardware type and drops out here. An interface with two IPv4 addresses
    // yields two adapters.
    if (link == links.end() || link->second.type != ARPHRD_ETHER) continue;
    NetAdapter adapter;
    adapter.name = a->ifa_name;
    adapter.description = a->ifa_name;
    adapter.type = IsWireless(adapter.name) ? kAdapterTypeWireless : kAdapterTypeEthernet;
    adapter.address = Ipv4Text(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    adapter.mask = a->ifa_netmask != nullptr
                       ? Ipv4Text(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr)
                       : "255.255.255.255";
    adapter.hardware = link->second.hardware;
    adapter.hardwareLength = link->second.length;
    adapters.push_back(std::move(adapter));
  }
  ::freeifaddrs(list);
  return true;
}

bool ListNetAdapters(std::vector<NetAdapter>& adapters) {
  NetAdapterProvider provider;
  {
    // Copied under the lock but called outside it, so a provider may itself call
    // SetNetAdapterProvider without deadlocking on this non-recursive mutex.
    std::lock_guard lock(ProviderLock());
    provider = Provider();
  }
  if (provider) return provider(adapters);
  return SystemNetAdapters(adapters);
}

void SetNetAdapterProvider(NetAdapterProvider provider) {
  std::lock_guard lock(ProviderLock());
  Provider() = std::move(provider);
}

}  // namespace platform
