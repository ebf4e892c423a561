// Listing of the USB decoders plugged in now, for the configurator's transducer selection: the
// present devices of the five passports below (GetUSBAdaptersList), each opened through its USB
// link to read its name and its transducer's identifier (REPORT_SLAVE_ID), then closed again.
//
// The listing opens devices and waits for answers, so it never runs on the GUI thread (the
// selection dialog runs it on a worker). Each answer wait is usbDiscoveryAnswerMs
// (foundation/timeouts.h); a cancel flag is looked at before each device.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "links/usb_manager.h"

class TLinkBase;

namespace usb_discovery {

struct Passport {
  const TGUID* guid;
  const char* vendor;
  const char* product;
  const char* kind;
};
// The class of the classic bulk decoders D14 and D24.
extern const TGUID kClassicUsbClassGuid;  // {4D36E97F-E325-11CE-BFC1-08002BE1DE20}
// The passports searched, in this order: 0011, 0012 (classic), 003f (HID), 0052, 0053.
const std::array<Passport, 5>& Passports();

// The device names a decoder row accepts, and the placeholders of the listing.
inline constexpr std::array<std::string_view, 7> kKnownDecoderNames = {
    "Decoder D14",   "Decoder D24", "Decoder D34",  "Indicator D31",
    "Indicator S73", "Decoder D38", "Decoder D38V2"};
inline constexpr const char* kUnknownId = "??????";
inline constexpr const char* kUnopenedName = "??????????";
inline constexpr const char* kSignalGenerator = "SignalGenerator";

// REPORT_SLAVE_ID data is kept in a buffer of this size; longer answers are cut.
inline constexpr size_t kIdBufferSize = 100;

// Sends REPORT_SLAVE_ID (0x11) over the opened link and copies the answer's data (the answer
// without its function code) into dest, at most capacity bytes; length gets the bytes copied.
// The link's completion code (0 success), 103 when the device answers with exception code 6.
int32_t GetID(TLinkBase& link, uint8_t* dest, size_t capacity, int32_t* length);

// The identifier text of REPORT_SLAVE_ID data: 60 bytes give the first three bytes as six
// lower-case hexadecimal digits; 7 bytes or more (other than 60) the first seven as 14 digits;
// anything shorter "??????".
std::string FormatTransducerId(const uint8_t* data, int32_t length);

// Fills the name and the identifier of one device. 0 when the identifier was read or is not to
// be read (classic decoders, never opened); 1 when the device failed to open, is a signal
// generator or did not deliver its identifier. backend: null for the process-wide one.
int32_t SearchForTransducers(_AvailableDevice& device, usb::IUsbBackend* backend = nullptr);

// Appends every present device of the passports and fills each one's name and identifier.
// Stops early (the devices listed so far stay) when *cancel becomes true. Returns 0.
int32_t USB_GetListOfAvailableTransducers(std::vector<_AvailableDevice>& list,
                                          usb::IUsbBackend* backend = nullptr,
                                          const std::atomic<bool>* cancel = nullptr);

}  // namespace usb_discovery
