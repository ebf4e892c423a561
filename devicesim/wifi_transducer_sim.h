// A Wi-Fi transducer S66WG on the loopback, over Q7DeviceModel (Config::S66WG()): it answers the
// discovery broadcast on UDP P + 2, serves raw MODBUS PDUs on TCP P of its own loopback address
// (127.0.0.2, ...: its TargetIP, so several run at once on one port), ignoring the keep-alive 0xFF,
// and while the model streams it sends data records (one new sample each, the nine before it
// repeated, numbers modulo 256) and message records to the searching PC's UDP P + 1.
//
//   auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG());
//   WifiTransducerSim sim(model, {.address = "127.0.0.2", .port = port, .id = "S66WG-1"});
//   sim.Start();
//
// The PC side hands in the loopback as an Ethernet adapter (UseLoopbackAdapter), so its broadcast
// goes to 127.255.255.255, where every simulator listens.
//
// Controls: the discovery reply (none, echo only, echo then reply, any bytes, another TargetIP),
// datagrams dropped (every n-th starts a burst of k), duplicated, swapped with the next, junk
// between records, any datagram sent as it is (cut or over-long records), one from a foreign
// address, silence, TCP refused, answers cut into one-byte segments.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "devicesim/q7_device_model.h"
#include "foundation/timeouts.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace devicesim {

class WifiTransducerSim {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Config {
    std::string address = "127.0.0.2";  // its TargetIP
    uint16_t port = 0;                  // P
    std::string id = "S66WG";           // TransducerID
    std::string info = "S66WG Wi-Fi";
    uint8_t mask = 0x3F;
    uint32_t recordsPerDatagram = 2;
    // The speed word of sample k (bit 15: tenths) and the sixteenths word.
    std::function<uint16_t(uint64_t k)> speedWord = [](uint64_t k) {
      return static_cast<uint16_t>(0x8000 | (k % 1000));
    };
    std::function<uint16_t(uint64_t k)> extraWord = [](uint64_t k) {
      return static_cast<uint16_t>(k % 4096);
    };
    uint16_t temperature16 = 20 * 16;
  };
  // What the discovery broadcast is answered with.
  enum class Discovery : uint8_t { Reply, None, EchoOnly, EchoThenReply, Custom };

  // One data record as sent: sample k (the newest), its number and clock count.
  struct SentRecord {
    uint64_t k;
    uint8_t number;
    uint32_t ticks;
  };

  WifiTransducerSim(std::shared_ptr<Q7DeviceModel> model, Config config);
  ~WifiTransducerSim();
  WifiTransducerSim(const WifiTransducerSim&) = delete;
  WifiTransducerSim& operator=(const WifiTransducerSim&) = delete;

  // Binds its sockets and starts serving; false when a socket could not be had.
  bool Start();
  void Stop();

  // ---- Record builders (also for tests that feed a decoder directly) -------------------------------
  // A data record [100][170][ticks][number][0][10 samples][temperature x16][0].
  static Bytes DataRecord(uint32_t ticks, uint8_t number, const std::vector<std::array<uint8_t, 16>>& samples,
                          uint16_t temperature16);
  // A sample: six int16 values, the speed word, the sixteenths word.
  static std::array<uint8_t, 16> Sample(const std::array<int16_t, 6>& values, uint16_t speedWord,
                                        uint16_t extra);
  // A message record [103][length][ticks][count][codes].
  static Bytes MessageRecord(uint32_t ticks, int16_t count, const std::vector<uint16_t>& codes);
  // The discovery reply record of 52 bytes.
  static Bytes ReplyRecord(uint32_t targetIp, const std::string& id, const std::string& info, uint8_t mask);
  // A port P with TCP P and UDP P + 1, P + 2 free on the loopback. P is taken below the system's
  // range of ephemeral ports: the link binds P + 1 and P + 2 again for every connection and search,
  // and an unbound socket of another process could otherwise be handed one of them meanwhile.
  static uint16_t FreePortBase();
  // Sample k of this simulator (what record k's newest sample holds).
  std::array<uint8_t, 16> SampleOf(uint64_t k) const;

  // ---- Controls ------------------------------------------------------------------------------------
  void SetDiscovery(Discovery mode, Bytes custom = {});
  void SetReplyTargetIp(uint32_t networkOrder);
  // Every n-th datagram (0: none) starts a burst of k dropped datagrams.
  void SetDrop(uint32_t everyN, uint32_t burst);
  void SetDuplicateEvery(uint32_t n);
  void SetSwapEvery(uint32_t n);
  void SetJunkBetweenRecords(bool on);
  void SetSilent(bool silent);            // no datagrams at all
  void SetByteByByte(bool on);            // answers in one-byte segments
  void SetAnswersSilent(bool silent);     // requests taken, nothing answered
  void SendOnTcp(const Bytes& bytes);     // any bytes on the request connection, unasked
  void Refuse();                          // TCP closed and refused
  bool Listen();                          // TCP accepted again
  void DropConnection();                  // closes the TCP connection
  void SendDatagram(const Bytes& bytes);  // to the PC's P + 1, as it is
  void SendForeign(const Bytes& bytes, const std::string& from);  // from another address
  void QueueMessages(const std::vector<uint16_t>& codes);         // a message record in the stream
  // Answers held back past their requester's time-out (late_answers.h), each on the connection its
  // request came on (one that has gone takes it with it); refusals are exception 6.
  LateAnswers& Late() { return lateAnswers_; }

  // ---- Observations --------------------------------------------------------------------------------
  std::vector<SentRecord> SentRecords() const;
  size_t Searches() const { return searches_.load(); }
  size_t KeepAlives() const { return keepAlives_.load(); }
  size_t RequestsServed() const { return served_.load(); }
  size_t Connections() const { return connections_.load(); }
  uint64_t DatagramsSent() const { return datagrams_.load(); }
  uint64_t DatagramsDropped() const { return dropped_.load(); }
  uint32_t AddressNetworkOrder() const { return address_; }
  const Config& config() const { return config_; }

 private:
  void Run();
  void ServeDiscovery();
  void ServeTcp();
  void Pump();
  void SendOut(const Bytes& datagram);
  void EmitDatagram(Bytes datagram);
  void WriteAnswer(const Bytes& bytes);
  // Writes the answers handed over for the connection (thread only, under mutex_).
  void FlushAnswers();

  const std::shared_ptr<Q7DeviceModel> model_;
  const Config config_;
  uint32_t address_ = 0;
  platform::Socket discovery_;  // 127.255.255.255:P+2
  platform::Socket replies_;    // own address, P+2
  platform::Socket stream_;     // own address, any port
  platform::Socket listen_;
  platform::Socket conn_;
  Bytes rx_;
  mutable std::mutex mutex_;
  Discovery discovery_mode_ = Discovery::Reply;
  Bytes custom_;
  uint32_t replyTarget_ = 0;
  bool replyTargetSet_ = false;
  uint32_t pcAddress_ = 0;  // where the stream goes (the searcher)
  bool havePc_ = false;
  uint32_t dropEvery_ = 0, dropBurst_ = 0, dropLeft_ = 0;
  uint32_t duplicateEvery_ = 0, swapEvery_ = 0;
  bool junk_ = false;
  Bytes held_;  // a datagram held back to swap with the next
  std::deque<std::vector<uint16_t>> messages_;
  std::vector<SentRecord> sent_;
  std::atomic<bool> silent_{false};
  std::atomic<bool> byteByByte_{false};
  std::atomic<bool> answersSilent_{false};
  std::atomic<bool> refused_{false};

  bool streaming_ = false;
  int64_t runStartNs_ = 0;
  uint32_t runStartTicks_ = 0;
  uint64_t runSamples_ = 0;
  uint64_t sampleIndex_ = 0;  // samples made in the simulator's life
  uint64_t datagramIndex_ = 0;
  Bytes pending_;
  uint32_t pendingRecords_ = 0;

  std::atomic<size_t> searches_{0}, keepAlives_{0}, served_{0}, connections_{0};
  std::atomic<uint64_t> datagrams_{0}, dropped_{0};
  platform::Event stop_{platform::Event::Mode::Manual};
  std::thread thread_;
  struct Outgoing {
    size_t connection;  // the connection it answers (Connections() then)
    Bytes answer;
  };
  std::mutex outMutex_;  // out_: answers to go out, in their order
  std::deque<Outgoing> out_;
  LateAnswers lateAnswers_;  // last: it goes first, before what its held answers would use
};

// Shortens the pauses of the Wi-Fi link and of the decoder's bring-up for tests and benchmarks
// (searches 50 ms apart, no pause after a socket opens, 10 ms after a loss, quick state polls).
void UseQuickWifiTimeouts(Timeouts& t);

// Makes the process's adapter list the loopback alone, as an Ethernet adapter (127.0.0.1/8), while
// it lives.
class UseLoopbackAdapter {
 public:
  UseLoopbackAdapter();
  ~UseLoopbackAdapter();
  UseLoopbackAdapter(const UseLoopbackAdapter&) = delete;
  UseLoopbackAdapter& operator=(const UseLoopbackAdapter&) = delete;
};

}  // namespace devicesim
