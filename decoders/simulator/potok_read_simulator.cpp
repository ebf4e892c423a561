/*
 * Runs the generator thread of the simulators. Read fetches the identification, lets the derived
 * class take its amplitudes and nominal speed from it, then repeats wait, clock reading and
 * catch-up until stopped. Each due sample passes through GenerateSample, which calls the derived
 * class's hooks for value, power and temperature and passes the results to the remote clients, the
 * stored current values and the listeners. The simulated clock belongs to the decoder and decides
 * how many samples a pass makes; the wait only sets how often it is asked.
 */
#include "decoders/simulator/potok_read_simulator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "decoders/decoder.h"
#include "decoders/simulator/decoder_simulator.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

namespace {

TDecoderSimulatorBase* SimulatorOf(DecoderParams* params) {
  return params ? dynamic_cast<TDecoderSimulatorBase*>(params->DecoderObject.load()) : nullptr;
}

// The product is formed in 64 bits and capped at the int maximum, so a large averaging factor
// gives a long wait instead of a negative one. With a pass time of 10 ms, factor 5 waits 50 ms.
int WaitMs(uint32_t averaging) {
  const int64_t ms = static_cast<int64_t>(averaging) * NonNegativeMs(CurrentTimeouts().simulatorPassMs);
  return static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

// ---- TPotokReadSimulatorBase --------------------------------------------------------------------------

TPotokReadSimulatorBase::TPotokReadSimulatorBase(uint8_t logFlag, DecoderParams* params, uint32_t nKan,
                                                 const char* className)
    : TPotokReadBASE(true, logFlag, params, nKan), simulator_(SimulatorOf(params)) {
  SetLogClassName(className);
}

// The thread calls pure virtual hooks, so the derived destructors join it first, while their
// overrides and members still exist.
TPotokReadSimulatorBase::~TPotokReadSimulatorBase() {
  JoinNow();
}

void TPotokReadSimulatorBase::Read() {
  Log("Read", "Старт потока симулятора");
  if (simulator_ == nullptr) return;
  speedElapsed_ = 0;
  temperatureElapsed_ = 0;
  speed_ = 0;
  power_ = 0;
  temperature_ = 0;
  simulator_->StoreCurrentValues(0, 0, 0, 0);

  ServiceInfoBytes info{};
  while (simulator_->ReadTransducerParametrs(info, nullptr) != RET_CODE_OK) {
    if (!PauseWithTest(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().readLoopPauseMs)))) {
      Log("Read", "Завершение потока чтения данных");
      return;
    }
  }
  // Must come before the first GenerateSample, which works with the amplitudes and nominal speed
  // set here.
  IdentificationReceived(info);

  bool firstPass = true;
  for (;;) {
    // Read afresh on each pass, so a changed factor takes effect without restarting the thread.
    const uint32_t averaging = EffectiveAveragingFactor(simulator_->GetChannelValues().AveragingFactor);
    if (StopEvent().Wait(WaitMs(averaging))) {
      Log("Read", "Сработало событие StopPotokRead");
      break;
    }
    if (firstPass) {
      firstPass = false;
      FirstPass();
    }
    // Every sample the computer clock has run since the last one; the rest of a period carries
    // over to the next pass.
    const int64_t now = simulator_->ComputerCounter();
    // The reading of now stays fixed for the whole pass, so the catch-up loop ends even if
    // listeners are slow.
    uint64_t ticks = 0;
    // A held unit (it has hung) lets its clock run and sends nothing of that time.
    const bool held = simulator_->SamplesHeld();
    // Terminated is checked before each sample, so a long backlog does not delay a stop. While the
    // unit is held, NextSample still uses up the due samples, which is why none are made up for
    // later.
    while (!Terminated() && simulator_->Clock().NextSample(now, averaging, ticks))
      if (!held) GenerateSample(ticks, averaging);
    simulator_->CurrentTime = simulator_->Clock().Seconds();
  }
  Log("Read", "Завершение потока чтения данных");
}

// Runs after the first wait and before any sample. With streaming the message goes straight to the
// listeners; otherwise it is queued for GET_MESSAGE.
void TPotokReadSimulatorBase::FirstPass() {
  if (simulator_->StreamingMode) {
    LogFirstPassMessage();
    simulator_->NotifyMessageListeners(simulator_->Clock().Seconds(), MESSAGE_POLUCHEN_ID, 0);
  } else {
    simulator_->AppendMessage(static_cast<uint8_t>(MESSAGE_POLUCHEN_ID));
  }
}

void TPotokReadSimulatorBase::GenerateSample(uint64_t ticks, uint32_t averaging) {
  const double c = ClassicTicksToSeconds(ticks);
  std::array<float, 6> values{};
  ComputeValues(c, values);
  simulator_->SendDataToClient(c, values);

  // A base sample lasts 1/5000 s, or two tenths of a millisecond. Factor 50 gives a step of 100,
  // hence a speed update every 10 samples and a temperature update every 300.
  const uint32_t step = averaging * 2;  // tenths of a millisecond per sample
  speedElapsed_ += step;
  if (speedElapsed_ >= simulator::kSpeedIntervalTenthsMs) {
    speedElapsed_ = 0;
    speed_ = static_cast<float>(simulator::SimulatedSpeed(c, nominalSpeed_));
    power_ = ComputePower(speed_);
    simulator_->NotifySpeedListeners(c, speed_, power_);
    simulator_->SendSpeedToClient(static_cast<int64_t>(ticks), speed_, power_);
  }
  temperatureElapsed_ += step;
  if (temperatureElapsed_ >= simulator::kTemperatureIntervalTenthsMs) {
    temperatureElapsed_ = 0;
    temperature_ = NextTemperature(c);
    simulator_->NotifyTemperatureListeners(temperature_);
    simulator_->SendTemperatureToClient(static_cast<int64_t>(ticks), temperature_);
  }
  // Speed, power and temperature stay 0 until their first interval has run, then hold their last
  // update between updates. Of the components only the first is stored.
  simulator_->StoreCurrentValues(values[0], temperature_, speed_, power_);

  // Each sample goes out in a record of its own: a listener may overwrite values in it.
  DecoderDataRecord record;
  record.Time = c;
  std::copy(values.begin(), values.end(), record.Values);
  record.Values[DecoderDataRecord::kTemperature] = temperature_;
  record.Values[DecoderDataRecord::kSpeed] = speed_;
  record.Values[DecoderDataRecord::kPower] = power_;
  simulator_->NotifyDataListeners(&record);
  // Relaxed order is enough for a plain count that publishes no other data.
  samples_.fetch_add(1, std::memory_order_relaxed);
}

// ---- TPotokReadSIMULATOR --------------------------------------------------------------------------------

TPotokReadSIMULATOR::TPotokReadSIMULATOR(uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadSimulatorBase(logFlag, params, nKan, "TPotokReadSIMULATOR") {}

TPotokReadSIMULATOR::~TPotokReadSIMULATOR() {
  JoinNow();
}

void TPotokReadSIMULATOR::IdentificationReceived(const ServiceInfoBytes& info) {
  amplitude_ = simulator::Amplitude1(info);
  nominalSpeed_ = simulator::NominalSpeed1(info);
  valueSum_ = 0;
  valueCount_ = 0;
}

// Fills only the first component; the caller's array is zeroed, so the other five stay 0. The sum
// collects the values for the next power figure.
void TPotokReadSIMULATOR::ComputeValues(double c, std::span<float, 6> values) {
  values[0] = static_cast<float>(simulator::SignalValue(c, amplitude_, simulator::kSwing1));
  valueSum_ += values[0];
  ++valueCount_;
}

// Multiplies the mean value since the last speed update by the angular speed; pi / 30 turns rpm
// into radians per second. A mean of 10 at 3000 rpm gives about 3141.6. Clearing the sums starts
// the next mean afresh.
float TPotokReadSIMULATOR::ComputePower(float speed) {
  const double mean = valueCount_ ? valueSum_ / valueCount_ : 0.0;
  valueSum_ = 0;
  valueCount_ = 0;
  return static_cast<float>(mean * speed * std::numbers::pi / 30.0);
}

// The time is ignored: the temperature moves one step per update.
float TPotokReadSIMULATOR::NextTemperature(double) {
  return static_cast<float>(temperatureSteps_.Next());
}

void TPotokReadSIMULATOR::LogFirstPassMessage() {
  Log("Read", "Если первый проход и потковый режим = MESSAGE_POLUCHEN_ID");
}

// ---- TPotokReadSIMULATOR6 -------------------------------------------------------------------------------

TPotokReadSIMULATOR6::TPotokReadSIMULATOR6(uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadSimulatorBase(logFlag, params, nKan, "TPotokReadSIMULATOR6") {}

TPotokReadSIMULATOR6::~TPotokReadSIMULATOR6() {
  JoinNow();
}

void TPotokReadSIMULATOR6::IdentificationReceived(const ServiceInfoBytes& info) {
  amplitudes_ = simulator::Amplitudes6(info);
  nominalSpeed_ = simulator::NominalSpeed6(info);
}

void TPotokReadSIMULATOR6::ComputeValues(double c, std::span<float, 6> values) {
  // All six in phase.
  const double wave = std::sin(c * 0.5);
  // With the default amplitudes of 150 and 50 the peaks are 150.3 and 50.1.
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(wave * amplitudes_[i] * simulator::kSwing6);
}

float TPotokReadSIMULATOR6::ComputePower(float) {
  return 0;
}

float TPotokReadSIMULATOR6::NextTemperature(double c) {
  return static_cast<float>(simulator::Temperature6(c));
}
