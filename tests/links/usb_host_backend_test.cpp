// The host backend (libusb, hidapi, udev) where no decoder is plugged in: every opening reports
// "no device" cleanly, the links and the manager fail as they do on a computer without decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/usb/usb_backend.h"
#include "links/usb/usb_device_path.h"
#include "links/usb_exchange.h"
#include "links/usb_manager.h"

namespace {

// A path that no present device has.
std::string AbsentPath(const char* kind, uint16_t product, const TGUID& guid) {
  // The text keeps the full interface form, with kind, vendor 04D8, product, instance text and
  // class GUID, so Open has to fail because nothing matches it and not because the text is
  // malformed.
  return BuildUsbDevicePath(BuildUsbPathStem(kind, 0x04D8, product, "NO-SUCH-DEVICE&9-9.9"), guid);
}

// Two well-formed paths, a serial port name and the empty string must all give the same pair: a
// null result and NotFound.
TEST(UsbHostBackend, OpeningAnAbsentDeviceSaysNotFound) {
  usb::IUsbBackend& host = usb::HostUsbBackend();
  for (const std::string& path :
       {AbsentPath("USB", 0x0053, kWinUsbDecoderClassGuid), AbsentPath("HID", 0x003F, kHidClassGuid),
        std::string("\\\\.\\COM1"), std::string()}) {
    // Starts as Ok so that NotFound below proves Open wrote the status itself.
    usb::UsbStatus status = usb::UsbStatus::Ok;
    EXPECT_EQ(host.Open(path, usb::UsbOpenMode::ReadWrite, &status), nullptr) << path;
    EXPECT_EQ(status, usb::UsbStatus::NotFound) << path;
  }
}

TEST(UsbHostBackend, EnumerationAndMonitorWorkWithoutDecoders) {
  usb::IUsbBackend& host = usb::HostUsbBackend();
  std::vector<usb::UsbPresentDevice> present;
  host.Enumerate(&present);  // may fail where udev is not available; it must not crash
  for (const usb::UsbPresentDevice& d : present) {
    // With nothing present the loop does not run. A device that is listed must give both texts in
    // the form the parsers take.
    EXPECT_TRUE(ParseUsbHardwareId(d.HardwareId).has_value()) << d.HardwareId;
    EXPECT_TRUE(ParseUsbDevicePath(d.PathStem).has_value()) << d.PathStem;
  }
  // A null monitor is accepted. When there is one, its descriptor may be 0 but not negative.
  if (auto monitor = host.CreateMonitor()) {
    EXPECT_GE(monitor->Fd(), 0);
  }
}

TEST(UsbHostBackend, LinksReportNoDevice) {
  TUSB_ExchangeFSP fsp(512, 0, 1, 64, &usb::HostUsbBackend());
  TUSB_ExchangeHSP hsp(512, 0, 2, 512, &usb::HostUsbBackend());
  TUSB_ExchangeHID hid(6500, 0, 3, 65, &usb::HostUsbBackend());
  std::string name;
  EXPECT_EQ(fsp.CreateUSBDevice(AbsentPath("USB", 0x0052, kWinUsbDecoderClassGuid), &name),
            RET_CODE_DECODER_OFF);
  EXPECT_EQ(hsp.CreateUSBDevice(AbsentPath("USB", 0x0053, kWinUsbDecoderClassGuid), &name),
            RET_CODE_DECODER_OFF);
  EXPECT_EQ(hid.CreateUSBDevice(AbsentPath("HID", 0x003F, kHidClassGuid), &name), RET_CODE_DECODER_OFF);

  const uint8_t request[] = {3, 0};
  uint8_t answer[512];
  // Set to -1 so that the check for 0 proves a failed request resets the length.
  int32_t length = -1;
  for (TUSB_Exchange* link : std::initializer_list<TUSB_Exchange*>{&fsp, &hsp, &hid}) {
    EXPECT_FALSE(link->DeviceOpen());
    EXPECT_EQ(link->SendRequestAndWaitAnswer(request, 2, answer, sizeof answer, &length),
              RET_CODE_DECODER_OFF);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(link->Close(), 0);
    // The same request gives another code once the link is closed: RET_CODE_DECODER_OFF before
    // Close, RET_CODE_END_POTOK after it.
    EXPECT_EQ(link->SendRequestAndWaitAnswer(request, 2, answer, sizeof answer, &length), RET_CODE_END_POTOK);
  }
}

class SilentListener : public IUSB_Listener {
 public:
  bool SerialExamination(const _AvailableDevice&) override { return true; }
  void AdapterConnected(const _AvailableDevice&, uint8_t) override { ++connected; }
  // Sums the second argument instead of counting calls: a report with 1 adds one, a report with 0
  // leaves the total unchanged.
  void AdapterDisconnected(const _AvailableDevice&, uint8_t during) override { disconnected += during; }
  int connected = 0;
  int disconnected = 0;
};

TEST(UsbHostBackend, ManagerFindsNoDecoder) {
  TUSB_Manager manager(0, &usb::HostUsbBackend());
  SilentListener listener;
  const USBPassport usb0053 = MakeUSBPassport(kWinUsbDecoderClassGuid, "04D8", "0053", "USB", 0);
  const USBPassport hid = MakeUSBPassport(kHidClassGuid, "04D8", "003F", "HID", 0);
  EXPECT_EQ(manager.AddListener(&listener, &usb0053, 1), 1);
  EXPECT_EQ(manager.AddListener(&listener, &hid, 0), 1);
  EXPECT_EQ(listener.connected, 0);
  EXPECT_EQ(listener.disconnected, 1);
  // One call drops both registrations of the listener, since the count checked next is 0.
  EXPECT_EQ(manager.RemoveListener(&listener), 0);
  EXPECT_EQ(manager.RegistrationCount(), 0u);
  EXPECT_TRUE(manager.Devices().empty());
}

}  // namespace
