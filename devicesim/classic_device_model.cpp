/*
 * Simulates a classic decoder unit in memory: Handle turns one request into an answer, while three
 * generators produce D11 frames, D14 blocks and D24 records. Handle logs the request, applies the
 * silence and one-shot failure switches, then answers from state the setters change under lock_
 * (silence is an atomic of its own). The generators keep separate atomic positions, so a later
 * call continues the stream where the previous one ended. Sample values and marks follow from the
 * sample number and the configuration, so a receiver can work out what it should have got.
 */
#include "devicesim/classic_device_model.h"

#include <algorithm>
#include <chrono>

#include "decoders/classic/d14_stream.h"
#include "decoders/classic/d24_stream.h"
#include "decoders/decoder_codes.h"
#include "foundation/byte_image.h"

namespace devicesim {

namespace {

constexpr size_t kMaxFrameMessages = 50;  // what one RS-485 frame carries

void AppendFloat(std::vector<uint8_t>& out, float v) {
  byte_image::AppendLe(out, v);
}

}  // namespace

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Bytes not assigned here stay 0 through the value initialisation. A configured serviceInfo
// replaces the whole array and is not merged with these defaults.
ServiceInfoBytes ClassicDeviceModel::DefaultServiceInfo() {
  ServiceInfoBytes info{};
  info[0] = 0x02;
  info[1] = 0x77;
  info[2] = 0x01;
  info[3] = 180;  // 40 degrees
  info[5] = 1;
  info[7] = 100;
  info[8] = 15;
  info[9] = 11;
  info[10] = 9;
  return info;
}

ClassicDeviceModel::ClassicDeviceModel(Config config)
    : config_(config), serviceInfo_(config.serviceInfo.value_or(DefaultServiceInfo())) {
  clockSetUs_ = SteadyMicros();
  // The D14 stream gets its own copy, so SetD14ServiceInfoByte changes the serial channel while
  // GET_ID keeps answering with serviceInfo_.
  d14Info_ = serviceInfo_;
}

void ClassicDeviceModel::SetD14ServiceInfoByte(size_t index, uint8_t value) {
  std::lock_guard lock(lock_);
  if (index < d14Info_.size()) d14Info_[index] = value;
}

void ClassicDeviceModel::JumpD14Time(int64_t ticks) {
  std::lock_guard lock(lock_);
  // Jumps add up: 1,000 followed by -1,000 leaves the block times where they were.
  d14TimeShift_ += ticks;
}

// The caller must hold lock_. The mutex is not recursive, so code already inside Handle has to use
// this and not Ticks(). At 80 ticks a microsecond, a clock set to 500 reads 80,500 after 1,000 us.
uint64_t ClassicDeviceModel::TicksLocked() const {
  if (!config_.clockRuns) return clockTicks_;
  const int64_t elapsedUs = SteadyMicros() - clockSetUs_;
  return clockTicks_ + static_cast<uint64_t>(std::max<int64_t>(elapsedUs, 0)) * 80;
}

uint64_t ClassicDeviceModel::Ticks() const {
  std::lock_guard lock(lock_);
  return TicksLocked();
}

void ClassicDeviceModel::SetClock(uint64_t ticks) {
  std::lock_guard lock(lock_);
  clockTicks_ = ticks;
  clockSetUs_ = SteadyMicros();
}

bool ClassicDeviceModel::Started() const {
  std::lock_guard lock(lock_);
  return started_;
}

void ClassicDeviceModel::SetTransducerOn(bool on) {
  std::lock_guard lock(lock_);
  transducerOn_ = on;
}

void ClassicDeviceModel::QueueMessages(std::span<const uint8_t> codes) {
  std::lock_guard lock(lock_);
  messages_.insert(messages_.end(), codes.begin(), codes.end());
}

void ClassicDeviceModel::FailNext(uint8_t command, uint8_t error) {
  std::lock_guard lock(lock_);
  // One error is kept per command: arming the same command again before it is requested replaces
  // the earlier code.
  failNext_[command] = error;
}

void ClassicDeviceModel::SetSilent(bool silent) {
  silent_ = silent;
}

std::vector<ClassicDeviceModel::Request> ClassicDeviceModel::Requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

size_t ClassicDeviceModel::RequestCount(uint8_t command) const {
  std::lock_guard lock(lock_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const Request& r) { return r.command == command; }));
}

// Empty until the first START_MEASURING; a stop does not clear it, and a later start overwrites
// it.
std::optional<std::vector<uint8_t>> ClassicDeviceModel::LastStartBlock() const {
  std::lock_guard lock(lock_);
  return startBlock_;
}

std::vector<uint8_t> ClassicDeviceModel::TimeHead(uint8_t first) const {
  std::vector<uint8_t> out{first};
  byte_image::AppendLe(out, TicksLocked());
  return out;
}

ClassicDeviceModel::Answer ClassicDeviceModel::Handle(uint8_t command, std::span<const uint8_t> data) {
  std::lock_guard lock(lock_);
  // Logged before the fault switches, so Requests and RequestCount also include requests that were
  // refused or left unanswered.
  requests_.push_back(Request{command, std::vector<uint8_t>(data.begin(), data.end()), SteadyMicros()});
  // Silence is tested before failNext_, so an armed failure is not used up by a silent request and
  // still applies once the unit answers again.
  if (silent_) return Answer{Answer::Kind::Silent, 0, {}};
  if (auto it = failNext_.find(command); it != failNext_.end()) {
    const uint8_t error = it->second;
    failNext_.erase(it);
    return Exception(error);
  }
  const bool d15 = config_.family == Family::D15;
  switch (command) {
    case GET_CURRENT_TIME: {
      std::vector<uint8_t> out;
      byte_image::AppendLe(out, TicksLocked());
      return Answer{Answer::Kind::Data, 0, out};
    }
    case SET_CURRENT_TIME:
      if (data.size() < 8) return Status(1);
      // With a stopped clock the request is acknowledged with status 0 but changes nothing;
      // SetClock still moves the clock in that mode.
      if (config_.clockRuns) {
        clockTicks_ = byte_image::GetLe<uint64_t>(data.data());
        clockSetUs_ = SteadyMicros();
      }
      return Status(0);
    case GET_STATE: {
      std::vector<uint8_t> out = TimeHead(0);
      out.push_back(transducerOn_ ? 1 : 0);  // a 10-byte block: the state is byte 9
      return Answer{Answer::Kind::Data, 0, out};
    }
    case GET_MESSAGE: {
      if (d15) return Exception(1);
      if (messages_.empty()) return Exception(kNoData);
      std::vector<uint8_t> out = TimeHead(0);
      // Messages beyond one frame stay queued in order: 120 of them leave as 50, 50 and 20, and
      // the next request gets kNoData.
      const size_t n = std::min(messages_.size(), kMaxFrameMessages);
      out.insert(out.end(), messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n));
      messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n));
      return Answer{Answer::Kind::Data, 0, out};
    }
    case START_MEASURING:
      startBlock_ = std::vector<uint8_t>(data.begin(), data.end());
      started_ = true;
      if (!d15 && transducerOn_ && config_.reportIdOnStart) messages_.push_back(MESSAGE_POLUCHEN_ID);
      return Status(0);
    case STOP_MEASURING:
      started_ = false;
      return Status(0);
    case SET_DECODER_PARAM:
      return Status(0);
    case GET_ID:
      if (!transducerOn_) return Exception(d15 ? 3 : kNoTransducer);
      return Answer{Answer::Kind::Data, 0, std::vector<uint8_t>(serviceInfo_.begin(), serviceInfo_.end())};
    case READ_VERSION: {
      static constexpr char kVersion[] = "CLASSIC 1.0";
      // The -1 drops the terminating zero, leaving 11 bytes of text.
      return Answer{Answer::Kind::Data, 0, std::vector<uint8_t>(kVersion, kVersion + sizeof kVersion - 1)};
    }
    case READ_COMPLEX: {
      if (!started_) return Exception(d15 ? 6 : kNotStarted);
      if (!transducerOn_) return Exception(d15 ? 3 : kNoTransducer);
      // The number is taken after both refusals, so a refused request leaves no gap in the
      // numbering. Neither start nor stop resets it: if blocks 0 to 4 were read before a stop, the
      // next start continues with 5.
      const uint64_t k = complexIndex_++;
      std::vector<uint8_t> out;
      // The families differ in layout as well as in length: D15 sends four floats in the order
      // base, speed, power, temperature, while D27 puts the 8-byte clock first and the temperature
      // second.
      if (d15) {
        for (float v : {ComplexBase(k), ComplexSpeed(k), ComplexPower(k), ComplexTemperature(k)})
          AppendFloat(out, v);
      } else {
        byte_image::AppendLe(out, TicksLocked());
        for (float v : {ComplexBase(k), ComplexTemperature(k), ComplexSpeed(k), ComplexPower(k)})
          AppendFloat(out, v);
      }
      ++complexServed_;
      return Answer{Answer::Kind::Data, 0, out};
    }
    default:
      if (d15) return Exception(1);
      return Status(101);
  }
}

bool ClassicDeviceModel::D11Mark(uint64_t k) const {
  const uint32_t p = config_.d11MarkPeriod;
  // Rounding up gives an odd period the longer set half. With period 10 and phase 3 the mark rises
  // at k = 7, where (7 + 3) % 10 is 0, stays set through k = 11 and is clear from 12 to 16.
  return p != 0 && ((k + config_.d11MarkPhase) % p) < (p + 1) / 2;
}

std::vector<uint8_t> ClassicDeviceModel::D11Frames(size_t count) {
  std::vector<uint8_t> out;
  out.reserve(count * d11::kFrameSize);
  // The position is read once here and stored after the loop, so calls must come from one thread
  // at a time; overlapping calls would produce the same frames twice.
  uint64_t f = d11Frames_.load();
  for (size_t i = 0; i < count; ++i, ++f) {
    const uint64_t k = 2 * f;
    const d11::Frame frame = d11::EncodeFrame(
        {D11Value(k), D11Mark(k)}, {D11Value(k + 1), D11Mark(k + 1)},
        d11::SerialBitOfBlock(config_.d11Code, config_.d11TemperatureCode, static_cast<size_t>(f)));
    out.insert(out.end(), frame.begin(), frame.end());
  }
  d11Frames_ = f;
  return out;
}

std::vector<uint8_t> ClassicDeviceModel::D14Blocks(size_t count, bool oldForm) {
  const d14::Geometry g = d14::GeometryOf(oldForm);
  const size_t period = kD14SerialZeros + kServiceInfoSize * 8;
  std::vector<uint8_t> out(count * d14::kBlockSize, 0);
  ServiceInfoBytes info{};
  int64_t shift = 0;
  {
    // Both switches are copied once, so the blocks of one call share the same service information
    // and time shift, and lock_ is not held during the encoding.
    std::lock_guard lock(lock_);
    info = d14Info_;
    shift = d14TimeShift_;
  }
  uint64_t b = d14Blocks_.load();
  for (size_t n = 0; n < count; ++n, ++b) {
    uint8_t* block = out.data() + n * d14::kBlockSize;
    for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
      const uint64_t k = b * d14::kSamplesPerBlock + i;
      const size_t bit = static_cast<size_t>(k % period);
      bool serial = false;
      if (bit >= kD14SerialZeros) {
        const size_t j = bit - kD14SerialZeros;
        // The top bit of byte 0 is forced on so that a 1 directly follows the run of zeros and
        // marks where the information begins. Bits go out highest first: with info[0] = 0x02 the
        // byte sent is 0x82, giving 1 at j = 0 and again at j = 6.
        const uint8_t byte = static_cast<uint8_t>(j / 8 == 0 ? info[0] | 0x80 : info[j / 8]);
        serial = ((byte >> (7 - j % 8)) & 1) != 0;
      }
      d14::EncodeSample(D11Value(k), D11Mark(k), serial, std::span<uint8_t, 3>(block + i * g.stride, 3));
    }
    // A negative shift works through unsigned wrap-around: block 3 with a shift of -192,000 gives
    // 576,000 - 192,000 = 384,000. A shift back past tick 0 wraps to a huge count.
    const uint64_t ticks = b * d14::kBlockTicks + static_cast<uint64_t>(shift);
    if (oldForm) {
      // The division drops the remainder, so block 1 of the old form carries 192,000 / 2,461 = 78;
      // the cast then keeps the low 32 bits.
      byte_image::PutLe<uint32_t>(block + g.timeOffset, static_cast<uint32_t>(ticks / g.multiplier));
    } else {
      byte_image::PutLe<uint64_t>(block + g.timeOffset, ticks);
    }
  }
  d14Blocks_ = b;
  return out;
}

// The argument counts data blocks, not records: 16 blocks starting at block 0 return 21 records,
// as 4 speed records and 1 temperature record are added.
std::vector<uint8_t> ClassicDeviceModel::D24Records(size_t dataBlocks) {
  std::vector<uint8_t> out;
  uint64_t b = d24Blocks_.load();
  const auto record = [&](uint8_t kind, uint64_t ticks, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> r(d24::kRecordSize, 0);
    // The length field covers the kind byte, the 8 tick bytes and the content, but not itself: a
    // speed record with two floats states 8 + 9 = 17. The rest of the fixed-size record stays
    // zero, and content must fit behind the 11 header bytes because the copy below has no bound
    // check.
    byte_image::PutLe<uint16_t>(r.data(), static_cast<uint16_t>(content.size() + 9));
    r[2] = kind;
    byte_image::PutLe<uint64_t>(r.data() + 3, ticks);
    std::copy(content.begin(), content.end(), r.begin() + 11);
    out.insert(out.end(), r.begin(), r.end());
  };
  for (size_t n = 0; n < dataBlocks; ++n, ++b) {
    const uint64_t ticks = b * d14::kBlockTicks;
    std::vector<uint8_t> content;
    for (size_t i = 0; i < d24::kSamplesPerBlock; ++i) {
      AppendFloat(content, static_cast<float>(D11Value(b * d24::kSamplesPerBlock + i)));
    }
    content.push_back(static_cast<uint8_t>(b));
    record(d24::kDataRecord, ticks, content);
    // Blocks 3, 7, 11 and so on; the extra record repeats the tick count of its data block. Block
    // 3 is followed by speed 1003 and power 6.
    if (b % 4 == 3) {
      std::vector<uint8_t> speed;
      AppendFloat(speed, 1000.0f + static_cast<float>(b));
      AppendFloat(speed, 2.0f * static_cast<float>(b));
      record(d24::kSpeedRecord, ticks, speed);
    }
    if (b % 16 == 15) {
      std::vector<uint8_t> temperature;
      AppendFloat(temperature, 25.5f);
      record(d24::kTemperatureRecord, ticks, temperature);
    }
  }
  d24Blocks_ = b;
  return out;
}

}  // namespace devicesim
