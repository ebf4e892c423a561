// The channel types whose decoders deliver several components (the D38 family, the six-component
// simulator, the S73 indicators, the S66WG): their channels get the multi-component windows, in
// the measuring program and in Review alike.
#pragma once

#include <cstdint>

#include "decoders/decoder_codes.h"

constexpr bool IsMultiComponentDecoderType(int64_t type) {
  switch (type) {
    case kTypeD38Usb:
    case kTypeSimulatorD38:
    case kTypeIndicatorS73Can:
    case kTypeIndicatorS73Usb:
    case kTypeS66WGWifi:
    case kTypeD38Rs485:
    case kTypeIndicatorD38Vcom:
    case kTypeD38Ethernet:
      return true;
    default:
      return false;
  }
}
