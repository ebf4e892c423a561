/*
 * Frames MODBUS requests for a device on an RS-485 port, checks the answers and runs the thread
 * that polls it. Open takes the port's manager and starts the thread, whose requests then pass
 * through SendRequest; callers on other threads use the same method. The atomic manager pointer
 * and the connected flag are shared between threads, and a mutex covers taking and releasing the
 * manager. Closing must stop the device first, then the thread, and release the manager last,
 * because each step needs what the next one removes. The indicator classes reuse all this and
 * replace the thread type, the differences table or the six-component operations.
 */
#include "decoders/q7/decoder_d35.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/decoder_codes.h"
#include "foundation/byte_image.h"
#include "foundation/crc.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

TDecoderD35::TDecoderD35(uint32_t nKan, uint8_t address, uint8_t comPort, const ModbusPortSettings& settings,
                         uint8_t debugFlag, DecoderParams* params)
    : TDecoderQ7(nKan, debugFlag, params), address_(address), comPort_(comPort), settings_(settings) {}

// The thread works on this object and its manager, so it is stopped first. After an earlier Close
// the manager pointer is already null and the release does nothing.
TDecoderD35::~TDecoderD35() {
  ClosePotokRead();
  ReleaseManager();
}

std::unique_ptr<TDecoderD35> CreateD35Decoder(uint32_t nKan, uint8_t address, uint8_t comPort,
                                              const ModbusPortSettings& settings, uint8_t debugFlag,
                                              DecoderParams* params) {
  return MakeDecoder<TDecoderD35>(nKan, address, comPort, settings, debugFlag, params);
}

TPotokRead485::TPotokRead485(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadD35(createSuspended, logFlag, params, nKan) {
  SetLogClassName("TPotokRead485");
}

TIndicator485::TIndicator485(uint32_t nKan, uint8_t address, uint8_t comPort,
                             const ModbusPortSettings& settings, uint8_t debugFlag, DecoderParams* params)
    : TDecoderD35(nKan, address, comPort, settings, debugFlag, params) {
  // The device filters and adds the channel's corrections.
  UseSoftwareFilter = 0;
  // Base constructors run first, so these zeros replace whatever they set; leaving the corrections
  // on here would apply them twice.
  SoftwareCorrection = 0;
}

// Differs from the D35 version only in the constant table; the averaging factor and speed period
// come from one GetChannelValues result.
int32_t TIndicator485::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicator485, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// The generic lambda receives the concrete thread type, and AdoptThread stores it as a
// TPotokReadD35, so the inherited closing code works unchanged for it.
void TIndicator485::CreatePotokRead() {
  CreateLoggedThread<TPotokRead485>(
      "TDecoderD35", [this](auto thread) { AdoptThread(std::move(thread)); }, false);
}

std::unique_ptr<TIndicator485> CreateIndicator485(uint32_t nKan, uint8_t address, uint8_t comPort,
                                                  const ModbusPortSettings& settings, uint8_t debugFlag,
                                                  DecoderParams* params) {
  return MakeDecoder<TIndicator485>(nKan, address, comPort, settings, debugFlag, params);
}

TPotokRead485_6::TPotokRead485_6(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokRead485(createSuspended, logFlag, params, nKan) {
  SetLogClassName("TPotokRead485_6");
}

TIndicator485_6::TIndicator485_6(uint32_t nKan, uint8_t address, uint8_t comPort,
                                 const ModbusPortSettings& settings, uint8_t debugFlag, DecoderParams* params)
    : TIndicator485(nKan, address, comPort, settings, debugFlag, params) {}

// The layout is fixed here because this class descends from the RS-485 line and has no Layout()
// hook like the D38 classes.
int32_t TIndicator485_6::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  return ReadTransducerParametrs6(ServiceInfoLayout::MultiV2, "TIndicator485_6", info, idText);
}

// The mode argument is ignored: each mode gets the same six-component preparation.
int32_t TIndicator485_6::PrepareForRead(uint8_t) {
  return PrepareForRead6();
}

void TIndicator485_6::InitRegisterAddresses() {
  InitSixComponentRegisters();
}

void TIndicator485_6::CreateDataProcessing() {
  CreateSixComponentProcessing();
}

void TIndicator485_6::CreatePotokRead() {
  CreateLoggedThread<TPotokRead485_6>(
      "TIndicator485_6", [this](auto thread) { AdoptThread(std::move(thread)); }, false);
}

std::unique_ptr<TIndicator485_6> CreateIndicator485_6(uint32_t nKan, uint8_t address, uint8_t comPort,
                                                      const ModbusPortSettings& settings, uint8_t debugFlag,
                                                      DecoderParams* params) {
  return MakeDecoder<TIndicator485_6>(nKan, address, comPort, settings, debugFlag, params);
}

int32_t TDecoderD35::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD35, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// Takes sole ownership in thread_, while PotokRead is a plain pointer to the same object for code
// that knows only the base. The closing mark is cleared first, otherwise AnnounceBringUpFailure
// would stay silent for the new thread. The thread may already be running when this is called.
void TDecoderD35::AdoptThread(std::unique_ptr<TPotokReadD35> thread) {
  ClearClosing();
  thread_ = std::move(thread);
  PotokRead = thread_.get();
}

// Returns before touching the arguments when debugging is off, so a disabled log costs no
// formatting.
void TDecoderD35::LogD35(const char* operation, const char* format, ...) const {
  if (!DebugFlag) return;
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoderD35", operation, format, args);
  va_end(args);
}

// Swaps in place, for example 0x1234 becomes 0x3412; a second call on the same words undoes the
// first.
void TDecoderD35::SwapBytes(std::span<uint16_t> words) {
  for (uint16_t& w : words) w = byte_image::ByteSwap16(w);
}

int32_t TDecoderD35::StreamingTransferSet() {
  return RET_CODE_OK;
}
int32_t TDecoderD35::StreamingTransferReset() {
  return RET_CODE_OK;
}

// Returns the code itself so that a failed check in SendRequest can log, notify and leave in one
// statement.
int32_t TDecoderD35::Distortion(const char* text) {
  LogD35("SendRequest", "%s NKan=%d", text, static_cast<int>(NKan));
  NotifyMessageListeners(CurrentTime.load(), MESSAGE_DATA_DISTORSION, 0);
  return RET_CODE_DATA_DISTORSION;
}

// Sends one request and waits for its answer. answerLength is zeroed first, so every early return
// leaves it at 0; only an answer that passes the length, address and CRC checks fills the buffer.
int32_t TDecoderD35::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                 int32_t& answerLength) {
  answerLength = 0;
  // The polling thread's requests wait while another thread makes its tries on the line. Asked
  // of the calling thread itself: PotokRead is set by the opening thread after the polling thread
  // has started, so the polling thread must not read it.
  std::unique_lock<std::mutex> gate(RetriesGate(), std::defer_lock);
  if (TPotokReadBASE::Current() != nullptr) {
    // Polls the gate instead of blocking on it, so a stop request can end the wait with
    // RET_CODE_END_POTOK. A configured pause of 0 still becomes 1 ms. Once taken, the gate is held
    // until this function returns; threads that are not polling threads skip it.
    while (!gate.try_lock()) {
      if (!WaitStoppable(static_cast<uint32_t>(std::max(CurrentTimeouts().readLoopPauseMs, 1))))
        return RET_CODE_END_POTOK;
    }
  }
  TMODBUS_Manager* manager = manager_.load();
  if (manager == nullptr) return 11;
  // Address and CRC add 3 bytes and an RTU frame holds at most 256, so a request may have 1 to 253
  // bytes. This refusal sends no message to the listeners.
  if (request.empty() || request.size() + 3 > 256) return RET_CODE_DATA_DISTORSION;
  // A 5-byte request gives an 8-byte frame: address at 0, request at 1 to 5, CRC over the first 6
  // bytes stored at 6 and 7.
  std::vector<uint8_t> frame(request.size() + 3);
  frame[0] = address_;
  std::memcpy(frame.data() + 1, request.data(), request.size());
  CrcModbus(frame.data(), static_cast<int16_t>(request.size() + 1), frame.data() + request.size() + 1);
  std::array<uint8_t, kModbusAnswerCapacity> raw{};
  int32_t length = 0;
  const int32_t rc =
      manager->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), raw.data(), &length);
  if (rc != RET_CODE_OK) return rc;
  // The length is used below to index raw, so it is first forced into the buffer's range.
  length = std::clamp<int32_t>(length, 0, kModbusAnswerCapacity);
  // Address, function and CRC at least.
  if (length < 4) return Distortion("Короткий ответ - искажения");
  if (raw[0] != address_) return Distortion("Несовпадение сетевого адреса запроса и ответа - искажения");
  uint8_t crc[2];
  // The CRC covers everything except its own last two bytes.
  CrcModbus(raw.data(), static_cast<int16_t>(length - 2), crc);
  if (crc[0] != raw[length - 2] || crc[1] != raw[length - 1]) {
    return Distortion("Не совпала контрольная сумма - искажения");
  }
  int32_t result = RET_CODE_OK;
  // The top bit of the function code marks an exception: a request with function 3 is refused as
  // 0x83. The result is only remembered here, so that the caller still receives the exception
  // bytes below.
  if (raw[1] & 0x80) {
    LogD35("SendRequest", "Ответ на наш запрос с кодом ошибки Code=%d",
           static_cast<int>(static_cast<int8_t>(raw[2])));
    result = RET_CODE_ANSWER_ERROR;
  }
  // Drops the address in front and the CRC behind: 9 received bytes leave 6. A smaller caller
  // buffer shortens the copy and answerLength without an error.
  const int32_t body = std::min<int32_t>(length - 3, static_cast<int32_t>(answer.size()));
  std::memcpy(answer.data(), raw.data() + 1, static_cast<size_t>(body));
  answerLength = body;
  if (result == RET_CODE_ANSWER_ERROR) {
    LogExceptionAnswer("TDecoderD35", request, answer.first(static_cast<size_t>(body)));
  }
  return result;
}

// Opens the port without a polling thread. A manager already held is kept rather than taken again,
// which matches the single release in ReleaseManager. On success DecoderOff is left as it was.
int32_t TDecoderD35::Open_Short() {
  CancelRequestPauses(false);
  std::lock_guard lock(managerLock_);
  if (manager_.load() == nullptr) manager_.store(GetModbusManager(settings_, comPort_));
  if (manager_.load() == nullptr) {
    Params->DatchikOff = 1;
    Params->DecoderOff = 1;
    return 6;
  }
  Params->DatchikOff = 0;
  Params->DecoderObject = this;
  return RET_CODE_OK;
}

void TDecoderD35::ReleaseManager() {
  std::lock_guard lock(managerLock_);
  // Exchanging the pointer for null makes a repeated release harmless and lets later requests end
  // with 11.
  TMODBUS_Manager* manager = manager_.exchange(nullptr);
  if (manager != nullptr) {
    LogD35("Close", "Остановка менеджера Модбас NKan=%d", static_cast<int>(NKan));
    CloseModbusManager(manager);
  }
}

// ---- The polling thread ------------------------------------------------------------------------

TPotokReadD35::TPotokReadD35(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Loop(createSuspended, logFlag, params, nKan, "TPotokReadD35") {
  // Flags from an earlier thread must not count for this one, so service information starts as
  // unread.
  decoder().Stream.ClearServiceInfoFlags();
  Log("TPotokReadD35", "Создание потока чтения");
  // Starts as announced, so the first loss this thread finds is reported.
  decoder().MarkConnectedAnnounced();
  SetInitialTemperature(0);
}

// The cast is unchecked: this thread may be created only for a TDecoderD35 or a class derived from
// it.
TDecoderD35& TPotokReadD35::decoder() const {
  return static_cast<TDecoderD35&>(*Decoder());
}

int32_t TPotokReadD35::WaitAdapter() {
  TDecoderD35& d = decoder();
  uint16_t value = 0;
  // Only the result code matters; the value read is dropped.
  if (d.TestOfConnection(value) == RET_CODE_OK) return RET_CODE_OK;
  // During a run of failed bring-up tries the loss has been told already.
  if (!d.BringUpRetrying() && d.AnnounceDisconnected(d.TimeReferencePoint.load())) {
    Log("Read", "Передать сообщение декодер отключился-1 NKan=%d", static_cast<int>(NKan));
  }
  return 1;
}

void TPotokReadD35::DeviceStarted() {
  const int n = static_cast<int>(NKan);
  Log("Read", "COM адаптер подключился NKan=%d", n);
  Log("Read", "Передать сообщение декодер подключился NKan=%d", n);
  decoder().MarkConnectedAnnounced();
}

// Sets the flag before each round, so a loss after a good round can be told again. A negative
// round returns false at once; zero means no answer and leads to a pause.
bool TPotokReadD35::ReadStep() {
  TDecoderD35& d = decoder();
  d.MarkConnectedAnnounced();
  const int round = RequestedDataRound();
  if (round < 0) return false;
  if (round == 0) {
    // The device stopped answering; the data processing has reported message 6 already.
    d.ClearConnectedAnnounced();
    return Pause();
  }
  return true;
}

// ---- Opening and closing --------------------------------------------------------------------------

bool TDecoderD35::AnnounceDisconnected(double time) {
  // The atomic exchange lets just one caller see 1. With two calls in a row, the first sends the
  // message and returns true, the second finds 0 and returns false.
  if (connectedAnnounced_.exchange(0) == 0) return false;
  NotifyMessageListeners(time, MESSAGE_DECODER_OFF, 0);
  return true;
}

// The order of the conditions matters: while closing, or when neither flag is set,
// AnnounceDisconnected is not reached and the connected flag is not used up.
bool TDecoderD35::AnnounceBringUpFailure(double time, bool beforeStart, bool wasUp) {
  return !Closing() && (beforeStart || wasUp) && AnnounceDisconnected(time);
}

void TDecoderD35::CreatePotokRead() {
  LogD35("CreatePotokRead", "Вход NKan=%d", static_cast<int>(NKan));
  AdoptThread(TPotokReadBASE::Create<TPotokReadD35>(false, DebugFlag, Params, NKan));
  LogD35("CreatePotokRead", "Выход RetCode=%d NKan=%d", 0, static_cast<int>(NKan));
}

int32_t TDecoderD35::ClosePotokRead() {
  return CloseOwnedThread("TDecoderD35", thread_);
}

// The counter, mode, off flags and DecoderObject are all set before the thread is made, since it
// starts running at once. A second Open keeps an existing thread. With no manager, both off flags
// stay at 1.
int32_t TDecoderD35::Open(int64_t startCounter, uint8_t streamingMode) {
  LogD35("Open", "Вход NKan=%d", static_cast<int>(NKan));
  CancelRequestPauses(false);
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  {
    std::lock_guard lock(managerLock_);
    if (manager_.load() == nullptr) manager_.store(GetModbusManager(settings_, comPort_));
  }
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  if (manager_.load() == nullptr) return 6;
  Params->DecoderObject = this;
  if (!thread_) CreatePotokRead();
  LogD35("Open", "Выход RetCode=%d", 0);
  return RET_CODE_OK;
}

// If the base class refuses, its code is returned and the polling thread keeps running.
int32_t TDecoderD35::ImportantOperationBeginPrepare() {
  LogD35("ImportantOperationBeginPrepare", "Подготовка к важному событию");
  const int32_t rc = TDecoder::ImportantOperationBeginPrepare();
  if (rc != RET_CODE_OK) return rc;
  return ClosePotokRead();
}

// Marks the device as off before the new thread starts, because that thread has to bring it up
// again.
int32_t TDecoderD35::ImportantOperationEndPrepare() {
  LogD35("ImportantOperationEndPrepare", "Восстановление после важного события");
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  CreatePotokRead();
  return RET_CODE_OK;
}

int32_t TDecoderD35::LocalClose() {
  LogD35("LocalClose", "Вход NKan=%d", static_cast<int>(NKan));
  // A read with retries on another thread ends after its try in flight (until the next opening).
  CancelRequestPauses(true);
  // The qualified name is needed: a plain virtual call would reach TDecoderD35::Close, which calls
  // LocalClose again without end.
  TDecoderQ7::Close();
  // The stop command goes out only while the device is up and a manager exists; its result is
  // ignored, so closing continues even if the device does not answer.
  if (!Params->DecoderOff && manager_.load() != nullptr) {
    LogD35("LocalClose", "Остановка апп декодера NKan=%d", static_cast<int>(NKan));
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    DecoderStop(answer, length);
  }
  // The thread stops before the manager it uses may go.
  ClosePotokRead();
  return RET_CODE_OK;
}

// DecoderOff is set after LocalClose, which reads it to decide whether to send the stop command;
// setting it earlier would leave the device running.
int32_t TDecoderD35::Close() {
  LocalClose();
  ReleaseManager();
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  LogD35("Close", "Выход RetCode=%d", 0);
  return RET_CODE_OK;
}
