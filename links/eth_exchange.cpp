#include "links/eth_exchange.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "foundation/byte_image.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

using platform::NetResult;

constexpr int32_t kModbusHeader = 7;
constexpr int32_t kStreamHead = 3;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t LeftMs(int64_t deadline) {
  return static_cast<int32_t>(std::max<int64_t>(deadline - NowMs(), 0));
}

}  // namespace

TETH_Exchange::TETH_Exchange(IETH_Listener* listener, uint8_t ownFraming, uint8_t logFlag, uint8_t streaming,
                             int32_t number, int32_t port, std::string host, int32_t bufferSize)
    : TLinkBase("TETH_Exchange", number, logFlag,
                Rules{.match107 = false, .errorByte = ErrorByte::UnsignedAt3, .logWaitingCount = true}),
      listener_(listener),
      ownFraming_(ownFraming != 0),
      streaming_(streaming != 0 && ownFraming != 0),
      port_(port),
      host_(std::move(host)),
      bufferSize_(std::clamp<int32_t>(bufferSize, 1, kMaxLinkMessage)) {
  Log("TETH_Exchange", "Создание потока TETH_Reader NKan=%d", static_cast<int>(number));
  StartReader("TETH_Reader");
}

TETH_Exchange::~TETH_Exchange() {
  Close();
}

bool TETH_Exchange::Pause(int32_t ms) {
  return PauseWithTest(std::max(ms, 0));
}

bool TETH_Exchange::Connect() {
  const Timeouts& t = CurrentTimeouts();
  std::lock_guard lock(requestLock_);
  requestSocket_.Close();
  streamSocket_.Close();
  lost_ = false;
  streamOn_ = false;
  Log("Connect", "Открытие сокета запросов");
  if (platform::TcpConnect(host_, static_cast<uint16_t>(port_), requestSocket_, t.ethConnectMs,
                           StopEvent().fd()) != NetResult::Ok) {
    Log("Connect", "Не удалось открыть сокет запросов");
    requestSocket_.Close();
    return false;
  }
  platform::SetNoDelay(requestSocket_, true);
  if (streaming_) {
    if (platform::TcpConnect(host_, static_cast<uint16_t>(port_ + 1), streamSocket_, t.ethConnectMs,
                             StopEvent().fd()) != NetResult::Ok) {
      Log("Connect", "Нет связи с севером");
      requestSocket_.Close();
      streamSocket_.Close();
      return false;
    }
  }
  return true;
}

void TETH_Exchange::StreamSwitchedOn() {
  // The count first: a reader that sees streaming on sees the switch that made it so.
  streamSwitches_.fetch_add(1);
  streamOn_ = true;
  Log("StreamSwitchedOn", "Потоковая передача включена NKan=%d", number());
}

void TETH_Exchange::StreamSwitchedOff() {
  streamOn_ = false;
  Log("StreamSwitchedOff", "Потоковая передача выключена NKan=%d", number());
}

void TETH_Exchange::DropConnection(const char* why) {
  Log("DropConnection", "%s NKan=%d", why, number());
  connected_ = false;
  lost_ = true;
  // The reader closes the sockets; shutting them down wakes it if it waits on the stream.
  requestSocket_.Shutdown();
  streamSocket_.Shutdown();
}

int32_t TETH_Exchange::SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                                int32_t capacity, int32_t* answerLength) {
  if (answerLength) *answerLength = 0;
  const Timeouts& t = CurrentTimeouts();
  const int32_t h = ownFraming_ ? 0 : kModbusHeader;
  const size_t head = ownFraming_ ? 2 : kModbusHeader + 2;
  std::lock_guard lock(requestLock_);
  if (!connected_ || lost_ || !requestSocket_.valid()) {
    Log("SendRequestAndWaitAnswer", "Операция не выполнена из-за дисконнекта");
    return RET_CODE_DECODER_OFF;
  }
  const int stop = StopEvent().fd();
  auto fail = [&](const char* text) {
    Log("SendRequestAndWaitAnswer", "%s", text);
    if (!Closing()) {
      // The stream waiters hear of the loss at once: the reconnection may bring no stream.
      GeneralAnswer(RET_CODE_DECODER_OFF);
      DropConnection(text);
    }
    return RET_CODE_DECODER_OFF;
  };
  if (request == nullptr || length <= 0) return RET_CODE_DATA_DISTORSION;
  if (platform::WriteAll(requestSocket_, request, static_cast<size_t>(length), t.ethWriteMs, stop) !=
      NetResult::Ok)
    return fail("Ошибка посылки запроса");
  // The whole answer within ethAnswerMs, however the unit cuts it.
  const int64_t deadline = NowMs() + std::max(t.ethAnswerMs, 0);
  std::array<uint8_t, kMaxLinkMessage> got{};
  const NetResult first = platform::WaitReadable(requestSocket_, LeftMs(deadline), stop);
  if (first == NetResult::Timeout) return fail("Таймаут = нет коннекта с сервером");
  if (first != NetResult::Ok) return fail("Ошибка при чтении ответа");
  size_t held = head;
  if (!ownFraming_) {
    // The application header first: a length field below 3 says the answer ends at its function
    // code (the answer to 65) or before it (the decoder finds it short); it is handed over as it
    // is, without waiting for a head it does not have.
    if (platform::ReadExact(requestSocket_, got.data(), kModbusHeader - 1, LeftMs(deadline), stop) !=
        NetResult::Ok)
      return fail("Ошибка при чтении ответа");
    const uint16_t field = static_cast<uint16_t>(got[4] << 8 | got[5]);
    if (field < 3) held = static_cast<size_t>(kModbusHeader - 1 + field);
  }
  const size_t from = ownFraming_ ? 0 : kModbusHeader - 1;
  if (held > from && platform::ReadExact(requestSocket_, got.data() + from, held - from, LeftMs(deadline),
                                         stop) != NetResult::Ok)
    return fail("Ошибка при чтении ответа");
  int32_t total = static_cast<int32_t>(held);
  if (held == head) {
    total = CalculateAnswerLength(LinkKind::EthernetRequest, std::span<const uint8_t>(got.data(), head),
                                  AnswerLengthRules{.modbusHeader = h});
    // A head that gives no length leaves the stream without a frame boundary: the connection goes.
    if (total <= h || total < static_cast<int32_t>(head)) return fail("Заголовок ответа без длины");
    if (total > kMaxLinkMessage) return fail("Ответ длиннее буфера");
    if (static_cast<size_t>(total) > head &&
        platform::ReadExact(requestSocket_, got.data() + head, static_cast<size_t>(total) - head,
                            LeftMs(deadline), stop) != NetResult::Ok)
      return fail("Ошибка при чтении ответа");
  } else {
    Log("SendRequestAndWaitAnswer", "Ответ короче заголовка Len=%d", total);
  }
  const int32_t n = total;
  if (!ownFraming_ && length >= kModbusHeader && !std::equal(request, request + 4, got.begin())) {
    // With MODBUS TCP the header names the request it answers (its transaction and protocol); one
    // that names another is no answer to this request. The frame was read whole by its own length,
    // so the connection stays; the function code of an answer the decoders check themselves.
    Log("SendRequestAndWaitAnswer", "Ответ на другую транзакцию Transaction=%u NKan=%d",
        static_cast<unsigned>(got[0] << 8 | got[1]), number());
    return RET_CODE_DATA_DISTORSION;
  }
  if (n > capacity) {
    Log("SendRequestAndWaitAnswer", "Ответ не помещается в буфер Len=%d Capacity=%d", n, capacity);
    return RET_CODE_DATA_DISTORSION;
  }
  if (answer) std::memcpy(answer, got.data(), static_cast<size_t>(n));
  if (answerLength) *answerLength = n;
  return n > h && (got[static_cast<size_t>(h)] & 0x80) ? RET_CODE_ANSWER_ERROR : RET_CODE_OK;
}

bool TETH_Exchange::ReadStreamMessage() {
  const Timeouts& t = CurrentTimeouts();
  const int stop = StopEvent().fd();
  std::array<uint8_t, kMaxLinkMessage> message{};
  if (platform::ReadExact(streamSocket_, message.data(), kStreamHead, t.ethStreamReadMs, stop) !=
      NetResult::Ok)
    return false;
  const uint8_t code = message[0];
  const int32_t length =
      byte_image::GetLe<uint16_t>(std::span<const uint8_t>(message.data(), kStreamHead), 1);
  if (!IsStreamCode(code & 0x7F)) {
    Log("ReaderRun", "Неизвестный код потока Code=%u NKan=%d", code, number());
    return false;
  }
  if (length > kMaxLinkMessage - kStreamHead) {
    Log("ReaderRun", "Длина сообщения потока больше буфера L=%d NKan=%d", length, number());
    return false;
  }
  if (length > 0 &&
      platform::ReadExact(streamSocket_, message.data() + kStreamHead, static_cast<size_t>(length),
                          t.ethStreamReadMs, stop) != NetResult::Ok)
    return false;
  DeliverMessage(message.data(), kStreamHead + length);
  return true;
}

int32_t TETH_Exchange::ReaderRun() {
  platform::SetCurrentThreadName("eth-link-reader");
  bool report = true;  // report the first failure after the start
  bool everConnected = false;
  while (!ThreadTerminate()) {
    const Timeouts& t = CurrentTimeouts();
    if (!connected_ || lost_) {
      connected_ = false;
      if (!Connect()) {
        if (ThreadTerminate()) break;
        if (report) {
          Log("ReaderRun", "Сообщить подписчику о дисконнекте");
          if (listener_) listener_->AdapterDisconnected(everConnected ? 0 : 1);
          report = false;
        }
        if (!Pause(t.ethRetryPauseMs)) break;
        continue;
      }
      Log("ReaderRun", "Есть коннект = ETH адаптер подключился NKan=%d", number());
      connected_ = true;
      everConnected = true;
      connections_.fetch_add(1);
      if (listener_) listener_->AdapterConnected();
    }
    report = false;
    if (!streaming_) {
      if (!Pause(t.ethRetryPauseMs)) break;
      continue;
    }
    // The stream: up to ethStreamSilenceRounds waits for data, counted from the last data or from
    // streaming switched on, whichever is later. While the decoder brings the unit up (streaming
    // not yet on for this connection) the count stays at 0: silence then is no loss.
    bool data = false;
    bool broken = false;
    uint64_t switches = streamSwitches_.load();
    int32_t quiet = 0;
    while (quiet < std::max(t.ethStreamSilenceRounds, 1) && !ThreadTerminate()) {
      const NetResult r = platform::WaitReadable(streamSocket_, t.ethStreamWaitMs, StopEvent().fd());
      if (r == NetResult::Ok) {
        data = true;
        break;
      }
      if (r != NetResult::Timeout) {
        broken = r != NetResult::Stopped;
        break;
      }
      if (!connected_ || lost_) break;
      const uint64_t now = streamSwitches_.load();
      if (!streamOn_ || now != switches) {
        switches = now;
        quiet = 0;
        continue;
      }
      ++quiet;
    }
    if (ThreadTerminate()) break;
    if (data && ReadStreamMessage()) continue;
    if (!data && !broken && (!connected_ || lost_)) continue;
    if (data || broken) {
      // A broken or malformed stream: the connection goes and is made again.
      GeneralAnswer(RET_CODE_DECODER_OFF);
      if (listener_) listener_->AdapterDisconnected(0);
      std::lock_guard lock(requestLock_);
      DropConnection("Поток данных прерван");
      continue;
    }
    silentWindows_.fetch_add(1);
    uint8_t transducer = 0;
    const int32_t rc = listener_ ? listener_->TransducerStationGet(transducer) : 1;
    if (rc == 0 && transducer && (!streamOn_ || streamSwitches_.load() != switches)) {
      // Streaming was switched off or on again while the window ran out: a new window.
      Log("ReaderRun", "Потоковая передача переключена - ожидание данных сначала NKan=%d", number());
      continue;
    }
    if (rc != 0) {
      Log("ReaderRun", "Нет данных 20 раз, но TransducerStationGet!=0");
      if (!Pause(t.ethRetryPauseMs)) break;
    } else if (transducer) {
      Log("ReaderRun", "Нет данных 20 раз, но TransducerConnected=true");
      if (listener_) listener_->AdapterDisconnected(0);
      GeneralAnswer(RET_CODE_DECODER_OFF);
      std::lock_guard lock(requestLock_);
      DropConnection("Поток данных молчит");
    } else {
      Log("ReaderRun", "TransducerStationGet = датчик не подключен - продолжаем ждать");
      if (!Pause(t.ethRetryPauseMs)) break;
    }
  }
  Log("ReaderRun", "Установлен признак ETH_Reader_Terminate = конец потока");
  return RET_CODE_END_POTOK;
}

void TETH_Exchange::CloseTransport() {
  std::lock_guard lock(requestLock_);
  connected_ = false;
  requestSocket_.Close();
  streamSocket_.Close();
}
