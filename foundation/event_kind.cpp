/*
 * Maps channel event types to kinds with a plain switch; 14 and numbers outside 10..28 give 0.
 */
#include "foundation/event_kind.h"

int32_t GetEventKind(uint32_t eventType) {
  switch (eventType) {
    case 10:
    case 13:
    case 16:
    case 18:
    case 20:
    case 22:
    case 24:
      return 2;
    case 11:
    case 12:
    case 15:
    case 17:
    case 19:
    case 21:
    case 23:
      return 1;
    case 25:
    case 26:
    case 27:
    case 28:
      return 5;
    default:
      return 0;
  }
}
