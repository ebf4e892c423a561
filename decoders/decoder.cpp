/*
 * Carries out what the decoder families share: requests to the device, clock setting,
 * notifications to listeners, and the serving of a channel to remote clients. A request goes
 * through ClassicRequest, which has BuildRequest frame it, SendRequest exchange it and ParseAnswer
 * unpack it; the base bodies of these three do no work, so the behaviour comes from the families.
 * Measured records are gathered by SendDataToClient into packets that carry one start time and a
 * count, and pushing begins once a client has sent SET_CURRENT_TIME. Initialize has to run after
 * construction, because the server connector is opened in the constructor and requests that need
 * the family are refused until then. Channel parameters, service information, filter, stream
 * clock, push packets and listeners each have a lock of their own.
 */
#include "decoders/decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "decoders/potok_read_base.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/s_connector.h"

namespace {

// A request result with which nothing usable came back: 1..100 or a negative device error byte.
bool NothingArrived(int32_t code) {
  // Codes from RET_CODE_FIRST_ANSWERED up count as answered, so ClassicRequest still parses what
  // came and hands the code on beside the data.
  return code != RET_CODE_OK && code < RET_CODE_FIRST_ANSWERED;
}

// Brings a reported length into 0..capacity: -1 becomes 0, and 300 for a 256-byte buffer becomes
// 256. The capacity is cut to INT32_MAX first, so that its cast cannot turn negative.
int32_t ClampLength(int32_t length, size_t capacity) {
  return std::clamp<int32_t>(length, 0, static_cast<int32_t>(std::min<size_t>(capacity, INT32_MAX)));
}

// The name goes to a %s in the log, which must not get a null pointer, so an unknown command is
// shown as "?".
const char* CommandName(uint8_t command) {
  const char* name = DecoderCommandName(command);
  return name ? name : "?";
}

}  // namespace

// Converts with saturation, because casting a double that the integer type cannot hold is
// undefined in C++. A fraction of a tick is cut off, not rounded.
uint64_t SecondsToTicksAt(double seconds, double ticksPerSecond) {
  const double ticks = seconds * ticksPerSecond;
  if (!(ticks > 0)) return 0;  // negative, zero or NaN
  // The literal is 2^64, which a double holds exactly. The largest uint64_t is one less and would
  // be rounded up to it, so the comparison has to be >= with this value.
  if (ticks >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ticks);
}

// The signed counterpart keeps negative times. NaN needs its own test here, since it fails both
// range comparisons and would otherwise reach the cast.
int64_t SecondsToSignedTicksAt(double seconds, double ticksPerSecond) {
  const double ticks = seconds * ticksPerSecond;
  if (std::isnan(ticks)) return 0;
  if (ticks >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (ticks <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ticks);
}

// Measures the record period as the distance between the starts of the previous packet and this
// one, divided by the records of the previous one: starts 1000 and 3000 with 10 records between
// them give 200 ticks. Where this cannot be measured the fallback is taken.
double PushPacketTiming::PeriodTicks(uint64_t ticks, double fallbackTicks) const {
  // Besides the first packet this catches a start that did not advance, for which the unsigned
  // subtraction below would wrap to a huge span.
  if (previousRecords_ == 0 || ticks <= previousTicks_) return fallbackTicks;
  const double span = static_cast<double>(ticks - previousTicks_);
  // A span far longer than the previous packet's records account for contains a pause; spread over
  // those records it would give a period much too long.
  if (span > kPushPauseSpread * previousRecords_ * fallbackTicks) return fallbackTicks;
  return span / previousRecords_;
}

// Ticks per record: averaging factor times base period in seconds times tick rate. A base period
// that is zero, negative, NaN or infinite is replaced by the built-in one, so the result stays
// usable as a divisor and a tolerance.
double PushFallbackTicks(const DecoderDifferences& d) {
  const double base = d.BaseSamplePeriod > 0 && std::isfinite(d.BaseSamplePeriod)
                          ? static_cast<double>(d.BaseSamplePeriod)
                          : kBaseSamplePeriodSeconds;
  return EffectiveAveragingFactor(d.AveragingFactor) * base * kDecoderTicksPerSecond;
}

// Checks a record against the place its index gives it: with start 1000 and period 200, record 3
// belongs at 1600. The allowed deviation is a fraction of the period, so it scales with the
// sampling rate.
bool PushRecordFits(double ticks, uint64_t start, uint32_t index, double period) {
  const double placed = static_cast<double>(start) + index * period;
  return std::fabs(ticks - placed) <= kPushTimeTolerance * period;
}

// ---- Construction ---------------------------------------------------------------------------------

TDecoder::TDecoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params)
    : NKan(nKan),
      DebugFlag(debugFlag),
      Params(params),
      PerformanceFrequency(platform::kPerformanceFrequency),
      DecoderTicksPerCounterTick(kDecoderTicksPerSecond /
                                 static_cast<double>(platform::kPerformanceFrequency)),
      AveragingFactor(params ? params->AveragingFactor : 0) {
  Log("TDecoder", "Вход NKan=%d", static_cast<int>(NKan));
  const float period =
      static_cast<float>(EffectiveAveragingFactor(AveragingFactor) * kBaseSamplePeriodSeconds);
  // Both periods start out equal. The nominal one follows from the averaging factor, while the
  // current one is replaced as stream blocks are timed.
  Stream.NominalSamplePeriod = period;
  Stream.CurrentSamplePeriod = period;
  RecordsPerPacket = RecordsPerPacketFor(AveragingFactor);
  if (params) FilterIndexInUse = params->FilterIndex;

  if (params && params->ServerMode) {
    // Each channel listens on its own port: with base port 5000, channel 2 gets 5002.
    ServerPort = params->ServerBasePortNumber + nKan;
    Log("TDecoder", "Создание серверного коннектора канала Port=%d NKan=%d", static_cast<int>(ServerPort),
        static_cast<int>(NKan));
    // The callback captures nothing and gets this decoder back through the context pointer.
    // Requests can arrive as soon as the connector is open, while the constructor is still
    // running.
    ServerConnector = std::make_unique<TSConnector>(
        static_cast<int32_t>(ServerPort), static_cast<int32_t>(nKan), debugFlag, this,
        [](uint32_t clientId, void* context, const uint8_t* request, int32_t length, uint8_t* answer,
           int32_t* answerLength) -> int32_t {
          if (context == nullptr || request == nullptr || answer == nullptr || answerLength == nullptr)
            return 0;
          // A negative length becomes an empty request, which the handler answers as an unknown
          // command. The connector has to provide an answer buffer of at least kRemoteAnswerBuffer
          // bytes, since the handler limits itself by that size alone.
          return static_cast<TDecoder*>(context)->ServerRequestHandlerMethod(
              clientId, std::span<const uint8_t>(request, static_cast<size_t>(std::max(length, 0))),
              std::span<uint8_t>(answer, kRemoteAnswerBuffer), *answerLength);
        });
    Log("TDecoder", "Открытие серверного коннектора канала Port=%d NKan=%d", static_cast<int>(ServerPort),
        static_cast<int>(NKan));
    ServerOpenResult = ServerConnector->OpenConnector();
    // A failed opening does not stop the construction: the code stays in ServerOpenResult and the
    // decoder goes on without a listening server.
    if (ServerOpenResult != 0) {
      Log("TDecoder", "Не удалось открыть серверный коннектор Port=%d NKan=%d", static_cast<int>(ServerPort),
          static_cast<int>(NKan));
    }
  }
  Log("TDecoder", "Выход NKan=%d", static_cast<int>(NKan));
}

TDecoder::~TDecoder() {
  // Does not ask Params, and does nothing when CloseServerConnector has already closed the
  // connector.
  CloseConnectorOnce();
}

// Hook for a family's remaining construction; Initialize calls it once, before the filter is set.
void TDecoder::CompleteConstruction() {}

void TDecoder::Initialize() {
  bool expected = false;
  // The first caller does the work and a later one returns at once, possibly before the first has
  // finished. Completion is told by initialized_, not by this flag.
  if (!initStarted_.compare_exchange_strong(expected, true)) return;
  // Has to come before SetFilter, which may call the family's SetFilterIndexToDecoder.
  CompleteConstruction();
  const uint32_t index = Params ? GetChannelValues().FilterIndex : 0;
  SetFilter(index);
  FilterIndexInUse = index;
  // Set last, because from here on ServerRequestHandlerMethod lets remote requests through to the
  // family's operations.
  initialized_.store(true);
}

void TDecoder::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoder", operation, format, args);
  va_end(args);
}

// ---- Operations ----------------------------------------------------------------------------------

int32_t TDecoder::SendRequest(std::span<const uint8_t>, std::span<uint8_t>, int32_t& answerLength) {
  // Success with an empty answer. Callers that need a certain length, such as
  // ReadTransducerParametrs and GetDecoderCurrentTime, turn this into RET_CODE_DATA_DISTORSION.
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::Open_Short() {
  return RET_CODE_OK;
}

int32_t TDecoder::Open(int64_t, uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                               uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                               std::span<const float, 6> corrections) {
  Log("SetParametrs", "AveragingFactor=%u SpeedMeasurementPeriod=%u FilterIndex=%u NKan=%d", averagingFactor,
      speedMeasurementPeriod, filterIndex, static_cast<int>(NKan));
  // The zero point of GetComputerTime, and so of the times measured from it, moves here.
  StartCounter = startCounter;
  {
    // The values change together under the lock, so GetChannelValues never copies a half-updated
    // set. The block ends before the request below, so that the reading thread does not wait for
    // the lock during an exchange with the device.
    std::lock_guard lock(paramsLock_);
    Params->AveragingFactor = averagingFactor;
    Params->SpeedMeasurementPeriod = speedMeasurementPeriod;
    Params->FilterIndex = filterIndex;
    std::copy(corrections.begin(), corrections.end(), Params->Popravka.begin());
  }
  // The code of this request is not handed on: the call answers RET_CODE_OK even when the device
  // did not take the parameters.
  SetDecoderParametrs(averagingFactor, static_cast<uint16_t>(speedMeasurementPeriod), corrections);
  // An unchanged index is skipped, since SetFilter would initialise the software filter anew or
  // send the device a setting it already has.
  if (filterIndex != FilterIndexInUse.load()) {
    SetFilter(filterIndex);
    FilterIndexInUse = filterIndex;
  }
  Measuring = 1;
  if (PotokRead) PotokRead->StartMeasuring();
  return RET_CODE_OK;
}

int32_t TDecoder::StopMeasuring() {
  Measuring = 0;
  if (PotokRead) PotokRead->StopMeasuring();
  return RET_CODE_OK;
}

int32_t TDecoder::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  const Timeouts& t = CurrentTimeouts();
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t rc = RET_CODE_DATA_DISTORSION;
  bool received = false;
  // At least one attempt is made, even when the setting is zero or negative. When all of them
  // fail, the code of the last one is returned.
  for (int32_t attempt = 0; attempt < std::max(t.readIdAttempts, 1); ++attempt) {
    // The pause comes before each attempt, the first included. A stop during the pause ends the
    // loop with RET_CODE_END_POTOK, so closing does not have to wait for the remaining attempts.
    if (!WaitStoppable(static_cast<uint32_t>(std::max(t.readIdPauseMs, 0)))) {
      rc = RET_CODE_END_POTOK;
      break;
    }
    Log("ReadTransducerParametrs", "Посылка запроса GET_ID NKan=%d", static_cast<int>(NKan));
    int32_t length = 0;
    rc = GetID(answer, length);
    // A short answer is no service information, whatever its code says.
    if (rc == RET_CODE_OK && length < static_cast<int32_t>(kServiceInfoSize)) rc = RET_CODE_DATA_DISTORSION;
    if (rc == RET_CODE_OK) {
      Log("ReadTransducerParametrs", "Получен хороший ответ на запрос GET_ID NKan=%d",
          static_cast<int>(NKan));
      received = true;
      break;
    }
    Log("ReadTransducerParametrs", "Не получен плохой ответ на запрос GET_ID Kod=%d NKan=%d", rc,
        static_cast<int>(NKan));
  }
  if (!received) {
    Log("ReadTransducerParametrs", "Не удалось получить ИД NKan=%d", static_cast<int>(NKan));
    return rc;
  }
  ServiceInfoBytes received60{};
  std::copy_n(answer.begin(), kServiceInfoSize, received60.begin());
  AcceptServiceInformation(received60, info, idText);
  return RET_CODE_OK;
}

void TDecoder::AcceptServiceInformation(const ServiceInfoBytes& received, ServiceInfoBytes& info,
                                        std::string* idText) {
  StoreServiceInfo(received);
  info = received;
  if (idText) {
    char text[8];
    // The first three bytes make the identifier text, two hex digits each: 0x0A, 0x1B, 0x2C give
    // "0a1b2c". Six characters and the terminator fit the eight-byte buffer.
    std::snprintf(text, sizeof text, "%.02x%.02x%.02x", received[0], received[1], received[2]);
    *idText = text;
  }
  // Set after StoreServiceInfo, because a remote GET_ID takes this flag as the sign that the
  // stored information can be handed out.
  EstID = 1;
  // Byte 3 counts half degrees from -50: 150 gives 25.0, and the range is -50 to 77.5.
  const float initialTemperature = static_cast<float>(received[3]) * 0.5f - 50.0f;
  if (PotokRead) {
    Log("ReadTransducerParametrs", "Мы должны зафиксировать исходную температуру %0.4f", initialTemperature);
    PotokRead->SetInitialTemperature(initialTemperature);
  }
}

int32_t TDecoder::SaveToEEPROM(const ServiceInfoBytes&) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetDecoderParametrs(uint16_t averagingFactor, uint16_t speedMeasurementPeriod,
                                      std::span<const float, 6> corrections) {
  // A decoder known to be off is not asked, which spares the caller the wait for a time-out.
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  // Only the first of the six corrections goes into this request.
  const auto data = EncodeSetDecoderParam(averagingFactor, speedMeasurementPeriod, corrections[0]);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return ClassicRequest("SetDecoderParametrs", SET_DECODER_PARAM, data, answer, length);
}

int32_t TDecoder::SetPopravka(std::span<const float, 6> corrections) {
  // Stored first, with the sign change for an inverted channel, while the request below carries
  // the corrections as the caller gave them.
  StorePopravka(corrections);
  // The request holds averaging factor, speed period and correction together, so the two unchanged
  // values are read back and sent again.
  const ChannelValues v = GetChannelValues();
  SetDecoderParametrs(v.AveragingFactor, static_cast<uint16_t>(v.SpeedMeasurementPeriod), corrections);
  return RET_CODE_OK;
}

double TDecoder::GetSamplePeriod() {
  // The period of one unaveraged sample; the averaging factor is not applied here.
  return kBaseSamplePeriodSeconds;
}

int32_t TDecoder::Close_Short() {
  return RET_CODE_OK;
}

int32_t TDecoder::Close() {
  return RET_CODE_OK;
}

int32_t TDecoder::CloseServerConnector() {
  if (Params->ServerMode) {
    Log("CloseServerConnector", "Закрытие серверного коннектора канала Port=%d NKan=%d",
        static_cast<int>(ServerPort), static_cast<int>(NKan));
    CloseConnectorOnce();
  }
  return RET_CODE_OK;
}

void TDecoder::CloseConnectorOnce() {
  // The lock and the flag make the destructor and CloseServerConnector close the connector once
  // between them. The object is kept after closing, so ServerConnector does not become null under
  // code that still uses it.
  std::lock_guard lock(connectorCloseLock_);
  if (!ServerConnector || connectorClosed_) return;
  ServerConnector->CloseConnector();
  connectorClosed_ = true;
}

int32_t TDecoder::GetMessage(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("GetMessage", GET_MESSAGE, {}, answer, answerLength);
}

int32_t TDecoder::GetID(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("GetID", GET_ID, {}, answer, answerLength);
}

int32_t TDecoder::ReadBase(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("ReadBase", READ_BASE, {}, answer, answerLength);
}

int32_t TDecoder::ReadSpeed(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("ReadSpeed", READ_SPEED, {}, answer, answerLength);
}

int32_t TDecoder::ReadTemperature(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("ReadTemperature", READ_TEMPER, {}, answer, answerLength);
}

int32_t TDecoder::ReadComplex(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("ReadComplex", READ_COMPLEX, {}, answer, answerLength);
}

int32_t TDecoder::ReadVersion(std::span<uint8_t> answer, int32_t& answerLength) {
  return ClassicRequest("ReadVersion", READ_VERSION, {}, answer, answerLength);
}

int32_t TDecoder::SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) {
  // Uses a command the device does not know: its "unknown command" reply is enough to time a round
  // trip and has no effect on the device, hence the true for answerErrorCounts.
  return PreciseTimeWithProbe(NON_EXISTENT, "NON_EXISTENT", true, referencePoint, deliveryTime);
}

// Estimates the one-way delivery time from ten round trips and sets the device clock to the moment
// the setting request should arrive. For example, ten trips of 4 ms sum to 0.040 s, and divided by
// 20 they give 0.002 s, to which the family's fixed delivery is added.
int32_t TDecoder::PreciseTimeWithProbe(uint8_t probeCommand, const char* probeName, bool answerErrorCounts,
                                       double& referencePoint, double& deliveryTime) {
  DecoderDifferences differences;
  GetDecoderDifferences(differences);
  const double fixedDelivery = static_cast<double>(differences.FixedDeliveryTicks) / kDecoderTicksPerSecond;

  std::array<uint8_t, kMaxAnswerSize> request{};
  int32_t requestLength = 0;
  // Built once before the timing starts, so that the framing does not count as part of a round
  // trip.
  BuildRequest(probeCommand, {}, request, requestLength);
  requestLength = ClampLength(requestLength, request.size());
  const std::span<const uint8_t> probe(request.data(), static_cast<size_t>(requestLength));

  // Ten probes make a round; the sum of their round trips is twenty times the one-way delivery.
  constexpr int kProbes = 10;
  std::array<uint8_t, kMaxAnswerSize> answer{};
  double sum = 0;
  double t2 = 0;
  bool completed = false;
  for (int32_t round = 0; round < std::max(CurrentTimeouts().preciseTimeRounds, 1) && !completed; ++round) {
    // A round counts as a whole: one failed probe discards its sum and the next round starts from
    // zero.
    sum = 0;
    completed = true;
    for (int i = 0; i < kProbes; ++i) {
      double t1 = 0;
      GetComputerTime(t1);
      int32_t answerLength = 0;
      const int32_t rc = SendRequest(probe, answer, answerLength);
      GetComputerTime(t2);
      sum += t2 - t1;
      if (rc != RET_CODE_OK && !(answerErrorCounts && rc == RET_CODE_UNKNOWN_COMMAND)) {
        Log("SetPreciseCurrentTime", "Ошибка в ответе на запрос %s NKan=%d", probeName,
            static_cast<int>(NKan));
        completed = false;
        break;
      }
    }
  }
  // No round was completed, so the caller's two values stay untouched and the clock is not set.
  if (!completed) return 1;

  double delivery = sum / (2.0 * kProbes) + fixedDelivery;
  // A negative fixed part could outweigh the measured one; the reference point must not lie before
  // the last answer.
  if (delivery < 0) delivery = 0;
  deliveryTime = delivery;
  // t2 is the end of the last probe, so the set request sent next is expected to arrive one
  // delivery time after it. Both outputs are already filled when that request fails, so the result
  // has to be checked as well.
  referencePoint = t2 + delivery;
  Log("SetPreciseCurrentTime", "+++++++++++++++ TimeReferencePoint=%0.6f NKan=%d", referencePoint,
      static_cast<int>(NKan));
  Log("SetPreciseCurrentTime", "+++++++++++++++ DeliveryTime=%0.6f NKan=%d", deliveryTime,
      static_cast<int>(NKan));
  return SetDecoderCurrentTime(referencePoint);
}

int32_t TDecoder::GetDecoderCurrentTime(double& seconds) {
  std::array<uint8_t, kMaxAnswerSize> data{};
  int32_t length = 0;
  const int32_t rc = ClassicRequest("GetDecoderCurrentTime", GET_CURRENT_TIME, {}, data, length);
  // On this path and on the short-answer path seconds keeps the caller's value.
  if (NothingArrived(rc)) return rc;
  if (length < 8) {
    // No eight-byte time in the answer: nothing to convert.
    Log("GetDecoderCurrentTime", "Короткий ответ Len=%d NKan=%d", length, static_cast<int>(NKan));
    return rc == RET_CODE_OK ? RET_CODE_DATA_DISTORSION : rc;
  }
  seconds = TicksToSeconds(byte_image::GetLe<uint64_t>(data, 0));
  Log("GetDecoderCurrentTime", "Время декодера, полученное по запросу GetCurrentTime=%4.6f NKan=%d", seconds,
      static_cast<int>(NKan));
  return rc;
}

int32_t TDecoder::SetDecoderCurrentTime(double seconds) {
  // A negative time or NaN is sent as 0 and one too large as the highest count, as
  // SecondsToTicksAt saturates.
  const uint64_t ticks = SecondsToTicksAt(seconds, kDecoderTicksPerSecond);
  std::array<uint8_t, 8> data{};
  byte_image::PutLe<uint64_t>(data, 0, ticks);
  Log("SetDecoderCurrentTime", "Посылка запроса SET_CURRENT_TIME(%0.6f=%0.6f) NKan=%d", seconds,
      static_cast<double>(ticks), static_cast<int>(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = ClassicRequest("SetDecoderCurrentTime", SET_CURRENT_TIME, data, answer, length);
  // An answer with an error code still counts as success here; only a request that brought nothing
  // back fails.
  return NothingArrived(rc) ? rc : RET_CODE_OK;
}

int32_t TDecoder::ImportantOperationBeginPrepare() {
  Log("ImportantOperationBeginPrepare", "Останов декодера NKan=%d", static_cast<int>(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return DecoderStop(answer, length);
}

int32_t TDecoder::ImportantOperationEndPrepare() {
  Log("ImportantOperationEndPrepare", "Старт декодера NKan=%d", static_cast<int>(NKan));
  // Read at the restart and not at the stop, so parameters changed during the operation take
  // effect.
  const ChannelValues v = GetChannelValues();
  return DecoderStart(StreamingMode, v.AveragingFactor, v.SpeedMeasurementPeriod, v.Popravka,
                      Params->VneshnDatchSkor);
}

int32_t TDecoder::DecoderStart(uint8_t streamingMode, uint16_t averagingFactor,
                               uint32_t speedMeasurementPeriod, std::span<const float, 6> corrections,
                               uint8_t vneshnDatchSkor) {
  const auto data = EncodeStartMeasuring(streamingMode, averagingFactor, corrections[0],
                                         speedMeasurementPeriod, vneshnDatchSkor);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return ClassicRequest("DecoderStart", START_MEASURING, data, answer, length);
}

int32_t TDecoder::DecoderStop(std::span<uint8_t> answer, int32_t& answerLength) {
  // Cleared before the early return, so a switched-off decoder leaves no stale length with the
  // caller.
  answerLength = 0;
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  return ClassicRequest("DecoderStop", STOP_MEASURING, {}, answer, answerLength);
}

int32_t TDecoder::GetState(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  std::array<uint8_t, kMaxAnswerSize> data{};
  int32_t length = 0;
  const int32_t rc = ClassicRequest("GetState", GET_STATE, {}, data, length);
  if (NothingArrived(rc)) return rc;
  const size_t n = std::min(static_cast<size_t>(length), answer.size());
  std::copy_n(data.begin(), n, answer.begin());
  answerLength = static_cast<int32_t>(n);
  // A single byte is a result code and not a state, so it replaces rc: a lone 5 returns 5. It
  // matches ServerRequestHandlerMethod, which answers a failed GET_STATE with the code as its only
  // byte.
  if (length == 1) return data[0];
  // The state is read as a 16-bit value from byte 9: a zero byte behind the data completes it.
  if (n < answer.size()) answer[n] = 0;
  return rc;
}

double TDecoder::TicksToSeconds(uint64_t ticks) {
  return ClassicTicksToSeconds(ticks);
}

int32_t TDecoder::FullDecoderStart() {
  return RET_CODE_OK;
}

int32_t TDecoder::TestingTransducerAccess(double&) {
  return RET_CODE_OK;
}

void TDecoder::BuildRequest(uint8_t, std::span<const uint8_t>, std::span<uint8_t>, int32_t& requestLength) {
  requestLength = 0;
}

void TDecoder::ParseAnswer(std::span<const uint8_t>, std::span<uint8_t>, int32_t& dataLength) {
  dataLength = 0;
}

void TDecoder::RequestToText(std::span<const uint8_t>, std::vector<std::string>&, std::vector<std::string>&) {
}

void TDecoder::AnswerToText(std::span<const uint8_t>, std::vector<std::string>&, std::vector<std::string>&) {}

int32_t TDecoder::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  // Built from one locked copy, so the averaging factor and the speed period belong together.
  out = MakeDecoderDifferences(kDifferencesBase, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

int32_t TDecoder::GetConnectionState() {
  // The order decides which loss is named: a lost server hides the state of the decoder behind it,
  // and a link-down message raises DecoderOff and DatchikOff together, so the decoder is reported
  // before its transducer.
  if (RemoteServerLost) return kConnectionServerLost;
  if (Params->DecoderOff) return kConnectionDecoderOff;
  if (Params->DatchikOff) return kConnectionDatchikOff;
  return kConnectionOk;
}

int32_t TDecoder::SendRawCommand(std::span<const uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDecoder::BeginCalculateTimeStep() {
  return RET_CODE_OK;
}

int32_t TDecoder::EndCalculateTimeStep() {
  return RET_CODE_OK;
}

// Queues one record and answers 0 when a packet went out during the call, 1 when the record only
// waits or nobody is served. A packet has no time per record: the client works it out from the
// start, the index and the period, so a record that does not lie on this grid has to open a new
// packet.
int32_t TDecoder::SendDataToClient(double time, std::span<const float, 6> values) {
  if (!Pushing()) return 1;
  std::lock_guard lock(pushLock_);
  bool sent = false;
  if (pendingCount_ > 0) {
    const uint64_t start = SecondsToTicksAt(pending_[0].time, kDecoderTicksPerSecond);
    const double period = pushTiming_.PeriodTicks(start, pendingFallbackTicks_);
    // The waiting records go out first, which keeps the packets in time order and leaves the new
    // record as the start of the next one.
    if (!PacketTakesLocked(start, period, pendingCount_, time)) sent = SendPendingLocked();
  }
  if (pendingCount_ == 0) {
    // The clients time the packet by the fallback period as the server describes itself now.
    DecoderDifferences d;
    GetDecoderDifferences(d);
    pendingFallbackTicks_ = PushFallbackTicks(d);
  }
  // There is room here, because the test below empties the queue at kPushMaxRecords at the latest.
  PendingRecord& r = pending_[pendingCount_++];
  r.time = time;
  std::copy(values.begin(), values.end(), r.values.begin());
  // The call stands left of the ||, since with sent already true the other order would skip
  // sending a full packet.
  if (pendingCount_ >= std::min(RecordsPerPacket, kPushMaxRecords)) sent = SendPendingLocked() || sent;
  return sent ? 0 : 1;
}

// Sends the waiting records without a full packet, for instance so that they do not stay behind
// when no more samples come.
int32_t TDecoder::FlushDataToClient() {
  if (!Pushing()) return 1;
  std::lock_guard lock(pushLock_);
  return SendPendingLocked() ? 0 : 1;
}

bool TDecoder::PacketTakesLocked(uint64_t start, double period, uint32_t index, double time) const {
  const double ticks = time * kDecoderTicksPerSecond;
  if (!PushRecordFits(ticks, start, index, period)) return false;
  // A client that joined since the last packet has no previous start to measure from and uses the
  // fallback period. Until it has been served, a record has to fit both periods, so that old and
  // new clients place it alike.
  return clientsStarted_ == clientsServed_ || PushRecordFits(ticks, start, index, pendingFallbackTicks_);
}

bool TDecoder::SendPendingLocked() {
  const uint32_t count = pendingCount_;
  // Emptied before sending; the loop works on its own count and on the entries, which stay in
  // place while the lock is held.
  pendingCount_ = 0;
  const std::span<uint8_t> packet(dataPacket_);
  for (uint32_t first = 0; first < count;) {
    const uint64_t start = SecondsToTicksAt(pending_[first].time, kDecoderTicksPerSecond);
    // Worked out anew for each packet, because Note below changes the previous packet it is
    // measured from.
    const double period = pushTiming_.PeriodTicks(start, pendingFallbackTicks_);
    // The first record is taken without a test, so each pass moves on and the loop ends even when
    // no other record fits.
    uint32_t n = 1;
    while (first + n < count && PacketTakesLocked(start, period, n, pending_[first + n].time)) ++n;
    packet[0] = PUSH_DATA;
    byte_image::PutLe<uint64_t>(packet, 1, start);
    packet[9] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = kPushDataHeaderSize + i * kPushRecordSize;
      for (size_t k = 0; k < 6; ++k) byte_image::PutFloat(packet, at + 4 * k, pending_[first + i].values[k]);
    }
    // The whole fixed-size buffer is sent whatever n is. Places behind the n-th record may hold
    // values of an earlier packet, so the count byte decides what is valid.
    SendPacket(dataPacket_.data(), dataPacket_.size());
    // Must follow PeriodTicks: noted earlier, this packet would be measured against itself and
    // always give the fallback.
    pushTiming_.Note(start, n);
    // All clients started so far have now had a packet to measure the next one from, which lifts
    // the second test in PacketTakesLocked.
    clientsServed_ = clientsStarted_;
    first += n;
  }
  return count > 0;
}

bool TDecoder::CompareTransducerID(std::span<const uint8_t, 3> id) {
  return std::equal(id.begin(), id.end(), Params->DatchikID.begin());
}

void TDecoder::SwapBytes(std::span<uint16_t>) {}

int32_t TDecoder::PrepareForRead(uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadFullID(ServiceInfoBytes&) {
  return RET_CODE_OK;
}

int32_t TDecoder::TestOfConnection(uint16_t&) {
  return RET_CODE_OK;
}

int32_t TDecoder::ResetDecoder() {
  return RET_CODE_OK;
}

int32_t TDecoder::StreamingTransferReset() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadHoldingRegisters(std::span<uint8_t, kHoldingRegistersSize>) {
  // Unlike most base bodies this one reports a failure, so a caller does not take the untouched
  // buffer for register contents. ReadDecoderTypeDetail does the same.
  return -1;
}

int32_t TDecoder::ReadDecoderTypeDetail(int16_t&) {
  return -1;
}

int32_t TDecoder::SetSynchroTime() {
  return RET_CODE_OK;
}

uint16_t TDecoder::GetHoldingRegisterAddress(int32_t) {
  return 0;
}

uint16_t TDecoder::GetInputRegisterAddress(int32_t) {
  return 0;
}

int32_t TDecoder::SetDataConversionBit(uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::LocalClose() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadFileRecord(uint8_t, uint8_t, std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadFile3() {
  return RET_CODE_OK;
}

int32_t TDecoder::GetFlashConstant(std::span<uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDecoder::GetFactorySetting(std::span<uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDecoder::ReservedOperation() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize>) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetSpeedMeasurementPeriod(uint32_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetVneshnDatchSkor(uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetMinimumSpeedToDecoder(uint32_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetFilterIndexToDecoder(int16_t) {
  return RET_CODE_OK;
}

double TDecoder::StreamTicksToSeconds(uint64_t) {
  return 0;
}

uint64_t TDecoder::SecondsToStreamTicks(double) {
  // With this base body StreamClockSet and StreamClockRestarted seed the stream clock with 0; a
  // family with a stream supplies its own conversion.
  return 0;
}

void TDecoder::ClearExchangeBuffers() {}

int TDecoder::GetBlockSampleCount() {
  return 0;
}

int32_t TDecoder::SetRollerDiameterToDecoder(int16_t) {
  return RET_CODE_OK;
}

void TDecoder::GetWIFITransducerInfo(std::span<uint8_t, kWifiTransducerInfoSize>) {}

void TDecoder::SignalConnectionEvent() {}

// ---- Classic request skeleton ----------------------------------------------------------------------

int32_t TDecoder::ClassicRequest(const char* operation, uint8_t command, std::span<const uint8_t> request,
                                 std::span<uint8_t> data, int32_t& dataLength) {
  // Zero from the start, so a request that fails below reports no data. The steps are fixed: frame
  // the request, exchange it, unpack the answer into the caller's buffer. An error code that came
  // with an answer is returned together with the unpacked data.
  dataLength = 0;
  const char* name = CommandName(command);
  std::array<uint8_t, kMaxAnswerSize> frame{};
  int32_t frameLength = 0;
  BuildRequest(command, request, frame, frameLength);
  frameLength = ClampLength(frameLength, frame.size());

  Log(operation, "Посылка запроса %s NKan=%d", name, static_cast<int>(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t answerLength = 0;
  const int32_t rc = SendRequest(std::span<const uint8_t>(frame.data(), static_cast<size_t>(frameLength)),
                                 answer, answerLength);
  if (NothingArrived(rc)) {
    Log(operation, "Не удалось послать запрос %s NKan=%d", name, static_cast<int>(NKan));
    return rc;
  }
  // A family's length is never trusted beyond the buffers.
  answerLength = ClampLength(answerLength, answer.size());
  ParseAnswer(std::span<const uint8_t>(answer.data(), static_cast<size_t>(answerLength)), data, dataLength);
  dataLength = ClampLength(dataLength, data.size());
  Log(operation, "Получен ответ на запрос %s NKan=%d", name, static_cast<int>(NKan));
  return rc;
}

// ---- Notifications ---------------------------------------------------------------------------------

void TDecoder::NotifyDataListeners(DecoderDataRecord* record) {
  // The listeners share one record through the pointer and get no copies, so it must stay alive
  // and unchanged until the delivery is over.
  ForEachListener([record](IDecoderListener& l) { l.ReceiveData(record); });
}

void TDecoder::NotifySpeedListeners(double time, float speed, float power) {
  ForEachListener([=](IDecoderListener& l) { l.ReceiveSpeed(time, speed, power); });
}

void TDecoder::NotifyTemperatureListeners(float temperature) {
  ForEachListener([=](IDecoderListener& l) { l.ReceiveTemperature(temperature); });
}

void TDecoder::NotifyComponentListeners(double time, std::span<const float> values) {
  ForEachListener([=](IDecoderListener& l) { l.ReceiveComponents(time, values); });
}

void TDecoder::NotifyMessageListeners(double time, int32_t code, uint8_t flag) {
  // The flags change before the listeners are called, so one that asks GetConnectionState from its
  // callback already sees the new state.
  if (IsLinkDownMessage(code)) {
    Log("NotifyMessageListeners", "Сообщение об отключении Message=%d NKan=%d", code, static_cast<int>(NKan));
    Params->DatchikOff = 1;
    Params->DecoderOff = 1;
    Connected = 0;
    LossReported = 1;
  } else if (IsLinkUpMessage(code)) {
    Log("NotifyMessageListeners", "Сообщение о подключении Message=%d NKan=%d", code, static_cast<int>(NKan));
    // Link-up clears DecoderOff only with EthernetProtocolType set, and leaves DatchikOff alone in
    // both cases: a link that is back does not yet show that the transducer answers.
    if (Params->EthernetProtocolType) Params->DecoderOff = 0;
    Connected = 1;
    LossReported = 0;
  }
  ForEachListener([=](IDecoderListener& l) { l.ReceiveMessage(time, code, flag); });
  // Remote clients get the low byte of the code only.
  SendMessageToClient(time, static_cast<uint8_t>(code));
}

void TDecoder::NotifyDataGap(double from, double length) {
  ForEachListener([=](IDecoderListener& l) { l.ReceiveDataGap(from, length); });
  // The push message has no field for a length, so remote clients learn where the gap starts but
  // not how long it is.
  SendMessageToClient(from, static_cast<uint8_t>(MESSAGE_DATA_GAP));
}

// ---- Clocks, pauses, filter ------------------------------------------------------------------------

int64_t TDecoder::ReadCounter() {
  // Held during the call of the source, so SetPerformanceCounterSource cannot replace a function
  // that is just running. An empty source means the platform's counter.
  std::lock_guard lock(counterLock_);
  return counterSource_ ? counterSource_() : platform::PerformanceCounter();
}

int64_t TDecoder::ComputerCounterNow() {
  return ReadCounter();
}

void TDecoder::SetPerformanceCounterSource(std::function<int64_t()> source) {
  std::lock_guard lock(counterLock_);
  counterSource_ = std::move(source);
}

void TDecoder::GetComputerTime(double& seconds) {
  const int64_t now = ReadCounter();
  // The counters are subtracted as integers before the conversion, which keeps small differences
  // of large counts exact. With a frequency of 10000, a difference of 25000 is 2.5 s.
  seconds = static_cast<double>(now - StartCounter.load()) / static_cast<double>(PerformanceFrequency);
  Log("GetComputerTime", "$$$$$$$$$$$$$ ComputerCurrentTime=%4.5f", seconds);
}

void TDecoder::CancelRequestPauses(bool on) {
  // Concerns pauses outside the reading thread, which has its own stop event. The cancellation
  // holds until it is taken back with false.
  if (on)
    requestCancel_.Set();
  else
    requestCancel_.Reset();
}

uint64_t TDecoder::ExtendStreamTicks(uint32_t count) {
  // Keeps an extension from running into the seeding by StreamClockSet or StreamClockRestarted.
  std::lock_guard lock(streamClockLock_);
  return streamClock_.Extend(count);
}

void TDecoder::StreamClockSet(double seconds) {
  const uint64_t ticks = SecondsToStreamTicks(seconds);
  double now = 0;
  GetComputerTime(now);
  std::lock_guard lock(streamClockLock_);
  streamClock_.Seed(ticks);
  streamClockAnchored_ = true;
  // The lead of the device clock over the computer clock: set to 12.5 s at computer time 12.0 it
  // is 0.5. StreamClockRestarted uses it to predict the device clock later.
  streamClockOffset_ = seconds - now;
}

void TDecoder::StreamClockRestarted() {
  double now = 0;
  GetComputerTime(now);
  double expected = 0;
  {
    std::lock_guard lock(streamClockLock_);
    // Without an earlier StreamClockSet there is no offset to predict from, and the clock keeps
    // its state.
    if (!streamClockAnchored_) return;
    // With an offset of 0.5, a restart at computer time 60.0 expects the device at 60.5 s. This
    // seeds the extension near the true time even when the 32-bit count wrapped while no blocks
    // came.
    expected = now + streamClockOffset_;
  }
  const uint64_t ticks = SecondsToStreamTicks(expected);
  std::lock_guard lock(streamClockLock_);
  streamClock_.Seed(ticks);
}

// Waits up to ms and answers false when the wait was cut short by a stop, true otherwise.
bool TDecoder::WaitStoppable(uint32_t ms) {
  // Nobody sets this local event. It takes index 0, so that a result of 1 below can only mean the
  // stop event.
  platform::Event wait;
  // On the reading thread the wait also ends with that thread's stop; on any other thread (the
  // channel window's request worker) with CancelRequestPauses. The thread is asked of the caller
  // itself: PotokRead is set by the opening thread after the reading thread has started.
  TPotokReadBASE* running = TPotokReadBASE::Current();
  platform::Event* stop = running != nullptr ? &running->StopEvent() : &requestCancel_;
  platform::Event* events[2] = {&wait, stop};
  // WaitAny takes an int; a larger value would turn negative in the cast.
  const int r = platform::WaitAny(events, static_cast<int>(std::min<uint32_t>(ms, INT32_MAX)));
  return r != 1;
}

void TDecoder::Pause(uint32_t ms) {
  Log("Pause", "Пауза ^^^^^^^^^^^^^^^^ Timeout=%u", ms);
  // The result is dropped: a caller that must tell a stop from a full pause uses WaitStoppable
  // directly.
  WaitStoppable(ms);
}

// Applies the index either to the software filter or to the device, and only logs a refusal by the
// device. FilterIndexInUse is left to the callers, which set it afterwards.
void TDecoder::SetFilter(uint32_t filterIndex) {
  if (UseSoftwareFilter) {
    {
      // Samples are filtered under the same lock, so the filter is not initialised in the middle
      // of a conversion.
      std::lock_guard lock(filterLock_);
      SoftFilter.Init(TBW_Filter::kDecoderOrder, TBW_Filter::kDecoderSamplingRate, filterIndex);
    }
    Log("SetFilter", "Установлен фильтр FilterIndex=%d", static_cast<int>(filterIndex));
    return;
  }
  Log("SetFilter", "Установка параметра FilterType=%u NKan=%d", filterIndex, static_cast<int>(NKan));
  if (SetFilterIndexToDecoder(static_cast<int16_t>(filterIndex)) != RET_CODE_OK) {
    Log("SetFilter", "Не удалось установить параметр Индекс фильтра NKan=%d", static_cast<int>(NKan));
  }
}

int32_t TDecoder::GetKanalClientCount() {
  Log("GetKanalClientCount", "Запрос количества клиентов");
  return ServerConnector ? ServerConnector->GetClientCount() : 0;
}

// ---- Values shared with the reading thread ---------------------------------------------------------

ChannelValues TDecoder::GetChannelValues() const {
  // Copies the set under one lock, so a block can be converted with values that belong together
  // while another thread changes them.
  std::lock_guard lock(paramsLock_);
  ChannelValues v;
  v.Popravka = Params->Popravka;
  v.MultiplierFactors = Params->MultiplierFactors;
  v.Inversion = Params->Inversion;
  v.AveragingFactor = Params->AveragingFactor;
  v.SpeedMeasurementPeriod = Params->SpeedMeasurementPeriod;
  v.FilterIndex = Params->FilterIndex;
  return v;
}

void TDecoder::StorePopravka(std::span<const float, 6> corrections) {
  std::lock_guard lock(paramsLock_);
  // On an inverted channel the corrections are kept negated: 1.5 is stored as -1.5. The sign is
  // settled at this moment from the current Inversion.
  for (size_t i = 0; i < 6; ++i) Params->Popravka[i] = Params->Inversion ? -corrections[i] : corrections[i];
}

void TDecoder::StoreMultiplierFactors(std::span<const float, 6> factors) {
  std::lock_guard lock(paramsLock_);
  std::copy(factors.begin(), factors.end(), Params->MultiplierFactors.begin());
}

void TDecoder::StoreSpeedMeasurementPeriod(uint32_t ms) {
  std::lock_guard lock(paramsLock_);
  Params->SpeedMeasurementPeriod = ms;
}

void TDecoder::StoreInversion(uint8_t inversion) {
  std::lock_guard lock(paramsLock_);
  // Corrections already stored keep their sign, so after a change of inversion they have to be
  // stored again to follow it.
  Params->Inversion = inversion;
}

void TDecoder::StoreServiceInfo(const ServiceInfoBytes& info) {
  std::lock_guard lock(serviceInfoLock_);
  ServiceInfo = info;
}

ServiceInfoBytes TDecoder::ServiceInfoCopy() const {
  std::lock_guard lock(serviceInfoLock_);
  return ServiceInfo;
}

void TDecoder::SetFormedInfo(std::span<const uint8_t, kFormedInfoSize> info) {
  // Shares its lock with ServiceInfo; GET_FORMED_INFO copies the block under it, so a client never
  // gets half of an old one.
  std::lock_guard lock(serviceInfoLock_);
  std::copy(info.begin(), info.end(), FormedInfo.begin());
}

// ---- Serving the channel -----------------------------------------------------------------------------

uint32_t TDecoder::RecordsPerPacketFor(uint32_t averagingFactor) {
  // The higher the averaging, the fewer records share a packet, so slow data is not held back
  // long: a factor of 50 gives 5000 / 50 / 10 = 10 records, and a factor of 1000 gives 0, which is
  // raised to 1.
  const uint32_t n = 5000 / EffectiveAveragingFactor(averagingFactor) / 10;
  return std::clamp<uint32_t>(n, 1, kPushMaxRecords);
}

bool TDecoder::Pushing() const {
  // Until a client has sent SET_CURRENT_TIME nothing is pushed, messages included.
  return Params->ServerMode && ClientHasSetTime.load() && ServerConnector != nullptr;
}

void TDecoder::SendPacket(const uint8_t* packet, size_t size) {
  // Callers have passed Pushing, which makes sure that there is a connector, and hold pushLock_,
  // so packets go out one at a time.
  ServerConnector->SendToAllClients(packet, static_cast<int32_t>(size));
}

// The time comes in ticks already and is written as it is. Waiting data records are not flushed
// first, so a speed packet can overtake samples older than itself.
int32_t TDecoder::SendSpeedToClient(int64_t time, float speed, float power) {
  if (!Pushing()) return 1;
  std::array<uint8_t, kPushSpeedSize> packet{};
  packet[0] = PUSH_SPEED;
  byte_image::PutLe<int64_t>(packet, 1, time);
  byte_image::PutFloat(packet, 9, speed);
  byte_image::PutFloat(packet, 13, power);
  std::lock_guard lock(pushLock_);
  SendPacket(packet.data(), packet.size());
  return 0;
}

int32_t TDecoder::SendTemperatureToClient(int64_t time, float temperature) {
  if (!Pushing()) return 1;
  std::array<uint8_t, kPushTemperatureSize> packet{};
  packet[0] = PUSH_TEMPERATURE;
  byte_image::PutLe<int64_t>(packet, 1, time);
  byte_image::PutFloat(packet, 9, temperature);
  std::lock_guard lock(pushLock_);
  SendPacket(packet.data(), packet.size());
  return 0;
}

int32_t TDecoder::SendMessageToClient(double time, uint8_t code) {
  if (!Pushing()) return 1;
  std::array<uint8_t, kPushMessageSize> packet{};
  packet[0] = PUSH_MESSAGE;
  // Here the time comes in seconds, unlike in the speed and temperature packets, and a negative
  // one is sent as 0.
  byte_image::PutLe<uint64_t>(packet, 1, SecondsToTicksAt(time, kDecoderTicksPerSecond));
  packet[9] = code;
  Log("SendMessageToClient", "Посылка сообщения клиенту Message=%u NKan=%d", code, static_cast<int>(NKan));
  std::lock_guard lock(pushLock_);
  SendPacket(packet.data(), packet.size());
  return 0;
}

int32_t TDecoder::ServerRequestHandlerMethod(uint32_t clientId, std::span<const uint8_t> request,
                                             std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  if (answer.empty()) return RET_CODE_DATA_DISTORSION;
  // The default answer is a single zero byte. Cases that only log, and those that change nothing
  // in the answer, are acknowledged with it.
  answer[0] = 0;
  answerLength = 1;
  if (request.empty()) {
    answer[0] = REMOTE_ANSWER_UNKNOWN_COMMAND;
    return RET_CODE_OK;
  }
  const uint8_t command = request[0];
  const int nKan = static_cast<int>(NKan);
  const int id = static_cast<int>(clientId);
  const int port = static_cast<int>(ServerPort);
  const auto logRequest = [&] {
    Log("ServerRequestHandlerMethod", "На сервере %s NKan=%d ClientID=%d Port=%d", CommandName(command), nKan,
        id, port);
  };
  const auto answerBytes = [&](std::span<const uint8_t> bytes) {
    const size_t n = std::min(bytes.size(), answer.size());
    std::copy_n(bytes.begin(), n, answer.begin());
    answerLength = static_cast<int32_t>(n);
  };

  // Requests that reach the family's operations are answered only once the decoder is complete:
  // the server runs from the constructor on, before the derived parts exist.
  const bool asksFamily = command == READ_VERSION || command == GET_CURRENT_TIME || command == GET_STATE ||
                          command == GET_DECODER_DIFFERENCES;
  if (asksFamily && !initialized_.load()) {
    logRequest();
    answer[0] = REMOTE_ANSWER_NO_DATA;
    return RET_CODE_OK;
  }

  int32_t rc = RET_CODE_OK;
  switch (command) {
    case OPEN_REMOTE_DECODER:
      Log("ServerRequestHandlerMethod",
          "На сервере Получено сообщение OPEN_REMOTE_DECODER NKan=%d ClientID=%d Port=%d", nKan, id, port);
      {
        // Under the push lock, so that the first data packet the client gets is one fitted to the
        // fallback period it times a first packet with.
        std::lock_guard lock(pushLock_);
        if (ServerConnector) ServerConnector->ClientStart(clientId);
        ++clientsStarted_;
      }
      // Outside the block above, because SendMessageToClient takes pushLock_ itself and would wait
      // for its own thread.
      NotifyMessageListeners(0, MESSAGE_CLIENT_CONNECT, 1);
      break;
    case CLOSE_REMOTE_DECODER:
      Log("ServerRequestHandlerMethod",
          "На сервере Получено сообщение CLOSE_REMOTE_DECODER NKan=%d ClientID=%d Port=%d", nKan, id, port);
      if (ServerConnector) ServerConnector->ClientClose(clientId);
      NotifyMessageListeners(0, MESSAGE_CLIENT_DISCONNECT, 1);
      break;
    // Acknowledged without being carried out: a remote client cannot set parameters or poll values
    // of the device this way, it gets its data from the pushes.
    case CONNECT:
    case DISCONNECT:
    case GET_MESSAGE:
    case READ_BASE:
    case READ_SPEED:
    case READ_TEMPER:
    case READ_COMPLEX:
    case 108:
    case SET_DECODER_PARAM:
      logRequest();
      break;
    case READ_VERSION: {
      logRequest();
      int32_t length = 0;
      rc = ReadVersion(answer, length);
      answerLength = ClampLength(length, answer.size());
      break;
    }
    case GET_CURRENT_TIME: {
      logRequest();
      // Stays 0 when the device does not answer; the client then gets eight zero bytes, and the
      // failure is seen only in the returned code.
      double seconds = 0;
      rc = GetDecoderCurrentTime(seconds);
      std::array<uint8_t, 8> ticks{};
      byte_image::PutLe<int64_t>(ticks, 0, SecondsToSignedTicksAt(seconds, kDecoderTicksPerSecond));
      answerBytes(ticks);
      break;
    }
    case SET_CURRENT_TIME:
      logRequest();
      // The client's time is not applied to the device. The request serves as the sign that the
      // client is ready, and it opens the pushing.
      ClientHasSetTime = 1;
      break;
    case GET_STATE: {
      logRequest();
      int32_t length = 0;
      rc = GetState(answer, length);
      if (rc != RET_CODE_OK) {
        Log("ServerRequestHandlerMethod", "На сервере GET_STATE-плохой код RetCode=%d NKan=%d", rc, nKan);
        // The code is cut to one byte, and the length of 1 tells the other side that this is a
        // code and not a state.
        answer[0] = static_cast<uint8_t>(rc);
        answerLength = 1;
      } else {
        answerLength = ClampLength(length, answer.size());
      }
      break;
    }
    case GET_ID:
      logRequest();
      if (EstID) {
        // Answered from the stored copy without a request to the device, so it does not disturb a
        // running measurement.
        const ServiceInfoBytes info = ServiceInfoCopy();
        answerBytes(info);
      } else {
        answer[0] = REMOTE_ANSWER_NO_DATA;
      }
      break;
    case GET_FORMED_INFO:
      logRequest();
      if (EstID) {
        std::array<uint8_t, kFormedInfoSize> info;
        {
          std::lock_guard lock(serviceInfoLock_);
          info = FormedInfo;
        }
        answerBytes(info);
      } else {
        answer[0] = REMOTE_ANSWER_NO_DATA;
      }
      break;
    case GET_DECODER_DIFFERENCES: {
      logRequest();
      DecoderDifferences differences;
      GetDecoderDifferences(differences);
      answerBytes(SerializeDecoderDifferences(differences));
      break;
    }
    default:
      Log("ServerRequestHandlerMethod", "На сервере неизвестная команда %u NKan=%d ClientID=%d Port=%d",
          command, nKan, id, port);
      // The refusal is told in the answer byte while rc stays RET_CODE_OK, since the request
      // itself was handled.
      answer[0] = REMOTE_ANSWER_UNKNOWN_COMMAND;
      break;
  }
  return rc;
}

// ---- Listener list -------------------------------------------------------------------------------

int32_t TDecoder::AddListener(IDecoderListener* listener, uint32_t& connected) {
  platform::CsLock lock(listenerLock_);
  // A null listener is not added, but the caller still learns the connection state. The same
  // listener added twice is entered twice; RemoveListener clears both entries.
  if (listener) listeners_.push_back(listener);
  connected = Connected;
  return RET_CODE_OK;
}

int32_t TDecoder::RemoveListener(IDecoderListener* listener) {
  platform::CsLock lock(listenerLock_);
  bool found = false;
  for (IDecoderListener*& l : listeners_) {
    // The second test keeps a null argument from matching places that are already emptied and
    // reporting them as found.
    if (l == listener && l) {
      // Emptied and not erased, because a listener may remove itself from its own callback, and
      // erasing would shift the list under the running delivery.
      l = nullptr;
      found = true;
    }
  }
  if (deliveryDepth_ == 0) CompactListeners();
  return found ? 0 : 1;
}

size_t TDecoder::ListenerCount() {
  platform::CsLock lock(listenerLock_);
  // Places emptied during a delivery may still be in the list and are not counted.
  return static_cast<size_t>(std::count_if(listeners_.begin(), listeners_.end(), [](auto* l) { return l; }));
}

void TDecoder::CompactListeners() {
  // Moves the entries, so it needs listenerLock_ held and no delivery under way.
  std::erase(listeners_, nullptr);
}
