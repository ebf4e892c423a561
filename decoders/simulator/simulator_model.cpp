/*
 * Makes up the simulated transducer and its time. The identification builders encode a code and
 * fixed properties into a byte block, and the amplitude and nominal speed functions read their
 * figures back out of such a block, so a changed code byte changes the signal too. The formulas
 * depend only on their arguments. State lives in TemperatureSteps, which has no lock, and in
 * SimulatedClock, whose mutex guards everything but its constant frequency.
 */
#include "decoders/simulator/simulator_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace simulator {

namespace {

constexpr std::array<uint8_t, 3> kDefaultCode1{0x02, 0x77, 0x01};
constexpr std::array<uint8_t, 7> kDefaultCode6{0xE1, 0xE1, 0xE1, 0xD6, 0xD6, 0xD6, 0x01};
constexpr uint8_t kStatus40Degrees = 180;
constexpr uint8_t kMaxSpeed100 = 100;
constexpr CalibrationDateBytes kCalibrationDate{15, 11, 10};
// The one-component block carries this text from byte 11 on (over the two corrections, the backup
// mark and the filler), followed by zero bytes.
constexpr char kText1[] = "11111111111111111";
constexpr size_t kText1At = 11;

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    // Two digits and the terminating zero fill the three characters exactly.
    std::snprintf(two, sizeof two, "%.02x", b);
    text += two;
  }
  return text;
}

}  // namespace

// Only the first three bytes of datchikId are tested and used; the default applies when these are
// zero, whatever the other four hold.
ServiceInfoBytes MakeServiceInfo1(std::span<const uint8_t, 7> datchikId) {
  std::array<uint8_t, 3> code = kDefaultCode1;
  if (!AllZero(datchikId.first<3>())) std::copy_n(datchikId.begin(), 3, code.begin());

  SingleServiceInfo s;
  s.purpose = static_cast<uint8_t>(code[0] >> 4);
  s.type = static_cast<uint8_t>(code[0] & 0x0F);
  s.code = ComponentCode::FromByte(code[1]);
  s.serial = code[2];
  s.status = kStatus40Degrees;
  s.correctionPlus = 0;
  s.teeth = 1;
  s.maxSpeed100 = kMaxSpeed100;
  s.date = kCalibrationDate;
  // The text runs over fixed fields; lay it into a zeroed image of bytes 11..59 and share that out.
  std::array<uint8_t, kServiceInfoSize - kText1At> tail{};
  // The length leaves out the terminating zero; the rest of tail is zero already.
  std::copy_n(kText1, sizeof kText1 - 1, tail.begin());
  s.correctionMinus = tail[0];
  s.correctionRough = tail[1];
  s.backupMark = tail[2];
  std::copy_n(tail.begin() + 3, s.filler.size(), s.filler.begin());
  std::copy_n(tail.begin() + 3 + s.filler.size(), s.additionalInfo.size(), s.additionalInfo.begin());
  return EncodeServiceInfo(s);
}

// All seven bytes are tested together: a single non-zero byte replaces the whole default, zeros
// included.
ServiceInfoBytes MakeIdentification6(std::span<const uint8_t, 7> datchikId) {
  std::array<uint8_t, 7> code = kDefaultCode6;
  if (!AllZero(datchikId)) std::copy(datchikId.begin(), datchikId.end(), code.begin());

  MultiServiceInfoV1 m;
  for (size_t i = 0; i < m.components.size(); ++i) m.components[i] = ComponentCode::FromByte(code[i]);
  m.serial = code[6];
  m.status = kStatus40Degrees;
  m.typeIndex = 1;
  m.teethCode = 1;
  m.maxSpeed100 = kMaxSpeed100;
  m.date = kCalibrationDate;
  return EncodeServiceInfo(m);
}

std::string SerialText1(const ServiceInfoBytes& info) {
  return HexBytes(std::span<const uint8_t>(info).first(3));
}

std::string SerialText6(const ServiceInfoBytes& info) {
  return HexBytes(std::span<const uint8_t>(info).first(7));
}

// The shift keeps the high four bits: 0xE1 gives 14 and so 0.1, 0xD6 gives 13 and so 0.01.
double Decade6(uint8_t codeByte) {
  switch (codeByte >> 4) {
    case 8:
    case 11:
    case 14:
      return 0.1;
    case 10:
    case 13:
      return 0.01;
    default:
      return 1.0;
  }
}

double Amplitude1(const ServiceInfoBytes& info) {
  return RangeFactor(info[1]) * 1000.0 * Decade1(info[1]);
}

std::array<double, 6> Amplitudes6(const ServiceInfoBytes& info) {
  std::array<double, 6> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = RangeFactor(info[i]) * 1000.0 * Decade6(info[i]);
  return a;
}

double NominalSpeed1(const ServiceInfoBytes& info) {
  return info[7] * 100.0;
}

double NominalSpeed6(const ServiceInfoBytes& info) {
  return info[28] * 100.0;
}

double SignalValue(double c, double amplitude, double swing) {
  return std::sin(c * 0.5) * amplitude * swing;
}

// Swings between 0 and 2 / 1.95 of the nominal speed: for 10,000 rpm, up to about 10,256.
double SimulatedSpeed(double c, double nominalSpeed) {
  return (nominalSpeed + nominalSpeed * std::sin(c * 0.25 + 1.0)) / 1.95;
}

double Temperature6(double c) {
  return std::sin(c / 400.0) + 22.0;
}

// Returns the value before moving the counter, so the first call gives 22.0. The turn comes after
// the limit is passed, at 11 and -1, so the range is 21.9 to 23.1 degrees.
double TemperatureSteps::Next() {
  const double t = k_ * 0.1 + 22.0;
  if (rising_) {
    if (++k_ > 10) rising_ = false;
  } else {
    if (--k_ < 0) rising_ = true;
  }
  return t;
}

// ---- SimulatedClock ------------------------------------------------------------------------------

SimulatedClock::SimulatedClock(int64_t counterFrequency)
    : frequency_(counterFrequency > 0 ? counterFrequency : 1) {}

// Restarts the sample count at the new anchor. The averaging factor may stay as it was: with no
// samples counted, a later change leaves the anchor where it is.
void SimulatedClock::Set(uint64_t ticks, int64_t counter) {
  std::lock_guard lock(lock_);
  ticks_ = ticks;
  set_ = true;
  anchored_ = true;
  anchorCounter_ = counter;
  generated_ = 0;
}

void SimulatedClock::Reset() {
  std::lock_guard lock(lock_);
  ticks_ = 0;
  set_ = false;
  anchored_ = false;
  anchorCounter_ = 0;
  generated_ = 0;
  averaging_ = 1;
}

uint64_t SimulatedClock::Ticks() const {
  std::lock_guard lock(lock_);
  return ticks_;
}

// Ticks takes the lock itself. The divisor is 16,000 x 5000 = 80,000,000 ticks per second.
double SimulatedClock::Seconds() const {
  return static_cast<double>(Ticks()) / (kTicksPerBaseSample * 5000.0);
}

bool SimulatedClock::IsSet() const {
  std::lock_guard lock(lock_);
  return set_;
}

// Takes no lock; the caller must hold it. At a 10 MHz counter, 3 samples of factor 50 lie 300,000
// counts after the anchor. The 128-bit product keeps long runs from overflowing.
int64_t SimulatedClock::BoundaryCounter() const {
  // generated x averaging base samples of 1/5000 s each, in counter ticks.
  const __int128 span = static_cast<__int128>(generated_) * averaging_ * frequency_ / 5000;
  return anchorCounter_ + static_cast<int64_t>(span);
}

bool SimulatedClock::NextSample(int64_t now, uint32_t averagingFactor, uint64_t& sampleTicks) {
  // Factor 0 counts as 1, which also keeps the division below from dividing by zero.
  const uint32_t averaging = averagingFactor == 0 ? 1 : averagingFactor;
  std::lock_guard lock(lock_);
  if (!anchored_) {
    anchored_ = true;
    anchorCounter_ = now;
    generated_ = 0;
    averaging_ = averaging;
  }
  if (averaging != averaging_) {
    // The samples so far keep their period; the new one counts from where the last one fell due.
    anchorCounter_ = BoundaryCounter();
    // Changed only after BoundaryCounter, which needs the old count and factor.
    generated_ = 0;
    averaging_ = averaging;
  }
  const __int128 elapsed = static_cast<__int128>(now) - anchorCounter_;
  if (elapsed <= 0) return false;
  // Counts whole periods since the anchor, rounded down. At 10 MHz and factor 50, 250,000 counts
  // are 2.5 periods, so 2 are due; the half is not lost, because the next call measures from the
  // same anchor.
  const __int128 due = elapsed * 5000 / (static_cast<__int128>(averaging_) * frequency_);
  if (static_cast<__int128>(generated_) >= due) return false;
  // The sample gets the time before the advance, so the first one after Set carries exactly the
  // ticks that were set.
  sampleTicks = ticks_;
  ticks_ += static_cast<uint64_t>(averaging_) * kTicksPerBaseSample;
  ++generated_;
  return true;
}

}  // namespace simulator
