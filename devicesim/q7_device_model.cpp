/*
 * Plays a measuring device in memory: it answers request PDUs from its registers, coils, service
 * information and files, and makes the data blocks of its stream. HandlePdu records a request,
 * applies a fault if one is set and otherwise lets AnswerLocked read or change the state.
 * ProduceStream must be called again and again; it works out from the time since the stream began
 * which blocks are due. One mutex guards the state: methods ending in Locked expect it held, and
 * the two observers are called after it is released.
 */
#include "devicesim/q7_device_model.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include "decoders/data_processing.h"
#include "foundation/byte_image.h"

namespace devicesim {

namespace {

constexpr uint8_t kException = 0x80;
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalAddress = 2;
constexpr uint8_t kIllegalValue = 3;
constexpr uint8_t kBusy = 6;

constexpr uint16_t kHoldingStatus = 0;
constexpr uint16_t kHoldingAveraging = 1;
constexpr uint16_t kInputMomentExp = 1;
constexpr uint16_t kInputMomentExps6 = 6;
constexpr uint16_t kInputSpeed6 = 12;
constexpr size_t kMaxQueuedMessages = 10;
constexpr uint16_t kMaxReadCount = 60;

constexpr int64_t kNsPerTick = 16'000;  // 62,500 ticks per second

std::vector<uint8_t> ExceptionAnswer(uint8_t function, uint8_t code) {
  return {static_cast<uint8_t>(function | kException), code};
}

}  // namespace

ServiceInfoBytes Q7DeviceModel::DefaultServiceInfo() {
  ServiceInfoBytes info{};
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(0x10 + i);
  info[0] = 0x12;
  info[1] = 0x34;
  info[2] = 0x56;
  info[3] = 150;  // 25 degrees
  return info;
}

ServiceInfoBytes Q7DeviceModel::SixComponentServiceInfo(int version) {
  ServiceInfoBytes info{};
  const ServiceInfoLayout layout = version == 1 ? ServiceInfoLayout::MultiV1 : ServiceInfoLayout::MultiV2;
  // Bytes past the layout's meaningful length stay zero.
  for (size_t i = 0; i < MeaningfulLength(layout); ++i) info[i] = static_cast<uint8_t>(0x20 + i);
  info[3] = 100;
  info[StatusByteOffset(layout)] = version == 1 ? 140 : 160;
  return info;
}

Q7DeviceModel::Config Q7DeviceModel::SixComponent(int serviceInfoVersion, bool bigEndianWords) {
  Config c;
  c.layout = Layout::SixComponent;
  c.bigEndianWords = bigEndianWords;
  c.sixComponents = true;
  // 41 samples of 0.4 ms make a block every 16.4 ms at averaging factor 1.
  c.samplesPerBlock = 41;
  c.baseSampleNs = 400'000;
  c.serviceInfo = SixComponentServiceInfo(serviceInfoVersion);
  return c;
}

Q7DeviceModel::Config Q7DeviceModel::D31() {
  Config c;
  // The block shrinks as the averaging factor grows: 240 samples at factor 1, 120 at 2, 60 at 4
  // (SamplesPerBlockLocked).
  c.samplesPerFactor = 240;
  return c;
}

// A sine of 10 s and amplitude 1000, shifted by 60 degrees per component, plus a step of 0 to 7
// that changes with the sample. At 2.5 s, sample 9, component 0 this gives 1000 + 1 = 1001. The
// result stays within -1000 to 1007, so it fits int16.
int16_t Q7DeviceModel::MovingValue(double seconds, uint64_t sampleIndex, int component) {
  const double phase = 2 * std::numbers::pi * seconds / 10.0 + component * std::numbers::pi / 3.0;
  return static_cast<int16_t>(std::lround(1000.0 * std::sin(phase)) + static_cast<long>(sampleIndex % 8));
}

// Swings between 1400 and 1600 in 10 s; 1600 at 2.5 s.
uint16_t Q7DeviceModel::MovingSpeed(double seconds) {
  return static_cast<uint16_t>(std::lround(1500.0 + 100.0 * std::sin(2 * std::numbers::pi * seconds / 10.0)));
}

Q7DeviceModel::Config Q7DeviceModel::S66WG() {
  Config c = SixComponent(1, false);
  c.layout = Layout::S66WG;
  c.baseSampleNs = 200'000;
  return c;
}

// The register numbers that depend on the layout. The other methods reach these registers through
// in_, so a new layout needs its numbers here and its clock register in ClockRegisterOf.
Q7DeviceModel::InputMap Q7DeviceModel::InputMapOf(Layout layout) {
  if (layout == Layout::SixComponent) return {15, 16, 27, 32};
  if (layout == Layout::S66WG) return {18, 19, 30, 31};
  return {5, 6, 17, 22};
}

Q7DeviceModel::Q7DeviceModel(Config config)
    : config_(std::move(config)),
      in_(InputMapOf(config_.layout)),
      clockRegister_(ClockRegisterOf(config_.layout)),
      samplesPerBlock_(config_.samplesPerBlock),
      samplesPerFactor_(config_.samplesPerFactor) {
  holding_[kHoldingStatus] = config_.statusWord;
  holding_[kHoldingAveraging] = 1;
  // Exponents are stored as two's complement words: -2 reads as 65534.
  if (config_.layout != Layout::Q7) {
    for (size_t i = 0; i < 6; ++i)
      input_[kInputMomentExps6 + i] = static_cast<uint16_t>(config_.momentExps[i]);
  } else {
    input_[kInputMomentExp] = static_cast<uint16_t>(config_.momentExp);
  }
  // Bit 0x01 is the one SetTransducerOn switches, bit 0x04 the one SetServiceInfoReady switches;
  // both start set.
  input_[in_.state] = 0x01 | 0x04;
  input_[in_.version] = config_.firmwareVersion;
  input_[in_.typeDetail] = config_.typeDetail;
  serviceInfo_ = config_.serviceInfo;
  clockSetNs_ = Now();
}

int64_t Q7DeviceModel::Now() const {
  if (config_.nowNs) return config_.nowNs();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t Q7DeviceModel::ClockAtLocked(int64_t ns) const {
  // A time before the last setting counts as the setting itself, so the clock never reads less
  // than the value it was set to.
  return TicksAtLocked(std::max(ns, clockSetNs_));
}

// Ticks at a time that may lie before the last clock setting, which happens when the clock is set
// while a block is being gathered. 40,000 ns after the setting is 2 ticks; 20,000 ns before it is
// -2, not -1, so that the steps stay even across the setting. The sum wraps at 32 bits, after
// about 19 hours from zero.
uint32_t Q7DeviceModel::TicksAtLocked(int64_t ns) const {
  const int64_t elapsed = ns - clockSetNs_;
  // Whole ticks, rounded down also before the setting.
  const int64_t ticks = elapsed >= 0 ? elapsed / kNsPerTick : -((-elapsed + kNsPerTick - 1) / kNsPerTick);
  return clockBase_ + static_cast<uint32_t>(ticks);
}

int64_t Q7DeviceModel::SamplePeriodNs() const {
  std::lock_guard lock(mutex_);
  return SamplePeriodNsLocked();
}

int64_t Q7DeviceModel::SamplePeriodNsLocked() const {
  // A factor of 0 counts as 1. With a base of 0.4 ms, factor 4 gives a sample every 1.6 ms.
  return config_.baseSampleNs * std::max<int64_t>(holding_[kHoldingAveraging], 1);
}

uint32_t Q7DeviceModel::SamplesPerBlockLocked() const {
  // Bit 3 of the status word selects float samples.
  const bool floatMode = (holding_[kHoldingStatus] & 0x0008) != 0;
  // Float samples take twice the room of int16 ones: half as many fit a block.
  const uint32_t whole = samplesPerFactor_ != 0
                             ? samplesPerFactor_ / std::max<uint32_t>(holding_[kHoldingAveraging], 1)
                             : samplesPerBlock_;
  const uint32_t perBlock = floatMode ? whole / 2 : whole;
  // With 240 samples per factor, factor 4 in float mode gives 240 / 4 / 2 = 30. Factor 300 would
  // give 0; the lower limit makes it 1, which also keeps NextBlockDueNs and ProduceStream from
  // dividing by zero. The upper limit keeps the count within one byte.
  return std::clamp<uint32_t>(perBlock, 1, 255);
}

// Swapping twice gives the value back, so the same step serves reading and writing. 0x0102 goes
// out as 02 01, or as 01 02 with bigEndianWords.
uint16_t Q7DeviceModel::ToWire(uint16_t v) const {
  return config_.bigEndianWords ? byte_image::ByteSwap16(v) : v;
}

// The caller has checked that two bytes are there at offset.
uint16_t Q7DeviceModel::WordAt(std::span<const uint8_t> pdu, size_t offset) const {
  return ToWire(byte_image::GetLe<uint16_t>(pdu, offset));
}

void Q7DeviceModel::PutWord(std::vector<uint8_t>& out, uint16_t v) const {
  byte_image::AppendLe<uint16_t>(out, ToWire(v));
}

// The length of the request that starts at b, so that a reader of a byte stream knows where it
// ends: 0 means that more bytes are needed to tell, -1 that the function is unknown. The result
// may be larger than what b holds so far. A function 16 request for two registers has byte count 4
// and is 10 bytes long.
int32_t Q7DeviceModel::RequestPduLength(std::span<const uint8_t> b) {
  if (b.empty()) return 0;
  switch (b[0]) {
    case 3:
    case 4:
    case 5:
    case 6:
      return 5;
    case 15:
    case 16:
      return b.size() < 6 ? 0 : 6 + b[5];
    case 17:
    case 101:
      return 1;
    case 20:
    case 21:
      return b.size() < 2 ? 0 : 2 + b[1];
    case 65:
      return 61;
    default:
      return -1;
  }
}

// Picks the fault for a request; a running spell goes before the lasting rules in faults_. The
// spell's time starts with the first request of its function, not with SetSpell: for a length of
// 500 ms and a first request at 1000 ms, one at 1499 ms still gets the fault and one at 1500 ms
// ends the spell. That request then falls through to faults_, so a lasting rule for the same
// function still applies to it.
std::optional<Q7DeviceModel::FaultRule> Q7DeviceModel::RuleLocked(uint8_t function, bool& answeredAgain) {
  answeredAgain = false;
  if (spell_ && spell_->function == function && !spell_->over) {
    const int64_t now = Now();
    if (spell_->beganNs < 0) spell_->beganNs = now;
    if (now - spell_->beganNs < spell_->lengthNs) return spell_->rule;
    spell_->over = true;
    answeredAgain = true;
  }
  const auto rule = faults_.find(function);
  if (rule == faults_.end()) return std::nullopt;
  return rule->second;
}

std::vector<uint8_t> Q7DeviceModel::HandlePdu(std::span<const uint8_t> pdu) {
  std::vector<uint8_t> answer;
  std::function<void()> tell;
  {
    std::lock_guard lock(mutex_);
    // Recorded before anything can refuse it, so faulted and even empty requests show in Requests.
    requests_.emplace_back(pdu.begin(), pdu.end());
    if (pdu.empty()) return {};
    bool answeredAgain = false;
    const std::optional<FaultRule> rule = RuleLocked(pdu[0], answeredAgain);
    // Taken out of the member, so that it is told once; a later spell needs a new observer.
    if (answeredAgain) tell = std::exchange(answeredAgain_, nullptr);
    switch (rule ? rule->fault : Fault::None) {
      // With no answer or an exception the request has no effect on the state, as AnswerLocked is
      // not run.
      case Fault::NoAnswer:
        break;
      case Fault::Exception:
        answer = ExceptionAnswer(pdu[0], rule->value);
        break;
      case Fault::Short:
        // The request is carried out in full and just its answer is cut: value 2 leaves the first
        // two bytes, a value beyond the length leaves it whole.
        answer = AnswerLocked(pdu);
        answer.resize(std::min<size_t>(answer.size(), rule->value));
        break;
      case Fault::None:
        answer = AnswerLocked(pdu);
        break;
    }
  }
  // Called after the lock is released, so the observer may call the model.
  if (tell) tell();
  return answer;
}

// Answers functions 3 and 4. Stored values come first and are then overlaid by what the model
// works out: moving values and the message list for inputs, the running clock for holding
// registers.
std::vector<uint8_t> Q7DeviceModel::ReadRegistersLocked(std::span<const uint8_t> pdu, bool input) {
  const uint8_t function = pdu[0];
  if (pdu.size() < 5) return ExceptionAnswer(function, kIllegalValue);
  const uint16_t address = WordAt(pdu, 1);
  const uint16_t count = WordAt(pdu, 3);
  const size_t size = input ? kInputCount : kHoldingCount;
  // At most 60 registers, so the byte count of the answer, 120 at most, fits its byte.
  if (count == 0 || count > kMaxReadCount) return ExceptionAnswer(function, kIllegalValue);
  if (static_cast<size_t>(address) + count > size) return ExceptionAnswer(function, kIllegalAddress);
  // The time is read once, so that both halves of the clock belong to the same tick. A clock of
  // 0x00012345 reads as 0x2345 and then 0x0001.
  const int64_t now = Now();
  const uint32_t clock = ClockAtLocked(now);
  std::array<std::optional<uint16_t>, kInputCount> moving{};
  if (input && config_.movingValues) moving = MovingInputsLocked(now);
  std::vector<uint8_t> answer = {function, static_cast<uint8_t>(2 * count)};
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t reg = static_cast<uint16_t>(address + i);
    uint16_t v = 0;
    if (input) {
      v = input_[reg];
      if (moving[reg]) v = *moving[reg];
      // This register gives the number of waiting messages and the ten after it their codes, 0
      // past the last. A read that covers the number empties the list afterwards; one that covers
      // codes alone leaves it.
      if (reg == in_.messages) {
        v = static_cast<uint16_t>(messages_.size());
      } else if (reg > in_.messages && reg <= in_.messages + kMaxQueuedMessages) {
        const size_t at = reg - in_.messages - 1u;
        v = at < messages_.size() ? static_cast<uint16_t>(messages_[at]) : 0;
      }
    } else {
      v = holding_[reg];
      if (reg == clockRegister_) v = static_cast<uint16_t>(clock);
      if (reg == clockRegister_ + 1) v = static_cast<uint16_t>(clock >> 16);
    }
    PutWord(answer, v);
  }
  // Reading the list takes the messages.
  if (input && address <= in_.messages && address + count > in_.messages) messages_.clear();
  return answer;
}

// Carries out a request that no fault stopped. Each case checks the request before it changes
// anything, so a refused request leaves the state as it was. The caller has made sure that pdu is
// not empty.
std::vector<uint8_t> Q7DeviceModel::AnswerLocked(std::span<const uint8_t> pdu) {
  const uint8_t function = pdu[0];
  switch (function) {
    case 3:
      return ReadRegistersLocked(pdu, false);
    case 4:
      return ReadRegistersLocked(pdu, true);
    case 5: {
      if (pdu.size() < 5) return ExceptionAnswer(function, kIllegalValue);
      const uint16_t coil = WordAt(pdu, 1);
      const uint16_t value = WordAt(pdu, 3);
      if (coil >= kCoilCount) return ExceptionAnswer(function, kIllegalAddress);
      // 0xFF00 switches the coil on and 0 switches it off; nothing else is accepted.
      if (value != 0xFF00 && value != 0x0000) return ExceptionAnswer(function, kIllegalValue);
      coils_[coil] = value == 0xFF00;
      // Coils 0 and 1 take part in starting the stream, so it starts or stops with this request.
      UpdateStreamLocked();
      return {pdu.begin(), pdu.begin() + 5};
    }
    case 6: {
      if (pdu.size() < 5) return ExceptionAnswer(function, kIllegalValue);
      const uint16_t address = WordAt(pdu, 1);
      if (address >= kHoldingCount) return ExceptionAnswer(function, kIllegalAddress);
      // A change of the status word reaches the stream when ProduceStream next runs, as that looks
      // at the conditions first.
      holding_[address] = WordAt(pdu, 3);
      // Puts a pinned averaging factor back over what was just written; the answer still echoes
      // the value sent.
      KeepPinnedFactorLocked();
      return {pdu.begin(), pdu.begin() + 5};
    }
    case 16: {
      if (pdu.size() < 6) return ExceptionAnswer(function, kIllegalValue);
      const uint16_t address = WordAt(pdu, 1);
      const uint16_t count = WordAt(pdu, 3);
      const size_t bytes = pdu[5];
      // Two registers need byte count 4 and ten bytes in all.
      if (count == 0 || bytes != 2u * count || pdu.size() < 6 + bytes)
        return ExceptionAnswer(function, kIllegalValue);
      if (static_cast<size_t>(address) + count > kHoldingCount)
        return ExceptionAnswer(function, kIllegalAddress);
      const int64_t now = Now();
      for (uint16_t i = 0; i < count; ++i) holding_[address + i] = WordAt(pdu, 6 + 2u * i);
      KeepPinnedFactorLocked();
      // Writing either half sets the clock. The half not covered comes from the value last written
      // to its register, not from the running clock, which is not stored there.
      if (address <= clockRegister_ + 1 && address + count > clockRegister_) {
        // The clock runs on from the value written.
        clockBase_ = holding_[clockRegister_] | (static_cast<uint32_t>(holding_[clockRegister_ + 1]) << 16);
        clockSetNs_ = now;
      }
      std::vector<uint8_t> answer = {function};
      PutWord(answer, address);
      PutWord(answer, count);
      return answer;
    }
    case 17: {
      // Busy until the information is ready and the transducer is on.
      if (!serviceInfoReady_ || !(input_[in_.state] & 0x01)) return ExceptionAnswer(function, kBusy);
      std::vector<uint8_t> answer(1 + serviceInfo_.size());
      answer[0] = function;
      std::copy(serviceInfo_.begin(), serviceInfo_.end(), answer.begin() + 1);
      return answer;
    }
    case 20: {
      if (pdu.size() < 9) return ExceptionAnswer(function, kIllegalValue);
      const auto file = files_.find(pdu[3]);
      if (file == files_.end()) return ExceptionAnswer(function, kIllegalAddress);
      // The file is returned from its start up to kMaxFileBytes; the record and length in the
      // request are not looked at.
      const size_t n = std::min(file->second.size(), kMaxFileBytes);
      std::vector<uint8_t> answer(4 + n);
      answer[0] = function;
      // Counts the bytes after it: the length byte, the 6 and the data. The next byte counts the 6
      // and the data. Four bytes of data give 6, 5, 6 and then the data.
      answer[1] = static_cast<uint8_t>(n + 2);
      answer[2] = static_cast<uint8_t>(n + 1);
      answer[3] = 6;
      std::copy_n(file->second.begin(), n, answer.begin() + 4);
      return answer;
    }
    case 21: {
      // [21][byte count][reference 6][file][record][length in registers][2 x length bytes]; the
      // record is kept (WrittenFileRecord) and is what READ_FILE_RECORD of the file returns.
      if (pdu.size() < 15) return ExceptionAnswer(function, kIllegalValue);
      const uint16_t file = WordAt(pdu, 3);
      const uint16_t record = WordAt(pdu, 5);
      const size_t bytes = 2u * WordAt(pdu, 7);
      // The byte count covers the seven bytes of the reference and the data: three registers give
      // 7 + 6 = 13, in a request of 15 bytes.
      if (bytes == 0 || pdu.size() < 9 + bytes || pdu[1] != 7 + bytes)
        return ExceptionAnswer(function, kIllegalValue);
      // The file's contents are replaced by this record, under the low byte of the file number,
      // while written_ keeps each pair of file and record apart.
      files_[static_cast<uint8_t>(file)].assign(
          pdu.begin() + 9, pdu.begin() + 9 + static_cast<ptrdiff_t>(std::min(bytes, kMaxFileBytes)));
      written_[{file, record}].assign(pdu.begin() + 9, pdu.begin() + 9 + static_cast<ptrdiff_t>(bytes));
      return {pdu.begin(), pdu.begin() + 9 + static_cast<ptrdiff_t>(bytes)};
    }
    case 65: {
      if (pdu.size() < 1 + kServiceInfoSize) return ExceptionAnswer(function, kIllegalValue);
      std::copy_n(pdu.begin() + 1, kServiceInfoSize, serviceInfo_.begin());
      // The filter may change what is kept. It runs with the lock held, so it must not call the
      // model.
      if (writeFilter_) writeFilter_(serviceInfo_);
      return {function};
    }
    case 101:
      // The stream stops with the coils; the registers keep their values.
      coils_.fill(false);
      UpdateStreamLocked();
      return {function};
    default:
      return ExceptionAnswer(function, kIllegalFunction);
  }
}

// The stream needs coil 1, a measurement started by coil 0 or by bit 0 of the status word, and the
// transducer on.
bool Q7DeviceModel::StreamWantedLocked() const {
  const bool measuring = coils_[0] || (holding_[kHoldingStatus] & 0x0001);
  return coils_[1] && measuring && (input_[in_.state] & 0x01);
}

void Q7DeviceModel::UpdateStreamLocked() {
  const bool wanted = StreamWantedLocked();
  // Acts on a change alone; otherwise each call would restart the run and the blocks due would
  // never come.
  if (wanted == streaming_) return;
  streaming_ = wanted;
  if (wanted) {
    streamStartNs_ = Now();
    // Samples count from the new start. sampleIndex_ and recordNumber_ run on from the run before.
    runSamples_ = 0;
  }
}

// The time at which the next whole block is complete, 0 while there is no stream. With 41 samples
// of 0.4 ms per block and 82 made, the third block is due 123 x 0.4 = 49.2 ms after the start.
int64_t Q7DeviceModel::NextBlockDueNs() const {
  std::lock_guard lock(mutex_);
  if (!streaming_) return 0;
  const uint64_t perBlock = SamplesPerBlockLocked();
  return streamStartNs_ +
         static_cast<int64_t>((runSamples_ / perBlock + 1) * perBlock) * SamplePeriodNsLocked();
}

// Makes the blocks that have come due since the last call. Their number follows from the time
// since the start, not from how often this is called, so a late call catches up. With 41 samples
// of 0.4 ms per block and one block made, a call 50 ms after the start finds 125 samples due: 125
// / 41 = 3 whole blocks, less 1, so 2 are made.
std::vector<std::vector<uint8_t>> Q7DeviceModel::ProduceStream() {
  std::vector<std::vector<uint8_t>> out;
  std::vector<std::pair<uint32_t, int64_t>> made;
  std::function<void(uint32_t, int64_t)> observer;
  {
    std::lock_guard lock(mutex_);
    UpdateStreamLocked();
    if (!streaming_) return out;
    const bool floatMode = (holding_[kHoldingStatus] & 0x0008) != 0;
    const uint32_t perBlock = SamplesPerBlockLocked();
    const int64_t now = Now();
    const int64_t samplePeriodNs = SamplePeriodNsLocked();
    const uint64_t due =
        now > streamStartNs_ ? static_cast<uint64_t>((now - streamStartNs_) / samplePeriodNs) : 0;
    uint64_t blocks = due / perBlock - runSamples_ / perBlock;
    // A larger averaging factor set during a run lengthens the sample period, so fewer samples are
    // due than were already made. The unsigned difference above would then wrap to a huge number;
    // nothing is made until the time has caught up.
    if (due / perBlock < runSamples_ / perBlock) blocks = 0;
    if (blocks > config_.maxBlocksPerCall) {
      // The device's buffer overflowed: the oldest blocks are lost.
      const uint64_t lost = blocks - config_.maxBlocksPerCall;
      // The counters move on as if the lost blocks had been made, so that the reader sees a gap in
      // the record numbers and in the time. With 8 blocks due and a limit of 5, the record number
      // skips 3.
      runSamples_ += lost * perBlock;
      sampleIndex_ += lost * perBlock;
      recordNumber_ = static_cast<uint8_t>(recordNumber_ + lost);
      blocks = config_.maxBlocksPerCall;
    }
    for (uint64_t b = 0; b < blocks; ++b) {
      // A block carries the time of its first sample by the sample schedule, not the time of this
      // call. That may lie before the last clock setting, hence TicksAtLocked and not
      // ClockAtLocked.
      const uint32_t ticks =
          TicksAtLocked(streamStartNs_ + static_cast<int64_t>(runSamples_) * samplePeriodNs);
      // One byte: 0 follows 255.
      const uint8_t record = recordNumber_++;
      if (config_.sixComponents) {
        if (floatMode) {
          std::vector<std::array<float, 6>> samples(perBlock);
          for (uint32_t i = 0; i < perBlock; ++i) {
            for (int c = 0; c < 6; ++c)
              samples[i][static_cast<size_t>(c)] = config_.sample(sampleIndex_ + i, c);
          }
          out.push_back(DataMessage6Float(ticks, record, samples));
        } else {
          std::vector<std::array<int16_t, 6>> samples(perBlock);
          for (uint32_t i = 0; i < perBlock; ++i) {
            for (int c = 0; c < 6; ++c)
              samples[i][static_cast<size_t>(c)] = config_.sample(sampleIndex_ + i, c);
          }
          out.push_back(DataMessage6(ticks, record, samples));
        }
        // Firmware before version 34 leaves the count byte of its six-component blocks unset.
        if (config_.firmwareVersion < 34) out.back()[kStreamMessageHead + 7] = 0;
      } else if (floatMode) {
        std::vector<float> samples(perBlock);
        for (uint32_t i = 0; i < perBlock; ++i) samples[i] = config_.sample(sampleIndex_ + i, 0);
        out.push_back(DataMessage1Float(ticks, record, samples));
      } else {
        std::vector<int16_t> samples(perBlock);
        for (uint32_t i = 0; i < perBlock; ++i) samples[i] = config_.sample(sampleIndex_ + i, 0);
        out.push_back(DataMessage1(ticks, record, samples));
      }
      // runSamples_ places the next block in time within this run; sampleIndex_ picks the sample
      // values and is not reset by a new start.
      runSamples_ += perBlock;
      sampleIndex_ += perBlock;
      ++blocksMade_;
      made.emplace_back(ticks, now);
      // Sent after the block with the same ticks; 0 means that none are sent. The count runs on
      // across stream starts.
      if (config_.auxEveryBlocks != 0 && blocksMade_ % config_.auxEveryBlocks == 0) {
        // One component: the speed without power (the decoder works it out); six: with it.
        out.push_back(config_.sixComponents ? SpeedMessage(ticks, 1500.0f, 0.0f)
                                            : SpeedMessageShort(ticks, 1500.0f));
        out.push_back(TemperatureMessage(ticks, 25.0f));
      }
    }
    // Copied under the lock and called after it, so that the observer may call the model. It hears
    // of the blocks before the caller has them.
    observer = observer_;
  }
  if (observer) {
    for (const auto& [ticks, ns] : made) observer(ticks, ns);
  }
  return out;
}

void Q7DeviceModel::SetFault(uint8_t function, Fault fault, uint8_t value) {
  std::lock_guard lock(mutex_);
  faults_[function] = FaultRule{fault, value};
}

// Ends a spell as well, after which SpellBegun and AnsweredAgain are both false.
void Q7DeviceModel::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  spell_.reset();
}

void Q7DeviceModel::SetSpell(uint8_t function, Fault fault, uint8_t value, int64_t lengthNs) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier spell. The -1 says that no request has met it yet.
  spell_ = Spell{function, FaultRule{fault, value}, lengthNs, -1, false};
}

void Q7DeviceModel::SetAnsweredAgainObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  answeredAgain_ = std::move(observer);
}

bool Q7DeviceModel::SpellBegun() const {
  std::lock_guard lock(mutex_);
  return spell_ && spell_->beganNs >= 0;
}

// Turns true with the first request after the spell's time, not by the passing of time alone.
bool Q7DeviceModel::AnsweredAgain() const {
  std::lock_guard lock(mutex_);
  return spell_ && spell_->over;
}

void Q7DeviceModel::SetTransducerOn(bool on) {
  std::lock_guard lock(mutex_);
  input_[in_.state] = static_cast<uint16_t>(on ? (input_[in_.state] | 0x01) : (input_[in_.state] & ~0x01));
  // Switching off ends a running stream at once; switching on starts one if the coils and the
  // status word still ask for it.
  UpdateStreamLocked();
}

void Q7DeviceModel::SetServiceInfoReady(bool ready) {
  std::lock_guard lock(mutex_);
  serviceInfoReady_ = ready;
  // The flag and the register bit are changed together, so that what a client reads agrees with
  // whether function 17 answers.
  input_[in_.state] = static_cast<uint16_t>(ready ? (input_[in_.state] | 0x04) : (input_[in_.state] & ~0x04));
}

void Q7DeviceModel::SetServiceInfo(const ServiceInfoBytes& info) {
  std::lock_guard lock(mutex_);
  serviceInfo_ = info;
}

void Q7DeviceModel::SetCoil(uint16_t coil, bool on) {
  std::lock_guard lock(mutex_);
  if (coil < kCoilCount) coils_[coil] = on;
  UpdateStreamLocked();
}

void Q7DeviceModel::PushMessage(int16_t code) {
  std::lock_guard lock(mutex_);
  // When ten are waiting, the new message is dropped and the old ones stay.
  if (messages_.size() < kMaxQueuedMessages) messages_.push_back(code);
}

// Writes past the pinned factor, which is put back with the next register write request. The
// running clock does not change.
void Q7DeviceModel::SetHoldingRegister(uint16_t address, uint16_t value) {
  std::lock_guard lock(mutex_);
  if (address < kHoldingCount) holding_[address] = value;
  UpdateStreamLocked();
}

void Q7DeviceModel::SetInputRegister(uint16_t address, uint16_t value) {
  std::lock_guard lock(mutex_);
  // A change of the state register here reaches the stream with the next ProduceStream.
  if (address < kInputCount) input_[address] = value;
}

void Q7DeviceModel::SetServiceInfoWriteFilter(std::function<void(ServiceInfoBytes&)> filter) {
  std::lock_guard lock(mutex_);
  writeFilter_ = std::move(filter);
}

std::vector<uint8_t> Q7DeviceModel::WrittenFileRecord(uint16_t file, uint16_t record) const {
  std::lock_guard lock(mutex_);
  const auto it = written_.find({file, record});
  return it == written_.end() ? std::vector<uint8_t>{} : it->second;
}

void Q7DeviceModel::SetFile(uint8_t file, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The same limit as for an answer to function 20.
  if (bytes.size() > kMaxFileBytes) bytes.resize(kMaxFileBytes);
  files_[file] = std::move(bytes);
}

void Q7DeviceModel::SetBlockObserver(std::function<void(uint32_t, int64_t)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void Q7DeviceModel::KeepPinnedFactorLocked() {
  // 0 means not pinned.
  if (pinnedFactor_ != 0) holding_[kHoldingAveraging] = pinnedFactor_;
}

// Holds the averaging factor at this value against write requests; 0 lets them through again, and
// the register keeps its last value until one comes.
void Q7DeviceModel::PinAveragingFactor(uint16_t factor) {
  std::lock_guard lock(mutex_);
  pinnedFactor_ = factor;
  KeepPinnedFactorLocked();
}

void Q7DeviceModel::SetSamplesPerBlock(uint32_t samples) {
  std::lock_guard lock(mutex_);
  samplesPerBlock_ = samples;
  // Cleared because a samples-per-factor value would otherwise go before the fixed size.
  samplesPerFactor_ = 0;
}

void Q7DeviceModel::SetSamplesPerFactor(uint32_t perFactor) {
  std::lock_guard lock(mutex_);
  // 0 goes back to the fixed size in samplesPerBlock_.
  samplesPerFactor_ = perFactor;
}

uint32_t Q7DeviceModel::SamplesPerBlock() const {
  std::lock_guard lock(mutex_);
  return SamplesPerBlockLocked();
}

// The inputs that move with time; those left empty keep their stored value in ReadRegistersLocked.
// The S66WG layout has none.
std::array<std::optional<uint16_t>, Q7DeviceModel::kInputCount> Q7DeviceModel::MovingInputsLocked(
    int64_t ns) const {
  std::array<std::optional<uint16_t>, kInputCount> out{};
  // The model's clock in seconds (it runs from the last setting) and the running sample count.
  const double seconds =
      static_cast<double>(ClockAtLocked(ns)) / static_cast<double>(1'000'000'000 / kNsPerTick);
  const uint64_t sample = ns > 0 ? static_cast<uint64_t>(ns / SamplePeriodNsLocked()) : 0;
  if (config_.layout == Layout::Q7) {
    const int16_t torque = MovingValue(seconds, sample, 0);
    const uint16_t speed = MovingSpeed(seconds);
    // A speed of 1500 is 0x44BB8000 as a float, so input 2 gets 0x8000 and input 3 gets 0x44BB.
    if ((holding_[kHoldingStatus] & 0x0008) != 0) {
      // Float mode: the torque (in its unit, as int16 x 10^MomentExp would give it) in inputs 0..1
      // and the speed in 2..3, low word first.
      const auto t = std::bit_cast<uint32_t>(static_cast<float>(torque * std::pow(10.0, config_.momentExp)));
      const auto v = std::bit_cast<uint32_t>(static_cast<float>(speed));
      out[0] = static_cast<uint16_t>(t);
      out[1] = static_cast<uint16_t>(t >> 16);
      out[2] = static_cast<uint16_t>(v);
      out[3] = static_cast<uint16_t>(v >> 16);
    } else {
      // Inputs 1 and 3 are left empty here, so they read as stored.
      out[0] = static_cast<uint16_t>(torque);
      out[2] = speed;
    }
  } else if (config_.layout == Layout::SixComponent) {
    for (size_t c = 0; c < 6; ++c)
      out[c] = static_cast<uint16_t>(MovingValue(seconds, sample, static_cast<int>(c)));
    out[kInputSpeed6] = MovingSpeed(seconds);
  }
  return out;
}

// The stored word, 0 past the end. For the clock registers that is the value last written;
// ClockTicks gives the running clock.
uint16_t Q7DeviceModel::HoldingRegister(uint16_t address) const {
  std::lock_guard lock(mutex_);
  return address < kHoldingCount ? holding_[address] : 0;
}

// The stored word, without the moving values or the message list that a client's read would show.
uint16_t Q7DeviceModel::InputRegister(uint16_t address) const {
  std::lock_guard lock(mutex_);
  return address < kInputCount ? input_[address] : 0;
}

bool Q7DeviceModel::Coil(uint16_t coil) const {
  std::lock_guard lock(mutex_);
  return coil < kCoilCount && coils_[coil];
}

bool Q7DeviceModel::Streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

uint32_t Q7DeviceModel::ClockTicks() const {
  std::lock_guard lock(mutex_);
  return ClockAtLocked(Now());
}

ServiceInfoBytes Q7DeviceModel::ServiceInfo() const {
  std::lock_guard lock(mutex_);
  return serviceInfo_;
}

std::vector<std::vector<uint8_t>> Q7DeviceModel::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Q7DeviceModel::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

size_t Q7DeviceModel::RequestCount(uint8_t function) const {
  std::lock_guard lock(mutex_);
  // Counts requests that met a fault as well; empty ones belong to no function.
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const auto& r) { return !r.empty() && r[0] == function; }));
}

uint64_t Q7DeviceModel::BlocksMade() const {
  std::lock_guard lock(mutex_);
  // Blocks lost to an overflow are not counted.
  return blocksMade_;
}

uint64_t Q7DeviceModel::SamplesMade() const {
  std::lock_guard lock(mutex_);
  // Includes the samples of lost blocks, so it can exceed what the blocks made contain.
  return sampleIndex_;
}

}  // namespace devicesim
