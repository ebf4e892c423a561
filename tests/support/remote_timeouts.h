// The remote-access polls shortened for the tests of the connectors, the served channel and the
// remote decoder: the identifier read, the request poll and the server's housekeeping, 50 ms each.
#pragma once

#include "foundation/timeouts.h"

namespace testsupport {

inline void ShortenRemotePolls(Timeouts& t) {
  t.remoteIdReadMs = 50;
  t.remoteRequestPollMs = 50;
  t.remoteHousekeepingMs = 50;
}

}  // namespace testsupport
