// Device paths, hardware IDs and interface class identifiers of the USB decoders in the form the
// Windows device-interface API gives them. Paths are built here from what the enumeration finds
// (for example "\\?\USB#VID_04D8&PID_0053#A1B2&1-2#{58D07210-27C1-11DD-BD0B-0800200C9A66}",
// upper case), so that the USB device manager reads kind, vendor and product at fixed places.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An interface class identifier; compared and printed as Windows does.
struct TGUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

// "{58D07210-27C1-11DD-BD0B-0800200C9A66}" (upper case).
std::string GuidToText(const TGUID& guid);
// Reads the form above, with or without braces, in either case; nothing on any other text.
std::optional<TGUID> GuidFromText(std::string_view text);

// Interface classes of the decoders: the maker's WinUSB class and the system's HID class.
extern const TGUID kWinUsbDecoderClassGuid;  // {58D07210-27C1-11DD-BD0B-0800200C9A66}
extern const TGUID kHidClassGuid;            // {4D1E55B2-F16F-11CF-88CB-001111000030}
// The class of the classic bulk driver (D14, D24).
extern const TGUID kClassicUsbClassGuid;  // {4D36E97F-E325-11CE-BFC1-08002BE1DE20}

// Kind texts of a device: a WinUSB (or other bulk-driver) device, and a HID device.
constexpr const char* kUsbKindUsb = "USB";
constexpr const char* kUsbKindHid = "HID";

// Upper case of the ASCII letters; every other byte is kept.
std::string UpperAscii(std::string_view text);
// Equal when compared upper-cased.
bool EqualNoCase(std::string_view a, std::string_view b);

// The instance-independent head and the instance of a path, without the class identifier:
// "\\?\<KIND>#VID_<vvvv>&PID_<pppp>#<INSTANCE>", upper case. The instance keeps only letters,
// digits and "&._-"; any other byte becomes "_" (a "#" or "\" would break the path's fields).
std::string BuildUsbPathStem(std::string_view kind, uint16_t vendorId, uint16_t productId,
                             std::string_view instance);
// stem + "#{GUID}".
std::string BuildUsbDevicePath(std::string_view stem, const TGUID& guid);
// The path without its trailing "#{...}" class part (the path itself when it has none).
std::string_view UsbPathStem(std::string_view path);

// Kind, vendor ID and product ID read from a path at the fixed places (characters 4-6, 12-15 and
// 21-24). Only a path of at least 25 characters that begins with "\\?\" and has "#VID_" at 7 and
// "&PID_" at 16 is read; any other gives nothing.
struct UsbPathFields {
  std::string kind;
  std::string vendorId;
  std::string productId;
};
std::optional<UsbPathFields> ParseUsbDevicePath(std::string_view path);

// Fields of a hardware ID such as "USB\VID_04D8&PID_0052&REV_0100": the kind is the text before
// the first backslash, the vendor ID the text after "VID_" up to the next "&", the product ID
// the text after "PID_" up to the following "&". Nothing when any of these is missing.
std::optional<UsbPathFields> ParseUsbHardwareId(std::string_view hardwareId);
