// The Ethernet link against a loopback unit on free consecutive ports (requests on P, the stream
// on P + 1): answers read to their full length however they are cut, MODBUS TCP and the own
// framing, answers over the caller's buffer, heads without a length, a unit that is not there at
// start, stream messages delivered to the waiters, a stream that falls silent or breaks its
// framing, and Close during a stream wait.
#include "links/eth_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/net.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::NetResult;
using platform::Socket;
using testsupport::Eventually;

// Two free consecutive ports, both listening.
bool ListenPair(Socket& r, Socket& d, uint16_t& port) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    r = platform::TcpListen("127.0.0.1", 0);
    if (!r.valid()) return false;
    port = platform::LocalPort(r);
    if (port == 0 || port == 65535) continue;
    d = platform::TcpListen("127.0.0.1", static_cast<uint16_t>(port + 1));
    if (d.valid()) return true;
  }
  return false;
}

// A unit on the loopback: each request of requestLength bytes gets the scripted answer, written
// whole or one byte at a time; stream bytes go out on the stream connection when the test says.
class LoopbackUnit {
 public:
  explicit LoopbackUnit(bool listen = true) {
    EXPECT_TRUE(ListenPair(listenR_, listenD_, port_));
    if (!listen) {
      listenR_.Close();
      listenD_.Close();
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackUnit() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return port_; }
  // Starts listening on the ports taken at construction (a unit that comes up late).
  bool Listen() {
    std::lock_guard lock(mutex_);
    listenR_ = platform::TcpListen("127.0.0.1", port_);
    listenD_ = platform::TcpListen("127.0.0.1", static_cast<uint16_t>(port_ + 1));
    return listenR_.valid() && listenD_.valid();
  }
  void Script(size_t requestLength, Bytes answer, bool byteByByte = false) {
    std::lock_guard lock(mutex_);
    requestLength_ = requestLength;
    answer_ = std::move(answer);
    byteByByte_ = byteByByte;
  }
  bool SendStream(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    return conD_.valid() && platform::WriteAll(conD_, bytes.data(), bytes.size(), 1000) == NetResult::Ok;
  }
  int Accepts() const { return accepts_.load(); }
  int StreamAccepts() const { return streamAccepts_.load(); }
  Bytes LastRequest() {
    std::lock_guard lock(mutex_);
    return lastRequest_;
  }

 private:
  void Run() {
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        Socket s;
        if (listenR_.valid() && platform::TcpAccept(listenR_, s, 5) == NetResult::Ok) {
          conR_ = std::move(s);
          ++accepts_;
        }
        if (listenD_.valid() && platform::TcpAccept(listenD_, s, 5) == NetResult::Ok) {
          conD_ = std::move(s);
          ++streamAccepts_;
        }
      }
      Socket* r = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (conR_.valid()) r = &conR_;
      }
      if (r == nullptr || platform::WaitReadable(*r, 10) != NetResult::Ok) continue;
      std::lock_guard lock(mutex_);
      Bytes request(requestLength_);
      if (platform::ReadExact(conR_, request.data(), request.size(), 500) != NetResult::Ok) {
        conR_.Close();
        continue;
      }
      lastRequest_ = request;
      if (byteByByte_) {
        for (uint8_t b : answer_) {
          platform::WriteAll(conR_, &b, 1, 500);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      } else {
        platform::WriteAll(conR_, answer_.data(), answer_.size(), 500);
      }
    }
  }

  Socket listenR_, listenD_, conR_, conD_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  size_t requestLength_ = 5;
  Bytes answer_;
  bool byteByByte_ = false;
  Bytes lastRequest_;
  std::atomic<int> accepts_{0};
  std::atomic<int> streamAccepts_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Listener : public IETH_Listener {
 public:
  void AdapterConnected() override { ++connected; }
  void AdapterDisconnected(uint8_t first) override { (first ? firstFailures : losses)++; }
  int32_t TransducerStationGet(uint8_t& on) override {
    on = transducerOn.load() ? 1 : 0;
    return 0;
  }
  std::atomic<int> connected{0}, firstFailures{0}, losses{0};
  std::atomic<bool> transducerOn{false};
};

class EthExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->ethStreamWaitMs = 20;
    timeouts_->ethRetryPauseMs = 20;
    timeouts_->threadStopRoundMs = 50;
  }
  std::unique_ptr<TETH_Exchange> Make(uint16_t port, bool own, bool streaming) {
    return std::make_unique<TETH_Exchange>(&listener_, own ? 1 : 0, 0, streaming ? 1 : 0, 1, port,
                                           "127.0.0.1", 512);
  }
  int32_t Request(TETH_Exchange& link, const Bytes& request, Bytes& answer, int32_t capacity = 512) {
    answer.assign(static_cast<size_t>(std::max(capacity, 1)), 0xEE);
    int32_t length = -1;
    const int32_t rc = link.SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                                     answer.data(), capacity, &length);
    answer.resize(static_cast<size_t>(std::max(length, 0)));
    return rc;
  }

  testsupport::ScopedTimeouts timeouts_;
  Listener listener_;
};

// MODBUS TCP: an answer to 03 with a byte count of 200 is 7 + 2 + 200 bytes, read whole from
// one-byte segments.
TEST_F(EthExchangeTest, ModbusTcpAnswerReadWholeFromOneByteSegments) {
  LoopbackUnit unit;
  Bytes answer = {0, 0, 0, 0, 0, 203, 1, 0x03, 200};
  for (int i = 0; i < 200; ++i) answer.push_back(static_cast<uint8_t>(i));
  const Bytes request = {0, 0, 0, 0, 0, 6, 1, 0x03, 0x00, 0x00, 0x00, 100};
  unit.Script(request.size(), answer, true);
  auto link = Make(unit.port(), false, false);
  ASSERT_TRUE(Eventually([&] { return link->Connected(); }));
  Bytes got;
  ASSERT_EQ(Request(*link, request, got), RET_CODE_OK);
  EXPECT_EQ(got.size(), 209u);
  EXPECT_EQ(got, answer);
  EXPECT_EQ(unit.LastRequest(), request);
  EXPECT_EQ(listener_.connected.load(), 1);
}

// Own framing: an exception answer gives 128 (copied); an answer over the caller's buffer is read
// whole and dropped with 4, the connection kept; a head that gives no length drops the connection
// (1) and the reader makes it again.
TEST_F(EthExchangeTest, OwnFramingAnswersAndBadHeads) {
  LoopbackUnit unit;
  auto link = Make(unit.port(), true, false);
  ASSERT_TRUE(Eventually([&] { return link->Connected(); }));
  Bytes got;
  unit.Script(5, {0x83, 0x02});
  EXPECT_EQ(Request(*link, {0x03, 0, 0, 0, 1}, got), RET_CODE_ANSWER_ERROR);
  EXPECT_EQ(got, (Bytes{0x83, 0x02}));

  Bytes big = {0x03, 20};
  big.resize(22, 0x11);
  unit.Script(5, big);
  EXPECT_EQ(Request(*link, {0x03, 0, 0, 0, 10}, got, 10), RET_CODE_DATA_DISTORSION);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Request(*link, {0x03, 0, 0, 0, 10}, got), RET_CODE_OK);
  EXPECT_EQ(got, big);
  EXPECT_EQ(link->Connections(), 1u);

  unit.Script(5, {0x30, 0x00});  // a function of no known length
  EXPECT_EQ(Request(*link, {0x30, 0, 0, 0, 0}, got), RET_CODE_DECODER_OFF);
  ASSERT_TRUE(Eventually([&] { return link->Connections() == 2 && link->Connected(); }));
  unit.Script(5, big);
  EXPECT_EQ(Request(*link, {0x03, 0, 0, 0, 10}, got), RET_CODE_OK);
  EXPECT_EQ(link->Close(), RET_CODE_OK);
}

// With MODBUS TCP the application header names the request an answer answers: one that names
// another transaction or protocol is no answer to this request (4); it was read whole by its
// length, so the connection stays and the next answer is taken.
TEST_F(EthExchangeTest, ModbusTcpAnswerOfAnotherTransactionIsNoAnswer) {
  LoopbackUnit unit;
  const Bytes request = {0, 0, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 1};
  const Bytes right = {0, 0, 0, 0, 0, 5, 1, 0x03, 2, 0, 7};
  auto link = Make(unit.port(), false, false);
  ASSERT_TRUE(Eventually([&] { return link->Connected(); }));
  Bytes got;
  for (const Bytes& wrong :
       {Bytes{0, 9, 0, 0, 0, 5, 1, 0x03, 2, 0, 7}, Bytes{0, 0, 0, 1, 0, 5, 1, 0x03, 2, 0, 7}}) {
    unit.Script(request.size(), wrong);
    EXPECT_EQ(Request(*link, request, got), RET_CODE_DATA_DISTORSION);
    unit.Script(request.size(), right);
    EXPECT_EQ(Request(*link, request, got), RET_CODE_OK);
    EXPECT_EQ(got, right);
  }
  EXPECT_EQ(link->Connections(), 1u);
  EXPECT_EQ(link->Close(), RET_CODE_OK);
}

// A unit that is not there at start: reported once as never connected, requests give 1; once it
// listens the link connects and serves.
TEST_F(EthExchangeTest, UnitDownAtStartThenUp) {
  LoopbackUnit unit(false);
  auto link = Make(unit.port(), true, true);
  ASSERT_TRUE(Eventually([&] { return listener_.firstFailures.load() == 1; }));
  Bytes got;
  EXPECT_EQ(Request(*link, {0x03, 0, 0, 0, 1}, got), RET_CODE_DECODER_OFF);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // more failed rounds, no more reports
  EXPECT_EQ(listener_.firstFailures.load(), 1);
  ASSERT_TRUE(unit.Listen());
  ASSERT_TRUE(Eventually([&] { return listener_.connected.load() == 1; }));
  unit.Script(5, {0x03, 2, 0x12, 0x34});
  EXPECT_EQ(Request(*link, {0x03, 0, 0, 0, 1}, got), RET_CODE_OK);
  EXPECT_EQ(got, (Bytes{0x03, 2, 0x12, 0x34}));
}

// The stream: messages reach the stream waiter; a stream message longer than the buffer allows
// drops the connection; silence while the transducer counts as on releases the waiter with 1 and
// reconnects; Close during a stream wait gives 44.
TEST_F(EthExchangeTest, StreamMessagesSilenceAndClose) {
  LoopbackUnit unit;
  auto link = Make(unit.port(), true, true);
  ASSERT_TRUE(Eventually([&] { return link->Connected() && unit.StreamAccepts() == 1; }));
  ASSERT_TRUE(unit.SendStream({100, 4, 0, 1, 2, 3, 4}));
  std::array<uint8_t, 512> block{};
  int32_t length = 0;
  ASSERT_EQ(link->WaitAnswer(100, block.data(), 512, &length, 2000), RET_CODE_OK);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + length), (Bytes{100, 4, 0, 1, 2, 3, 4}));

  // L = 600: more than a stream message may carry.
  ASSERT_TRUE(unit.SendStream({101, 0x58, 0x02}));
  ASSERT_TRUE(Eventually([&] { return link->Connections() == 2 && link->Connected(); }));
  EXPECT_EQ(listener_.losses.load(), 1);

  // Silent with the transducer on and streaming switched on: the waiter gets 1 and the link
  // connects again.
  listener_.transducerOn = true;
  link->StreamSwitchedOn();
  std::atomic<int32_t> rc{-100};
  std::thread waiter([&] {
    std::array<uint8_t, 512> b{};
    int32_t n = 0;
    rc = link->WaitAnswer(100, b.data(), 512, &n);
  });
  waiter.join();
  EXPECT_EQ(rc.load(), RET_CODE_DECODER_OFF);
  ASSERT_TRUE(Eventually([&] { return link->Connections() >= 3 && link->Connected(); }));
  EXPECT_FALSE(link->StreamOn()) << "a new connection starts with streaming off";
  listener_.transducerOn = false;

  std::thread closing([&] {
    std::array<uint8_t, 512> b{};
    int32_t n = 0;
    rc = link->WaitAnswer(100, b.data(), 512, &n);
  });
  ASSERT_TRUE(Eventually([&] { return link->WaitingCount() == 1; }));
  link->Close();
  closing.join();
  EXPECT_EQ(rc.load(), RET_CODE_END_POTOK);
}

// The stream's silence counts from streaming switched on or the last data: with the transducer on
// but streaming not yet on (a bring-up in progress), any length of silence is no loss; switched on
// again and again more often than the window runs out, the silence is no loss either; once the
// switches stop, the window runs out and the connection is made again.
TEST_F(EthExchangeTest, SilenceCountsFromStreamingSwitchedOn) {
  timeouts_->ethStreamSilenceRounds = 25;  // a window of 25 x 20 ms
  LoopbackUnit unit;
  auto link = Make(unit.port(), true, true);
  ASSERT_TRUE(Eventually([&] { return link->Connected() && unit.StreamAccepts() == 1; }));
  listener_.transducerOn = true;

  // Streaming off: three windows of silence and more.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(link->Connections(), 1u);
  EXPECT_EQ(listener_.losses.load(), 0);
  EXPECT_EQ(link->SilentWindows(), 0u);

  // Switched on every 50 ms for three windows: each switch starts the count again.
  for (int i = 0; i < 30; ++i) {
    link->StreamSwitchedOn();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(link->Connections(), 1u);
  EXPECT_EQ(listener_.losses.load(), 0);

  // Data keeps it too; then silence with streaming on is a loss.
  ASSERT_TRUE(unit.SendStream({100, 1, 0, 7}));
  std::array<uint8_t, 512> block{};
  int32_t length = 0;
  ASSERT_EQ(link->WaitAnswer(100, block.data(), 512, &length, 2000), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener_.losses.load() == 1 && link->Connections() == 2; }));
  EXPECT_GE(link->SilentWindows(), 1u);
  EXPECT_FALSE(link->StreamOn());
  listener_.transducerOn = false;
  link->Close();
}

}  // namespace
