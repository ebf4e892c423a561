/*
 * Carries out the operations of the Q7 decoders as MODBUS-style requests, independent of the link:
 * each request goes through Request to the virtual SendRequest, and SwapBytes of the subclass
 * settles the byte order. A start sets the clock and writes the settings; the bring-up helpers
 * then wait for the transducer and its service information, and PrepareForRead fetches the scaling
 * of the samples. DecoderOff and DatchikOff in Params and the Stream fields are shared between the
 * threads, and atomic exchanges on them let one thread alone report a loss. While failed tries
 * repeat, the messages of the bring-up are held back and delivered once it succeeds.
 */
#include "decoders/q7/decoder_q7.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "decoders/potok_read_base.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

using namespace q7;

namespace {

// The low word comes first in the registers: low 0x5678 and high 0x1234 give 0x12345678. The cast
// before the shift matters, as a uint16_t would be promoted to a signed int and a high word from
// 0x8000 up would reach its sign bit.
uint32_t Joined(uint16_t low, uint16_t high) {
  return low | (static_cast<uint32_t>(high) << 16);
}

const char* FunctionName(uint8_t function) {
  // The mask drops the top bit that marks an exception answer, so 0x83 gets the same name as 0x03.
  switch (function & 0x7F) {
    case READ_HOLDING_REGISTERS:
      return "READ_HOLDING_REGISTERS";
    case READ_INPUT_REGISTERS:
      return "READ_INPUT_REGISTERS";
    case FORCE_SINGLE_COIL:
      return "FORCE_SINGLE_COIL";
    case PRESET_SINGLE_REGISTER:
      return "PRESET_SINGLE_REGISTER";
    case PRESET_MULTIPLE_REGISTERS:
      return "PRESET_MULTIPLE_REGISTERS";
    case REPORT_SLAVE_ID:
      return "REPORT_SLAVE_ID";
    case READ_FILE_RECORD:
      return "READ_FILE_RECORD";
    case WRITE_FILE_RECORD:
      return "WRITE_FILE_RECORD";
    case WRITE_TRANSDUCER_EEPROM:
      return "WRITE_TRANSDUCER_EEPROM";
    case RUN_SBROS4:
      return "RUN_SBROS4";
    default:
      return "?";
  }
}

// The MODBUS exception codes.
const char* ExceptionMeaning(uint8_t code) {
  switch (code) {
    case 1:
      return "недопустимая функция";
    case 2:
      return "недопустимый адрес данных";
    case 3:
      return "недопустимое значение данных";
    case 4:
      return "сбой устройства";
    case 5:
      return "запрос принят, выполняется";
    case 6:
      return "устройство занято";
    default:
      return "неизвестный код";
  }
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------------------

TDecoderQ7::TDecoderQ7(uint32_t nKan, uint8_t debugFlag, DecoderParams* params)
    : TDecoder(nKan, debugFlag, params) {
  // The nominal and current sample periods (AveragingFactor x 0.0002 s) are set by TDecoder.
  Stream.FloatMode = 0;
  // A neutral factor until PrepareForRead sets the real one; 0 is used there to mark float
  // samples.
  Stream.KoefUmn = 1.0f;
  Stream.StatusWord = 0;
  Stream.FirmwareVersion = 0;
  Stream.AdapterJustConnected = 0;
  Stream.ClearServiceInfoFlags();
  Stream.StreamingOn = 0;
  // Neutral as well: PrepareForRead6 replaces the six multipliers it reads exponents for.
  for (auto& m : Stream.Multipliers) m = 1.0f;
  // The default for this family; a subclass whose device adds the corrections itself, as
  // TIndicatorETH, sets it to 0 afterwards.
  SoftwareCorrection = 1;
}

TDecoderQ7::~TDecoderQ7() = default;

int32_t TDecoderQ7::Close() {
  // Set before the base closes, so that a bring-up failing because of the closing is not announced
  // as a loss: AnnounceBringUpFailure and BringUpSucceeded both check Closing.
  closing_ = true;
  return TDecoder::Close();
}

// Both calls are virtual, so this must run after the constructor of the most derived class; within
// the constructor of TDecoderQ7 they would reach the single-component versions.
void TDecoderQ7::CompleteConstruction() {
  InitRegisterAddresses();
  CreateDataProcessing();
}

void TDecoderQ7::InitRegisterAddresses() {
  HoldingAddresses = Q7HoldingRegisters();
  InputAddresses = Q7InputRegisters();
}

void TDecoderQ7::CreateDataProcessing() {
  DataProcessing = std::make_unique<TComp1_DataProcessing>(this, DebugFlag, NKan, Params);
}

// Logs under the fixed name TDecoderQ7 whatever the subclass; LogAs takes the name from its
// caller.
void TDecoderQ7::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoderQ7", operation, format, args);
  va_end(args);
}

void TDecoderQ7::LogAs(const char* className, const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, className, operation, format, args);
  va_end(args);
}

// ---- Request helpers ------------------------------------------------------------------------------

void TDecoderQ7::BeginOpen(int64_t startCounter, uint8_t streamingMode) {
  // The same object can be opened again after Close, so the closing mark and the remains of an
  // earlier run of tries go first.
  ClearClosing();
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  // Both flags stay set until the bring-up has proved the unit and its transducer; operations that
  // check DecoderOff refuse until then.
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Params->DecoderObject = this;
  // The data processing is created by CompleteConstruction, not by the constructor, hence the
  // test.
  if (DataProcessing) DataProcessing->ForgetUnusableBlocks();
}

bool TDecoderQ7::MarkDisconnected() {
  // The exchange decides who reports the loss: when several threads find the link gone, one of
  // them alone gets the old value 0.
  const bool wasUp = Params->DecoderOff.exchange(1) == 0;
  Params->DatchikOff = 1;
  Stream.ClearServiceInfoFlags();
  TimeReferencePoint = 0;
  // False during a run of failed tries even if the flag was down, since the listeners have not
  // been told of that connection yet.
  return wasUp && !retrying_.load();
}

void TDecoderQ7::ClearClosing() {
  closing_ = false;
  // held_ and retrying_ change under one lock because TellBringUpStep tests the one and fills the
  // other in a single step.
  std::lock_guard lock(heldLock_);
  held_.clear();
  retrying_ = false;
  retryPauseMs_ = 0;
  retrySpacingMs_ = 0;
}

int32_t TDecoderQ7::TakeLinkAnswer(const char* className, int32_t rc, std::span<const uint8_t> request,
                                   std::span<const uint8_t> got, int32_t length, std::span<uint8_t> answer) {
  // The smallest of the three sizes wins, and a negative length counts as 0. A length of 300 with
  // room for 256 bytes copies 256; a length of -1 copies nothing.
  const size_t count =
      std::min({static_cast<size_t>(std::max<int32_t>(length, 0)), answer.size(), got.size()});
  std::copy_n(got.begin(), count, answer.begin());
  if (rc == RET_CODE_ANSWER_ERROR) {
    LogAs(className, "SendRequest", "Ошибка в ответе на запрос PRequest[1]=%.02x RetCode=%d NKan=%d",
          request.empty() ? 0 : request[0], rc, static_cast<int>(NKan));
    // The exception code is looked up in the part that was copied, so the log and the caller work
    // on the same bytes.
    LogExceptionAnswer(className, request, answer.first(count));
  }
  return static_cast<int32_t>(count);
}

void TDecoderQ7::LogRequestFailure(const char* className, int32_t rc) {
  if (rc == RET_CODE_END_POTOK) {
    // A stop of the thread is logged apart from real errors, as it is an expected end of a
    // request.
    LogAs(className, "SendRequest", "Поступил сигнал 'Конец потока' NKan=%d", Nk(NKan));
  } else {
    LogAs(className, "SendRequest", "Другая ошибка RetCode=%d", rc);
  }
}

void TDecoderQ7::MarkLinkLost(const char* className, const char* operation) {
  // Several requests may fail on the same dead link; the listeners hear of it for the one that
  // found the decoder still up.
  if (MarkDisconnected()) {
    LogAs(className, operation, "Передать сообщение декодер отключился NKan=%d", static_cast<int>(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
  }
}

void TDecoderQ7::LogExceptionAnswer(const char* className, std::span<const uint8_t> request,
                                    std::span<const uint8_t> answer) const {
  // The function is taken from the request rather than the answer, which may be empty. An empty
  // request shows as 0.
  const uint8_t function = request.empty() ? 0 : request[0];
  const uint8_t code = ExceptionCode(answer);
  LogAs(className, "SendRequest", "Устройство отклонило запрос %s (функция %u): исключение %u - %s NKan=%d",
        FunctionName(function), static_cast<unsigned>(function), static_cast<unsigned>(code),
        ExceptionMeaning(code), Nk(NKan));
}

// Asks the virtual SwapBytes instead of keeping a setting of its own: the two bytes of 0x0102
// differ, so a swap shows as 0x0201.
bool TDecoderQ7::WordsSwapped() {
  uint16_t probe = 0x0102;
  SwapBytes(std::span<uint16_t>(&probe, 1));
  return probe != 0x0102;
}

int32_t TDecoderQ7::Request(const Pdu& pdu, std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  const int32_t rc = SendRequest(pdu.view(), answer, answerLength);
  // Callers build spans over their buffers from this length. The clamp keeps those spans inside
  // the buffer whatever a SendRequest override has written.
  answerLength = std::clamp<int32_t>(answerLength, 0, static_cast<int32_t>(answer.size()));
  return rc;
}

int32_t TDecoderQ7::ReadRegisters(uint8_t function, uint16_t address, uint16_t count,
                                  std::span<uint16_t> out) {
  // Found once and used for both the request and the answer, so the two cannot disagree on the
  // byte order.
  const bool swap = WordsSwapped();
  // Any function other than READ_HOLDING_REGISTERS is sent as a read of input registers.
  const Pdu pdu = function == READ_HOLDING_REGISTERS ? ReadHoldingRegistersPdu(address, count, swap)
                                                     : ReadInputRegistersPdu(address, count, swap);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = Request(pdu, answer, length);
  // An early return leaves out untouched, so callers must check the code before they use the
  // words.
  if (rc != RET_CODE_OK) return rc;
  return ParseRegistersAnswer(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)), count,
                              swap, out);
}

// The answer needs a buffer although its contents are not used: the result is the return code.
int32_t TDecoderQ7::ForceCoil(uint16_t coil, bool on) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return Request(ForceSingleCoilPdu(coil, on, WordsSwapped()), answer, length);
}

int32_t TDecoderQ7::PresetRegister(uint16_t address, uint16_t value) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return Request(PresetSingleRegisterPdu(address, value, WordsSwapped()), answer, length);
}

// An index outside the table gives 0. The setters of optional parameters take 0 to mean that the
// unit has no such register.
uint16_t TDecoderQ7::GetHoldingRegisterAddress(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < HoldingAddresses.size() ? HoldingAddresses[index] : 0;
}

uint16_t TDecoderQ7::GetInputRegisterAddress(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < InputAddresses.size() ? InputAddresses[index] : 0;
}

// ---- Clock ----------------------------------------------------------------------------------------

double TDecoderQ7::StreamTicksToSeconds(uint64_t ticks) {
  return CurrentGenerationTicksToSeconds(ticks);
}

uint64_t TDecoderQ7::SecondsToStreamTicks(double seconds) {
  return SecondsToTicksAt(seconds, kStreamTicksPerSecond);
}

int32_t TDecoderQ7::GetDecoderCurrentTime(double& seconds) {
  Log("GetDecoderCurrentTime", "Посылка запроса READ_HOLDING_REGISTERS для чтения времени NKan=%d", Nk(NKan));
  std::array<uint16_t, 2> clock{};
  const int32_t rc =
      ReadRegisters(READ_HOLDING_REGISTERS, GetHoldingRegisterAddress(kHoldingClock), 2, clock);
  // On a failure seconds keeps the value the caller put in.
  if (rc != RET_CODE_OK) return rc;
  // The device counts in 32 bits without a sign: read it so, or every time past 2^31 ticks
  // (about 9.5 hours) would turn into a huge one; past the wrap of the 32 bits the count runs on
  // through the stream's extension.
  seconds = StreamTicksToSeconds(ExtendStreamTicks(Joined(clock[0], clock[1])));
  Log("GetDecoderCurrentTime", "Время декодера, полученное по запросу READ_HOLDING_REGISTERS=%4.6f NKan=%d",
      seconds, Nk(NKan));
  return rc;
}

int32_t TDecoderQ7::SetDecoderCurrentTime(double seconds) {
  // The cast keeps the low 32 bits. As 2^31 ticks last about 9.5 hours, a time beyond some 19
  // hours wraps in what the device receives.
  const uint32_t ticks = static_cast<uint32_t>(SecondsToStreamTicks(seconds));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // The low word goes to the first clock register and the high word to the next: 0x00012345 is
  // sent as 0x2345 and 0x0001, the order in which GetDecoderCurrentTime joins them.
  const int32_t rc = Request(
      PresetMultipleRegistersPdu(GetHoldingRegisterAddress(kHoldingClock), static_cast<uint16_t>(ticks),
                                 static_cast<uint16_t>(ticks >> 16), WordsSwapped()),
      answer, length);
  if (rc != RET_CODE_OK) {
    Log("SetDecoderCurrentTime", "Не удалось послать запрос PRESET_MULTIPLE_REGISTERS RetCode=%d", rc);
  } else {
    // Gets the full time rather than the 32 bits sent, and only once the device has taken them;
    // after a failure the device still runs on its old clock.
    StreamClockSet(seconds);
  }
  return rc;
}

int32_t TDecoderQ7::SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) {
  double t = 0;
  GetComputerTime(t);
  // Both output values are filled in even when this fails. SetClockAndStart therefore checks the
  // code before it stores them.
  const int32_t rc = SetDecoderCurrentTime(t);
  // The device holds whole ticks: the reference is the tick it was set to, the very time a sample
  // stamped there reads back as (t itself can lie up to a tick after it).
  referencePoint = StreamTicksToSeconds(SecondsToStreamTicks(t));
  deliveryTime = 0;
  Log("SetPreciseCurrentTime",
      "+++++++++++++++ TimeReferencePoint=%0.6f DeliveryTime=%0.6f RetCode=%d NKan=%d", referencePoint,
      deliveryTime, rc, Nk(NKan));
  return rc;
}

// ---- Service information --------------------------------------------------------------------------

int32_t TDecoderQ7::GetID(std::span<uint8_t> answer, int32_t& answerLength) {
  // Zeroed first and set again after everything has been checked, so a length other than 0 goes
  // with complete service information.
  answerLength = 0;
  Log("GetID", "Посылка запроса REPORT_SLAVE_ID NKan=%d", Nk(NKan));
  std::array<uint8_t, kMaxAnswerSize> raw{};
  int32_t length = 0;
  const int32_t rc = Request(ReportSlaveIdPdu(), raw, length);
  const std::span<const uint8_t> got(raw.data(), static_cast<size_t>(length));
  if (rc == RET_CODE_ANSWER_ERROR) {
    Log("GetID", "Внутренняя ошибка при запросе REPORT_SLAVE_ID NKan=%d", Nk(NKan));
    // A busy device is no real refusal: exception 6 comes back as RET_CODE_NO_DATA, so a caller
    // can tell "not yet" from an error.
    return ExceptionCode(got) == kExceptionBusy ? RET_CODE_NO_DATA : rc;
  }
  if (rc != RET_CODE_OK) {
    Log("GetID", "Ошибка при запросе REPORT_SLAVE_ID NKan=%d", Nk(NKan));
    return rc;
  }
  ServiceInfoBytes info{};
  // Two conditions share one code: an answer that does not parse, and a caller's buffer shorter
  // than kServiceInfoSize.
  if (ParseServiceInfoAnswer(got, info) != RET_CODE_OK || answer.size() < kServiceInfoSize) {
    Log("GetID", "Короткий ответ на запрос REPORT_SLAVE_ID Len=%d NKan=%d", length, Nk(NKan));
    return RET_CODE_DATA_DISTORSION;
  }
  Log("GetID", "Команда REPORT_SLAVE_ID выполнена успешно NKan=%d", Nk(NKan));
  std::copy(info.begin(), info.end(), answer.begin());
  StoreServiceInfo(info);
  // Raised after the copy has been stored. In the other order another thread could see the flag
  // and take the old information.
  Stream.ServiceInfoRead = 1;
  answerLength = static_cast<int32_t>(kServiceInfoSize);
  return RET_CODE_OK;
}

int32_t TDecoderQ7::ReadServiceInfoWithRetries(const char* operation, ServiceInfoBytes& info) {
  const Timeouts& t = CurrentTimeouts();
  // Created unlocked, and released on every return once taken. The reading thread goes on without
  // it, so it does not wait here behind the tries of another thread.
  std::unique_lock<std::mutex> gate(retriesGate_, std::defer_lock);
  if (TPotokReadBASE::Current() == nullptr) gate.lock();  // tries off the reading thread hold the line
  int32_t rc = RET_CODE_DATA_DISTORSION;
  // At least one try is made even if the setting is 0 or negative, so the code returned at the end
  // comes from a real request.
  for (int32_t attempt = 0; attempt < std::max(t.q7IdAttempts, 1); ++attempt) {
    // The pause comes before the first try too. With 3 tries and 100 ms, a device that refuses at
    // once costs about 300 ms. A stop during the pause ends the tries with RET_CODE_END_POTOK.
    if (!WaitStoppable(static_cast<uint32_t>(std::max(t.q7IdPauseMs, 0)))) return RET_CODE_END_POTOK;
    Log(operation, "Посылка запроса GET_ID NKan=%d", Nk(NKan));
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    rc = GetID(answer, length);
    if (rc == RET_CODE_OK) {
      Log(operation, "Получен хороший ответ на запрос GET_ID NKan=%d", Nk(NKan));
      std::copy_n(answer.begin(), kServiceInfoSize, info.begin());
      return RET_CODE_OK;
    }
    Log(operation, "Ошибка в ответе на запрос GET_ID RetCode=%d NKan=%d", rc, Nk(NKan));
  }
  return rc;
}

int32_t TDecoderQ7::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  ServiceInfoBytes received{};
  // Cached information is used without a request. ClearServiceInfoFlags is called on a loss and on
  // failed steps so that the device is asked anew afterwards.
  if (Stream.ServiceInfoRead) {
    received = ServiceInfoCopy();
  } else {
    const int32_t rc = ReadServiceInfoWithRetries("ReadTransducerParametrs", received);
    if (rc != RET_CODE_OK) {
      Log("ReadTransducerParametrs", "Не удалось получить ИД NKan=%d", Nk(NKan));
      return rc;
    }
  }
  AcceptServiceInformation(received, info, idText);
  return RET_CODE_OK;
}

int32_t TDecoderQ7::ReadFullID(ServiceInfoBytes& info) {
  ServiceInfoBytes received{};
  // Asks the device even if ServiceInfoRead is set, unlike ReadTransducerParametrs.
  const int32_t rc = ReadServiceInfoWithRetries("ReadFullID", received);
  if (rc != RET_CODE_OK) {
    Log("ReadFullID", "Не удалось получить полный ИД NKan=%d", Nk(NKan));
    return rc;
  }
  Log("ReadFullID", "Получен полный ИД NKan=%d", Nk(NKan));
  // Written after success alone: a failed read leaves the caller's bytes as they were.
  info = received;
  Stream.FullServiceInfoRead = 1;
  return RET_CODE_OK;
}

int32_t TDecoderQ7::ReadFileRecord(uint8_t file, uint8_t record, std::span<uint8_t> answer,
                                   int32_t& answerLength) {
  answerLength = 0;
  Log("ReadFileRecord", "Посылка запроса READ_FILE_RECORD NKan=%d", Nk(NKan));
  std::array<uint8_t, kMaxAnswerSize> raw{};
  int32_t length = 0;
  const int32_t rc = Request(ReadFileRecordPdu(file, record), raw, length);
  const std::span<const uint8_t> got(raw.data(), static_cast<size_t>(length));
  // A busy device is reported as RET_CODE_NO_DATA, as in GetID, so the caller can ask again later.
  if (rc == RET_CODE_ANSWER_ERROR && ExceptionCode(got) == kExceptionBusy) return RET_CODE_NO_DATA;
  if (rc != RET_CODE_OK) {
    Log("ReadFileRecord", "Ошибка при запросе READ_FILE_RECORD NKan=%d", Nk(NKan));
    return rc;
  }
  // The answer is handed over from its function byte on and cut to the caller's buffer without an
  // error; answerLength tells how much was copied.
  const size_t n = std::min(got.size(), answer.size());
  std::copy_n(got.begin(), n, answer.begin());
  answerLength = static_cast<int32_t>(n);
  return rc;
}

// ---- Messages, state, identification --------------------------------------------------------------

int32_t TDecoderQ7::GetMessage(std::span<uint8_t> answer, int32_t& answerLength) {
  // Builds a record from two reads, the clock first and then the messages: byte 0 is zero, bytes 1
  // to 8 hold the clock and the message codes start at byte 9.
  answerLength = 0;
  std::array<uint16_t, 2> clock{};
  int32_t rc = ReadRegisters(READ_HOLDING_REGISTERS, GetHoldingRegisterAddress(kHoldingClock), 2, clock);
  if (rc != RET_CODE_OK) {
    Log("GetMessage", "Ошибка в ответе на запрос READ_HOLDING_REGISTERS NKan=%d", Nk(NKan));
    return rc;
  }
  std::array<uint16_t, kMessageRegisters> words{};
  rc = ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputMessages), kMessageRegisters, words);
  if (rc != RET_CODE_OK) {
    Log("GetMessage", "Ошибка в ответе на запрос READ_INPUT_REGISTERS RetCode=%d NKan=%d", rc, Nk(NKan));
    return rc;
  }
  // Read as signed, so a register of 0xFFFF becomes -1 and is refused instead of passing for 65535
  // messages.
  const int32_t count = static_cast<int16_t>(words[0]);
  if (count < 0 || count > kMaxMessages) {
    Log("GetMessage", "RET_CODE_DATA_DISTORSION: Получены сообщения MessageCount=%d", count);
    return RET_CODE_DATA_DISTORSION;
  }
  // Nine bytes of head and one for each message: 3 messages give 12. An answer buffer that is too
  // small is refused before anything is written to it.
  const size_t length = 9 + static_cast<size_t>(count);
  if (answer.size() < length) return RET_CODE_DATA_DISTORSION;
  answer[0] = 0;
  // The raw 32-bit count widened to 64 bits; unlike in GetDecoderCurrentTime it is not extended
  // past its wrap.
  byte_image::PutLe<int64_t>(answer, 1, static_cast<int64_t>(Joined(clock[0], clock[1])));
  // words[0] holds the count, so message i lies in words[1 + i], and its low byte is kept. The
  // index relies on kMessageRegisters being at least kMaxMessages + 1.
  for (int32_t i = 0; i < count; ++i) answer[9 + static_cast<size_t>(i)] = static_cast<uint8_t>(words[1 + i]);
  answerLength = static_cast<int32_t>(length);
  return RET_CODE_OK;
}

int32_t TDecoderQ7::GetState(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  // Layout of the record: the clock at bytes 1 to 4, the state at byte 9, zeros elsewhere.
  // StateTime and the two wait loops read it at these offsets, so they must change together.
  constexpr size_t kRecord = 11;
  // Checked before the requests, so a short buffer costs no exchange with the device.
  if (answer.size() < kRecord) return RET_CODE_DATA_DISTORSION;
  std::array<uint16_t, 2> clock{};
  int32_t rc = ReadRegisters(READ_HOLDING_REGISTERS, GetHoldingRegisterAddress(kHoldingClock), 2, clock);
  if (rc != RET_CODE_OK) return rc;
  std::array<uint16_t, 1> state{};
  rc = ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputState), 1, state);
  if (rc != RET_CODE_OK) return rc;
  std::fill_n(answer.begin(), kRecord, uint8_t{0});
  byte_image::PutLe<uint32_t>(answer, 1, Joined(clock[0], clock[1]));
  answer[9] = static_cast<uint8_t>(state[0]);
  answerLength = static_cast<int32_t>(kRecord);
  return RET_CODE_OK;
}

int32_t TDecoderQ7::TestOfConnection(uint16_t& value) {
  std::array<uint16_t, 1> state{};
  const int32_t rc = ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputState), 1, state);
  // On a failure value is left alone; the return code is what tells whether the connection works.
  if (rc == RET_CODE_OK) value = state[0];
  return rc;
}

int32_t TDecoderQ7::ReadVersionNumber(int32_t& version) {
  std::array<uint16_t, 1> word{};
  const int32_t rc = ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputVersion), 1, word);
  if (rc != RET_CODE_OK) {
    Log("ReadVersionNumber", "Ошибка в ответе на запрос READ_INPUT_REGISTERS NKan=%d", Nk(NKan));
    return rc;
  }
  // Set on success only. DecoderStartQ7 relies on the code and does not go on with an unread
  // version.
  version = word[0];
  return rc;
}

int32_t TDecoderQ7::ReadVersion(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  char text[16];
  // Formats the version that DecoderStartQ7 stored; no request is sent, and before the first start
  // it gives 0.
  const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(Stream.FirmwareVersion.load()));
  // The closing zero is counted: version 123 takes 4 bytes. With room for 3 the text is cut, and
  // the next line but one makes it "12" and a zero.
  const size_t length = std::min(static_cast<size_t>(n) + 1, answer.size());
  std::copy_n(reinterpret_cast<const uint8_t*>(text), length, answer.begin());
  if (length > 0) answer[length - 1] = 0;
  answerLength = static_cast<int32_t>(length);
  return RET_CODE_OK;
}

int32_t TDecoderQ7::ReadHoldingRegisters(std::span<uint8_t, kHoldingRegistersSize> registers) {
  Log("ReadHoldingRegisters", "Чтение первых 5 регистров хранения NKan=%d", Nk(NKan));
  std::array<uint16_t, 5> words{};
  const int32_t rc =
      ReadRegisters(READ_HOLDING_REGISTERS, GetHoldingRegisterAddress(kHoldingFirst), 5, words);
  if (rc != RET_CODE_OK) {
    Log("ReadHoldingRegisters", "Не удалось послать запрос чтения регистров хранения NKan=%d", Nk(NKan));
    return rc;
  }
  // The five words become ten bytes, low byte first, whatever order the link uses, since
  // ReadRegisters has already put the words right.
  for (size_t i = 0; i < words.size(); ++i) byte_image::PutLe<uint16_t>(registers, 2 * i, words[i]);
  return rc;
}

int32_t TDecoderQ7::ReadDecoderTypeDetail(int16_t& detail) {
  Log("ReadDecoderTypeDetail", "Чтение детального типа декодера NKan=%d", Nk(NKan));
  std::array<uint16_t, 1> word{};
  if (ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputTypeDetail), 1, word) !=
      RET_CODE_OK) {
    Log("ReadDecoderTypeDetail", "Не удалось послать запрос чтения детального типа декодера NKan=%d",
        Nk(NKan));
    // A failed read gives detail 0 while the method still returns RET_CODE_OK, so a caller has to
    // go by the value.
    detail = 0;
  } else {
    detail = static_cast<int16_t>(word[0]);
  }
  return RET_CODE_OK;
}

// ---- Settings -------------------------------------------------------------------------------------

int32_t TDecoderQ7::SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                                 uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                                 std::span<const float, 6> corrections) {
  Log("SetParametrs", "Установка точного времени в декодере NKan=%d", Nk(NKan));
  // Checked before the base gets the values: while the decoder is off nothing is changed.
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  TDecoder::SetParametrs(startCounter, averagingFactor, speedMeasurementPeriod, filterIndex, corrections);
  return RET_CODE_OK;
}

int32_t TDecoderQ7::SetDecoderParametrs(uint16_t, uint16_t, std::span<const float, 6> corrections) {
  // The first two parameters are ignored here; the corrections alone are taken over.
  return SetPopravka(corrections);
}

int32_t TDecoderQ7::SetPopravka(std::span<const float, 6> corrections) {
  // Added by the data processing in software: nothing goes to the device.
  StorePopravka(corrections);
  return RET_CODE_OK;
}

double TDecoderQ7::GetSamplePeriod() {
  return Stream.CurrentSamplePeriod.load();
}

int32_t TDecoderQ7::SetSpeedMeasurementPeriod(uint32_t ms) {
  // Stored before it is sent, so the channel's setting does not depend on the success of the
  // request.
  StoreSpeedMeasurementPeriod(ms);
  Log("SetSpeedMeasurementPeriod", "Посылка запроса PRESET_SINGLE_REGISTERS NKan=%d", Nk(NKan));
  const int32_t rc =
      PresetRegister(GetHoldingRegisterAddress(kHoldingSpeedPeriod), static_cast<uint16_t>(ms));
  if (rc != RET_CODE_OK) {
    Log("SetSpeedMeasurementPeriod", "Не удалось послать запрос PRESET_SINGLE_REGISTERS NKan=%d", Nk(NKan));
  }
  return rc;
}

int32_t TDecoderQ7::SetMinimumSpeedToDecoder(uint32_t speed) {
  // Kept in Params whatever follows: DecoderStartQ7 sends this value at each start.
  Params->MinimumSpeed = speed;
  const uint16_t address = GetHoldingRegisterAddress(kHoldingMinimumSpeed);
  // Address 0 means a unit without this setting. That counts as success, so a start does not log a
  // failure for it.
  if (address == 0) return RET_CODE_OK;
  return PresetRegister(address, static_cast<uint16_t>(speed));
}

int32_t TDecoderQ7::SetFilterIndexToDecoder(int16_t index) {
  const uint16_t address = GetHoldingRegisterAddress(kHoldingFilterIndex);
  if (address == 0) return RET_CODE_OK;
  // The cast keeps the bit pattern: -1 travels as 0xFFFF.
  return PresetRegister(address, static_cast<uint16_t>(index));
}

int32_t TDecoderQ7::SetRollerDiameterToDecoder(int16_t diameter) {
  const uint16_t address = GetHoldingRegisterAddress(kHoldingRollerDiameter);
  if (address == 0) return RET_CODE_OK;
  return PresetRegister(address, static_cast<uint16_t>(diameter));
}

int32_t TDecoderQ7::SetVneshnDatchSkor(uint8_t on) {
  Log("SetVneshnDatchSkor", "Установка бита ExternalRFT=Внешний датчик скорости NKan=%d", Nk(NKan));
  // Any value but 0 switches the coil on. SetBitExternalRFT and ResetBitExternalRFT act on the
  // same coil.
  const int32_t rc = ForceCoil(kCoilExternalRft, on != 0);
  if (rc != RET_CODE_OK) {
    Log("SetVneshnDatchSkor", "Не удалось послать запрос установки бита 2 - Внешний датчик скорости NKan=%d",
        Nk(NKan));
  }
  return rc;
}

int32_t TDecoderQ7::SetSynchroTime() {
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  double t = 0;
  GetComputerTime(t);
  // One time stamp is meant here; the second field of the record goes out as 0.
  const int32_t rc = SetDecoderSynchroTime(t, 0);
  if (rc != RET_CODE_OK) Log("SetSynchroTime", "Не удалось передать временную метку-1 NKan=%d", Nk(NKan));
  return rc;
}

int32_t TDecoderQ7::SetDecoderSynchroTime(double first, double second) {
  // Cut to 32 bits like the clock itself in SetDecoderCurrentTime, so the stamp and the device's
  // count wrap at the same point.
  const uint32_t t1 = static_cast<uint32_t>(SecondsToStreamTicks(first));
  const uint32_t t2 = static_cast<uint32_t>(SecondsToStreamTicks(second));
  Log("SetDecoderSynchroTime", "Сигнал точного времени (%.08x) NKan=%d", t1 & 0xFFFFu, Nk(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = Request(WriteFileRecordPdu(t1, t2, WordsSwapped()), answer, length);
  if (rc != RET_CODE_OK)
    Log("SetDecoderSynchroTime", "Не удалось послать запрос WRITE_FILE_RECORD RetCode=%d", rc);
  return rc;
}

int32_t TDecoderQ7::ResetDecoder() {
  Log("ResetDecoder", "Посылка запроса RUN_SBROS4 для перезапуска декодера NKan=%d", Nk(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // Nothing but the request happens here: the flags and the stored state keep their values, and
  // the connection has to be brought up again by its own path.
  return Request(RestartPdu(), answer, length);
}

// ---- Coils ----------------------------------------------------------------------------------------

void TDecoderQ7::CalculateBlockSize(uint8_t, uint8_t) {}

// text serves as the format string of the log, so it must hold exactly one %d, for the channel
// number.
int32_t TDecoderQ7::SwitchCoil(const char* operation, const char* text, uint16_t coil, bool on) {
  // The text is logged before the request and again when it fails.
  Log(operation, text, Nk(NKan));
  const int32_t rc = ForceCoil(coil, on);
  if (rc != RET_CODE_OK) {
    Log(operation, text, Nk(NKan));
    Log(operation, "RetCode=%d NKan=%d", rc, Nk(NKan));
  }
  return rc;
}

int32_t TDecoderQ7::SetBitExternalRFT() {
  return SwitchCoil("SetBitExternalRFT",
                    "Посылка запроса FORCE_SINGLE_COIL для установки флага ExternalRFT NKan=%d",
                    kCoilExternalRft, true);
}

int32_t TDecoderQ7::ResetBitExternalRFT() {
  return SwitchCoil("ResetBitExternalRFT",
                    "Посылка запроса FORCE_SINGLE_COIL для сброса флага ExternalRFT NKan=%d",
                    kCoilExternalRft, false);
}

int32_t TDecoderQ7::SetBitComputerConnection() {
  return SwitchCoil("SetBitComputerConnection",
                    "Установка бита 5 - Соединение с компьютером установлено NKan=%d",
                    kCoilComputerConnection, true);
}

int32_t TDecoderQ7::ResetBitComputerConnection() {
  return SwitchCoil("ResetBitComputerConnection",
                    "Сброс бита 5 - Соединение с компьютером установлено NKan=%d", kCoilComputerConnection,
                    false);
}

int32_t TDecoderQ7::UsingFloatReset() {
  // Switches the device alone. Stream.FloatMode follows when the next DecoderStartQ7 reads the
  // status word.
  return SwitchCoil("UsingFloatReset", "Сброс режима использования float NKan=%d", kCoilFloatMode, false);
}

int32_t TDecoderQ7::StreamingTransferSet() {
  Log("StreamingTransferSet", "Установка режима потоковой передачи NKan=%d", Nk(NKan));
  const int32_t rc = ForceCoil(kCoilStreaming, true);
  if (rc == RET_CODE_OK) {
    // Set after the device has agreed, because StopDevice goes by this flag when it decides
    // whether a stream has to be ended.
    Stream.StreamingOn = 1;
  } else {
    Log("StreamingTransferSet",
        "Не удалось послать запрос FORCE_SINGLE_COIL для Установка режима потоковой передачи NKan=%d",
        Nk(NKan));
  }
  Log("StreamingTransferSet", "Выход RetCode=%d", rc);
  return rc;
}

int32_t TDecoderQ7::StreamingTransferReset() {
  const int32_t rc = ForceCoil(kCoilStreaming, false);
  if (rc == RET_CODE_OK) {
    // A failed request leaves the flag set, so a later StopDevice tries again to end the stream.
    Stream.StreamingOn = 0;
  } else {
    Log("StreamingTransferReset",
        "Не удалось послать запрос FORCE_SINGLE_COIL для сброса режима потоковой передачи NKan=%d", Nk(NKan));
  }
  return rc;
}

// ---- Start and stop -------------------------------------------------------------------------------

int32_t TDecoderQ7::DecoderStartQ7() {
  // Reads the status word and the version, then writes the settings, and starts the measurement
  // last, so that it runs with them from its first sample.
  const int n = Nk(NKan);
  Log("DecoderStartQ7", "Чтение регистров хранения NKan=%d", n);
  std::array<uint16_t, 5> first{};
  int32_t rc = ReadRegisters(READ_HOLDING_REGISTERS, GetHoldingRegisterAddress(kHoldingFirst), 5, first);
  if (rc != RET_CODE_OK) {
    Log("DecoderStartQ7", "Не удалось послать запрос чтения регистров хранения NKan=%d", n);
    // The next try must then read the service information from the device instead of using the
    // cached copy.
    Stream.ClearServiceInfoFlags();
    return rc;
  }
  for (size_t i = 0; i < first.size(); ++i) byte_image::PutLe<uint16_t>(firstHolding_, 2 * i, first[i]);
  // Kept because StopDevice needs the same status bit later to know whether it has to stop the
  // measurement.
  Stream.StatusWord = first[0];
  // Decides in PrepareForRead whether samples count as float or need the factor from the exponent.
  Stream.FloatMode = (first[0] & kStatusFloatMode) ? 1 : 0;

  // The version decides how the six-component data blocks are counted: a start that
  // could not read it has not brought the device up, and is tried again as any other failed step.
  int32_t version = 0;
  rc = ReadVersionNumber(version);
  if (rc != RET_CODE_OK) {
    Log("DecoderStartQ7", "Не удалось прочитать номер версии прошивки RetCode=%d NKan=%d", rc, n);
    Stream.ClearServiceInfoFlags();
    return rc;
  }
  Stream.FirmwareVersion = version;

  const ChannelValues v = GetChannelValues();
  Log("DecoderStartQ7", "Посылка запроса PRESET_MULTIPLE_REGISTERS для установки параметров NKan=%d", n);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // Two neighbouring registers in one request: the averaging factor and, after it, the speed
  // period. A failure here ends the start, as samples would not match the settings the program
  // counts with.
  rc = Request(PresetMultipleRegistersPdu(GetHoldingRegisterAddress(kHoldingAveraging), v.AveragingFactor,
                                          static_cast<uint16_t>(v.SpeedMeasurementPeriod), WordsSwapped()),
               answer, length);
  if (rc != RET_CODE_OK) return rc;

  Log("DecoderStartQ7", "Установка параметра \"Минимальная измеряемая скорость\" NKan=%d", n);
  // A failure from here to the roller diameter is logged but does not stop the start; the device
  // then keeps what it had.
  if (SetMinimumSpeedToDecoder(Params->MinimumSpeed) != RET_CODE_OK) {
    Log("DecoderStartQ7", "Не удалось установить параметр MinimumSpeed NKan=%d", n);
  }
  Log("DecoderStartQ7", "Установка параметра FilterType=%u NKan=%d", v.FilterIndex, n);
  if (SetFilterIndexToDecoder(static_cast<int16_t>(v.FilterIndex)) != RET_CODE_OK) {
    Log("DecoderStartQ7", "Не удалось установить параметр Индекс фильтра NKan=%d", n);
  }
  if (Params->Fenwey) {
    Log("DecoderStartQ7", "Установка параметра RollerDiameter=%u NKan=%d",
        static_cast<unsigned>(static_cast<uint16_t>(Params->RollerDiameter)), n);
    if (SetRollerDiameterToDecoder(Params->RollerDiameter) != RET_CODE_OK) {
      Log("DecoderStartQ7", "Не удалось установить параметр RollerDiameter NKan=%d", n);
    }
  }
  // Empty in this class; a subclass can override it. It comes after the status word and the
  // version are known.
  CalculateBlockSize(Stream.FloatMode.load(), 1);
  // Sent in both cases, so a bit left over from an earlier session is cleared too.
  if (Params->VneshnDatchSkor) {
    SetBitExternalRFT();
  } else {
    ResetBitExternalRFT();
  }
  SetBitComputerConnection();
  // A device with this status bit measures on its own, so the start coil is left out.
  if (Stream.StatusWord & kStatusSelfMeasuring) return RET_CODE_OK;
  Log("DecoderStartQ7", "Посылка запроса FORCE_SINGLE_COIL для старта измерений NKan=%d", n);
  return ForceCoil(kCoilMeasuring, true);
}

int32_t TDecoderQ7::DecoderStop(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  const int n = Nk(NKan);
  Log("DecoderStop", "Вход NKan=%d", n);
  // A decoder that is off gets no requests, which could only run into their time limits.
  if (Params->DecoderOff) {
    Log("DecoderStop", "Декодер не подключен NKan=%d", n);
    return RET_CODE_DECODER_OFF;
  }
  return StopDevice();
}

int32_t TDecoderQ7::StopDevice() {
  const int n = Nk(NKan);
  int32_t rc = RET_CODE_OK;
  // The stream ends first. If that fails, the stop breaks off and the measurement is left running.
  if (Stream.StreamingOn) {
    Log("DecoderStop", "Сбос потокового режима передачи NKan=%d", n);
    rc = StreamingTransferReset();
    if (rc != RET_CODE_OK) return rc;
  }
  // The counterpart of DecoderStartQ7: a device that measures on its own is not sent the stop
  // either.
  if (!(Stream.StatusWord & kStatusSelfMeasuring)) {
    Log("DecoderStop", "Посылка запроса FORCE_SINGLE_COIL для останова измерений NKan=%d", n);
    rc = ForceCoil(kCoilMeasuring, false);
    // A failure is logged only: the connection bit is reset all the same, and the result of that
    // request is what the caller gets.
    if (rc != RET_CODE_OK) {
      Log("DecoderStop", "Не удалось послать запрос FORCE_SINGLE_COIL для останова измерений NKan=%d", n);
    }
  }
  return ResetBitComputerConnection();
}

void TDecoderQ7::ClearStatusBit0() {
  // Changes the stored copy, not the device: StopDevice will then send the stop coil. The next
  // DecoderStartQ7 reads the word afresh.
  Stream.StatusWord = static_cast<uint16_t>(Stream.StatusWord & ~kStatusSelfMeasuring);
}

int32_t TDecoderQ7::PrepareForRead(uint8_t) {
  const int n = Nk(NKan);
  Log("PrepareForRead", "Чтение служебной информации NKan=%d", n);
  ServiceInfoBytes info{};
  int32_t rc = ReadTransducerParametrs(info, nullptr);
  if (rc != RET_CODE_OK) {
    Log("PrepareForRead", "Не удалось выполнить чтение служебной информации NKan=%d", n);
    return rc;
  }
  // A first byte of 0 means that no serial number is expected, so any transducer is accepted.
  if (Params->DatchikID[0] != 0) {
    Log("PrepareForRead", "Проверка серийного номера NKan=%d", n);
    // The first three bytes of the service information are compared.
    if (!CompareTransducerID(std::span<const uint8_t, 3>(info.data(), 3))) {
      Log("PrepareForRead", "Серийные номера не совпадают NKan=%d", n);
      // An own code for the wrong transducer; WaitServiceInformation treats it like any other
      // failed preparation.
      return 2;
    }
  }
  if (Stream.FloatMode) {
    // The factor 0 serves as the mark for float samples, so no exponent has to be read.
    Stream.KoefUmn = 0.0f;  // samples come as float32
    return RET_CODE_OK;
  }
  Log("PrepareForRead", "Чтение параметра MomentExp-1 NKan=%d", n);
  std::array<uint16_t, 1> word{};
  rc = ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputMomentExp), 1, word);
  if (rc != RET_CODE_OK) {
    Log("PrepareForRead", "Не удалось послать запрос чтения MomentExp NKan=%d", n);
    // Without this the next try would take the cached information, although this preparation was
    // not completed.
    Stream.ClearServiceInfoFlags();
    return rc;
  }
  // The register carries a signed number: 0xFFFE is -2, not 65534.
  const int16_t exponent = static_cast<int16_t>(word[0]);
  Log("PrepareForRead", "Параметр прочитан MomentExp=%d NKan=%d", exponent, n);
  Stream.KoefUmn = MomentExpFactor(exponent);
  Log("PrepareForRead", "KoefUmn = %0.4f", static_cast<double>(Stream.KoefUmn.load()));
  return RET_CODE_OK;
}

// ---- Six components -------------------------------------------------------------------------------

void TDecoderQ7::InitSixComponentRegisters() {
  // The tables are replaced as a whole; an index keeps its meaning while its address differs
  // between the two kinds of unit.
  HoldingAddresses = SixComponentHoldingRegisters();
  InputAddresses = SixComponentInputRegisters();
}

void TDecoderQ7::CreateSixComponentProcessing() {
  DataProcessing = std::make_unique<TComp6_DataProcessing>(this, DebugFlag, NKan, Params);
}

int32_t TDecoderQ7::PrepareForRead6() {
  const int n = Nk(NKan);
  Log("PrepareForRead", "Посылка запроса GetID NKan=%d", n);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // One direct request, without the cache and the tries of ReadServiceInfoWithRetries; the
  // bring-up loop repeats the whole step if it fails.
  int32_t rc = GetID(answer, length);
  if (rc == RET_CODE_DECODER_OFF) {
    // The link that failed may have reported the loss already: it is reported once.
    const bool wasOn = Params->DecoderOff.exchange(1) == 0;
    Params->DatchikOff = 1;
    Stream.ClearServiceInfoFlags();
    TimeReferencePoint = 0;
    // In mode 0 the message goes out even if DecoderOff was set already; in other modes just the
    // change from up to down is told.
    if (wasOn || StreamingMode == 0) {
      Log("PrepareForRead", "Передать сообщение декодер отключился NKan=%d", n);
      NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
    }
    return rc;
  }
  if (rc != RET_CODE_OK) {
    Log("PrepareForRead", "Не удалось получить ИД датчика NKan=%d", n);
    return rc;
  }
  Stream.ServiceInfoRead = 1;
  Log("PrepareForRead", "Чтение параметра MomentExp NKan=%d", n);
  std::array<uint16_t, 6> exponents{};
  // Six neighbouring registers in one read, one exponent for each component.
  rc = ReadRegisters(READ_INPUT_REGISTERS, GetInputRegisterAddress(kInputMomentExp), 6, exponents);
  if (rc != RET_CODE_OK) {
    Log("PrepareForRead", "Не удалось послать запрос чтения MomentExp NKan=%d", n);
    Stream.ClearServiceInfoFlags();
    return rc;
  }
  for (size_t i = 0; i < exponents.size(); ++i) {
    const int16_t e = static_cast<int16_t>(exponents[i]);
    // The position in the answer is the index of the component, so the order of the registers must
    // match that of the data blocks.
    Stream.Multipliers[i] = MomentExpFactor(e);
    Log("PrepareForRead", "--------------------MomentExp%d=%d NKan=%d", static_cast<int>(i), e, n);
  }
  return RET_CODE_OK;
}

int32_t TDecoderQ7::ReadTransducerParametrs6(ServiceInfoLayout layout, const char* className,
                                             ServiceInfoBytes& info, std::string* idText) {
  const int n = Nk(NKan);
  ServiceInfoBytes received{};
  // Kept in a local because GetID raises ServiceInfoRead during the read below; asked again
  // afterwards, the flag would make fresh information look cached.
  const bool cached = Stream.ServiceInfoRead.load() != 0;
  if (cached) {
    received = ServiceInfoCopy();
    // Copies just the bytes that count for this layout, 32 for MultiV1; the rest of info stays as
    // the caller had it. A fresh read fills all of it.
    std::copy_n(received.begin(), MeaningfulLength(layout), info.begin());
  } else {
    const int32_t rc = ReadServiceInfoWithRetries("ReadTransducerParametrs", received);
    if (rc != RET_CODE_OK) {
      LogAs(className, "ReadTransducerParametrs", "Не удалось получить ИД NKan=%d", n);
      return rc;
    }
    info = received;
  }
  if (idText) {
    char text[16];
    // Seven bytes at two hex digits each are 14 characters and a zero, which fits the 16 of the
    // buffer.
    std::snprintf(text, sizeof text, "%.02x%.02x%.02x%.02x%.02x%.02x%.02x", received[0], received[1],
                  received[2], received[3], received[4], received[5], received[6]);
    *idText = text;
  }
  EstID = 1;
  // The initial temperature is taken from fresh information only: on later calls with the cache it
  // would reset the starting point to an old reading.
  if (cached) {
    LogAs(className, "ReadTransducerParametrs", "ID уже есть!");
    return RET_CODE_OK;
  }
  const float initial = static_cast<float>(TemperatureFromStatus(received[StatusByteOffset(layout)]));
  // There may be no reading thread, as after a synchronous opening; the temperature is then only
  // logged.
  if (PotokRead) PotokRead->SetInitialTemperature(initial);
  LogAs(className, "ReadTransducerParametrs", "Мы должны зафиксировать исходную температуру %0.4f",
        static_cast<double>(initial));
  return RET_CODE_OK;
}

// ---- Bring-up helpers of the reading threads -------------------------------------------------------

bool TDecoderQ7::PauseWithTest(platform::Event& event, uint32_t ms) {
  // Wait takes a signed int, so longer pauses are capped at its largest value instead of turning
  // negative. True means that the pause ran its full length, false that a stop was asked for.
  if (event.Wait(static_cast<int>(std::min<uint32_t>(ms, 0x7fffffff)))) {
    Log("PauseWithTest", "Запрошен выход из потока SetEvent NKan=%d", Nk(NKan));
    return false;
  }
  return true;
}

double TDecoderQ7::StateTime(std::span<const uint8_t> state) {
  // Offset 1 is where GetState puts the 32-bit clock; the extension carries it past its wrap.
  return StreamTicksToSeconds(ExtendStreamTicks(byte_image::GetLe<uint32_t>(state, 1)));
}

int32_t TDecoderQ7::BringUpFailed(bool beforeStart) {
  // Has to come before retrying_ is raised below, because MarkDisconnected returns false during a
  // run and the first loss would go unreported.
  const bool wasUp = MarkDisconnected();
  bringUpFailures_.fetch_add(1);
  bool runOn = false;
  {
    std::lock_guard lock(heldLock_);
    // The steps reached by the failed try are forgotten: the listeners shall hear of the
    // successful one alone.
    held_.clear();
    // The old value tells whether this is a further failure of a run or its first.
    runOn = retrying_.exchange(true);
  }
  const Timeouts& t = CurrentTimeouts();
  const auto shortest = static_cast<uint32_t>(NonNegativeMs(t.readLoopPauseMs));
  // Never below the shortest pause, so the bounds of the clamp further down stay in order even
  // with odd settings.
  const uint32_t longest = std::max(shortest, static_cast<uint32_t>(NonNegativeMs(t.readLoopPauseMaxMs)));
  // The tries of a run are spaced ever wider, so that a device that refuses at once is not asked
  // without end; a try that took long itself (a request that waited out its answer time) has
  // spent that part of the spacing already, and pausing on top of it would only keep a device that
  // answers again waiting.
  const uint32_t spacing = runOn ? std::min(longest, std::max(retrySpacingMs_.load(), 1u) * 2) : shortest;
  // With a shortest pause of 100 ms and a longest of 1000, the spacing of successive failures runs
  // 100, 200, 400, 800, 1000.
  const int64_t now = platform::MonotonicMs();
  // Measured from the moment the last pause was due to end, which is when the failed try began.
  const int64_t took = runOn ? std::max<int64_t>(now - nextTryMs_.load(), 0) : 0;
  // With a spacing of 400 and a shortest pause of 100, a try that took 250 ms leaves 150; one that
  // took 600 would give -200 and is raised to 100.
  const uint32_t pause =
      static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(spacing) - took, shortest, spacing));
  retrySpacingMs_ = spacing;
  retryPauseMs_ = pause;
  nextTryMs_ = now + pause;
  // Only the first failure of a run can reach the announcement; later ones are just logged.
  if (runOn) {
    Log("BringUpFailed", "Повторный отказ при подключении декодера - пауза %u мс NKan=%d", pause, Nk(NKan));
  } else if (AnnounceBringUpFailure(CurrentTime.load(), beforeStart, wasUp)) {
    Log("BringUpFailed", "Передать сообщение декодер отключился NKan=%d", Nk(NKan));
  }
  return 1;
}

void TDecoderQ7::TellBringUpStep(double time, int32_t code) {
  {
    // The test and the storing share the lock with BringUpFailed, so a message is not added to a
    // list that is being cleared for a failed try.
    std::lock_guard lock(heldLock_);
    if (retrying_.load()) {
      held_.push_back({time, code});
      return;
    }
  }
  // Sent after the lock is released, so a listener that calls back into the decoder does not block
  // on heldLock_.
  NotifyMessageListeners(time, code, 0);
}

void TDecoderQ7::BringUpSucceeded() {
  if (!retrying_.load()) return;
  std::vector<HeldMessage> held;
  {
    std::lock_guard lock(heldLock_);
    // The list is taken out under the lock and delivered without it, for the same reason as in
    // TellBringUpStep.
    held.swap(held_);
  }
  Log("BringUpSucceeded", "Декодер подключен после повторных попыток NKan=%d", Nk(NKan));
  if (!Closing()) {
    // The messages keep their order and the times at which the steps happened, not the time of
    // delivery.
    for (const HeldMessage& m : held) NotifyMessageListeners(m.time, m.code, 0);
  }
  std::lock_guard lock(heldLock_);
  // Lowered after the delivery: from here on MarkDisconnected reports a loss again and the next
  // failure starts with the shortest pause.
  retrying_ = false;
  retryPauseMs_ = 0;
  retrySpacingMs_ = 0;
}

uint32_t TDecoderQ7::RetryPauseMs() const {
  // During a run the pause worked out by BringUpFailed applies, otherwise the plain pause of the
  // reading loop.
  if (retrying_.load()) return retryPauseMs_.load();
  return static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().readLoopPauseMs));
}

bool TDecoderQ7::AnnounceBringUpFailure(double time, bool beforeStart, bool wasUp) {
  // After message 7 the one that takes DecoderOff from 0 to 1 tells it (a request that found the
  // link gone, the removal report or this thread). Before it DecoderOff was set all along, so only
  // whether a loss has been told since the last message 7 decides.
  if (Closing()) return false;
  // The exchange runs only when wasUp is false and the failure came before the start. It lets the
  // first such failure through and keeps later ones quiet until LossReported is cleared.
  const bool tell = wasUp || (beforeStart && LossReported.exchange(1) == 0);
  if (tell) NotifyMessageListeners(time, MESSAGE_DECODER_OFF, 0);
  return tell;
}

int32_t TDecoderQ7::BringUpStopped() {
  // A stop is no failure: the flags are set as after a loss, but no message is sent and no retry
  // is counted.
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Stream.ClearServiceInfoFlags();
  return 1;
}

int32_t TDecoderQ7::WaitTransducerOn(platform::Event& stop) {
  const uint32_t pause = static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().q7StatePollMs));
  for (;;) {
    // The pause comes first in each round, so the device is asked at most once per q7StatePollMs.
    // The loop has no time limit: it ends with a stop, a failed request or a transducer that is
    // on.
    if (!PauseWithTest(stop, pause)) return BringUpStopped();
    // The flag may have been cleared elsewhere meanwhile; this thread then goes on without sending
    // the message itself.
    if (!Params->DatchikOff) return RET_CODE_OK;
    std::array<uint8_t, 16> state{};
    int32_t length = 0;
    if (GetState(state, length) != RET_CODE_OK) return BringUpFailed(false);
    if (state[9] & kStateTransducerOn) {
      // Cleared before the message, so a listener that asks for the transducer's state finds it
      // on.
      Params->DatchikOff = 0;
      Stream.AdapterJustConnected = 0;
      // The message bears the device's time from the state record, not the moment at which it was
      // received.
      TellBringUpStep(StateTime(state), MESSAGE_DATCHIK_ON);
      return RET_CODE_OK;
    }
  }
}

int32_t TDecoderQ7::WaitServiceInformation(platform::Event& stop, uint8_t mode) {
  const uint32_t pause = static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().q7StatePollMs));
  for (;;) {
    std::array<uint8_t, 16> state{};
    int32_t length = 0;
    // Here the device is asked before the first pause, unlike in WaitTransducerOn.
    if (GetState(state, length) != RET_CODE_OK) return BringUpFailed(false);
    if (state[9] & kStateServiceInfoReady) {
      if (PrepareForRead(mode) != RET_CODE_OK) {
        // A stop ends the tries of the service information as well: no failure of the device.
        return stop.IsSet() ? BringUpStopped() : BringUpFailed(false);
      }
      Stream.ServiceInfoRead = 1;
      TellBringUpStep(StateTime(state), MESSAGE_POLUCHEN_ID);
      // The step has succeeded and been told by now, so a stop during this pause returns
      // RET_CODE_END_POTOK and not the result of BringUpStopped.
      return PauseWithTest(stop, pause) ? RET_CODE_OK : RET_CODE_END_POTOK;
    }
    if (!PauseWithTest(stop, pause)) return BringUpStopped();
  }
}

// Pass-throughs to the data processing.
int32_t TDecoderQ7::ReadBase(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  // Without data processing the result is RET_CODE_OK with length 0, so callers have to look at
  // the length as well.
  return DataProcessing ? DataProcessing->ReadBase(answer, answerLength) : RET_CODE_OK;
}

int32_t TDecoderQ7::ReadSpeed(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  return DataProcessing ? DataProcessing->ReadSpeed(answer, answerLength) : RET_CODE_OK;
}

int32_t TDecoderQ7::ReadTemperature(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  return DataProcessing ? DataProcessing->ReadTemperature(answer, answerLength) : RET_CODE_OK;
}

int32_t TDecoderQ7::CompleteSynchronousOpen(const char* className, platform::Event& connected, int32_t waitMs,
                                            const char* link) {
  const int n = Nk(NKan);
  // A negative wait counts as 0: the event is then just tested.
  if (!connected.Wait(std::max(waitMs, 0))) {
    LogAs(className, "Open", "Декодер не подключился за 3 сек NKan=%d", n);
    return 1;
  }
  LogAs(className, "Open", "%s Декодер подключился NKan=%d", link, n);
  if (SetClockAndStart(className) != RET_CODE_OK) return 1;
  // Cleared last, once the clock is set and the unit started; until then operations that check
  // DecoderOff are refused.
  Params->DecoderOff = 0;
  return RET_CODE_OK;
}

int32_t TDecoderQ7::SetClockAndStart(const char* className) {
  const int n = Nk(NKan);
  LogAs(className, "Open", "Установка точного времени в декодере NKan=%d", n);
  double reference = 0;
  double delivery = 0;
  // The clock is set before the start, so samples bear the computer's time from the first one on.
  if (SetPreciseCurrentTime(reference, delivery) != RET_CODE_OK) return 1;
  // Stored after success alone: a failed attempt leaves the earlier reference in place.
  TimeReferencePoint = reference;
  DeliveryTime = delivery;
  LogAs(className, "Open", "Старт декодера NKan=%d", n);
  if (DecoderStartQ7() != RET_CODE_OK) {
    LogAs(className, "Open", "Не удалось выполнить полный старт декодера NKan=%d", n);
    return 1;
  }
  return RET_CODE_OK;
}
