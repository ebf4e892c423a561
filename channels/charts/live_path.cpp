/*
 * Turns decoded transducer records into the data a live window draws and records, and holds the
 * small rules for showing them. Display and speed records are thinned, packed as bytes into a
 * TLongQueue, and taken out again in blocks with the same layout. RecordingGate compares start
 * numbers held in atomics, so samples are timed from the new start only after the device has
 * answered it. The rest is stateless text, scale and gap rules, an angle unwrapper that remembers
 * the last angle, and an alarm tracker that keeps one bit per tested quantity.
 */
#include "channels/charts/live_path.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"

namespace livepath {

// ---- Records ------------------------------------------------------------------------------------------

void EncodeDisplayRecord(const DisplayRecord& r, uint8_t* out) {
  // Little-endian layout without padding: time in bytes 0 to 7, then value i at 8 + 4 * i, so
  // values[3] starts at byte 20. The decoder mirrors these offsets, so both must change together,
  // and out must hold DisplayRecord::kSize bytes.
  byte_image::PutLe<double>(out, r.time);
  for (size_t i = 0; i < r.values.size(); ++i) byte_image::PutLe<float>(out + 8 + 4 * i, r.values[i]);
}

DisplayRecord DecodeDisplayRecord(const uint8_t* in) {
  DisplayRecord r;
  r.time = byte_image::GetF64(in);
  for (size_t i = 0; i < r.values.size(); ++i) r.values[i] = byte_image::GetF32(in + 8 + 4 * i);
  return r;
}

void EncodeSpeedRecord(const SpeedRecord& r, uint8_t* out) {
  byte_image::PutLe<double>(out, r.time);
  byte_image::PutLe<float>(out + 8, r.speed);
  byte_image::PutLe<float>(out + 12, r.power);
}

SpeedRecord DecodeSpeedRecord(const uint8_t* in) {
  return {byte_image::GetF64(in), byte_image::GetF32(in + 8), byte_image::GetF32(in + 12)};
}

bool PutDisplayRecord(TLongQueue& queue, const DisplayRecord& r) {
  uint8_t bytes[DisplayRecord::kSize];
  EncodeDisplayRecord(r, bytes);
  return queue.Put(bytes, DisplayRecord::kSize) == 0;
}

bool PutSpeedRecord(TLongQueue& queue, const SpeedRecord& r) {
  uint8_t bytes[SpeedRecord::kSize];
  EncodeSpeedRecord(r, bytes);
  return queue.Put(bytes, SpeedRecord::kSize) == 0;
}

namespace {

// Empties the queue into one vector per stored block, keeping the block boundaries and the order.
// TryGet returning 0 means that a block was delivered into bytes.
template <typename Record, typename Decode>
std::vector<std::vector<Record>> TakeBlocks(TLongQueue& queue, size_t size, Decode decode) {
  std::vector<std::vector<Record>> blocks;
  LongRecord bytes;
  // What is queued now (and the open block): a producer that keeps putting cannot hold the
  // caller here.
  for (int32_t left = queue.Count() + 1; left > 0 && queue.TryGet(bytes) == 0; --left) {
    std::vector<Record> block;
    block.reserve(bytes.size() / size);
    // Stops at the last whole record: a block holding two records and a few more bytes yields two,
    // and the tail is not decoded.
    for (size_t at = 0; at + size <= bytes.size(); at += size) block.push_back(decode(bytes.data() + at));
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace

std::vector<std::vector<DisplayRecord>> TakeDisplayBlocks(TLongQueue& queue) {
  return TakeBlocks<DisplayRecord>(queue, DisplayRecord::kSize, DecodeDisplayRecord);
}

std::vector<std::vector<SpeedRecord>> TakeSpeedBlocks(TLongQueue& queue) {
  return TakeBlocks<SpeedRecord>(queue, SpeedRecord::kSize, DecodeSpeedRecord);
}

// ---- Sizes ------------------------------------------------------------------------------------------------

int32_t ThinningStep(uint32_t averagingFactor) {
  // Zero counts as no averaging. The integer division gives 100 for factor 1 and 33 for factor 3;
  // above 100 it would give 0, which the lower bound lifts to 1 so that the step can serve as a
  // divisor.
  const uint32_t factor = averagingFactor == 0 ? 1 : averagingFactor;
  return std::max<int32_t>(1, static_cast<int32_t>(100 / factor));
}

int32_t DisplayRecordsPerBlock(int32_t intervObnovMs, int32_t step) {
  // Multiplies before dividing to keep short intervals from rounding away: 500 ms with step 100
  // gives 5000 / 100 = 50 records. The result is at least 1.
  return std::max<int32_t>(1, intervObnovMs * 10 / std::max<int32_t>(1, step));
}

int32_t DisplayBacklogBlocks(int32_t recordsPerBlock, double recordsPerSecond) {
  // The block count that covers kBacklogSeconds of records, rounded up. It is capped at a million
  // before the cast, because converting a double beyond the int32_t range is undefined, and is
  // never below 4.
  const double blocks = std::ceil(kBacklogSeconds * recordsPerSecond / std::max<int32_t>(1, recordsPerBlock));
  return std::max<int32_t>(4, static_cast<int32_t>(std::min(blocks, 1e6)));
}

// ---- Thinning ---------------------------------------------------------------------------------------------

FeedResult MultiThinning::Feed(const DecoderDataRecord& record, double deferredTime, bool dataGap) {
  // Records before deferredTime and records in a gap return before the sums are touched, so a mean
  // holds accepted records only and a gap does not discard what was already summed.
  FeedResult result;
  if (record.Time < deferredTime) return result;
  if (dataGap) {
    result.outcome = Outcome::InGap;
    return result;
  }
  result.t = record.Time - deferredTime;
  for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += record.Values[i];
  ++count_;
  // Zero means that no record has been seen since Reset. A time running backwards also sets a new
  // reference, otherwise no display record would come until the clock had caught up. The record is
  // already in the sums, so it counts in the next mean.
  if (lastDisplayTime_ == 0 || record.Time < lastDisplayTime_) {
    lastDisplayTime_ = record.Time;
    result.outcome = Outcome::First;
    return result;
  }
  result.outcome = Outcome::Accepted;
  if (record.Time - lastDisplayTime_ >= kDisplayInterval) {
    lastDisplayTime_ = record.Time;
    DisplayRecord d;
    d.time = result.t;
    for (size_t i = 0; i < sums_.size(); ++i) d.values[i] = static_cast<float>(sums_[i] / count_);
    // Values 6 to 9 are taken from the latest record instead of being averaged. count_ is at least
    // 1 in the division above because this record has been counted.
    for (size_t i = 6; i < 10; ++i) d.values[i] = record.Values[i];
    result.display = d;
    sums_.fill(0);
    count_ = 0;
  }
  return result;
}

void MultiThinning::Reset() {
  lastDisplayTime_ = 0;
  sums_.fill(0);
  count_ = 0;
}

FeedResult SingleThinning::Feed(const DecoderDataRecord& record, double deferredTime, bool dataGap,
                                bool fixingExtremums, float latestSpeed, float latestPower) {
  FeedResult result;
  if (record.Time < deferredTime) {
    // The reference follows the skipped records, so the first averaged display record comes about
    // one display interval after the deferred time, not at once.
    lastDisplayTime_ = record.Time;
    return result;
  }
  if (dataGap) {
    result.outcome = Outcome::InGap;
    return result;
  }
  result.t = record.Time - deferredTime;
  result.outcome = Outcome::Accepted;
  DisplayRecord d;
  d.time = result.t;
  // Speed and power come from the caller's latest readings, and the temperature from this record;
  // none of the three is averaged.
  d.values[1] = latestSpeed;
  d.values[2] = latestPower;
  d.values[3] = record.Values[DecoderDataRecord::kTemperature];
  // Averaging would flatten short peaks, so in this mode each accepted record goes to the display
  // with its own value, and the sum and the interval reference stay unchanged.
  if (fixingExtremums) {
    d.values[0] = record.Values[0];
    result.display = d;
    return result;
  }
  sum_ += record.Values[0];
  ++count_;
  if (record.Time - lastDisplayTime_ >= kDisplayInterval) {
    lastDisplayTime_ = record.Time;
    d.values[0] = static_cast<float>(sum_ / count_);
    result.display = d;
    sum_ = 0;
    count_ = 0;
  }
  return result;
}

void SingleThinning::Reset() {
  lastDisplayTime_ = 0;
  sum_ = 0;
  count_ = 0;
}

SpeedThinning::Result SpeedThinning::Feed(double time, float speed, float power, double deferredTime,
                                          bool dataGap) {
  Result result;
  if (time < deferredTime) return result;
  if (dataGap) {
    result.outcome = Outcome::InGap;
    return result;
  }
  result.outcome = Outcome::Accepted;
  speedSum_ += speed;
  powerSum_ += power;
  ++count_;
  if (hasPrevious_ && time - previousTime_ >= kDisplayInterval)
    result.record = SpeedRecord{time - deferredTime, speed, power};
  hasPrevious_ = true;
  previousTime_ = time;
  return result;
}

// Assigning a fresh object also clears hasPrevious_, so the first record after a reset is not
// compared with a time from before it.
void SpeedThinning::Reset() {
  *this = SpeedThinning{};
}

void FillSampleValues(const DecoderDataRecord& record, int32_t components, bool extraQuantity,
                      std::array<float, 8>& out) {
  out.fill(0);
  // The measured components take at most slots 0 to 5, since 6 and 7 are kept for speed and power.
  // Slots not filled stay 0, whatever out held before.
  const int32_t n = std::clamp<int32_t>(components, 0, 6);
  for (int32_t i = 0; i < n; ++i) out[size_t(i)] = record.Values[i];
  if (extraQuantity) {
    out[6] = record.Values[DecoderDataRecord::kSpeed];
    out[7] = record.Values[DecoderDataRecord::kPower];
  }
}

SampleRecord MakeSample(const DecoderDataRecord& record, double sampleTime, int32_t components,
                        bool extraQuantity) {
  std::array<float, 8> values{};
  FillSampleValues(record, components, extraQuantity, values);
  SampleRecord sample;
  sample.Time = sampleTime;
  for (int j = 0; j < 8; ++j) sample.SetValue(j, values[size_t(j)]);
  return sample;
}

void RecordingGate::Start(double startTime, bool recording) {
  // recording_ is stored last and SampleTime loads it first: a thread that sees recording switched
  // on by this call also sees the new start time and the cleared pause.
  start_.store(startTime);
  paused_.store(false);
  recording_.store(recording);
}

// Reports the device's answer to the start with this token's number. A failure marks the start as
// ready too, so waiting for the answer ends either way.
void RecordingGate::DeviceToken::DeviceReady(int32_t code) const {
  if (code != 0) {
    // The code first: whoever sees the number sees its code.
    shared_->failure.store(code);
    uint64_t seen = shared_->failed.load();
    while (seen < number_ && !shared_->failed.compare_exchange_weak(seen, number_)) {
    }
  }
  // Raises ready to number_ but never lowers it: a failed exchange reloads seen, and the loop ends
  // once an equal or later number is there. A late answer to start 2 thus leaves a ready value of
  // 3 alone.
  uint64_t seen = shared_->ready.load();
  while (seen < number_ && !shared_->ready.compare_exchange_weak(seen, number_)) {
  }
}

// With no device to answer, the awaited start is marked both ready and started, so DataArrived
// does not report a first arrival for it.
void RecordingGate::NoDevice() {
  const uint64_t number = awaited_.load();
  DeviceToken(shared_, number).DeviceReady();
  uint64_t seen = started_.load();
  while (seen < number && !started_.compare_exchange_weak(seen, number)) {
  }
}

bool RecordingGate::DataArrived() {
  const uint64_t awaited = awaited_.load();
  uint64_t seen = started_.load();
  if (seen >= awaited) return false;                       // started (the usual case: one load)
  if (shared_->ready.load() < awaited) return false;       // on the old clock: not yet
  // When several threads bring data at once, the exchange succeeds for one of them, so true is
  // returned once per start. The strong form is used because there is no loop to repeat a spurious
  // failure.
  return started_.compare_exchange_strong(seen, awaited);  // the first data of this start
}

int32_t RecordingGate::DeviceStartFailure() const {
  const uint64_t awaited = awaited_.load();
  // A failure counts only while its start is still awaited: once data has arrived, or when the
  // last failure belongs to an earlier start, the answer is 0.
  if (started_.load() >= awaited || shared_->failed.load() < awaited) return 0;
  return shared_->failure.load();
}

// Converts a device time to time since the start, or gives nothing while the sample must not be
// recorded. With a start at 12.5, t = 13.0 gives 0.5 and t = 12.0 gives nothing.
std::optional<double> RecordingGate::SampleTime(double t) const {
  if (!recording_.load() || paused_.load()) return std::nullopt;
  if (shared_->ready.load() < awaited_.load()) return std::nullopt;  // the start's request is on its way
  const double start = start_.load();
  if (t < start) return std::nullopt;
  return t - start;
}

void DisplayBacklog::Put(TLongQueue& queue, const DisplayRecord& r, int32_t recordsPerBlock, const char* tag,
                         int32_t channel) {
  const int32_t limit = limit_.load(std::memory_order_relaxed);
  const int32_t blocks = queue.Count();
  if (blocks >= limit) {
    // The GUI thread is seconds behind: the oldest display blocks go (never the recording).
    queue.Clear();
    // Counts the dropped records as full blocks of recordsPerBlock, multiplied in 64 bits. The
    // incoming record is still queued below, so the display goes on with the newest data.
    dropped_.fetch_add(int64_t(blocks) * recordsPerBlock, std::memory_order_relaxed);
    if (!logged_)
      DbgPrintf(1, tag, "Окно не успевает: отброшено записей отображения %d NKan=%d",
                blocks * recordsPerBlock, channel);
    logged_ = true;
  } else if (blocks < limit / 2) {
    logged_ = false;
  }
  PutDisplayRecord(queue, r);
}

// ---- Gaps ---------------------------------------------------------------------------------------------

double GapStep(double recordPeriod, double refreshSeconds) {
  // A period that is not finite or not positive counts as 0, leaving the other terms to decide.
  // The largest term wins, so neither slow records nor slow refreshes look like a gap; a refresh
  // of 0.5 s alone demands 1.5 s.
  const double record = std::isfinite(recordPeriod) && recordPeriod > 0 ? recordPeriod : 0.0;
  const double refresh = std::isfinite(refreshSeconds) && refreshSeconds > 0 ? refreshSeconds : 0.0;
  return std::max({kMinGapStep, 10 * std::max(record, kDisplayInterval), 3 * refresh});
}

// ---- Texts and rules
// ------------------------------------------------------------------------------------------

float ShownSpeed(float averageSpeed) {
  // Small readings are shown as standstill: 3.9 becomes 0, while 4.0 is kept.
  return averageSpeed < 4.0f ? 0.0f : averageSpeed;
}

std::string SpeedText(float averageSpeed) {
  const float v = ShownSpeed(averageSpeed);
  char text[48];
  // One decimal below 1000 and none from there on: 12.34 gives 12.3 and 1234.6 gives 1235. The
  // text goes through ShownSpeed first, so 3.2 reads 0.0.
  std::snprintf(text, sizeof text, v < 1000.0f ? "%0.1f" : "%0.0f", static_cast<double>(v));
  return text;
}

std::string BatteryText(float value) {
  char text[48];
  std::snprintf(text, sizeof text, "%0.0f%%", static_cast<double>(std::min(value, 100.0f)));
  return text;
}

// Returns the points to draw for one new angle: one normally, three when the angle crossed the
// 0/360 border. A step of more than 180 degrees is taken as a crossing. From 350 to 10 the curve
// runs up to 360, drops to 0 at the same time, and goes on to 10, so no line slants across the
// whole plot.
std::vector<AnglePoint> AngleWrap::Next(double time, float angle) {
  std::vector<AnglePoint> points;
  if (!first_) {
    if (angle - previous_ > 180.0f) {
      points.push_back({time - kJumpLead, 0.0f});
      points.push_back({time - kJumpLead, 360.0f});
    } else if (previous_ - angle > 180.0f) {
      points.push_back({time - kJumpLead, 360.0f});
      points.push_back({time - kJumpLead, 0.0f});
    }
  }
  first_ = false;
  previous_ = angle;
  points.push_back({time, angle});
  return points;
}

namespace {
constexpr std::array<float, 4> kThresholds{1000.0f, 100.0f, 10.0f, 1.0f};
constexpr std::array<float, 4> kSecondThresholds{3000.0f, 300.0f, 30.0f, 3.0f};

// The first i with m >= kThresholds[i], 4 when m < 1.
int32_t ThresholdIndex(float m) {
  for (int32_t i = 0; i < 4; ++i)
    if (m >= kThresholds[size_t(i)]) return i;
  return 4;
}
}  // namespace

// Returns the number of decimals as a negative number, chosen by the larger magnitude: 0 from 1000
// up, -1 for 250, -2 for 25, -3 for 2.5 and -4 below 1. Two zeros give 0.
int32_t LiveDecimals(float a, float b) {
  const float m = std::max(std::fabs(a), std::fabs(b));
  if (m == 0.0f) return 0;
  return -ThresholdIndex(m);
}

int32_t SingleDecimals(float a, float b) {
  const float m = std::max(std::fabs(a), std::fabs(b));
  if (m == 0.0f) return 0;
  const int32_t i = ThresholdIndex(m);
  // One decimal more than LiveDecimals in the lower part of each decade, up to and including 3
  // times its start: 250 gives -2, but 500 gives -1. Testing i < 4 first keeps values below 1 from
  // indexing past the table.
  return i < 4 && m <= kSecondThresholds[size_t(i)] ? -i - 1 : -i;
}

std::optional<float> TemperatureFromByte(uint8_t b) {
  if (b == 0) return std::nullopt;
  // Half a degree per step with an offset of -50: 140 gives 20, and 20 gives exactly -40, which is
  // kept. Byte 19 gives -40.5 and counts as no reading, like 0.
  const float t = static_cast<float>(b) * 0.5f - 50.0f;
  if (t < -40.0f) return std::nullopt;
  return t;
}

// ---- Alarm
// --------------------------------------------------------------------------------------------------

namespace {
// Shared by all users of the alarm line and null until set. The atomic protects the pointer, not
// the object behind it, which is not deleted here.
std::atomic<platform::ModemLines*> gAlarmLines{nullptr};
}

void SetAlarmPortLines(platform::ModemLines* lines) {
  gAlarmLines.store(lines);
}

platform::ModemLines* AlarmPortLines() {
  return gAlarmLines.load();
}

// Records whether one quantity is outside its limit and acts on changes only. DTR follows this
// bit's own change, while the sound follows the whole set: with bits 0, bit 2 going outside starts
// it, bit 0 joining does not start it again, and it stops when the second of them clears.
bool AlarmTracker::Update(int bit, bool outside, bool alarmLine, bool estZvuk, platform::ModemLines* lines,
                          IAlarmSound* sound) {
  const uint32_t mask = 1u << bit;
  const bool wasSet = (bits_ & mask) != 0;
  if (outside) {
    if (alarmLine && !wasSet && lines != nullptr) lines->SetDtr(true);
    // Must run before the bit is set below, since bits_ == 0 is what tells that this is the first
    // alarm.
    if (bits_ == 0 && estZvuk && sound != nullptr) sound->Start();
    bits_ |= mask;
  } else {
    if (alarmLine && wasSet && lines != nullptr) lines->SetDtr(false);
    bits_ &= ~mask;
    // Only when this test cleared the last bit: the sound is shared by every window.
    if (wasSet && bits_ == 0 && estZvuk && sound != nullptr) sound->Stop();
  }
  return outside;
}

bool AlarmTracker::TestComponent(int component, float rounded, float limit, bool alarmLine, bool estZvuk,
                                 platform::ModemLines* lines, IAlarmSound* sound) {
  // The limit applies to both signs, and a value equal to it is still inside: with limit 5, both 5
  // and -5 raise no alarm.
  const bool outside = rounded > limit || rounded < -limit;
  return Update(component, outside, alarmLine, estZvuk, lines, sound);
}

bool AlarmTracker::TestSpeed(float shownSpeed, float upperLimit, bool estZvuk, IAlarmSound* sound) {
  // With kNoSpeedLimit the speed counts as inside, so removing the limit also clears a speed alarm
  // already set. Update gets no modem lines here, so speed acts on the sound alone.
  const bool outside = upperLimit != kNoSpeedLimit && shownSpeed > upperLimit;
  return Update(kSpeedBit, outside, false, estZvuk, nullptr, sound);
}

void AlarmTracker::Clear(IAlarmSound* sound) {
  bits_ = 0;
  if (sound != nullptr) sound->Stop();
}

}  // namespace livepath
