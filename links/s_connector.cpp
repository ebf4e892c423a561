/*
 * Runs a two-port TCP server in which a client's request connection creates a shared record and
 * its data connection attaches to that record by identifier. Requests pass from the socket to the
 * owner's handler and back on one thread, while pushed packets go through the record's queue to a
 * second thread that writes them out. UnlistLocked is the common way out: whichever side ends
 * first takes the record off the list, stops the queue and signals the connections, and the
 * threads then wind down by themselves. Ended threads are joined by the request port's accept
 * thread or by CloseConnector.
 */
#include "links/s_connector.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <system_error>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

using platform::NetResult;

// One client: made when its request connection has announced an identifier not in use.
struct TSConnector::ClientRecord {
  ClientRecord(uint32_t clientId, int32_t number) : queue(kRemoteQueueBuffer, number), id(clientId) {}
  // Runs when the last shared_ptr goes. The list, the request thread and the output thread can
  // each hold one, so the queue outlives an unlisting for as long as a thread still uses it.
  ~ClientRecord() {
    queue.Stop();
    queue.Close();
  }

  TLongQueue queue;
  const uint32_t id;
  // Lets ClientClose tell a call made from inside this client's handler from a call made on
  // another thread.
  std::thread::id requestThread;
  // Atomic because the output thread subtracts without the client-list lock. It may dip below zero
  // for a moment: a record can be taken before the pushing thread has added its length.
  std::atomic<int64_t> queuedBytes{0};
  // Under the client-list lock:
  bool active = false;            // pushes reach the queue
  bool listed = true;             // in the client list
  bool notifyDisconnect = false;  // tell the handler DISCONNECT when the request thread ends
  // Both raw pointers are followed only under the client-list lock and while the record is listed.
  // Each thread unlists the record before it ends its connection, so a stop signal cannot reach a
  // destroyed Connection.
  Connection* request = nullptr;  // cleared by the connection's thread before it ends
  Connection* data = nullptr;
};

// One accepted TCP connection and the thread that serves it.
struct TSConnector::Connection {
  platform::Socket socket;
  // Manual mode keeps the stop set, so every later wait or transfer on this connection sees it
  // too.
  platform::Event stop{platform::Event::Mode::Manual};
  std::thread thread;
  // Set as the thread's last step, which keeps the collector's join short.
  std::atomic<bool> done{false};
};

TSConnector::TSConnector(int32_t port, int32_t number, uint8_t logFlag, void* context,
                         ServerRequestHandler handler, Limits limits)
    : port_(port),
      number_(number),
      logFlag_(logFlag),
      context_(context),
      handler_(std::move(handler)),
      limits_(std::move(limits)) {}

TSConnector::~TSConnector() {
  CloseConnector();
}

void TSConnector::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, "TSConnector", operation, format, args);
  va_end(args);
}

int32_t TSConnector::OpenConnector() {
  std::lock_guard open(openLock_);
  if (open_) return 0;
  {
    // A reopened server must accept clients again, as CloseConnector leaves closing_ set.
    platform::CsLock lock(lock_);
    closing_ = false;
  }
  // The data port must fit as well: request port 65525 gives 65535 and passes, 65526 is refused.
  if (port_ <= 0 || port_ + kRemoteDataPortOffset > 65535) {
    Log("OpenConnector", "Неверный номер порта Port=%d", port_);
    return 1;
  }
  requestListener_ = platform::TcpListen(limits_.address, static_cast<uint16_t>(port_));
  dataListener_ = platform::TcpListen(limits_.address, static_cast<uint16_t>(port_ + kRemoteDataPortOffset));
  // Both ports or neither: if one fails, the other is closed again, and a later call can start
  // afresh.
  if (!requestListener_.valid() || !dataListener_.valid()) {
    Log("OpenConnector", "Не удалось открыть порты Port=%d, %d", port_, port_ + kRemoteDataPortOffset);
    requestListener_.Close();
    dataListener_.Close();
    return 1;
  }
  // Must come before the threads start, because a previous CloseConnector left the event set and
  // they would leave their loops at once.
  acceptStop_.Reset();
  requestAcceptor_ = std::thread(&TSConnector::AcceptMain, this, Role::Request);
  dataAcceptor_ = std::thread(&TSConnector::AcceptMain, this, Role::Data);
  open_ = true;
  Log("OpenConnector", "Сервер открыт Port=%d, %d", port_, port_ + kRemoteDataPortOffset);
  return 0;
}

// The order matters. closing_ first keeps handshakes still under way from listing new clients, and
// joining the accept threads next means no connection can be added once the list is taken over
// below. It also works on a server that was not opened, since the joinable checks skip absent
// threads.
int32_t TSConnector::CloseConnector() {
  std::lock_guard open(openLock_);
  {
    platform::CsLock lock(lock_);
    closing_ = true;
    // A copy, because UnlistLocked erases from clients_ during the loop.
    const std::vector<std::shared_ptr<ClientRecord>> all = clients_;
    // Without notify the handler hears no DISCONNECT for clients ended by the server's own
    // closing.
    for (const auto& client : all) UnlistLocked(client, false, true);
  }
  acceptStop_.Set();
  if (requestAcceptor_.joinable()) requestAcceptor_.join();
  if (dataAcceptor_.joinable()) dataAcceptor_.join();
  requestListener_.Close();
  dataListener_.Close();

  std::list<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(connectionsLock_);
    // Moved out so that the joins run without connectionsLock_.
    all.splice(all.end(), connections_);
  }
  // All stops are set before the first join, so the threads wind down in parallel instead of one
  // after another.
  for (const auto& c : all) c->stop.Set();
  for (const auto& c : all) c->thread.join();
  if (open_)
    Log("CloseConnector", "Сервер закрыт Port=%d Connections=%d", port_, static_cast<int>(all.size()));
  open_ = false;
  return 0;
}

int32_t TSConnector::SendToAllClients(const void* packet, int32_t length) {
  if (packet == nullptr || length < 1 || length > kRemoteMaxFrame) {
    Log("SendToAllClients", "(%d) Неверная длина пакета %d", port_, length);
    return RET_CODE_DATA_DISTORSION;
  }
  platform::CsLock lock(lock_);
  int32_t result = 0;
  // The index moves on only when the client stays; after an erase the next client already sits at
  // i.
  for (size_t i = 0; i < clients_.size();) {
    const std::shared_ptr<ClientRecord>& client = clients_[i];
    if (!client->active) {
      ++i;
      continue;
    }
    // The check comes before the put. With the default 4194304 bytes, a client holding 4186112 can
    // still take a packet of 8192, and one byte more in its queue gets it dropped. At 2048 queued
    // records the next packet drops it too.
    if (client->queue.Count() >= limits_.maxQueuedRecords ||
        client->queuedBytes.load() + length > limits_.maxQueuedBytes) {
      Log("SendToAllClients", "(%d) Клиент не успевает принимать данные - отключен ClientID=%u Count=%d",
          port_, client->id, client->queue.Count());
      UnlistLocked(std::shared_ptr<ClientRecord>(client), true, true);  // erases clients_[i]
      continue;
    }
    // A failed put neither drops the client nor counts its bytes, and the next client's result
    // overwrites the code.
    result = client->queue.PutRecord(packet, length);
    if (result == 0) client->queuedBytes += length;
    ++i;
  }
  return result;
}

// A new record is listed but inactive, so packets pushed before this call are not queued for it.
// An unknown identifier is only logged and also gives 0.
int32_t TSConnector::ClientStart(uint32_t clientId) {
  platform::CsLock lock(lock_);
  const std::shared_ptr<ClientRecord> client = FindLocked(clientId);
  if (!client) {
    Log("ClientStart", "(%d) Клиент не найден %u", port_, clientId);
    return 0;
  }
  client->active = true;
  Log("ClientStart", "(%d) Клиент активирован %u", port_, clientId);
  return 0;
}

int32_t TSConnector::GetClientCount() const {
  platform::CsLock lock(lock_);
  return static_cast<int32_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->active; }));
}

size_t TSConnector::ClientRecordCount() const {
  platform::CsLock lock(lock_);
  return clients_.size();
}

size_t TSConnector::ConnectionCount() const {
  std::lock_guard lock(connectionsLock_);
  return connections_.size();
}

void TSConnector::ClientClose(uint32_t clientId) {
  platform::CsLock lock(lock_);
  const std::shared_ptr<ClientRecord> client = FindLocked(clientId);
  if (!client) {
    Log("ClientClose", "(%d) Клиент не найден %u", port_, clientId);
    return;
  }
  // On the client's own request thread the connection stays up for the answer; that thread ends
  // by itself after writing it. The threads are collected by the accept thread or CloseConnector.
  const bool ownThread = client->requestThread == std::this_thread::get_id();
  // No notify, since the caller itself asked for the end. Setting the request connection's stop on
  // its own thread would cut off the answer still to be written.
  UnlistLocked(client, false, !ownThread);
  Log("ClientClose", "(%d) Клиент удален %u Count=%d", port_, clientId, static_cast<int>(clients_.size()));
}

// The caller holds lock_. At most one record can match, because RequestMain checks the identifier
// under the same lock before adding.
std::shared_ptr<TSConnector::ClientRecord> TSConnector::FindLocked(uint32_t clientId) const {
  for (const auto& c : clients_) {
    if (c->id == clientId) return c;
  }
  return nullptr;
}

// The caller holds lock_. The first call decides: later ones find the client gone and return, so
// their notify and stopRequest have no effect. After CloseConnector unlists with notify false, for
// example, the request thread's own call with true leaves notifyDisconnect false.
void TSConnector::UnlistLocked(const std::shared_ptr<ClientRecord>& client, bool notify, bool stopRequest) {
  const auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return;
  const std::shared_ptr<ClientRecord> keep = client;  // the caller may have passed clients_[i] itself
  clients_.erase(it);
  keep->listed = false;
  keep->active = false;
  keep->notifyDisconnect = notify;
  keep->queue.Clear();
  keep->queue.Stop();  // releases the output thread with 44
  keep->queuedBytes = 0;
  // The queue's stop wakes only a thread waiting for a record; this event also breaks off a write
  // to a stalled socket.
  if (keep->data) keep->data->stop.Set();
  if (stopRequest && keep->request) keep->request->stop.Set();
}

// ---- Accepting ---------------------------------------------------------------------------------

void TSConnector::AcceptMain(Role role) {
  platform::SetCurrentThreadName(role == Role::Request ? "sconn-accept-rq" : "sconn-accept-dt");
  const platform::Socket& listener = role == Role::Request ? requestListener_ : dataListener_;
  for (;;) {
    platform::Socket socket;
    // The request port's thread also collects the threads of ended connections now and then.
    const int wait = role == Role::Request ? CurrentTimeouts().remoteHousekeepingMs : platform::kInfinite;
    // The data port waits without limit, so only a connection, an error or acceptStop_ wakes it.
    // The request port also returns on the housekeeping timeout.
    const NetResult r = platform::TcpAccept(listener, socket, wait, acceptStop_.fd());
    if (r == NetResult::Stopped) break;
    if (role == Role::Request) CollectEndedConnections();
    if (r == NetResult::Ok) {
      StartConnection(role, std::move(socket));
    } else if (r == NetResult::Error) {
      Log("AcceptMain", "(%d) Ошибка приема соединения",
          role == Role::Request ? port_ : port_ + kRemoteDataPortOffset);
      // Waiting on the stop event rather than sleeping lets CloseConnector end the pause early.
      if (acceptStop_.Wait(100)) break;  // e.g. out of descriptors: do not spin
    }
  }
}

void TSConnector::StartConnection(Role role, platform::Socket socket) {
  auto owned = std::make_unique<Connection>();
  Connection* c = owned.get();
  c->socket = std::move(socket);
  if (role == Role::Request) {
    platform::CsLock lock(lock_);
    // Counted before the thread exists, so a data connection arriving in the meantime knows that a
    // request handshake is pending and waits for it.
    ++pendingRequestHandshakes_;
  }
  // The thread is made under the lock that collection takes, so it is never joined half-made.
  std::lock_guard lock(connectionsLock_);
  try {
    c->thread =
        std::thread(role == Role::Request ? &TSConnector::RequestMain : &TSConnector::OutputMain, this, c);
  } catch (const std::system_error&) {
    Log("StartConnection", "(%d) Не удалось создать поток соединения", port_);
    if (role == Role::Request) {
      // Here lock_ is taken while connectionsLock_ is held. Taking them in the opposite order
      // anywhere else could deadlock.
      platform::CsLock clients(lock_);
      --pendingRequestHandshakes_;
    }
    return;  // the socket closes with the connection object
  }
  connections_.push_back(std::move(owned));
}

void TSConnector::EndConnection(Connection* c) {
  c->socket.Close();  // only this thread uses the socket
  c->done.store(true);
}

// Ended connections are moved to a local list under the lock and joined after it is released, so
// new connections are not held up by a join.
void TSConnector::CollectEndedConnections() {
  std::list<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard lock(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      // Taken before the splice, after which the iterator belongs to the other list.
      auto next = std::next(it);
      if ((*it)->done.load()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (const auto& c : ended) c->thread.join();
}

bool TSConnector::ReceiveClientID(Connection* c, uint32_t* clientId) {
  const Timeouts& t = CurrentTimeouts();
  uint8_t bytes[4];
  // The attempts are merged into one time limit: 5 attempts of 200 ms wait up to 1000 ms, and 0
  // attempts count as one.
  const int wait = std::max(t.remoteIdReadAttempts, 1) * t.remoteIdReadMs;
  const NetResult r = platform::ReadExact(c->socket, bytes, sizeof bytes, wait, c->stop.fd());
  if (r != NetResult::Ok) {
    Log("ReceiveClientID", "(%d) Не получен ClientID: %s", port_, platform::NetResultText(r));
    return false;
  }
  *clientId = byte_image::GetU32(bytes);
  return true;
}

void TSConnector::SendClientID(Connection* c, uint32_t clientId) {
  uint8_t bytes[4];
  byte_image::PutU32(bytes, clientId);
  const NetResult r =
      platform::WriteAll(c->socket, bytes, sizeof bytes, CurrentTimeouts().remoteIdEchoMs, c->stop.fd());
  // The connection goes on: the client's own handshake read fails and it drops the connection.
  if (r != NetResult::Ok) Log("SendClientID", "(%d), Ошибка при передаче ClientID=%u", port_, clientId);
}

// ---- Request connection ------------------------------------------------------------------------

void TSConnector::RequestMain(Connection* c) {
  platform::SetCurrentThreadName("sconn-request");
  uint32_t id = 0;
  const bool received = ReceiveClientID(c, &id);
  std::shared_ptr<ClientRecord> client;
  {
    platform::CsLock lock(lock_);
    // Lowered in the same locked section that lists the client. Otherwise a data connection could
    // see neither a pending handshake nor a record, and give up just before the client appears.
    --pendingRequestHandshakes_;
    if (!received) {
      Log("RequestMain", "(%d) Соединение отклонено: нет ClientID", port_);
    } else if (closing_) {
      Log("RequestMain", "(%d) Соединение отклонено: сервер закрывается ClientID=%u", port_, id);
    } else if (FindLocked(id)) {
      // The client already listed under this identifier keeps running; only the newcomer is
      // refused.
      Log("RequestMain", "(%d) Соединение отклонено: ClientID=%u уже используется", port_, id);
    } else {
      client = std::make_shared<ClientRecord>(id, number_);
      client->request = c;
      client->requestThread = std::this_thread::get_id();
      clients_.push_back(client);
      Log("RequestMain", "(%d) Новый клиент ClientID=%u Count=%d", port_, id,
          static_cast<int>(clients_.size()));
    }
  }
  if (!client) {
    EndConnection(c);
    return;
  }

  // Echoed after the record is listed, so a client that has its echo can be found by ClientStart.
  SendClientID(c, id);
  ServeRequests(c, *client);

  bool notify;
  {
    platform::CsLock lock(lock_);
    // Still listed means the connection ended from this side, by a read error, a bad length or a
    // close request without ClientClose. Otherwise the caller that unlisted the client has already
    // decided.
    notify = client->listed ? true : client->notifyDisconnect;
    UnlistLocked(client, true, false);
    client->request = nullptr;
  }
  if (notify && handler_) {
    // The client is gone without CLOSE_REMOTE_DECODER: the owner hears DISCONNECT.
    const uint8_t request[1] = {kRemoteDisconnect};
    uint8_t answer[kRemoteAnswerBuffer];
    int32_t answerLength = 0;
    // Called without lock_, so the handler may use the connector's methods. An exception leaving
    // the thread function would terminate the process.
    try {
      handler_(id, context_, request, 1, answer, &answerLength);
    } catch (...) {
      Log("RequestMain", "(%d-%u). Исключение в обработчике запроса", port_, id);
    }
  }
  Log("RequestMain", "(%d-%u). Поток запросов завершен", port_, id);
  EndConnection(c);
}

// Each round waits for a request, reads its length and body, calls the handler and writes the
// answer. A return ends the connection, and RequestMain then does the cleanup.
void TSConnector::ServeRequests(Connection* c, ClientRecord& client) {
  const uint32_t id = client.id;
  uint8_t request[kRemoteMaxRequest];
  uint8_t answer[kRemoteAnswerBuffer];
  for (;;) {
    const Timeouts& t = CurrentTimeouts();
    // An idle client may stay silent indefinitely, as a timeout just polls again. Once bytes
    // arrive, the head and the body must each come within remoteStreamMs.
    NetResult r = platform::WaitReadable(c->socket, t.remoteRequestPollMs, c->stop.fd());
    if (r == NetResult::Timeout) continue;
    if (r == NetResult::Stopped) return;
    uint8_t head[2] = {0, 0};
    if (r == NetResult::Ok)
      r = platform::ReadExact(c->socket, head, sizeof head, t.remoteStreamMs, c->stop.fd());
    const int32_t length = byte_image::GetU16(head);
    // Lengths 1 to 12 pass. After any other length the start of the next request is unknown, so
    // the connection cannot go on.
    if (r == NetResult::Ok && (length < 1 || length > kRemoteMaxRequest)) {
      Log("ServeRequests", "(%d-%u). Неверная длина запроса %d - соединение закрыто", port_, id, length);
      return;
    }
    if (r == NetResult::Ok)
      r = platform::ReadExact(c->socket, request, static_cast<size_t>(length), t.remoteStreamMs,
                              c->stop.fd());
    if (r != NetResult::Ok) {
      if (r != NetResult::Stopped) Log("ServeRequests", "(%d-%u). Ошибка чтения запроса", port_, id);
      return;
    }

    int32_t answerLength = 0;
    try {
      if (handler_) handler_(id, context_, request, length, answer, &answerLength);
    } catch (...) {
      Log("ServeRequests", "(%d-%u). Исключение в обработчике запроса", port_, id);
      return;
    }
    // The length comes from the handler and sets how much of the answer buffer is sent. Zero is
    // valid and sends only the two-byte head.
    if (answerLength < 0 || answerLength > kRemoteAnswerBuffer) {
      Log("ServeRequests", "(%d-%u). Неверная длина ответа %d - соединение закрыто", port_, id, answerLength);
      return;
    }
    uint8_t answerHead[2];
    byte_image::PutU16(answerHead, static_cast<uint16_t>(answerLength));
    r = platform::WriteAll2(c->socket, answerHead, sizeof answerHead, answer,
                            static_cast<size_t>(answerLength), t.remoteStreamMs, c->stop.fd());
    if (r != NetResult::Ok) {
      if (r != NetResult::Stopped) Log("ServeRequests", "(%d-%u). Ошибка ответа клиенту", port_, id);
      return;
    }
    // Tested after the answer is written, so the client gets its reply to the close request before
    // the connection ends.
    if (request[0] == kRemoteCloseDecoder) {
      Log("ServeRequests", "(%d-%u). Выход по коду CLOSE_REMOTE_DECODER------------", port_, id);
      return;
    }
  }
}

// ---- Data connection ---------------------------------------------------------------------------

void TSConnector::OutputMain(Connection* c) {
  platform::SetCurrentThreadName("sconn-output");
  const int32_t dataPort = port_ + kRemoteDataPortOffset;
  uint32_t id = 0;
  if (!ReceiveClientID(c, &id)) {
    EndConnection(c);
    return;
  }
  // The client opens both connections at once; its request connection may still be in its
  // handshake. Wait for it as long as an identifier may take to arrive, no longer.
  std::shared_ptr<ClientRecord> client;
  const Timeouts& t = CurrentTimeouts();
  const int64_t giveUp =
      platform::MonotonicMs() + std::max(t.remoteIdReadAttempts, 1) * int64_t(t.remoteIdReadMs);
  for (;;) {
    bool retry = false;
    {
      platform::CsLock lock(lock_);
      std::shared_ptr<ClientRecord> found = closing_ ? nullptr : FindLocked(id);
      // One data connection per client: a second with the same identifier is refused at once,
      // since retry stays false.
      if (found && found->data == nullptr) {
        found->data = c;
        // Waiting makes sense only while some request handshake is open; with none pending, an
        // unknown identifier is refused immediately.
        client = found;
      } else if (!found && !closing_ && pendingRequestHandshakes_ > 0) {
        retry = true;
      }
    }
    // Polls every 10 ms with the lock released, so the request thread can list the client; the
    // connection's stop ends the wait early.
    if (client || !retry || platform::MonotonicMs() >= giveUp || c->stop.Wait(10)) break;
  }
  if (!client) {
    Log("OutputMain", "(%d) Клиент не найден-D %u", dataPort, id);
    EndConnection(c);
    return;
  }
  SendClientID(c, id);

  LongRecord record;
  for (;;) {
    // The endless wait relies on UnlistLocked stopping the queue, which ends it with
    // RET_CODE_END_POTOK.
    const int32_t code = client->queue.Get(record, platform::kInfinite);
    if (code == RET_CODE_END_POTOK) {
      Log("OutputMain", "(%d-%u), Событие завершить поток", dataPort, id);
      break;
    }
    if (code != RET_CODE_OK) continue;
    const size_t n = record.size();
    // Subtracted when the record is taken, so the frame being written no longer counts against the
    // client's byte limit.
    client->queuedBytes -= static_cast<int64_t>(n);
    uint8_t head[4];
    byte_image::PutU32(head, static_cast<uint32_t>(n));
    const NetResult r = platform::WriteAll2(c->socket, head, sizeof head, record.data(), n,
                                            CurrentTimeouts().remoteStreamMs, c->stop.fd());
    if (r != NetResult::Ok) {
      // A client that does not take its frames in time is dropped.
      if (r != NetResult::Stopped)
        Log("OutputMain", "(%d-%u), Ошибка передачи: %s", dataPort, id, platform::NetResultText(r));
      break;
    }
  }
  {
    platform::CsLock lock(lock_);
    // After a failed write this also stops the request connection, whose thread then tells the
    // handler DISCONNECT. If the client was already unlisted, the call does nothing.
    UnlistLocked(client, true, true);
    client->data = nullptr;
  }
  EndConnection(c);
}
