/*
 * Runs the classic decoders that are polled over a serial port. TDecoderMODBUS holds what they
 * share: it takes a bus master from a per-port registry, sends framed requests through it and owns
 * the polling thread, while the derived classes supply that thread and the device's own commands.
 * Open takes a master, marks the device off and starts polling, leaving it to the thread to bring
 * the device up. Close stops polling, sends the stop request and then gives the master back, in
 * that order. TDecoderD21 keeps a private master outside the registry.
 */
#include "decoders/classic/decoder_modbus.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/potok_read_classic485.h"
#include "decoders/decoder_differences.h"
#include "foundation/crc.h"
#include "foundation/dbg_print.h"
#include "foundation/process_exit.h"
#include "foundation/ret_codes.h"

namespace {

constexpr int32_t kMasterFailed = classic::kOpenFailed;
constexpr size_t kMasterAnswerCapacity = 256 + 8;

// The masters of the D15 and D27 decoders, one per COM port, with their open counts. Never
// destroyed (see foundation/process_exit.h): at exit the masters' threads are stopped.
struct Registry {
  std::mutex lock;
  struct Entry {
    std::shared_ptr<ClassicMaster> master;
    uint32_t openCount = 0;
  };
  std::map<uint32_t, Entry> byPort;
};

Registry& Masters() {
  static auto* registry = new Registry;
  return *registry;
}

// Closes the masters but leaves entries and counts in place, since decoders may still hold the
// shared pointers and give them back later.
void CloseMastersAtExit() {
  Registry& r = Masters();
  std::lock_guard lock(r.lock);
  for (auto& [port, entry] : r.byPort) {
    if (entry.master) entry.master->master.CloseModbusMaster();
  }
}

std::string PortName(uint32_t comPort) {
  return "COM" + std::to_string(comPort);
}

ModbusPortSettings ToModbus(const ComPortSettings& s) {
  return ModbusPortSettings{s.Speed, 8, s.Parity, s.StopBits};
}

// A new master on the port, or null when the port cannot be opened.
std::shared_ptr<ClassicMaster> OpenMaster(uint8_t logFlag, uint32_t nKan, uint32_t comPort,
                                          const ModbusPortSettings& settings) {
  // The settings are copied into the master object before their address goes to InitComPort, so
  // the pointer refers to memory that lives as long as the master and not to the caller's
  // argument.
  auto m = std::make_shared<ClassicMaster>(logFlag, static_cast<int32_t>(nKan));
  m->settings = settings;
  m->comPort = static_cast<int>(comPort);
  if (m->master.InitComPort(PortName(comPort), &m->settings, 0) != 0) return nullptr;
  return m;
}

// The CRC covers all but the last two bytes and arrives low byte first: 0x1234 must come as 34 12.
// A frame below the minimum size is refused before those bytes are looked at.
bool CrcGood(std::span<const uint8_t> frame) {
  if (frame.size() < classic::kFrame485Overhead) return false;
  const uint16_t crc = CrcModbusValue(frame.data(), frame.size() - 2);
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

}  // namespace

// ---- TDecoderMODBUS ------------------------------------------------------------------------------------

TDecoderMODBUS::TDecoderMODBUS(uint32_t nKan, uint8_t address, uint32_t comPort,
                               const ComPortSettings& settings, uint8_t debugFlag, DecoderParams* params)
    : TDecoder(nKan, debugFlag, params), comPort_(comPort), address_(address), settings_(settings) {
  AveragingFactor = params->AveragingFactor;
  samplePeriod_ = EffectiveAveragingFactor(params->AveragingFactor) * kBaseSamplePeriodSeconds;
  LogModbus("TDecoderMODBUS", "Создание программного декодера MODBUS_DeviceAddress=%d NKan=%d", address,
            static_cast<int>(nKan));
}

// Inside a destructor the virtual call runs this class's DestroyModbusMaster, for a D21 too; its
// private master is not the registry's, so it is released with no count changed. Derived
// destructors call StopThread themselves, because the thread must be joined while the derived part
// still exists.
TDecoderMODBUS::~TDecoderMODBUS() {
  StopThread();
  DestroyModbusMaster();
  CloseServerConnector();
}

void TDecoderMODBUS::LogModbus(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoderMODBUS", operation, format, args);
  va_end(args);
}

// Returns a copy, so the caller keeps the master alive through its exchange even if
// DestroyModbusMaster runs meanwhile on another thread.
std::shared_ptr<ClassicMaster> TDecoderMODBUS::CurrentMaster() {
  std::lock_guard lock(masterLock_);
  return master_;
}

void TDecoderMODBUS::SetMaster(std::shared_ptr<ClassicMaster> master) {
  std::lock_guard lock(masterLock_);
  master_ = std::move(master);
}

// The pointer is good while this decoder holds its master; unlike CurrentMaster, it keeps nothing
// alive.
const TModbusMaster* TDecoderMODBUS::Master() {
  std::lock_guard lock(masterLock_);
  return master_ ? &master_->master : nullptr;
}

ModbusPortSettings TDecoderMODBUS::PortSettings() const {
  return ToModbus(settings_);
}

size_t TDecoderMODBUS::SharedMasterCount() {
  Registry& r = Masters();
  std::lock_guard lock(r.lock);
  return r.byPort.size();
}

uint32_t TDecoderMODBUS::OpenModbusMasterCount(uint32_t comPort) {
  Registry& r = Masters();
  std::lock_guard lock(r.lock);
  auto it = r.byPort.find(comPort);
  return it == r.byPort.end() ? 0 : it->second.openCount;
}

// A decoder counts once however often it opens, as it returns early with a master in hand. The
// first decoder on a port opens it with its own settings; later ones share that master and their
// settings have no effect. Two decoders on port 3 give one entry with openCount 2.
int32_t TDecoderMODBUS::OpenModbusMaster() {
  if (CurrentMaster()) return RET_CODE_OK;
  Registry& r = Masters();
  std::lock_guard lock(r.lock);
  Registry::Entry& entry = r.byPort[comPort_];
  if (!entry.master) {
    entry.master = OpenMaster(DebugFlag, NKan, comPort_, PortSettings());
    if (!entry.master) {
      // The lookup above has already made an empty entry, which is removed again. The reference
      // entry must not be used after this.
      r.byPort.erase(comPort_);
      LogModbus("OpenModbusMaster", "Не удалось запустить Мастер MODBUS (InitComPort) NKan=%d",
                static_cast<int>(NKan));
      return kMasterFailed;
    }
    AtProcessExit(ExitStep::ClassicMasters, CloseMastersAtExit);
  }
  ++entry.openCount;
  LogModbus("OpenModbusMaster", "Используется Мастер MODBUS=%u OpenCount=%u NKan=%d", comPort_,
            entry.openCount, static_cast<int>(NKan));
  SetMaster(entry.master);
  return RET_CODE_OK;
}

// With openCount 2, the first decoder to call this leaves 1 and the entry in place; the second
// reaches 0 and removes it. mine is declared before the registry lock and so destroyed after its
// release: closing a master does not hold up the registry.
void TDecoderMODBUS::DestroyModbusMaster() {
  std::shared_ptr<ClassicMaster> mine;
  {
    // Released before the registry lock is taken. OpenModbusMaster takes masterLock_ while holding
    // the registry lock, so nesting them the other way round here could deadlock.
    std::lock_guard lock(masterLock_);
    mine = std::move(master_);
  }
  if (!mine) return;
  LogModbus("DestroyModbusMaster", "Локальный указатель PModbusMaster обнулен  NKan=%d",
            static_cast<int>(NKan));
  Registry& r = Masters();
  std::lock_guard lock(r.lock);
  auto it = r.byPort.find(static_cast<uint32_t>(mine->comPort));
  // A master that is not the registry's own, such as a D21's private one, must not lower the count
  // of a shared entry on the same port.
  if (it == r.byPort.end() || it->second.master != mine) return;
  if (--it->second.openCount == 0) {
    r.byPort.erase(it);
    LogModbus("DestroyModbusMaster", "Глобальный указатель PGlobalModbusMaster обнулен  NKan=%d",
              static_cast<int>(NKan));
  }
  // The master closes when the last holder lets it go: a request still in flight keeps it.
}

void TDecoderMODBUS::CreatePotokRead() {}

int32_t TDecoderMODBUS::GetAnswerErrorCode(std::span<const uint8_t> answer) {
  return classic::AnswerErrorCode485(answer);
}

// Callers first check that Thread() is null, as an old thread_ would be replaced here without
// being stopped. A thread parked by StopThread is joined now, unless this call runs on it, as when
// a listener closes and reopens the decoder.
void TDecoderMODBUS::AdoptThread(std::unique_ptr<TPotokReadBASE> thread) {
  std::lock_guard lock(threadLock_);
  if (endedThread_ && !endedThread_->IsCurrentThread()) {
    endedThread_->StopPotok();
    endedThread_.reset();
  }
  thread_ = std::move(thread);
  PotokRead = thread_.get();
  thread_->Start();
}

TPotokReadBASE* TDecoderMODBUS::Thread() {
  std::lock_guard lock(threadLock_);
  return thread_.get();
}

// Called on the polling thread itself, this can only ask it to end, and parks the object in
// endedThread_ until a later StopThread or AdoptThread on another thread joins it.
void TDecoderMODBUS::StopThread() {
  std::lock_guard lock(threadLock_);
  if (thread_ && thread_->IsCurrentThread()) {
    // Closed from inside a listener call on the polling thread: it cannot join itself.
    thread_->RequestStop();
    endedThread_ = std::move(thread_);
    return;
  }
  if (thread_) {
    thread_->StopPotok();  // joins whatever its result
    thread_.reset();
  }
  if (endedThread_ && !endedThread_->IsCurrentThread()) {
    endedThread_->StopPotok();
    endedThread_.reset();
  }
  // While a parked thread is still unwinding, PotokRead keeps its value.
  if (!endedThread_) PotokRead = nullptr;
}

// The checksum has the last word: the code taken from the answer is returned if the CRC matches,
// otherwise RET_CODE_DATA_DISTORSION with a length of 0. A differing address is logged and does
// not change the result.
int32_t TDecoderMODBUS::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                    int32_t& answerLength) {
  answerLength = 0;
  const std::shared_ptr<ClassicMaster> master = CurrentMaster();
  if (!master) return RET_CODE_ANSWER_TIMEOUT;
  // The master is given a pointer without a length, so the length byte request[2] has to agree
  // with the real size: with 4 there, the request must be 4 + kFrame485Overhead bytes long.
  if (request.size() < classic::kFrame485Overhead ||
      request.size() != static_cast<size_t>(request[2]) + classic::kFrame485Overhead) {
    return RET_CODE_DATA_DISTORSION;
  }
  std::array<uint8_t, kMasterAnswerCapacity> frame{};
  int32_t length = 0;
  const int32_t rc =
      master->master.SendRequest(request.data(), frame.data(), &length, static_cast<int32_t>(frame.size()));
  if (rc != RET_CODE_OK) return rc;
  // The reported length is clamped to the buffer: a negative value gives an empty span and a large
  // one stops at 264.
  const std::span<const uint8_t> got(frame.data(),
                                     static_cast<size_t>(std::clamp<int32_t>(length, 0, frame.size())));
  const int32_t result = GetAnswerErrorCode(got);
  if (!classic::SameAddress485(request, got)) {
    LogModbus("SendRequest",
              "Несовпадение сетевого адреса запроса и ответа NKan=%d -------------------------------",
              static_cast<int>(NKan));
  }
  if (!CrcGood(got)) {
    LogModbus("SendRequest", "Неверная контрольная сумма в ответе NKan=%d", static_cast<int>(NKan));
    return RET_CODE_DATA_DISTORSION;
  }
  // A caller's buffer shorter than the answer gets its first part, and answerLength counts the
  // bytes copied.
  const size_t n = std::min(got.size(), answer.size());
  std::copy_n(got.begin(), n, answer.begin());
  answerLength = static_cast<int32_t>(n);
  return result;
}

int32_t TDecoderMODBUS::Open_Short() {
  StreamingMode = 0;
  return OpenModbusMaster();
}

// No request goes to the device here, so success means the port is available, not that a device
// answered. The streaming argument is ignored. On a repeated Open a running thread is kept.
int32_t TDecoderMODBUS::Open(int64_t startCounter, uint8_t) {
  StreamingMode = 0;
  const int32_t rc = OpenModbusMaster();
  if (rc != RET_CODE_OK) return rc;
  StartCounter = startCounter;
  Params->DecoderObject = this;
  // The polling thread brings the device up and clears them.
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  EstID = 0;
  if (!Thread()) CreatePotokRead();
  LogModbus("Open", "Открыт декодер MODBUS NKan=%d", static_cast<int>(NKan));
  return RET_CODE_OK;
}

// The reference point allows for the way to the device: clock 100.00 plus delivery 0.02 gives
// 100.02, which is both stored and sent.
int32_t TDecoderMODBUS::SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                                     uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                                     std::span<const float, 6> corrections) {
  LogModbus("SetParametrs", "Стандартные действия по по старту измерений NKan=%d", static_cast<int>(NKan));
  TDecoder::SetParametrs(startCounter, averagingFactor, speedMeasurementPeriod, filterIndex, corrections);
  double now = 0;
  GetComputerTime(now);
  TimeReferencePoint = now + DeliveryTime.load();
  return SetDecoderCurrentTime(TimeReferencePoint.load());
}

double TDecoderMODBUS::GetSamplePeriod() {
  return samplePeriod_;
}

int32_t TDecoderMODBUS::Close_Short() {
  DestroyModbusMaster();
  return RET_CODE_OK;
}

// The thread is stopped before the stop request, or its polling could start the device again. The
// request needs the master, so that is given back last. A failed stop request does not prevent
// closing.
int32_t TDecoderMODBUS::Close() {
  TDecoder::Close();
  StopThread();
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  DecoderStop(answer, length);
  DestroyModbusMaster();
  return RET_CODE_OK;
}

// From here until ImportantOperationEndPrepare this decoder does not poll, while its master stays
// held for the operation's own requests.
int32_t TDecoderMODBUS::ImportantOperationBeginPrepare() {
  StopThread();
  return TDecoder::ImportantOperationBeginPrepare();
}

int32_t TDecoderMODBUS::ImportantOperationEndPrepare() {
  if (!Thread()) CreatePotokRead();
  return RET_CODE_OK;
}

// With a reference point of 0 the delivery time is measured by SetPreciseCurrentTime; a failure
// leaves the 0, so the next call measures again. Later starts reuse the known delivery time: clock
// 50.00 plus 0.02 sends 50.02. The measurement is started only after the time step succeeds.
int32_t TDecoderMODBUS::FullDecoderStart() {
  LogModbus("FullDecoderStart", "Вход NKan=%d", static_cast<int>(NKan));
  int32_t rc = RET_CODE_OK;
  if (TimeReferencePoint.load() == 0) {
    double reference = 0;
    double delivery = 0;
    {
      ScopedTimeCriticalPriority raised;
      rc = SetPreciseCurrentTime(reference, delivery);
    }
    if (rc == RET_CODE_OK) {
      TimeReferencePoint = reference;
      DeliveryTime = delivery;
    }
  } else {
    double now = 0;
    GetComputerTime(now);
    TimeReferencePoint = now + DeliveryTime.load();
    rc = SetDecoderCurrentTime(TimeReferencePoint.load());
  }
  if (rc != RET_CODE_OK) {
    LogModbus("FullDecoderStart", "Не удалось установить время декодера RetCode=%d NKan=%d", rc,
              static_cast<int>(NKan));
    return rc;
  }
  LogModbus("FullDecoderStart", "Посылка запроса START_MEASURING NKan=%d", static_cast<int>(NKan));
  const ChannelValues v = GetChannelValues();
  rc = DecoderStart(StreamingMode, v.AveragingFactor, v.SpeedMeasurementPeriod, v.Popravka,
                    Params->VneshnDatchSkor);
  if (rc != RET_CODE_OK) {
    LogModbus("FullDecoderStart", "Не удалось выполнить START_MEASURING RetCode=%d NKan=%d", rc,
              static_cast<int>(NKan));
  }
  LogModbus("FullDecoderStart", "Выход NKan=%d", static_cast<int>(NKan));
  return rc;
}

void TDecoderMODBUS::BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                                  int32_t& requestLength) {
  // The device address goes into the frame here, which tells apart devices that share one master.
  requestLength = static_cast<int32_t>(
      classic::BuildRequest(classic::Framing::Frame485, address_, command, data, request));
}

void TDecoderMODBUS::ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data,
                                 int32_t& dataLength) {
  classic::ParseAnswer(classic::Framing::Frame485, answer, data, dataLength);
}

void TDecoderMODBUS::RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                                   std::vector<std::string>& values) {
  names.push_back("1* - Network Address\r\n2* - Command code\r\n1* - Length\r\n");
  values.push_back(classic::HexText(request));
}

void TDecoderMODBUS::AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                                  std::vector<std::string>& values) {
  char checksum[32];
  std::snprintf(checksum, sizeof checksum, "\r\n%d* - Checksum\r\n",
                static_cast<int>(classic::kFrame485CrcSize));
  names.push_back(checksum);
  values.push_back(classic::HexText(answer));
}

// ---- TDecoderD15 ---------------------------------------------------------------------------------------

TDecoderD15::TDecoderD15(uint32_t nKan, uint8_t address, uint32_t comPort, const ComPortSettings& settings,
                         uint8_t debugFlag, DecoderParams* params)
    : TDecoderMODBUS(nKan, address, comPort, settings, debugFlag, params) {
  SamplesPerBlock = kDifferencesD15.samplesPerBlock;
}

TDecoderD15::~TDecoderD15() {
  StopThread();
}

void TDecoderD15::CreatePotokRead() {
  AdoptThread(TPotokReadBASE::Create<TPotokReadD15>(true, DebugFlag, Params, NKan, Address()));
}

// The code is translated for the D15 just when the exception bit is set in the second byte. An
// answer of one byte or none has no such byte and counts as no exception.
int32_t TDecoderD15::GetAnswerErrorCode(std::span<const uint8_t> answer) {
  const int32_t code = classic::AnswerErrorCode485(answer);
  const bool exception = answer.size() > 1 && (answer[1] & classic::kFrame485ExceptionBit) != 0;
  return exception ? classic::D15AnswerCode(code) : code;
}

// Averaging factor, speed period and filter index are ignored here; the first two reach the device
// through DecoderStart.
int32_t TDecoderD15::SetParametrs(int64_t startCounter, uint16_t, uint32_t, uint32_t,
                                  std::span<const float, 6> corrections) {
  LogModbus("SetParametrs", "Стандартные действия по по старту измерений NKan=%d", static_cast<int>(NKan));
  StartCounter = startCounter;
  SetPopravka(corrections);
  double now = 0;
  GetComputerTime(now);
  TimeReferencePoint = now + DeliveryTime.load();
  return SetDecoderCurrentTime(TimeReferencePoint.load());
}

// Stored before sending, so the new corrections are kept even if the request fails. Of the six,
// corrections[0] is sent, with the channel's inversion flag beside it.
int32_t TDecoderD15::SetPopravka(std::span<const float, 6> corrections) {
  StorePopravka(corrections);
  const auto data = classic::EncodeSetDecoderParamD15(corrections[0], GetChannelValues().Inversion != 0);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return ClassicRequest("SetPopravka", SET_DECODER_PARAM, data, answer, length);
}

// Sends nothing. Success is returned so that SetParametrs and FullDecoderStart, which set the time
// through this call, can go on.
int32_t TDecoderD15::SetDecoderCurrentTime(double) {
  return RET_CODE_OK;
}

int32_t TDecoderD15::DecoderStart(uint8_t, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                                  std::span<const float, 6> corrections, uint8_t) {
  const auto data = classic::EncodeStartMeasuringD15(averagingFactor, speedMeasurementPeriod, corrections[0]);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return ClassicRequest("DecoderStart", START_MEASURING, data, answer, length);
}

// Access is tested by reading the service information. time comes from the computer's clock after
// the exchange and is filled in even when the read fails.
int32_t TDecoderD15::TestingTransducerAccess(double& time) {
  LogModbus("TestingTransducerAccess", "Посылка запроса служебной информации");
  ServiceInfoBytes info{};
  const int32_t rc = ReadTransducerParametrs(info, nullptr);
  GetComputerTime(time);
  return rc;
}

int32_t TDecoderD15::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD15, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

int32_t TDecoderD15::BeginCalculateTimeStep() {
  // The cast gives null when no thread runs; nothing is done then, and the result is still
  // success.
  if (auto* t = dynamic_cast<TPotokReadD15*>(Thread())) t->BeginCalculateTimeStep();
  return RET_CODE_OK;
}

int32_t TDecoderD15::EndCalculateTimeStep() {
  if (auto* t = dynamic_cast<TPotokReadD15*>(Thread())) t->EndCalculateTimeStep();
  return RET_CODE_OK;
}

// ---- TDecoderD27 and TDecoderD21 ----------------------------------------------------------------------

TDecoderD27::TDecoderD27(uint32_t nKan, uint8_t address, uint32_t comPort, const ComPortSettings& settings,
                         uint8_t debugFlag, DecoderParams* params)
    : TDecoderMODBUS(nKan, address, comPort, settings, debugFlag, params) {
  SamplesPerBlock = kDifferencesD27.samplesPerBlock;
}

TDecoderD27::~TDecoderD27() {
  StopThread();
}

void TDecoderD27::CreatePotokRead() {
  // Set again here because ImportantOperationEndPrepare also starts the thread, without going
  // through Open.
  Params->DecoderObject = this;
  AdoptThread(TPotokReadBASE::Create<TPotokReadD27>(true, DebugFlag, Params, NKan, Address()));
}

// An unreadable state gives RET_CODE_DECODER_OFF and leaves time alone; a state word of 0 means
// the unit answered but has no transducer. Once the state is read, time is the device's tick count
// in seconds, where the D15 uses the computer's clock.
int32_t TDecoderD27::TestingTransducerAccess(double& time) {
  LogModbus("TestingTransducerAccess", "NKan=%d Чтение состояния датчика", static_cast<int>(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = GetState(answer, length);
  classic::StateBlock state;
  if (rc != RET_CODE_OK ||
      classic::ReadState(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)), state) !=
          RET_CODE_OK) {
    LogModbus("TestingTransducerAccess", "NKan=%d Не удалось прочитать состояние датчика",
              static_cast<int>(NKan));
    return RET_CODE_DECODER_OFF;
  }
  time = ClassicTicksToSeconds(state.ticks);
  LogModbus("TestingTransducerAccess", "State=%.04x !!!!!!!!!!!!!!!!", state.state);
  if (state.state == 0) {
    LogModbus("TestingTransducerAccess", "NKan=%d Датчик не подключен", static_cast<int>(NKan));
    return classic::kTransducerNotConnected;
  }
  return RET_CODE_OK;
}

int32_t TDecoderD27::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD27, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

TDecoderD21::TDecoderD21(uint32_t nKan, uint32_t comPort, const ComPortSettings& settings, uint8_t debugFlag,
                         DecoderParams* params)
    : TDecoderD27(nKan, 1, comPort, settings, debugFlag, params) {}

// Joined here, before the D21 part is gone: after that, virtual calls from the thread would reach
// the D27 versions.
TDecoderD21::~TDecoderD21() {
  StopThread();
}

// The private master is not entered in the registry, so it has no open count and SharedMasterCount
// does not include it.
int32_t TDecoderD21::OpenModbusMaster() {
  if (CurrentMaster()) return RET_CODE_OK;
  std::shared_ptr<ClassicMaster> m = OpenMaster(DebugFlag, NKan, ComPort(), PortSettings());
  if (!m) {
    LogModbus("OpenModbusMaster", "Не удалось запустить Мастер MODBUS (InitComPort)");
    return kMasterFailed;
  }
  SetMaster(std::move(m));
  return RET_CODE_OK;
}

// An exchange running on a CurrentMaster copy keeps the master alive until it ends.
void TDecoderD21::DestroyModbusMaster() {
  SetMaster(nullptr);
}

// ---- Factory ---------------------------------------------------------------------------------------------

std::unique_ptr<TDecoder> CreateClassicRs485Decoder(int32_t type, uint32_t nKan, uint8_t address,
                                                    uint32_t comPort, const ComPortSettings& settings,
                                                    uint8_t debugFlag, DecoderParams* params) {
  // The address is used for D15 and D27 and ignored for D21. An unknown type gives null, which the
  // caller must check.
  switch (type) {
    case kTypeD15Modbus:
      return MakeDecoder<TDecoderD15>(nKan, address, comPort, settings, debugFlag, params);
    case kTypeD27Rs485:
      return MakeDecoder<TDecoderD27>(nKan, address, comPort, settings, debugFlag, params);
    case kTypeD21Rs232:
      return MakeDecoder<TDecoderD21>(nKan, comPort, settings, debugFlag, params);
    default:
      return nullptr;
  }
}
