// TCConnector: the client side of the remote-access protocol (the server is TSConnector). It
// keeps two TCP connections to a served channel: requests and answers on port P, each framed by a
// uint16 length, and the pushed stream on P + 10, framed by a uint32 length. Both begin with the
// connector's 4-byte identifier, which the server echoes.
//
// Threads: the handler thread TThreadForHandler (from construction) hands each received frame to
// the owner's handler; the reading thread TThreadForReading (from a successful OpenConnector) reads
// the data connection into the queue between them. Requests run on the caller's thread, one
// request and its answer at a time. Every wait ends at once when the connector is interrupted or
// closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "foundation/long_queue.h"
#include "platform/net.h"
#include "platform/sync.h"

// Handed to the owner's handler when the server drops the data connection.
constexpr uint8_t kRemoteConnectionLost = 104;
constexpr int32_t kRemoteClientQueueBuffer = 4092;
constexpr size_t kRemoteMaxHostLength = 199;

// The owner's frame handler: (context, frame bytes, byte count); the result is not used.
using ClientFrameHandler = std::function<int32_t(void* context, const uint8_t* bytes, int32_t count)>;

class TCConnectorBase {
 public:
  // host: an address or a name (at most kRemoteMaxHostLength characters are kept); port: the
  // request port P (the data port is P + 10). Starts the handler thread; opens nothing.
  TCConnectorBase(const std::string& host, int32_t number, uint8_t logFlag, void* context,
                  ClientFrameHandler handler, int32_t port);
  virtual ~TCConnectorBase();  // CloseConnector
  TCConnectorBase(const TCConnectorBase&) = delete;
  TCConnectorBase& operator=(const TCConnectorBase&) = delete;

  // Handshakes on a new connection; 0 when it may be used. None here.
  virtual int32_t SendClientIDR(const platform::Socket& connection, int32_t port);
  virtual int32_t SendClientIDD(const platform::Socket& connection, int32_t port);

  // Connects both connections with their handshakes within remoteClientOpenMs in all, then starts
  // the reading thread. 0, or 1 (what was made is closed again). Once only.
  int32_t OpenConnector();
  // One request and its answer: 0; 9 while the request connection is down; 10 when writing or
  // reading failed; 11 when no answer came within remoteAnswerMs; 4 when the answer is longer than
  // the buffer (it is read and dropped). A 10 or 11 closes the request connection, so an answer
  // arriving late is never taken for the next request's; requests give 9 from then on.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer, int32_t& answerLength);
  // Stops both threads and closes both connections; no [104] follows. Returns 0. Not from the
  // handler (it joins the thread the handler runs on).
  int32_t CloseConnector();
  // Ends every wait in progress and every later one (from any thread); CloseConnector follows.
  void Interrupt();

  uint32_t ClientId() const { return clientId_; }
  bool RequestConnected() const { return requestConnected_.load(); }
  bool DataConnected() const { return dataConnected_.load(); }
  int32_t RequestPort() const { return port_; }
  int32_t DataPort() const { return port_ + 10; }

 protected:
  // The handshake of the remote-access protocol: the identifier out, its 4-byte echo back (not
  // compared). 0, 1 on a failure, -1 without a connection.
  int32_t ExchangeClientId(const platform::Socket& connection, const char* side);
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  int StopFd() const { return stop_.fd(); }
  // Milliseconds left of the current opening's budget (at least 1), so a handshake never runs
  // past it.
  int OpenBudgetLeftMs() const;

 private:
  // A thread of the connector: started once, joined by CloseConnector.
  class TConnectorThread {
   public:
    explicit TConnectorThread(TCConnectorBase& connector) : connector_(connector) {}
    virtual ~TConnectorThread() = default;
    void Start() {
      thread_ = std::thread([this] { Execute(); });
    }
    void Join() {
      if (thread_.joinable()) thread_.join();
    }

   protected:
    virtual void Execute() = 0;
    TCConnectorBase& connector_;

   private:
    std::thread thread_;
  };
  // Takes each record off the data queue and hands it to the owner's handler until the queue
  // stops.
  class TThreadForHandler : public TConnectorThread {
   public:
    using TConnectorThread::TConnectorThread;

   protected:
    void Execute() override;
  };
  // Reads the data connection's frames into the data queue until closing or a loss.
  class TThreadForReading : public TConnectorThread {
   public:
    using TConnectorThread::TConnectorThread;

   protected:
    void Execute() override;
  };

  // The data connection is gone: flag cleared and, unless closing, [104] to the handler once.
  void DataLost(const char* why);
  void DropRequestConnectionLocked();

  const std::string host_;
  const int32_t port_;
  const int32_t number_;
  const uint8_t logFlag_;
  void* const context_;
  const ClientFrameHandler handler_;
  const uint32_t clientId_;

  platform::Event stop_{platform::Event::Mode::Manual};
  std::atomic<bool> closing_{false};
  std::atomic<bool> requestConnected_{false};
  std::atomic<bool> dataConnected_{false};
  std::atomic<bool> lossReported_{false};
  int64_t openDeadlineMs_ = 0;

  std::mutex requestLock_;  // one request and its answer at a time; the request socket
  platform::Socket requestSocket_;
  platform::Socket dataSocket_;  // the reading thread's while it runs

  std::mutex lifeLock_;  // OpenConnector / CloseConnector
  bool opened_ = false;
  bool closed_ = false;
  TLongQueue queue_;
  TThreadForHandler handlerThread_{*this};
  TThreadForReading readingThread_{*this};
};

class TCConnector : public TCConnectorBase {
 public:
  using TCConnectorBase::TCConnectorBase;
  ~TCConnector() override;
  int32_t SendClientIDR(const platform::Socket& connection, int32_t port) override;
  int32_t SendClientIDD(const platform::Socket& connection, int32_t port) override;
};
