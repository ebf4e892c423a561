// A current-generation decoder on a serial line: a pty pair whose slave is mapped to a COM number
// under Software\Kadren\Ports of the current user's registry, so that GetListCOM lists it and
// SerialPort::OpenCom opens it like a USB-serial adapter. Requests arriving on the master go to
// Q7DeviceModel::HandlePdu; answers and the model's stream go back as frames with their CRC
// (RS-232) or without (virtual COM).
//
//   auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
//   SerialDeviceSim sim(model, {.comNumber = 3});
//   sim.Start();                          // COM3 is listed from now on
//   ... TRS232_Exchange on COM3 ...
//   sim.PullOut();  sim.PutBack();        // adapter out (mapping dropped) and in (new pty, COM3)
//
// While the link has the slave closed (it closes and reopens the port on every recovery) the
// master sees a hang-up; the simulator then waits and drops what it would send, as a device
// sending into an unplugged cable. The RS-485, virtual-COM and classic simulators reuse it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "devicesim/mapped_pty.h"
#include "devicesim/q7_device_model.h"

namespace devicesim {

class SerialDeviceSim {
 public:
  struct Config {
    int comNumber = 3;
    bool virtualCom = false;  // frames without CRC
    uint32_t pacedBaud =
        0;  // output paced to pacedBaud / 10 bytes per second; 0: as fast as the pty takes it
    // Where the adapter shows (MappedPty::appear): empty maps COMn to the pty's slave.
    std::function<void(const std::string& slave)> appear = {};
  };
  // What happens to the next answer frame (once).
  enum class Corruption : uint8_t {
    None,
    FlipByte,      // one body byte inverted (the CRC no longer matches)
    WrongCrc,      // the CRC plus one
    CrcHighFirst,  // the two CRC bytes swapped
  };
  using Bytes = std::vector<uint8_t>;

  SerialDeviceSim(std::shared_ptr<Q7DeviceModel> model, Config config);
  // Stops the thread, closes the master and removes the mapping.
  ~SerialDeviceSim();
  SerialDeviceSim(const SerialDeviceSim&) = delete;
  SerialDeviceSim& operator=(const SerialDeviceSim&) = delete;

  // Makes the pty, maps its slave and starts serving; false when no pty can be made.
  bool Start();
  // Adapter pulled out: the mapping goes, the master is closed (the open slave reads a hang-up).
  void PullOut();
  // Adapter put back: a new pty mapped to the same COM number. False when none can be made.
  bool PutBack();
  bool Present() const;
  std::string SlavePath() const;

  // ---- Faults ------------------------------------------------------------------------------------
  // Requests are still taken but nothing is sent: no answers, no stream.
  void SetSilent(bool silent);
  void CorruptNextAnswer(Corruption corruption);
  // The next answer frame is replaced by rewrite(frame) (once): two frames in one write, a cut
  // frame, any bytes at all.
  void RewriteNextAnswer(std::function<Bytes(const Bytes& frame)> rewrite);
  // Every byte leaves in a write of its own, about a millisecond apart.
  void SetByteByByte(bool on);
  // Each answer leaves this long after its request came (0: at once), the stream as before: what a
  // program on a busy machine sees when its reader takes the answer late.
  void SetAnswerDelayMs(int32_t ms);
  // Answers held back past their requester's time-out (late_answers.h); refusals are MODBUS
  // exception 6.
  LateAnswers& Late() { return lateAnswers_; }
  // Raw bytes to the line, as they are.
  void Send(Bytes bytes);
  // A frame of these bytes with the CRC of this line (none on virtual COM).
  Bytes Frame(const Bytes& body) const;

  // ---- Observations ------------------------------------------------------------------------------
  // Whole requests taken (with a correct CRC on RS-232), as PDUs.
  std::vector<Bytes> Requests() const;
  size_t GoodRequests() const { return goodRequests_.load(); }
  // Bytes dropped while looking for a request (a bad CRC, an unknown function code).
  size_t BadRequestBytes() const { return badBytes_.load(); }
  uint64_t StreamMessagesSent() const { return streamSent_.load(); }
  uint64_t StreamMessagesLost() const { return streamLost_.load(); }
  uint64_t BytesSent() const { return bytesSent_.load(); }
  // Times the master found the slave closed after it had been open.
  uint64_t Hangups() const { return hangups_.load(); }

 private:
  void Run();
  void Wake();
  // Takes the whole requests at the head of rx_ and answers them (thread only).
  void TakeRequests();
  void Queue(Bytes frame, bool answer);
  void Flush(int fd);
  // An answer to go out (from any thread: the late answers' timer too).
  void SendAnswer(const Bytes& answer);
  // Frames the answers handed to SendAnswer (thread only).
  void TakeAnswers();

  std::shared_ptr<Q7DeviceModel> model_;
  const Config config_;

  mutable std::mutex mutex_;
  MappedPty pty_;  // under mutex_; the master used by the thread
  Corruption corruption_ = Corruption::None;
  std::function<Bytes(const Bytes&)> rewrite_;
  std::vector<Bytes> requests_;
  Bytes injected_;
  std::deque<Bytes> answersOut_;  // answers to go out, in their order

  std::atomic<bool> silent_{false};
  std::atomic<bool> byteByByte_{false};
  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  std::thread thread_;

  std::atomic<int32_t> answerDelayMs_{0};

  // Thread only.
  struct DelayedAnswer {
    int64_t dueNs;
    Bytes frame;
  };
  std::deque<DelayedAnswer> delayed_;
  Bytes rx_;
  Bytes out_;
  size_t outHead_ = 0;
  bool slaveOpen_ = false;
  double tokens_ = 0;
  int64_t tokensAtNs_ = 0;

  std::atomic<size_t> goodRequests_{0};
  std::atomic<size_t> badBytes_{0};
  std::atomic<uint64_t> streamSent_{0};
  std::atomic<uint64_t> streamLost_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<uint64_t> hangups_{0};
  LateAnswers lateAnswers_;  // last: it goes first, before what its held answers would use
};

}  // namespace devicesim
