// The simulated USB backend: the UsbSimDevice objects that are plugged in are the devices present.
// Plugging in and pulling out feed every monitor made by CreateMonitor, just as udev feeds the
// host backend's monitors, so the USB device manager sees arrivals and removals the same way.
// Install it for the process with usb::SetUsbBackend (UsbSimBackendScope does it for a scope)
// or hand it to the links and the manager directly.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "devicesim/usb_sim_device.h"
#include "links/usb/usb_backend.h"

namespace devicesim {

class UsbSimBackend : public usb::IUsbBackend {
 public:
  UsbSimBackend();
  ~UsbSimBackend() override;
  UsbSimBackend(const UsbSimBackend&) = delete;
  UsbSimBackend& operator=(const UsbSimBackend&) = delete;

  // Makes the device present and reports its arrival; false when it (or another device with the
  // same path) is present already.
  bool Plug(const std::shared_ptr<UsbSimDevice>& device);
  // Pulls the device out: its open handles fail with NoDevice from now on; then reports the
  // removal. False when it was not present.
  bool Unplug(const std::shared_ptr<UsbSimDevice>& device);

  // When set, CreateMonitor gives nothing (no arrival and removal reports available).
  void SetMonitorAvailable(bool available);
  // When set, Enumerate reports a failure after listing the devices.
  void SetEnumerationFails(bool fails);
  size_t MonitorCount() const;

  const char* Name() const override { return "simulated"; }
  bool Enumerate(std::vector<usb::UsbPresentDevice>* devices) override;
  std::unique_ptr<usb::IUsbDeviceHandle> Open(std::string_view path, usb::UsbOpenMode mode,
                                              usb::UsbStatus* status) override;
  std::unique_ptr<usb::IUsbMonitor> CreateMonitor() override;

 private:
  struct Feed;
  struct Hub;
  class Monitor;

  void Notify(bool arrived, const usb::UsbPresentDevice& device);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<UsbSimDevice>> present_;
  bool monitorAvailable_ = true;
  bool enumerationFails_ = false;
  std::shared_ptr<Hub> hub_;
};

// Installs a backend for the process while the scope lasts.
class UsbSimBackendScope {
 public:
  explicit UsbSimBackendScope(UsbSimBackend& backend) : previous_(usb::SetUsbBackend(&backend)) {}
  ~UsbSimBackendScope() { usb::SetUsbBackend(previous_); }
  UsbSimBackendScope(const UsbSimBackendScope&) = delete;
  UsbSimBackendScope& operator=(const UsbSimBackendScope&) = delete;

 private:
  usb::IUsbBackend* previous_;
};

}  // namespace devicesim
