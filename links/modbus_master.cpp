/*
 * Serves the requests of many senders on one serial line with a single worker thread, so only that
 * thread reads and writes the port. SendRequest puts a request living on the sender's stack into
 * the queue and blocks; Run takes it, Transact writes the frame, sorts the incoming heads into
 * late and own answers, copies the accepted one back, and Run wakes the sender. InitComPort must
 * succeed before the first request, since it opens the port and starts the thread. The list of
 * owed requests and the resynchronisation flag carry over from one request to the next and are
 * touched by that thread alone.
 */
#include "links/modbus_master.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/com_list.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/serial_codes.h"
#include "foundation/timeouts.h"
#include "links/pointer_queue.h"
#include "platform/deadline.h"
#include "platform/thread_name.h"

namespace {

// One mutex shared by every master. It is held while a request is queued or a finished thread
// drains its queue, not while a sender waits for its answer, so masters on different ports do not
// hold each other up during a transaction.
std::mutex& MasterSendMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

int32_t ClassicAnswerLength(uint8_t letter) {
  switch (letter) {
    case 'B':
      return 37;
    case 'C':
      return 13;
    case 'E':
      return 64;
    case 'H':
      return 15;
    case 'g':
      return 65;
    case 'h':
    case 'j':
      return 17;
    case 'i':
      return 21;
    case 'k':
      return 29;
    case 'l':
      return 256;
    default:
      return 6;
  }
}

// 256 bytes at 9,600 baud give 256 x 13,000 / 9,600 = 346 ms; 37 bytes at 115,200 give 4 ms,
// raised to 20. A baud rate of 0 returns the 100 ms floor before the division.
int32_t ClassicReadTimeoutMs(int32_t answerBytes, uint32_t baudRate) {
  const int32_t floor = baudRate > 9600 ? 20 : 100;
  if (baudRate == 0) return floor;
  const int64_t ms = static_cast<int64_t>(answerBytes) * 13000 / baudRate;
  return std::max<int32_t>(static_cast<int32_t>(ms), floor);
}

// A full count is accepted by length alone; the head is compared only when fewer bytes came. That
// lets short error answers through: for 'C' (13 expected), 6 bytes with letter 0xC3 and byte 2 = 1
// pass, because 0xC3 & 0x7F is 'C' and 1 + 5 = 6.
bool ClassicAnswerAccepted(const uint8_t* answer, int32_t got, int32_t expected, uint8_t address,
                           uint8_t letter) {
  if (got >= expected) return true;
  if (got < 3) return false;
  if (answer[0] != address || (answer[1] & 0x7F) != letter) return false;
  return answer[2] + 5 == got || letter == 'E';
}

namespace {

// The part of a classic frame its answer shows: the letter and what follows (the address apart).
// Its unit is its address.
std::span<const uint8_t> ClassicPdu(std::span<const uint8_t> frame) {
  return frame.size() >= 2 ? frame.subspan(1) : std::span<const uint8_t>();
}

// An empty frame gives -1, which no address byte can equal.
int32_t ClassicAddress(std::span<const uint8_t> frame) {
  return frame.empty() ? -1 : frame[0];
}

}  // namespace

// Lives on the stack of the blocked sender, and its pointers are the caller's own buffers. The
// thread may touch it only until done is set.
struct TModbusMaster::Pending {
  const uint8_t* frame = nullptr;
  uint8_t* answer = nullptr;
  int32_t capacity = 0;
  int32_t* answerLength = nullptr;
  int32_t result = RET_CODE_END_POTOK;
  RequestDone done;
};

TModbusMaster::TModbusMaster(uint8_t logFlag, int32_t number)
    : queue_(0, number), number_(number), logFlag_(logFlag), owed_(ClassicPdu, ClassicAddress) {}

TModbusMaster::~TModbusMaster() {
  CloseModbusMaster();
}

void TModbusMaster::Log(const char* operation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, "TModbusMaster", operation, format, args);
  va_end(args);
}

// A port that is already open is not opened again, only configured and purged. The lock is taken
// here, so callers must not hold portMutex_.
int32_t TModbusMaster::OpenPort(const std::string& portName, const ModbusPortSettings& settings) {
  std::lock_guard lock(portMutex_);
  if (!port_.IsOpen()) {
    const int com = platform::ComNumberFromName(portName);
    if (com <= 0 || port_.OpenCom(com) != platform::SerialStatus::Ok) {
      Log("InitComPort", "Не удалось открыть порт %s", portName.c_str());
      return -1;
    }
  }
  Log("InitComPort", "Значения параметров: Порт=%s, BaudRate=%d ByteSize=%d Parity=%d StopBits=%d",
      portName.c_str(), static_cast<int>(settings.baudRate), settings.dataBits, settings.parity,
      settings.stopBits);
  platform::SerialSettings s;
  s.baudRate = settings.baudRate;
  s.dataBits = settings.dataBits;
  s.parity = settings.parity;
  s.stopBits = settings.stopBits;
  if (port_.Configure(s) != platform::SerialStatus::Ok) {
    Log("InitComPort", "Значения параметров недопустимые. PortName=%s", portName.c_str());
    return -1;
  }
  port_.SetRts(true);  // RTS held on; a pty has no modem lines, which is no failure
  port_.Purge(platform::PurgeWhat::Both);
  return 0;
}

bool TModbusMaster::PortOpen() const {
  std::lock_guard lock(portMutex_);
  return port_.IsOpen();
}

bool TModbusMaster::ReopenPort() {
  std::vector<std::string> list;
  GetListCOM(list);
  if (std::find(list.begin(), list.end(), portName_) == list.end()) return false;
  if (OpenPort(portName_, *settings_) != 0) return false;
  Log("Execute", "Порт %s открыт снова", portName_.c_str());
  return true;
}

// The error is logged before the port is closed, while lastError still belongs to the failure. The
// returned code lets Transact end the request in the same statement.
int32_t TModbusMaster::PortGone(const char* operation) {
  Log(operation, "Порт %s пропал (устройство отключено) KodOsh=%.08x", portName_.c_str(),
      static_cast<unsigned>(port_.lastError()));
  std::lock_guard lock(portMutex_);
  port_.Close();
  return RET_CODE_DECODER_OFF;
}

// The settings are kept as a pointer because ReopenPort and the read time-out use them later. The
// thread starts only after the port has opened; a further call while it runs just applies the
// settings.
int32_t TModbusMaster::InitComPort(const std::string& portName, const ModbusPortSettings* settings,
                                   int32_t timeoutMode) {
  if (settings == nullptr) return -1;
  settings_ = settings;
  timeoutMode_ = timeoutMode;  // the per-request read time-out covers both modes here
  portName_ = portName;
  if (OpenPort(portName, *settings) != 0) return -1;
  if (!thread_.joinable()) {
    threadEnded_.store(false);
    thread_ = std::thread(&TModbusMaster::Run, this);
    started_.store(true);
  }
  return 0;
}

// The length is zeroed first, so a failed request leaves 0 there. The frame must be readable for
// byte 2 + 5 bytes, as Transact takes its length from it.
int32_t TModbusMaster::SendRequest(const uint8_t* frame, uint8_t* answer, int32_t* answerLength,
                                   int32_t capacity) {
  if (answerLength != nullptr) *answerLength = 0;
  if (frame == nullptr || answer == nullptr || answerLength == nullptr || capacity <= 0)
    return RET_CODE_WAIT_FAILED;
  Pending pending;
  pending.frame = frame;
  pending.answer = answer;
  pending.capacity = capacity;
  pending.answerLength = answerLength;
  // The check runs under the same mutex that EndQueuedRequests holds while it sets threadEnded_
  // and drains. A request is therefore either refused or completed by the drain, and no sender is
  // left waiting.
  return QueueAndWait(MasterSendMutex(), queue_, pending,
                      [this] { return started_.load() && !threadEnded_.load(); });
}

void TModbusMaster::DropWaitingInput() {
  std::array<uint8_t, 512> held{};
  size_t got = 0;
  port_.Read(held.data(), held.size(), got, {0, 0, false});
  // Whole frames in it are placed: a late answer settles its owed request. All of it is dropped.
  size_t at = 0;
  // The test for 3 bytes comes first so that byte 2 of the next frame exists before it is read.
  // With 8 bytes held and byte 2 = 1, one 6-byte frame is placed and the 2 left over end the loop.
  // The request argument is empty because none is under way yet.
  while (got - at >= 3 && got - at >= static_cast<size_t>(held[at + 2]) + 5) {
    owed_.Place(std::span<const uint8_t>(held.data() + at, 3), {});
    at += static_cast<size_t>(held[at + 2]) + 5;
  }
  port_.Purge(platform::PurgeWhat::Both);
}

// Owed requests and the flag are cleared only after the line went quiet. On a stop or a failure
// both stay, so the next request resynchronises first.
int32_t TModbusMaster::Resynchronise() {
  uint64_t dropped = 0;
  const platform::SerialStatus st =
      ReadUntilQuiet(port_, NonNegativeMs(CurrentTimeouts().lateAnswerWindowMs), 0, stopEvent_.fd(), dropped);
  if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
  if (st == platform::SerialStatus::Gone) return PortGone("Read");
  if (st != platform::SerialStatus::Ok) return RET_CODE_IO_ERROR;
  owed_.Clear();
  resyncing_ = false;
  Log("Read", "Обмен восстановлен, отброшено байт %u", static_cast<unsigned>(dropped));
  return RET_CODE_OK;
}

int32_t TModbusMaster::Transact(Pending& request) {
  const uint8_t address = request.frame[0];
  const uint8_t letter = request.frame[1];
  const int32_t length = request.frame[2] + 5;
  // A port that went away (an adapter pulled out) is opened again as soon as it is listed; until
  // then every request finds the decoders off.
  if (!PortOpen() && !ReopenPort()) return RET_CODE_DECODER_OFF;
  const std::span<const uint8_t> asked(request.frame, static_cast<size_t>(length));
  // What came since the last answer is no answer to this request.
  if (resyncing_) {
    const int32_t rc = Resynchronise();
    if (rc != RET_CODE_OK) return rc;
    port_.Purge(platform::PurgeWhat::Both);
  } else {
    DropWaitingInput();
  }
  size_t written = 0;
  platform::SerialStatus st = port_.Write(request.frame, static_cast<size_t>(length), written,
                                          NonNegativeMs(CurrentTimeouts().serialWriteMs), stopEvent_.fd());
  if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
  if (st == platform::SerialStatus::Gone) return PortGone("Write");
  if (st != platform::SerialStatus::Ok) {
    // Drops what is still unsent, so the tail of this frame does not go out ahead of the next one.
    // A write that timed out is reported with the same code as a malformed answer.
    port_.Purge(platform::PurgeWhat::Output);
    if (st == platform::SerialStatus::Timeout) {
      Log("Write", "Запись-3 NSet=%u KodModbus=%u Длина переданных данных=%d nBytes=%d", address, letter,
          length, static_cast<int>(written));
      return RET_CODE_DATA_DISTORSION;
    }
    Log("Write", "Запись-1 NSet=%u KodModbus=%u KodOsh=%08x Errors=%.08x, Текст:\r\n%s", address, letter,
        static_cast<unsigned>(port_.lastError()), 0u, std::strerror(port_.lastError()));
    return RET_CODE_IO_ERROR;
  }
  const int32_t expected = ClassicAnswerLength(letter);
  const int32_t waitMs = ClassicReadTimeoutMs(expected, settings_->baudRate);
  // 260 bytes hold the longest possible frame, byte 2 = 255 plus 5, because a late answer is read
  // by its own length and not by the expected one.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(expected, 260)), 0);
  size_t got = 0;
  int32_t rc = RET_CODE_OK;
  for (int32_t frames = 0;; ++frames) {
    // The head first: it tells whose answer this is. The answer time starts again after a late
    // answer that went by.
    const platform::Deadline deadline(waitMs);
    got = 0;
    st = port_.Read(buffer.data(), 3, got, {waitMs, platform::kSerialNoLimit}, stopEvent_.fd());
    if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
    if (st == platform::SerialStatus::Gone) return PortGone("Read");
    // Fewer than 3 bytes cannot be placed and go to the checks after the loop. Up to 8 late
    // answers are read past; the head after the eighth ends the loop unplaced.
    if (got < 3 || frames >= kMaxLateFrames) break;
    const AnswerPlacement placed = owed_.Place(std::span<const uint8_t>(buffer.data(), 3), asked);
    if (placed.place == AnswerPlace::Ambiguous) {
      Log("Read", "Ответ не опознан - ресинхронизация обмена NSet=%u KodModbus=%u", address, letter);
      // This request's own answer may still be on its way, so it is owed as well until the
      // resynchronisation clears the list.
      owed_.Owe(asked);
      resyncing_ = true;
      return RET_CODE_INPUT_TIMEOUT;
    }
    if (placed.place != AnswerPlace::Late) {
      if (placed.owesOwn) owed_.Owe(asked);
      // The rest of the answer within what is left of its time.
      size_t more = 0;
      // Asks for the full expected length, so a shorter error answer leaves this read short. That
      // is why a time-out is not treated as a port failure below; the bytes received decide.
      st = port_.Read(buffer.data() + 3, static_cast<size_t>(expected) - std::min<size_t>(3, expected), more,
                      {deadline.RemainingMs(), platform::kSerialNoLimit}, stopEvent_.fd());
      if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
      if (st == platform::SerialStatus::Gone) return PortGone("Read");
      got += more;
      break;
    }
    // The late answer of a request that timed out: read to its own end and dropped.
    Log("Read", "Отброшен запоздавший ответ NSet=%u KodModbus=%u", buffer[0], buffer[1]);
    size_t rest = 0;
    // Byte 2 + 2 covers the data and the CRC after the head, so the next pass starts at the head
    // of the following frame.
    st = port_.Read(buffer.data() + 3, static_cast<size_t>(buffer[2]) + 2, rest,
                    {waitMs, platform::kSerialNoLimit}, stopEvent_.fd());
    if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
    if (st == platform::SerialStatus::Gone) return PortGone("Read");
  }
  got = std::min(got, static_cast<size_t>(expected));
  if (st != platform::SerialStatus::Ok && st != platform::SerialStatus::Timeout) {
    Log("Read", "NSet=%u KodModbus=%u Чтение ответа-1 KodOsh=%08x Errors=%.08x, Текст:\r\n%s", address,
        letter, static_cast<unsigned>(port_.lastError()), 0u, std::strerror(port_.lastError()));
    rc = RET_CODE_IO_ERROR;
  } else if (got == 0) {
    Log("Read", "NSet=%u KodModbus=%u Длина принятых данных = 0 (сработал таймаут-1)", address, letter);
    // Nothing came at all, so the answer may turn up during a later request; owing it lets Place
    // recognise it then.
    owed_.Owe(asked);
    rc = RET_CODE_INPUT_TIMEOUT;
  } else if (!ClassicAnswerAccepted(buffer.data(), static_cast<int32_t>(got), expected, address, letter)) {
    Log("Read", "Таймаут чтения. Длина в ответе %u, ждали %u NSet=%u KodModbus=%u",
        static_cast<unsigned>(got), static_cast<unsigned>(expected), address, letter);
    rc = RET_CODE_DATA_DISTORSION;
  } else {
    // The answer's own length, never past what came or what the sender can hold. An 'E' answer is
    // taken at any length with its head right: it holds what came when that is less.
    const int32_t own = got < 3 ? 0 : buffer[2] + 5;
    // An 'E' answer with byte 2 = 59 has an own length of 64; if 40 bytes came, 40 are handed
    // over. For another letter, an own length beyond what came is refused.
    const int32_t held = letter == 'E' ? std::min(own, static_cast<int32_t>(got)) : own;
    if (got < 3 || held > static_cast<int32_t>(got) || held > request.capacity) {
      Log("Read", "Длина в ответе %d, принято %u, место %d NSet=%u KodModbus=%u", own,
          static_cast<unsigned>(got), request.capacity, address, letter);
      rc = RET_CODE_DATA_DISTORSION;
    } else {
      std::memcpy(request.answer, buffer.data(), static_cast<size_t>(held));
      *request.answerLength = held;
    }
  }
  // Leftover bytes would otherwise be taken for the head of the next answer.
  if (rc != RET_CODE_OK) port_.Purge(platform::PurgeWhat::Input);
  return rc;
}

// Ends when the queue is stopped or a transaction was interrupted by the stop event. Whatever is
// still queued is then completed, and only after that is the end signalled.
void TModbusMaster::Run() {
  platform::SetCurrentThreadName("trw-modbus");
  Log("Execute", "Старт потока TRW_Modbus");
  for (;;) {
    LongRecord record;
    if (queue_.Get(record, platform::kInfinite) != RET_CODE_OK) break;
    Pending* request = PointerOf<Pending>(record);
    if (request == nullptr) continue;
    const int32_t rc = Transact(*request);
    request->result = rc;
    // The sender may return and free the request as soon as this is set, so the result is stored
    // before it and the test below uses the local rc.
    request->done.Set();
    if (rc == RET_CODE_END_POTOK) break;
  }
  Log("Execute", "Завершение потока TRW_Modbus");
  Log("Execute", "Завершен поток TRW_Modbus");
  EndQueuedRequests<Pending>(MasterSendMutex(), threadEnded_, queue_, [](Pending&) {});
  threadEndedEvent_.Set();
}

// The event interrupts a read or write in progress, and the queue's stop wakes a thread waiting
// for work; both are needed. The timed wait only chooses the log line, as join waits for the end
// in either case. The port is closed after the join because the thread uses it without portMutex_.
// A second call, such as the destructor's, finds nothing left to do.
void TModbusMaster::CloseModbusMaster() {
  if (thread_.joinable()) {
    stopEvent_.Set();
    queue_.Stop();
    Log("CloseModbusMaster", "Ожидание завершения потока TRW_Modbus ");
    if (!threadEndedEvent_.Wait(NonNegativeMs(CurrentTimeouts().modbusStopWaitMs))) {
      Log("CloseModbusMaster", "Не удалось завершить поток TRW_Modbus ");
    } else {
      Log("CloseModbusMaster", "Есть завершение потока TRW_Modbus ");
    }
    thread_.join();
  }
  if (port_.IsOpen()) {
    port_.Purge(platform::PurgeWhat::Both);
    port_.Close();
  }
}
