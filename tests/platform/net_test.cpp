#include "platform/net.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "tests/support/eventually.h"

namespace {

using platform::NetResult;
using platform::Socket;

constexpr int kLong = 10000;

// A connected pair over the loopback.
struct Pair {
  Socket listener, client, server;
  Pair() {
    listener = platform::TcpListen("127.0.0.1", 0);
    EXPECT_TRUE(listener.valid());
    const uint16_t port = platform::LocalPort(listener);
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
  const pid_t reader = testsupport::CurrentThreadId();
  auto stopper = std::async(std::launch::async, [&] {
    EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::ThreadIsWaiting(reader); }));
    stop.Set();
  });
  EXPECT_EQ(platform::ReadExact(p.server, got, 1, platform::kInfinite, stop.fd()), NetResult::Stopped);
  stopper.get();
  EXPECT_EQ(platform::WaitReadable(p.server, platform::kInfinite, stop.fd()), NetResult::Stopped);

  const uint8_t one = 9;
  EXPECT_EQ(platform::WriteAll(p.client, &one, 1, kLong), NetResult::Ok);
  p.client.Close();
  EXPECT_EQ(platform::ReadExact(p.server, got, 2, kLong), NetResult::Closed);
}

TEST(Net, WriteAllWaitsForASlowReaderAndTimesOutOnAStalledOne) {
  Pair p;
  std::vector<uint8_t> block(8 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  auto reader = std::async(std::launch::async, [&] {
    std::vector<uint8_t> in(block.size());
    EXPECT_EQ(platform::ReadExact(p.server, in.data(), in.size(), 60000), NetResult::Ok);
    return in == block;
  });
  EXPECT_EQ(platform::WriteAll2(p.client, block.data(), 100, block.data() + 100, block.size() - 100, 60000),
            NetResult::Ok);
  EXPECT_TRUE(reader.get());

  // Nobody reads now: the buffers fill and the write gives up at its time-out.
  NetResult r = NetResult::Ok;
  for (int i = 0; i < 100 && r == NetResult::Ok; ++i)
    r = platform::WriteAll(p.client, block.data(), block.size(), 200);
  EXPECT_EQ(r, NetResult::Timeout);
}

TEST(Net, AcceptAndConnectEndOnStopOrRefusal) {
  Socket listener = platform::TcpListen("", 0);
  ASSERT_TRUE(listener.valid());
  platform::Event stop(platform::Event::Mode::Manual, true);
  Socket out;
  EXPECT_EQ(platform::TcpAccept(listener, out, platform::kInfinite, stop.fd()), NetResult::Stopped);
  EXPECT_EQ(platform::TcpAccept(listener, out, 20), NetResult::Timeout);

  const uint16_t port = platform::LocalPort(listener);
  listener.Close();
  Socket client;
  EXPECT_NE(platform::TcpConnect("127.0.0.1", port, client, kLong), NetResult::Ok);
  EXPECT_FALSE(client.valid());
  EXPECT_FALSE(platform::TcpListen("not-an-address", 0).valid());
}

}  // namespace
