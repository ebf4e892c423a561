/*
 * Turns the raw data of a torque decoder into timed records for the listeners and the remote
 * clients, along two paths. Streamed messages enter at ReadDataProcessing, are sorted by their
 * code in DispatchStreamMessage, and a data block passes OpenDataBlock before its samples are
 * converted and handed out one by one. Polled devices go through ReadRequstedData, which fetches
 * the message list first and then one complex record. Both paths keep the last sample time to tell
 * data gaps, and both work on the shared connection flags in Params and the decoder's Stream
 * values. The one-component and six-component classes supply the block layouts and the
 * conversions.
 */
#include "decoders/data_processing.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

using byte_image::GetFloat;
using byte_image::GetLe;
using byte_image::PutFloat;
using byte_image::PutLe;

namespace {

// Power is torque times angular speed, and rpm becomes rad/s by 2*pi/60 = pi/30. For example 10
// N·m at 3000 rpm gives 10 * 3000 * 0.10472, about 3142 W.
constexpr double kPowerFactor = std::numbers::pi / 30.0;  // W from N·m and rpm

// MODBUS function codes of the polling path.
constexpr uint8_t kReadHoldingRegisters = 3;
constexpr uint8_t kReadInputRegisters = 4;

// Register indexes of the decoder's address tables.
constexpr int32_t kHoldingFirst = 1;
// These are indexes into the decoder's tables, to be turned into addresses by
// GetHoldingRegisterAddress or GetInputRegisterAddress, so two uses may share one index, as the
// clock and the speed do here.
constexpr int32_t kHoldingClock = 4;
constexpr int32_t kHoldingSpeed = 4;
constexpr int32_t kHoldingTemperature = 7;
constexpr int32_t kInputValues = 1;
constexpr int32_t kInputExponents = 3;
// The six-component ReadComplex uses the looked-up values of this and the next two indexes as word
// positions inside one answer, not as addresses of further requests.
constexpr int32_t kInputSpeedWord = 4;
constexpr int32_t kInputSpeedExpWord = 6;
constexpr int32_t kInputTemperatureWord = 7;

// The largest sample count a block byte can give.
constexpr size_t kMaxBlockSamples = 255;

// Reads two bytes without a length check of its own, so callers must have checked the block length
// first, as ProcessSpeed and ProcessTemperature do.
int64_t PushTime(std::span<const uint8_t> block) {
  // The first 16-bit word of the block, sign-extended (remote receivers do not use it).
  return static_cast<int64_t>(GetLe<int16_t>(block, 0));
}

}  // namespace

// Gives ten to the power of the exponent for -3 to 3 by table: -2 picks entry 1, which is 0.01, so
// a raw 1234 becomes 12.34. An exponent outside that range gives 1, which leaves the raw value
// unscaled and keeps the index inside the table.
float MomentExpFactor(int16_t exponent) {
  static constexpr float kFactors[] = {0.001f, 0.01f, 0.1f, 1.0f, 10.0f, 100.0f, 1000.0f};
  if (exponent < -3 || exponent > 3) return 1.0f;
  return kFactors[exponent + 3];
}

// ---- TDataProcessing -------------------------------------------------------------------------------

TDataProcessing::TDataProcessing(TDecoder* decoder, uint8_t logFlag, uint32_t nKan, DecoderParams* params)
    : Decoder(decoder), LogFlag(logFlag), NKan(nKan), Params(params) {}

TDataProcessing::~TDataProcessing() = default;

// Takes printf-style arguments that are not checked against the format here, which is why the
// callers cast sizes and atomics to the exact type the format names. The derived constructors set
// className_, so the lines carry the name of the concrete class.
void TDataProcessing::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(LogFlag, className_, operation, format, args);
  va_end(args);
}

// Must run when the device clock starts afresh: block times from before and after cannot be
// compared, so the previous block and the last sample are forgotten and no gap is told across the
// restart. The reference point kept in notBefore_ lets StartDataBlock drop blocks that are still
// timed before it; a reference of 0 switches that test off.
void TDataProcessing::StreamRestarted() {
  previousBlockTime_ = 0;
  lastSampleTime_ = 0;
  notBefore_ = Decoder->TimeReferencePoint.load();
  Decoder->StreamClockRestarted();
}

// Block, speed, message-list and polled-record times all take this route, so they lie on one time
// scale and can be compared with each other.
double TDataProcessing::StreamCountToSeconds(uint32_t count) {
  return Decoder->StreamTicksToSeconds(Decoder->ExtendStreamTicks(count));
}

// The base versions handle nothing and report success; a sample count of 0 makes OpenDataBlock
// treat a block as having nothing to deliver.
int32_t TDataProcessing::ReadDataProcessing(std::span<const uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDataProcessing::GetSampleCount(std::span<const uint8_t>) {
  return 0;
}

int32_t TDataProcessing::GetSampleSize() {
  return 0;
}

void TDataProcessing::ConvertSample(std::span<const uint8_t>, DecoderDataRecord&) {}

// Returns 0 when the block could be timed and the sample period was updated, and non-zero when it
// could not; StartDataBlock decides from this whether to accept, drop or report a gap.
int32_t TDataProcessing::UpdateSamplePeriod(double previousBlockTime, double blockTime, int32_t sampleCount) {
  return TimeBlockAgainstPrevious(previousBlockTime, blockTime, sampleCount);
}

double TDataProcessing::NextSampleTime(double time) {
  return AdvanceOneSamplePeriod(time);
}

// A returned value means the block is finished with and is the code to pass on; nullopt means the
// caller has to convert n samples of the given size starting at blockTime. A negative count from
// GetSampleCount stands for a block shorter than its head, while 0 stands for a block whose
// samples cannot be counted or are absent.
std::optional<int32_t> TDataProcessing::OpenDataBlock(std::span<const uint8_t> block, size_t head,
                                                      size_t intSize, size_t floatSize, size_t recordOffset,
                                                      int32_t& n, size_t& size, double& blockTime) {
  n = GetSampleCount(block);
  if (n < 0) {
    Log("ReadDataProcessing", "Короткий блок данных Len=%d NKan=%u", static_cast<int>(block.size()), NKan);
    return RET_CODE_DATA_DISTORSION;
  }
  if (n == 0) {
    // Nothing to hand out and nothing to time the next block by: the stream gives no value while
    // such blocks come, which the channel is told.
    JudgeSampleCount(false, n, block.size());
    return RET_CODE_OK;
  }
  // The number format is latched once per block, so the sample size checked here and the
  // conversion in ConvertSample agree even if the stream's mode changes meanwhile.
  floatMode_ = Decoder->Stream.FloatMode.load() != 0;
  size = floatMode_ ? floatSize : intSize;
  switch (StartDataBlock(block, n, head, size, recordOffset, blockTime)) {
    case BlockStart::Distorted:
      return RET_CODE_DATA_DISTORSION;
    case BlockStart::Dropped:
      // A block dropped for its time still had a usable count, so it counts as fitting; otherwise
      // a restart would look like a wrong block format.
      JudgeSampleCount(true, n, block.size());
      return RET_CODE_OK;
    case BlockStart::Accept:
      break;
  }
  JudgeSampleCount(true, n, block.size());
  return std::nullopt;
}

int32_t TDataProcessing::ProcessDataBlock(std::span<const uint8_t>) {
  return RET_CODE_OK;
}

// Feeds every judged block to countWatch_, which decides whether this one is worth telling; for
// Nothing the method returns without a log line or message. The count and length serve the log
// text.
void TDataProcessing::JudgeSampleCount(bool usable, int32_t count, size_t length) {
  const BlockJudgement judgement{usable ? BlockJudgement::Kind::Fits : BlockJudgement::Kind::WrongLength, 0};
  const TBlockFitWatch::Say say = countWatch_.Take(judgement);
  if (say == TBlockFitWatch::Say::Nothing) return;
  // The later of the two times is taken, so the message is not stamped before the present
  // reference point when CurrentTime still lags behind it.
  const double time = std::max(Decoder->CurrentTime.load(), Decoder->TimeReferencePoint.load());
  if (say == TBlockFitWatch::Say::FitsAgain) {
    Log("ReadDataProcessing", "Блоки данных снова подходят декодеру Отброшено=%llu NKan=%u",
        static_cast<unsigned long long>(countWatch_.UnusableBlocks()), NKan);
    Decoder->NotifyMessageListeners(time, MESSAGE_BLOCKS_FIT_AGAIN, 0);
    return;
  }
  Log("ReadDataProcessing",
      "Блоки данных без числа отсчетов отбрасываются Count=%d Len=%d FirmwareVersion=%d NKan=%u", count,
      static_cast<int>(length), static_cast<int>(Decoder->Stream.FirmwareVersion.load()), NKan);
  Decoder->NotifyMessageListeners(time, MESSAGE_UNUSABLE_BLOCKS, 0);
}

// Byte 0 is the message code, bytes 1 and 2 the block length, and the block follows the head. The
// flag sixComponents matters to speed messages alone, where it says that the power is in the
// block.
int32_t TDataProcessing::DispatchStreamMessage(std::span<const uint8_t> message, bool sixComponents) {
  if (message.size() < kStreamMessageHead) {
    Log("ReadDataProcessing", "Короткое сообщение Len=%d NKan=%u", static_cast<int>(message.size()), NKan);
    return RET_CODE_DATA_DISTORSION;
  }
  // The block as its length field gives it: a link that keeps a frame's check bytes behind it
  // hands them over too.
  std::span<const uint8_t> block = message.subspan(kStreamMessageHead);
  const size_t declared = GetLe<uint16_t>(message, 1);
  // A declared length beyond what arrived is not refused here; the block stays as received and the
  // handlers check their own minimum. Cutting a surplus matters for six-component blocks of older
  // firmware, whose sample count is worked out from the block length.
  if (declared < block.size()) block = block.first(declared);
  // The top bit is not part of the code: 0x81 and 0x01 select the same handler.
  switch (message[0] & 0x7F) {
    case kStreamDataBlock:
      return ProcessDataBlock(block);
    case kStreamSpeed:
      return ProcessSpeed(block, sixComponents);
    case kStreamTemperature:
      return ProcessTemperature(block);
    case kStreamMessageList:
      return ProcessMessageList(block);
    case kStreamComplex:
      return RET_CODE_OK;  // the complex record is not part of the stream conversion
    default:
      Log("ReadDataProcessing", "Неизвестное сообщение Code=%u NKan=%u", static_cast<unsigned>(message[0]),
          NKan);
      return RET_CODE_DATA_DISTORSION;
  }
}

// The length test has to come first, since the record number and the clock are read from the head
// after it. Then the record number is checked, the time worked out, blocks from before a restart
// dropped, and the rest timed against the previous block.
TDataProcessing::BlockStart TDataProcessing::StartDataBlock(std::span<const uint8_t> block, int32_t n,
                                                            size_t head, size_t sampleSize,
                                                            size_t recordOffset, double& blockTime) {
  // The limit of 255 also protects the fixed array the one-component class converts into. Ten
  // integer six-component samples, for example, need the head plus 10 * 12 = 120 bytes.
  if (n > static_cast<int32_t>(kMaxBlockSamples) ||
      head + static_cast<size_t>(n) * sampleSize > block.size()) {
    Log("ReadDataProcessing", "Блок короче числа отсчетов Count=%d Len=%d NKan=%u", n,
        static_cast<int>(block.size()), NKan);
    return BlockStart::Distorted;
  }
  // Remembered so that the end of the method can tell whether this very block showed a break in
  // the record numbers.
  const uint32_t recordGapsBefore = recordGaps_;
  CheckRecordNumber(block[recordOffset]);
  blockTime = StreamCountToSeconds(GetLe<uint32_t>(block, 0));
  if (notBefore_ != 0) {
    // A block the device made before its clock was set again (still buffered when the stream came
    // back) belongs to the gap before the decoder-on message: it is neither delivered nor used to
    // time the next one.
    if (blockTime < notBefore_) {
      Log("ReadDataProcessing",
          "Блок данных до установки времени пропущен Time=%0.6f TimeReferencePoint=%0.6f NKan=%u", blockTime,
          notBefore_, NKan);
      return BlockStart::Dropped;
    }
    // The first block at or after the reference point ends the test; later blocks are not compared
    // with it again.
    notBefore_ = 0;
  }
  Decoder->CurrentTime.store(blockTime, std::memory_order_relaxed);
  // The new time is stored even if the block is then dropped, so the next block is timed against
  // this one. With the base timing rule the first block after a restart is thus given up to get a
  // starting time, and delivery begins with the second.
  const double previous = std::exchange(previousBlockTime_, blockTime);
  if (UpdateSamplePeriod(previous, blockTime, n) == 0) return BlockStart::Accept;
  // With no previous block, or a clock that stood still or went back, there is no interval to
  // report, so the block goes without a gap message.
  if (previous == 0 || blockTime <= previous) return BlockStart::Dropped;
  // The device's clock puts this block two sample periods or more per sample after the one
  // before: samples are missing between them (blocks lost on their way, blocks of no usable
  // count). Blocks that only came late carry their own times and are no gap.
  TellDataGap(lastSampleTime_ != 0 ? lastSampleTime_ : previous, blockTime);
  // When the record numbers show blocks missing, this block is whole and the sample period has
  // not changed: its samples go out at the current one. Otherwise nothing tells its period.
  return recordGaps_ != recordGapsBefore ? BlockStart::Accept : BlockStart::Dropped;
}

// Counts the gap and passes on its start and its length: from 12.0 to 12.5 the listeners are told
// 12.0 and 0.5.
void TDataProcessing::TellDataGap(double from, double to) {
  dataGaps_.fetch_add(1, std::memory_order_relaxed);
  Log("ReadDataProcessing", "Пропуск в данных: нет отсчетов %0.6f с, с %0.6f по %0.6f NKan=%u", to - from,
      from, to, NKan);
  Decoder->NotifyDataGap(from, to - from);
}

// Called for each polled record before it is delivered. Both counters and the last sample time are
// renewed before the early return, so a skipped gap report leaves no old state behind. With
// samples at 10.0 and 10.3 and missed polls between them, the gap runs from 10.0 to 10.3; without
// a missed poll a long interval alone is no gap.
void TDataProcessing::NotePolledRecord(double time) {
  const double previous = std::exchange(lastSampleTime_, time);
  const uint32_t missed = std::exchange(missedPolls_, 0);
  unansweredPolls_ = 0;
  if (missed == 0 || previous == 0 || time <= previous) return;
  Log("ReadRequstedData", "Опросов без отсчета: %u NKan=%u", missed, NKan);
  TellDataGap(previous, time);
}

// Keeps two counts: missedPolls_ for the gap report at the next sample, and unansweredPolls_ for
// the present run of silence. True means that a retry remains: with pollRetries 2 the first two
// silent polls return true and the third false. A negative setting counts as 0, so the first
// silence is already final.
bool TDataProcessing::PollUnanswered() {
  ++missedPolls_;
  ++unansweredPolls_;
  const uint32_t retries = static_cast<uint32_t>(std::max(CurrentTimeouts().pollRetries, 0));
  if (unansweredPolls_ > retries) return false;
  Log("ReadRequstedData", "Опрос без ответа - повторяем Try=%u из %u NKan=%u", unansweredPolls_, retries,
      NKan);
  return true;
}

// For failures other than a timeout, a lost decoder or the end of the thread. An I/O error neither
// uses up a retry nor gives any back, while an answer of any kind starts the count of silent polls
// afresh.
void TDataProcessing::PollFailed(int32_t rc) {
  if (rc == RET_CODE_IO_ERROR) {
    // Nothing came: a missing sample, though no sign that the device is gone.
    ++missedPolls_;
    return;
  }
  // The device answered (distorted, refused, cut short; told as such): it is there, and its
  // value was not lost to a silence.
  unansweredPolls_ = 0;
}

// The start-to-start distance divided by the sample count is the candidate period. With a nominal
// period of 0.001 s and ten samples, blocks at 10.000 and 10.010 give 0.001 and pass; a block at
// 10.030 would give 0.003, over the limit of 0.002, and is refused.
int32_t TDataProcessing::TimeBlockAgainstPrevious(double previousBlockTime, double blockTime,
                                                  int32_t sampleCount) {
  // Without a previous block there is nothing to time this one by (a clock set shortly after the
  // start counter would otherwise let the first block through with a period far too short).
  if (sampleCount <= 0 || previousBlockTime == 0) return 1;
  const double period = (blockTime - previousBlockTime) / sampleCount;
  // A block that does not start after the previous one cannot be timed either.
  if (period <= 0 || period >= 2.0 * Decoder->Stream.NominalSamplePeriod.load()) return 1;
  // Written on success only: after a refusal the old period stays, and StartDataBlock relies on
  // that when it accepts a whole block that follows lost ones.
  Decoder->Stream.CurrentSamplePeriod = static_cast<float>(period);
  return 0;
}

double TDataProcessing::AdvanceOneSamplePeriod(double time) const {
  return time + Decoder->Stream.CurrentSamplePeriod.load(std::memory_order_relaxed);
}

void TDataProcessing::FillDataRecord(std::span<const uint8_t>, DecoderDataRecord&) {}

// A length of 0 with RET_CODE_OK says that no bytes were written; the same holds for the three
// reads below.
int32_t TDataProcessing::ReadComplex(std::span<uint8_t>, int32_t& length) {
  length = 0;
  return RET_CODE_OK;
}

int32_t TDataProcessing::ReadBase(std::span<uint8_t>, int32_t& length) {
  length = 0;
  return RET_CODE_OK;
}

int32_t TDataProcessing::ReadSpeed(std::span<uint8_t>, int32_t& length) {
  length = 0;
  return RET_CODE_OK;
}

int32_t TDataProcessing::ReadTemperature(std::span<uint8_t>, int32_t& length) {
  length = 0;
  return RET_CODE_OK;
}

// A negative expectation means that none is known yet, so any number is taken. After a mismatch
// the count goes on from the received number, so one break is counted once however many blocks it
// swallowed: expecting 7 and getting 9 adds one and expects 10 next.
void TDataProcessing::CheckRecordNumber(uint8_t received) {
  if (expectedRecord_ >= 0 && received != expectedRecord_) {
    Log("ReadDataProcessing", "Ожидался RecordNumber=%u, получили RecordNumber=%u",
        static_cast<unsigned>(expectedRecord_), static_cast<unsigned>(received));
    ++recordGaps_;
  }
  // The number is one byte on the wire, so 255 is followed by 0.
  expectedRecord_ = (received + 1) & 0xFF;
}

// The block holds the clock at byte 0, the speed at 4 and, where the device gives it, the power at
// 8; the minimum length depends on which of the two layouts applies. The speed is capped before it
// enters the power calculation.
int32_t TDataProcessing::ProcessSpeed(std::span<const uint8_t> block, bool sixComponents) {
  const StreamDecoderValues& s = Decoder->Stream;
  const bool powerFromBlock = sixComponents || s.DevicePower();
  if (block.size() < (powerFromBlock ? kSpeedBlock : kSpeedBlockShort)) {
    Log("ReadDataProcessing", "Короткий блок скорости Len=%d NKan=%u", static_cast<int>(block.size()), NKan);
    return RET_CODE_DATA_DISTORSION;
  }
  const double time = StreamCountToSeconds(GetLe<uint32_t>(block, 0));
  float speed = GetFloat(block, 4);
  if (speed > kMaxSpeed) speed = kMaxSpeed;
  float power = 0;
  if (powerFromBlock) {
    power = GetFloat(block, 8);
  } else {
    // Mean torque since the previous speed message; without a sample in between there is none,
    // and the power is 0.
    if (torqueCount_ > 0) {
      // Uses the torque that the one-component ProcessDataBlock has summed up after correction: a
      // mean of 10 N·m at 3000 rpm gives about 3142 W.
      power = static_cast<float>(torqueSum_ / torqueCount_ * speed * kPowerFactor);
    }
  }
  // Cleared even when the device supplied the power, so the next mean covers just the samples
  // between two speed messages.
  if (!sixComponents) {
    torqueSum_ = 0;
    torqueCount_ = 0;
  }
  speed_ = speed;
  power_ = power;
  Decoder->NotifySpeedListeners(time, speed, power);
  Decoder->SendSpeedToClient(PushTime(block), speed, power);
  return RET_CODE_OK;
}

// The value is a float at byte 4. The listeners get it without a time; the clock word at the start
// of the block goes to the remote client alone.
int32_t TDataProcessing::ProcessTemperature(std::span<const uint8_t> block) {
  if (block.size() < kTemperatureBlock) {
    Log("ReadDataProcessing", "Короткий блок температуры Len=%d NKan=%u", static_cast<int>(block.size()),
        NKan);
    return RET_CODE_DATA_DISTORSION;
  }
  temperature_ = GetFloat(block, 4);
  Decoder->NotifyTemperatureListeners(temperature_);
  Decoder->SendTemperatureToClient(PushTime(block), temperature_);
  return RET_CODE_OK;
}

// All codes of a list share the one time in its head. Count and length are checked before the
// first code is acted on, so a distorted list changes no connection state.
int32_t TDataProcessing::ProcessMessageList(std::span<const uint8_t> block) {
  if (block.size() < kMessageListHead) {
    Log("ReadDataProcessing", "Короткий список сообщений Len=%d NKan=%u", static_cast<int>(block.size()),
        NKan);
    return RET_CODE_DATA_DISTORSION;
  }
  const double time = StreamCountToSeconds(GetLe<uint32_t>(block, 0));
  const int32_t count = GetLe<int16_t>(block, 4);
  // The count is read as signed, so a negative one has to be refused before it is converted to
  // size_t below, where it would become huge.
  if (count < 0 || count > kMaxListMessages) {
    Log("ReadDataProcessing", "RET_CODE_DATA_DISTORSION: Получены сообщения MessageCount=%d", count);
    return RET_CODE_DATA_DISTORSION;
  }
  // Every code takes two bytes: a count of 3 needs the head plus 6.
  if (kMessageListHead + 2 * static_cast<size_t>(count) > block.size()) {
    Log("ReadDataProcessing", "RET_CODE_DATA_DISTORSION: Список короче счетчика MessageCount=%d Len=%d",
        count, static_cast<int>(block.size()));
    return RET_CODE_DATA_DISTORSION;
  }
  StreamDecoderValues& s = Decoder->Stream;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t code = GetLe<int16_t>(block, kMessageListHead + 2 * static_cast<size_t>(i));
    switch (code) {
      case 0:
        break;
      case MESSAGE_POLUCHEN_ID:
        Log("ReadDataProcessing", "Принято собщение MESSAGE_POLUCHEN_ID");
        s.AdapterJustConnected = 0;
        // Unlike ReadRequstedData, this path only tells the listeners; it neither calls
        // PrepareForRead nor sets the flag, so the code is passed on each time until the flag is
        // set elsewhere.
        if (s.ServiceInfoRead) {
          Log("ReadDataProcessing", "MESSAGE_POLUCHEN_ID было обработано ранее");
        } else {
          Decoder->NotifyMessageListeners(time, code, 0);
        }
        break;
      case MESSAGE_DATCHIK_OFF:
        // A repeated off message is ignored, so the listeners hear of one disconnection once.
        if (Params->DatchikOff) break;
        Log("ReadDataProcessing", "Принято собщение MESSAGE_DATCHIK_OFF  NKan=%d", static_cast<int>(NKan));
        // Reads and clears the mark in one step: an off message while it is set means that no
        // transducer was there to begin with, and is told under another code than a real
        // disconnection.
        if (s.AdapterJustConnected.exchange(0)) {
          Decoder->NotifyMessageListeners(time, MESSAGE_DATCHIK_NOT_CONNECTED, 0);
        } else {
          Decoder->NotifyMessageListeners(time, MESSAGE_DATCHIK_OFF, 0);
        }
        Params->DatchikOff = 1;
        // The service information belongs to the transducer that has gone, so it must be read
        // again for the next one.
        s.ClearServiceInfoFlags();
        Decoder->ClearExchangeBuffers();
        break;
      case MESSAGE_DATCHIK_ON:
        Log("ReadDataProcessing", "Принято собщение MESSAGE_DATCHIK_ON");
        // Tells the change from off to on only. A data block also clears DatchikOff, so an on
        // message that arrives after data has no effect.
        if (Params->DatchikOff) {
          Params->DatchikOff = 0;
          s.AdapterJustConnected = 0;
          Decoder->NotifyMessageListeners(time, code, 0);
        }
        break;
      case MESSAGE_BUFFER_LOSS:
      case MESSAGE_QUEUE_OVERFLOW:
        Log("ReadDataProcessing", "Принято собщение MESSAGE_BUFFER_LOSS/OVERFL Soob=%d", code);
        // Losses before the service information is read concern no measured values yet and are
        // kept from the listeners.
        if (s.ServiceInfoRead) Decoder->NotifyMessageListeners(time, code, 0);
        break;
      default:
        Decoder->NotifyMessageListeners(time, code, 0);
        break;
    }
  }
  return RET_CODE_OK;
}

// Builds a five-byte request of function, address and count, and takes the register words from
// byte 2 of the answer. The words are filled in only after all checks, so a failure leaves the
// caller's buffer as it was; entries beyond count are not touched.
int32_t TDataProcessing::ReadRegisters(uint8_t function, uint16_t address, uint16_t count,
                                       std::span<uint16_t> words) {
  if (words.size() < count) return RET_CODE_DATA_DISTORSION;
  std::array<uint16_t, 2> fields{address, count};
  // The decoder puts the fields into its device's byte order, and the same call brings the answer
  // words back; both conversions have to stay paired.
  Decoder->SwapBytes(fields);
  std::array<uint8_t, 5> request{function};
  PutLe<uint16_t>(request, 1, fields[0]);
  PutLe<uint16_t>(request, 3, fields[1]);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = Decoder->SendRequest(request, answer, length);
  if (rc != RET_CODE_OK) return rc;
  const size_t bytes = 2 * static_cast<size_t>(count);
  // The answer must hold two head bytes and all words asked for, and its byte count must say so
  // too: for two registers at least 6 bytes with 4 or more in byte 1. A longer answer is accepted
  // and its surplus ignored.
  if (length < 2 || static_cast<size_t>(length) > answer.size() || static_cast<size_t>(length) < 2 + bytes ||
      answer[1] < bytes) {
    return RET_CODE_DATA_DISTORSION;
  }
  for (size_t i = 0; i < count; ++i) words[i] = GetLe<uint16_t>(answer, 2 + 2 * i);
  Decoder->SwapBytes(words.first(count));
  return RET_CODE_OK;
}

// Hands back the answer with its two head bytes, the register words behind them turned into
// low-byte-first order. A short answer is not an error here, so callers must go by length, which
// is 0 after a failure; an answer larger than the buffer is cut to fit.
int32_t TDataProcessing::ReadInputAnswer(uint16_t address, uint16_t count, std::span<uint8_t> out,
                                         int32_t& length) {
  length = 0;
  std::array<uint16_t, 2> fields{address, count};
  Decoder->SwapBytes(fields);
  std::array<uint8_t, 5> request{kReadInputRegisters};
  PutLe<uint16_t>(request, 1, fields[0]);
  PutLe<uint16_t>(request, 3, fields[1]);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t got = 0;
  const int32_t rc = Decoder->SendRequest(request, answer, got);
  if (rc != RET_CODE_OK) {
    Log("ReadInputRegisters", "Ошибка в ответе на запрос READ_INPUT_REGISTERS NKan=%d",
        static_cast<int>(NKan));
    return rc;
  }
  got = std::clamp<int32_t>(got, 0, static_cast<int32_t>(answer.size()));
  // The register words from byte 2 on, as many as the answer holds, into host order.
  std::array<uint16_t, kMaxAnswerSize / 2> words{};
  // Whole words only: an answer of 7 bytes gives (7 - 2) / 2 = 2 words, and the odd last byte is
  // copied unchanged. Fewer than two data bytes give none.
  const size_t n = got > 2 ? static_cast<size_t>(got - 2) / 2 : 0;
  for (size_t i = 0; i < n; ++i) words[i] = GetLe<uint16_t>(answer, 2 + 2 * i);
  Decoder->SwapBytes(std::span<uint16_t>(words.data(), n));
  for (size_t i = 0; i < n; ++i) PutLe<uint16_t>(answer, 2 + 2 * i, words[i]);
  const size_t copied = std::min(static_cast<size_t>(got), out.size());
  std::copy_n(answer.begin(), copied, out.begin());
  length = static_cast<int32_t>(copied);
  return RET_CODE_OK;
}

// Two separate requests, the clock first, so the time stamp is taken just before the values. The
// ticks are written only when both succeeded.
int32_t TDataProcessing::ReadClockAndValues(std::span<uint16_t> words, uint32_t& ticks) {
  std::array<uint16_t, 2> clock{};
  int32_t rc =
      ReadRegisters(kReadHoldingRegisters, Decoder->GetHoldingRegisterAddress(kHoldingClock), 2, clock);
  if (rc != RET_CODE_OK) {
    Log("ReadComplex", "Ошибка в ответе на запрос READ_HOLDING_REGISTERS NKan=%d", static_cast<int>(NKan));
    return rc;
  }
  rc = ReadRegisters(kReadInputRegisters, Decoder->GetInputRegisterAddress(kInputValues),
                     static_cast<uint16_t>(words.size()), words);
  if (rc != RET_CODE_OK) {
    Log("ReadComplex", "Ошибка в ответе на запрос READ_INPUT_REGISTERS NKan=%d", static_cast<int>(NKan));
    return rc;
  }
  // The low word comes first: words 2 and 1 give 2 + 65536 = 65538 ticks.
  ticks = clock[0] | (static_cast<uint32_t>(clock[1]) << 16);
  return RET_CODE_OK;
}

// Reads the layout that both ReadComplex methods write: clock at 0, four bytes skipped, the
// components from byte 8, then temperature, speed and power. With one component those three lie at
// 12, 16 and 20, with six at 32, 36 and 40. Data that is too short leaves the record and the flags
// unchanged.
void TDataProcessing::FillComplexRecord(std::span<const uint8_t> complex, size_t size, size_t components,
                                        DecoderDataRecord& record) {
  if (complex.size() < size) return;
  const double time = StreamCountToSeconds(GetLe<uint32_t>(complex, 0));
  Decoder->CurrentTime = time;
  // A record with values shows that a transducer is there, so the flag is cleared without waiting
  // for an on message.
  Params->DatchikOff = 0;
  record = DecoderDataRecord{};
  record.Time = time;
  for (size_t i = 0; i < components; ++i) record.Values[i] = GetFloat(complex, 8 + 4 * i);
  const size_t after = 8 + 4 * components;
  record.Values[DecoderDataRecord::kTemperature] = GetFloat(complex, after);
  record.Values[DecoderDataRecord::kSpeed] = GetFloat(complex, after + 4);
  record.Values[DecoderDataRecord::kPower] = GetFloat(complex, after + 8);
}

// Expects record_ to carry this same time and moves the time on for the next sample. With a period
// of 0.001 s, three samples from 10.000 go out at 10.000, 10.001 and 10.002; afterwards
// lastSampleTime_ is 10.002 and CurrentTime 10.003.
void TDataProcessing::HandOutRecord(double& time) {
  // Copied beforehand because the listeners receive a pointer to record_ itself; the client gets
  // the values as they were converted.
  const std::array<float, 6> six{record_.Values[0], record_.Values[1], record_.Values[2],
                                 record_.Values[3], record_.Values[4], record_.Values[5]};
  Decoder->NotifyDataListeners(&record_);
  Decoder->SendDataToClient(time, six);
  lastSampleTime_ = time;
  time = NextSampleTime(time);
  Decoder->CurrentTime.store(time, std::memory_order_relaxed);
}

void TDataProcessing::DecoderLost(uint8_t& flag) {
  // The loss is told as such: the first record after it starts the polled values afresh.
  lastSampleTime_ = 0;
  missedPolls_ = 0;
  unansweredPolls_ = 0;
  // An already reported loss ends here, so the message goes out once per disconnection and the
  // caller's flag is cleared on that change alone.
  if (Params->DecoderOff) return;
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Decoder->Stream.ClearServiceInfoFlags();
  Log("ReadRequstedData", "MESSAGE_DECODER_OFF - декодер отключился");
  Decoder->NotifyMessageListeners(Decoder->CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
  flag = 0;
}

// One polling round: 0 asks the caller to go on, 1 says that the thread is to end. A lost decoder
// is not an end; it clears the flag and returns 0. A timeout of the list and one of the complex
// record draw on the same retry count.
int32_t TDataProcessing::ReadRequstedData(uint8_t& flag) {
  StreamDecoderValues& s = Decoder->Stream;
  std::array<uint8_t, kMaxAnswerSize> list{};
  int32_t length = 0;
  int32_t rc = Decoder->GetMessage(list, length);
  length = std::clamp<int32_t>(length, 0, static_cast<int32_t>(list.size()));
  // Byte 0 and an eight-byte clock come before the codes, which take one byte each: 12 bytes carry
  // three codes, at 9, 10 and 11. An empty list of exactly 9 bytes is valid.
  if (rc == RET_CODE_OK && length < 9) {
    Log("ReadRequstedData", "Короткий список сообщений Len=%d NKan=%d", length, static_cast<int>(NKan));
    rc = RET_CODE_DATA_DISTORSION;
  }
  if (rc == RET_CODE_OK) {
    // Of the 64-bit clock the low 32 bits are used, because the conversion takes a 32-bit count.
    const double time = StreamCountToSeconds(static_cast<uint32_t>(GetLe<int64_t>(list, 1)));
    const uint32_t count = static_cast<uint32_t>(length - 9);
    for (uint32_t j = 0; j < count; ++j) {
      const int32_t code = list[9 + j];
      if ((code == MESSAGE_BUFFER_LOSS || code == MESSAGE_BAD_ID) && !s.ServiceInfoRead) continue;
      Log("ReadRequstedData", "KolSob=%u j=%u Получен Message=%u NKan=%u", count, j,
          static_cast<unsigned>(code), NKan);
      switch (code) {
        case MESSAGE_DATCHIK_ON:
          Log("ReadRequstedData", "MESSAGE_DATCHIK_ON - датчик подключился");
          if (Params->DatchikOff) {
            Params->DatchikOff = 0;
            Decoder->NotifyMessageListeners(time, code, 0);
          }
          break;
        case MESSAGE_POLUCHEN_ID:
          if (s.ServiceInfoRead) {
            Log("ReadRequstedData", "ID было обработано ранее");
            break;
          }
          Log("ReadRequstedData", "Подготовка к приему данных");
          // The flag is set and the listeners told only after the preparation has succeeded. After
          // a failure the flag stays 0, so the same code arriving again makes another attempt.
          if (Decoder->PrepareForRead(0) != RET_CODE_OK) {
            Log("ReadRequstedData", "PrepareForRead завершилась с ошибкой");
          } else {
            Log("ReadRequstedData", "PrepareForRead завершилась успешно");
            s.ServiceInfoRead = 1;
            Decoder->NotifyMessageListeners(time, code, 0);
          }
          break;
        case MESSAGE_DATCHIK_OFF:
          Log("ReadRequstedData", "MESSAGE_DATCHIK_OFF - датчик отключился");
          // Set before the listeners are called, so they already see the transducer as off;
          // ProcessMessageList does this in the other order.
          Params->DatchikOff = 1;
          s.ClearServiceInfoFlags();
          Decoder->NotifyMessageListeners(time, code, 0);
          break;
        default:
          Decoder->NotifyMessageListeners(time, code, 0);
          break;
      }
    }
    // Without service information no values are asked for. The last sample is forgotten, so the
    // waiting time is not told as a data gap once values come again.
    if (!s.ServiceInfoRead) {
      lastSampleTime_ = 0;
      missedPolls_ = 0;
      return 0;
    }
  }

  // RET_CODE_NO_DATA means there was no message list to handle, which does not stop the values
  // from being read.
  if (rc == RET_CODE_OK || rc == RET_CODE_NO_DATA) {
    // Sized for the six-component record, the larger one, so either class's ReadComplex finds
    // enough room.
    std::array<uint8_t, kComplexRecord6Size> complex{};
    int32_t complexLength = 0;
    int32_t crc = ReadComplex(complex, complexLength);
    if (crc == RET_CODE_OK) {
      complexLength = std::clamp<int32_t>(complexLength, 0, static_cast<int32_t>(complex.size()));
      FillDataRecord(std::span<const uint8_t>(complex.data(), static_cast<size_t>(complexLength)), record_);
      // Has to come before the record is handed out, so the listeners hear of the gap before the
      // sample that ends it.
      NotePolledRecord(record_.Time);
      // The later calls use this copy, since the data listeners get a pointer to record_ and might
      // alter it.
      const DecoderDataRecord r = record_;
      Decoder->NotifyDataListeners(&record_);
      Decoder->NotifySpeedListeners(r.Time, r.Values[DecoderDataRecord::kSpeed],
                                    r.Values[DecoderDataRecord::kPower]);
      Decoder->NotifyTemperatureListeners(r.Values[DecoderDataRecord::kTemperature]);
      const std::array<float, 6> six{r.Values[0], r.Values[1], r.Values[2],
                                     r.Values[3], r.Values[4], r.Values[5]};
      Decoder->SendDataToClient(r.Time, six);
      Decoder->SendSpeedToClient(0, r.Values[DecoderDataRecord::kSpeed], r.Values[DecoderDataRecord::kPower]);
      Decoder->SendTemperatureToClient(0, r.Values[DecoderDataRecord::kTemperature]);
      return 0;
    }
    if (crc == RET_CODE_INPUT_TIMEOUT) {
      Log("ReadRequstedData", "RET_CODE_INPUT_TIMEOUT - декодер/датчик не ответил");
      // One poll without an answer is a missing sample; the device is gone once the retries are
      // spent.
      if (PollUnanswered()) return 0;
      // With the retries spent, silence is treated just like a device that reports itself off, and
      // the next branch handles both.
      crc = RET_CODE_DECODER_OFF;
    }
    if (crc == RET_CODE_DECODER_OFF) {
      Log("ReadRequstedData", "RET_CODE_DECODER_OFF - декодер отключился");
      DecoderLost(flag);
      return 0;
    }
    if (crc == RET_CODE_END_POTOK) {
      Log("ReadRequstedData", "Поступил сигнал о завершении потока NKan=%d", static_cast<int>(NKan));
      return 1;
    }
    Log("ReadRequstedData", "Сбросить ошибки и повторить NKan=%d", static_cast<int>(NKan));
    PollFailed(crc);
    return 0;
  }

  if (rc == RET_CODE_INPUT_TIMEOUT) {
    Log("ReadRequstedData", "RET_CODE_INPUT_TIMEOUT - декодер не ответил");
    // While retries remain, rc keeps the timeout code, so none of the branches below applies and
    // the round ends with the pause.
    if (!PollUnanswered()) rc = RET_CODE_DECODER_OFF;
  }
  if (rc == RET_CODE_DECODER_OFF) {
    Log("ReadRequstedData", "RET_CODE_DECODER_OFF - декодер отключился");
    DecoderLost(flag);
  } else if (rc == RET_CODE_END_POTOK) {
    Log("ReadRequstedData", "Поступил сигнал о завершении потока NKan=%d", static_cast<int>(NKan));
    return 1;
  } else if (rc != RET_CODE_INPUT_TIMEOUT) {
    Log("ReadRequstedData", "Ошибка вв/вы = повторить RetCode=%d NKan=%d", rc, static_cast<int>(NKan));
    PollFailed(rc);
  }
  // Reached only when the message list itself failed; failures of the complex record have returned
  // above without a pause.
  Decoder->Pause(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().ioErrorPauseMs)));
  return 0;
}

// ---- TComp1_DataProcessing ---------------------------------------------------------------------------

TComp1_DataProcessing::TComp1_DataProcessing(TDecoder* decoder, uint8_t logFlag, uint32_t nKan,
                                             DecoderParams* params)
    : TDataProcessing(decoder, logFlag, nKan, params) {
  className_ = "TComp1_DataProcessing";
}

int32_t TComp1_DataProcessing::ReadDataProcessing(std::span<const uint8_t> message) {
  return DispatchStreamMessage(message, false);
}

// The sample count is the byte after the record number; -1 marks a block too short to hold the
// head.
int32_t TComp1_DataProcessing::GetSampleCount(std::span<const uint8_t> block) {
  return block.size() < kData1Head ? -1 : block[5];
}

int32_t TComp1_DataProcessing::GetSampleSize() {
  return Decoder->Stream.FloatMode ? 4 : 2;
}

// The order counts: scale, filter, correction, factor, sign. A raw 1000 with scale 0.01 is 10, a
// correction of 0.5 makes it 10.5, a factor of 2 gives 21, and inversion -21. Float samples skip
// the scale. The settings come from the members that ProcessDataBlock fills for the block, so it
// must run first.
void TComp1_DataProcessing::ConvertSample(std::span<const uint8_t> raw, DecoderDataRecord& record) {
  float value = floatMode_ ? GetFloat(raw, 0) : static_cast<float>(GetLe<int16_t>(raw, 0)) * koefUmn_;
  if (filter_) value = static_cast<float>(Decoder->SoftFilter.Filter(value));
  if (addCorrection_) value += values_.Popravka[0];
  value *= values_.MultiplierFactors[0];
  if (values_.Inversion) value = -value;
  record.Values[0] = value;
}

int32_t TComp1_DataProcessing::ProcessDataBlock(std::span<const uint8_t> block) {
  int32_t n = 0;
  size_t size = 0;
  double blockTime = 0;
  if (const std::optional<int32_t> done = OpenDataBlock(block, kData1Head, 2, 4, 4, n, size, blockTime)) {
    return *done;
  }
  const StreamDecoderValues& s = Decoder->Stream;

  Params->DatchikOff = 0;
  // The settings are taken once per block, so a change made meanwhile takes effect with the next
  // block and not between two samples.
  values_ = Decoder->GetChannelValues();
  koefUmn_ = s.KoefUmn.load();
  addCorrection_ = Decoder->SoftwareCorrection.load() != 0;
  // An averaging factor of 50 or more turns the software filter off even when it is enabled.
  filter_ = values_.AveragingFactor < 50 && Decoder->UseSoftwareFilter.load() != 0;

  // Convert the block first (the filter is the decoder's and the GUI thread may re-initialise it),
  // then hand it out without that lock held.
  std::array<float, kMaxBlockSamples> converted;
  {
    // Created unlocked and locked only if the filter is used, so blocks without filtering do not
    // wait for the mutex.
    std::unique_lock filterLock(Decoder->FilterMutex(), std::defer_lock);
    if (filter_) filterLock.lock();
    for (int32_t i = 0; i < n; ++i) {
      ConvertSample(block.subspan(kData1Head + static_cast<size_t>(i) * size, size), record_);
      converted[static_cast<size_t>(i)] = record_.Values[0];
    }
  }

  double time = blockTime;
  for (int32_t i = 0; i < n; ++i) {
    const float value = converted[static_cast<size_t>(i)];
    // Conversion used record_ as a scratch area, so it is emptied before each sample is handed
    // out.
    record_ = DecoderDataRecord{};
    record_.Time = time;
    record_.Values[0] = value;
    // The corrected torque is summed up for ProcessSpeed, which works out the power from its mean.
    torqueSum_ += value;
    ++torqueCount_;
    HandOutRecord(time);
  }
  return RET_CODE_OK;
}

void TComp1_DataProcessing::FillDataRecord(std::span<const uint8_t> complex, DecoderDataRecord& record) {
  FillComplexRecord(complex, kComplexRecord1Size, 1, record);
}

// The five words are torque and speed, two words each, and the temperature. In float mode a pair
// is one float with the low word first, otherwise a value and its decimal exponent. The software
// filter and the multiplier factors are not applied to polled values.
int32_t TComp1_DataProcessing::ReadComplex(std::span<uint8_t> out, int32_t& length) {
  length = 0;
  if (out.size() < kComplexRecord1Size) return RET_CODE_DATA_DISTORSION;
  std::array<uint16_t, 5> w{};
  uint32_t ticks = 0;
  if (const int32_t rc = ReadClockAndValues(w, ticks); rc != RET_CODE_OK) return rc;
  float torque;
  float speed;
  if (Decoder->Stream.FloatMode) {
    torque = std::bit_cast<float>(w[0] | (static_cast<uint32_t>(w[1]) << 16));
    speed = std::bit_cast<float>(w[2] | (static_cast<uint32_t>(w[3]) << 16));
  } else {
    // Torque is signed and speed unsigned: words 1250 and -2 give 12.5 N·m, and a speed word above
    // 32767 stays positive.
    torque = static_cast<float>(static_cast<int16_t>(w[0])) * MomentExpFactor(static_cast<int16_t>(w[1]));
    speed = static_cast<float>(w[2]) * MomentExpFactor(static_cast<int16_t>(w[3]));
  }
  const ChannelValues v = Decoder->GetChannelValues();
  // The correction is added before the sign is turned, as in ConvertSample, and the power below is
  // worked out from the result.
  if (Decoder->SoftwareCorrection) torque += v.Popravka[0];
  if (v.Inversion) torque = -torque;
  const float temperature = static_cast<float>(static_cast<int16_t>(w[4]) / 10);
  const float power = static_cast<float>(torque * speed * kPowerFactor);
  PutLe<uint32_t>(out, 0, ticks);
  // These four bytes carry nothing but keep the values at the offsets FillComplexRecord reads.
  PutLe<uint32_t>(out, 4, 0);
  PutFloat(out, 8, torque);
  PutFloat(out, 12, temperature);
  PutFloat(out, 16, speed);
  PutFloat(out, 20, power);
  length = static_cast<int32_t>(kComplexRecord1Size);
  return RET_CODE_OK;
}

int32_t TComp1_DataProcessing::ReadBase(std::span<uint8_t> answer, int32_t& length) {
  return ReadInputAnswer(Decoder->GetHoldingRegisterAddress(kHoldingFirst), 2, answer, length);
}

int32_t TComp1_DataProcessing::ReadSpeed(std::span<uint8_t> answer, int32_t& length) {
  return ReadInputAnswer(Decoder->GetHoldingRegisterAddress(kHoldingSpeed), 2, answer, length);
}

int32_t TComp1_DataProcessing::ReadTemperature(std::span<uint8_t> answer, int32_t& length) {
  return ReadInputAnswer(Decoder->GetHoldingRegisterAddress(kHoldingTemperature), 1, answer, length);
}

// ---- TComp6_DataProcessing ---------------------------------------------------------------------------

TComp6_DataProcessing::TComp6_DataProcessing(TDecoder* decoder, uint8_t logFlag, uint32_t nKan,
                                             DecoderParams* params)
    : TDataProcessing(decoder, logFlag, nKan, params) {
  className_ = "TComp6_DataProcessing";
  expectedRecord_ = -1;  // none expected yet: the first one seen is taken
}

int32_t TComp6_DataProcessing::ReadDataProcessing(std::span<const uint8_t> message) {
  return DispatchStreamMessage(message, true);
}

// From firmware 34 on the head carries the count in byte 7; before that it follows from the
// length. With integer samples of 12 bytes, 120 bytes behind the head make 10, while 125 are no
// whole number and give 0, which is reported as an unusable block and not as a distorted one.
int32_t TComp6_DataProcessing::GetSampleCount(std::span<const uint8_t> block) {
  if (block.size() < kData6Head) return -1;
  if (Decoder->Stream.FirmwareVersion >= 34) return block[7];
  const size_t size = static_cast<size_t>(GetSampleSize());
  const size_t samples = block.size() - kData6Head;
  if (size == 0 || samples % size != 0 || samples / size > kMaxBlockSamples) return 0;
  return static_cast<int32_t>(samples / size);
}

// Six components of 4 or 2 bytes each, the same sizes ProcessDataBlock passes to OpenDataBlock.
int32_t TComp6_DataProcessing::GetSampleSize() {
  return Decoder->Stream.FloatMode ? 24 : 12;
}

// Converts the six components in turn: a raw 500 with multiplier 0.02 is 10, and a correction of
// -0.5 makes it 9.5. The scale applies to integer samples alone.
void TComp6_DataProcessing::ConvertSample(std::span<const uint8_t> raw, DecoderDataRecord& record) {
  for (size_t i = 0; i < 6; ++i) {
    float value =
        floatMode_ ? GetFloat(raw, 4 * i) : static_cast<float>(GetLe<int16_t>(raw, 2 * i)) * multipliers_[i];
    if (addCorrection_) value += values_.Popravka[i];
    if (applyMultiplierFactors_) value *= values_.MultiplierFactors[i];
    record.Values[i] = value;
  }
}

// Each sample is converted and delivered in one pass, since no filter and so no lock is involved.
// The torque sum is left alone because six-component speed messages bring their own power.
int32_t TComp6_DataProcessing::ProcessDataBlock(std::span<const uint8_t> block) {
  int32_t n = 0;
  size_t size = 0;
  double blockTime = 0;
  if (const std::optional<int32_t> done = OpenDataBlock(block, kData6Head, 12, 24, 6, n, size, blockTime)) {
    return *done;
  }
  const StreamDecoderValues& s = Decoder->Stream;

  Params->DatchikOff = 0;
  values_ = Decoder->GetChannelValues();
  addCorrection_ = Decoder->SoftwareCorrection.load() != 0;
  // For the two indicator types the factors are left out of the conversion.
  applyMultiplierFactors_ =
      Params->DecoderType != kTypeIndicatorS73Can && Params->DecoderType != kTypeIndicatorS73Usb;
  for (size_t i = 0; i < 6; ++i) multipliers_[i] = s.Multipliers[i].load();

  double time = blockTime;
  for (int32_t i = 0; i < n; ++i) {
    record_ = DecoderDataRecord{};
    record_.Time = time;
    ConvertSample(block.subspan(kData6Head + static_cast<size_t>(i) * size, size), record_);
    HandOutRecord(time);
  }
  return RET_CODE_OK;
}

void TComp6_DataProcessing::FillDataRecord(std::span<const uint8_t> complex, DecoderDataRecord& record) {
  FillComplexRecord(complex, kComplexRecord6Size, 6, record);
}

// One request fetches all 15 words, and the register table says where in them each value lies. The
// result has the layout FillComplexRecord expects for six components.
int32_t TComp6_DataProcessing::ReadComplex(std::span<uint8_t> out, int32_t& length) {
  length = 0;
  if (out.size() < kComplexRecord6Size) return RET_CODE_DATA_DISTORSION;
  constexpr uint16_t kWords = 15;
  std::array<uint16_t, kWords> w{};
  uint32_t ticks = 0;
  if (const int32_t rc = ReadClockAndValues(w, ticks); rc != RET_CODE_OK) return rc;
  // Word positions within the answer, from the decoder's input-register table: the six values,
  // their exponents, speed, its exponent, temperature.
  const size_t values = Decoder->GetInputRegisterAddress(kInputValues);
  const size_t exponents = Decoder->GetInputRegisterAddress(kInputExponents);
  const size_t speedAt = Decoder->GetInputRegisterAddress(kInputSpeedWord);
  const size_t speedExpAt = Decoder->GetInputRegisterAddress(kInputSpeedExpWord);
  const size_t temperatureAt = Decoder->GetInputRegisterAddress(kInputTemperatureWord);
  // Checked before any word is used, so a table that points outside the answer ends in an error
  // and not in a read past the array. The six values may start at word 9 at the latest, as 9 + 6 =
  // 15.
  if (values + 6 > kWords || exponents + 6 > kWords || speedAt >= kWords || speedExpAt >= kWords ||
      temperatureAt >= kWords) {
    Log("ReadComplex", "Неверная таблица регистров NKan=%d", static_cast<int>(NKan));
    return RET_CODE_DATA_DISTORSION;
  }
  const ChannelValues v = Decoder->GetChannelValues();
  const bool addCorrection = Decoder->SoftwareCorrection.load() != 0;
  PutLe<uint32_t>(out, 0, ticks);
  PutLe<uint32_t>(out, 4, 0);
  for (size_t i = 0; i < 6; ++i) {
    // Every component has its own exponent word: a value of -250 with exponent -1 becomes -25.
    float value = static_cast<float>(static_cast<int16_t>(w[values + i])) *
                  MomentExpFactor(static_cast<int16_t>(w[exponents + i]));
    if (addCorrection) value += v.Popravka[i];
    if (v.Inversion) value = -value;
    PutFloat(out, 8 + 4 * i, value);
  }
  const float speed = static_cast<float>(w[speedAt]) * MomentExpFactor(static_cast<int16_t>(w[speedExpAt]));
  PutFloat(out, 32, static_cast<float>(static_cast<int16_t>(w[temperatureAt]) / 10));
  PutFloat(out, 36, speed);
  PutFloat(out, 40, 0.0f);  // no torque of its own: the six-component record carries no power
  length = static_cast<int32_t>(kComplexRecord6Size);
  return RET_CODE_OK;
}
