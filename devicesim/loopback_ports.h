// Listening sockets of the simulated network units on the loopback interface.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace devicesim {

// Two listening sockets on 127.0.0.1, on a free port p and on p + offset (a unit's request and
// data ports): true with both and port = p; false when no listening socket can be made or no such
// pair was free in 50 tries.
bool ListenPortPair(uint16_t offset, platform::Socket& first, platform::Socket& second, uint16_t& port);

}  // namespace devicesim
