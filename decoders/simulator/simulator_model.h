// What the two decoder simulators make up about their transducer, as pure functions: the
// identification blocks they report, the amplitudes and nominal speed derived from them, the
// signal formulas of one generated sample, and the simulated clock shared by the requests and the
// generator thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "decoders/classic/classic_scaling.h"
#include "decoders/service_info.h"

namespace simulator {

// ---- Identification ------------------------------------------------------------------------------

// The one-component simulator's 60-byte service information (single-component layout): the
// transducer code from the first three bytes of datchikId (02 77 01 when they are all zero),
// temperature code 180 (40 degrees), one speed mark per revolution, 10,000 rpm, calibrated on
// 15.11.2010, and the text "11111111111111111" from byte 11 on.
ServiceInfoBytes MakeServiceInfo1(std::span<const uint8_t, 7> datchikId);

// The six-component simulator's 32-byte identification (first multi-component layout) in a
// 60-byte block whose bytes 32..59 are zero: the seven bytes of datchikId (E1 E1 E1 D6 D6 D6 01
// when they are all zero), status 180, type index 1, one tooth, 10,000 rpm, 15.11.2010.
inline constexpr size_t kIdentification6Size = 32;
ServiceInfoBytes MakeIdentification6(std::span<const uint8_t, 7> datchikId);

// Serial texts: "%.02x" of bytes 0..2 (one component) and of bytes 0..6 (six components).
std::string SerialText1(const ServiceInfoBytes& info);
std::string SerialText6(const ServiceInfoBytes& info);

// ---- Amplitudes and speed ---------------------------------------------------------------------------

// The range factor and the one-component decade are those of every classic one-component
// transducer (decoders/classic/classic_scaling.h).
using classic::Decade1;
using classic::RangeFactor;
// Decade of a six-component code byte's high four bits: 8, 11, 14 give 0.1; 10, 13 give 0.01; the
// others (0..7, 9, 12, 15) 1.0.
double Decade6(uint8_t codeByte);

// Amplitude of the one-component signal (byte 1 of the service information): range x 1000 x decade.
double Amplitude1(const ServiceInfoBytes& info);
// Amplitudes of the six components (bytes 0..5 of the identification).
std::array<double, 6> Amplitudes6(const ServiceInfoBytes& info);
// Nominal speed in rpm: byte 7 (one component) or byte 28 (six) x 100.
double NominalSpeed1(const ServiceInfoBytes& info);
double NominalSpeed6(const ServiceInfoBytes& info);

// ---- One sample ------------------------------------------------------------------------------------

// Value of a component at the simulated time c: sin(c x 0.5) x amplitude x 1.05 (one component) or
// x 1.002 (six components).
inline constexpr double kSwing1 = 1.05;
inline constexpr double kSwing6 = 1.002;
double SignalValue(double c, double amplitude, double swing);
// Speed at c: (v + v x sin(c x 0.25 + 1)) / 1.95.
double SimulatedSpeed(double c, double nominalSpeed);
// Six-component temperature at c: sin(c / 400) + 22 degrees.
double Temperature6(double c);

// The one-component temperature: k x 0.1 + 22 degrees with a step counter k that climbs 0..11,
// falls back to -1 and climbs again, one step per update.
class TemperatureSteps {
 public:
  // The temperature of this update; the counter then moves on.
  double Next();

 private:
  int k_ = 0;
  bool rising_ = true;
};

// Update intervals in tenths of a millisecond (one output sample is AveragingFactor x 2 of them).
inline constexpr uint32_t kSpeedIntervalTenthsMs = 1000;         // 0.1 s
inline constexpr uint32_t kTemperatureIntervalTenthsMs = 30000;  // 3 s

// ---- The simulated clock -----------------------------------------------------------------------------

// Simulated decoder clock: 80,000,000 ticks per second, advanced by AveragingFactor x 16,000 ticks
// per generated sample. The samples follow the computer's counter: the clock is anchored to the
// counter reading at which it was last set, and a sample is due when the counter has passed its
// time. The generator thus produces exactly as many samples as the computer clock has run sample
// periods, and whatever part of a period is left over at the end of a pass counts towards the
// next one: the clock neither gains nor loses against the computer, over an hour as over a second.
// All operations are safe from any thread.
class SimulatedClock {
 public:
  explicit SimulatedClock(int64_t counterFrequency);

  // Sets the clock to ticks at the given counter reading and marks it set.
  void Set(uint64_t ticks, int64_t counter);
  // Back to the state after construction (clock 0, not set).
  void Reset();
  uint64_t Ticks() const;
  double Seconds() const;
  bool IsSet() const;

  // When a sample is due by the counter reading now at this averaging factor: true, its time in
  // ticks in sampleTicks, and the clock one sample further. False when the clock has caught up.
  // A clock that was never set starts at the first reading it is asked with. A change of the
  // averaging factor keeps the samples generated so far and applies from the next one on.
  bool NextSample(int64_t now, uint32_t averagingFactor, uint64_t& sampleTicks);

 private:
  int64_t BoundaryCounter() const;  // counter reading at which the last generated sample fell due

  const int64_t frequency_;
  mutable std::mutex lock_;
  uint64_t ticks_ = 0;
  bool set_ = false;
  bool anchored_ = false;
  int64_t anchorCounter_ = 0;
  uint64_t generated_ = 0;  // samples since the anchor
  uint32_t averaging_ = 1;  // of the samples since the anchor
};

inline constexpr uint64_t kTicksPerBaseSample = 16000;  // 0.0002 s at 80 MHz

}  // namespace simulator
