// TChannelState: what a channel window knows of its channel and transducer, behind accessors.
//
// The flags read across threads (measuring, identified, data gap, prepared, alarm) are atomic
// and stay so: their getters load and their setters store. The rest is written on the GUI
// thread (the service-information decoding, the corrections, the dialogs) and read there.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "channels/recording/channel_config.h"
#include "decoders/decoder_differences.h"
#include "decoders/service_info.h"

// What the service-information decoding found for one component.
struct ComponentScale {
  int32_t Degree = 0;          // degree code as in the shared table (after the layout's mapping)
  int32_t MultiplierCode = 0;  // 0..9
  float Multiplier = 1;        // 1, 1.5, ... 8, 1.2
  float Scale = 1;             // 1.0, 0.1, 0.01 for 0, 1, 2 decimals (the component factor)
  float NominalRange = 0;      // multiplier x 1000 x scale; also the component's alarm limit
  int32_t Decimals = 0;        // decimals of the nominal range
};

class TChannelState {
 public:
  static constexpr int kComponents = 6;
  using Floats = std::array<float, kComponents>;
  using Flags = std::array<uint8_t, kComponents>;
  using Decimals = std::array<int8_t, kComponents>;
  using ScaleTable = std::array<ComponentScale, kSensorCount>;

  // ---- Flags read across threads ------------------------------------------------------------
  // The channel is measuring.
  uint8_t Active() const { return active_.load(); }
  void SetActive(uint8_t on) { active_.store(on); }
  // The service information has been decoded.
  uint8_t Identified() const { return identified_.load(); }
  void SetIdentified(uint8_t on) { identified_.store(on); }
  // The transducer or decoder is reported off.
  uint8_t DataGap() const { return dataGap_.load(); }
  void SetDataGap(uint8_t on) { dataGap_.store(on); }
  // The live window finished its preparation.
  uint8_t Prepared() const { return prepared_.load(); }
  void SetPrepared(uint8_t on) { prepared_.store(on); }
  // The status control blinks red.
  uint8_t AlarmOn() const { return alarmOn_.load(); }
  void SetAlarmOn(uint8_t on) { alarmOn_.store(on); }

  // ---- The transducer (GUI thread) ------------------------------------------------------------
  // Full service information was reported once.
  uint8_t FullInfoReported() const { return fullInfoReported_; }
  void SetFullInfoReported(uint8_t on) { fullInfoReported_ = on; }
  // The transducer's service information and the identifier text the decoder returned with it.
  const ServiceInfoBytes& ServiceInfo() const { return serviceInfo_; }
  void SetServiceInfo(const ServiceInfoBytes& block) { serviceInfo_ = block; }
  void SetServiceInfoByte(size_t index, uint8_t value) { serviceInfo_.at(index) = value; }
  const std::string& IdentifierText() const { return identifierText_; }
  void SetIdentifierText(std::string text) { identifierText_ = std::move(text); }

  // Zero corrections, whether each reaches the threshold, and the threshold.
  const Floats& Corrections() const { return corrections_; }
  void SetCorrections(const Floats& values) { corrections_ = values; }
  void SetCorrection(size_t component, float value) { corrections_.at(component) = value; }
  const Flags& LargeCorrection() const { return largeCorrection_; }
  void SetLargeCorrections(const Flags& flags) { largeCorrection_ = flags; }
  void SetLargeCorrection(size_t component, uint8_t on) { largeCorrection_.at(component) = on; }
  float CorrectionThreshold() const { return correctionThreshold_; }
  void SetCorrectionThreshold(float threshold) { correctionThreshold_ = threshold; }
  // Rounding power of each component's values.
  const Decimals& DisplayDecimals() const { return displayDecimals_; }
  void SetDisplayDecimals(const Decimals& decimals) { displayDecimals_ = decimals; }
  void SetDisplayDecimals(size_t component, int8_t decimals) { displayDecimals_.at(component) = decimals; }

  // Filled by the service-information decoding.
  const ScaleTable& Scales() const { return scales_; }
  void SetScale(size_t component, const ComponentScale& scale) { scales_.at(component) = scale; }
  float Resolution() const { return resolution_; }
  void SetResolution(float resolution) { resolution_ = resolution; }
  // Maximum rotation speed (the decoded integer value).
  int32_t MaxSpeed() const { return maxSpeed_; }
  void SetMaxSpeed(int32_t speed) { maxSpeed_ = speed; }
  // The first holding register, when it was read.
  bool HoldingRegisterRead() const { return holdingRegisterRead_; }
  uint16_t FirstHoldingRegister() const { return firstHoldingRegister_; }
  void SetFirstHoldingRegister(uint16_t value) {
    firstHoldingRegister_ = value;
    holdingRegisterRead_ = true;
  }
  void ForgetHoldingRegister() {
    firstHoldingRegister_ = 0;
    holdingRegisterRead_ = false;
  }

  // What differs between decoders (sample period, averaging, kind); the recorder keeps a pointer
  // to it for the channel's catalog entry.
  const DecoderDifferences& Differences() const { return differences_; }
  void SetDifferences(const DecoderDifferences& d) { differences_ = d; }

 private:
  std::atomic<uint8_t> active_{0};
  std::atomic<uint8_t> identified_{0};
  std::atomic<uint8_t> dataGap_{0};
  std::atomic<uint8_t> prepared_{0};
  std::atomic<uint8_t> alarmOn_{0};
  uint8_t fullInfoReported_ = 0;
  ServiceInfoBytes serviceInfo_{};
  std::string identifierText_;
  Floats corrections_{};
  Flags largeCorrection_{};
  float correctionThreshold_ = 0;
  Decimals displayDecimals_{};
  ScaleTable scales_{};
  float resolution_ = 0;
  int32_t maxSpeed_ = 0;
  uint16_t firstHoldingRegister_ = 0;
  bool holdingRegisterRead_ = false;
  DecoderDifferences differences_{};
};
