// A machine's serial ports and CAN interfaces as the port lists read them, in a folder that stands
// in for / (platform::DeviceRoot: TempEnvironment points TRANSDUCER_DEVICE_ROOT at deviceRoot()):
// /sys/class/tty and /sys/devices laid out as the kernel lays them out for a built-in UART, a
// USB-serial adapter (ttyUSB, under its usb-serial port) and a CDC-ACM device (ttyACM, under its
// interface), the /dev nodes and udev's /dev/serial/by-id links, and /sys/class/net for CAN.
//
//   testsupport::FakeMachine machine(env.deviceRoot());
//   machine.AddUart(0, true);                                  // ttyS0 with hardware
//   machine.Plug(FakeMachine::Ftdi("ttyUSB0", "A12345"), pty.slave());   // the node leads to a pty
//   machine.Unplug("ttyUSB0");                                 // sysfs entry, node and link gone
//   machine.AddCan("can0", "gs_usb");
//
// A node is a link to the given target (a pty slave, so the port opens), or an empty file that the
// lists take for a node but that opens as no terminal.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class FakeMachine {
 public:
  struct UsbSerial {
    std::string node;             // "ttyUSB0", "ttyACM0"
    std::string vendor;           // idVendor, "0403"
    std::string product;          // idProduct, "6001"
    std::string serial;           // empty: the device has none
    std::string maker;            // manufacturer
    std::string model;            // product string
    std::string usbPath = "1-1";  // the USB port path
    int interfaceNumber = 0;
    bool byId = true;  // udev made a /dev/serial/by-id link
  };
  // An FTDI FT232R (ttyUSB) and an STM32 CDC-ACM board (ttyACM).
  static UsbSerial Ftdi(const std::string& node, const std::string& serial,
                        const std::string& usbPath = "1-1");
  static UsbSerial Acm(const std::string& node, const std::string& serial,
                       const std::string& usbPath = "1-2");

  explicit FakeMachine(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // ttyS<k>: with hardware (port type 4) or a UART the serial core found nothing behind (type 0).
  void AddUart(int k, bool hardware);
  // The adapter plugged in: its sysfs entries, its node (a link to target, or an empty file), its
  // by-id link. Returns the by-id link's path (empty without one).
  std::string Plug(const UsbSerial& device, const std::string& target = {});
  // The adapter pulled out: its class entry, its node and its by-id link go.
  void Unplug(const std::string& node);
  // A CAN interface (type 280) of the driver; a USB adapter's model names it where given.
  void AddCan(const std::string& name, const std::string& driver, const std::string& model = {});
  // A network interface of another type (an Ethernet one, type 1).
  void AddNet(const std::string& name, int type);
  void RemoveNet(const std::string& name);

 private:
  void Node(const std::string& name, const std::string& target);
  std::filesystem::path root_;
};

}  // namespace testsupport
