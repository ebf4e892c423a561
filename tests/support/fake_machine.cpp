/*
 * Builds a directory tree under a root that imitates the parts of Linux's /sys and /dev that
 * describe serial ports and network interfaces. Adding a port makes its device directory, then a
 * class entry whose "device" link leads there, then the node in dev. Removing one takes away the
 * class entry and the names in dev but leaves the directories under sys/devices. The methods share
 * no state except the root path and the files below it.
 */
#include "tests/support/fake_machine.h"

#include <cstdio>
#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& text) {
  // Parent directories are made on demand, and old content is replaced. The text gets a closing
  // newline, so even an empty text leaves one byte.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << text << "\n";
}

void Link(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  std::error_code ec;
  // create_symlink fails on a name that exists, so an earlier link goes first. Only the link is
  // removed, not what it points to.
  fs::remove(link, ec);
  fs::create_symlink(target, link);
}

std::string Underscored(std::string s) {
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

}  // namespace

FakeMachine::UsbSerial FakeMachine::Ftdi(const std::string& node, const std::string& serial,
                                         const std::string& usbPath) {
  return {node, "0403", "6001", serial, "FTDI", "FT232R USB UART", usbPath, 0, true};
}

FakeMachine::UsbSerial FakeMachine::Acm(const std::string& node, const std::string& serial,
                                        const std::string& usbPath) {
  return {node, "0483", "5740", serial, "STMicroelectronics", "STM32 Virtual ComPort", usbPath, 0, true};
}

FakeMachine::FakeMachine(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "sys" / "class" / "tty");
  fs::create_directories(root_ / "sys" / "class" / "net");
  fs::create_directories(root_ / "dev");
}

void FakeMachine::Node(const std::string& name, const std::string& target) {
  const fs::path node = root_ / "dev" / name;
  if (target.empty()) {
    Write(node, "");
  } else {
    Link(node, target);
  }
}

void FakeMachine::AddUart(int k, bool hardware) {
  const std::string name = "ttyS" + std::to_string(k);
  // Each hardware port has a directory of its own, 00:01 for k = 1, while the others share one
  // platform device.
  const fs::path device = hardware ? root_ / "sys/devices/pnp0/00:00" / ("00:0" + std::to_string(k))
                                   : root_ / "sys/devices/platform/serial8250";
  fs::create_directories(device);
  const fs::path entry = root_ / "sys/class/tty" / name;
  Write(entry / "type", hardware ? "4" : "0");
  Link(entry / "device", device);
  Node(name, {});
}

std::string FakeMachine::Plug(const UsbSerial& d, const std::string& target) {
  const fs::path usb = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1" / d.usbPath;
  Write(usb / "idVendor", d.vendor);
  Write(usb / "idProduct", d.product);
  if (!d.serial.empty()) Write(usb / "serial", d.serial);
  Write(usb / "manufacturer", d.maker);
  Write(usb / "product", d.model);
  // With usbPath "1-2" and interface 0 the directory is "1-2:1.0".
  const fs::path iface = usb / (d.usbPath + ":1." + std::to_string(d.interfaceNumber));
  char number[8];
  std::snprintf(number, sizeof number, "%02d", d.interfaceNumber);
  Write(iface / "bInterfaceNumber", number);
  const bool acm = d.node.rfind("ttyACM", 0) == 0;
  // usb-serial puts a port device between the interface and the tty; cdc-acm binds the interface.
  fs::path device = iface;
  if (!acm) {
    device = iface / d.node;
    Write(device / "port_number", "0");
  }
  const fs::path entry = root_ / "sys/class/tty" / d.node;
  fs::create_directories(entry);
  Link(entry / "device", device);
  Node(d.node, target);
  if (!d.byId) return {};
  // An Ftdi port with serial "A1" gives "usb-FTDI_FT232R_USB_UART_A1-if00-port0"; an Acm port has
  // no "-port0". Without a serial, two devices of one model and interface get the same name, and
  // the later link replaces the earlier.
  const std::string id = "usb-" + Underscored(d.maker) + "_" + Underscored(d.model) +
                         (d.serial.empty() ? "" : "_" + d.serial) + "-if" + number + (acm ? "" : "-port0");
  const fs::path link = root_ / "dev/serial/by-id" / id;
  // The target is relative to dev/serial/by-id, so two steps up lead to dev inside this root.
  Link(link, fs::path("../..") / d.node);
  return link.string();
}

void FakeMachine::Unplug(const std::string& node) {
  std::error_code ec;
  const fs::path dev = root_ / "dev" / node;
  // If no by-id directory exists, ec is set and the loop is skipped. Failures on a single entry go
  // to a separate code, so they do not end the walk.
  for (fs::directory_iterator it(root_ / "dev/serial/by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code read;
    // A by-id name does not contain the node, so the link is recognised by the last part of its
    // target.
    if (fs::read_symlink(it->path(), read).filename() == node) fs::remove(it->path(), read);
  }
  // remove_all deletes the "device" link itself without following it.
  fs::remove_all(root_ / "sys/class/tty" / node, ec);
  fs::remove(dev, ec);
}

void FakeMachine::AddCan(const std::string& name, const std::string& driver, const std::string& model) {
  const fs::path entry = root_ / "sys/class/net" / name;
  Write(entry / "type", "280");
  if (driver.empty()) return;  // a virtual interface has no device behind it
  const fs::path usb = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb2" / ("2-" + name);
  const fs::path iface = usb / ("2-" + name + ":1.0");
  // Without a model the USB identity files are left out, but the driver and device links are still
  // made.
  if (!model.empty()) {
    Write(usb / "idVendor", "1d50");
    Write(usb / "idProduct", "606f");
    Write(usb / "product", model);
  }
  fs::create_directories(iface);
  fs::create_directories(root_ / "sys/bus/usb/drivers" / driver);
  Link(iface / "driver", root_ / "sys/bus/usb/drivers" / driver);
  Link(entry / "device", iface);
}

void FakeMachine::AddNet(const std::string& name, int type) {
  // No device link is made, so the entry looks like a CAN interface added without a driver, apart
  // from its type.
  Write(root_ / "sys/class/net" / name / "type", std::to_string(type));
}

void FakeMachine::RemoveNet(const std::string& name) {
  std::error_code ec;
  fs::remove_all(root_ / "sys/class/net" / name, ec);
}

}  // namespace testsupport
