// The decoder simulators: TDecoderSIMULATOR (DecoderType 4, one component) and TDecoderSIMULATOR6
// (DecoderType 14, six components). They answer the classic command set in software from a
// simulated clock and a made-up identification, and run a generator thread (potok_read_simulator.h)
// that hands sine-shaped values, speed, temperature and the service-information message to the
// listeners exactly as a real decoder's reading thread does. Any part of the suite can run on them
// without hardware; simulator_factory.h makes them from a type code.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/decoder_differences.h"
#include "decoders/simulator/simulator_model.h"

class TPotokReadSimulatorBase;

// What the two simulators share; the models differ by their row below.
class TDecoderSimulatorBase : public TDecoder {
 public:
  struct Model {
    const char* className;  // log tags: "<className>::<operation>"
    DifferencesRow differences;
    bool sixComponents;
  };

  // Capacity of the message list fetched with GET_MESSAGE.
  static constexpr size_t kMessageListCapacity = 50;

  // Stops the generator and closes the server connector before the parts they use go.
  ~TDecoderSimulatorBase() override;

  // ---- Operations ---------------------------------------------------------------------------------
  // Answers the classic command set in the USB answer form ([uint16 data length][data]); the
  // completion code is always 0, a command the simulator does not handle is answered with the
  // status byte 101.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  // Builds the identification, sets the simulated clock from the computer (SetPreciseCurrentTime)
  // and starts the generator thread. A generator still running from an earlier Open is stopped
  // first. Returns 0.
  int32_t Open(int64_t startCounter, uint8_t streamingMode) override;
  // The base SetParametrs, then the simulated clock to the computer time plus DeliveryTime (a
  // start refused by RefuseStart: its code, nothing taken).
  int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       uint32_t filterIndex, std::span<const float, 6> corrections) override;
  // Hands out the identification, stores it as the decoder's service information and gives the
  // serial text. Always 0.
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  // Stops the generator thread, then the base Close. From inside a listener call on the generator
  // thread it returns at once and no sample follows; the ended thread is joined by the next Open,
  // Close or the destructor.
  int32_t Close() override;
  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& requestLength) override;
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) override;
  // Hexadecimal dumps with the legend of the first byte ("1* - Command code", "1* - Length").
  void RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                     std::vector<std::string>& values) override;
  void AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                    std::vector<std::string>& values) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;

  // ---- Shared with the generator thread (and tests) -----------------------------------------------
  const Model& SimulatorModel() const { return model_; }
  simulator::SimulatedClock& Clock() { return clock_; }
  // The computer's performance counter as GetComputerTime reads it (tests hand in their own through
  // SetPerformanceCounterSource), unaffected by later changes of StartCounter; writes no log line.
  int64_t ComputerCounter();
  // Appends a code to the GET_MESSAGE list; a full list keeps its 50 codes and drops the new one.
  // False when it was dropped.
  bool AppendMessage(uint8_t code);
  size_t MessageCount() const;
  // The latest generated values, answered by READ_BASE, READ_SPEED, READ_TEMPER and READ_COMPLEX.
  void StoreCurrentValues(float value, float temperature, float speed, float power);
  // The identification as built by the last Open (zero before): the 60-byte service information
  // of the one-component simulator, the 32-byte identification (zero-filled to 60 bytes) of the
  // six-component one.
  ServiceInfoBytes Identification() const;
  // The generator thread while one runs.
  TPotokReadSimulatorBase* Generator() const { return generator_.get(); }

  // ---- A unit that hangs or refuses its start, as tests make it --------------------------------------
  // Held: the unit sends nothing (it has hung; any thread); the generator makes no sample until it
  // is let go, and then goes on from that moment: the samples of the stall never were.
  void HoldSamples(bool held) { samplesHeld_.store(held); }
  bool SamplesHeld() const { return samplesHeld_.load(); }
  // A non-zero code: SetParametrs returns it and takes nothing, as a unit that refuses the start
  // of measuring (any thread; 0 takes the start again).
  void RefuseStart(int32_t code) { startRefusal_.store(code); }

 protected:
  TDecoderSimulatorBase(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, const Model& model);

  void SimLog(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  // Fills the data of the answer to one request; returns the data length.
  size_t Answer(std::span<const uint8_t> request, std::span<uint8_t> data);
  void StopGenerator();

  const Model model_;
  simulator::SimulatedClock clock_;

  mutable std::mutex identificationLock_;
  ServiceInfoBytes identification_{};

  mutable std::mutex messageLock_;
  std::array<uint8_t, kMessageListCapacity> messages_{};
  uint16_t messageCount_ = 0;

  std::atomic<float> currentValue_{0};
  std::atomic<float> currentTemperature_{0};
  std::atomic<float> currentSpeed_{0};
  std::atomic<float> currentPower_{0};

  std::atomic<bool> samplesHeld_{false};
  std::atomic<int32_t> startRefusal_{0};

  std::mutex generatorLock_;  // Open and Close from different threads
  std::unique_ptr<TPotokReadSimulatorBase> generator_;
  // A generator stopped from its own thread, kept until another thread joins it.
  std::unique_ptr<TPotokReadSimulatorBase> endedGenerator_;
};

// DecoderType 4: one component; amplitude 60 and 10,000 rpm with the default identification.
class TDecoderSIMULATOR final : public TDecoderSimulatorBase {
 public:
  TDecoderSIMULATOR(uint32_t nKan, uint8_t debugFlag, DecoderParams* params);
};

// DecoderType 14: six components; amplitudes 150, 150, 150, 50, 50, 50 with the default identification.
class TDecoderSIMULATOR6 final : public TDecoderSimulatorBase {
 public:
  TDecoderSIMULATOR6(uint32_t nKan, uint8_t debugFlag, DecoderParams* params);
};
