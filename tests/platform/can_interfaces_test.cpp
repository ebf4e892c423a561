// The CAN interfaces of a machine under the converter's COM numbers (a fake /sys/class/net below
// TempEnvironment's device root), and the bit rate set over rtnetlink: the requests' bytes, the
// steps against a link control that plays the kernel (an interface up, down, refused for want of
// the right, a driver that takes no rate, a virtual interface), and what the kernel itself answers
// for a name it has not and for the loopback interface (read only: nothing of this machine changes).
#include "platform/vci_can/can_interfaces.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/vci_can/socket_can.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_env.h"

namespace {

using platform::RegistryHive;
using testsupport::FakeMachine;
using vci::CanRateResult;

std::map<int, std::string> Texts(const std::vector<vci::CanInterfaceEntry>& list) {
  std::map<int, std::string> out;
  for (const auto& c : list) out[c.number] = c.ChoiceText();
  return out;
}

TEST(CanInterfaceList, EveryCanInterfaceGetsANumberAndAHandMappingWins) {
  testsupport::TempEnvironment env;
  FakeMachine machine(env.deviceRoot());
  machine.AddCan("can0", "gs_usb", "CANable");
  machine.AddCan("slcan0", "");
  machine.AddCan("vcan0", "");
  machine.AddCan("can1", "peak_usb");
  machine.AddNet("eth0", 1);
  RegistryHive& hive = RegistryHive::CurrentUser();
  ASSERT_EQ(hive.WriteString(vci::kCanPortsKey, "COM4", "vcan0"), platform::RegStatus::Ok);

  EXPECT_EQ(Texts(vci::ListCanInterfaces(hive, false)),
            (std::map<int, std::string>{{4, "COM4 \u2014 vcan0"}}));
  const std::map<int, std::string> numbered = {
      {1, "COM1 \u2014 can0 (CANable)"},
      {2, "COM2 \u2014 can1 (peak_usb)"},
      {3, "COM3 \u2014 slcan0"},
      {4, "COM4 \u2014 vcan0"},
  };
  EXPECT_EQ(Texts(vci::ListCanInterfaces(hive, true)), numbered);
  std::string value;
  ASSERT_EQ(hive.ReadString(vci::kCanPortsKey, "COM1", value), platform::RegStatus::Ok);
  EXPECT_EQ(value, "can0");
  EXPECT_EQ(vci::SocketCanBackend::InterfaceFor(3), "slcan0");

  // can0 goes and comes back: its number stays; a new interface takes the next one free.
  machine.RemoveNet("can0");
  machine.AddCan("can2", "gs_usb");
  EXPECT_EQ(Texts(vci::ListCanInterfaces(hive, true)).count(5), 1u);
  machine.AddCan("can0", "gs_usb", "CANable");
  RegistryHive restarted(env.registryFile());
  EXPECT_EQ(Texts(vci::ListCanInterfaces(restarted, true)).at(1), "COM1 \u2014 can0 (CANable)");
}

// ---- The bit rate ------------------------------------------------------------------------------

// Plays the kernel for one interface: its state, the right, the answers, and what was asked.
class FakeLinkControl : public vci::ICanLinkControl {
 public:
  vci::CanLinkState state;
  bool exists = true;
  bool may = true;
  int downError = 0;
  int rateError = 0;
  std::vector<std::string> calls;

  int Query(const std::string& name, vci::CanLinkState& out) override {
    if (!exists || name != "can0") return ENODEV;
    out = state;
    return 0;
  }
  int SetUp(int index, bool up) override {
    calls.push_back(std::string(up ? "up " : "down ") + std::to_string(index));
    if (!up && downError) return downError;
    state.up = up;
    return 0;
  }
  int SetBitRate(int index, uint32_t rate) override {
    calls.push_back("rate " + std::to_string(index) + " " + std::to_string(rate));
    if (state.up) return EBUSY;  // the kernel's answer for a controller that is up
    if (rateError) return rateError;
    state.bitRate = rate;
    return 0;
  }
  bool MayChangeLinks() override { return may; }
};

class ControlScope {
 public:
  explicit ControlScope(vci::ICanLinkControl& c) { vci::SetCanLinkControl(&c); }
  ~ControlScope() { vci::SetCanLinkControl(nullptr); }
};

TEST(CanBitRate, SetWhereTheProcessMayAndToldWhereNot) {
  struct Case {
    const char* name;
    void (*arrange)(FakeLinkControl&);
    CanRateResult result;
    uint32_t own;
    std::vector<std::string> calls;
    const char* note;  // "" for none
  };
  const Case cases[] = {
      {"up at another rate: down, rate, up",
       [](FakeLinkControl&) {},
       CanRateResult::Applied,
       500000,
       {"down 7", "rate 7 500000", "up 7"},
       ""},
      {"down: rate, then up",
       [](FakeLinkControl& c) { c.state.up = false; },
       CanRateResult::Applied,
       500000,
       {"rate 7 500000", "up 7"},
       ""},
      {"at the rate already",
       [](FakeLinkControl& c) { c.state.bitRate = 500000; },
       CanRateResult::Unchanged,
       500000,
       {},
       ""},
      {"no CAP_NET_ADMIN",
       [](FakeLinkControl& c) { c.may = false; },
       CanRateResult::NotPermitted,
       250000,
       {},
       "CAN-интерфейс can0 работает на своей скорости 250 000 бит/с: у программы нет права CAP_NET_ADMIN "
       "задать "
       "500 000 бит/с"},
      {"the kernel refuses the right (a user namespace)",
       [](FakeLinkControl& c) { c.downError = EPERM; },
       CanRateResult::NotPermitted,
       250000,
       {"down 7"},
       "CAN-интерфейс can0 работает на своей скорости 250 000 бит/с: у программы нет права CAP_NET_ADMIN "
       "задать "
       "500 000 бит/с"},
      {"the driver takes no rate: up again at its own",
       [](FakeLinkControl& c) { c.rateError = EOPNOTSUPP; },
       CanRateResult::NotSupported,
       250000,
       {"down 7", "rate 7 500000", "up 7"},
       "CAN-интерфейс can0 работает на своей скорости 250 000 бит/с: драйвер интерфейса не принимает "
       "скорость "
       "500 000 бит/с"},
      {"a driver outside the CAN netlink family (older slcan)",
       [](FakeLinkControl& c) {
         c.state.kind = "";
         c.state.bitRate = 0;
       },
       CanRateResult::NotSupported,
       0,
       {},
       "CAN-интерфейс can0 работает на своей скорости: драйвер интерфейса не принимает скорость 500 000 "
       "бит/с"},
      {"a virtual interface has no rate",
       [](FakeLinkControl& c) { c.state.kind = "vcan"; },
       CanRateResult::NoRate,
       250000,
       {},
       ""},
      {"no such interface", [](FakeLinkControl& c) { c.exists = false; }, CanRateResult::Failed, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLinkControl control;
    control.state = {7, true, "can", 250000};
    c.arrange(control);
    ControlScope scope(control);
    const vci::CanRateOutcome o = vci::ApplyCanBitRate("can0", 500000);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.own, c.own);
    EXPECT_EQ(control.calls, c.calls);
    EXPECT_EQ(vci::CanRateNote(o), c.note);
    EXPECT_EQ(o.KeepsOwnRate(), std::string(c.note) != "");
    // Whatever happened, the interface is up (again) where it exists.
    if (c.result != CanRateResult::Failed) {
      EXPECT_TRUE(control.state.up);
    }
  }
}

TEST(CanBitRate, TheRequestsAsTheKernelReadsThem) {
  // RTM_NEWLINK (16), NLM_F_REQUEST | NLM_F_ACK, sequence 7, interface 3; IFLA_LINKINFO (18) holding
  // IFLA_INFO_KIND "can" and IFLA_INFO_DATA with IFLA_CAN_BITTIMING (struct can_bittiming, 32 bytes:
  // the rate 500000 = 0x0007a120, the rest 0 for the kernel to compute).
  const std::vector<uint8_t> rate = {
      84, 0, 0,  0, 16,   0,    5,    0, 7, 0, 0, 0, 0, 0, 0, 0,  // nlmsghdr
      0,  0, 0,  0, 3,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  // ifinfomsg
      52, 0, 18, 0,                                               // IFLA_LINKINFO
      8,  0, 1,  0, 'c',  'a',  'n',  0,                          // IFLA_INFO_KIND
      40, 0, 2,  0,                                               // IFLA_INFO_DATA
      36, 0, 1,  0, 0x20, 0xa1, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // IFLA_CAN_BITTIMING
      0,  0, 0,  0, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(vci::BitRateRequest(3, 500000, 7), rate);
  // Up: ifi_flags IFF_UP (1), ifi_change IFF_UP; down: ifi_flags 0.
  const std::vector<uint8_t> up = {32, 0, 0, 0, 16, 0, 5, 0, 8, 0, 0, 0, 0, 0, 0, 0,
                                   0,  0, 0, 0, 3,  0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(vci::LinkUpRequest(3, true, 8), up);
  std::vector<uint8_t> down = up;
  down[24] = 0;
  EXPECT_EQ(vci::LinkUpRequest(3, false, 8), down);
}

TEST(CanBitRate, TheKernelsAnswersAreRead) {
  vci::ICanLinkControl& kernel = vci::CurrentCanLinkControl();
  vci::CanLinkState state;
  EXPECT_EQ(kernel.Query("nosuchcan9", state), ENODEV);
  // The loopback interface: up, of no CAN kind, no rate. The rate is not tried on it.
  ASSERT_EQ(kernel.Query("lo", state), 0);
  EXPECT_GT(state.index, 0);
  EXPECT_TRUE(state.up);
  EXPECT_EQ(state.kind, "");
  EXPECT_EQ(state.bitRate, 0u);
  const vci::CanRateOutcome o = vci::ApplyCanBitRate("lo", 500000);
  EXPECT_EQ(o.result, CanRateResult::NotSupported);
  EXPECT_EQ(vci::ApplyCanBitRate("nosuchcan9", 500000).result, CanRateResult::Failed);
}

TEST(CanBitRate, TheBackendTriesNoRateOnAnInterfaceThatIsNoCan) {
  testsupport::TempEnvironment env;
  ASSERT_EQ(RegistryHive::CurrentUser().WriteString(vci::kCanPortsKey, "COM4", "lo"),
            platform::RegStatus::Ok);
  FakeLinkControl control;
  ControlScope scope(control);
  vci::SocketCanBackend backend;
  EXPECT_EQ(backend.OpenCan(4, 1, 500000, 0), vci::kErrorNoInterface);
  EXPECT_TRUE(control.calls.empty());
  EXPECT_EQ(backend.LastRateOutcome().result, CanRateResult::Unchanged);
}

}  // namespace
