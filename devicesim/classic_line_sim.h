// The classic units on a pty whose slave is mapped to "COMn" under Software\Kadren\Ports (so
// SerialPort::OpenCom opens it like a USB-serial adapter):
//   ClassicLineSim: an RS-485 line of classic units by address (D15, D27; or one D21 at address 1),
//     speaking [address][command][n][data][CRC-16/MODBUS low, high]; an exception answer is
//     [address][command | 0x80][1][error][CRC]. Addresses without a unit stay silent.
//   D11StreamSim: a D11 writing its frame stream, paced to a byte rate (10,470 bytes/s is the real
//     unit at 115,200 baud 8O1) or as fast as the pty takes it, with stalls and garbage between
//     frames.
//
//   auto unit = std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{});
//   ClassicLineSim line({.comNumber = 6});
//   line.AddDevice(3, unit);
//   line.Start();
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

#include "devicesim/classic_device_model.h"
#include "devicesim/late_answers.h"
#include "devicesim/mapped_pty.h"

namespace devicesim {

class ClassicLineSim {
 public:
  struct Config {
    int comNumber = 6;
    uint32_t pacedBaud = 0;  // answers take their time on the wire (10 bits a byte); 0: at once
  };
  enum class Fault : uint8_t {
    None,
    WrongCrc,      // the CRC plus one
    CrcSwapped,    // the CRC's two bytes high first
    OtherAddress,  // the answer carries address + 1 (with a matching CRC)
  };
  using Bytes = std::vector<uint8_t>;

  explicit ClassicLineSim(Config config);
  ~ClassicLineSim();  // stops the thread, closes the pty, removes the mapping
  ClassicLineSim(const ClassicLineSim&) = delete;
  ClassicLineSim& operator=(const ClassicLineSim&) = delete;

  void AddDevice(uint8_t address, std::shared_ptr<ClassicDeviceModel> unit);
  bool Start();
  // The line's adapter pulled out (the mapping goes, the open port reads a hang-up) and put back (a
  // new pty under the same COM number); PutBack is false when no pty can be made.
  void PullOut();
  bool PutBack();
  std::string SlavePath() const;
  // Per address, until cleared.
  void SetFault(uint8_t address, Fault fault);
  // The line's answers held back past their requester's time-out, whatever unit gives them
  // (late_answers.h); refusals are the exception answer with error 6.
  LateAnswers& Late() { return lateAnswers_; }

  static Bytes Frame(uint8_t address, uint8_t command, const Bytes& data);
  static Bytes ExceptionFrame(uint8_t address, uint8_t command, uint8_t error);

  // Whole request frames (good CRC) taken for an address, and the answer frames sent, as on the wire.
  std::vector<Bytes> RequestFrames(uint8_t address) const;
  std::vector<Bytes> AnswerFrames(uint8_t address) const;
  size_t BadRequestBytes() const { return badBytes_.load(); }

 private:
  struct Unit {
    std::shared_ptr<ClassicDeviceModel> model;
    Fault fault = Fault::None;
    std::vector<Bytes> requests;
    std::vector<Bytes> answers;
  };
  void Run();
  void TakeRequests(int fd);
  void Serve(int fd, const Bytes& request);
  // Writes the answers handed over, in their order (thread only), and one frame.
  void FlushAnswers(int fd);
  void WriteFrame(int fd, const Bytes& frame);

  const Config config_;
  mutable std::mutex mutex_;
  std::map<uint8_t, Unit> units_;
  PullablePty line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Bytes rx_;  // thread only
  std::atomic<size_t> badBytes_{0};
  std::deque<Bytes> out_;  // under mutex_: answer frames to go out, in their order
  // Last: it goes first, before what its held answers would use.
  LateAnswers lateAnswers_{[](const Bytes& frame) {
    return ExceptionFrame(frame.empty() ? 0 : frame[0], frame.size() > 1 ? (frame[1] & 0x7F) : 0, 6);
  }};
};

class D11StreamSim {
 public:
  struct Config {
    int comNumber = 7;
    uint32_t bytesPerSecond = 10470;  // 0: as fast as the pty takes it
  };
  using Bytes = std::vector<uint8_t>;

  D11StreamSim(std::shared_ptr<ClassicDeviceModel> unit, Config config);
  ~D11StreamSim();
  D11StreamSim(const D11StreamSim&) = delete;
  D11StreamSim& operator=(const D11StreamSim&) = delete;

  // Makes the pty, maps it and starts writing once the port is opened.
  bool Start();
  // While stalled nothing is sent (the unit keeps its place in the stream).
  void SetStalled(bool stalled);
  // Adapter pulled out: the mapping goes and the thread closes the master (the open slave reads a
  // hang-up). Put back: a new pty mapped to the same COM number (the stream goes on where it was);
  // false when none can be made.
  void PullOut();
  bool PutBack();
  // Bytes sent between two frames, once.
  void InjectGarbage(Bytes bytes);
  uint64_t FramesSent() const { return framesSent_.load(); }
  uint64_t BytesSent() const { return bytesSent_.load(); }

 private:
  void Run();
  // Writes all bytes unless stopped or the port is closed; false then.
  bool WriteAll(int fd, const uint8_t* data, size_t size);

  std::shared_ptr<ClassicDeviceModel> unit_;
  const Config config_;
  PullablePty line_;
  std::mutex mutex_;
  Bytes garbage_;  // under mutex_
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<uint64_t> framesSent_{0};
  std::atomic<uint64_t> bytesSent_{0};
};

}  // namespace devicesim
