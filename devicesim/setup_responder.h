// A serial decoder as Initiator meets it: a pty whose slave is mapped to a COM number (as
// SerialDeviceSim does), answering the set-up requests of one decoder type (the connection test,
// INIT_DEVICE and RUN_SBROS) only while the line matches the responder's own speed, parity and
// stop bits; at any other setting it hears noise and stays silent.
//
//   SetupResponder dev({.comNumber = 4, .code = 7, .address = 1, .line = {9600, 2, platform::kStopOne}});
//   dev.Start();
//   ... Initiator on COM4 ...
//   dev.PowerCycle();    // the parameters INIT_DEVICE gave take effect
//
// The line is read from the pty: the speed and CSTOPB through TCGETS2 on the master; the parity,
// which a pty always clears, from the settings last applied to the slave's path in this process
// (platform::LastAppliedSerialSettings). The test gets an error answer (first byte 0x80, then exception 1),
// or a normal answer (the request echoed) when asked. INIT_DEVICE is echoed and kept pending; it
// is applied by RUN_SBROS or PowerCycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devicesim {

class SetupResponder {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Line {
    uint32_t speed = 9600;
    uint8_t parity = 0;    // system code: 0 none, 1 odd, 2 even
    uint8_t stopBits = 0;  // platform::kStopOne or kStopTwo
    bool operator==(const Line&) const = default;
  };
  struct Config {
    int comNumber = 4;
    uint8_t code = 1;  // decoder type code: 1 D15, 8 D21, 7 D27, 9 D31, 11 D35
    uint8_t address = 1;
    Line line;
    bool normalTestAnswer = false;  // answer the test by echoing it instead of an error answer
  };
  enum class Fault : uint8_t {
    None,
    Silence,   // takes requests, sends nothing
    WrongCrc,  // the answer's CRC plus one
    One,       // answers cut to 1 or 2 bytes
    Two,
    EchoOffByOne,  // the INIT_DEVICE echo wrong in its last body byte
  };
  // A request as it reached the responder, and the line it found.
  struct Heard {
    Bytes bytes;
    Line line;
    bool matched = false;  // the line was the responder's own
  };

  explicit SetupResponder(Config config);
  ~SetupResponder();  // stops the thread, closes the master, removes the mapping
  SetupResponder(const SetupResponder&) = delete;
  SetupResponder& operator=(const SetupResponder&) = delete;

  bool Start();
  void SetFault(Fault fault);
  // Power off and on: a pending INIT_DEVICE takes effect.
  void PowerCycle();

  Line CurrentLine() const;
  uint8_t Address() const;
  bool Pending() const;  // an INIT_DEVICE waits for a reboot
  std::vector<Heard> HeardRequests() const;
  size_t RebootsReceived() const { return reboots_.load(); }
  std::string SlavePath() const { return slave_; }

 private:
  void Run();
  void Handle(const Bytes& burst);
  Line LineNow() const;
  void Send(Bytes frame);
  void Apply();  // under mutex_

  Config config_;
  int master_ = -1;
  int wakeFd_ = -1;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  Line line_;
  uint8_t address_;
  bool pending_ = false;
  Line pendingLine_;
  uint8_t pendingAddress_ = 0;
  Fault fault_ = Fault::None;
  std::vector<Heard> heard_;
  std::atomic<size_t> reboots_{0};
};

}  // namespace devicesim
