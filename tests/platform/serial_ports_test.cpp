// The serial ports of a machine under their COM numbers, read from a fake /sys and /dev tree
// (testsupport::FakeMachine below TempEnvironment's device root): built-in UARTs with and without
// hardware, USB-serial (ttyUSB) and CDC-ACM (ttyACM) adapters with and without udev's by-id links,
// adapters that come and go, numbers across a replug and a restart, mappings made by hand.
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/com_list.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_env.h"

namespace {

using platform::ListSerialPorts;
using platform::RegistryHive;
using platform::SerialPortEntry;
using testsupport::FakeMachine;

// number -> choice text
std::map<int, std::string> Texts(const std::vector<SerialPortEntry>& ports) {
  std::map<int, std::string> out;
  for (const auto& p : ports) out[p.number] = p.ChoiceText();
  return out;
}

// number -> node
std::map<int, std::string> Nodes(const std::vector<SerialPortEntry>& ports) {
  std::map<int, std::string> out;
  for (const auto& p : ports) out[p.number] = p.node;
  return out;
}

std::map<std::string, std::string> PortsKey(RegistryHive& hive) {
  std::map<std::string, std::string> out;
  std::vector<std::string> names;
  hive.ValueNames(platform::kPortsKey, names);
  for (const auto& n : names) hive.ReadString(platform::kPortsKey, n, out[n]);
  return out;
}

class SerialPortsTest : public ::testing::Test {
 protected:
  RegistryHive& hive() { return RegistryHive::CurrentUser(); }
  testsupport::TempEnvironment env_;
  FakeMachine machine_{env_.deviceRoot()};
};

TEST_F(SerialPortsTest, EveryKindOfPortIsListedUnderItsNumberWithItsOwnWords) {
  machine_.AddUart(0, true);
  machine_.AddUart(1, false);  // no hardware behind it: not a port
  const std::string ftdiLink = machine_.Plug(FakeMachine::Ftdi("ttyUSB0", "A12345"));
  FakeMachine::UsbSerial acm = FakeMachine::Acm("ttyACM0", "");
  acm.byId = false;  // no udev: the identity keeps its number (no serial number: its USB port)
  machine_.Plug(acm);
  const std::string tty = (env_.deviceRoot() / "dev" / "ttyS9").string();
  ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM7", "/dev/null"), platform::RegStatus::Ok);
  ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM9", "/nonexistent/tty"), platform::RegStatus::Ok);

  // A look that numbers nothing (a link's, every 100 ms) lists only the ports that have numbers.
  std::vector<std::string> names;
  GetListCOM(names);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM7"}));
  EXPECT_EQ(PortsKey(hive()).size(), 2u);

  // A port choice numbers the adapters: the lowest numbers free, in the order of their names.
  const std::map<int, std::string> expected = {
      {1, "COM1 (ttyS0)"},
      {2, "COM2 \u2014 STM32 Virtual ComPort"},
      {3, "COM3 \u2014 FT232R USB UART"},
      {7, "COM7 (/dev/null)"},
  };
  EXPECT_EQ(Texts(ListSerialPorts(hive(), true)), expected);
  const std::map<std::string, std::string> kept = PortsKey(hive());
  EXPECT_EQ(kept.at("COM2"), "usb:0483:5740:00:@1-2");
  EXPECT_EQ(kept.at("COM3"), ftdiLink);
  EXPECT_EQ(kept.at("COM7"), "/dev/null");  // the hand mappings as they were
  EXPECT_EQ(kept.at("COM9"), "/nonexistent/tty");
  GetListCOM(names);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM7"}));
  EXPECT_EQ(Texts(ListSerialPorts(hive(), true)), expected);  // a second look changes nothing
  EXPECT_EQ(PortsKey(hive()), kept);

  // Long words are cut to what a list in a connection frame shows, by characters.
  FakeMachine::UsbSerial cp = FakeMachine::Ftdi("ttyUSB1", "0001", "1-5");
  cp.model = "CP2102N USB to UART Bridge Controller";
  machine_.Plug(cp);
  EXPECT_EQ(Texts(ListSerialPorts(hive(), true)).at(4), "COM4 \u2014 CP2102N USB to UART Brid\u2026");
  EXPECT_EQ(platform::ShortWords("Преобразователь", 5), "Преоб\u2026");
  EXPECT_EQ(platform::ShortWords("Порт", 5), "Порт");

  // What each number opens through.
  EXPECT_EQ(platform::ComPortPath(1), (env_.deviceRoot() / "dev/ttyS0").string());
  EXPECT_EQ(platform::ComPortPath(2), (env_.deviceRoot() / "dev/ttyACM0").string());
  EXPECT_EQ(platform::ComPortPath(3), ftdiLink);
  EXPECT_EQ(platform::ComPortPath(10), tty);  // a UART number nothing maps
  EXPECT_EQ(platform::ComPortPath(0), "");
}

TEST_F(SerialPortsTest, AnAdapterKeepsItsNumberAcrossReplugsAndRestarts) {
  // Two adapters of one model, one with a serial number and udev links, one found by its identity.
  FakeMachine::UsbSerial a = FakeMachine::Ftdi("ttyUSB0", "AAAA", "1-1");
  FakeMachine::UsbSerial b = FakeMachine::Ftdi("ttyUSB1", "BBBB", "1-3");
  b.byId = false;
  machine_.Plug(a);
  machine_.Plug(b);
  ASSERT_EQ(Texts(ListSerialPorts(hive(), true)).size(), 2u);
  const std::map<std::string, std::string> first = PortsKey(hive());
  ASSERT_EQ(first.size(), 2u);

  // Both pulled out: the numbers stay taken. A third adapter gets the next number.
  machine_.Unplug("ttyUSB0");
  machine_.Unplug("ttyUSB1");
  EXPECT_TRUE(ListSerialPorts(hive(), true).empty());
  EXPECT_EQ(platform::ComPortPath(2), "");  // the identity's adapter is absent
  machine_.Plug(FakeMachine::Acm("ttyACM0", "C0C0"));
  EXPECT_EQ(Texts(ListSerialPorts(hive(), true)).begin()->first, 3);

  // Back in the other order: each under its own number whatever node it got.
  a.node = "ttyUSB1";
  b.node = "ttyUSB0";
  machine_.Plug(b);
  machine_.Plug(a);
  const std::map<int, std::string> back = {{1, "ttyUSB1"}, {2, "ttyUSB0"}, {3, "ttyACM0"}};
  EXPECT_EQ(Nodes(ListSerialPorts(hive(), true)), back);
  EXPECT_EQ(platform::ComPortPath(2), (env_.deviceRoot() / "dev/ttyUSB0").string());
  EXPECT_EQ(std::filesystem::canonical(platform::ComPortPath(1)), env_.deviceRoot() / "dev/ttyUSB1");

  // A restart: another program (a hive object of its own over the file) sees the same numbers.
  RegistryHive restarted(env_.registryFile());
  EXPECT_EQ(Nodes(ListSerialPorts(restarted, true)), back);
  std::vector<std::string> names;
  GetListCOM(names);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
}

TEST_F(SerialPortsTest, AMappingMadeByHandWins) {
  machine_.AddUart(0, true);
  const std::string node = (env_.deviceRoot() / "dev/ttyUSB0").string();
  machine_.Plug(FakeMachine::Ftdi("ttyUSB0", "A1"));
  // The adapter mapped by hand to COM12 by its node; COM1, the UART's own number, mapped elsewhere.
  ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM12", node), platform::RegStatus::Ok);
  ASSERT_EQ(hive().WriteString(platform::kPortsKey, "COM1", "/dev/null"), platform::RegStatus::Ok);
  const std::map<std::string, std::string> before = PortsKey(hive());
  const std::map<int, std::string> expected = {
      {1, "COM1 (/dev/null)"},
      {12, "COM12 \u2014 FT232R USB UART"},
  };
  EXPECT_EQ(Texts(ListSerialPorts(hive(), true)), expected);
  EXPECT_EQ(PortsKey(hive()), before);  // nothing numbered, nothing rewritten

  // A new adapter takes neither a mapped number nor the UART's.
  machine_.Plug(FakeMachine::Acm("ttyACM0", "S2"));
  const std::vector<SerialPortEntry> ports = ListSerialPorts(hive(), true);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[1].number, 2);
  EXPECT_EQ(ports[1].node, "ttyACM0");
  EXPECT_TRUE(ports[1].usb);
}

TEST_F(SerialPortsTest, AHiveThatCannotBeWrittenStillListsTheAdapters) {
  machine_.Plug(FakeMachine::Ftdi("ttyUSB0", "A1"));
  testsupport::WriteFile(env_.root() / "file", "x");
  RegistryHive below(env_.root() / "file" / "registry.reg");
  const std::vector<SerialPortEntry> ports = ListSerialPorts(below, true);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].number, 1);
  EXPECT_EQ(ports[0].ChoiceText(), "COM1 \u2014 FT232R USB UART");
  EXPECT_EQ(ports[0].node, "ttyUSB0");
}

TEST_F(SerialPortsTest, TheDeviceRootIsTheEnvironmentsUnlessSet) {
  EXPECT_EQ(platform::DeviceRoot(), env_.deviceRoot());
  platform::SetDeviceRoot(env_.root() / "other");
  EXPECT_EQ(platform::DeviceRoot(), env_.root() / "other");
  platform::SetDeviceRoot({});
  EXPECT_EQ(platform::DeviceRoot(), env_.deviceRoot());
}

}  // namespace
