#include "links/modbus_manager.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/com_list.h"
#include "foundation/crc.h"
#include "foundation/dbg_print.h"
#include "foundation/process_exit.h"
#include "foundation/ret_codes.h"
#include "foundation/serial_codes.h"
#include "foundation/timeouts.h"
#include "links/pointer_queue.h"
#include "platform/thread_name.h"

namespace {

// The process-wide managers, one per COM number, with their users. Never destroyed (see
// foundation/process_exit.h): at exit the managers' threads are stopped and the managers stay.
struct ManagerEntry {
  std::unique_ptr<TMODBUS_Manager> manager;
  int32_t users = 0;
};
std::mutex& ManagersMutex() {
  static std::mutex m;
  return m;
}
std::map<uint8_t, ManagerEntry>& Managers() {
  static auto* m = new std::map<uint8_t, ManagerEntry>;
  return *m;
}

void StopManagersAtExit() {
  std::lock_guard lock(ManagersMutex());
  for (auto& [com, entry] : Managers()) {
    if (entry.manager) entry.manager->Stop();
  }
}

}  // namespace

uint8_t ManagerParity(uint8_t code) {
  if (code == 1) return platform::kParityEven;
  if (code == 2) return platform::kParityOdd;
  return platform::kParityNone;
}

platform::SerialSettings ManagerSerialSettings(const ModbusPortSettings& settings) {
  platform::SerialSettings s;
  s.baudRate = settings.baudRate;
  s.dataBits = 8;
  s.parity = ManagerParity(settings.parity);
  s.stopBits = settings.stopBits;
  return s;
}

int32_t ManagerQuietIntervalMs(uint32_t baudRate) {
  int32_t ms = baudRate == 0 ? 2000 : static_cast<int32_t>(2304000u / baudRate);
  ms = std::max(ms, NonNegativeMs(CurrentTimeouts().modbusQuietMinMs));
  return std::max(ms, 1);
}

int32_t ModbusAnswerLength(std::span<const uint8_t> held) {
  if (held.size() < 2) return 0;
  const uint8_t function = held[1];
  if (function & 0x80) return 5;
  switch (function) {
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
      return 8;
    case 0x16:
      return 10;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x11:
    case 0x14:
    case 0x15:
    case 0x17:
      if (held.size() < 3) return 0;
      return 3 + held[2] + 2;
    default:
      return -1;
  }
}

int32_t ExpectedAnswerLength(std::span<const uint8_t> request) {
  if (request.size() < 2) return 0;
  switch (request[1]) {
    case 0x05:
    case 0x06:
    case 0x0F:
    case 0x10:
      return 8;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04: {
      if (request.size() < 6) return 0;
      const int32_t quantity = byte_image::ByteSwap16(byte_image::GetU16(&request[4]));
      const int32_t bytes = request[1] <= 0x02 ? (quantity + 7) / 8 : 2 * quantity;
      return bytes > 0 && bytes <= 250 ? 3 + bytes + 2 : 0;
    }
    default:
      return 0;
  }
}

namespace {

// The PDU of a whole RTU frame (address, PDU, CRC); empty for a frame too short to hold one. Its
// unit is its address.
std::span<const uint8_t> FramePdu(std::span<const uint8_t> frame) {
  return frame.size() >= 4 ? frame.subspan(1, frame.size() - 3) : std::span<const uint8_t>();
}

int32_t FrameAddress(std::span<const uint8_t> frame) {
  return frame.empty() ? -1 : frame[0];
}

bool FrameCrcRight(std::span<const uint8_t> frame) {
  if (frame.size() < 4) return false;
  const uint16_t crc = CrcModbusValue(frame.data(), frame.size() - 2);
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

}  // namespace

// One queued request; the queue carries its address. The sender owns it and waits on its event.
struct TMODBUS_Manager::Pending {
  const uint8_t* frame = nullptr;
  int32_t length = 0;
  uint8_t* answer = nullptr;
  int32_t* answerLength = nullptr;
  int32_t result = RET_CODE_END_POTOK;
  RequestDone done;
};

namespace {
std::mutex& ManagerSendMutex() {
  // Orders a sender's queueing against the thread's final draining (see Run).
  static std::mutex m;
  return m;
}
}  // namespace

TMODBUS_Manager::TMODBUS_Manager(const ModbusPortSettings& settings, uint8_t comNumber)
    : settings_(settings), comNumber_(comNumber), queue_(0, comNumber), owed_(FramePdu, FrameAddress) {
  valid_ = true;
  thread_ = std::thread(&TMODBUS_Manager::Run, this);
}

TMODBUS_Manager::~TMODBUS_Manager() {
  Stop();
  port_.Close();
  portOpen_.store(false);
  queue_.Close();
}

void TMODBUS_Manager::Log(const char* operation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(1, "TMODBUS_Manager", operation, format, args);
  va_end(args);
}

bool TMODBUS_Manager::Pause(int32_t ms) {
  if (ms <= 0) return !stopFlag_.load();  // no wait: the stop flag is set before the stop event
  return !stopEvent_.Wait(ms);
}

int32_t TMODBUS_Manager::SendRequest(const uint8_t* frame, int32_t length, uint8_t* answer,
                                     int32_t* answerLength) {
  if (answerLength != nullptr) *answerLength = 0;
  if (frame == nullptr || length <= 0 || answer == nullptr || answerLength == nullptr)
    return RET_CODE_WAIT_FAILED;
  Pending pending;
  pending.frame = frame;
  pending.length = length;
  pending.answer = answer;
  pending.answerLength = answerLength;
  // An idle line serves the request on this thread: no hand-over to the manager's thread and
  // back. The wire sees the same: one request at a time, the pause after each kept.
  if (std::unique_lock line(lineMutex_, std::try_to_lock); line.owns_lock()) {
    if (queued_.load() == 0 && portOpen_.load() && !stopFlag_.load() && !threadEnded_.load() &&
        std::chrono::steady_clock::now() >= nextRequestAt_) {
      const int32_t rc = Serve(pending);
      if (rc == RET_CODE_DECODER_OFF) {
        // The thread recovers the port; a record of no request wakes it.
        portOpen_.store(false);
        PutPointer<Pending>(queue_, nullptr);
      }
      return rc;
    }
  }
  {
    std::lock_guard lock(ManagerSendMutex());
    if (stopFlag_.load() || threadEnded_.load()) return RET_CODE_END_POTOK;
    queued_.fetch_add(1);
    if (PutPointer(queue_, &pending) != 0) {
      queued_.fetch_sub(1);
      return RET_CODE_WAIT_FAILED;
    }
  }
  pending.done.Wait();
  return pending.result;
}

int32_t TMODBUS_Manager::Serve(Pending& request) {
  const int32_t rc = Transact(request);
  if (rc == RET_CODE_OK) {
    served_.fetch_add(1);
    nextRequestAt_ = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(NonNegativeMs(CurrentTimeouts().modbusRequestPauseMs));
  }
  return rc;
}

bool TMODBUS_Manager::AwaitNextRequestTime() {
  const auto left = nextRequestAt_ - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return !stopFlag_.load();
  // Rounded up: the pause is never cut short.
  return Pause(static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

int32_t TMODBUS_Manager::CreateReadAndWriteDevice() {
  if (port_.IsOpen()) return RET_CODE_OK;
  Log("CreateReadAndWriteDevice", "Открытие COM порта для чтения и записи");
  const platform::SerialStatus st = port_.OpenCom(comNumber_);
  if (st == platform::SerialStatus::Ok) {
    Log("CreateReadAndWriteDevice", "Устройство успешно открыто ComPortHandle=%.08x",
        static_cast<unsigned>(port_.fd()));
    return RET_CODE_OK;
  }
  const int err = port_.lastError();
  Log("CreateReadAndWriteDevice", "Ошибка при открытии COM-устр=COM%d KodOsh=%.08x\r\nТекст=%s", comNumber_,
      static_cast<unsigned>(err), err ? std::strerror(err) : platform::SerialStatusName(st));
  return RET_CODE_DECODER_OFF;
}

int32_t TMODBUS_Manager::InitComPort() {
  if (port_.Configure(ManagerSerialSettings(settings_)) != platform::SerialStatus::Ok) {
    Log("InitComPort", "Значения параметров недопустимые-2");
    return -1;
  }
  port_.Purge(platform::PurgeWhat::Both);
  Log("InitComPort", "Выход RetCode=%d", 0);
  return RET_CODE_OK;
}

int32_t TMODBUS_Manager::RecoveryCOMport() {
  port_.Close();
  portOpen_.store(false);
  if (!Pause(CurrentTimeouts().modbusRecoveryPauseMs)) {
    Log("RecoveryCOMport", "Выход RET_CODE_END_POTOK");
    return RET_CODE_END_POTOK;
  }
  const std::string name = "COM" + std::to_string(comNumber_);
  std::vector<std::string> list;
  while (!stopFlag_.load()) {
    // Nobody waits for a port that is gone: what was queued meanwhile gets 1 at once, so every
    // channel on the line sees the loss and a closing channel's thread is never held up by it.
    FailQueued(RET_CODE_DECODER_OFF);
    GetListCOM(list);
    const bool listed = std::find(list.begin(), list.end(), name) != list.end();
    if (!Pause(CurrentTimeouts().modbusListPollMs)) break;
    if (listed) {
      // A port that cannot be opened or set up stays invalid; the next round looks again.
      if (CreateReadAndWriteDevice() == RET_CODE_OK && InitComPort() == RET_CODE_OK) {
        portOpen_.store(true);
        openings_.fetch_add(1);
      }
      return RET_CODE_OK;
    }
  }
  Log("RecoveryCOMport", "Выход RET_CODE_END_POTOK");
  return RET_CODE_END_POTOK;
}

void TMODBUS_Manager::SetWrittenObserver(std::function<void()> observer) {
  std::lock_guard lock(observerMutex_);
  writtenObserver_ = std::move(observer);
}

void TMODBUS_Manager::DropWaitingInput() {
  std::array<uint8_t, 256> held{};
  size_t got = 0;
  for (;;) {
    size_t n = 0;
    // No wait and no look at the stop: the bytes the driver holds, one read.
    port_.Read(held.data() + got, held.size() - got, n, {0, 0, false});
    got += n;
    if (n == 0 || got == held.size()) break;
  }
  size_t at = 0;
  uint32_t late = 0;
  while (at < got) {
    const std::span<const uint8_t> rest(held.data() + at, got - at);
    const int32_t length = ModbusAnswerLength(rest);
    if (length <= 0 || static_cast<size_t>(length) > rest.size()) break;
    const std::span<const uint8_t> frame = rest.first(static_cast<size_t>(length));
    if (FrameCrcRight(frame) && owed_.Place(frame, {}).place == AnswerPlace::Late) ++late;
    at += static_cast<size_t>(length);
  }
  if (got > 0)
    Log("Execute", "Отброшено до запроса байт %u, запоздавших ответов %u", static_cast<unsigned>(got), late);
  // Whatever the driver still holds beyond the buffer belongs to no request either.
  if (got == held.size()) port_.Purge(platform::PurgeWhat::Input);
}

platform::SerialStatus ReadUntilQuiet(platform::SerialPort& port, int64_t quietMs, int64_t notBeforeMs,
                                      int stopFd, uint64_t& dropped) {
  int64_t heard = platform::MonotonicMs();
  std::array<uint8_t, 256> scrap{};
  for (;;) {
    const int64_t until = std::max(heard + quietMs, notBeforeMs);
    const int wait = static_cast<int>(std::clamp<int64_t>(until - platform::MonotonicMs(), 0, 0x7fffffff));
    size_t n = 0;
    const platform::SerialStatus st = port.Read(scrap.data(), scrap.size(), n, {wait, 0, false}, stopFd);
    if (n > 0) {
      heard = platform::MonotonicMs();
      dropped += n;
      continue;
    }
    return st == platform::SerialStatus::Timeout ? platform::SerialStatus::Ok : st;
  }
}

int32_t TMODBUS_Manager::Resynchronise() {
  const Timeouts& t = CurrentTimeouts();
  const int64_t window = NonNegativeMs(t.lateAnswerWindowMs);
  uint64_t dropped = 0;
  // Quiet: nothing for the window, and nothing still due to the last request written.
  const platform::SerialStatus st = ReadUntilQuiet(
      port_, window, lastWriteMs_ + NonNegativeMs(t.modbusAnswerMs) + window, stopEvent_.fd(), dropped);
  if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
  if (st != platform::SerialStatus::Ok) {
    const int32_t rc = SerialRetCode(st);
    return rc == RET_CODE_DECODER_OFF ? rc : RET_CODE_IO_ERROR;
  }
  owed_.Clear();
  resyncing_ = false;
  Log("Execute", "Обмен восстановлен, отброшено байт %u", static_cast<unsigned>(dropped));
  return RET_CODE_OK;
}

int32_t TMODBUS_Manager::ReadAnswer(const uint8_t* frame, int32_t length, uint8_t* answer, int32_t& got) {
  got = 0;
  const std::span<const uint8_t> request(frame, static_cast<size_t>(length));
  // Each read asks for no more than the answer needs, so a whole answer in the driver is taken
  // in one call: first the length the request itself foretells, then what the held bytes say.
  const int32_t foretold = ExpectedAnswerLength(request);
  int32_t wanted = foretold;
  const int64_t start = platform::MonotonicMs();
  const int32_t answerMs = NonNegativeMs(CurrentTimeouts().modbusAnswerMs);
  const int32_t quietMs = ManagerQuietIntervalMs(settings_.baudRate);
  bool looked = false;
  for (;;) {
    const int64_t left = std::max<int64_t>(answerMs - (platform::MonotonicMs() - start), 0);
    // The time is up only once the port has been looked at: a thread that ran late (a busy
    // machine) still takes the answer that is already there.
    if (left == 0 && looked) break;
    // Before the first byte the whole answer time; after it, the quiet interval.
    const int waitMs = static_cast<int>(got == 0 ? left : std::min<int64_t>(left, quietMs));
    size_t n = 0;
    const int32_t ask = std::min(wanted > got ? wanted : kModbusAnswerCapacity, kModbusAnswerCapacity) - got;
    // Nothing of the answer can be there before the first wait; the stop was looked at before
    // the request went out, and the wait still ends on it.
    const platform::SerialStatus st =
        port_.Read(answer + got, static_cast<size_t>(ask), n, {waitMs, 0, got == 0}, stopEvent_.fd());
    looked = true;
    got += static_cast<int32_t>(n);
    int32_t whole = 0;  // the length of a whole answer frame held, 0 while there is none
    if (st == platform::SerialStatus::Ok) {
      const int32_t expected = ModbusAnswerLength({answer, static_cast<size_t>(got)});
      if (expected > 0 && got >= expected) {
        whole = expected;
      } else if (got >= kModbusAnswerCapacity) {
        whole = got;
      } else {
        wanted = expected;
        continue;
      }
    } else if (st == platform::SerialStatus::Timeout) {
      if (got == 0) continue;  // the loop's time check ends it
      whole = got;             // the line stayed quiet: the answer is over
    } else if (st == platform::SerialStatus::Stopped) {
      return RET_CODE_END_POTOK;
    } else {
      const int err = port_.lastError();
      Log("ReadAnswer", "Ошибка ввода-вывода при чтении COM-устр-2 KodOsh=%.08x\r\nТекст=%s",
          static_cast<unsigned>(err), err ? std::strerror(err) : platform::SerialStatusName(st));
      const int32_t rc = SerialRetCode(st);
      return rc == RET_CODE_DECODER_OFF ? rc : RET_CODE_IO_ERROR;
    }
    // The frame the length tells, when its CRC says so; else everything held, when that checks (a
    // function whose answer carries no byte count of its own, as some devices answer 17); else no
    // frame to place: it goes to the sender as it came, who finds it distorted.
    if (!FrameCrcRight({answer, static_cast<size_t>(whole)}) &&
        FrameCrcRight({answer, static_cast<size_t>(got)}))
      whole = got;
    // A frame with a wrong CRC shows nothing reliable of its request.
    const std::span<const uint8_t> taken(answer, static_cast<size_t>(whole));
    const AnswerPlacement placed = FrameCrcRight(taken) ? owed_.Place(taken, request) : AnswerPlacement{};
    if (placed.place == AnswerPlace::Ambiguous) {
      // An owed request's late answer, or this one's after the device ignored the owed one: no
      // guess. This request gets no answer and is owed one; the line is read until it is quiet
      // before the next request goes out.
      Log("ReadAnswer", "Ответ не опознан - ресинхронизация обмена Address=%u Function=%u", answer[0],
          answer[1] & 0x7Fu);
      owed_.Owe(request);
      resyncing_ = true;
      got = 0;
      return RET_CODE_INPUT_TIMEOUT;
    }
    if (placed.place == AnswerPlace::Late) {
      // The late answer of a request that timed out: the read goes on for this request's own.
      Log("ReadAnswer", "Отброшен запоздавший ответ Address=%u Function=%u", answer[0], answer[1] & 0x7Fu);
      got -= whole;
      if (got > 0) std::memmove(answer, answer + whole, static_cast<size_t>(got));
      wanted = got > 0 ? ModbusAnswerLength({answer, static_cast<size_t>(got)}) : foretold;
      continue;
    }
    // This request's answer (the same question asked before may still have its own coming); the
    // sender checks it. An answer that could not be placed goes with everything held.
    if (placed.owesOwn) owed_.Owe(request);
    if (placed.place == AnswerPlace::Waiting) got = whole;
    return RET_CODE_OK;
  }
  Log("ReadAnswer", "Операция чтения из СОМ-порта не завершилась за %d мс", answerMs);
  owed_.Owe(request);
  return RET_CODE_INPUT_TIMEOUT;
}

int32_t TMODBUS_Manager::Transact(Pending& request) {
  // The stop flag is set before the stop event: looking at the flag spares the serial layer a
  // look at the event before the write and the read.
  if (stopFlag_.load()) return RET_CODE_END_POTOK;
  // Whatever came since the last answer (a late or over-long one) is not this request's answer.
  if (resyncing_) {
    const int32_t rc = Resynchronise();
    if (rc != RET_CODE_OK) return rc;
  } else {
    DropWaitingInput();
  }
  size_t written = 0;
  const platform::SerialStatus st =
      port_.Write(request.frame, static_cast<size_t>(request.length), written,
                  NonNegativeMs(CurrentTimeouts().modbusWriteMs), stopEvent_.fd(), false);
  if (st == platform::SerialStatus::Timeout) {
    port_.Purge(platform::PurgeWhat::Output);
    return RET_CODE_INPUT_TIMEOUT;
  }
  if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
  if (st != platform::SerialStatus::Ok) {
    const int err = port_.lastError();
    Log("Execute", "Ошибка ввода-вывода при записи COM-порта-1 KodOsh=%.08x %s", static_cast<unsigned>(err),
        err ? std::strerror(err) : platform::SerialStatusName(st));
    const int32_t rc = SerialRetCode(st);
    return rc == RET_CODE_DECODER_OFF ? rc : RET_CODE_IO_ERROR;
  }
  lastWriteMs_ = platform::MonotonicMs();
  {
    std::function<void()> observer;
    {
      std::lock_guard lock(observerMutex_);
      observer = writtenObserver_;
    }
    if (observer) observer();
  }
  int32_t got = 0;
  const int32_t rc = ReadAnswer(request.frame, request.length, request.answer, got);
  if (rc == RET_CODE_OK) *request.answerLength = got;
  return rc;
}

void TMODBUS_Manager::FailQueued(int32_t code) {
  DrainPointers<Pending>(queue_, [&](Pending* request) {
    queued_.fetch_sub(1);
    request->result = code;
    request->done.Set();
  });
}

void TMODBUS_Manager::Run() {
  platform::SetCurrentThreadName("modbus-requests");
  bool end = false;
  std::unique_lock line(lineMutex_);  // let go only while waiting for the queue
  // The first opening without the recovery's pause.
  if (CreateReadAndWriteDevice() == RET_CODE_OK && InitComPort() == RET_CODE_OK) {
    portOpen_.store(true);
    openings_.fetch_add(1);
  }
  while (!end) {
    while (!portOpen_.load()) {
      if (RecoveryCOMport() == RET_CODE_END_POTOK) {
        end = true;
        break;
      }
    }
    if (end) break;
    LongRecord record;
    line.unlock();
    const int32_t got = queue_.Get(record, platform::kInfinite);
    line.lock();
    if (got != RET_CODE_OK) break;
    Pending* request = PointerOf<Pending>(record);
    if (request == nullptr) continue;  // a sender found the port gone: recover it
    queued_.fetch_sub(1);
    if (!AwaitNextRequestTime()) {
      request->result = RET_CODE_END_POTOK;
      request->done.Set();
      break;
    }
    const int32_t rc = Serve(*request);
    request->result = rc;
    request->done.Set();  // the sender may free the record from here on
    if (rc == RET_CODE_END_POTOK) {
      break;
    } else if (rc == RET_CODE_DECODER_OFF) {
      if (RecoveryCOMport() == RET_CODE_END_POTOK) break;
    }
  }
  Log("Execute", "Завершение потока RequestProcessing по требованию");
  Log("Execute", "Завершение потока RequestProcessing");
  EndQueuedRequests<Pending>(ManagerSendMutex(), threadEnded_, queue_, [this](Pending&) {
    queued_.fetch_sub(1);
    Log("Execute", "Есть запрос");
  });
  Log("Execute", "Нет запросов - выход");
  threadEndedEvent_.Set();
}

int32_t TMODBUS_Manager::Stop() {
  if (!thread_.joinable()) return RET_CODE_OK;
  stopFlag_.store(true);
  stopEvent_.Set();
  queue_.Stop();
  Log("Stop", "Ожидание завершения потока RequestProcessing");
  int32_t rc = RET_CODE_OK;
  if (!threadEndedEvent_.Wait(NonNegativeMs(CurrentTimeouts().modbusStopWaitMs))) {
    Log("Stop", "Не удалось завершить поток RequestProcessing");
    rc = 1;
  } else {
    Log("Stop", "Есть завершение потока RequestProcessing");
  }
  // Every wait of the thread ends on the stop event, so the join is short.
  thread_.join();
  return rc;
}

TMODBUS_Manager* GetModbusManager(const ModbusPortSettings& settings, uint8_t comNumber) {
  if (comNumber == 0) return nullptr;
  std::lock_guard lock(ManagersMutex());
  ManagerEntry& entry = Managers()[comNumber];
  if (!entry.manager) {
    entry.manager = std::make_unique<TMODBUS_Manager>(settings, comNumber);
    entry.users = 0;
    AtProcessExit(ExitStep::ModbusManagers, StopManagersAtExit);
  } else if (!(entry.manager->Settings() == settings)) {
    const ModbusPortSettings& held = entry.manager->Settings();
    DbgPrintf(1, "GetModbusManager",
              "COM%u уже открыт с BaudRate=%u Parity=%u StopBits=%u; BaudRate=%u Parity=%u StopBits=%u не "
              "применены",
              comNumber, held.baudRate, held.parity, held.stopBits, settings.baudRate, settings.parity,
              settings.stopBits);
  }
  ++entry.users;
  return entry.manager.get();
}

void CloseModbusManager(TMODBUS_Manager* manager) {
  if (manager == nullptr) return;
  std::lock_guard lock(ManagersMutex());
  auto& managers = Managers();
  auto it = std::find_if(managers.begin(), managers.end(),
                         [manager](const auto& e) { return e.second.manager.get() == manager; });
  if (it == managers.end()) return;
  if (--it->second.users > 0) return;
  // Under the lock: a new user of this port waits until the port has been let go.
  std::unique_ptr<TMODBUS_Manager> last = std::move(it->second.manager);
  managers.erase(it);
  last->Stop();
  last.reset();
}

int32_t ModbusManagerUsers(uint8_t comNumber) {
  std::lock_guard lock(ManagersMutex());
  auto it = Managers().find(comNumber);
  return it == Managers().end() ? 0 : it->second.users;
}
