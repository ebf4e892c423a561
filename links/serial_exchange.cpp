#include "links/serial_exchange.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com_list.h"
#include "foundation/crc.h"
#include "foundation/dbg_print.h"
#include "foundation/serial_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

// A data block (100) whose L is not the one set, or a message of a code no stream message has
// (104..127 but 107), whose own L makes a whole frame with a matching CRC: the device sends blocks
// the decoder cannot use, and the decoder is to hear of them rather than find nothing on the line.
// The frame's length; kAnswerNeedsMoreBytes while a data block's frame is not all there yet; 0
// when the head is no such frame.
int32_t SerialForeignStreamFrameLength(const uint8_t* at, int32_t held) {
  const uint8_t code = at[0];
  const bool data = code == kStreamData;
  const bool unknown = code >= 104 && code <= 127 && code != 107;
  if (!data && !unknown) return 0;
  if (held < 3) return kAnswerNeedsMoreBytes;
  const int32_t total = (at[1] | (at[2] << 8)) + 3 + 2;
  if (total > kMaxLinkMessage) return 0;
  if (held < total) return data ? kAnswerNeedsMoreBytes : 0;
  const uint16_t crc = CrcModbusValue(at, static_cast<size_t>(total - 2));
  const uint16_t carried = static_cast<uint16_t>(at[total - 2] | (at[total - 1] << 8));
  return crc == carried ? total : 0;
}

}  // namespace

// ---- TSerialExchange -------------------------------------------------------------------------------

TSerialExchange::TSerialExchange(std::string className, Framing framing, int32_t readSize, uint8_t logFlag,
                                 int32_t number, uint32_t baudRate, SerialPortSettings settings,
                                 int32_t comNumber, int32_t dataBlockLength)
    : TLinkBase(std::move(className), number, logFlag),
      framing_(framing),
      // The read plus the longest partial frame kept between reads must fit in the buffer.
      readSize_(std::clamp(std::max(readSize, framing.minReadSize), 1, kSerialMaxReadSize)),
      baudRate_(baudRate),
      settings_(settings),
      comNumber_(comNumber),
      dataBlockLength_(dataBlockLength),
      connectionEvent_(SozdEvent("ConnectionEvent", number)),
      buffer_(std::make_unique<std::array<uint8_t, kSerialReaderBuffer>>()) {
  if (readSize > kSerialMaxReadSize) {
    Log("Create", "Размер чтения %d ограничен до %d NKan=%d", readSize, readSize_, number);
  }
}

TSerialExchange::~TSerialExchange() {
  // The reader runs this class's code: it ends before anything of it goes.
  Close();
}

TRS232_Exchange::TRS232_Exchange(int32_t readSize, uint8_t logFlag, int32_t number, uint32_t baudRate,
                                 SerialPortSettings settings, int32_t comNumber, int32_t dataBlockLength)
    : TSerialExchange("TRS232_Exchange",
                      Framing{LinkKind::Rs232, true, true, 100, false, "TRS232Reader", "rs232-reader"},
                      readSize, logFlag, number, baudRate, settings, comNumber, dataBlockLength) {
  Start();
}

TRS232_Exchange::~TRS232_Exchange() = default;

TVCOM_Exchange::TVCOM_Exchange(int32_t readSize, uint8_t logFlag, int32_t number, uint32_t baudRate,
                               SerialPortSettings settings, int32_t comNumber, int32_t dataBlockLength)
    : TSerialExchange("TVCOM_Exchange",
                      Framing{LinkKind::VirtualCom, false, false, 0, true, "TVCOM_Reader", "vcom-reader"},
                      readSize, logFlag, number, baudRate, settings, comNumber, dataBlockLength) {
  Start();
}

TVCOM_Exchange::~TVCOM_Exchange() = default;

void TSerialExchange::Start() {
  StartReader(framing_.readerName);
}

int32_t TSerialExchange::ReadIntervalMs() const {
  if (baudRate_ == 0) return 0;
  if (framing_.vcomReadInterval && baudRate_ > 115200) return 2;
  return static_cast<int32_t>(230400 / baudRate_);
}

int32_t TSerialExchange::RequestWaitMs() const {
  const Timeouts& t = CurrentTimeouts();
  return NonNegativeMs(framing_.kind == LinkKind::VirtualCom ? t.vcomAnswerMs : t.rs232AnswerMs);
}

bool TSerialExchange::WaitForConnection(platform::Event& stop, int32_t waitMs) {
  if (framing_.kind == LinkKind::VirtualCom) Log("WaitForConnection", "Ожидание подключения VCOM устройства");
  platform::Event* events[2] = {connectionEvent_.get(), &stop};
  connectionWaiters_.fetch_add(1);
  const int r = platform::WaitAny(events, waitMs);
  connectionWaiters_.fetch_sub(1);
  if (r == 0) {
    if (framing_.kind == LinkKind::VirtualCom)
      Log("WaitForConnection", "Устройство VCOM подключилось. Выход");
    return true;
  }
  if (r == 1) {
    Log("WaitForConnection", "Поступил сигнал о завершении потока NKan=%d", number());
  } else {
    Log("WaitForConnection", "Порт не подключился за %d мс NKan=%d", waitMs, number());
  }
  return false;
}

bool TSerialExchange::InputPending() {
  if (readerCutting_.load()) return true;
  platform::CsLock lock(ListLock());  // the reader opens and closes the port under it
  if (!port_.IsOpen()) return false;
  pollfd p{port_.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

int32_t TSerialExchange::ClearRS232() {
  platform::CsLock lock(ListLock());
  Log("ClearRS232", "Сброс ошибок и зачистка всех буферов NKan=%d", number());
  if (!port_.IsOpen()) return RET_CODE_DECODER_OFF;
  return SerialRetCode(port_.Purge(platform::PurgeWhat::Both)) == RET_CODE_OK ? RET_CODE_OK
                                                                              : RET_CODE_DECODER_OFF;
}

int32_t TSerialExchange::Close() {
  if (closed_) return RET_CODE_OK;
  closed_ = true;
  Log("Close", "Завершение работы PRequests->Count=%u", static_cast<unsigned>(WaitingCount()));
  TLinkBase::Close();  // Closing, the reader's stop and join, then CloseTransport
  return RET_CODE_OK;
}

void TSerialExchange::CloseTransport() {
  CloseDevice();
}

// ---- The port --------------------------------------------------------------------------------------

int32_t TSerialExchange::CreateDevice() {
  platform::CsLock lock(ListLock());
  if (port_.IsOpen()) return RET_CODE_OK;
  Log("CreateDevice", "Открытие устройства RS-232 для чтения и записи NKan=%d", number());
  const platform::SerialStatus st = port_.OpenCom(comNumber_);
  if (st != platform::SerialStatus::Ok) {
    const int err = port_.lastError();
    Log("CreateDevice", "Ошибка-1 при открытии устройства RS-232=\\\\.\\COM%d KodOsh=%.08x\r\nТекст=%s (%s)",
        comNumber_, static_cast<unsigned>(err), err ? std::strerror(err) : "",
        platform::SerialStatusName(st));
    return RET_CODE_DECODER_OFF;
  }
  portOpen_ = true;
  ++openings_;
  Log("CreateDevice", "Устройство успешно открыто %s NKan=%d", port_.path().c_str(), number());
  return RET_CODE_OK;
}

int32_t TSerialExchange::InitComPort() {
  platform::CsLock lock(ListLock());
  if (!port_.IsOpen()) return -1;
  platform::SerialSettings s;
  s.baudRate = baudRate_;
  s.parity = settings_.parity;
  s.stopBits = settings_.stopBits;
  s.dataBits = 8;
  if (s.stopBits == platform::kStopOneAndHalf) {
    Log("InitComPort", "1,5 стоповых бита не поддерживаются - установлено 2 NKan=%d", number());
  }
  port_.Purge(platform::PurgeWhat::Both);
  const platform::SerialStatus st = port_.Configure(s);
  if (st != platform::SerialStatus::Ok) {
    Log("InitComPort", "Ошибка SetCommState при инициализации COM-порта KodOsh=%.08x (%s)",
        static_cast<unsigned>(port_.lastError()), platform::SerialStatusName(st));
    Log("InitComPort", "Выход RetCode=%d", -1);
    return -1;
  }
  port_.SetRts(false);  // RTS control disabled; a port without modem lines reports NoModemLines
  Log("InitComPort", "Выход RetCode=%d", 0);
  return RET_CODE_OK;
}

void TSerialExchange::CloseDevice() {
  platform::CsLock lock(ListLock());
  if (!port_.IsOpen()) return;
  Log("CloseDevice", "Закрытие хендла NKan=%d", number());
  port_.Close();
  portOpen_ = false;
}

int32_t TSerialExchange::RecoveryCOMport() {
  Log("RecoveryCOMport", "Закрытие СОМ порта");
  CloseDevice();
  const std::string name = "COM" + std::to_string(comNumber_);
  std::vector<std::string> list;
  for (;;) {
    GetListCOM(list);
    if (std::find(list.begin(), list.end(), name) != list.end()) {
      Log("RecoveryCOMport", "СОМ порт найден");
      const int32_t opened = CreateDevice();
      Log("RecoveryCOMport", "Открытие СОМ порта RetCode=%d", opened);
      if (opened == RET_CODE_OK) {
        Log("RecoveryCOMport", "Инициализация СОМ порта RetCode=%d", InitComPort());
        // A port that could not be opened fails the next read with 1 and is looked for again; only
        // an opened port counts as a connection.
        Log("RecoveryCOMport", "Установка события ConnectionEvent");
        connectionEvent_->Set();
      }
      return RET_CODE_OK;
    }
    Log("RecoveryCOMport", "СОМ порт не найден");
    if (!PauseWithTest(NonNegativeMs(CurrentTimeouts().serialListPollMs))) {
      Log("RecoveryCOMport", "Выход RET_CODE_END_POTOK");
      return RET_CODE_END_POTOK;
    }
  }
}

// ---- Requests --------------------------------------------------------------------------------------

int32_t TSerialExchange::WriteRequest(const uint8_t* request, int32_t length) {
  // Runs under the list lock: requests never interleave on the wire, and the port is not closed
  // or reopened by the reader meanwhile.
  std::vector<uint8_t> frame(request, request + length);
  if (framing_.crc) {
    uint8_t crc[2];
    const uint16_t value = CrcModbusValue(request, static_cast<size_t>(length));
    crc[0] = static_cast<uint8_t>(value & 0xFF);
    crc[1] = static_cast<uint8_t>(value >> 8);
    frame.insert(frame.end(), crc, crc + 2);
  }
  size_t written = 0;
  const platform::SerialStatus st = port_.Write(
      frame.data(), frame.size(), written, NonNegativeMs(CurrentTimeouts().serialWriteMs), StopEvent().fd());
  int32_t rc = SerialRetCode(st);
  if (st == platform::SerialStatus::Timeout) {
    Log("WriteRequest", "Операция записи в СОМ-порт не завершилась за %d мс NKan=%d",
        CurrentTimeouts().serialWriteMs, number());
    port_.Purge(platform::PurgeWhat::Output);
    Log("WriteRequest", "Операция CancelIo завершилась успешно");
  } else if (rc != RET_CODE_OK && rc != RET_CODE_END_POTOK) {
    const int err = port_.lastError();
    Log("WriteRequest", "Ошибка ввода-вывода при записи COM-порта-1 KodOsh=%.08x Текст=%s (%s)",
        static_cast<unsigned>(err), err ? std::strerror(err) : "", platform::SerialStatusName(st));
    if (rc != RET_CODE_DECODER_OFF) rc = RET_CODE_IO_ERROR;
  }
  if (framing_.kind == LinkKind::VirtualCom) {
    Log("SendRequestAndWaitAnswer", "Отправили запрос RetCode=%d KK=%d", rc, request[0]);
  }
  if (rc != RET_CODE_OK) return rc;
  if (framing_.pauseAfterWrite) {
    // The pause keeps the line to this request; a stop ends it early.
    StopEvent().Wait(NonNegativeMs(CurrentTimeouts().rs232RequestPauseMs));
  }
  return RET_CODE_OK;
}

// ---- The reader ------------------------------------------------------------------------------------

int32_t TSerialExchange::ReadAnswer(uint8_t* buffer, int32_t size, int32_t& got, int32_t waitMs) {
  got = 0;
  size_t count = 0;
  const platform::SerialStatus st =
      port_.Read(buffer, static_cast<size_t>(size), count, platform::ReadLimits{waitMs, ReadIntervalMs()},
                 StopEvent().fd());
  got = static_cast<int32_t>(count);
  // Bytes that came before a time limit, a stop or a hang-up are used first.
  if (count > 0) return RET_CODE_OK;
  switch (st) {
    case platform::SerialStatus::Ok:
      return RET_CODE_OK;
    case platform::SerialStatus::Timeout:
      Log("ReadAnswer", "Операция чтения не завершилась за WaitTime NKan=%d", number());
      return RET_CODE_INPUT_TIMEOUT;
    case platform::SerialStatus::Stopped:
      Log("ReadAnswer", "Поступил сигнал о завершении потока NKan=%d", number());
      return RET_CODE_END_POTOK;
    case platform::SerialStatus::IoError: {
      const int err = port_.lastError();
      Log("ReadAnswer", "Ошибка ввода-вывода при чтении COM-устр-1 KodOsh=%.08x Текст=%s",
          static_cast<unsigned>(err), err ? std::strerror(err) : "");
      return RET_CODE_IO_ERROR;
    }
    default:
      return RET_CODE_DECODER_OFF;  // gone, not open, not found
  }
}

void TSerialExchange::DropHead(int32_t count) {
  if (count <= 0) return;
  bytesDropped_.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

void TSerialExchange::CutFrames() {
  uint8_t* const b = buffer_->data();
  int32_t head = 0;
  const AnswerLengthRules rules{dataBlockLength_.load(), 0};
  while (head < held_) {
    const int32_t held = held_ - head;
    const uint8_t* at = b + head;
    const int32_t length =
        CalculateAnswerLength(framing_.kind, std::span<const uint8_t>(at, static_cast<size_t>(held)), rules);
    if (held < 3) {
      // A head of fewer than three bytes is cut only when it is a whole two-byte error answer
      // (virtual COM); everything else waits for more bytes.
      if (!(length == 2 && held >= 2 && (at[0] & 0x80) != 0)) break;
    }
    if (length == kAnswerNeedsMoreBytes) break;
    if (length == 0 && framing_.crc) {
      const int32_t foreign = SerialForeignStreamFrameLength(at, held);
      if (foreign == kAnswerNeedsMoreBytes) break;
      if (foreign > 0) {
        DeliverMessage(at, foreign);
        framesCut_.fetch_add(1, std::memory_order_relaxed);
        foreignFrames_.fetch_add(1, std::memory_order_relaxed);
        head += foreign;
        continue;
      }
    }
    if (length <= 0 || length > kMaxLinkMessage) {
      if (framing_.kind == LinkKind::VirtualCom) {
        Log("CalculateAnswerLength", "Не наш код команды %02x", at[0]);
      }
      DropHead(1);
      ++head;
      continue;
    }
    if (length > held) break;  // the rest comes with the next read
    if (framing_.crc) {
      const uint16_t crc = CrcModbusValue(at, static_cast<size_t>(length - 2));
      const uint16_t carried = static_cast<uint16_t>(at[length - 2] | (at[length - 1] << 8));
      if (crc != carried) {
        Log("Execute", "Не совпала контрольная сумма - ошибка искажения");
        DropHead(1);
        ++head;
        continue;
      }
    }
    DeliverMessage(at, length);
    framesCut_.fetch_add(1, std::memory_order_relaxed);
    head += length;
  }
  if (head > 0) {
    held_ -= head;
    if (held_ > 0) std::memmove(b, b + head, static_cast<size_t>(held_));
  }
}

int32_t TSerialExchange::ReaderRun() {
  platform::SetCurrentThreadName(framing_.threadName);
  Log("Execute", "Вход потока %s", framing_.readerName);
  int32_t end = RET_CODE_END_POTOK;
  held_ = 0;
  if (RecoveryCOMport() == RET_CODE_OK) {
    for (;;) {
      if (ThreadTerminate()) {
        Log("Execute", "Установлен признак ThreadTerminate = конец потока");
        end = RET_CODE_END_POTOK;
        break;
      }
      // held_ is at most a partial frame (below kMaxLinkMessage bytes), so the read fits.
      const int32_t size = std::min(readSize_, kSerialReaderBuffer - held_);
      int32_t got = 0;
      const int32_t rc =
          ReadAnswer(buffer_->data() + held_, size, got, std::max(CurrentTimeouts().serialSilenceMs, 1));
      if (rc == RET_CODE_OK) {
        if (got > 0) readerCutting_.store(true);
        connectionEvent_->Set();
        held_ += got;
        CutFrames();
        readerCutting_.store(false);
        NoteReaderRound();
        continue;
      }
      if (rc == RET_CODE_END_POTOK) {
        Log("Execute", "Код завершения RET_CODE_END_POTOK = конец потока");
        end = RET_CODE_END_POTOK;
        break;
      }
      if (rc == RET_CODE_DECODER_OFF || rc == RET_CODE_INPUT_TIMEOUT) {
        // The port is gone or silent: release the waiters, reopen the port once it is listed. The
        // messages already cut stay queued: a reading thread that runs late (a loaded machine)
        // still takes the blocks that came before the silence.
        GeneralAnswer(RET_CODE_DECODER_OFF);
        if (RecoveryCOMport() != RET_CODE_OK) break;  // a stop: the waiters get 44
      } else {
        Log("Execute", "Ошибка чтения данных RetCode=%d", rc);
      }
      if (!PauseWithTest(NonNegativeMs(CurrentTimeouts().serialRecoveryPauseMs))) break;
      held_ = 0;
    }
  }
  Log("Execute", "Выход из потока %s", framing_.readerName);
  return end;
}
