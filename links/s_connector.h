// TSConnector: the remote-access server of a served channel. Clients (remote decoders of other
// instances) connect twice: to the request port P for requests and answers, framed by a uint16
// length, and to the data port P + 10 for the pushed measurement stream, framed by a uint32 length.
// Both connections begin with the client's 4-byte identifier, which the server echoes.
//
// Threads: one accept thread per port; per connection one thread that runs its handshake and then
// serves it (requests, or the client's output queue). The client list lock is held only for list
// and flag changes and for copying a pushed packet into the client queues, never for socket I/O,
// so a slow or stalled client never holds up the stream to the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/long_queue.h"
#include "platform/net.h"
#include "platform/sync.h"

constexpr int32_t kRemoteDataPortOffset = 10;  // data port = request port + 10
constexpr int32_t kRemoteMaxRequest = 12;      // request bytes the server accepts
constexpr int32_t kRemoteAnswerBuffer = 300;   // the server's answer buffer
constexpr int32_t kRemoteMaxFrame = 8192;      // bytes per data frame a client accepts
constexpr int32_t kRemoteQueueBuffer = 4092;   // coalescing buffer of a client's data queue
constexpr uint8_t kRemoteOpenDecoder = 11;     // OPEN_REMOTE_DECODER
constexpr uint8_t kRemoteCloseDecoder = 13;    // CLOSE_REMOTE_DECODER
constexpr uint8_t kRemoteDisconnect = 51;      // DISCONNECT

// The owner's request handler: (client identifier, context, request bytes, request length,
// answer buffer of kRemoteAnswerBuffer bytes, out answer length). Its result is not used.
using ServerRequestHandler = std::function<int32_t(uint32_t clientId, void* context, const uint8_t* request,
                                                   int32_t length, uint8_t* answer, int32_t* answerLength)>;

class TSConnector {
 public:
  // Bounds of one client's output queue: a client whose queue would pass either is dropped.
  struct Limits {
    int32_t maxQueuedRecords = 2048;
    int64_t maxQueuedBytes = 4 << 20;
    std::string address;  // interface to listen on; empty: every interface
  };

  // port: the request port P (the data port is P + 10). number: the channel, in queue event
  // names and log lines. Opens nothing.
  TSConnector(int32_t port, int32_t number, uint8_t logFlag, void* context, ServerRequestHandler handler,
              Limits limits);
  TSConnector(int32_t port, int32_t number, uint8_t logFlag, void* context, ServerRequestHandler handler)
      : TSConnector(port, number, logFlag, context, std::move(handler), Limits{}) {}
  ~TSConnector();  // CloseConnector
  TSConnector(const TSConnector&) = delete;
  TSConnector& operator=(const TSConnector&) = delete;

  // Starts listening on both ports; 0, or 1 when a port cannot be listened on.
  int32_t OpenConnector();
  // Ends every client and its threads, stops listening. Returns 0. Not to be called from the
  // request handler (it joins the thread the handler runs on).
  int32_t CloseConnector();
  // Queues a copy of the packet for every active client as one frame: the result of the last
  // queue put, 0 when no client is active, 4 for an empty packet or one over kRemoteMaxFrame.
  int32_t SendToAllClients(const void* packet, int32_t length);
  // Pushes reach the client from now on. Returns 0.
  int32_t ClientStart(uint32_t clientId);
  // Active clients.
  int32_t GetClientCount() const;
  // Ends a client: no more pushes, its queue emptied, its threads ended. Called by the handler on
  // the client's own request thread for CLOSE_REMOTE_DECODER; that thread still writes the answer.
  void ClientClose(uint32_t clientId);

  int32_t requestPort() const { return port_; }
  int32_t dataPort() const { return port_ + kRemoteDataPortOffset; }
  // Clients with a record (active or not yet started) and connection threads not yet collected.
  size_t ClientRecordCount() const;
  size_t ConnectionCount() const;

 private:
  struct ClientRecord;
  struct Connection;
  enum class Role { Request, Data };

  void AcceptMain(Role role);
  void StartConnection(Role role, platform::Socket socket);
  void RequestMain(Connection* c);
  void OutputMain(Connection* c);
  void ServeRequests(Connection* c, ClientRecord& client);
  void EndConnection(Connection* c);
  void CollectEndedConnections();
  bool ReceiveClientID(Connection* c, uint32_t* clientId);
  void SendClientID(Connection* c, uint32_t clientId);
  std::shared_ptr<ClientRecord> FindLocked(uint32_t clientId) const;
  // Takes a client out of the list: inactive, queue emptied and stopped, its threads told to end
  // (the request thread only when stopRequest). notify: its request thread tells the handler
  // DISCONNECT on the way out.
  void UnlistLocked(const std::shared_ptr<ClientRecord>& client, bool notify, bool stopRequest);
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  const int32_t port_;
  const int32_t number_;
  const uint8_t logFlag_;
  void* const context_;
  const ServerRequestHandler handler_;
  const Limits limits_;

  // The client-list lock: the list, every record's flags and the pushes.
  mutable platform::CriticalSection lock_;
  std::vector<std::shared_ptr<ClientRecord>> clients_;
  int32_t pendingRequestHandshakes_ = 0;
  bool closing_ = false;

  // Owner of every connection thread; separate from the client-list lock.
  mutable std::mutex connectionsLock_;
  std::list<std::unique_ptr<Connection>> connections_;

  std::mutex openLock_;  // OpenConnector / CloseConnector
  bool open_ = false;
  platform::Socket requestListener_;
  platform::Socket dataListener_;
  platform::Event acceptStop_{platform::Event::Mode::Manual};
  std::thread requestAcceptor_;
  std::thread dataAcceptor_;
};
