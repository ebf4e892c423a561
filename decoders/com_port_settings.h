// Serial-line settings handed to the serial decoder constructors, which copy them.
#pragma once

#include <cstdint>

struct ComPortSettings {
  uint32_t Speed = 9600;  // bit/s
  uint8_t DataBits = 8;   // the links always use 8
  uint8_t Parity = 0;     // 0 none, 1 odd, 2 even
  uint8_t StopBits = 0;   // 0 one stop bit, 2 two stop bits
};
