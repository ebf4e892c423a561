/*
 * Runs the client end of a two-connection TCP protocol: one socket carries requests and their
 * answers, the other the frames the server pushes. Construction starts the handler thread;
 * OpenConnector connects both ports with their handshakes and then starts the reading thread,
 * which puts frames into queue_ for the handler thread to pass to the owner. SendRequest works on
 * its caller's thread under requestLock_ and drops the request connection when its stream may be
 * out of step. The manual stop event is given to the timed socket waits, so CloseConnector sets it
 * before it joins the threads.
 */
#include "links/c_connector.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/s_connector.h"
#include "platform/thread_name.h"

namespace {

// Only the low 16 bits of the counter are kept, so the upper two bytes of the identifier on the
// wire are zero: 0x1234 goes out as 34 12 00 00.
uint32_t TakeClientId() {
  return static_cast<uint32_t>(platform::PerformanceCounter()) & 0xFFFFu;
}

}  // namespace

TCConnectorBase::TCConnectorBase(const std::string& host, int32_t number, uint8_t logFlag, void* context,
                                 ClientFrameHandler handler, int32_t port)
    : host_(host.substr(0, kRemoteMaxHostLength)),
      port_(port),
      number_(number),
      logFlag_(logFlag),
      context_(context),
      handler_(std::move(handler)),
      clientId_(TakeClientId()),
      queue_(kRemoteClientQueueBuffer, number) {
  // Started in the body, when every member has been built, because the thread turns to queue_ at
  // once.
  handlerThread_.Start();
}

TCConnectorBase::~TCConnectorBase() {
  CloseConnector();
}

TCConnector::~TCConnector() {
  // The handshakes below are this class's: nothing may call them once it is gone.
  CloseConnector();
}

void TCConnectorBase::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, "TCConnectorBase", operation, format, args);
  va_end(args);
}

// Returning 0 without any exchange counts as a finished handshake, so a plain base connector goes
// straight from the connect to use.
int32_t TCConnectorBase::SendClientIDR(const platform::Socket&, int32_t) {
  return 0;
}

int32_t TCConnectorBase::SendClientIDD(const platform::Socket&, int32_t) {
  return 0;
}

// The floor of 1 ms keeps a spent budget from reaching the socket calls as zero or a negative
// number: 20 ms past the deadline gives 1, not -20.
int TCConnectorBase::OpenBudgetLeftMs() const {
  return static_cast<int>(std::max<int64_t>(openDeadlineMs_ - platform::MonotonicMs(), 1));
}

int32_t TCConnectorBase::ExchangeClientId(const platform::Socket& connection, const char* side) {
  if (!connection.valid()) return -1;
  const int limit = std::min(CurrentTimeouts().remoteClientIdMs, OpenBudgetLeftMs());
  std::array<uint8_t, 4> id{};
  byte_image::PutLe<uint32_t>(id, 0, clientId_);
  if (platform::WriteAll(connection, id.data(), id.size(), limit, StopFd()) != platform::NetResult::Ok) {
    Log("SendClientID", "(%d-%d), Ошибка при передаче ClientID-%s", number_, port_, side);
    return 1;
  }
  std::array<uint8_t, 4> echo{};
  // The budget is measured again because the write used part of it: with 300 ms left before the
  // write and 100 ms spent in it, the echo gets at most 200.
  const int readLimit = std::min(CurrentTimeouts().remoteClientIdMs, OpenBudgetLeftMs());
  if (platform::ReadExact(connection, echo.data(), echo.size(), readLimit, StopFd()) !=
      platform::NetResult::Ok) {
    Log("SendClientID", "(%d-%d), Ошибка при чтении ответа-%s", number_, port_, side);
    return 1;
  }
  return 0;
}

int32_t TCConnector::SendClientIDR(const platform::Socket& connection, int32_t) {
  return ExchangeClientId(connection, "R");
}

int32_t TCConnector::SendClientIDD(const platform::Socket& connection, int32_t) {
  return ExchangeClientId(connection, "D");
}

// Holds lifeLock_ for the whole attempt, so CloseConnector waits for it to end; Interrupt takes no
// lock and can cut it short. opened_ is set before anything is tried, so a failed attempt also
// uses up the one opening.
int32_t TCConnectorBase::OpenConnector() {
  std::lock_guard life(lifeLock_);
  if (opened_ || closed_) return 1;
  opened_ = true;
  // One deadline covers both connects and both handshakes; a slow first connection leaves less
  // time for the second.
  openDeadlineMs_ = platform::MonotonicMs() + std::max(CurrentTimeouts().remoteClientOpenMs, 1);
  platform::Socket request;
  platform::Socket data;
  const auto connect = [&](int32_t port, platform::Socket& out) {
    return platform::TcpConnect(host_, static_cast<uint16_t>(port), out, OpenBudgetLeftMs(), StopFd()) ==
           platform::NetResult::Ok;
  };
  bool ok = connect(port_, request) && SendClientIDR(request, port_) == 0;
  // The data port is tried only after the request connection has passed its handshake.
  ok = ok && connect(DataPort(), data) && SendClientIDD(data, DataPort()) == 0;
  if (!ok) {
    // Whatever was made goes again, so failed attempts hold no descriptor.
    Log("OpenConnector", "(%d-%d), Ожидание в течение 1 сек не завершено---------", number_, port_);
    return 1;
  }
  {
    // Needed because another thread may already be in SendRequest, which reads this socket and
    // flag under the same lock.
    std::lock_guard lock(requestLock_);
    requestSocket_ = std::move(request);
    requestConnected_ = true;
  }
  // Must be in place before the reading thread starts, since that thread uses dataSocket_ without
  // a lock.
  dataSocket_ = std::move(data);
  dataConnected_ = true;
  readingThread_.Start();
  Log("OpenConnector", "(%d-%d), Соединение с сервером установлено ClientID=%u", number_, port_, clientId_);
  return 0;
}

// The caller holds requestLock_. Nothing opens the request connection again, so later requests
// return RET_CODE_NO_CONNECTION while the data connection may go on.
void TCConnectorBase::DropRequestConnectionLocked() {
  requestConnected_ = false;
  requestSocket_.Close();
}

// The lock is held from the first check until the answer has been read, which keeps each answer
// paired with its request. answerLength stays 0 on every path except success.
int32_t TCConnectorBase::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                     int32_t& answerLength) {
  answerLength = 0;
  std::lock_guard lock(requestLock_);
  if (!requestConnected_ || closing_) {
    Log("SendRequest", "(%d-%d) Операция не выполнена из-за дисконнекта", number_, port_);
    return RET_CODE_NO_CONNECTION;
  }
  if (request.empty() || request.size() > 0xFFFF) return RET_CODE_DATA_DISTORSION;
  const Timeouts& t = CurrentTimeouts();
  // Bytes (or the end of the stream) before a request has gone out belong to nothing this
  // connector asked: the server has gone or the stream is out of step.
  if (platform::WaitReadable(requestSocket_, 0) == platform::NetResult::Ok) {
    Log("SendRequest", "(%d-%d). Произошел дисконнект с сервером (Сервер отбился)", number_, port_);
    DropRequestConnectionLocked();
    return RET_CODE_NO_CONNECTION;
  }
  std::array<uint8_t, 2> head{};
  // The length goes out low byte first: a request of 260 bytes is preceded by 04 01. Two bytes are
  // also why a request above 65535 bytes is refused earlier.
  byte_image::PutLe<uint16_t>(head, 0, static_cast<uint16_t>(request.size()));
  if (platform::WriteAll2(requestSocket_, head.data(), head.size(), request.data(), request.size(),
                          t.remoteAnswerMs, StopFd()) != platform::NetResult::Ok) {
    Log("SendRequest", "(%d-%d), Ошибка посылки запроса", number_, port_);
    DropRequestConnectionLocked();
    return RET_CODE_SEND_ERROR;
  }
  // remoteAnswerMs covers the time the server needs to begin its answer; once bytes arrive, the
  // shorter steps below are each limited by remoteStreamMs.
  const platform::NetResult waited = platform::WaitReadable(requestSocket_, t.remoteAnswerMs, StopFd());
  if (waited == platform::NetResult::Timeout) {
    Log("SendRequest", "(%d-%d) Ошибка чтения ответа-таймаут", number_, port_);
    DropRequestConnectionLocked();
    return RET_CODE_ANSWER_TIMEOUT;
  }
  std::array<uint8_t, 2> countBytes{};
  // A wait ended by the stop event also comes here, so an interrupted request returns
  // RET_CODE_SEND_ERROR, not a timeout.
  if (waited != platform::NetResult::Ok ||
      platform::ReadExact(requestSocket_, countBytes.data(), countBytes.size(), t.remoteStreamMs, StopFd()) !=
          platform::NetResult::Ok) {
    Log("SendRequest", "(%d-%d) Ошибка при чтении ответа", number_, port_);
    DropRequestConnectionLocked();
    return RET_CODE_SEND_ERROR;
  }
  const size_t count = byte_image::GetLe<uint16_t>(countBytes, 0);
  if (count > answer.size()) {
    // Read to its end so the next answer starts in step, then refuse it.
    std::vector<uint8_t> drain(count);
    if (platform::ReadExact(requestSocket_, drain.data(), count, t.remoteStreamMs, StopFd()) !=
        platform::NetResult::Ok) {
      Log("SendRequest", "(%d-%d) Ошибка при чтении ответа", number_, port_);
      DropRequestConnectionLocked();
      return RET_CODE_SEND_ERROR;
    }
    Log("SendRequest", "(%d-%d) Ответ длиннее буфера Len=%zu Size=%zu", number_, port_, count, answer.size());
    // The connection stays open here, unlike after the other read failures, because the stream has
    // been read up to the next answer.
    return RET_CODE_DATA_DISTORSION;
  }
  if (count > 0 && platform::ReadExact(requestSocket_, answer.data(), count, t.remoteStreamMs, StopFd()) !=
                       platform::NetResult::Ok) {
    Log("SendRequest", "(%d-%d) Ошибка при чтении ответа", number_, port_);
    DropRequestConnectionLocked();
    return RET_CODE_SEND_ERROR;
  }
  // An answer of length 0 is a success too, with nothing written to the buffer.
  answerLength = static_cast<int32_t>(count);
  return RET_CODE_OK;
}

// Takes no lock, so it can break off an OpenConnector or SendRequest that holds one. The joins and
// the closing of the sockets are left to CloseConnector.
void TCConnectorBase::Interrupt() {
  closing_ = true;
  stop_.Set();
}

// The order matters: the stop event and the stopped queue release both threads, the joins wait for
// them, and only then are the sockets and the queue they use closed. A second call, such as the
// one from the base destructor, returns at once.
int32_t TCConnectorBase::CloseConnector() {
  std::lock_guard life(lifeLock_);
  if (closed_) return RET_CODE_OK;
  closed_ = true;
  closing_ = true;  // silences the loss signal from here on
  stop_.Set();
  queue_.Stop();
  handlerThread_.Join();
  readingThread_.Join();
  {
    // A SendRequest still under way holds this lock; the stop event set above ends its waits, so
    // the lock comes free.
    std::lock_guard lock(requestLock_);
    DropRequestConnectionLocked();
  }
  dataConnected_ = false;
  dataSocket_.Close();
  queue_.Close();
  Log("CloseConnector", "(%d-%d), Коннектор закрыт", number_, port_);
  return RET_CODE_OK;
}

void TCConnectorBase::TThreadForHandler::Execute() {
  TCConnectorBase& c = connector_;
  platform::SetCurrentThreadName("cconn-handler");
  for (;;) {
    LongRecord record;
    // Waits for the next record; any result other than RET_CODE_OK ends the thread, which is how
    // queue_.Stop lets CloseConnector join it.
    if (c.queue_.Get(record, -1) != RET_CODE_OK) {
      c.Log("ThreadForHandler", "(%d-%d), Событие - закончить работу", c.number_, c.port_);
      return;
    }
    try {
      c.handler_(c.context_, record.data(), static_cast<int32_t>(record.size()));
    } catch (...) {
      c.Log("ThreadForHandler", "(%d-%d), Программное прерывание!!!", c.number_, c.port_);
      return;
    }
  }
}

void TCConnectorBase::DataLost(const char* why) {
  dataConnected_ = false;
  Log("ThreadForReading", "(%d-%d), Ошибка чтения данных: %s", number_, port_, why);
  if (closing_) return;
  bool expected = false;
  // The exchange lets just the first loss through, so the owner is told once.
  if (!lossReported_.compare_exchange_strong(expected, true)) return;
  Log("ServerDisconnectD", "(%d-%d). Сигнал о разрыве связи по инициативе сервера", number_, port_);
  // The notice takes the same queue as the frames, so the owner receives it on the handler thread,
  // not on the reading one.
  const uint8_t lost = kRemoteConnectionLost;
  queue_.PutRecord(&lost, 1);
}

void TCConnectorBase::TThreadForReading::Execute() {
  TCConnectorBase& c = connector_;
  platform::SetCurrentThreadName("cconn-read");
  std::vector<uint8_t> frame(kRemoteMaxFrame);
  while (!c.closing_) {
    const Timeouts& t = CurrentTimeouts();
    // A quiet server is no loss: a timeout just starts the next round, which checks closing_ and
    // fetches the timeouts again.
    const platform::NetResult waited = platform::WaitReadable(c.dataSocket_, t.remoteReadWaitMs, c.StopFd());
    if (waited == platform::NetResult::Timeout) continue;
    if (waited != platform::NetResult::Ok) {
      if (waited != platform::NetResult::Stopped) c.DataLost("ожидание");
      return;
    }
    std::array<uint8_t, 4> head{};
    platform::NetResult r =
        platform::ReadExact(c.dataSocket_, head.data(), head.size(), t.remoteStreamMs, c.StopFd());
    if (r == platform::NetResult::Stopped) return;
    if (r != platform::NetResult::Ok) {
      c.DataLost(platform::NetResultText(r));
      return;
    }
    const uint32_t count = byte_image::GetLe<uint32_t>(head, 0);
    // The upper bound also protects frame, which holds exactly kRemoteMaxFrame bytes.
    if (count == 0 || count > static_cast<uint32_t>(kRemoteMaxFrame)) {
      // No frame boundary is left to find: the connection is of no further use.
      c.Log("ThreadForReading", "(%d-%d), Недопустимая длина кадра Len=%u", c.number_, c.port_, count);
      c.DataLost("длина");
      return;
    }
    r = platform::ReadExact(c.dataSocket_, frame.data(), count, t.remoteStreamMs, c.StopFd());
    if (r == platform::NetResult::Stopped) return;
    if (r != platform::NetResult::Ok) {
      c.DataLost(platform::NetResultText(r));
      return;
    }
    c.queue_.PutRecord(frame.data(), static_cast<int32_t>(count));
  }
}
