// The generator threads of the decoder simulators: TPotokReadSIMULATOR (one component) and
// TPotokReadSIMULATOR6 (six components). Each pass waits AveragingFactor x 10 ms on the stop
// event, then generates every sample the computer clock has become due for since the last one
// (see simulator::SimulatedClock), and hands each one to the listeners and the remote clients.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "decoders/potok_read_base.h"
#include "decoders/service_info.h"
#include "decoders/simulator/simulator_model.h"

class TDecoderSimulatorBase;

class TPotokReadSimulatorBase : public TPotokReadBASE {
 public:
  // Created suspended: the decoder points PotokRead at the thread, then starts it. The decoder is
  // the simulator in params->DecoderObject; without one the thread ends at once.
  TPotokReadSimulatorBase(uint8_t logFlag, DecoderParams* params, uint32_t nKan, const char* className);
  ~TPotokReadSimulatorBase() override;

  void Read() override;

  // Samples generated since the thread started (tests, benchmarks).
  uint64_t SampleCount() const { return samples_.load(); }

 protected:
  // The identification has arrived: derive the amplitudes and the nominal speed.
  virtual void IdentificationReceived(const ServiceInfoBytes& info) = 0;
  // The component values at c.
  virtual void ComputeValues(double c, std::span<float, 6> values) = 0;
  // The power that goes with a new speed.
  virtual float ComputePower(float speed) = 0;
  // The temperature of an update at c.
  virtual float NextTemperature(double c) = 0;
  // Logged before the service-information message of the first pass in streaming mode.
  virtual void LogFirstPassMessage() {}

  double nominalSpeed_ = 0;

 private:
  void FirstPass();
  void GenerateSample(uint64_t ticks, uint32_t averaging);

  TDecoderSimulatorBase* const simulator_;
  std::atomic<uint64_t> samples_{0};
  uint32_t speedElapsed_ = 0;        // tenths of a millisecond since the last speed update
  uint32_t temperatureElapsed_ = 0;  // and since the last temperature update
  float speed_ = 0;
  float power_ = 0;
  float temperature_ = 0;
};

class TPotokReadSIMULATOR final : public TPotokReadSimulatorBase {
 public:
  TPotokReadSIMULATOR(uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadSIMULATOR() override;

 protected:
  void IdentificationReceived(const ServiceInfoBytes& info) override;
  void ComputeValues(double c, std::span<float, 6> values) override;
  float ComputePower(float speed) override;
  float NextTemperature(double c) override;
  void LogFirstPassMessage() override;

 private:
  double amplitude_ = 0;
  double valueSum_ = 0;  // values since the last speed update, for the power
  uint32_t valueCount_ = 0;
  simulator::TemperatureSteps temperatureSteps_;
};

class TPotokReadSIMULATOR6 final : public TPotokReadSimulatorBase {
 public:
  TPotokReadSIMULATOR6(uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadSIMULATOR6() override;

 protected:
  void IdentificationReceived(const ServiceInfoBytes& info) override;
  void ComputeValues(double c, std::span<float, 6> values) override;
  float ComputePower(float speed) override;
  float NextTemperature(double c) override;

 private:
  std::array<double, 6> amplitudes_{};
};
