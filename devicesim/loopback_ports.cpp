/*
 * Lets the system pick a free port and tries its partner at the offset, starting over while the
 * partner is taken.
 */
#include "devicesim/loopback_ports.h"

#include <utility>

namespace devicesim {

bool ListenPortPair(uint16_t offset, platform::Socket& first, platform::Socket& second, uint16_t& port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    platform::Socket r = platform::TcpListen("127.0.0.1", 0);
    if (!r.valid()) return false;
    const uint16_t p = platform::LocalPort(r);
    // With offset 10, a p above 65525 would have its partner past the last port.
    if (p == 0 || p > 65535 - offset) continue;
    platform::Socket d = platform::TcpListen("127.0.0.1", static_cast<uint16_t>(p + offset));
    if (!d.valid()) continue;
    first = std::move(r);
    second = std::move(d);
    port = p;
    return true;
  }
  return false;
}

}  // namespace devicesim
