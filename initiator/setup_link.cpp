/*
 * Carries out one exchange at a time with a decoder over a serial port. OpenPort comes first, then
 * InitComPort, then the requests, and last one of the two closes. SendRequest is the common path
 * of the connection test and INIT_DEVICE: it adds the CRC, writes, reads and checks, and the first
 * failing step decides the result code. The stop event is shared by the write, the read and the
 * pause, so one Stop ends whichever is running.
 */
#include "initiator/setup_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/crc.h"
#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"

namespace initiator {

namespace {

std::string Tag(const char* op) {
  return std::string("TFInitiator::") + op;
}

// "%.02x" of the first ten bytes (zeros past the end), as the log lines show a frame.
std::string FirstTen(const uint8_t* bytes, size_t length) {
  // The text is 20 hex digits whatever the length: a three-byte frame shows its 6 digits and 14
  // zeros. The length logged beside it tells real bytes from padding.
  std::string out;
  char hex[4];
  for (size_t i = 0; i < 10; ++i) {
    std::snprintf(hex, sizeof hex, "%.02x", i < length ? bytes[i] : 0);
    out += hex;
  }
  return out;
}
}  // namespace

// The CRC is checked before the error bit, so a damaged first byte is not taken for a refusal:
// 0xE4 gives 128 in an intact frame and 4 in a broken one.
int32_t CheckAnswer(const Bytes& answer) {
  // The CRC covers all but the last two bytes; an answer too short to hold one is refused
  // without reading outside it.
  if (!CrcModbusFrameOk(answer.data(), answer.size())) return kRcBadAnswer;
  return (answer[0] & 0x80) ? kRcErrorAnswer : kRcOk;
}

platform::SerialSettings SettingsOf(const LineParameters& line) {
  platform::SerialSettings s;
  s.baudRate = line.speed;
  s.dataBits = 8;
  s.parity = ParitySystemCode(line.parityIndex);
  // The same test as in LineByte, so an index other than 1 means one stop bit both for the port
  // and in the byte sent to the decoder.
  s.stopBits = line.stopBitsIndex == 1 ? platform::kStopTwo : platform::kStopOne;
  return s;
}

SetupLink::SetupLink(platform::RegistryHive& hive) : hive_(hive) {}

SetupLink::~SetupLink() {
  port_.Close();
}

// A stop gives 1, the same number as kRcNoPort, so a caller that must tell a cancel from other
// failures asks Stopped() instead of comparing the code.
int32_t SetupLink::CodeOf(platform::SerialStatus status) const {
  switch (status) {
    case platform::SerialStatus::Ok:
      return kRcOk;
    case platform::SerialStatus::Timeout:
      return kRcTimeout;
    case platform::SerialStatus::Stopped:
      return kRcAborted;
    default:
      return kRcIoError;
  }
}

// The format must take an unsigned number and then a string, in that order.
void SetupLink::LogIoError(const char* op, const char* format) {
  const int err = port_.lastError();
  DbgPrintf(kLog, Tag(op).c_str(), format, static_cast<unsigned>(err), std::strerror(err));
}

int32_t SetupLink::OpenPort(int comNumber, uint32_t speed) {
  DbgPrintf(kLog, Tag("OpenPort").c_str(), "Скорость=%d----------------------", static_cast<int>(speed));
  // Closing first lets the speed search call OpenPort again for each try. The speed is only logged
  // here; InitComPort sets it.
  port_.Close();
  if (port_.OpenCom(comNumber, hive_) != platform::SerialStatus::Ok) {
    DbgPrintText(kLog, Tag("OpenPort").c_str(), "Не удалось открыть COM-порт. Установка не произведена");
    return kRcNoPort;
  }
  return kRcOk;
}

// Needs an open port. When the settings are refused the port stays open, and closing it is left to
// the caller.
int32_t SetupLink::InitComPort(const LineParameters& line) {
  const std::string tag = Tag("InitComPort");
  DbgPrintText(kLog, tag.c_str(), "Вход");
  int32_t rc = kRcOk;
  const platform::SerialStatus st = port_.Configure(SettingsOf(line));
  if (st != platform::SerialStatus::Ok) {
    DbgPrintText(kLog, tag.c_str(), "Значения параметров недопустимые-2");
    rc = kRcBadSettings;
  } else {
    // RTS off; a port without modem lines (a pty) has nothing to set.
    port_.SetRts(false);
    // Drops bytes left from before, which would otherwise be read as the start of the next answer.
    port_.Purge(platform::PurgeWhat::Both);
  }
  DbgPrintf(kLog, tag.c_str(), "Выход RetCode=%d", rc);
  return rc;
}

// Sends the bytes as they are, so the caller passes a frame that already has its CRC.
int32_t SetupLink::WriteRequest(const uint8_t* bytes, size_t length) {
  const std::string tag = Tag("WriteRequest");
  DbgPrintf(kLog, tag.c_str(), "Записано WRITE RequestLength=%u %s", static_cast<unsigned>(length),
            FirstTen(bytes, length).c_str());
  size_t written = 0;
  const platform::SerialStatus st =
      port_.Write(bytes, length, written, CurrentTimeouts().setupWriteMs, stop_.fd());
  const int32_t rc = CodeOf(st);
  if (rc == kRcTimeout)
    DbgPrintText(kLog, tag.c_str(), "Операция записи в СОМ-порт не завершилась за 1000 мс");
  else if (rc != kRcOk)
    LogIoError("WriteRequest", "Ошибка-2 ввода-вывода при записи COM-порта-2 KodOsh=%.08x\r\nТекст=%.100s");
  return rc;
}

int32_t SetupLink::ReadAnswer(Bytes& answer) {
  const std::string tag = Tag("ReadAnswer");
  DbgPrintText(kLog, tag.c_str(), "Выдали команду чтения");
  // The read fills a buffer of full size, which is then cut to the bytes received. The CRC check
  // and the echo check rely on that size.
  answer.assign(kMaxAnswer, 0);
  size_t got = 0;
  const Timeouts& t = CurrentTimeouts();
  const platform::SerialStatus st =
      port_.Read(answer.data(), answer.size(), got, {t.setupReadMs, t.setupQuietMs}, stop_.fd());
  answer.resize(got);
  const int32_t rc = CodeOf(st);
  if (rc == kRcTimeout)
    DbgPrintText(kLog, tag.c_str(), "Операция чтения из СОМ-порта не завершилась за 1000 мс");
  else if (rc != kRcOk)
    LogIoError("ReadAnswer", "Ошибка ввода-вывода при чтении COM-устр-2 KodOsh=%.08x\r\nТекст=%.100s");
  else
    DbgPrintf(kLog, tag.c_str(), "Прочитано READ AnswerLength=%u %s", static_cast<unsigned>(got),
              FirstTen(answer.data(), got).c_str());
  return rc;
}

// The answer is left untouched when the write fails, so its content means something only after the
// read has run.
int32_t SetupLink::SendRequest(const Bytes& body, Bytes& answer) {
  const std::string tag = Tag("SendRequest");
  DbgPrintText(kLog, tag.c_str(), "Вход");
  const Bytes frame = WithCrc(body);
  int32_t rc = WriteRequest(frame.data(), frame.size());
  if (rc == kRcOk) rc = ReadAnswer(answer);
  if (rc == kRcOk) {
    rc = CheckAnswer(answer);
    if (rc == kRcBadAnswer)
      DbgPrintText(kLog, tag.c_str(), "Не совпала контрольная сумма - пропускаем");
    else if (rc == kRcErrorAnswer)
      DbgPrintText(kLog, tag.c_str(), "Ответ с кодом ошибки на наш запрос");
  }
  DbgPrintf(kLog, tag.c_str(), "Выход RetCode=%d", rc);
  return rc;
}

int32_t SetupLink::TestOfConnection(uint8_t code, uint8_t address) {
  const std::string tag = Tag("TestOfConnection");
  DbgPrintText(kLog, tag.c_str(), "Запрос с несуществующим кодом команды = 0");
  Bytes answer;
  int32_t rc = SendRequest(TestRequest(code, address), answer);
  // Command 0 does not exist, so a decoder that hears the request refuses it. That refusal proves
  // that line and address are right, and 128 becomes 0 here. Silence or a wrong CRC keeps its
  // code.
  if (rc == kRcErrorAnswer) {
    rc = kRcOk;
    DbgPrintf(kLog, tag.c_str(), "Хороший ответ декодера RetCode=%d", rc);
  } else {
    DbgPrintf(kLog, tag.c_str(), "Плохой ответ от декодера RetCode=%d", rc);
  }
  return rc;
}

int32_t SetupLink::InitDevice(uint8_t code, uint8_t address, const NewParameters& p) {
  const std::string tag = Tag("InitDevice");
  // Kept for comparison with the answer. It has no CRC, hence the 2 added to its size below: a D15
  // body of 9 bytes needs an answer of at least 11. The size is compared first because std::equal
  // would otherwise read past a short answer.
  const Bytes request = InitDeviceRequest(code, address, p);
  DbgPrintText(kLog, tag.c_str(), "Посылка команды INIT_DEVICE");
  Bytes answer;
  const int32_t rc = SendRequest(request, answer);
  if (rc != kRcOk) {
    DbgPrintf(kLog, tag.c_str(), "Не удалось выполнить инциализацию декодера RetCode=%d", rc);
    return rc;
  }
  // The echo: the answer's first bytes repeat the request; a shorter answer cannot.
  if (answer.size() < request.size() + 2 || !std::equal(request.begin(), request.end(), answer.begin()))
    return kRcBadAnswer;
  return kRcOk;
}

// Goes round SendRequest, which would wait for an answer. A result of 0 means that the request was
// written, not that the decoder has rebooted.
int32_t SetupLink::RunSbros(uint8_t code, uint8_t address) {
  const Bytes frame = WithCrc(RunSbrosRequest(code, address));
  return WriteRequest(frame.data(), frame.size());
}

// The purge also discards output not yet sent, so after RunSbros the port is closed with
// ClosePortAfterSend instead.
void SetupLink::ClosePort() {
  if (!port_.IsOpen()) return;
  DbgPrintText(kLog, Tag("ClosePort").c_str(), "Завершение всех операций и зачистка всех буферов");
  port_.Purge(platform::PurgeWhat::Both);
  port_.Close();
}

void SetupLink::ClosePortAfterSend() {
  port_.Close();
}

// The event is a manual one and stays set, so a Stop made before the pause ends it at once too.
bool SetupLink::Pause(int ms) {
  return !stop_.Wait(ms);
}

}  // namespace initiator
