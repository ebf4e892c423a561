/*
 * Exercises a TSConnector over loopback TCP, with peers that build and parse the wire bytes by
 * hand. A client makes two connections, each opened by sending a 4-byte identifier and reading
 * back its echo: the request connection first, then the data connection. Requests and their
 * answers carry a 2-byte length, pushed packets a 4-byte one. Requests end in a recording handler,
 * which calls back into the connector to start or close the client. Pushes reach a client only
 * once it is started, so the tests open both connections and send the open request before they
 * push.
 */
#include "links/s_connector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/timeouts.h"
#include "platform/net.h"
#include "tests/support/eventually.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::NetResult;
using platform::Socket;
using testsupport::Eventually;

constexpr int kServerIoMs = 10000;  // generous: a loaded machine must not fail a test by a time-out

// Low byte first, as identifiers travel: 0x0000BEEF becomes EF BE 00 00.
Bytes Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The serving side: a connector and a request handler that records what it was asked.
class ServedConnector {
 public:
  // Opening can fail when a random port is taken, so up to 100 ports are tried, and only a
  // connector whose OpenConnector returned 0 is kept.
  explicit ServedConnector(TSConnector::Limits limits = {}) {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && !connector_; ++attempt) {
      const auto port = static_cast<int32_t>(testsupport::RandomServerPort(random));
      // The object itself is the handler's context, so it must stay at its address as long as the
      // connector lives.
      auto c = std::make_unique<TSConnector>(port, 3, 0, this, &ServedConnector::Handler, limits);
      if (c->OpenConnector() == 0) connector_ = std::move(c);
    }
    EXPECT_TRUE(connector_) << "no free pair of ports";
  }

  TSConnector& connector() { return *connector_; }
  // Returns a copy made under the lock, so a test can walk the list while the handler appends to
  // it.
  std::vector<std::pair<uint32_t, Bytes>> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Matches on the first request byte. Lost clients can be looked up here too, because the
  // connector reports kRemoteDisconnect through the same handler.
  bool Called(uint32_t id, uint8_t command) {
    for (const auto& [client, request] : Calls()) {
      if (client == id && request[0] == command) return true;
    }
    return false;
  }
  std::atomic<int32_t> answerLength{-1};  // overrides the answer length when >= 0

 private:
  // Records the request first, then answers it. The lock covers the recording alone, so mutex_ is
  // not held while ClientStart or ClientClose runs.
  static int32_t Handler(uint32_t id, void* context, const uint8_t* request, int32_t length, uint8_t* answer,
                         int32_t* answerLength) {
    auto* self = static_cast<ServedConnector*>(context);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.emplace_back(id, Bytes(request, request + length));
    }
    // The default answer is a single 0 byte; open and close leave it as it is, and Client::Open
    // compares against it.
    answer[0] = 0;
    *answerLength = 1;
    switch (request[0]) {
      case kRemoteOpenDecoder:
        self->connector_->ClientStart(id);
        break;
      case kRemoteCloseDecoder:
        // The client is removed before its answer has gone out;
        // CloseRequestIsAnsweredAndRemovesTheClient checks that the answer still arrives.
        self->connector_->ClientClose(id);
        break;
      case 66:  // READ_VERSION: an answer of several bytes
        for (int i = 0; i < 5; ++i) answer[i] = uint8_t(0xA0 + i);
        *answerLength = 5;
        break;
      // The kRemoteDisconnect notice also lands here; for it, being recorded is what counts.
      default:
        answer[0] = 101;
        break;
    }
    // Applied last so that it wins over each case above. Only the reported length changes; no
    // further bytes are written to the answer.
    if (self->answerLength >= 0) *answerLength = self->answerLength;
    return 0;
  }

  std::mutex mutex_;
  std::vector<std::pair<uint32_t, Bytes>> calls_;
  // Declared last and so destroyed first: the mutex and the call list still exist if the handler
  // is called while the connector shuts down.
  std::unique_ptr<TSConnector> connector_;
};

// A raw TCP peer speaking the wire format by hand.
struct Peer {
  Socket s;

  bool Connect(int32_t port) {
    return platform::TcpConnect("127.0.0.1", uint16_t(port), s, kServerIoMs) == NetResult::Ok;
  }
  bool Send(const Bytes& b) {
    return platform::WriteAll(s, b.data(), b.size(), kServerIoMs) == NetResult::Ok;
  }
  // The identifier and its echo; empty when the server refused.
  Bytes Handshake(uint32_t id) {
    Bytes echo(4);
    if (!Send(Le32(id)) || platform::ReadExact(s, echo.data(), 4, kServerIoMs) != NetResult::Ok) return {};
    return echo;
  }
  // Sends the length in two bytes, low first, then the request, and sizes the answer by the length
  // that comes back. Request {66} goes out as 01 00 42. False means that a send or a read failed
  // or timed out.
  bool Request(const Bytes& request, Bytes* answer) {
    Bytes frame{uint8_t(request.size()), uint8_t(request.size() >> 8)};
    frame.insert(frame.end(), request.begin(), request.end());
    uint8_t head[2];
    if (!Send(frame) || platform::ReadExact(s, head, 2, kServerIoMs) != NetResult::Ok) return false;
    answer->resize(head[0] | (head[1] << 8));
    return platform::ReadExact(s, answer->data(), answer->size(), kServerIoMs) == NetResult::Ok;
  }
  bool ReadFrame(Bytes* frame, int timeoutMs = kServerIoMs) {
    uint8_t head[4];
    if (platform::ReadExact(s, head, 4, timeoutMs) != NetResult::Ok) return false;
    // The top byte is widened to unsigned before the shift, since shifting an int by 24 could
    // reach its sign bit.
    const uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t(head[3]) << 24);
    // Checked before the resize, so a garbled length cannot ask for gigabytes.
    if (n > uint32_t(kRemoteMaxFrame)) return false;
    frame->resize(n);
    return platform::ReadExact(s, frame->data(), n, timeoutMs) == NetResult::Ok;
  }
  // True when the server has closed the connection (nothing more to read).
  bool ClosedByServer() {
    // Only a close counts: a time-out or a byte still waiting gives false, so whatever the server
    // sent must be read first.
    uint8_t byte;
    return platform::ReadExact(s, &byte, 1, kServerIoMs) == NetResult::Closed;
  }
  // A closed connection gives false as well; success means still open and silent, and takes the
  // whole wait.
  bool NothingArrives(int ms) {
    uint8_t byte;
    return platform::ReadExact(s, &byte, 1, ms) == NetResult::Timeout;
  }
};

// A client with both connections made and, when started, request 11 sent.
struct Client {
  Peer request, data;
  uint32_t id = 0;
  // With start false both connections stand but the client gets no pushes and is not in
  // GetClientCount.
  bool Open(ServedConnector& server, uint32_t clientId, bool start = true) {
    id = clientId;
    if (!request.Connect(server.connector().requestPort()) || request.Handshake(id) != Le32(id)) return false;
    if (!data.Connect(server.connector().dataPort()) || data.Handshake(id) != Le32(id)) return false;
    Bytes answer;
    return !start || (request.Request({kRemoteOpenDecoder}, &answer) && answer == Bytes{0});
  }
};

// The kind is byte 0 and the sequence bytes 1 to 4, low first; the rest is 0x5A. Packet(103, 10,
// 4) is 67 04 00 00 00 and five times 5A. Size must be at least 1.
Bytes Packet(uint8_t kind, size_t size, uint32_t sequence) {
  Bytes p(size, 0x5A);
  p[0] = kind;
  for (int i = 0; i < 4 && size_t(1 + i) < size; ++i) p[1 + i] = uint8_t(sequence >> (8 * i));
  return p;
}

// Needs a packet of 5 bytes or more.
uint32_t SequenceOf(const Bytes& p) {
  return p[1] | (p[2] << 8) | (p[3] << 16) | (uint32_t(p[4]) << 24);
}

class SConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timeouts& t = *timeouts_;
    testsupport::ShortenRemotePolls(t);  // 10 identifier attempts: half a second
    t.remoteStreamMs = 500;
  }
  // Belongs to the fixture, so it outlives the servers and clients that a test body creates.
  testsupport::ScopedTimeouts timeouts_;
};

TEST_F(SConnectorTest, HandshakeEchoesTheIdentifierAndRequestsAreAnswered) {
  ServedConnector server;
  Peer peer;
  ASSERT_TRUE(peer.Connect(server.connector().requestPort()));
  EXPECT_EQ(peer.Handshake(0x0000BEEF), (Bytes{0xEF, 0xBE, 0x00, 0x00}));
  // Wire bytes of a request and its answer: uint16 length, then the bytes.
  ASSERT_TRUE(peer.Send({0x01, 0x00, 66}));
  // Two length bytes and the five bytes of the handler's answer.
  Bytes raw(7);
  ASSERT_EQ(platform::ReadExact(peer.s, raw.data(), raw.size(), kServerIoMs), NetResult::Ok);
  EXPECT_EQ(raw, (Bytes{0x05, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_TRUE(server.Called(0xBEEF, 66));
  // The handshake on the request connection alone creates the record; GetClientCount counts
  // started clients only.
  EXPECT_EQ(server.connector().ClientRecordCount(), 1u);
  EXPECT_EQ(server.connector().GetClientCount(), 0);  // not started yet
}

TEST_F(SConnectorTest, PushesReachAStartedClientInOrderAsFramesOfTheirOwn) {
  ServedConnector server;
  Client client;
  ASSERT_TRUE(client.Open(server, 7, /*start=*/false));
  // The push reports success although nobody receives it. Had it been kept, sequence 999 would
  // turn up as the first frame below.
  EXPECT_EQ(server.connector().SendToAllClients(Packet(100, 1548, 999).data(), 1548),
            0);  // before start: lost
  Bytes answer;
  ASSERT_TRUE(client.request.Request({kRemoteOpenDecoder}, &answer));
  EXPECT_EQ(server.connector().GetClientCount(), 1);

  const Bytes packets[] = {Packet(100, 1548, 1), Packet(101, 17, 2), Packet(102, 13, 3), Packet(103, 10, 4)};
  for (const Bytes& p : packets)
    EXPECT_EQ(server.connector().SendToAllClients(p.data(), int32_t(p.size())), 0);
  // The first frame on the wire: uint32 length 1548, then the packet.
  Bytes head(4);
  ASSERT_EQ(platform::ReadExact(client.data.s, head.data(), 4, kServerIoMs), NetResult::Ok);
  // 1548 is 0x060C.
  EXPECT_EQ(head, (Bytes{0x0C, 0x06, 0x00, 0x00}));
  Bytes first(1548);
  ASSERT_EQ(platform::ReadExact(client.data.s, first.data(), first.size(), kServerIoMs), NetResult::Ok);
  EXPECT_EQ(first, packets[0]);
  for (size_t i = 1; i < std::size(packets); ++i) {
    Bytes frame;
    ASSERT_TRUE(client.data.ReadFrame(&frame));
    EXPECT_EQ(frame, packets[i]);
  }
  EXPECT_TRUE(client.data.NothingArrives(100));
}

TEST_F(SConnectorTest, PushesOfImpossibleSizeAreRefused) {
  ServedConnector server;
  const Bytes big(kRemoteMaxFrame + 1, 100);
  // One byte above the limit and zero bytes are both refused; exactly kRemoteMaxFrame passes.
  EXPECT_EQ(server.connector().SendToAllClients(big.data(), int32_t(big.size())), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(server.connector().SendToAllClients(big.data(), 0), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(server.connector().SendToAllClients(big.data(), kRemoteMaxFrame), 0);  // no client: 0
}

TEST_F(SConnectorTest, MalformedRequestFramesCloseThatConnectionOnly) {
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t handlerAnswerLength;
  };
  // In the cut-short cases the client keeps its connection open and sends no more, so the server
  // has to give up waiting by itself. "request cut short" promises 5 bytes and delivers 2.
  const Case cases[] = {
      {"empty request", {0x00, 0x00}, -1},
      {"request of 13 bytes", {0x0D, 0x00, 66, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -1},
      {"request of 65535 bytes", {0xFF, 0xFF, 66}, -1},
      {"request cut short", {0x05, 0x00, 66, 1}, -1},
      {"length cut short", {0x05}, -1},
      {"answer longer than the answer buffer", {0x01, 0x00, 66}, kRemoteAnswerBuffer + 1},
  };
  ServedConnector server;
  Client bystander;
  ASSERT_TRUE(bystander.Open(server, 1));
  uint32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.answerLength = c.handlerAnswerLength;
    Client client;
    // A fresh identifier for each case, from 101 on, so that Called cannot match the disconnect of
    // an earlier one.
    ASSERT_TRUE(client.Open(server, ++id, false));
    ASSERT_TRUE(client.request.Send(c.bytes));
    EXPECT_TRUE(client.request.ClosedByServer());
    // A fault on the request connection takes the client's data connection down too.
    EXPECT_TRUE(client.data.ClosedByServer());
    EXPECT_TRUE(Eventually([&] { return server.Called(id, kRemoteDisconnect); }));
    // Back to the handler's own lengths, or the bystander's request at the end would fail as well.
    server.answerLength = -1;
  }
  EXPECT_EQ(server.connector().ClientRecordCount(), 1u);
  // The well-behaved client is untouched.
  Bytes answer;
  ASSERT_TRUE(bystander.request.Request({66}, &answer));
  EXPECT_EQ(answer.size(), 5u);
}

TEST_F(SConnectorTest, HandshakesThatFailAreRefused) {
  ServedConnector server;
  Client owner;
  ASSERT_TRUE(owner.Open(server, 42));

  {
    SCOPED_TRACE("identifier never sent");
    Peer p;
    ASSERT_TRUE(p.Connect(server.connector().requestPort()));
    EXPECT_TRUE(p.ClosedByServer());
  }
  {
    SCOPED_TRACE("half an identifier");
    Peer p;
    ASSERT_TRUE(p.Connect(server.connector().requestPort()));
    ASSERT_TRUE(p.Send({1, 2}));
    EXPECT_TRUE(p.ClosedByServer());
  }
  {
    SCOPED_TRACE("identifier already in use");
    Peer p;
    ASSERT_TRUE(p.Connect(server.connector().requestPort()));
    EXPECT_TRUE(p.Handshake(42).empty());
  }
  {
    SCOPED_TRACE("data connection with an identifier nobody announced");
    Peer p;
    ASSERT_TRUE(p.Connect(server.connector().dataPort()));
    EXPECT_TRUE(p.Handshake(4242).empty());
  }
  {
    SCOPED_TRACE("second data connection for one client");
    Peer p;
    ASSERT_TRUE(p.Connect(server.connector().dataPort()));
    EXPECT_TRUE(p.Handshake(42).empty());
  }
  // The owner of identifier 42 still gets its stream.
  const Bytes packet = Packet(103, 10, 1);
  // Shows that the refused second data connection has not displaced the first.
  server.connector().SendToAllClients(packet.data(), int32_t(packet.size()));
  Bytes frame;
  ASSERT_TRUE(owner.data.ReadFrame(&frame));
  EXPECT_EQ(frame, packet);
  EXPECT_EQ(server.connector().ClientRecordCount(), 1u);
}

TEST_F(SConnectorTest, StalledClientIsDroppedWhileAnotherKeepsReceiving) {
  TSConnector::Limits limits;
  // Bounds what may pile up for the client that does not read.
  limits.maxQueuedRecords = 256;
  ServedConnector server(limits);
  Client stalled, reader;
  ASSERT_TRUE(stalled.Open(server, 1));  // never reads its data connection
  ASSERT_TRUE(reader.Open(server, 2));

  std::atomic<uint32_t> received{0};
  std::atomic<bool> inOrder{true};
  std::thread readerThread([&] {
    Bytes frame;
    // Expects sequences 0, 1, 2 and so on without a gap; the loop ends when a read fails, as after
    // the shutdown below.
    for (uint32_t expected = 0; reader.data.ReadFrame(&frame); ++expected) {
      if (SequenceOf(frame) != expected) inOrder = false;
      received = expected + 1;
    }
  });

  // Pushes at about 5,000 packets a second until the stalled client is gone, then a few more.
  uint32_t pushed = 0;
  // The sequence is the running count of pushes, which is what the reader thread checks against.
  auto push = [&] {
    const Bytes p = Packet(100, 1548, pushed++);
    server.connector().SendToAllClients(p.data(), int32_t(p.size()));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  // A limit in time, so that a server that never drops the stalled client fails the test instead
  // of hanging it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.connector().GetClientCount() == 2 && std::chrono::steady_clock::now() < giveUp) push();
  EXPECT_EQ(server.connector().GetClientCount(), 1);
  for (int i = 0; i < 500; ++i) push();

  // The reader must get every packet, including those pushed while the other client was stalled.
  EXPECT_TRUE(Eventually([&] { return received == pushed; })) << received << " of " << pushed;
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(Eventually([&] { return server.Called(1, kRemoteDisconnect); }));
  EXPECT_FALSE(server.Called(2, kRemoteDisconnect));
  EXPECT_TRUE(stalled.request.ClosedByServer());
  // Wakes the reader from its blocking read. The join has to follow before the thread object goes
  // out of scope, as destroying a joinable std::thread ends the program.
  reader.data.s.Shutdown();
  readerThread.join();
}

TEST_F(SConnectorTest, CloseRequestIsAnsweredAndRemovesTheClient) {
  ServedConnector server;
  Client client;
  ASSERT_TRUE(client.Open(server, 9));
  Bytes answer;
  ASSERT_TRUE(client.request.Request({kRemoteCloseDecoder}, &answer));
  EXPECT_EQ(answer, Bytes{0});
  // The record is already gone when the answer has been read, while the connections wind down a
  // little later and are waited for.
  EXPECT_EQ(server.connector().ClientRecordCount(), 0u);
  EXPECT_EQ(server.connector().GetClientCount(), 0);
  EXPECT_TRUE(client.request.ClosedByServer());
  EXPECT_TRUE(client.data.ClosedByServer());
  EXPECT_TRUE(Eventually([&] { return server.connector().ConnectionCount() == 0; }));
  // A client that asked to be closed is not reported as lost.
  EXPECT_FALSE(server.Called(9, kRemoteDisconnect));
}

TEST_F(SConnectorTest, VanishedClientIsRemovedWithItsThreads) {
  ServedConnector server;
  Client client;
  ASSERT_TRUE(client.Open(server, 5));
  EXPECT_EQ(server.connector().GetClientCount(), 1);
  // Both sockets close without a close request, so the server must notice the loss itself.
  client.request.s.Close();
  client.data.s.Close();
  EXPECT_TRUE(Eventually([&] { return server.connector().GetClientCount() == 0; }));
  EXPECT_TRUE(Eventually([&] { return server.Called(5, kRemoteDisconnect); }));
  EXPECT_TRUE(Eventually([&] {
    return server.connector().ClientRecordCount() == 0 && server.connector().ConnectionCount() == 0;
  }));
  // A reconnect with a new identifier is a new client.
  Client again;
  ASSERT_TRUE(again.Open(server, 6));
  EXPECT_EQ(server.connector().GetClientCount(), 1);
}

TEST_F(SConnectorTest, CloseConnectorEndsEveryClientAndStopsListening) {
  ServedConnector server;
  Client clients[3];
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(clients[i].Open(server, 10 + i));
  Peer handshaking;  // a connection still in its handshake
  ASSERT_TRUE(handshaking.Connect(server.connector().requestPort()));
  EXPECT_EQ(server.connector().GetClientCount(), 3);

  EXPECT_EQ(server.connector().CloseConnector(), 0);
  // Checked without waiting: when CloseConnector returns, clients, records and connections must
  // all be gone, the unfinished handshake included.
  EXPECT_EQ(server.connector().GetClientCount(), 0);
  EXPECT_EQ(server.connector().ClientRecordCount(), 0u);
  EXPECT_EQ(server.connector().ConnectionCount(), 0u);
  for (Client& c : clients) {
    EXPECT_TRUE(c.request.ClosedByServer());
    EXPECT_TRUE(c.data.ClosedByServer());
  }
  EXPECT_TRUE(handshaking.ClosedByServer());
  Peer late;
  EXPECT_FALSE(late.Connect(server.connector().requestPort()));
}

}  // namespace
