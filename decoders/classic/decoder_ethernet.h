// TDecoderETHERNET (type 5, D28): a single-component classic decoder on the local network. Two
// TCP connections to the unit: requests on the base port (request bytes as built, answers framed
// by a uint16 length) and the measurement stream on port + 1 (frames framed by a uint16 length).
// The socket reader TReadFromEthernet queues the stream frames; the reading thread
// TPotokRead_ETHERNET turns them into listener calls and reconnects and restarts the unit when
// the link is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "decoders/potok_read_push.h"
#include "foundation/long_queue.h"
#include "platform/net.h"
#include "platform/sync.h"

inline constexpr size_t kD28AnswerBuffer = 262;  // answer bytes behind the uint16 count
inline constexpr int32_t kD28MaxFrame = 8190;    // stream frame bytes behind the uint16 count
inline constexpr int32_t kD28QueueBuffer = 2050;
inline constexpr size_t kD28SamplesPerBlock = 48;
inline constexpr size_t kD28DataFrameSize = 202;  // kind, ticks, 48 float32, block number

class TDecoderETHERNET : public TDecoder {
 public:
  TDecoderETHERNET(uint32_t nKan, uint32_t serverBasePortNumber, const std::string& serverAddress,
                   uint8_t debugFlag, DecoderParams* params);
  ~TDecoderETHERNET() override;

  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  int32_t Open_Short() override;
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       uint32_t filterIndex, std::span<const float, 6> corrections) override;
  int32_t Close_Short() override;
  int32_t Close() override;
  int32_t FullDecoderStart() override;
  int32_t TestingTransducerAccess(double& time) override;
  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& requestLength) override;
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) override;
  void RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                     std::vector<std::string>& values) override;
  void AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                    std::vector<std::string>& values) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;

  // Connects the request connection (and, unless requestOnly, the data connection with its
  // reader) where it is down: 0, or 1.
  int32_t OpenSockets(bool requestOnly);
  // Stops the socket reader and closes both connections.
  void CloseSockets();

  // ---- For the reading thread and the tests ------------------------------------------------------
  int32_t TakeRecord(LongRecord& out, int32_t waitMs);
  void ClearQueue();
  bool RequestConnected() const { return requestConnected_.load(); }
  bool DataConnected() const { return dataConnected_.load(); }
  // Connections made so far (request and data counted apart).
  uint32_t Connections() const { return connections_.load(); }

  const std::string ServerAddress;
  const uint32_t ServerPort;

 private:
  // The socket reader: reads the data connection's frames ([uint16 count][bytes]) into the data
  // queue until it is stopped or the connection is lost (then the lost record is queued). One
  // runs per data connection.
  class TReadFromEthernet {
   public:
    explicit TReadFromEthernet(TDecoderETHERNET& decoder) : decoder_(decoder) {}
    void Start() {
      thread_ = std::thread([this] { Execute(); });
    }
    void Join() {
      if (thread_.joinable()) thread_.join();
    }

   private:
    void Execute();
    TDecoderETHERNET& decoder_;
    std::thread thread_;
  };

  void DropRequestLocked();
  void StopReader();
  // Stops and joins the reading thread; every connect and request wait ends first (closing set).
  void StopThread();
  int StopFd() const { return closing_.fd(); }
  void EthLog(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  platform::Event closing_{platform::Event::Mode::Manual};  // set by Close: every wait ends

  std::mutex socketsLock_;  // opening and closing the connections
  std::mutex requestLock_;  // one request and its answer at a time; the request socket
  platform::Socket requestSocket_;
  std::atomic<bool> requestConnected_{false};

  platform::Socket dataSocket_;  // read by the reader while it runs
  std::atomic<bool> dataConnected_{false};
  platform::Event readerStop_{platform::Event::Mode::Manual};
  TReadFromEthernet reader_{*this};
  std::atomic<uint32_t> connections_{0};

  TPushQueue queue_;
  std::unique_ptr<TPotokReadBASE> thread_;
};

class TPotokRead_ETHERNET : public TPotokReadPush {
 public:
  TPotokRead_ETHERNET(uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  void Read() override;
  void HandleRecord(const LongRecord& record) override;

 protected:
  int32_t TakeQueued(LongRecord& out, int32_t waitMs) override;

 private:
  TDecoderETHERNET& Eth() const;
  // The data connection went: a lost link.
  void LinkLost();
  void HandleData(const uint8_t* frame, size_t n);
  void HandleMessages(const uint8_t* frame, size_t n);
};

std::unique_ptr<TDecoder> CreateEthernetClassicDecoder(uint32_t nKan, uint32_t serverBasePortNumber,
                                                       const std::string& serverAddress, uint8_t debugFlag,
                                                       DecoderParams* params);
