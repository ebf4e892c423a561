// The remote-access client connector against the real server connector and against raw peers:
// the handshake bytes, the opening bound, requests one at a time, late and over-long answers, the
// pushed frames and the loss signal.
#include "links/c_connector.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/s_connector.h"
#include "platform/net.h"
#include "tests/support/eventually.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::NetResult;
using platform::Socket;
using testsupport::Eventually;

// A ceiling that keeps a broken handshake from hanging the raw peer, not a time any test expects
// to use up.
constexpr int kIoMs = 10000;

// What the connector's handler thread received, in order.
struct Frames {
  // The handler adds frames on the connector's thread while the test thread polls, so every access
  // to the list takes this lock.
  std::mutex lock;
  std::vector<Bytes> frames;
  // A static function, because the connector takes a handler with a context pointer; the context
  // is the Frames object. The bytes are copied, so nothing depends on the connector's buffer after
  // the return.
  static int32_t Handle(void* context, const uint8_t* bytes, int32_t n) {
    auto* self = static_cast<Frames*>(context);
    std::lock_guard guard(self->lock);
    self->frames.emplace_back(bytes, bytes + n);
    return 0;
  }
  std::vector<Bytes> Copy() {
    std::lock_guard guard(lock);
    return frames;
  }
  // Counts frames equal in full length and content, which lets a test assert exactly one delivery
  // and not just some.
  size_t Count(const Bytes& frame) {
    std::lock_guard guard(lock);
    return static_cast<size_t>(std::count(frames.begin(), frames.end(), frame));
  }
};

// A server connector on free ports whose handler answers a request with its bytes reversed,
// after an optional delay for requests starting with 200, and starts the client on request 11.
class Server {
 public:
  // A random port may be taken, so up to 100 are tried and the first connector that opens is kept.
  // One that fails is destroyed at the end of its round.
  Server() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && !connector_; ++attempt) {
      const auto port = static_cast<int32_t>(testsupport::RandomServerPort(random));
      auto c = std::make_unique<TSConnector>(port, 1, 0, this,
                                             [](uint32_t id, void* context, const uint8_t* request,
                                                int32_t length, uint8_t* answer, int32_t* answerLength) {
                                               return static_cast<Server*>(context)->Handle(
                                                   id, request, length, answer, answerLength);
                                             });
      // Handle uses connector_, and the test clients learn the port only after construction, so
      // the pointer is set before their first request arrives.
      if (c->OpenConnector() == 0) connector_ = std::move(c);
    }
  }
  TSConnector* operator->() { return connector_.get(); }
  int32_t port() const { return connector_->requestPort(); }
  // Atomic because a test changes it while the connector may be running Handle on another thread.
  std::atomic<int> delayMs{0};
  std::atomic<int> answerLength{-1};  // >= 0: answer this many bytes instead

 private:
  // The parameter answerLength_ is the output length, while answerLength without the underscore is
  // the member that overrides it.
  int32_t Handle(uint32_t id, const uint8_t* request, int32_t length, uint8_t* answer,
                 int32_t* answerLength_) {
    // Pushed packets are sent to started clients, so a test has to ask 11 first. The request is
    // still answered like any other.
    if (length >= 1 && request[0] == 11) connector_->ClientStart(id);
    if (length >= 1 && request[0] == 200 && delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Takes precedence over the reversal, so the length of the answer no longer depends on the
    // request.
    if (answerLength >= 0) {
      std::fill_n(answer, answerLength.load(), uint8_t{7});
      *answerLength_ = answerLength;
      return 0;
    }
    // A reversed answer shows which request it belongs to: {66, 5} comes back as {5, 66}. A plain
    // echo could not be told from the request's own bytes.
    for (int32_t i = 0; i < length; ++i) answer[i] = request[length - 1 - i];
    *answerLength_ = length;
    return 0;
  }
  std::unique_ptr<TSConnector> connector_;
};

// room is the size of the buffer offered to the connector, so a small value provokes an answer
// that does not fit.
Bytes Ask(TCConnectorBase& c, const Bytes& request, int32_t* rc = nullptr, size_t room = 300) {
  std::vector<uint8_t> answer(room);
  int32_t length = -1;
  const int32_t r = c.SendRequest(request, answer, length);
  if (rc) *rc = r;
  // A length left at -1 or set negative by a failed request becomes an empty result instead of a
  // huge size.
  answer.resize(static_cast<size_t>(std::max(length, 0)));
  return answer;
}

// The waits are shortened in SetUp, before any test creates a connector. The connectors are locals
// of the test bodies, so they are gone before frames_, whose address they hold.
class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ShortenRemotePolls(*timeouts_);
    timeouts_->remoteReadWaitMs = 50;
  }
  testsupport::ScopedTimeouts timeouts_;
  Frames frames_;
};

// Raw listeners on a free port P and on P + 10.
struct RawListeners {
  Socket request;
  Socket data;
  uint16_t port = 0;
  // The client finds the data port by adding 10 to the request port, so both must be free
  // together. The system picks P; above 65525 the sum would pass the 16-bit range. port is set
  // only when both listeners stand and stays 0 if 50 rounds fail.
  RawListeners() {
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
      request = platform::TcpListen("127.0.0.1", 0);
      const uint16_t p = platform::LocalPort(request);
      if (p == 0 || p > 65525) continue;
      data = platform::TcpListen("127.0.0.1", static_cast<uint16_t>(p + 10));
      if (data.valid()) port = p;
    }
  }
};

// Plays the server by hand to pin the byte order and the sequence: the request connection comes
// first and is echoed, then the data connection.
TEST_F(ConnectorTest, HandshakeSendsOneIdentifierOnBothConnectionsAndTakesAnyEcho) {
  RawListeners peer;
  ASSERT_NE(peer.port, 0);
  Socket& request = peer.request;
  Socket& data = peer.data;
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, peer.port);
  EXPECT_LT(c.ClientId(), 65536u);
  std::atomic<int32_t> opened{-1};
  // OpenConnector does not return until both identifiers are echoed, so it needs its own thread
  // while this one plays the peer.
  std::thread opener([&] { opened = c.OpenConnector(); });

  std::array<uint8_t, 4> idR{};
  std::array<uint8_t, 4> idD{};
  Socket r;
  ASSERT_EQ(platform::TcpAccept(request, r, kIoMs), NetResult::Ok);
  ASSERT_EQ(platform::ReadExact(r, idR.data(), 4, kIoMs), NetResult::Ok);
  const std::array<uint8_t, 4> other{9, 9, 9, 9};  // the echo is not compared
  ASSERT_EQ(platform::WriteAll(r, other.data(), 4, kIoMs), NetResult::Ok);
  Socket d;
  ASSERT_EQ(platform::TcpAccept(data, d, kIoMs), NetResult::Ok);
  ASSERT_EQ(platform::ReadExact(d, idD.data(), 4, kIoMs), NetResult::Ok);
  ASSERT_EQ(platform::WriteAll(d, idD.data(), 4, kIoMs), NetResult::Ok);
  opener.join();
  EXPECT_EQ(opened.load(), 0);
  // The same identifier on both connections is what lets a server join them into one client.
  EXPECT_EQ(idR, idD);
  EXPECT_EQ(byte_image::GetLe<uint32_t>(idR, 0), c.ClientId());
  EXPECT_TRUE(c.RequestConnected());
  EXPECT_TRUE(c.DataConnected());

  // A request goes out as [uint16 length][bytes]; the answer comes back the same way.
  std::atomic<int32_t> rc{-1};
  Bytes got;
  // Ask blocks until the peer below answers. got is a plain vector and is read only after join.
  std::thread asker([&] {
    int32_t code = -1;
    got = Ask(c, {67, 1, 2}, &code);
    rc = code;
  });
  std::array<uint8_t, 5> wire{};
  ASSERT_EQ(platform::ReadExact(r, wire.data(), 5, kIoMs), NetResult::Ok);
  // The length 3 goes out in two bytes, low byte first, and counts the request bytes without
  // itself.
  EXPECT_EQ(wire, (std::array<uint8_t, 5>{3, 0, 67, 1, 2}));
  const std::array<uint8_t, 4> answer{2, 0, 0xAA, 0xBB};
  ASSERT_EQ(platform::WriteAll(r, answer.data(), 4, kIoMs), NetResult::Ok);
  asker.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(got, (Bytes{0xAA, 0xBB}));

  // Frames of the data connection reach the handler whole; one over 8,192 bytes ends the
  // connection with the loss signal and is not delivered.
  Bytes frame = {5, 0, 0, 0, 1, 2, 3, 4, 5};
  ASSERT_EQ(platform::WriteAll(d, frame.data(), frame.size(), kIoMs), NetResult::Ok);
  ASSERT_TRUE(Eventually([&] { return frames_.Count({1, 2, 3, 4, 5}) == 1; }));
  // 0x2001 is 8,193, one over the limit. Only the length is sent, so the connector must refuse it
  // before any content arrives.
  const Bytes huge = {0x01, 0x20, 0, 0};  // 8,193
  ASSERT_EQ(platform::WriteAll(d, huge.data(), huge.size(), kIoMs), NetResult::Ok);
  ASSERT_TRUE(Eventually([&] { return frames_.Count({kRemoteConnectionLost}) == 1; }));
  EXPECT_FALSE(c.DataConnected());
  EXPECT_EQ(frames_.Copy().size(), 2u);
  c.CloseConnector();
}

// Covers a peer that accepts the connection but stays silent, where connecting succeeds and only
// the wait for the echo can fail.
TEST_F(ConnectorTest, ServerThatNeverEchoesFailsTheOpeningAfterAboutOneSecond) {
  RawListeners peer;
  ASSERT_NE(peer.port, 0);
  // The peer accepts and reads the identifier, and says nothing.
  std::thread silent([&] {
    Socket r;
    std::array<uint8_t, 4> id{};
    if (platform::TcpAccept(peer.request, r, kIoMs) == NetResult::Ok)
      platform::ReadExact(r, id.data(), 4, kIoMs);
    platform::WaitReadable(r, kIoMs);  // until the connector gives up and closes
  });
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, peer.port);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.OpenConnector(), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  // Must come before the join: the silent peer waits until its socket turns readable, which the
  // close brings about, or else for the full kIoMs.
  c.CloseConnector();
  silent.join();
  // Only the lower bound is checked, with 100 ms of slack, so a slow machine does not fail the
  // test.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_FALSE(c.RequestConnected());
  int32_t rc = -1;
  Ask(c, {67}, &rc);
  EXPECT_EQ(rc, RET_CODE_NO_CONNECTION);
}

TEST_F(ConnectorTest, NoServerFailsTheOpening) {
  Server server;  // to learn a port nobody listens on after it goes
  const int32_t port = server.port();
  server->CloseConnector();
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, port);
  EXPECT_EQ(c.OpenConnector(), 1);
  // A connector is good for one opening; to try again, a new object is needed, as the late answer
  // test does.
  EXPECT_EQ(c.OpenConnector(), 1);  // once only
}

TEST_F(ConnectorTest, PushedPacketsArriveAndTheServersCloseSignalsTheLossOnce) {
  Server server;
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, server.port());
  ASSERT_EQ(c.OpenConnector(), 0);
  int32_t rc = -1;
  EXPECT_EQ(Ask(c, {11}, &rc), Bytes{11});
  EXPECT_EQ(rc, 0);
  // The push below reaches only clients the server counts as started, so the count is waited for
  // first.
  ASSERT_TRUE(Eventually([&] { return server->GetClientCount() == 1; }));
  const Bytes packet = {103, 1, 2, 3, 4, 5, 6, 7, 8, 30};
  EXPECT_EQ(server->SendToAllClients(packet.data(), static_cast<int32_t>(packet.size())), 0);
  ASSERT_TRUE(Eventually([&] { return frames_.Count(packet) == 1; }));

  server->CloseConnector();
  ASSERT_TRUE(Eventually([&] { return frames_.Count({kRemoteConnectionLost}) == 1; }));
  Ask(c, {67}, &rc);
  // The first request after the loss may find the connection already marked as gone or fail while
  // sending, depending on timing. After it the connection is surely dropped, so the second request
  // has one permitted result.
  EXPECT_TRUE(rc == RET_CODE_NO_CONNECTION || rc == RET_CODE_SEND_ERROR) << rc;
  Ask(c, {67}, &rc);
  EXPECT_EQ(rc, RET_CODE_NO_CONNECTION);
  c.CloseConnector();
  // Checked again after the client's own close, which must not add a second signal.
  EXPECT_EQ(frames_.Count({kRemoteConnectionLost}), 1u);
}

// The inner block destroys the connector before the frames are looked at, so no thread of it can
// deliver a signal after the check.
TEST_F(ConnectorTest, OwnCloseSendsNoLossSignal) {
  Server server;
  {
    TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, server.port());
    ASSERT_EQ(c.OpenConnector(), 0);
    c.CloseConnector();
    int32_t rc = -1;
    Ask(c, {67}, &rc);
    EXPECT_EQ(rc, RET_CODE_NO_CONNECTION);
  }
  EXPECT_TRUE(frames_.Copy().empty());
}

// Answers carry no request number, so one that comes late would be taken for the answer to the
// next request. The connector avoids this by dropping the connection on a timeout, and a new one
// has to be opened.
TEST_F(ConnectorTest, LateAnswerTimesOutThenRequestsFailUntilReconnectedAndNeverTakeIt) {
  timeouts_->remoteAnswerMs = 300;
  Server server;
  // Three times the answer wait, so the timeout comes well before the server answers.
  server.delayMs = 900;
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, server.port());
  ASSERT_EQ(c.OpenConnector(), 0);
  int32_t rc = -1;
  EXPECT_TRUE(Ask(c, {200, 1}, &rc).empty());
  EXPECT_EQ(rc, RET_CODE_ANSWER_TIMEOUT);
  EXPECT_FALSE(c.RequestConnected());
  // The late answer {1, 200} can never come back as the answer to this one.
  EXPECT_TRUE(Ask(c, {66}, &rc).empty());
  EXPECT_EQ(rc, RET_CODE_NO_CONNECTION);

  TCConnector again("127.0.0.1", 1, 0, &frames_, Frames::Handle, server.port());
  ASSERT_EQ(again.OpenConnector(), 0);
  EXPECT_EQ(Ask(again, {66, 5}, &rc), (Bytes{5, 66}));
  EXPECT_EQ(rc, 0);
}

// Unlike a timeout, an answer too long for the buffer does not cost the connection. All 150 bytes
// have to be taken off the stream though only 102 fit, or the next request would read the rest as
// its own length and answer.
TEST_F(ConnectorTest, AnswerLongerThanTheBufferIsRefusedAndTheNextOneIsInStep) {
  Server server;
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, server.port());
  ASSERT_EQ(c.OpenConnector(), 0);
  server.answerLength = 150;
  int32_t rc = -1;
  EXPECT_TRUE(Ask(c, {66}, &rc, 102).empty());
  EXPECT_EQ(rc, RET_CODE_DATA_DISTORSION);
  server.answerLength = -1;
  EXPECT_EQ(Ask(c, {66, 1, 2}, &rc, 102), (Bytes{2, 1, 66}));
  EXPECT_EQ(rc, 0);
}

// The 20 ms delay makes the two threads' requests overlap on one connector. Each request carries
// the thread's tag and a counter, so a swapped answer shows: {200, 1, 7} must come back as {7, 1,
// 200}.
TEST_F(ConnectorTest, TwoThreadsGetTheirOwnAnswers) {
  Server server;
  server.delayMs = 20;
  TCConnector c("127.0.0.1", 1, 0, &frames_, Frames::Handle, server.port());
  ASSERT_EQ(c.OpenConnector(), 0);
  // Mismatches are counted in the threads and judged once after both have joined.
  std::atomic<int> wrong{0};
  const auto run = [&](uint8_t tag) {
    for (int i = 0; i < 25; ++i) {
      int32_t rc = -1;
      const Bytes got = Ask(c, {200, tag, static_cast<uint8_t>(i)}, &rc);
      if (rc != 0 || got != Bytes{static_cast<uint8_t>(i), tag, 200}) ++wrong;
    }
  };
  std::thread a(run, 1);
  std::thread b(run, 2);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
