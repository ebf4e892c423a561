// Register model of a current-generation (Q7) decoder, free of any transport: one MODBUS protocol
// data unit in, its answer out (HandlePdu), and the measurement stream as the link splits it into
// messages (ProduceStream). Every simulator of the family is a thin adapter around it: the USB
// device's firmware (devicesim/q7_usb_firmware.h) and the stream-device link of the tests
// (devicesim/fake_stream_device.h); the serial, MODBUS TCP, CAN and Wi-Fi ones extend this model
// rather than keeping registers of their own.
//
//   holding 0       status word (bit 0 the device measures by itself, bit 3 float mode)
//   holding 1, 2    AveragingFactor, SpeedMeasurementPeriod
//   holding 3, 4    clock: 32-bit count of 62,500 ticks per second, running; written by function 16
//   holding 5, 6    MinimumSpeed, filter index; holding 22 RollerDiameter
//   input 1         MomentExp;  input 5 state (bit 0 transducer on, bit 2 service information ready)
//   input 6..16     message count and up to 10 messages (a read of register 6 takes them)
//   input 17        firmware version;  input 22 detailed type
//   coils           0 measuring, 1 streaming, 2 external speed sensor, 3 float mode, 5 computer link
//   17              REPORT_SLAVE_ID: the 60 bytes of service information (exception 6 until ready)
//   20, 21          file records (21 keeps each written record: WrittenFileRecord);  65 writes the service
//                   information;  101 restarts (coils off, stream off)
// The six-component row (Config::SixComponent, the D38 line and the six-component indicators) keeps
// the holding registers above and moves the input registers: 0..5 the six values, 6..11 their
// moment exponents, 12 speed, 13 its exponent, 14 temperature, 15 state, 16..26 message count
// and messages, 27 firmware version, 32 detailed type; its stream blocks carry six components at
// AveragingFactor x 0.0004 s a sample, and its service information is the six-component block of
// the first or second layout.
// Anything else is answered by a MODBUS exception. Register words travel little-endian unless the
// model is made with big-endian words (the RS-485 and Ethernet families).
//
// Stream: once streaming (coil 1), measuring (coil 0 or status bit 0) and the transducer on, data
// blocks of one or six components (devicesim/q7_stream_messages.h) at AveragingFactor x 0.0002 s a
// sample; each block carries the clock count at its first sample (the clock as last set, so a
// setting during the stream moves the following blocks; the 32-bit count wraps).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decoders/service_info.h"
#include "devicesim/q7_stream_messages.h"

namespace devicesim {

class Q7DeviceModel {
 public:
  // S66WG: the Wi-Fi transducer's map: the six-component inputs moved (state 18, messages 19..29,
  // version 30, detailed type 31) and the clock in holding registers 8 and 9.
  enum class Layout : uint8_t { Q7, SixComponent, S66WG };
  struct Config {
    Layout layout = Layout::Q7;  // where the input registers sit
    bool bigEndianWords = false;
    uint16_t statusWord = 0;
    int16_t momentExp = -2;
    std::array<int16_t, 6> momentExps{-2, -2, -2, -3, -3, -3};  // six-component layout
    int64_t baseSampleNs = 200'000;                             // one sample before averaging
    uint16_t firmwareVersion = 35;
    uint16_t typeDetail = 0;
    bool sixComponents = false;     // data blocks of six components (the six-component layout)
    uint32_t samplesPerBlock = 27;  // D34
    // When not 0, a block holds samplesPerFactor / AveragingFactor samples instead (at least 1,
    // half in float mode): 240 is what a D31 sends (Q7DeviceModel::D31).
    uint32_t samplesPerFactor = 0;
    // The value registers follow a moving signal (MovingValue) instead of staying at what was
    // written: the torque (or the six values) and the speed; their exponents and the temperature
    // keep theirs. Off, they read 0 unless set.
    bool movingValues = false;
    // Every how many data blocks a speed and a temperature message follow; 0: never.
    uint32_t auxEveryBlocks = 0;
    uint32_t maxBlocksPerCall = 64;  // blocks due beyond this are skipped (the device's buffer loss)
    ServiceInfoBytes serviceInfo = DefaultServiceInfo();
    // Sample k of component c of the stream (int16 mode; float mode sends the same value as
    // float32).
    std::function<int16_t(uint64_t k, int c)> sample = [](uint64_t k, int c) {
      return static_cast<int16_t>(static_cast<int64_t>((k * 37 + static_cast<uint64_t>(c) * 1000) % 4001) -
                                  2000);
    };
    // Monotonic nanoseconds; the model's clock and stream run on it.
    std::function<int64_t()> nowNs;
  };
  // What a request is given instead of its regular answer.
  enum class Fault : uint8_t { None, NoAnswer, Exception, Short };

  static ServiceInfoBytes DefaultServiceInfo();
  // A six-component block of layout version 1 (32 meaningful bytes, temperature code 140 = 20
  // degrees at byte 25) or 2 (45 bytes, code 160 = 30 degrees at byte 37); byte 3 holds 100 in
  // both and the bytes past the meaningful ones are 0.
  static ServiceInfoBytes SixComponentServiceInfo(int version);
  // The six-component row: that layout, six-component blocks of 41 samples at 0.0004 s, the
  // service information of the version.
  static Config SixComponent(int serviceInfoVersion, bool bigEndianWords = false);
  // The D31 row: blocks of 240 / AveragingFactor samples.
  static Config D31();
  // What the value registers read with Config::movingValues at t seconds of the model's clock:
  // component c (0..5) is 1000 sin(2 pi t / 10 s + c pi / 3) plus the sample counter's phase
  // (the sample index modulo 8 at the running factor, a ripple of at most 7); the speed is 1500 +
  // 100 sin(2 pi t / 10 s).
  static int16_t MovingValue(double seconds, uint64_t sampleIndex, int component);
  static uint16_t MovingSpeed(double seconds);
  // The Wi-Fi transducer's row: the S66WG map, six components at AveragingFactor x 0.0002 s, the
  // first six-component service-information layout.
  static Config S66WG();

  explicit Q7DeviceModel(Config config);
  Q7DeviceModel(const Q7DeviceModel&) = delete;
  Q7DeviceModel& operator=(const Q7DeviceModel&) = delete;

  // One request (trailing bytes behind the unit are ignored); the answer, empty for none.
  std::vector<uint8_t> HandlePdu(std::span<const uint8_t> pdu);
  // Length of the request PDU at the head of held bytes, as the links that carry no length of
  // their own cut it: 0 while more bytes are needed, -1 for an unknown function code.
  static int32_t RequestPduLength(std::span<const uint8_t> held);
  // Stream messages ([code][uint16 length][block]) due by now, oldest first.
  std::vector<std::vector<uint8_t>> ProduceStream();

  // ---- Test controls -----------------------------------------------------------------------------
  // Exception: value is the exception code; Short: the answer is cut to value bytes.
  void SetFault(uint8_t function, Fault fault, uint8_t value = 0);
  // Also ends a spell.
  void ClearFaults();
  // A spell of one function, the way a device busy with something else stops answering for a
  // while: from the first request of `function` on, for lengthNs of the model's clock (nowNs), that
  // function gets `fault` (NoAnswer, or Exception with value its code), then it is answered again.
  // One spell at a time; a new one replaces the one before.
  void SetSpell(uint8_t function, Fault fault, uint8_t value, int64_t lengthNs);
  // Called once, without the model's lock and before that answer leaves, when the spell's function
  // is answered for the first time after its spell.
  void SetAnsweredAgainObserver(std::function<void()> observer);
  // The spell's first request has come; the spell is over and its function has been answered again.
  bool SpellBegun() const;
  bool AnsweredAgain() const;
  void SetTransducerOn(bool on);
  void SetServiceInfoReady(bool ready);
  void SetServiceInfo(const ServiceInfoBytes& info);
  // Changes each block written by function 65 before it is kept (a transducer that stores a byte
  // wrongly); called under the model's lock, so it must not call the model.
  void SetServiceInfoWriteFilter(std::function<void(ServiceInfoBytes&)> filter);
  // A coil as the device's own panel would switch it (not logged as a request).
  void SetCoil(uint16_t coil, bool on);
  void PushMessage(int16_t code);
  void SetHoldingRegister(uint16_t address, uint16_t value);
  // A device whose averaging factor is set on the device itself: holding register 1 holds factor
  // and a request that writes it is answered as usual but leaves it (0: writes take again).
  void PinAveragingFactor(uint16_t factor);
  // Samples of a data block from now on: a fixed count (27 a D34's), or perFactor / AveragingFactor.
  void SetSamplesPerBlock(uint32_t samples);
  void SetSamplesPerFactor(uint32_t perFactor);
  // Samples of the next data block (the stream's form and factor as they are now).
  uint32_t SamplesPerBlock() const;
  void SetInputRegister(uint16_t address, uint16_t value);
  // The bytes READ_FILE_RECORD returns for a file (at most kMaxFileBytes are kept).
  void SetFile(uint8_t file, std::vector<uint8_t> bytes);
  // Called (without the model's lock) for every data block made: its tick count and when it was made.
  void SetBlockObserver(std::function<void(uint32_t ticks, int64_t madeNs)> observer);

  // ---- Observations ------------------------------------------------------------------------------
  uint16_t HoldingRegister(uint16_t address) const;
  uint16_t InputRegister(uint16_t address) const;
  bool Coil(uint16_t coil) const;
  bool Streaming() const;
  uint32_t ClockTicks() const;
  ServiceInfoBytes ServiceInfo() const;
  // The data of the last WRITE_FILE_RECORD to that file and record (empty when none came).
  std::vector<uint8_t> WrittenFileRecord(uint16_t file, uint16_t record) const;
  std::vector<std::vector<uint8_t>> Requests() const;
  void ClearRequests();
  size_t RequestCount(uint8_t function) const;
  uint64_t BlocksMade() const;
  int16_t Sample(uint64_t k, int c = 0) const { return config_.sample(k, c); }
  // When (nowNs) the next data block of the running stream is due; 0 while not streaming. A
  // simulator on its own time base advances its clock to it to have the next block made.
  int64_t NextBlockDueNs() const;
  // One sample period of the stream (the base period times the averaging factor).
  int64_t SamplePeriodNs() const;
  // Index of the first sample of the stream's current run (samples are numbered from 0 for the life
  // of the model).
  uint64_t SamplesMade() const;

  static constexpr size_t kHoldingCount = 64;
  static constexpr size_t kInputCount = 64;
  static constexpr size_t kCoilCount = 16;
  static constexpr size_t kMaxFileBytes = 240;

 private:
  struct FaultRule {
    Fault fault = Fault::None;
    uint8_t value = 0;
  };

  int64_t Now() const;
  uint32_t ClockAtLocked(int64_t ns) const;
  // The clock count at ns, also before the last setting (the count runs back from it, modulo 2^32).
  uint32_t TicksAtLocked(int64_t ns) const;
  int64_t SamplePeriodNsLocked() const;
  uint32_t SamplesPerBlockLocked() const;
  uint16_t ToWire(uint16_t v) const;
  uint16_t WordAt(std::span<const uint8_t> pdu, size_t offset) const;
  void PutWord(std::vector<uint8_t>& out, uint16_t v) const;
  std::vector<uint8_t> AnswerLocked(std::span<const uint8_t> pdu);
  // The rule for a request of function now: the spell's while it lasts, else the fault's (if any).
  // answeredAgain: this request is the first its spell's function answers after it.
  std::optional<FaultRule> RuleLocked(uint8_t function, bool& answeredAgain);
  std::vector<uint8_t> ReadRegistersLocked(std::span<const uint8_t> pdu, bool input);
  void UpdateStreamLocked();
  bool StreamWantedLocked() const;
  void KeepPinnedFactorLocked();
  // The input registers Config::movingValues sets at ns (the others empty).
  std::array<std::optional<uint16_t>, kInputCount> MovingInputsLocked(int64_t ns) const;

  // Input registers of the layout.
  struct InputMap {
    uint16_t state;
    uint16_t messages;
    uint16_t version;
    uint16_t typeDetail;
  };
  static InputMap InputMapOf(Layout layout);
  static uint16_t ClockRegisterOf(Layout layout) { return layout == Layout::S66WG ? 8 : 3; }

  const Config config_;
  const InputMap in_;
  const uint16_t clockRegister_;
  mutable std::mutex mutex_;
  std::array<uint16_t, kHoldingCount> holding_{};
  std::array<uint16_t, kInputCount> input_{};
  std::array<bool, kCoilCount> coils_{};
  std::map<uint8_t, FaultRule> faults_;
  struct Spell {
    uint8_t function = 0;
    FaultRule rule;
    int64_t lengthNs = 0;
    int64_t beganNs = -1;  // -1 until its first request
    bool over = false;
  };
  std::optional<Spell> spell_;
  std::function<void()> answeredAgain_;
  ServiceInfoBytes serviceInfo_{};
  bool serviceInfoReady_ = true;
  std::vector<int16_t> messages_;
  std::map<uint8_t, std::vector<uint8_t>> files_;
  std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> written_;  // file, record
  uint32_t clockBase_ = 0;
  int64_t clockSetNs_ = 0;
  std::vector<std::vector<uint8_t>> requests_;

  bool streaming_ = false;
  int64_t streamStartNs_ = 0;
  uint64_t runSamples_ = 0;   // samples of the current run sent
  uint64_t sampleIndex_ = 0;  // samples sent in the model's life
  uint64_t blocksMade_ = 0;
  uint8_t recordNumber_ = 0;
  std::function<void(uint32_t, int64_t)> observer_;
  std::function<void(ServiceInfoBytes&)> writeFilter_;
  uint32_t samplesPerBlock_ = 27;
  uint32_t samplesPerFactor_ = 0;
  uint16_t pinnedFactor_ = 0;
};

}  // namespace devicesim
