// An RS-485 line of current-generation decoders speaking MODBUS RTU: a pty pair whose slave is
// mapped to a COM number under Software\Kadren\Ports (so GetListCOM lists it and OpenCom opens it),
// with several Q7DeviceModels on it by address. Each request frame ([address][PDU][CRC low, high])
// goes to the model of its address; the answer goes back as an RTU frame. Make the models with
// big-endian words, as the RS-485 devices send them. Addresses without a model stay silent.
//
//   auto a = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{.bigEndianWords = true});
//   RtuLineSim line({.comNumber = 5});
//   line.AddDevice(1, a);
//   line.Start();                              // COM5 is listed from now on
//   line.SetFault(1, RtuLineSim::Fault::WrongCrc);
//
// Faults are per address and stay until cleared. Answers are paced to pacedBaud (10 bits a byte)
// when it is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/late_answers.h"
#include "devicesim/mapped_pty.h"
#include "devicesim/q7_device_model.h"

namespace devicesim {

class RtuLineSim {
 public:
  struct Config {
    int comNumber = 5;
    uint32_t pacedBaud = 0;  // 0: answers leave as fast as the pty takes them
  };
  enum class Fault : uint8_t {
    None,
    Silent,        // requests taken, never answered
    Exception,     // [address][function | 0x80][value] instead of the answer
    FlipByte,      // the last byte before the CRC inverted (the CRC no longer matches)
    WrongCrc,      // the CRC plus one
    CrcHighFirst,  // the CRC's two bytes swapped
    OtherAddress,  // the answer carries address + 1 (with a matching CRC)
    Short,         // the answer cut to value bytes (3 when value is 0)
    Over100,       // an answer of 120 bytes with a matching CRC and byte count
    Late,          // the answer leaves value x 10 ms late
  };
  using Bytes = std::vector<uint8_t>;

  explicit RtuLineSim(Config config);
  ~RtuLineSim();  // stops the thread, closes the pty, removes the mapping
  RtuLineSim(const RtuLineSim&) = delete;
  RtuLineSim& operator=(const RtuLineSim&) = delete;

  void AddDevice(uint8_t address, std::shared_ptr<Q7DeviceModel> model);
  bool Start();
  // Adapter out: the mapping goes and the master is closed (the open slave reads a hang-up).
  void PullOut();
  // Adapter back: a new pty mapped to the same COM number.
  bool PutBack();
  std::string SlavePath() const;

  void SetFault(uint8_t address, Fault fault, uint8_t value = 0);
  void ClearFaults();
  // The line's answers held back past their requester's time-out, whatever unit gives them
  // (late_answers.h); refusals are exception 6 of the unit that answers.
  LateAnswers& Late() { return lateAnswers_; }

  // RTU frame of address and PDU with its CRC.
  static Bytes Frame(uint8_t address, const Bytes& pdu);
  // Length of the request frame whose head is held: 0 more bytes needed, -1 unknown function.
  static int32_t RequestLength(const Bytes& held);

  // Whole requests (with a good CRC) taken for this address, as PDUs.
  std::vector<Bytes> Requests(uint8_t address) const;
  size_t GoodRequests() const { return goodRequests_.load(); }
  // Answer frames written to the line whole (the master can read them from then on).
  size_t AnswersSent() const { return answersSent_.load(); }
  // Bytes dropped while looking for a request (bad CRC): frames that interleaved would show here.
  size_t BadRequestBytes() const { return badBytes_.load(); }

 private:
  struct Device {
    std::shared_ptr<Q7DeviceModel> model;
    Fault fault = Fault::None;
    uint8_t value = 0;
    std::vector<Bytes> requests;
  };
  struct Due {
    int64_t atMs;
    Bytes bytes;
  };
  void Run();
  void TakeRequests(int fd);
  void Answer(int fd, const Bytes& frame);
  void WriteOut(int fd, const Bytes& bytes);
  // An answer frame to go out (from any thread), and the thread's writing of them.
  void SendLater(const Bytes& frame);
  void FlushLater(int fd);

  const Config config_;
  mutable std::mutex mutex_;
  std::map<uint8_t, Device> devices_;
  MappedPty pty_;  // under mutex_; the master used by the thread
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Bytes rx_;               // thread only
  std::vector<Due> late_;  // thread only
  std::atomic<size_t> goodRequests_{0};
  std::atomic<size_t> badBytes_{0};
  std::atomic<size_t> answersSent_{0};
  std::deque<Bytes> lateOut_;  // under mutex_: answers to go out, in their order
  // Last: it goes first, before what its held answers would use.
  LateAnswers lateAnswers_{[](const Bytes& frame) {
    return Frame(frame.empty() ? 0 : frame[0],
                 {static_cast<uint8_t>((frame.size() > 1 ? frame[1] : 0) | 0x80), 6});
  }};
};

}  // namespace devicesim
