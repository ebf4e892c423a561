/*
 * Runs one networked decoder: SendRequest exchanges commands, a socket reader queues stream
 * frames, and a reading thread unpacks them for listeners. Open connects, starts the unit and then
 * the reading thread, and Close undoes this. A lost stream travels through the queue as a
 * zero-length record; LinkLost then sets Params->DecoderOff, and Read, seeing that flag,
 * reconnects and restarts the unit until TestingTransducerAccess clears it. Where both locks are
 * needed, socketsLock_ is taken before requestLock_. The event closing_ cuts short connects and
 * request waits.
 */
#include "decoders/classic/decoder_ethernet.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "decoders/classic/classic_commands.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

// The record the socket reader queues when the data connection is gone: a frame of length 0,
// which the unit never sends.
constexpr std::array<uint8_t, 2> kDataLostRecord{0, 0};

}  // namespace

// ---- TDecoderETHERNET ---------------------------------------------------------------------------------

TDecoderETHERNET::TDecoderETHERNET(uint32_t nKan, uint32_t serverBasePortNumber,
                                   const std::string& serverAddress, uint8_t debugFlag, DecoderParams* params)
    : TDecoder(nKan, debugFlag, params),
      ServerAddress(serverAddress.substr(0, 255)),
      ServerPort(serverBasePortNumber) {
  SamplesPerBlock = kD28SamplesPerBlock;
  const ChannelValues v = GetChannelValues();
  AveragingFactor = v.AveragingFactor;
}

TDecoderETHERNET::~TDecoderETHERNET() {
  // The reading thread goes first, because its Read loop could otherwise reopen the sockets after
  // they were closed.
  StopThread();
  CloseSockets();
  CloseServerConnector();
}

// closing_ is a manual event and stays set after this returns, so a later connect would end at
// once: Open and Close reset it when the thread is joined. It is set, and the queue stopped, even
// when there is no reading thread.
void TDecoderETHERNET::StopThread() {
  closing_.Set();  // a reconnection or a request in progress ends at once
  queue_.Stop();
  if (!thread_) return;
  thread_->StopPotok();
  PotokRead = nullptr;
  thread_.reset();
}

void TDecoderETHERNET::EthLog(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoderETHERNET", operation, format, args);
  va_end(args);
}

// Each connection is opened just when its flag says it is down. If the data connection fails, the
// request connection stays up and the next call tries the data port alone.
int32_t TDecoderETHERNET::OpenSockets(bool requestOnly) {
  std::lock_guard sockets(socketsLock_);
  const Timeouts& t = CurrentTimeouts();
  if (!requestConnected_) {
    platform::Socket s;
    const platform::NetResult r =
        platform::TcpConnect(ServerAddress, static_cast<uint16_t>(ServerPort), s, t.d28ConnectMs, StopFd());
    if (r != platform::NetResult::Ok) {
      EthLog("OpenSockets", "Ошибка открытия сокета для обр запросов:\n%s", platform::NetResultText(r));
      return RET_CODE_DECODER_OFF;
    }
    // Taken after the connect, not during it, so a SendRequest meanwhile fails at once as
    // disconnected instead of waiting out the connect time.
    std::lock_guard lock(requestLock_);
    requestSocket_ = std::move(s);
    requestConnected_ = true;
    ++connections_;
  }
  if (requestOnly || dataConnected_) return 0;
  // A reader that ended with its connection is joined before the next one starts.
  StopReader();
  platform::Socket s;
  const platform::NetResult r =
      platform::TcpConnect(ServerAddress, static_cast<uint16_t>(ServerPort + 1), s, t.d28ConnectMs, StopFd());
  if (r != platform::NetResult::Ok) {
    EthLog("OpenSockets", "Ошибка открытия сокета для чтения данных:\n%s", platform::NetResultText(r));
    return RET_CODE_DECODER_OFF;
  }
  dataSocket_ = std::move(s);
  dataConnected_ = true;
  ++connections_;
  // StopReader above left this manual event set; without the reset the new reader would end at its
  // first wait. dataConnected_ is already true by now, so a reader that fails at once can clear it
  // without being overwritten.
  readerStop_.Reset();
  reader_.Start();
  return 0;
}

// The caller holds socketsLock_. The socket is closed after the join, since the reader uses it
// without a lock. The reader does not take socketsLock_, so joining under it cannot deadlock; with
// no reader running, Join does nothing.
void TDecoderETHERNET::StopReader() {
  readerStop_.Set();
  reader_.Join();
  dataConnected_ = false;
  dataSocket_.Close();
}

// The caller holds requestLock_.
void TDecoderETHERNET::DropRequestLocked() {
  requestConnected_ = false;
  requestSocket_.Close();
}

void TDecoderETHERNET::CloseSockets() {
  std::lock_guard sockets(socketsLock_);
  StopReader();
  std::lock_guard lock(requestLock_);
  DropRequestLocked();
}

// Waiting for a frame and reading it are separate steps. A timeout before the first byte just
// means a quiet unit; a timeout inside a frame leaves the stream position unknown and counts as a
// lost connection. A stop request ends the thread without the lost record.
void TDecoderETHERNET::TReadFromEthernet::Execute() {
  TDecoderETHERNET& d = decoder_;
  platform::SetCurrentThreadName("eth-reader");
  std::vector<uint8_t> frame(2 + kD28MaxFrame);
  const auto lost = [&d](const char* why) {
    d.EthLog("ReadFromEthernet", "Ошибка чтения данных: NKan=%d %s", static_cast<int>(d.NKan), why);
    // The socket stays open here: this thread cannot join itself, so StopReader closes it later
    // from another thread.
    d.dataConnected_ = false;
    d.queue_.Put(kDataLostRecord.data(), static_cast<int32_t>(kDataLostRecord.size()));
  };
  const int stopFd = d.readerStop_.fd();
  for (;;) {
    const Timeouts& t = CurrentTimeouts();
    const platform::NetResult waited = platform::WaitReadable(d.dataSocket_, t.d28ReadWaitMs, stopFd);
    if (waited == platform::NetResult::Timeout) continue;
    if (waited == platform::NetResult::Stopped) return;
    if (waited != platform::NetResult::Ok) return lost(platform::NetResultText(waited));
    platform::NetResult r = platform::ReadExact(d.dataSocket_, frame.data(), 2, t.remoteStreamMs, stopFd);
    if (r == platform::NetResult::Stopped) return;
    if (r != platform::NetResult::Ok) return lost(platform::NetResultText(r));
    // Little-endian count that leaves out its own two bytes: CA 00 means 202 bytes follow.
    const uint16_t n = byte_image::GetLe<uint16_t>(frame.data());
    if (n == 0 || n > kD28MaxFrame) {
      // The frame boundary is lost with such a length: the connection is of no further use.
      return lost("недопустимая длина кадра");
    }
    r = platform::ReadExact(d.dataSocket_, frame.data() + 2, n, t.remoteStreamMs, stopFd);
    if (r == platform::NetResult::Stopped) return;
    if (r != platform::NetResult::Ok) return lost(platform::NetResultText(r));
    // The count stays in front, so a 202-byte frame is queued as 204 bytes and HandleRecord can
    // find the boundaries again.
    d.queue_.Put(frame.data(), static_cast<int32_t>(n) + 2);
  }
}

int32_t TDecoderETHERNET::TakeRecord(LongRecord& out, int32_t waitMs) {
  return queue_.Take(out, waitMs);
}

void TDecoderETHERNET::ClearQueue() {
  queue_.Clear();
}

// One exchange under requestLock_. Failures that leave the byte stream out of step drop the
// connection, and the next OpenSockets makes a new one. The answer reaches the caller with its
// count still in front, and answerLength covers both; after a failure it is 0.
int32_t TDecoderETHERNET::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                      int32_t& answerLength) {
  answerLength = 0;
  std::lock_guard lock(requestLock_);
  if (!requestConnected_) {
    EthLog("SendRequest", "Операция не выполнена из-за дисконнекта NKan=%d", static_cast<int>(NKan));
    return RET_CODE_DECODER_OFF;
  }
  const Timeouts& t = CurrentTimeouts();
  // Bytes before the request has gone out (or the end of the stream) mean the connection is out
  // of step or gone.
  if (platform::WaitReadable(requestSocket_, 0) == platform::NetResult::Ok) {
    EthLog("SendRequest", "Ошибка чтения ответа: лишние байты или разрыв NKan=%d", static_cast<int>(NKan));
    DropRequestLocked();
    return RET_CODE_IO_ERROR;
  }
  if (platform::WriteAll(requestSocket_, request.data(), request.size(), t.d28WriteMs, StopFd()) !=
      platform::NetResult::Ok) {
    EthLog("SendRequest", "Ошибка посылки запроса NKan=%d", static_cast<int>(NKan));
    DropRequestLocked();
    return RET_CODE_IO_ERROR;
  }
  if (platform::WaitReadable(requestSocket_, t.d28AnswerMs, StopFd()) != platform::NetResult::Ok) {
    // A late answer would be taken for the next request's: the connection goes.
    EthLog("SendRequest", "Ошибка чтения ответа-таймаут NKan=%d", static_cast<int>(NKan));
    DropRequestLocked();
    return RET_CODE_IO_ERROR;
  }
  std::array<uint8_t, 2 + kD28AnswerBuffer> buffer{};
  if (platform::ReadExact(requestSocket_, buffer.data(), 2, t.d28AnswerMs, StopFd()) !=
      platform::NetResult::Ok) {
    EthLog("SendRequest", "Ошибка при чтении ответа NKan=%d", static_cast<int>(NKan));
    DropRequestLocked();
    return RET_CODE_IO_ERROR;
  }
  const size_t n = byte_image::GetLe<uint16_t>(buffer.data());
  // An answer too long for either buffer is still read to its end, so the next request finds the
  // connection in step. With a 10-byte caller buffer, n = 9 needs 11 bytes and is drained, while n
  // = 8 fits exactly.
  if (n > kD28AnswerBuffer || n + 2 > answer.size()) {
    std::vector<uint8_t> drain(n);
    if (platform::ReadExact(requestSocket_, drain.data(), n, t.d28AnswerMs, StopFd()) !=
        platform::NetResult::Ok) {
      DropRequestLocked();
      return RET_CODE_IO_ERROR;
    }
    EthLog("SendRequest", "Ответ длиннее буфера Len=%zu NKan=%d", n, static_cast<int>(NKan));
    return RET_CODE_DATA_DISTORSION;
  }
  if (n > 0 && platform::ReadExact(requestSocket_, buffer.data() + 2, n, t.d28AnswerMs, StopFd()) !=
                   platform::NetResult::Ok) {
    EthLog("SendRequest", "Ошибка при чтении ответа NKan=%d", static_cast<int>(NKan));
    DropRequestLocked();
    return RET_CODE_IO_ERROR;
  }
  std::copy_n(buffer.begin(), n + 2, answer.begin());
  answerLength = static_cast<int32_t>(n + 2);
  // A one-byte body is the unit's return code: 01 00 05 yields 5 with answerLength 3. Bodies of
  // other lengths, including an empty one, count as success.
  return n == 1 ? buffer[2] : RET_CODE_OK;
}

void TDecoderETHERNET::BuildRequest(uint8_t command, std::span<const uint8_t> data,
                                    std::span<uint8_t> request, int32_t& requestLength) {
  requestLength =
      static_cast<int32_t>(classic::BuildRequest(classic::Framing::Usb, 0, command, data, request));
}

void TDecoderETHERNET::ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data,
                                   int32_t& dataLength) {
  classic::ParseAnswer(classic::Framing::Usb, answer, data, dataLength);
}

void TDecoderETHERNET::RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                                     std::vector<std::string>& values) {
  if (request.empty()) return;
  char text[8];
  std::snprintf(text, sizeof text, "%02x ", request[0]);
  names.emplace_back("1* - Код команды");
  values.emplace_back(text);
}

void TDecoderETHERNET::AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                                    std::vector<std::string>& values) {
  if (answer.size() < 2) return;
  // The count arrives low byte first and is shown high byte first: CA 00 becomes 00ca.
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x ", answer[1], answer[0]);
  names.emplace_back("1* - Длина");
  values.emplace_back(text);
}

int32_t TDecoderETHERNET::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesEthernet, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

int32_t TDecoderETHERNET::Open_Short() {
  if (OpenSockets(true) != 0) {
    EthLog("Open_Short", "Не удалось установить связь с декодером по локальной сети NKan=%d",
           static_cast<int>(NKan));
    return classic::kOpenFailed;
  }
  return RET_CODE_OK;
}

// A data connection and its reader, if any, keep running. Waiting for requestLock_ lets an
// exchange in progress finish first.
int32_t TDecoderETHERNET::Close_Short() {
  std::lock_guard sockets(socketsLock_);
  std::lock_guard lock(requestLock_);
  DropRequestLocked();
  return RET_CODE_OK;
}

// Sets the unit's clock before starting the measurement. If that fails, the start is not sent and
// the stored reference and delivery times keep their old values. Runs from Open and again from
// Read after a reconnection, with StreamingMode as Open stored it.
int32_t TDecoderETHERNET::FullDecoderStart() {
  double reference = 0;
  double delivery = 0;
  const int32_t rc = SetPreciseCurrentTime(reference, delivery);
  if (rc != RET_CODE_OK) {
    EthLog("FullDecoderStart", "Не удалось выполнить установку точного времени NKan=%d",
           static_cast<int>(NKan));
    return rc;
  }
  TimeReferencePoint = reference;
  DeliveryTime = delivery;
  EthLog("FullDecoderStart", "Посылка запроса START_MEASURING серверу RegimPeredachi=%d NKan=%d",
         StreamingMode, static_cast<int>(NKan));
  const ChannelValues v = GetChannelValues();
  return DecoderStart(StreamingMode, v.AveragingFactor, v.SpeedMeasurementPeriod, v.Popravka,
                      Params->VneshnDatchSkor);
}

int32_t TDecoderETHERNET::Open(int64_t startCounter, uint8_t streamingMode) {
  // StopThread leaves closing_ set and the queue stopped, so both are renewed before OpenSockets.
  // The old thread must be gone first, or it could reconnect alongside this call.
  StopThread();
  closing_.Reset();
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  queue_.Renew(kD28QueueBuffer, NKan);
  int32_t result = RET_CODE_OK;
  int32_t rc = OpenSockets(false);
  std::array<uint8_t, kMaxAnswerSize> state{};
  int32_t length = 0;
  if (rc == RET_CODE_OK) {
    EthLog("Open", "Установка времени и старт декодера NKan=%d", static_cast<int>(NKan));
    rc = FullDecoderStart();
  }
  if (rc == RET_CODE_OK) rc = GetState(state, length);
  if (rc == RET_CODE_OK && length < 10) rc = RET_CODE_DATA_DISTORSION;
  // Whatever failed, the caller sees RET_CODE_DECODER_OFF. In streaming mode the reading thread
  // still starts below, finds DecoderOff set and keeps trying to connect.
  if (rc != RET_CODE_OK) {
    Params->DecoderOff = 1;
    Params->DatchikOff = 1;
    result = RET_CODE_DECODER_OFF;
  } else if (byte_image::GetLe<uint16_t>(state, 9) == 0) {
    EthLog("Open", "NKan=%d Датчик не подключен", static_cast<int>(NKan));
    Params->DecoderOff = 0;
    Params->DatchikOff = 1;
    result = classic::kTransducerNotConnected;
  } else {
    Params->DecoderOff = 0;
    Params->DatchikOff = 0;
  }
  // Set before the reading thread starts, because that thread is given Params and not a pointer to
  // this decoder.
  Params->DecoderObject = this;
  if (streamingMode == 1) {
    auto thread = std::make_unique<TPotokRead_ETHERNET>(DebugFlag, Params, NKan);
    PotokRead = thread.get();
    thread_ = std::move(thread);
    thread_->Start();
  }
  return result;
}

// The time sent is the computer's clock plus the delivery time measured at start, to allow for the
// way to the unit: clock 100.00 and delivery 0.02 send 100.02. The result is that of the time
// request alone.
int32_t TDecoderETHERNET::SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                                       uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                                       std::span<const float, 6> corrections) {
  TDecoder::SetParametrs(startCounter, averagingFactor, speedMeasurementPeriod, filterIndex, corrections);
  AveragingFactor = averagingFactor;
  double now = 0;
  GetComputerTime(now);
  return SetDecoderCurrentTime(now + DeliveryTime.load());
}

// The stop request goes out while the request connection is still up, and its failure does not
// hold up closing.
int32_t TDecoderETHERNET::Close() {
  EthLog("Close", "Посылка запроса STOP_MEASURING серверу NKan=%d", static_cast<int>(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  DecoderStop(answer, length);
  TDecoder::Close();
  queue_.Stop();
  if (thread_) {
    if (thread_->IsCurrentThread()) {
      // From a listener call on the reading thread: it ends as the call unwinds; the next Open or
      // the destructor joins it.
      thread_->RequestStop();
      // This may run on the reading thread, since the thread it joins is the socket reader.
      CloseSockets();
      return RET_CODE_OK;
    }
    StopThread();
  }
  CloseSockets();
  closing_.Reset();  // nothing is left to interrupt: Open_Short may connect again
  return RET_CODE_OK;
}

// Params->DecoderOff and DatchikOff hold the last known state, so listeners get a message on a
// change and not on each call. If the request fails while DecoderOff is already set, time is not
// written, so callers give it a starting value.
int32_t TDecoderETHERNET::TestingTransducerAccess(double& time) {
  EthLog("TestingTransducerAccess", "Проверка состояния NKan=%d", static_cast<int>(NKan));
  std::array<uint8_t, kMaxAnswerSize> state{};
  int32_t length = 0;
  int32_t rc = GetState(state, length);
  if (rc == RET_CODE_OK && length < 10) rc = RET_CODE_DATA_DISTORSION;
  if (rc != RET_CODE_OK) {
    EthLog("TestingTransducerAccess", "NKan=%d Не удалось прочитать состояние датчика",
           static_cast<int>(NKan));
    if (!Params->DecoderOff) {
      // Queued frames belong to the link that has just failed, so they are dropped before the
      // listeners hear of it.
      ClearQueue();
      double t = 0;
      GetComputerTime(t);
      time = t;
      NotifyMessageListeners(t, MESSAGE_DECODER_OFF, 0);
    }
    Params->DecoderOff = 1;
    Params->DatchikOff = 1;
    CloseSockets();
    return RET_CODE_DECODER_OFF;
  }
  // The state's time is the unit's 64-bit tick count.
  const double t = TicksToSeconds(byte_image::GetLe<uint64_t>(state, 1));
  time = t;
  EthLog("TestingTransducerAccess", "Прочитано состояние датчика = Декодер подключился NKan=%d",
         static_cast<int>(NKan));
  // The old flag is tested before it is cleared, so the change is announced once, and the
  // decoder's message comes before the transducer's.
  if (Params->DecoderOff) NotifyMessageListeners(t, MESSAGE_DECODER_ON, 0);
  Params->DecoderOff = 0;
  if (byte_image::GetLe<uint16_t>(state, 9) != 0) {
    if (Params->DatchikOff) NotifyMessageListeners(t, MESSAGE_DATCHIK_ON, 0);
    Params->DatchikOff = 0;
    return 0;
  }
  EthLog("TestingTransducerAccess", "Десодер подключился, но датчик отключен NKan=%d",
         static_cast<int>(NKan));
  if (!Params->DatchikOff) {
    ClearQueue();
    NotifyMessageListeners(t, MESSAGE_DATCHIK_NOT_CONNECTED, 0);
  }
  Params->DatchikOff = 1;
  return classic::kTransducerNotConnected;
}

std::unique_ptr<TDecoder> CreateEthernetClassicDecoder(uint32_t nKan, uint32_t serverBasePortNumber,
                                                       const std::string& serverAddress, uint8_t debugFlag,
                                                       DecoderParams* params) {
  return MakeDecoder<TDecoderETHERNET>(nKan, serverBasePortNumber, serverAddress, debugFlag, params);
}

// ---- TPotokRead_ETHERNET ------------------------------------------------------------------------------

TPotokRead_ETHERNET::TPotokRead_ETHERNET(uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadPush(logFlag, params, nKan, "TPotokRead_ETHERNET") {}

int32_t TPotokRead_ETHERNET::TakeQueued(LongRecord& out, int32_t waitMs) {
  return Eth().TakeRecord(out, waitMs);
}

// The cast is unchecked and relies on this thread being created by TDecoderETHERNET::Open.
TDecoderETHERNET& TPotokRead_ETHERNET::Eth() const {
  return *static_cast<TDecoderETHERNET*>(Decoder());
}

// While DecoderOff is set, each turn goes through close, connect, start and state check, and after
// a failed step pauses and begins again. TestingTransducerAccess is the step that clears the flag;
// without it the loop would tear down a working link on the next turn.
void TPotokRead_ETHERNET::Read() {
  TDecoderETHERNET& d = Eth();
  while (!Terminated()) {
    const uint32_t pause = static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().d28RetryPauseMs));
    if (Params->DecoderOff) {
      d.CloseSockets();
      if (d.OpenSockets(false) != 0) {
        Log("Read", "Не удалось установить связь с декодером NKan=%u", NKan);
        PauseWithTest(pause);
        continue;
      }
      if (d.FullDecoderStart() != RET_CODE_OK) {
        Log("Read", "NKan=%u Не удалось выполнить полный старт декодера", NKan);
        PauseWithTest(pause);
        continue;
      }
      double t = 0;
      if (d.TestingTransducerAccess(t) == 1) {
        PauseWithTest(pause);
        continue;
      }
    }
    if (!ReadQueued(std::max(CurrentTimeouts().d28StreamGapMs, 1), pause)) return;
  }
}

// Listeners are told once per loss: if a failed state request has already set DecoderOff, just the
// flags and sockets are handled. Read then finds the flag and reconnects.
void TPotokRead_ETHERNET::LinkLost() {
  TDecoderETHERNET& d = Eth();
  if (!Params->DecoderOff) {
    Log("Read", "Разрыв соединения данных NKan=%u", NKan);
    d.ClearQueue();
    double t = 0;
    d.GetComputerTime(t);
    d.NotifyMessageListeners(t, MESSAGE_DECODER_OFF, 0);
  }
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  d.CloseSockets();
}

// Walks frames laid end to end, each behind its count. For a 204-byte record with one 202-byte
// frame, n = 202, the remaining 204 - 0 - 2 = 202 bytes are enough, at becomes 204 and the loop
// ends.
void TPotokRead_ETHERNET::HandleRecord(const LongRecord& record) {
  size_t at = 0;
  while (at + 2 <= record.size()) {
    const size_t n = byte_image::GetLe<uint16_t>(record.data() + at);
    if (n == 0) {
      LinkLost();
      return;
    }
    // The loop condition keeps at + 2 within the record, so this unsigned subtraction cannot wrap.
    if (record.size() - at - 2 < n) {
      Log("Read", "Отброшен обрезанный кадр Len=%zu NKan=%u", n, NKan);
      return;
    }
    const uint8_t* frame = record.data() + at + 2;
    switch (frame[0]) {
      case PUSH_DATA:
        HandleData(frame, n);
        break;
      case PUSH_SPEED:
        if (n >= kPushSpeedSize) {
          PushSpeed(byte_image::GetLe<float>(frame + 9), byte_image::GetLe<float>(frame + 13),
                    static_cast<int64_t>(byte_image::GetLe<uint32_t>(frame + 1)));
        } else {
          Log("Read", "Отброшен кадр скорости Len=%zu NKan=%u", n, NKan);
        }
        break;
      case PUSH_TEMPERATURE:
        if (n >= kPushTemperatureSize) {
          PushTemperature(byte_image::GetLe<float>(frame + 9),
                          static_cast<int64_t>(byte_image::GetLe<uint32_t>(frame + 1)));
        } else {
          Log("Read", "Отброшен кадр температуры Len=%zu NKan=%u", n, NKan);
        }
        break;
      case PUSH_MESSAGE:
        HandleMessages(frame, n);
        break;
      default:
        // An unknown kind is skipped by its length, so the frames after it are still read.
        Log("Read", "Отброшен кадр неизвестного вида Kind=%u Len=%zu NKan=%u", frame[0], n, NKan);
        break;
    }
    at += n + 2;
  }
}

// Layout: kind at 0, ticks at 1 to 8, 48 floats at 9 to 200, block number at 201; 1 + 8 + 192 + 1
// = 202. The size is checked once, so the reads below need no checks of their own.
void TPotokRead_ETHERNET::HandleData(const uint8_t* frame, size_t n) {
  TDecoderETHERNET& d = Eth();
  if (n != kD28DataFrameSize) {
    Log("Read", "Отброшен кадр данных Len=%zu NKan=%u", n, NKan);
    return;
  }
  NoteBlockNumber(frame[kD28DataFrameSize - 1]);
  double t = 0;
  double period = 0;
  GetPreciseTime(byte_image::GetLe<uint64_t>(frame + 1), t, period);
  const ChannelValues v = d.GetChannelValues();
  // All three conditions are needed. They are evaluated once per block, so a changed setting takes
  // effect with the next one.
  const bool filter = v.AveragingFactor < 50 && d.UseSoftwareFilter && d.FilterIndexInUse.load() != 0;
  std::array<float, 6> values{};
  for (size_t i = 0; i < kD28SamplesPerBlock; ++i) {
    // The block carries one time, and its samples are spaced from it by the period: with t = 10
    // and period = 0.001, sample 47 gets 10.047.
    const double time = t + static_cast<double>(i) * period;
    d.CurrentTime = time;
    record_.Time = time;
    double value = byte_image::GetLe<float>(frame + 9 + 4 * i);
    // Inverted before filtering, so the filter works on the sign the listeners see.
    if (v.Inversion) value = -value;
    if (filter) {
      std::lock_guard lock(d.FilterMutex());
      value = d.SoftFilter.Filter(value);
    }
    record_.Values[0] = static_cast<float>(value);
    values[0] = record_.Values[0];
    // record_ is reused for the next sample: a listener that keeps the data must copy it before
    // returning.
    d.NotifyDataListeners(&record_);
    d.SendDataToClient(time, values);
  }
}

void TPotokRead_ETHERNET::HandleMessages(const uint8_t* frame, size_t n) {
  TDecoderETHERNET& d = Eth();
  if (n < 9) {
    Log("Read", "Отброшен кадр сообщений Len=%zu NKan=%u", n, NKan);
    return;
  }
  // After the kind byte and 8 tick bytes comes one code per byte: n = 11 gives 2 codes, at offsets
  // 9 and 10, and n = 9 gives none. They share the frame's time.
  const size_t count = n - 9;
  const double time = d.TicksToSeconds(byte_image::GetLe<uint64_t>(frame + 1));
  bool transducerChange = false;
  for (size_t j = 0; j < count; ++j) {
    const uint8_t code = frame[9 + j];
    Log("Read", "NKan=%u Получено %zu сообщений [%zu]=%u ---------", NKan, count, j, code);
    if (code == MESSAGE_DATCHIK_OFF || code == MESSAGE_DATCHIK_ON) {
      // Not passed on here: TestingTransducerAccess sends its own message if the state it reads
      // differs from the flags.
      transducerChange = true;
      continue;
    }
    d.NotifyMessageListeners(time, code, 0);
  }
  if (transducerChange) {
    // A bouncing contact sends on/off in quick turns: the state request gives the settled one.
    Log("Read", "Уточним состояние датчика (защита от дребезга) NKan=%u", NKan);
    double t = 0;
    d.TestingTransducerAccess(t);
  }
}
