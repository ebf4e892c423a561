// A D28 classic network unit on the loopback, over ClassicDeviceModel (D27 answers): requests on
// port P (the request bytes as they are, the command byte telling the length of its data), answers
// as [uint16 N][N bytes] with an exception as the one-byte answer [code]; the stream on P + 1 once
// the unit is started: [uint16 N][N bytes] frames of 48 samples (data, N = 202), a speed frame
// every fourth block and a temperature frame every sixteenth, and the message lists queued here.
//
//   auto model = std::make_shared<ClassicDeviceModel>(config);
//   D28UnitSim unit(model);
//   unit.Start();                       // listening on unit.port() and unit.port() + 1
//
// Block b (numbered from the start) carries samples 48b .. 48b + 47, sample k being the value
// SampleValue(k), and the tick count of the start plus b x 48 x AveragingFactor x 16,000.
// Faults: Drop (connections closed; the unit still listens), silence (the model's), raw bytes on
// the stream, the next answer replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "devicesim/classic_device_model.h"
#include "platform/net.h"
#include "platform/sync.h"

namespace devicesim {

class D28UnitSim {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit D28UnitSim(std::shared_ptr<ClassicDeviceModel> model);
  ~D28UnitSim();
  D28UnitSim(const D28UnitSim&) = delete;
  D28UnitSim& operator=(const D28UnitSim&) = delete;

  // Listens on two free consecutive loopback ports and serves; false when none were found.
  bool Start();
  uint16_t port() const { return port_; }

  void Drop();                            // closes both connections
  void DropData();                        // closes the data connection only
  void SendOnStream(const Bytes& bytes);  // raw bytes on the data connection
  void QueueMessageList(const Bytes& codes);
  void ReplaceNextAnswer(Bytes bytes);  // the next answer's bytes as they go on the wire
  // Streaming paused (nothing is sent; the blocks due are skipped, not made up later).
  void SetStreamPaused(bool paused) { streamPaused_ = paused; }

  static float SampleValue(uint64_t k) { return static_cast<float>(k % 1000) - 500.0f; }
  uint64_t BlocksSent() const { return blocks_.load(); }
  size_t Connections() const { return connections_.load(); }
  uint64_t StartTicks() const { return startTicks_.load(); }
  uint32_t AveragingFactor() const { return averaging_.load(); }

  // The data length a request of this command carries behind its command byte.
  static size_t RequestDataLength(uint8_t command);

 private:
  void ServeRequests();
  void ServeStream();
  bool WriteFrame(const Bytes& body);  // on the data connection, under dataLock_

  std::shared_ptr<ClassicDeviceModel> model_;
  uint16_t port_ = 0;
  platform::Socket listenR_;
  platform::Socket listenD_;
  platform::Event stop_{platform::Event::Mode::Manual};

  std::mutex requestLock_;
  platform::Socket conR_;
  std::optional<Bytes> replaceNext_;

  std::mutex dataLock_;
  platform::Socket conD_;
  Bytes pendingMessages_;

  std::atomic<bool> streamPaused_{false};
  std::atomic<uint64_t> blocks_{0};
  std::atomic<size_t> connections_{0};
  std::atomic<uint64_t> startTicks_{0};
  std::atomic<uint32_t> averaging_{1};
  std::thread requestThread_;
  std::thread streamThread_;
};

}  // namespace devicesim
