// The SocketCAN backend of the converter library. These machines have no CAN interface, so opening
// is checked to report "no interface" cleanly (no thread, nothing open) for every way it can be
// missing; the receiving thread is checked on a descriptor that carries the same records as a
// CAN_RAW socket (one struct can_frame per datagram: a SOCK_SEQPACKET pair), with the other end
// as the bus.
#include "platform/vci_can/socket_can.h"

#include <gtest/gtest.h>
#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/registry.h"
#include "platform/vci_can/vci_can.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using testsupport::Eventually;

TEST(SocketCanOpen, NoInterfaceIsReportedCleanly) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: no value for COM4
  };
  const Case cases[] = {
      {"no value", nullptr},          {"empty", ""},
      {"no such interface", "can97"}, {"name too long", "a-name-longer-than-ifnamsiz"},
      {"not a CAN interface", "lo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempEnvironment env;
    if (c.value) {
      ASSERT_EQ(
          platform::RegistryHive::CurrentUser().WriteString("Software\\Kadren\\CanPorts", "COM4", c.value),
          platform::RegStatus::Ok);
    }
    vci::SocketCanBackend backend;
    EXPECT_EQ(backend.OpenCan(4, 1, 500, 0), vci::kErrorNoInterface);
    EXPECT_FALSE(backend.ReceiverRunning());
    uint8_t status[5];
    EXPECT_EQ(backend.Status(1, status), vci::kErrorNotOpen);
    EXPECT_EQ(backend.SetIsr(0, [] {}), vci::kErrorNotOpen);
    uint8_t record[vci::kRecvRecordSize];
    EXPECT_EQ(backend.Receive(1, record), vci::kErrorNotOpen);
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(backend.Send(1, 0, 0, 2, 0x100, data), vci::kErrorNotOpen);
  }
}

std::atomic<int> calls{0};
void CountCall() {
  ++calls;
}

can_frame Frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
  can_frame f{};
  f.can_id = id;
  f.can_dlc = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data);
  return f;
}

// Frames from the bus reach the receive queue and the registered callbacks on the receiving
// thread; frames sent reach the bus; the owner's stop wakes the thread from its wait.
TEST(SocketCanReceiver, CallsTheCallbacksAndStopsOnItsOwnersWord) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const int bus = pair[1];
  vci::SocketCanBackend backend;
  ASSERT_EQ(backend.Adopt(pair[0]), 0);
  EXPECT_TRUE(backend.ReceiverRunning());
  EXPECT_EQ(backend.Adopt(pair[0]), vci::kErrorBadArgument);  // one descriptor at a time
  calls = 0;
  ASSERT_EQ(backend.SetIsr(2, CountCall), 0);

  const can_frame a = Frame(0x106, {0x03, 0x02, 0x12, 0x34});
  const can_frame b = Frame(0x100, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(::send(bus, &a, sizeof a, 0), static_cast<ssize_t>(sizeof a));
  ASSERT_EQ(::send(bus, &b, sizeof b, 0), static_cast<ssize_t>(sizeof b));
  uint32_t count = 0;
  ASSERT_TRUE(Eventually([&] { return backend.RxCount(1, count) == 0 && count == 2 && calls.load() >= 1; }));
  std::array<uint8_t, vci::kRecvRecordSize> record{};
  ASSERT_EQ(backend.Receive(1, record.data()), 0);
  std::array<uint8_t, vci::kRecvRecordSize> golden{};
  golden[2] = 4;
  golden[4] = 0x06;
  golden[5] = 0x01;
  golden[16] = 0x03;
  golden[17] = 0x02;
  golden[18] = 0x12;
  golden[19] = 0x34;
  EXPECT_EQ(record, golden);
  ASSERT_EQ(backend.Receive(1, record.data()), 0);
  EXPECT_EQ(record[2], 8);
  EXPECT_EQ(record[23], 8);
  EXPECT_EQ(backend.Receive(1, record.data()), vci::kErrorNoFrame);

  // A cleared callback is not called again.
  ASSERT_EQ(backend.ClearIsr(2), 0);
  const int before = calls.load();
  ASSERT_EQ(::send(bus, &a, sizeof a, 0), static_cast<ssize_t>(sizeof a));
  ASSERT_TRUE(Eventually([&] { return backend.RxCount(1, count) == 0 && count == 1; }));
  EXPECT_EQ(calls.load(), before);

  // Sending: the frame reaches the bus as it is.
  const uint8_t request[5] = {0x03, 0, 0, 0, 1};
  ASSERT_EQ(backend.Send(1, 0, 0, 5, 0x0F0, request), 0);
  can_frame sent{};
  ASSERT_EQ(::recv(bus, &sent, sizeof sent, 0), static_cast<ssize_t>(sizeof sent));
  EXPECT_EQ(sent.can_id, 0x0F0u);
  EXPECT_EQ(sent.can_dlc, 5);
  EXPECT_EQ(std::memcmp(sent.data, request, 5), 0);
  uint8_t status[5];
  EXPECT_EQ(backend.Status(1, status), 0);

  // The thread waits on the socket; closing wakes and joins it, and the backend can serve again.
  backend.CloseCan();
  EXPECT_FALSE(backend.ReceiverRunning());
  EXPECT_EQ(backend.Status(1, status), vci::kErrorNotOpen);
  ::close(bus);
  int again[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, again), 0);
  ASSERT_EQ(backend.Adopt(again[0]), 0);
  ASSERT_EQ(backend.SetIsr(0, CountCall), 0);
  const int now = calls.load();
  ASSERT_EQ(::send(again[1], &b, sizeof b, 0), static_cast<ssize_t>(sizeof b));
  ASSERT_TRUE(Eventually([&] { return calls.load() > now; }));
  // The bus end goes away: the thread stays until its owner stops it.
  ::close(again[1]);
  backend.CloseCan();
  EXPECT_FALSE(backend.ReceiverRunning());
}

}  // namespace
