/*
 * Runs the socket helpers over the loopback and checks both the bytes moved and the result that
 * tells how a call ended: done, timed out, stopped through an event's descriptor, or closed by the
 * peer. Listening and receiving sockets are bound to port 0, so the system picks a free port,
 * which LocalPort then reads back for the other side. Where one end has to act while the other
 * waits, it runs in a std::async task whose future is collected before the test goes on.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/net_adapters.h"
#include "platform/sync.h"
#include "tests/support/eventually.h"

namespace {

using platform::NetResult;
using platform::Socket;

// Time-out for steps that should succeed, long enough that a slow machine does not fail them;
// steps that should time out pass short ones.
constexpr int kLong = 10000;

// A connected pair over the loopback.
struct Pair {
  Socket listener, client, server;
  Pair() {
    listener = platform::TcpListen("127.0.0.1", 0);
    EXPECT_TRUE(listener.valid());
    const uint16_t port = platform::LocalPort(listener);
    // The accept runs beside the connect, and get() ends it before the constructor returns, so
    // both ends are set and the task no longer uses this object.
    auto accepted =
        std::async(std::launch::async, [&] { return platform::TcpAccept(listener, server, kLong); });
    EXPECT_EQ(platform::TcpConnect("127.0.0.1", port, client, kLong), NetResult::Ok);
    EXPECT_EQ(accepted.get(), NetResult::Ok);
  }
};

TEST(Net, ReadExactCollectsPiecesAndReportsHowItEnded) {
  Pair p;
  auto writer = std::async(std::launch::async, [&] {
    const uint8_t a[] = {1, 2}, b[] = {3, 4, 5};
    EXPECT_EQ(platform::WriteAll(p.client, a, sizeof a, kLong), NetResult::Ok);
    // The pause makes it likely that the first two bytes arrive alone, so the read has to go on
    // collecting until it has five.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(platform::WriteAll(p.client, b, sizeof b, kLong), NetResult::Ok);
  });
  uint8_t got[5] = {};
  EXPECT_EQ(platform::ReadExact(p.server, got, sizeof got, kLong), NetResult::Ok);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  writer.get();

  EXPECT_EQ(platform::ReadExact(p.server, got, 1, 30), NetResult::Timeout);

  // The stop is set once this thread sleeps in the read (set before it, it ends the read the same).
  platform::Event stop(platform::Event::Mode::Manual);
  // Taken here, on the thread that will read, because the stopper has to watch this thread and not
  // its own.
  const pid_t reader = testsupport::CurrentThreadId();
  auto stopper = std::async(std::launch::async, [&] {
    EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::ThreadIsWaiting(reader); }));
    stop.Set();
  });
  // No byte is coming and there is no time limit, so only the stop can end this read.
  EXPECT_EQ(platform::ReadExact(p.server, got, 1, platform::kInfinite, stop.fd()), NetResult::Stopped);
  stopper.get();
  // The event is manual and stays set after the read above, so this wait ends on it too.
  EXPECT_EQ(platform::WaitReadable(p.server, platform::kInfinite, stop.fd()), NetResult::Stopped);

  const uint8_t one = 9;
  EXPECT_EQ(platform::WriteAll(p.client, &one, 1, kLong), NetResult::Ok);
  p.client.Close();
  // One of the two bytes arrives before the end of the stream; a partly filled read still reports
  // Closed, not Ok.
  EXPECT_EQ(platform::ReadExact(p.server, got, 2, kLong), NetResult::Closed);
}

TEST(Net, WriteAllWaitsForASlowReaderAndTimesOutOnAStalledOne) {
  Pair p;
  // 8 MiB, meant to exceed what the socket buffers take at once, so the writer has to wait for the
  // reader.
  std::vector<uint8_t> block(8 << 20);
  // The values run through all 256 bytes before repeating, so lost or shifted data shows up in the
  // comparison.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  auto reader = std::async(std::launch::async, [&] {
    std::vector<uint8_t> in(block.size());
    EXPECT_EQ(platform::ReadExact(p.server, in.data(), in.size(), 60000), NetResult::Ok);
    return in == block;
  });
  // The two parts, 100 bytes and the rest, must reach the reader as one unbroken block.
  EXPECT_EQ(platform::WriteAll2(p.client, block.data(), 100, block.data() + 100, block.size() - 100, 60000),
            NetResult::Ok);
  EXPECT_TRUE(reader.get());

  // Nobody reads now: the buffers fill and the write gives up at its time-out.
  NetResult r = NetResult::Ok;
  // How much the buffers take depends on the system, so blocks are written until one does not go
  // through, at most 100 of them.
  for (int i = 0; i < 100 && r == NetResult::Ok; ++i)
    r = platform::WriteAll(p.client, block.data(), block.size(), 200);
  EXPECT_EQ(r, NetResult::Timeout);
}

TEST(Net, AcceptAndConnectEndOnStopOrRefusal) {
  Socket listener = platform::TcpListen("", 0);
  ASSERT_TRUE(listener.valid());
  // Created already set, so the accept without a time limit returns at once.
  platform::Event stop(platform::Event::Mode::Manual, true);
  Socket out;
  EXPECT_EQ(platform::TcpAccept(listener, out, platform::kInfinite, stop.fd()), NetResult::Stopped);
  EXPECT_EQ(platform::TcpAccept(listener, out, 20), NetResult::Timeout);

  // The port is read while the listener is still open; after the close nothing listens there and
  // the connect must fail, leaving the client socket invalid.
  const uint16_t port = platform::LocalPort(listener);
  listener.Close();
  Socket client;
  EXPECT_NE(platform::TcpConnect("127.0.0.1", port, client, kLong), NetResult::Ok);
  EXPECT_FALSE(client.valid());
  EXPECT_FALSE(platform::TcpListen("not-an-address", 0).valid());
}

TEST(Udp, DatagramsCarryTheirSenderAndFullLength) {
  Socket receiver = platform::UdpBind("127.0.0.1", 0, false, false);
  ASSERT_TRUE(receiver.valid());
  const uint16_t port = platform::LocalPort(receiver);
  Socket sender = platform::UdpBind("127.0.0.7", 0, false, false);
  ASSERT_TRUE(sender.valid());
  uint32_t to = 0;
  ASSERT_TRUE(platform::ParseIpv4("127.0.0.1", to));
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(platform::UdpSendTo(sender, to, port, bytes, sizeof bytes, 1000), NetResult::Ok);
  uint8_t buffer[4] = {};
  size_t received = 0;
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(platform::UdpReceiveFrom(receiver, buffer, sizeof buffer, received, from, fromPort, 5000),
            NetResult::Ok);
  EXPECT_EQ(received, 6u);  // the datagram's length, though only 4 bytes fitted
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(platform::Ipv4Text(from), "127.0.0.7");
  EXPECT_EQ(fromPort, platform::LocalPort(sender));
  // The two bytes that did not fit went with their datagram; nothing is left to read, and a
  // time-out of 0 returns at once.
  EXPECT_EQ(platform::UdpReceiveFrom(receiver, buffer, sizeof buffer, received, from, fromPort, 0),
            NetResult::Timeout);
  platform::Event stop(platform::Event::Mode::Manual);
  stop.Set();
  EXPECT_EQ(
      platform::UdpReceiveFrom(receiver, buffer, sizeof buffer, received, from, fromPort, -1, stop.fd()),
      NetResult::Stopped);
  uint32_t bad = 0;
  EXPECT_FALSE(platform::ParseIpv4("300.1.1.1", bad));
  EXPECT_FALSE(platform::UdpBind("not-an-address", 0, false, false).valid());
}

TEST(Udp, SystemAdapterListHasAddresses) {
  std::vector<platform::NetAdapter> adapters;
  ASSERT_TRUE(platform::SystemNetAdapters(adapters));
  // Only the adapters found are checked, so a machine that lists none passes as well.
  for (const platform::NetAdapter& a : adapters) {
    SCOPED_TRACE(a.name);
    EXPECT_TRUE(a.type == platform::kAdapterTypeEthernet || a.type == platform::kAdapterTypeWireless);
    uint32_t address = 0;
    EXPECT_TRUE(platform::ParseIpv4(a.address, address));
    EXPECT_TRUE(platform::ParseIpv4(a.mask, address));
    EXPECT_EQ(a.hardwareLength, 6u);
  }
}

TEST(Tcp, ReadSomeTakesWhatCameAndDrainDropsTheRest) {
  Socket listener = platform::TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(listener.valid());
  Socket client;
  ASSERT_EQ(platform::TcpConnect("127.0.0.1", platform::LocalPort(listener), client, 2000), NetResult::Ok);
  Socket server;
  // Connecting before accepting works on one thread because the kernel completes the connection in
  // the listener's queue.
  ASSERT_EQ(platform::TcpAccept(listener, server, 2000), NetResult::Ok);
  const uint8_t bytes[3] = {7, 8, 9};
  ASSERT_EQ(platform::WriteAll(server, bytes, 3, 1000), NetResult::Ok);
  uint8_t buffer[16] = {};
  size_t got = 0;
  ASSERT_EQ(platform::ReadSome(client, buffer, 2, got, 5000), NetResult::Ok);
  EXPECT_EQ(got, 2u);
  // Three bytes were sent and two read, so one is left to drop; the read after it finds nothing.
  EXPECT_EQ(platform::DrainInput(client), 1u);
  EXPECT_EQ(platform::ReadSome(client, buffer, sizeof buffer, got, 0), NetResult::Timeout);
  server.Close();
  EXPECT_EQ(platform::ReadSome(client, buffer, sizeof buffer, got, 5000), NetResult::Closed);
}

}  // namespace
