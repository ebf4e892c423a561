// A remote-access server that misbehaves on purpose, for the client's tests. It listens on a
// request port P and a data port P + 10 of the loopback and echoes the client identifier on both
// (unless told not to). Requests are answered as a served simulated channel would answer the
// remote decoder's connect phase (clock, state with a transducer, the decoder differences of a
// one-component simulator), until the fault of the script strikes:
//   - on the request connection: garbage instead of the first answer, an answer length of 0xFFFF,
//     or no answer at all (a stall);
//   - on the data connection, once the client has set its time: garbage, a frame length of
//     0xFFFFFFFF, a data packet with 0 or 65 records, a packet cut short, a packet of an unknown
//     kind, or a frame cut off by the closed connection; or well-formed packets whose tick counts
//     lie beyond the signed 64-bit range.
// Each port has one thread that accepts a connection and serves it until the client closes it (a
// client closes its connections before it makes new ones).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace devicesim {

class HostileRemoteServer {
 public:
  enum class Fault : uint8_t {
    None,
    NoEcho,              // identifiers are read but never echoed
    RequestGarbage,      // garbage instead of the first answer
    RequestLengthFFFF,   // the first answer claims 65,535 bytes
    RequestStall,        // requests are read and never answered
    DataGarbage,         // garbage on the data connection
    DataLengthFFFFFFFF,  // a frame length of 0xFFFFFFFF
    DataRecordsZero,     // a 1,548-byte data packet with 0 records
    DataRecords65,       // ... with 65 records
    DataCutPacket,       // a frame holding the first 100 bytes of a data packet
    DataUnknownKind,     // a 17-byte packet of kind 99
    DataCloseMidFrame,   // a frame head for 1,548 bytes, 100 bytes, then the connection closes
    DataCloseAtOnce,     // the data connection closes right after its handshake, before the time is set
    DataTicksHighBit,    // a data packet of one record stamped 0x8000000000000000 ticks
    DataTicksJump,       // two packets of one record, stamped 0x7000000000000000 then 0x9000000000000000
  };

  explicit HostileRemoteServer(Fault fault);
  ~HostileRemoteServer();
  HostileRemoteServer(const HostileRemoteServer&) = delete;
  HostileRemoteServer& operator=(const HostileRemoteServer&) = delete;

  // Listens on free ports P and P + 10 of the loopback; false when none were found.
  bool Start();
  uint16_t port() const { return port_; }
  static const char* FaultName(Fault fault);

  // Called on the request thread when the client has set its time (SET_CURRENT_TIME), before its
  // answer is written; the data thread may push from that moment on. A test holds the answer there
  // to have the client take pushed packets before the answer.
  void SetTimeSetStep(std::function<void()> step);

  // Answers on the request connection held back past the client's time-out (late_answers.h), each
  // on the connection its request came on (one that has gone takes it with it). The answers are the
  // protocol's own: a spell gives no refusals.
  LateAnswers& Late() { return lateAnswers_; }

  size_t RequestConnections() const { return requestConnections_.load(); }
  size_t DataConnections() const { return dataConnections_.load(); }
  size_t FaultsDone() const { return faults_.load(); }

 private:
  void AcceptMain(bool data);
  void ServeRequest(platform::Socket& s);
  // Writes the answers handed over for this request connection; false when the write failed.
  bool FlushAnswers(platform::Socket& s, size_t connection);
  void ServeData(platform::Socket& s);
  bool Handshake(platform::Socket& s);
  std::vector<uint8_t> AnswerTo(const std::vector<uint8_t>& request);

  const Fault fault_;
  uint16_t port_ = 0;
  platform::Socket listenR_;
  platform::Socket listenD_;
  platform::Event stop_{platform::Event::Mode::Manual};
  std::atomic<bool> timeSet_{false};
  std::mutex stepLock_;
  std::function<void()> timeSetStep_;
  std::atomic<size_t> requestConnections_{0};
  std::atomic<size_t> dataConnections_{0};
  std::atomic<size_t> faults_{0};
  std::thread requestAcceptor_;
  std::thread dataAcceptor_;
  struct Outgoing {
    size_t connection;  // the request connection it answers (RequestConnections() then)
    std::vector<uint8_t> wire;
  };
  std::mutex outMutex_;  // out_: answers to go out, in their order
  std::deque<Outgoing> out_;
  // Last: it goes first, before what its held answers would use.
  LateAnswers lateAnswers_{[](const std::vector<uint8_t>& wire) { return wire; }};
};

}  // namespace devicesim
