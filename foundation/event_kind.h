// Kind of a channel event type: 2 start/on, 1 stop/off, 5 measuring and fragment marks, 0 other.
#pragma once

#include <cstdint>

int32_t GetEventKind(uint32_t eventType);
