// Ports for the servers tests start on loopback: below the system's ephemeral range, so that no
// outgoing connection of a concurrent test takes one, and a client that connects before its server
// listens (a retry test) cannot be given the server's port as its own and connect to itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>

namespace testsupport {

// A random port from 20000 up to the start of the ephemeral range less `span`, the ports above it
// a server also takes (a decoder server takes the base port + 1 and + 11).
inline uint32_t RandomServerPort(std::mt19937& random, uint32_t span = 12) {
  uint32_t end = 32768;  // Linux's default first ephemeral port
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  uint32_t first = 0;
  if (range >> first && first >= 21000 + span) end = first;
  return 20000 + static_cast<uint32_t>(random() % (end - span - 20000));
}

}  // namespace testsupport
