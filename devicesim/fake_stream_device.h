// A current-generation decoder without hardware: the register model of the device
// (devicesim/q7_device_model.h) behind a link that carries its answers and stream through the
// request/answer skeleton (TFakeStreamLink), and a decoder with its reading thread on top
// (TFakeStreamDecoder), so that the whole path block -> link -> reading thread -> data processing
// -> listeners and remote clients runs in tests and benchmarks. FakeStreamDevice is only the
// link's adapter over the model: it pumps the model's stream to the link, on the real clock or on a
// clock of its own that runs as fast as the link's reader takes the blocks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "decoders/potok_read_q7_base.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_stream_messages.h"
#include "links/link_base.h"
#include "platform/sync.h"

namespace devicesim {

// ---- The device ----------------------------------------------------------------------------------
// A one- or six-component device: a Q7DeviceModel with a generator thread that hands its stream to
// the link installed as the sink.
class FakeStreamDevice {
 public:
  struct Config {
    bool sixComponents = false;
    uint32_t averagingFactor = 1;  // holding register 1 of the model at the start
    uint32_t samplesPerBlock = 27;
    // Every how many data blocks a speed and a temperature message follow; 0: never.
    uint32_t auxEveryBlocks = 0;
    // Real time between two looks at the model's stream (its clock is the real one). 0: the model
    // runs on a clock of this device that steps one block at a time whenever the link's reader has
    // taken the blocks before (at most a few queued): 30 s of stream in far less real time, none
    // lost, the clock standing still while nothing streams.
    int32_t blockPauseMs = 1;
    // Sample k of component c (int16 mode).
    std::function<int16_t(uint64_t k, int c)> sample = [](uint64_t k, int c) {
      return static_cast<int16_t>((k * 7 + static_cast<uint64_t>(c) * 1000) % 2000);
    };
  };
  // Messages queued at the link before the own-clock generator waits.
  static constexpr size_t kMaxBacklog = 16;

  explicit FakeStreamDevice(Config config);
  ~FakeStreamDevice();  // stops the generator
  FakeStreamDevice(const FakeStreamDevice&) = delete;
  FakeStreamDevice& operator=(const FakeStreamDevice&) = delete;

  // Where the stream goes (the link that owner is) and how many messages wait there unread;
  // ClearSink detaches it only while that owner's sink is the one installed, so a link being
  // replaced cannot detach its successor. Once ClearSink has returned, the sink is not called any
  // more.
  void SetSink(const void* owner, std::function<void(Bytes)> sink, std::function<size_t()> backlog = {});
  void ClearSink(const void* owner);
  // One request (a MODBUS unit) to the model: its answer, or nothing when it does not answer.
  std::vector<Bytes> HandleRequest(std::span<const uint8_t> request);

  void SetTransducerOn(bool on) { model_.SetTransducerOn(on); }
  void SetServiceInfo(const ServiceInfoBytes& info) { model_.SetServiceInfo(info); }
  bool Streaming() const { return model_.Streaming(); }
  uint64_t BlocksSent() const { return blocksSent_.load(); }
  uint32_t ClockTicks() const { return model_.ClockTicks(); }
  // Stops the stream until the next coil 1 on.
  void StopStream() { model_.SetCoil(1, false); }
  Q7DeviceModel& Model() { return model_; }
  const Config& GetConfig() const { return config_; }

 private:
  static Q7DeviceModel::Config ModelConfig(const Config& config, std::atomic<int64_t>* ownClock);
  void GeneratorMain();
  // Own clock: true when the sink takes more (installed, little queued).
  bool SinkReady();

  const Config config_;
  std::atomic<int64_t> ownClockNs_{0};
  Q7DeviceModel model_;
  std::mutex sinkLock_;
  std::function<void(Bytes)> sink_;
  std::function<size_t()> backlog_;
  const void* sinkOwner_ = nullptr;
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
  // Messages received and not yet taken by a waiter (the device's back-pressure).
  size_t Backlog();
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
