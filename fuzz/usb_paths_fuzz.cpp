// USB device paths, hardware IDs and interface class identifiers as text from outside: the
// serial number a device reports (the instance part of the path the host backend builds for it),
// a hardware ID and a class identifier as the enumeration gives them, and the arrival and removal
// records the USB device manager takes (its 320-byte event record, or one made from a path).
// A path built for a device must be read back with the kind, vendor and product it was built with,
// and its stem must come back without its class; a class identifier read must be printed in a form
// that reads back the same. Arrivals go to a manager with one subscription that takes every
// device, so a path the manager accepts is also offered, connected and, at its removal, taken
// away again.
//
// Input: [uint8 choice: bit 0 HID (else USB), bits 1-2 the class (WinUSB, HID, classic, the
// text's)][uint16 vendor][uint16 product][uint8 n][n bytes of a text (class identifier, hardware
// ID, device path)][the rest: the device's serial number; its first 320 bytes also as an event
// record].
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devicesim/usb_sim_backend.h"
#include "fuzz/fuzz_support.h"
#include "links/usb/usb_device_path.h"
#include "links/usb_manager.h"

namespace {

volatile size_t usbPathSink = 0;

// Takes every device offered and forgets it when told.
class TakeEverything : public IUSB_Listener {
 public:
  bool SerialExamination(const _AvailableDevice&) override { return true; }
  void AdapterConnected(const _AvailableDevice& device, uint8_t) override {
    usbPathSink = usbPathSink + UsbText(device.DevicePath).size();
  }
  void AdapterDisconnected(const _AvailableDevice& device, uint8_t) override {
    usbPathSink = usbPathSink + UsbText(device.Kind).size();
  }
};

std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const uint8_t choice = in.Byte();
  const uint16_t vendor = in.U16();
  const uint16_t product = in.U16();
  const std::span<const uint8_t> textBytes = in.Take(in.Byte());
  const std::span<const uint8_t> serialBytes = in.Rest();
  const std::string_view text(reinterpret_cast<const char*>(textBytes.data()), textBytes.size());
  const std::string_view serial(reinterpret_cast<const char*>(serialBytes.data()), serialBytes.size());

  // The text as a class identifier: what is read prints in the one form, which reads back the same.
  const std::optional<TGUID> read = GuidFromText(text);
  if (read) {
    const std::string printed = GuidToText(*read);
    const std::optional<TGUID> again = GuidFromText(printed);
    if (!again || !(*again == *read) || printed != UpperAscii(printed) || printed.size() != 38)
      __builtin_trap();
  }
  // The text as a hardware ID and as a device path: whatever is read lies inside the text.
  if (const std::optional<UsbPathFields> ids = ParseUsbHardwareId(text)) {
    if (ids->kind.size() + ids->vendorId.size() + ids->productId.size() > text.size()) __builtin_trap();
  }
  if (const std::optional<UsbPathFields> fields = ParseUsbDevicePath(text)) {
    if (fields->kind.size() != 3 || fields->vendorId.size() != 4 || fields->productId.size() != 4)
      __builtin_trap();
  }
  usbPathSink = usbPathSink + UsbPathStem(text).size();

  // The path the host backend builds for a device of this serial number.
  const std::string_view kind = (choice & 1) ? kUsbKindHid : kUsbKindUsb;
  TGUID guid = kWinUsbDecoderClassGuid;
  switch ((choice >> 1) & 3) {
    case 1:
      guid = kHidClassGuid;
      break;
    case 2:
      guid = kClassicUsbClassGuid;
      break;
    case 3:
      guid = read.value_or(guid);
      break;
  }
  const std::string stem = BuildUsbPathStem(kind, vendor, product, serial);
  const std::string path = BuildUsbDevicePath(stem, guid);
  const std::optional<UsbPathFields> fields = ParseUsbDevicePath(path);
  if (!fields || fields->kind != kind || fields->vendorId != Hex4(vendor) ||
      fields->productId != Hex4(product))
    __builtin_trap();
  if (UsbPathStem(path) != stem) __builtin_trap();

  // The manager's events: the device's path, the text as a path, and the record as bytes.
  static devicesim::UsbSimBackend backend;
  static TUSB_Manager manager(0, &backend);
  static TakeEverything listener;
  const USBPassport passport = MakeUSBPassport(guid, Hex4(vendor), Hex4(product), kind, choice >> 7);
  manager.AddListener(&listener, &passport, 1);
  for (const uint32_t code : {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE}) {
    manager.EventProcessing(MakeUSBDeviceEvent(code, guid, path));
    manager.EventProcessing(MakeUSBDeviceEvent(code, guid, text));
  }
  if (serialBytes.size() >= kUSBDeviceEventSize) {
    if (const std::optional<USBDeviceEvent> event =
            USBDeviceEventFromBytes(serialBytes.first(kUSBDeviceEventSize)))
      manager.EventProcessing(*event);
  }
  manager.Close();
  return 0;
}
