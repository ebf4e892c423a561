#include "links/modbus_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/com_list.h"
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
    : settings_(settings), comNumber_(comNumber), queue_(0, comNumber) {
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

int32_t TMODBUS_Manager::ReadAnswer(const uint8_t* frame, int32_t length, uint8_t* answer, int32_t& got) {
  got = 0;
  // Each read asks for no more than the answer needs, so a whole answer in the driver is taken
  // in one call: first the length the request itself foretells, then what the held bytes say.
  int32_t wanted = ExpectedAnswerLength({frame, static_cast<size_t>(length)});
  const int64_t start = platform::MonotonicMs();
  const int32_t answerMs = NonNegativeMs(CurrentTimeouts().modbusAnswerMs);
  const int32_t quietMs = ManagerQuietIntervalMs(settings_.baudRate);
  for (;;) {
    const int64_t left = answerMs - (platform::MonotonicMs() - start);
    if (left <= 0) break;
    // Before the first byte the whole answer time; after it, the quiet interval.
    const int waitMs = static_cast<int>(got == 0 ? left : std::min<int64_t>(left, quietMs));
    size_t n = 0;
    const int32_t ask = std::min(wanted > got ? wanted : kModbusAnswerCapacity, kModbusAnswerCapacity) - got;
    // Nothing of the answer can be there before the first wait; the stop was looked at before
    // the request went out, and the wait still ends on it.
    const platform::SerialStatus st =
        port_.Read(answer + got, static_cast<size_t>(ask), n, {waitMs, 0, got == 0}, stopEvent_.fd());
    got += static_cast<int32_t>(n);
    if (st == platform::SerialStatus::Ok) {
      const int32_t expected = ModbusAnswerLength({answer, static_cast<size_t>(got)});
      if (got >= kModbusAnswerCapacity || (expected > 0 && got >= expected)) return RET_CODE_OK;
      wanted = expected;
      continue;
    }
    if (st == platform::SerialStatus::Timeout) {
      if (got > 0) return RET_CODE_OK;  // the line stayed quiet: the answer is over
      continue;                         // the loop's time check ends it
    }
    if (st == platform::SerialStatus::Stopped) return RET_CODE_END_POTOK;
    const int err = port_.lastError();
    Log("ReadAnswer", "Ошибка ввода-вывода при чтении COM-устр-2 KodOsh=%.08x\r\nТекст=%s",
        static_cast<unsigned>(err), err ? std::strerror(err) : platform::SerialStatusName(st));
    const int32_t rc = SerialRetCode(st);
    return rc == RET_CODE_DECODER_OFF ? rc : RET_CODE_IO_ERROR;
  }
  Log("ReadAnswer", "Операция чтения из СОМ-порта не завершилась за %d мс", answerMs);
  return RET_CODE_INPUT_TIMEOUT;
}

int32_t TMODBUS_Manager::Transact(Pending& request) {
  // The stop flag is set before the stop event: looking at the flag spares the serial layer a
  // look at the event before the write and the read.
  if (stopFlag_.load()) return RET_CODE_END_POTOK;
  // Whatever came since the last answer (a late or over-long one) is not this request's answer.
  port_.Purge(platform::PurgeWhat::Input);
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
