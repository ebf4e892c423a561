#include "decoders/simulator/decoder_simulator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "decoders/classic/classic_commands.h"
#include "decoders/simulator/potok_read_simulator.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"

namespace {

// Answer data lengths of the handled commands.
constexpr size_t kCurrentTimeLength = 9;
constexpr size_t kStateLength = 11;
constexpr size_t kIdLength = kServiceInfoSize;
constexpr uint8_t kMessageListMark = 103;
constexpr uint16_t kTransducerConnected = 1;
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusUnknownCommand = 101;
// The longest answer data: the service information, or the message list with 9 bytes of head and
// 50 codes.
constexpr size_t kMaxAnswerData =
    std::max(kIdLength, classic::kMessageListHeadSize + TDecoderSimulatorBase::kMessageListCapacity);
static_assert(classic::kComplexSize <= kMaxAnswerData && kStateLength <= kMaxAnswerData);

const TDecoderSimulatorBase::Model kModel1{"TDecoderSIMULATOR", kDifferencesSimulator, false};
const TDecoderSimulatorBase::Model kModel6{"TDecoderSIMULATOR6", kDifferencesSimulator6, true};

uint32_t HighHalf(double value) {
  return static_cast<uint32_t>(std::bit_cast<uint64_t>(value) >> 32);
}
uint32_t LowHalf(double value) {
  return static_cast<uint32_t>(std::bit_cast<uint64_t>(value));
}

}  // namespace

TDecoderSimulatorBase::TDecoderSimulatorBase(uint32_t nKan, uint8_t debugFlag, DecoderParams* params,
                                             const Model& model)
    : TDecoder(nKan, debugFlag, params), model_(model), clock_(PerformanceFrequency) {
  SamplesPerBlock = model.differences.samplesPerBlock;
}

TDecoderSimulatorBase::~TDecoderSimulatorBase() {
  // The server's request threads answer through SendRequest: they end before the clock goes.
  if (Params) CloseServerConnector();
  StopGenerator();
}

void TDecoderSimulatorBase::SimLog(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, model_.className, operation, format, args);
  va_end(args);
}

// ---- Requests ---------------------------------------------------------------------------------------------

int32_t TDecoderSimulatorBase::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                           int32_t& answerLength) {
  std::array<uint8_t, classic::kUsbLengthSize + kMaxAnswerData> frame{};
  const size_t length = Answer(request, std::span<uint8_t>(frame).subspan(classic::kUsbLengthSize));
  byte_image::PutLe<uint16_t>(frame, 0, static_cast<uint16_t>(length));
  // A caller's buffer that is too small gets what fits; the length field then tells it so.
  const size_t n = std::min(length + classic::kUsbLengthSize, answer.size());
  std::copy_n(frame.begin(), n, answer.begin());
  answerLength = static_cast<int32_t>(n);
  return RET_CODE_OK;
}

size_t TDecoderSimulatorBase::Answer(std::span<const uint8_t> request, std::span<uint8_t> data) {
  const int nKan = static_cast<int>(NKan);
  const auto status = [&](uint8_t code) {
    data[0] = code;
    return size_t{1};
  };
  if (request.empty()) return status(kStatusUnknownCommand);

  switch (request[0]) {
    case GET_CURRENT_TIME: {
      const uint64_t ticks = clock_.Ticks();
      SimLog("SendRequest", "Обработка GET_CURRENT_TIME VremaUINT64=%4.0f NKan=%d",
             static_cast<double>(ticks), nKan);
      byte_image::PutLe<uint64_t>(data, 0, ticks);
      data[8] = 0;
      return kCurrentTimeLength;
    }
    case SET_CURRENT_TIME: {
      SimLog("SendRequest", "Обработка SET_CURRENT_TIME NKan=%d", nKan);
      // Eight bytes of ticks must follow the command; a shorter request leaves the clock alone.
      if (request.size() < 1 + classic::kSetCurrentTimeDataSize)
        return status(static_cast<uint8_t>(RET_CODE_DATA_DISTORSION));
      clock_.Set(byte_image::GetLe<uint64_t>(request, 1), ComputerCounter());
      return status(kStatusDone);
    }
    case GET_MESSAGE: {
      SimLog("SendRequest", "Обработка GET_MESSAGE NKan=%d", nKan);
      const uint64_t ticks = clock_.Ticks();
      std::lock_guard lock(messageLock_);
      data[0] = kMessageListMark;
      byte_image::PutLe<uint64_t>(data, 1, ticks);
      std::copy_n(messages_.begin(), messageCount_, data.begin() + classic::kMessageListHeadSize);
      const size_t length = classic::kMessageListHeadSize + messageCount_;
      messageCount_ = 0;
      return length;
    }
    case GET_STATE:
      SimLog("SendRequest", "Обработка GET_STATE NKan=%d", nKan);
      data[0] = 0;
      byte_image::PutLe<uint64_t>(data, 1, clock_.Ticks());
      byte_image::PutLe<uint16_t>(data, 9, kTransducerConnected);
      return kStateLength;
    case START_MEASURING:
      SimLog("SendRequest", "Обработка START_MEASURING NKan=%d", nKan);
      return status(kStatusDone);
    case STOP_MEASURING:
      SimLog("SendRequest", "Обработка STOP_MEASURING NKan=%d", nKan);
      return status(kStatusDone);
    case SET_DECODER_PARAM:
      SimLog("SendRequest", "Обработка SET_DECODER_PARAM NKan=%d", nKan);
      return status(kStatusDone);
    case GET_ID: {
      SimLog("SendRequest", "Обработка GET_ID NKan=%d", nKan);
      const ServiceInfoBytes info = Identification();
      std::copy(info.begin(), info.end(), data.begin());
      return kIdLength;
    }
    case READ_BASE:
      byte_image::PutLe<uint64_t>(data, 0, clock_.Ticks());
      byte_image::PutFloat(data, 8, currentValue_.load());
      return classic::kBaseSize;
    case READ_SPEED:
      byte_image::PutLe<uint64_t>(data, 0, clock_.Ticks());
      byte_image::PutFloat(data, 8, currentSpeed_.load());
      byte_image::PutFloat(data, 12, currentPower_.load());
      return classic::kSpeedSize;
    case READ_TEMPER:
      byte_image::PutLe<uint64_t>(data, 0, clock_.Ticks());
      byte_image::PutFloat(data, 8, currentTemperature_.load());
      return classic::kTemperatureSize;
    case READ_COMPLEX:
      byte_image::PutLe<uint64_t>(data, 0, clock_.Ticks());
      byte_image::PutFloat(data, 8, currentValue_.load());
      byte_image::PutFloat(data, 12, currentTemperature_.load());
      byte_image::PutFloat(data, 16, currentSpeed_.load());
      byte_image::PutFloat(data, 20, currentPower_.load());
      return classic::kComplexSize;
    default:
      return status(kStatusUnknownCommand);
  }
}

// ---- Open, parameters, close
// --------------------------------------------------------------------------------

int32_t TDecoderSimulatorBase::Open(int64_t startCounter, uint8_t streamingMode) {
  std::lock_guard lock(generatorLock_);
  // One generator per decoder: a second Open replaces the first one's thread.
  StopGenerator();
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  {
    const std::span<const uint8_t, 7> id(Params->DatchikID);
    std::lock_guard idLock(identificationLock_);
    identification_ =
        model_.sixComponents ? simulator::MakeIdentification6(id) : simulator::MakeServiceInfo1(id);
  }

  const int nKan = static_cast<int>(NKan);
  double reference = 0;
  double delivery = 0;
  if (SetPreciseCurrentTime(reference, delivery) == RET_CODE_OK) {
    TimeReferencePoint = reference;
    DeliveryTime = delivery;
    if (!model_.sixComponents) SimLog("Open", "Удалось выполнить установку точного времени NKan=%d", nKan);
  } else {
    SimLog("Open", "Не удалось выполнить установку точного времени NKan=%d", nKan);
  }
  const double tr = TimeReferencePoint.load();
  const double dt = DeliveryTime.load();
  SimLog("Open", "Уст. времени в Симуляторе TimeReferencePoint=%u+%u DeliveryTime=%u+%u NKan=%d",
         HighHalf(tr), LowHalf(tr), HighHalf(dt), LowHalf(dt), nKan);
  Params->DecoderObject = this;

  if (model_.sixComponents) {
    SimLog("Open", "Создание потока чтения TPotokReadSIMULATOR6  NKan=%d", nKan);
    generator_ = std::make_unique<TPotokReadSIMULATOR6>(DebugFlag, Params, NKan);
  } else {
    SimLog("Open", "Создание потока чтения TPotokReadSIMULATOR  NKan=%d", nKan);
    generator_ = std::make_unique<TPotokReadSIMULATOR>(DebugFlag, Params, NKan);
  }
  PotokRead = generator_.get();
  generator_->Start();
  // The simulated unit and its transducer are there from the start: the channel reports itself
  // connected (the record's default, copied into the parameters, says off).
  Params->DecoderOff = 0;
  Params->DatchikOff = 0;
  return RET_CODE_OK;
}

int32_t TDecoderSimulatorBase::SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                                            uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                                            std::span<const float, 6> corrections) {
  if (const int32_t refusal = startRefusal_.load(); refusal != RET_CODE_OK) {
    SimLog("SetParametrs", "Старт измерения отклонен RetCode=%d NKan=%d", refusal, static_cast<int>(NKan));
    return refusal;
  }
  TDecoder::SetParametrs(startCounter, averagingFactor, speedMeasurementPeriod, filterIndex, corrections);
  double now = 0;
  GetComputerTime(now);
  return SetDecoderCurrentTime(now + DeliveryTime.load());
}

int32_t TDecoderSimulatorBase::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  const ServiceInfoBytes block = Identification();
  info = block;
  StoreServiceInfo(block);
  EstID = 1;
  if (idText) *idText = model_.sixComponents ? simulator::SerialText6(block) : simulator::SerialText1(block);
  return RET_CODE_OK;
}

int32_t TDecoderSimulatorBase::Close() {
  TPotokReadBASE* const current = TPotokReadBASE::Current();
  if (current != nullptr && current->Decoder() == this) {
    // From inside a listener call on the generator: a self-stop, without the generator lock (an
    // owner closing on another thread holds it while it waits for this very thread). The thread
    // object stays where it is; the next Open, Close or the destructor joins and frees it.
    SimLog("Close", "Останов потока симулятора из самого потока NKan=%d", static_cast<int>(NKan));
    current->StopPotok();
    return TDecoder::Close();
  }
  {
    std::lock_guard lock(generatorLock_);
    if (generator_) SimLog("Close", "Останов потока симулятора NKan=%d", static_cast<int>(NKan));
    StopGenerator();
  }
  return TDecoder::Close();
}

void TDecoderSimulatorBase::StopGenerator() {
  // A generator that was stopped from its own thread has ended by now (or ends shortly): joined
  // and freed here, from another thread.
  if (endedGenerator_ && !endedGenerator_->IsCurrentThread()) {
    endedGenerator_->StopPotok();
    endedGenerator_.reset();
  }
  if (!generator_) return;
  if (generator_->IsCurrentThread()) {
    // Stopped from inside a listener call on the generator itself: StopPotok returns at once, the
    // thread ends when the call returns, and it may not free itself; the next Open, Close or the
    // destructor joins it.
    generator_->StopPotok();
    PotokRead = nullptr;
    endedGenerator_ = std::move(generator_);
    return;
  }
  // StopPotok joins the thread whatever its result, so the object can go at once.
  generator_->StopPotok();
  PotokRead = nullptr;
  generator_.reset();
}

// ---- Framing and texts
// ----------------------------------------------------------------------------------------

void TDecoderSimulatorBase::BuildRequest(uint8_t command, std::span<const uint8_t> data,
                                         std::span<uint8_t> request, int32_t& requestLength) {
  requestLength =
      static_cast<int32_t>(classic::BuildRequest(classic::Framing::Usb, 0, command, data, request));
}

void TDecoderSimulatorBase::ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data,
                                        int32_t& dataLength) {
  classic::ParseAnswer(classic::Framing::Usb, answer, data, dataLength);
}

void TDecoderSimulatorBase::RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                                          std::vector<std::string>& values) {
  names.push_back("1* - Command code");
  values.push_back(classic::HexText(request));
}

void TDecoderSimulatorBase::AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                                         std::vector<std::string>& values) {
  names.push_back("1* - Length");
  values.push_back(classic::HexText(answer));
}

int32_t TDecoderSimulatorBase::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(model_.differences, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

// ---- Shared with the generator
// ---------------------------------------------------------------------------------

int64_t TDecoderSimulatorBase::ComputerCounter() {
  // The counter itself, not GetComputerTime: that one writes a log line per call, and the
  // generator reads the counter on every pass (a hundred lines a second per channel with the
  // flag on). Independent of StartCounter, which SetParametrs may move meanwhile.
  return ComputerCounterNow();
}

bool TDecoderSimulatorBase::AppendMessage(uint8_t code) {
  std::lock_guard lock(messageLock_);
  if (messageCount_ >= kMessageListCapacity) return false;
  messages_[messageCount_++] = code;
  return true;
}

size_t TDecoderSimulatorBase::MessageCount() const {
  std::lock_guard lock(messageLock_);
  return messageCount_;
}

void TDecoderSimulatorBase::StoreCurrentValues(float value, float temperature, float speed, float power) {
  currentValue_.store(value, std::memory_order_relaxed);
  currentTemperature_.store(temperature, std::memory_order_relaxed);
  currentSpeed_.store(speed, std::memory_order_relaxed);
  currentPower_.store(power, std::memory_order_relaxed);
}

ServiceInfoBytes TDecoderSimulatorBase::Identification() const {
  std::lock_guard lock(identificationLock_);
  return identification_;
}

// ---- The two models
// ----------------------------------------------------------------------------------------------

TDecoderSIMULATOR::TDecoderSIMULATOR(uint32_t nKan, uint8_t debugFlag, DecoderParams* params)
    : TDecoderSimulatorBase(nKan, debugFlag, params, kModel1) {}

TDecoderSIMULATOR6::TDecoderSIMULATOR6(uint32_t nKan, uint8_t debugFlag, DecoderParams* params)
    : TDecoderSimulatorBase(nKan, debugFlag, params, kModel6) {}
