// TDecoderREMOTE (type 3): a channel that another instance serves. Requests go to the serving
// instance through a TCConnector; the packets it pushes become listener calls on the reading thread
// TPotokRead_REMOTE, which also connects (a fresh connector per attempt), keeps the clock offset
// to the server and notices a lost server (messages 29 and 30, once per change).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "decoders/potok_read_push.h"
#include "foundation/long_queue.h"

class TCConnector;

// Room of the remote decoder's answers (the longest it asks for is the 60-byte service
// information).
inline constexpr size_t kRemoteLocalAnswerSize = 102;
inline constexpr int32_t kRemoteDataQueueBuffer = 5120;
// Asks a served channel (ServerAddress, ServerBasePortNumber + ServerChannelNumber) which decoder
// serves it: a connector of its own, GET_DECODER_DIFFERENCES, closed again. 0 with the served
// DecoderKind; otherwise the failure (9 unreachable, 10/11 link, 4 no differences). Takes at most
// remoteClientOpenMs + remoteAnswerMs.
int32_t ProbeServedDecoderKind(const std::string& serverAddress, uint32_t serverBasePortNumber,
                               uint8_t serverChannelNumber, uint8_t debugFlag, uint32_t& kind);

class TDecoderREMOTE : public TDecoder {
 public:
  TDecoderREMOTE(uint32_t nKan, uint8_t serverChannelNumber, uint32_t serverBasePortNumber,
                 const std::string& serverAddress, uint8_t debugFlag, DecoderParams* params);
  ~TDecoderREMOTE() override;

  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open_Short() override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  int32_t Close_Short() override;
  int32_t Close() override;
  int32_t GetDecoderCurrentTime(double& seconds) override;
  int32_t SetDecoderCurrentTime(double seconds) override;
  int32_t TestingTransducerAccess(double& time) override;
  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& requestLength) override;
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;

  // A fresh connector to the served channel, opened, with OPEN_REMOTE_DECODER sent: 0; 9 when it
  // cannot be opened, 3 when the server refuses the request (the connector is released in both).
  int32_t OpenSockets();
  // CLOSE_REMOTE_DECODER (not to 127.0.0.1), then the connector is closed and forgotten.
  void CloseSockets();
  // GET_DECODER_DIFFERENCES of the served decoder, kept as well.
  int32_t GetServerDecoderDifferences(DecoderDifferences& out);

  // ---- For the reading thread ------------------------------------------------------------------
  int32_t TakeRecord(LongRecord& out, int32_t waitMs);
  // Records waiting in the data queue.
  int32_t QueuedRecords();
  double OffsetSeconds() const { return RemoteTimeOffset.load(); }
  int64_t OffsetTicks() const { return offsetTicks_.load(); }
  // The record count of the last data packet (64 before any).
  void SetPacketRecords(uint32_t n) { packetRecords_ = n; }
  // The period in ticks a packet without a usable one before it is timed with: the server's
  // averaging factor times its base sample period, as GET_DECODER_DIFFERENCES last gave them.
  double FallbackTicks() const { return fallbackTicks_.load(); }
  // The served decoder's type: 3 until GET_DECODER_DIFFERENCES has answered.
  uint32_t ServedKind() const { return servedKind_.load(); }
  // The server's speed-measurement period and averaging factor as last reported.
  uint32_t ServerSpeedPeriod() const { return serverSpeedPeriod_.load(); }
  // Connectors made so far (each attempt makes one).
  uint32_t ConnectorsMade() const { return connectorsMade_.load(); }
  bool HasConnector() const;
  // Interrupts the connector in use (its waits end), as Close does before stopping the thread.
  void InterruptConnector();

  const std::string ServerAddress;
  const uint32_t ServerBasePortNumber;
  const uint8_t ServerChannelNumber;

 private:
  // The frame handler of the connector: each frame becomes one record of the data queue.
  void QueueFrame(const uint8_t* bytes, int32_t count);
  // Empties the data queue (a new connector: frames of the one before say nothing about it).
  void ClearDataQueue();
  void ReleaseConnector(bool sayGoodbye);
  // Stops and joins the reading thread: its queue stopped and the connector interrupted first.
  void StopThread();
  // GET_CURRENT_TIME of the server in seconds.
  int32_t ServerClock(double& seconds);
  void RemoteLog(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  mutable std::mutex connectorLock_;
  std::shared_ptr<TCConnector> connector_;
  TPushQueue queue_;
  std::unique_ptr<TPotokReadBASE> thread_;
  std::mutex differencesLock_;
  DecoderDifferences serverDifferences_{};
  std::atomic<uint32_t> servedKind_{kTypeRemote};
  std::atomic<uint32_t> serverSpeedPeriod_{0};
  std::atomic<uint32_t> packetRecords_{kPushMaxRecords};
  std::atomic<double> fallbackTicks_{PushFallbackTicks(DecoderDifferences{})};
  std::atomic<int64_t> offsetTicks_{0};
  std::atomic<uint32_t> connectorsMade_{0};
};

class TPotokRead_REMOTE : public TPotokReadPush {
 public:
  TPotokRead_REMOTE(uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  void Read() override;
  // One received frame: its packets one after another (public for the tests of the packet rules).
  void HandleRecord(const LongRecord& record) override;

 protected:
  int32_t TakeQueued(LongRecord& out, int32_t waitMs) override;

 private:
  TDecoderREMOTE& Remote() const;
  void ConnectPhase();
  // A connection attempt failed: the first failure before the server was ever reached is told
  // once (message 12), so the user learns at once that nobody answers; retries stay quiet.
  void AttemptFailed();
  void HandleData(const uint8_t* p);
  void HandleMessage(const uint8_t* p);

  bool firstFailureDue_ = true;  // neither reached nor told unreachable since Open
  PushPacketTiming timing_;      // the data packets of this connection
};

std::unique_ptr<TDecoder> CreateRemoteDecoder(uint32_t nKan, uint8_t serverChannelNumber,
                                              uint32_t serverBasePortNumber, const std::string& serverAddress,
                                              uint8_t debugFlag, DecoderParams* params);
