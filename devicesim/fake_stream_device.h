// A current-generation decoder without hardware: the stream message builders, a small register
// model of the device (FakeStreamDevice), a link that carries its answers and stream through the
// request/answer skeleton (TFakeStreamLink), and a decoder with its reading thread on top
// (TFakeStreamDecoder), so that the whole path block -> link -> reading thread -> data processing
// -> listeners and remote clients runs in tests and benchmarks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "decoders/potok_read_q7_base.h"
#include "links/link_base.h"
#include "platform/sync.h"

namespace devicesim {

using Bytes = std::vector<uint8_t>;

// ---- Stream messages as a link delivers them: [code][uint16 length L][L block bytes] -----------
Bytes StreamMessage(uint8_t code, std::span<const uint8_t> block);
Bytes DataMessage1(uint32_t ticks, uint8_t recordNumber, std::span<const int16_t> samples);
Bytes DataMessage1Float(uint32_t ticks, uint8_t recordNumber, std::span<const float> samples);
Bytes DataMessage6(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<int16_t, 6>> samples);
Bytes DataMessage6Float(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<float, 6>> samples);
Bytes SpeedMessage(uint32_t ticks, float speed, float power);
Bytes TemperatureMessage(uint32_t ticks, float temperature);
// count: the count field as written; by default codes.size().
Bytes MessageListMessage(uint32_t ticks, std::span<const int16_t> codes, std::optional<int16_t> count = {});

// Stream ticks (62,500 per second) of one base sample of 0.0002 s.
inline constexpr double kStreamTicksPerBaseSample = 12.5;

// ---- The device ----------------------------------------------------------------------------------
// Register model of a one- or six-component current-generation device. Requests are MODBUS units
// (function code first); the answers and the stream go to the sink the link installs.
//   holding 3..4  clock (uint32 stream ticks, written by preset multiple registers, function 16)
//   input 5       state: bit 0 transducer connected, bit 2 service information ready
//   coil 0        measuring, coil 1 streaming transfer
//   function 17   the 60-byte service information
// Anything else is answered by a MODBUS exception (code 1).
class FakeStreamDevice {
 public:
  struct Config {
    bool sixComponents = false;
    uint32_t averagingFactor = 1;
    uint32_t samplesPerBlock = 27;
    // Real time between two generated blocks; 0: as fast as the link takes them.
    int32_t blockPauseMs = 1;
    // Sample k of component c (int16 mode).
    std::function<int16_t(uint64_t k, int c)> sample = [](uint64_t k, int c) {
      return static_cast<int16_t>((k * 7 + static_cast<uint64_t>(c) * 1000) % 2000);
    };
  };

  explicit FakeStreamDevice(Config config);
  ~FakeStreamDevice();  // stops the generator
  FakeStreamDevice(const FakeStreamDevice&) = delete;
  FakeStreamDevice& operator=(const FakeStreamDevice&) = delete;

  // Where the stream goes (the link that owner is); ClearSink detaches it only while that owner's
  // sink is the one installed, so a link being replaced cannot detach its successor. Once
  // ClearSink has returned, the sink is not called any more.
  void SetSink(const void* owner, std::function<void(Bytes)> sink);
  void ClearSink(const void* owner);
  // One request: the answer, or nothing when the device does not answer.
  std::vector<Bytes> HandleRequest(std::span<const uint8_t> request);

  void SetTransducerOn(bool on);
  void SetServiceInfo(const ServiceInfoBytes& info);
  bool Streaming() const { return streaming_.load(); }
  uint64_t BlocksSent() const { return blocksSent_.load(); }
  uint32_t ClockTicks() const;
  // Stops the generator until the next coil 1 on.
  void StopStream();

 private:
  void GeneratorMain();
  Bytes NextBlockLocked();

  const Config config_;
  mutable std::mutex mutex_;
  std::function<void(Bytes)> sink_;
  const void* sinkOwner_ = nullptr;
  std::atomic<bool> transducerOn_{true};
  ServiceInfoBytes serviceInfo_{};
  uint32_t clockBase_ = 0;  // ticks written by the last clock setting
  uint64_t samplesSent_ = 0;
  uint8_t recordNumber_ = 0;
  std::atomic<bool> streaming_{false};
  std::atomic<uint64_t> blocksSent_{0};

  std::mutex generatorLock_;
  std::condition_variable generatorWake_;
  bool generatorStop_ = false;
  std::thread generator_;
};

// ---- The link ------------------------------------------------------------------------------------
// Carries requests to the device and its answers and stream back through TLinkBase, on a reader
// thread of its own like every real link.
class TFakeStreamLink : public TLinkBase {
 public:
  TFakeStreamLink(FakeStreamDevice& device, int32_t nKan, uint8_t logFlag);
  ~TFakeStreamLink() override;  // Close

  // Puts a message into the input as if the device had sent it.
  void Inject(Bytes message);
  // The device is gone: the reader ends and releases every waiter with 1.
  void Unplug();
  int32_t Close() override;

 protected:
  int32_t WriteRequest(const uint8_t* request, int32_t length) override;
  int32_t RequestWaitMs() const override { return 5000; }
  int32_t ReaderRun() override;

 private:
  FakeStreamDevice& device_;
  std::mutex inputLock_;
  std::deque<Bytes> input_;
  platform::Event inputReady_{platform::Event::Mode::Auto};
  std::atomic<bool> unplugged_{false};
};

// ---- The decoder ---------------------------------------------------------------------------------
class TFakeStreamDecoder;

class TFakePotokRead : public TPotokReadQ7Base {
 public:
  TFakePotokRead(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan);

 protected:
  int32_t WaitAdapter() override;
  int32_t StartDevice() override;
  int32_t WaitTransducerOn() override;
  int32_t WaitServiceInformation() override;
  int32_t StartStreaming() override;
  std::shared_ptr<TLinkBase> Link() override;
  TDataProcessing* Processing() override;

 private:
  TFakeStreamDecoder& decoder();
};

// A current-generation decoder over TFakeStreamLink: 62,500-tick clock, MODBUS requests, a
// one- or six-component data processing made in the second construction phase.
class TFakeStreamDecoder : public TDecoder {
 public:
  TFakeStreamDecoder(uint32_t nKan, uint8_t logFlag, DecoderParams* params, FakeStreamDevice& device,
                     bool sixComponents);
  ~TFakeStreamDecoder() override;  // Close

  void CompleteConstruction() override;
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t Close() override;
  int32_t SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) override;
  int32_t SetDecoderCurrentTime(double seconds) override;
  double StreamTicksToSeconds(uint64_t ticks) override;
  uint64_t SecondsToStreamTicks(double seconds) override;
  void ClearExchangeBuffers() override;
  uint16_t GetHoldingRegisterAddress(int32_t index) override;

  // The adapter appears (a new link) or goes away (its link reports 1 and is dropped).
  void PlugIn();
  void Unplug();

  std::shared_ptr<TFakeStreamLink> CurrentLink();
  TDataProcessing* Processing() { return processing_.get(); }
  TFakePotokRead* Thread() { return thread_.get(); }
  platform::Event& ConnectionEvent() { return connectionEvent_; }
  FakeStreamDevice& Device() { return device_; }
  // Sends a MODBUS unit; 0 or a completion code.
  int32_t Command(std::span<const uint8_t> request, std::span<uint8_t> answer, int32_t& answerLength);

 private:
  FakeStreamDevice& device_;
  const bool sixComponents_;
  std::unique_ptr<TDataProcessing> processing_;
  std::mutex linkLock_;
  std::shared_ptr<TFakeStreamLink> link_;
  std::unique_ptr<TFakePotokRead> thread_;
  platform::Event connectionEvent_{platform::Event::Mode::Auto};
};

}  // namespace devicesim
