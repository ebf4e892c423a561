// The live data path of the channel windows, in pieces without Qt shared by the live single- and
// multi-component windows: the display and speed records of their two queues, the thinning of the
// decoder's records into display records on the reading thread, the texts and rounding rules of
// the refresh timer (speed, angle wrap, battery, decimals, temperature) and the alarm test.
//
// Threads: the thinning objects are used by one reading thread only. The queue helpers may be
// called by the reading thread (Put) and the GUI thread (TakeAll) at once; TLongQueue locks.
// AlarmTracker, the texts and the rules run on the GUI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "decoders/decoder_listener.h"
#include "platform/serial.h"

class TLongQueue;

namespace livepath {

// ---- Queue records ---------------------------------------------------------------------------------

// Display record (48 bytes): float64 time (re-based on the common start), ten float32 values.
struct DisplayRecord {
  static constexpr size_t kSize = 48;
  double time = 0;
  std::array<float, 10> values{};
};
// Speed record (16 bytes): float64 time (re-based), float32 speed, float32 power.
struct SpeedRecord {
  static constexpr size_t kSize = 16;
  double time = 0;
  float speed = 0;
  float power = 0;
};

void EncodeDisplayRecord(const DisplayRecord& r, uint8_t* out);  // kSize bytes, little-endian
DisplayRecord DecodeDisplayRecord(const uint8_t* in);
void EncodeSpeedRecord(const SpeedRecord& r, uint8_t* out);
SpeedRecord DecodeSpeedRecord(const uint8_t* in);

// Puts one record into its queue (coalesced into blocks); false when the queue refused it.
bool PutDisplayRecord(TLongQueue& queue, const DisplayRecord& r);
bool PutSpeedRecord(TLongQueue& queue, const SpeedRecord& r);
// Every queued block, including the records not yet closed into a block, without waiting.
// Whole records only; a trailing part of a record (none is ever put) is ignored.
std::vector<std::vector<DisplayRecord>> TakeDisplayBlocks(TLongQueue& queue);
std::vector<std::vector<SpeedRecord>> TakeSpeedBlocks(TLongQueue& queue);

// ---- Queue sizes -----------------------------------------------------------------------------------

// The thinning step 100 / averaging factor, at least 1 (a factor of 0 counts as 1).
int32_t ThinningStep(uint32_t averagingFactor);
// Records of one display block: IntervObnov x 10 / step, at least one.
int32_t DisplayRecordsPerBlock(int32_t intervObnovMs, int32_t step);
inline constexpr int32_t kSingleSpeedQueueBytes = 160;
inline constexpr int32_t kMultiSpeedQueueBytes = 480;
// Queue event numbers: the channel for the display queue, channel + 256 for the speed queue.
inline int32_t SpeedQueueNumber(int32_t channel) {
  return channel + 256;
}

// How many display blocks may wait before the oldest are dropped: the blocks of kBacklogSeconds
// at recordsPerSecond display records per second (at least four blocks).
inline constexpr double kBacklogSeconds = 5.0;
int32_t DisplayBacklogBlocks(int32_t recordsPerBlock, double recordsPerSecond);

// ---- Thinning (reading thread) -------------------------------------------------------------------------

// The display step: one display record per kDisplayInterval seconds of data.
inline constexpr double kDisplayInterval = 0.02;

enum class Outcome {
  BeforeStart,  // before GlobalDeferedTime: dropped
  InGap,        // after a transducer-off or decoder-off message: dropped (and logged by the caller)
  First,        // multi-component: the first record (or time went back): neither shown nor recorded
  Accepted,     // summed or shown, and to be recorded
};

struct FeedResult {
  Outcome outcome = Outcome::BeforeStart;
  double t = 0;                          // time - GlobalDeferedTime
  std::optional<DisplayRecord> display;  // a display record to queue
};

// The multi-component window's step: averages of components 1..6 and values 6..9 of the latest
// record, one display record per 0.02 s.
class MultiThinning {
 public:
  FeedResult Feed(const DecoderDataRecord& record, double deferredTime, bool dataGap);
  void Reset();  // start of measuring: no display record made yet
  double LastDisplayTime() const { return lastDisplayTime_; }

 private:
  double lastDisplayTime_ = 0;
  std::array<double, 6> sums_{};
  int32_t count_ = 0;
};

// The single-component window's step: the average of component 1 (or, with peak fixing, every
// record), the latest speed and power, value 6.
class SingleThinning {
 public:
  FeedResult Feed(const DecoderDataRecord& record, double deferredTime, bool dataGap, bool fixingExtremums,
                  float latestSpeed, float latestPower);
  void Reset();
  double LastDisplayTime() const { return lastDisplayTime_; }

 private:
  double lastDisplayTime_ = 0;
  double sum_ = 0;
  int32_t count_ = 0;
};

// The multi-component window's speed step (PeredatSkorost): speed and power summed; a speed
// record (re-based time, speed, power) when a previous speed time exists and this one is at least
// 0.02 s later (so not back in time); the time is kept as the previous one in every case not
// dropped.
class SpeedThinning {
 public:
  struct Result {
    Outcome outcome = Outcome::BeforeStart;
    std::optional<SpeedRecord> record;
  };
  Result Feed(double time, float speed, float power, double deferredTime, bool dataGap);
  void Reset();
  double SpeedSum() const { return speedSum_; }
  double PowerSum() const { return powerSum_; }
  int32_t Count() const { return count_; }

 private:
  bool hasPrevious_ = false;
  double previousTime_ = 0;
  double speedSum_ = 0;
  double powerSum_ = 0;
  int32_t count_ = 0;
};

// The recorded sample's values: 0..count-1 the components; values 6 and 7 the record's values 7
// and 8 (speed and power or angle) when the transducer has an extra quantity, else 0.
void FillSampleValues(const DecoderDataRecord& record, int32_t components, bool extraQuantity,
                      std::array<float, 8>& out);

// The recorded sample of a record at sampleTime (seconds from the recording's start), with the
// values of FillSampleValues.
SampleRecord MakeSample(const DecoderDataRecord& record, double sampleTime, int32_t components,
                        bool extraQuantity);

// What the reading thread knows of the recording: the GUI thread sets it at the recording's
// start, pause, resume and stop; the reading thread asks it for every accepted record.
//
// It also follows the device's measuring start (AwaitDevice, at the measuring start). The start's
// request goes out on the window's worker; a unit that sets its clock then (the simulated one
// does) sends its samples on the old clock until the request is through, and a recording started
// at once would keep a stretch of them followed by a jump of the clock, so no sample counts before
// the request's work calls the token's DeviceReady. The device has started once its first data
// come after that (DataArrived): a request that came back says nothing of a unit that has hung
// (a current-generation decoder's start does not reach the unit at all), and one that failed
// says the unit did not take it. A recording's start waits for the device's start
// (DeviceStartPending) and names a device that has not started.
class RecordingGate {
 public:
  // What the request's work and the gate share: the work may outlive the window.
  struct StartShared {
    std::atomic<uint64_t> ready{0};   // the number of the latest start whose request came back
    std::atomic<uint64_t> failed{0};  // and of the latest one whose request failed
    std::atomic<int32_t> failure{0};  // that request's completion code
  };
  class DeviceToken {
   public:
    DeviceToken(std::shared_ptr<StartShared> shared, uint64_t number)
        : shared_(std::move(shared)), number_(number) {}
    // Any thread: the start's request came back with its completion code; samples count from
    // here (a non-zero code: the device did not take the start; its samples, if it sends any,
    // count all the same).
    void DeviceReady(int32_t code = 0) const;

   private:
    std::shared_ptr<StartShared> shared_;
    uint64_t number_;
  };
  // GUI thread: the device's start goes out now; until its token's DeviceReady no sample counts,
  // and until its first data after that the device has not started.
  DeviceToken AwaitDevice() { return DeviceToken(shared_, ++awaited_); }
  // GUI thread: a start with no device behind it (no decoder): nothing to wait for.
  void NoDevice();
  // Reading thread, for each record the live path accepts: true for the first one after the
  // start's request came back (the device has started: the caller tells the GUI thread).
  bool DataArrived();
  // Any thread: the device has started (or no start was sent).
  bool DeviceStarted() const { return started_.load() >= awaited_.load(); }
  // Any thread: the start's request failed and the device has not started since: its code, else 0.
  int32_t DeviceStartFailure() const;
  // Any thread: the device has not started, and its start did not fail: it may still come.
  bool DeviceStartPending() const { return !DeviceStarted() && DeviceStartFailure() == 0; }
  // Any thread: the start's request is on its way: the device's samples are still on its old clock.
  bool OnOldClock() const { return shared_->ready.load() < awaited_.load(); }

  // A recording starting at startTime (on the re-based time axis), not paused; recording is
  // false when the window got no recorder.
  void Start(double startTime, bool recording);
  void Pause() { paused_.store(true); }
  bool Paused() const { return paused_.load(); }
  void Resume() { paused_.store(false); }
  void Stop() { recording_.store(false); }
  // The sample time (t - start) of a record at re-based time t; none while nothing records, while
  // the recording is paused, while the device's start request is on its way and before the
  // recording's start.
  std::optional<double> SampleTime(double t) const;

 private:
  std::atomic<bool> recording_{false};
  std::atomic<bool> paused_{false};
  std::atomic<double> start_{0};
  // The number of the latest device start sent, and of the latest one whose first data came.
  std::atomic<uint64_t> awaited_{0};
  std::atomic<uint64_t> started_{0};
  std::shared_ptr<StartShared> shared_ = std::make_shared<StartShared>();
};

// The display queue's cap: when the GUI thread has fallen so far behind that `limit` display
// blocks wait, the reading thread drops them (counted, with one log line per backlog) before it
// puts the next record. The recording never loses a sample for it.
class DisplayBacklog {
 public:
  // GUI thread (the reading thread reads the limit).
  void SetLimit(int32_t blocks) { limit_.store(blocks, std::memory_order_relaxed); }
  // Reading thread: puts r into queue, after dropping the waiting blocks when the limit is
  // reached; tag and channel name the log line.
  void Put(TLongQueue& queue, const DisplayRecord& r, int32_t recordsPerBlock, const char* tag,
           int32_t channel);
  int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> limit_{4};
  std::atomic<int64_t> dropped_{0};
  bool logged_ = false;  // reading thread only
};

// ---- Gaps (GUI thread) ---------------------------------------------------------------------------------

// The step between two shown points beyond which the live charts break their lines: samples are
// missing there (a link lost and back, a server away), the same stretch the recording leaves out
// of its fragments. Ten record periods (`recordPeriod`, seconds; 0 when not known) and three
// refresh intervals (`refreshSeconds`: the multi-component window's speed chart gets a point per
// refresh), at least kMinGapStep; display records come every kDisplayInterval.
inline constexpr double kMinGapStep = 1.0;
double GapStep(double recordPeriod, double refreshSeconds);

// ---- Texts and rules of the refresh timer (GUI thread)
// --------------------------------------------------------

// The shown speed: below 4 it is 0.
float ShownSpeed(float averageSpeed);
// The speed text: below 1000 with one decimal, else without ("0.0" below 4).
std::string SpeedText(float averageSpeed);
// The battery charge of value 9: at most 100, no decimals, "%".
std::string BatteryText(float value);

// The angle of component 8 as drawn: a wrap-around shows as a vertical jump.
struct AnglePoint {
  double time;
  float value;
};
class AngleWrap {
 public:
  static constexpr double kJumpLead = 0.01;  // the jump is drawn this long before the new value
  // The points to draw for one new angle: the jump's two points 0.01 s before it (360 and 0 on a
  // fall of more than 180 degrees, 0 and 360 on a rise), then the value.
  std::vector<AnglePoint> Next(double time, float angle);
  void Reset() { first_ = true; }

 private:
  bool first_ = true;
  float previous_ = 0;
};

// Rounding power of the live windows' value texts: 0 when both are 0, else -i for the first i of
// the thresholds 1000, 100, 10, 1 that max(|a|, |b|) reaches (-4 below 1).
int32_t LiveDecimals(float a, float b);
// The single-component window's rule: as LiveDecimals, one lower still when the magnitude does
// not exceed the second thresholds 3000, 300, 30, 3.
int32_t SingleDecimals(float a, float b);

// The temperature of the service information's temperature byte: none for 0; byte x 0.5 - 50
// degrees, none below -40.
std::optional<float> TemperatureFromByte(uint8_t b);

// ---- Alarm ----------------------------------------------------------------------------------------

// The looped alarm sound, as the tracker sees it.
class IAlarmSound {
 public:
  virtual ~IAlarmSound() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The DTR line of the host's alarm port (null: no port open). The main window sets it when it
// opens the port and clears it before it closes the port. GUI thread.
void SetAlarmPortLines(platform::ModemLines* lines);
platform::ModemLines* AlarmPortLines();

// The alarm state of one window: one bit per component (bits 0..5) and bit 6 for the speed.
class AlarmTracker {
 public:
  static constexpr int kSpeedBit = 6;
  static constexpr float kNoSpeedLimit = 25500.0f;

  // The alarm test of component (0..5): rounded is the value rounded to its decimals. Returns
  // whether the value is outside (the panel is marked). Outside: DTR raised when alarmLine is set
  // and the bit was clear; the sound started when no bit was set and estZvuk is set. Inside: DTR
  // cleared when alarmLine is set and the bit was set; the sound stopped when no bit remains.
  bool TestComponent(int component, float rounded, float limit, bool alarmLine, bool estZvuk,
                     platform::ModemLines* lines, IAlarmSound* sound);
  // The speed test: the shown speed above upperLimit (unless that is 25500). Never touches DTR.
  bool TestSpeed(float shownSpeed, float upperLimit, bool estZvuk, IAlarmSound* sound);
  // ClearData: every bit cleared and the sound stopped.
  void Clear(IAlarmSound* sound);
  uint32_t Bits() const { return bits_; }

 private:
  bool Update(int bit, bool outside, bool alarmLine, bool estZvuk, platform::ModemLines* lines,
              IAlarmSound* sound);
  uint32_t bits_ = 0;
};

}  // namespace livepath
