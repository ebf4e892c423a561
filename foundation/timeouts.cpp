/*
 * Holds the shared time-outs, made with their defaults on the first call.
 */
#include "foundation/timeouts.h"

Timeouts& CurrentTimeouts() {
  static Timeouts timeouts;
  return timeouts;
}
