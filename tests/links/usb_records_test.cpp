// Device paths, hardware IDs, interface classes, the 320-byte device report and string
// descriptors of the USB links and the USB device manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/usb/usb_device_path.h"
#include "links/usb_exchange.h"
#include "links/usb_manager.h"

namespace {

// Writing gives upper case with braces. Reading is looser: lower case is taken, and so is text
// without either brace.
TEST(UsbGuid, TextRoundTripAndRefusals) {
  EXPECT_EQ(GuidToText(kWinUsbDecoderClassGuid), "{58D07210-27C1-11DD-BD0B-0800200C9A66}");
  EXPECT_EQ(GuidToText(kHidClassGuid), "{4D1E55B2-F16F-11CF-88CB-001111000030}");
  EXPECT_EQ(GuidFromText("{58d07210-27c1-11dd-bd0b-0800200c9a66}"), kWinUsbDecoderClassGuid);
  EXPECT_EQ(GuidFromText("4D1E55B2-F16F-11CF-88CB-001111000030"), kHidClassGuid);

  // In order: empty, one hex digit short, a closing brace alone, an opening brace alone, a G among
  // the digits, a plus sign for a hyphen, and a text of the right length whose third hyphen sits
  // in the wrong place.
  for (const char* bad :
       {"", "{58D07210-27C1-11DD-BD0B-0800200C9A6}", "58D07210-27C1-11DD-BD0B-0800200C9A66}",
        "{58D07210-27C1-11DD-BD0B-0800200C9A66", "{58D0721G-27C1-11DD-BD0B-0800200C9A66}",
        "{58D07210+27C1-11DD-BD0B-0800200C9A66}", "{58D07210-27C1-11DDBD0B--0800200C9A66}"}) {
    EXPECT_FALSE(GuidFromText(bad).has_value()) << bad;
  }
}

TEST(UsbDevicePath, BuiltInWindowsFormAndReadAtFixedPlaces) {
  // The '#' separates the parts of a path, so a '#' or a backslash inside the instance text
  // becomes '_'. The characters '&', '-' and '.' stay, and the kind and instance text are raised
  // to upper case.
  const std::string stem = BuildUsbPathStem("usb", 0x04D8, 0x0053, "ab#c\\d&1-2.3");
  EXPECT_EQ(stem, "\\\\?\\USB#VID_04D8&PID_0053#AB_C_D&1-2.3");
  const std::string path = BuildUsbDevicePath(stem, kWinUsbDecoderClassGuid);
  EXPECT_EQ(path, "\\\\?\\USB#VID_04D8&PID_0053#AB_C_D&1-2.3#{58D07210-27C1-11DD-BD0B-0800200C9A66}");
  EXPECT_EQ(UsbPathStem(path), stem);
  // A stem without a GUID comes back unchanged, so taking the stem twice does no harm.
  EXPECT_EQ(UsbPathStem(stem), stem);

  struct Case {
    const char* path;
    bool valid;
    const char* kind;
    const char* vid;
    const char* pid;
  };
  // The fields are read by position: the prefix takes characters 0 to 3, the kind 4 to 6, the
  // vendor 12 to 15 and the product 21 to 24, hence the least length of 25. Letters keep the case
  // they came in, as the lower-case row shows.
  const Case cases[] = {
      {"\\\\?\\USB#VID_04D8&PID_0053#X#{58D07210-27C1-11DD-BD0B-0800200C9A66}", true, "USB", "04D8", "0053"},
      {"\\\\?\\HID#VID_04D8&PID_003F#HIDRAW3#{4D1E55B2-F16F-11CF-88CB-001111000030}", true, "HID", "04D8",
       "003F"},
      {"\\\\?\\usb#vid_04d8&pid_0052#", true, "usb", "04d8", "0052"},
      {"\\\\?\\USB#VID_04D8&PID_0052", true, "USB", "04D8", "0052"},  // 25 characters: the last field ends it
      {"\\\\?\\USB#VID_04D8&PID_005", false, "", "", ""},             // one short
      {"", false, "", "", ""},
      {"\\\\.\\COM3", false, "", "", ""},
      {"\\\\.\\USB#VID_04D8&PID_0053#X", false, "", "", ""},  // not the interface form
      {"\\\\?\\USB#PID_04D8&VID_0053#X", false, "", "", ""},
      {"\\\\?\\USBX#VID_04D8&PID_0053#", false, "", "", ""},  // fields shifted by one
      {"\\\\?\\USB#VID_04D8#PID_0053#X", false, "", "", ""},
  };
  for (const Case& c : cases) {
    const auto fields = ParseUsbDevicePath(c.path);
    // An ASSERT, because the lines below read through the optional and must not run when it is
    // empty.
    ASSERT_EQ(fields.has_value(), c.valid) << c.path;
    if (!c.valid) continue;
    EXPECT_EQ(fields->kind, c.kind);
    EXPECT_EQ(fields->vendorId, c.vid);
    EXPECT_EQ(fields->productId, c.pid);
  }
}

TEST(UsbHardwareId, FieldsAndRefusals) {
  struct Case {
    const char* id;
    bool valid;
    const char* kind;
    const char* vid;
    const char* pid;
  };
  // Unlike device paths, these IDs are read by their markers, so field lengths may vary: "4D8" and
  // "12345" are taken as they stand. The '&' after the product is required. In the last row the
  // search starts behind the backslash, so the vendor is 04D8 and not the 1 before it.
  const Case cases[] = {
      {"USB\\VID_04D8&PID_0052&REV_0100", true, "USB", "04D8", "0052"},
      {"HID\\VID_04D8&PID_003F&REV_0002", true, "HID", "04D8", "003F"},
      {"USB\\VID_4D8&PID_12345&MI_00", true, "USB", "4D8", "12345"},
      {"USB\\VID_04D8&PID_0052", false, "", "", ""},  // no "&" after the product ID
      {"USB\\VID_04D8PID_0052&REV_0100", false, "", "", ""},
      {"USB\\PID_0052&REV_0100", false, "", "", ""},
      {"USBVID_04D8&PID_0052&REV_0100", false, "", "", ""},
      {"USB\\VID_04D8&REV_0100&", false, "", "", ""},
      {"", false, "", "", ""},
      // A "VID_" before the backslash is the enumerator's, never read as the vendor's (the fields
      // had overlapped the enumerator: found by the fuzz program).
      {"VID_04D8&PID_08&PID_00R\\x1eHID\\VID0", false, "", "", ""},
      {"VID_1&PID_2&\\VID_04D8&PID_0052&REV_0100", true, "VID_1&PID_2&", "04D8", "0052"},
  };
  for (const Case& c : cases) {
    const auto fields = ParseUsbHardwareId(c.id);
    ASSERT_EQ(fields.has_value(), c.valid) << c.id;
    if (!c.valid) continue;
    EXPECT_EQ(fields->kind, c.kind);
    EXPECT_EQ(fields->vendorId, c.vid);
    EXPECT_EQ(fields->productId, c.pid);
  }
}

// The report is the event code in bytes 0 to 3, the GUID in bytes 4 to 19 and the path in the 300
// bytes from 20 on.
TEST(UsbDeviceEvent, GoldenBytesAndRoundTrip) {
  const std::string path = "\\\\?\\usb#vid_04d8&pid_0053#x1#{58d07210-27c1-11dd-bd0b-0800200c9a66}";
  const USBDeviceEvent e = MakeUSBDeviceEvent(DBT_DEVICEREMOVECOMPLETE, kWinUsbDecoderClassGuid, path);
  const auto bytes = USBDeviceEventToBytes(e);
  ASSERT_EQ(bytes.size(), 320u);

  // The code 0x8004 and the first three GUID fields are stored low byte first, so 58D07210 becomes
  // 10 72 D0 58. The last eight GUID bytes keep the order of the text.
  std::vector<uint8_t> golden = {0x04, 0x80, 0x00, 0x00, 0x10, 0x72, 0xD0, 0x58, 0xC1, 0x27,
                                 0xDD, 0x11, 0xBD, 0x0B, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  // The path was given in lower case, and the record holds it in upper case.
  for (char c : std::string("\\\\?\\USB#VID_04D8&PID_0053#X1#{58D07210-27C1-11DD-BD0B-0800200C9A66}")) {
    golden.push_back(static_cast<uint8_t>(c));
  }
  golden.resize(320, 0);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), golden);

  const auto back = USBDeviceEventFromBytes(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->EventCode, DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(back->InterfaceClassGuid, kWinUsbDecoderClassGuid);
  EXPECT_EQ(UsbText(back->DevicePath), UpperAscii(path));

  // The size must be exactly 320: one byte less, one byte more and an empty input are refused
  // alike.
  EXPECT_FALSE(USBDeviceEventFromBytes(std::span<const uint8_t>(bytes.data(), 319)).has_value());
  std::vector<uint8_t> longer(bytes.begin(), bytes.end());
  longer.push_back(0);
  EXPECT_FALSE(USBDeviceEventFromBytes(longer).has_value());
  EXPECT_FALSE(USBDeviceEventFromBytes({}).has_value());
}

TEST(UsbDeviceEvent, LongPathIsCutTo299Characters) {
  // The path field has 300 places and the last one is kept for the zero, so 299 of the 400 letters
  // remain.
  const USBDeviceEvent e = MakeUSBDeviceEvent(DBT_DEVICEARRIVAL, kHidClassGuid, std::string(400, 'a'));
  EXPECT_EQ(UsbText(e.DevicePath), std::string(299, 'A'));
  EXPECT_EQ(e.DevicePath[299], 0);
}

TEST(UsbPassport, FixedTextFieldsAreCutAndTerminated) {
  const USBPassport p = MakeUSBPassport(kWinUsbDecoderClassGuid, "04D8", "00530053005300", "USB", 1);
  EXPECT_EQ(UsbText(p.VendorID), "04D8");
  EXPECT_EQ(UsbText(p.ProductID), "005300530");  // nine characters and the zero
  EXPECT_EQ(p.ProductID[9], 0);
  EXPECT_EQ(p.Alternate, 1);

  char unterminated[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(UsbText(unterminated), "ABCD");  // never reads past the field
}

TEST(UsbStringDescriptor, LowBytesOfTheCharacters) {
  struct Case {
    std::vector<uint8_t> descriptor;
    std::string text;
  };
  // The first byte is the descriptor's whole length: 2 head bytes and 11 characters of 2 bytes
  // each give 24.
  std::vector<uint8_t> d34 = {24, 3};
  for (char c : std::string("Decoder D34")) {
    d34.push_back(static_cast<uint8_t>(c));
    d34.push_back(0);
  }
  // The text ends at the smaller of the stated length and the bytes received. For {5, 3, 'A', 0,
  // 'B'} three bytes follow the head, which is one whole character. The high byte is dropped, so
  // 1F 04 gives 1F, while a low byte of E9 becomes '?'. A descriptor of two bytes or fewer gives
  // an empty text.
  const Case cases[] = {
      {d34, "Decoder D34"},
      {{200, 3, 'A', 0, 'B', 0}, "AB"},           // head says more than came: what came counts
      {{6, 3, 'A', 0, 'B', 0, 'C', 0}, "AB"},     // head says less: the head counts
      {{5, 3, 'A', 0, 'B'}, "A"},                 // odd length: whole characters only
      {{6, 3, 0x1F, 0x04, 0xE9, 0x00}, "\x1F?"},  // above 0x7F: not valid text
      {{1, 3}, ""},
      {{2, 3}, ""},
      {{7}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbStringDescriptorText(c.descriptor), c.text);
}

}  // namespace
