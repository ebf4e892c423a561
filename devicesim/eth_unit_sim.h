// A current-generation Ethernet unit on the loopback, over Q7DeviceModel: requests on port P
// (MODBUS TCP with its 7-byte application header, or the maker's own framing: the unit alone), the
// stream on P + 1 with the own framing (the model's stream messages as they are). Register words
// travel as the model is made (big-endian for MODBUS TCP).
//
//   auto model = std::make_shared<Q7DeviceModel>(config);
//   EthUnitSim unit(model, {.ownFraming = true});
//   unit.Start();                      // listening on unit.port() and unit.port() + 1
//   unit.Drop();                       // connections closed (the unit still listens)
//
// Faults: Refuse (listening stops; Accept again with Listen), Drop, silence (nothing answered,
// nothing streamed), answers in one-byte segments, the next answer's bytes replaced, bad lengths
// (an answer whose head gives no length, or one cut after its head), a garbage stream (a message
// of an unknown code, or a head whose L is above 509), any bytes sent on the stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "devicesim/q7_device_model.h"
#include "platform/net.h"

namespace devicesim {

class EthUnitSim {
 public:
  struct Config {
    bool ownFraming = true;
  };
  using Bytes = std::vector<uint8_t>;

  EthUnitSim(std::shared_ptr<Q7DeviceModel> model, Config config);
  ~EthUnitSim();
  EthUnitSim(const EthUnitSim&) = delete;
  EthUnitSim& operator=(const EthUnitSim&) = delete;

  // Listens on two free consecutive loopback ports and starts serving; false when none were found.
  bool Start();
  uint16_t port() const { return port_; }

  void Refuse();  // stops listening and drops the connections
  bool Listen();  // listens again on the same ports
  void Drop();    // closes the connections
  void SetSilent(bool silent);
  void SetByteByByte(bool on);
  void RewriteNextAnswer(Bytes bytes);
  void SendOnStream(const Bytes& bytes);

  // Bad lengths, for the next answer only.
  enum class LengthFault : uint8_t {
    NoLength,  // the function code replaced by 0x30, a function of no known answer length
    CutShort,  // only the head goes out (the function code and one byte), the rest never
  };
  void BadLengthNextAnswer(LengthFault fault);
  // A garbage stream: one bad message on the stream connection, after the messages sent so far.
  enum class Garbage : uint8_t {
    UnknownCode,  // [0x5A][L 4][4 bytes]: no stream message has that code
    OverLong,     // [100][L 600]: more than a stream message may carry (at most 509)
  };
  void SendGarbage(Garbage kind);
  // The last request as it came on the request connection (with its application header).
  Bytes LastRequest();
  // Answers held back past their requester's time-out (late_answers.h), each on the connection its
  // request came on (one that has gone takes it with it); refusals are exception 6.
  LateAnswers& Late() { return lateAnswers_; }

  size_t RequestsServed() const { return served_.load(); }
  size_t Connections() const { return connections_.load(); }
  uint64_t StreamMessagesSent() const { return streamed_.load(); }

 private:
  void Run();
  void Serve();
  void Pump();
  void Write(platform::Socket& socket, const Bytes& bytes, bool segments);
  // Writes the answers handed over for the request connection (thread only, under mutex_).
  void FlushAnswers();
  // A MODBUS exception 6 framed as the unit frames its answers.
  static Bytes Busy(const Bytes& answer, bool ownFraming);

  const std::shared_ptr<Q7DeviceModel> model_;
  const Config config_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  platform::Socket listenR_, listenD_, conR_, conD_;
  Bytes rx_;
  Bytes rewrite_;
  bool rewriteSet_ = false;
  bool lengthFaultSet_ = false;
  LengthFault lengthFault_ = LengthFault::NoLength;
  Bytes lastRequest_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> byteByByte_{false};
  std::atomic<bool> stop_{false};
  std::atomic<size_t> served_{0};
  std::atomic<size_t> connections_{0};
  std::atomic<uint64_t> streamed_{0};
  std::thread thread_;
  struct Outgoing {
    size_t connection;  // the request connection it answers (Connections() then)
    Bytes answer;
  };
  std::mutex outMutex_;  // out_: answers to go out, in their order
  std::deque<Outgoing> out_;
  // Last: it goes first, before what its held answers would use.
  LateAnswers lateAnswers_{[own = config_.ownFraming](const Bytes& a) { return Busy(a, own); }};
};

}  // namespace devicesim
