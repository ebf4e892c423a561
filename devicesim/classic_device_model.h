// A classic decoder unit without its transport: what a D15, D27 or D21 answers to each request of
// the classic command set, and the byte stream of a D11. The RS-485 line simulator
// (classic_line_sim.h) and the D11 stream writer (d11_stream_sim.h) put it on a pty; the USB and
// network simulators of the classic families can serve it as well.
//
// The unit has a clock (80 MHz ticks, running with the steady clock from the last setting), is
// started and stopped, has a transducer that can be switched off, the transducer's service
// information, a message list, and complex blocks numbered from 0 so a test can tell which blocks
// arrived: block k has base value k, temperature 20 + k % 10, speed 1000 + k, power 2k.
// Exceptions: D15 answers 1 for an unknown command, 3 for GET_ID without a transducer and 6 for
// READ_COMPLEX before the start; D27 answers an unknown command with the status byte 101 and
// reports 101 (not started), 102 (no transducer) and 103 (no messages / no data) as exceptions.
// Any answer can be replaced by an exception or by silence through the fault switches.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "decoders/classic/d11_stream.h"
#include "decoders/service_info.h"

namespace devicesim {

class ClassicDeviceModel {
 public:
  enum class Family : uint8_t { D15, D27 };  // a D21 answers as a D27
  struct Config {
    Family family = Family::D27;
    // Service information; the default is a torque transducer 02 77 01 at 40 degrees.
    std::optional<ServiceInfoBytes> serviceInfo;
    bool reportIdOnStart = true;
    bool clockRuns = true;  // false: the clock keeps the value it was last set to  // D27: a start queues
                            // message 2 while the transducer is on
    // D11 stream: the transducer code and temperature code of the serial channel, and a rising
    // mark every markPeriod samples (0: no marks), at the samples k with (k + markPhase) a multiple
    // of markPeriod; the mark stays set for the first half of each period.
    uint16_t d11Code = 12345;
    uint8_t d11TemperatureCode = 150;
    uint32_t d11MarkPeriod = 0;
    uint32_t d11MarkPhase = 0;
  };
  struct Answer {
    enum class Kind : uint8_t { Data, Exception, Silent } kind = Kind::Data;
    uint8_t error = 0;
    std::vector<uint8_t> data;
  };
  struct Request {
    uint8_t command = 0;
    std::vector<uint8_t> data;
    int64_t atUs = 0;  // steady clock, microseconds
  };

  // Exception codes of the D27 family.
  static constexpr uint8_t kNotStarted = 101;
  static constexpr uint8_t kNoTransducer = 102;
  static constexpr uint8_t kNoData = 103;

  explicit ClassicDeviceModel(Config config);

  // The answer to one request (command and its data).
  Answer Handle(uint8_t command, std::span<const uint8_t> data);

  // ---- State and fault switches (any thread) ---------------------------------------------------------
  uint64_t Ticks() const;
  void SetClock(uint64_t ticks);
  bool Started() const;
  void SetTransducerOn(bool on);
  void QueueMessages(std::span<const uint8_t> codes);
  // The next request of this command is answered with this exception code (once).
  void FailNext(uint8_t command, uint8_t error);
  // Requests are taken but never answered.
  void SetSilent(bool silent);
  bool Silent() const { return silent_.load(); }

  // ---- Observations ---------------------------------------------------------------------------------
  std::vector<Request> Requests() const;
  size_t RequestCount(uint8_t command) const;
  uint64_t ComplexServed() const { return complexServed_.load(); }
  std::optional<std::vector<uint8_t>> LastStartBlock() const;

  static float ComplexBase(uint64_t k) { return static_cast<float>(k); }
  static float ComplexTemperature(uint64_t k) { return 20.0f + static_cast<float>(k % 10); }
  static float ComplexSpeed(uint64_t k) { return 1000.0f + static_cast<float>(k); }
  static float ComplexPower(uint64_t k) { return 2.0f * static_cast<float>(k); }
  static ServiceInfoBytes DefaultServiceInfo();

  // ---- D11 stream -----------------------------------------------------------------------------------
  // The next count frames of the stream (frame f carries samples 2f and 2f + 1 and bit f of the
  // serial channel).
  std::vector<uint8_t> D11Frames(size_t count);
  // Sample k: (k mod 8000) - 4000.
  static int16_t D11Value(uint64_t k) { return static_cast<int16_t>(static_cast<int64_t>(k % 8000) - 4000); }
  bool D11Mark(uint64_t k) const;
  uint64_t D11FramesMade() const { return d11Frames_.load(); }

  // ---- D14 and D24 streams --------------------------------------------------------------------------
  // The next count D14 blocks (64 bytes each; the old form with 5-byte samples and a 32-bit time
  // count of ticks / 2,461): sample k is D11Value(k) with the mark of D11Mark(k); the serial bits
  // repeat the service information behind 100 zeros (580 bits a reception); block b starts at
  // b x 192,000 ticks.
  static constexpr size_t kD14SerialZeros = 100;
  std::vector<uint8_t> D14Blocks(size_t count, bool oldForm);
  // The next count D24 records: data blocks (samples D11Value(k) as floats, block numbers modulo
  // 256, 192,000 ticks apart), each followed by a speed record (speed 1000 + block, power 2 x block)
  // every fourth block and a temperature record (25.5) every sixteenth.
  std::vector<uint8_t> D24Records(size_t dataBlocks);
  uint64_t D14BlocksMade() const { return d14Blocks_.load(); }
  uint64_t D24BlocksMade() const { return d24Blocks_.load(); }
  // Switches of the D14 stream: from the next reception on the serial channel carries this byte at
  // index instead of the transducer's; the block times jump by ticks (negative: back).
  void SetD14ServiceInfoByte(size_t index, uint8_t value);
  void JumpD14Time(int64_t ticks);

 private:
  Answer Exception(uint8_t error) const { return Answer{Answer::Kind::Exception, error, {}}; }
  Answer Status(uint8_t status) const { return Answer{Answer::Kind::Data, 0, {status}}; }
  std::vector<uint8_t> TimeHead(uint8_t first) const;  // [first][ticks]
  uint64_t TicksLocked() const;

  const Config config_;
  const ServiceInfoBytes serviceInfo_;
  mutable std::mutex lock_;
  uint64_t clockTicks_ = 0;  // at clockSetUs_
  int64_t clockSetUs_ = 0;
  bool started_ = false;
  bool transducerOn_ = true;
  std::vector<uint8_t> messages_;
  std::map<uint8_t, uint8_t> failNext_;
  std::vector<Request> requests_;
  std::optional<std::vector<uint8_t>> startBlock_;
  uint64_t complexIndex_ = 0;
  std::atomic<bool> silent_{false};
  std::atomic<uint64_t> complexServed_{0};
  std::atomic<uint64_t> d11Frames_{0};
  std::atomic<uint64_t> d14Blocks_{0};
  std::atomic<uint64_t> d24Blocks_{0};
  ServiceInfoBytes d14Info_{};  // under lock_: what the D14 serial channel carries
  int64_t d14TimeShift_ = 0;    // under lock_
};

// Microseconds of the steady clock.
int64_t SteadyMicros();

}  // namespace devicesim
