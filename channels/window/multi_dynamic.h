// TFMultiDynamic: the live window of a multi-component channel in the measuring program. It adds
// to TFMultiComponent what needs the decoder (taken over from ChannelConfig::DecoderObject): the
// listener registration, the opening of the decoder when the window is first shown, the start and
// stop of measuring, the live data path, the wheel, tare and data-conversion fields of the
// six-component indicators (types 19, 20), the battery and tool position of the Wi-Fi transducer
// (type 21), and the about and calibration dialogs.
//
// Data path (channels/charts/live_path.h): the listener operations run on the channel's reading thread.
// PeredatDannye re-bases each record on the common start (GlobalDeferedTime), thins it into
// 48-byte display records (one per 0.02 s: the averages of components 1..6 and values 6..9 of the
// latest record) in DisplayQueue and hands the sample to the recorder re-based on the recording's
// start; the first record after a start is neither shown nor recorded. PeredatSkorost puts 16-byte
// speed records into SpeedQueue. The decoder's own values 7 and 8 (speed and angle) reach the
// display and the recording as they are. The reading thread touches no widget and never waits for
// the GUI thread; it shares only the two queues and atomic values copied at the start of measuring
// and recording. A temperature is posted by the base and shown on the GUI thread.
//
// GUI thread: ReflectionTimer (IntervObnov ms) drains every queued block through the window's
// drain (multi_component_drain.cpp); WatchTimer (100 ms) shows the latest time in STXValue. If the
// GUI thread falls behind by more than livepath::kBacklogSeconds, the reading thread drops the
// oldest display blocks with one log line; the recording never loses a sample for it.
//
// Device requests of this window (the flash constants read for the wheel and tare, the
// data-conversion bit) run on the window's request worker; the GUI thread never waits on them.
#pragma once

#include <QPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "channels/charts/live_path.h"
#include "channels/window/multi_component.h"
#include "decoders/decoder.h"

class QComboBox;
class QLabel;
class QTimer;
class QWidget;
class TFAboutTrMulti;
class TFCorrectionTrMulti;
class TFKalibrovka6;
class TRGyroscope;

namespace multidyn {

// The component states after the Wi-Fi transducer's flags byte (its information's last byte):
// nothing changes when it is 0; else for components 1..7 a clear bit i makes the component absent
// (255) and a set bit makes an absent component normal (2) and keeps any other state.
std::array<uint8_t, multilayout::kFrames> WiFiComponentStates(
    const std::array<uint8_t, multilayout::kFrames>& states, uint8_t flags);
// Whether the flags byte asks for the tool position (bit 7).
inline bool WiFiToolPosition(uint8_t flags) {
  return (flags & 0x80) != 0;
}

// The transducer type index of the service information by the detailed decoder type: byte 40 for
// details 0 and 1, byte 0 for detail 2, none for the others.
std::optional<uint8_t> TransducerTypeIndex(const ServiceInfoBytes& info, int16_t detail);

// A component state the type index asks for: (component 0..7, state).
struct StateRequest {
  int component = 0;
  uint8_t state = 0;
  bool operator==(const StateRequest&) const = default;
};
// Indexes 0 and 3 remove component 7; 1, 4 and 6 mark components 1, 2, 4 and 5 absent; 7 makes
// component 7 normal; any other index asks nothing.
std::vector<StateRequest> TypeIndexStates(uint8_t index);

// The wheel and tare fields of the six-component indicators' flash constants (the 100-byte record
// of GetFlashConstant): bytes 24..27 non-zero for the right wheel, the tare as the float at bytes
// 56..59 (the Fz correction), both little-endian.
inline constexpr size_t kFlashConstantSize = 100;
struct WheelInfo {
  bool right = false;
  float tare = 0;
};
WheelInfo ParseWheelInfo(std::span<const uint8_t, kFlashConstantSize> record);

// The data-conversion bit of the configuration bits (the first holding register, bit 4).
inline constexpr uint16_t kDataConversionBit = 0x0010;

}  // namespace multidyn

class TFMultiDynamic : public TFMultiComponent {
  Q_OBJECT

 public:
  TFMultiDynamic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                 QWidget* parent = nullptr);
  ~TFMultiDynamic() override;

  // ---- Reading thread ----------------------------------------------------------------------------
  void ReceiveData(DecoderDataRecord* record) override;
  void PeredatDannye(DecoderDataRecord* record) override;
  void PeredatSkorost(double time, float speed, float power) override;

  // ---- GUI thread ------------------------------------------------------------------------------------
  void CHANNEL_PREPARATION_Processor() override;
  void CreateGraphs() override;  // the component charts, their older history compacted
  int32_t StartMeasuringKanala(int32_t full) override;
  int32_t StopMeasuringKanala(int32_t full) override;
  void StartZapis(int32_t flag) override;
  void ShowTransducerInfo() override;
  void ApplyWiFiInfo() override;
  void GyroValueReflection(double time, std::span<const float> values) override;
  void ShowAboutTransducer() override;
  void ShowCalibrationFactors() override;
  // "Корректировка параметров датчика", modal; an open one rebuilds its frame on UpdateOpenDialogs.
  void ShowCorrectionDialog() override;
  void UpdateOpenDialogs() override;
  // The fragment [begin, end] of the charts to the recorder of a saved fragment, and its points.
  int32_t GetPointCount() override;
  int32_t SaveMeasurementResults(double begin, double end) override;
  // The data-conversion combo changed: the decoder's SetDataConversionBit(index != 0), on the
  // request worker.
  void CBFixationChange(int index);
  // The timers' ticks.
  void ReflectionTimerTimer();
  void WatchTimerTimer();

  QTimer* ReflectionTimer() const { return reflectionTimer_; }
  QTimer* WatchTimer() const { return watchTimer_; }
  int32_t ThinningStep() const { return step_; }
  int32_t DisplayRecordsPerBlock() const { return recordsPerBlock_; }
  double BaseSamplePeriod() const { return baseSamplePeriod_; }
  // Latest re-based time of the reading thread (the watch timer shows it).
  double LatestTime() const { return latestTime_.load(); }
  // Display records dropped because the GUI thread fell behind.
  int64_t DroppedDisplayRecords() const { return backlog_.Dropped(); }
  TRGyroscope* Gyroscope() const;
  const std::array<uint8_t, kWifiTransducerInfoSize>& WiFiInfo() const { return wifiInfo_; }
  // Flash-constant reads finished (whatever their result).
  int32_t FlashReadsDone() const { return flashReadsDone_; }
  // The dialogs while they are open (else null).
  TFAboutTrMulti* AboutDialog() const;
  TFKalibrovka6* CalibrationDialog() const;
  TFCorrectionTrMulti* CorrectionDialog() const;

  QWidget* PKoleso = nullptr;
  QLabel* LKoleso = nullptr;
  QComboBox* CBFixation = nullptr;
  QLabel* LTare = nullptr;
  QWidget* PBattery = nullptr;
  QLabel* LBattery = nullptr;

 protected:
  void ShowBatteryCharge(const QString& text) override;

 private:
  void BuildLiveParts();
  void ShowToolPositionPanel();
  void ReadWheelInfo();
  void ApplyComponentStates(const std::array<uint8_t, kFrames>& states);

  int32_t step_ = 1;
  int32_t recordsPerBlock_ = 1;
  double baseSamplePeriod_ = 0;
  QTimer* reflectionTimer_ = nullptr;
  QTimer* watchTimer_ = nullptr;
  QPointer<TRGyroscope> gyroscope_;
  std::array<uint8_t, kWifiTransducerInfoSize> wifiInfo_{};
  int32_t flashReadsDone_ = 0;
  bool fixationShowing_ = false;  // the combo is being set by the program, not the user

  // The dialogs open on this window (each modal while it runs).
  QPointer<TFAboutTrMulti> aboutDialog_;
  QPointer<TFKalibrovka6> calibrationDialog_;
  QPointer<TFCorrectionTrMulti> correctionDialog_;

  // Reading thread only.
  livepath::MultiThinning thinning_;
  livepath::SpeedThinning speedThinning_;
  bool gapLogged_ = false;
  bool speedGapLogged_ = false;

  // Written by the GUI thread before or while the reading thread reads them.
  std::atomic<bool> resetPending_{true};
  std::atomic<double> deferredTime_{0};
  std::atomic<bool> extraQuantity_{false};
  livepath::DisplayBacklog backlog_;
  // Written by the reading thread.
  std::atomic<double> latestTime_{0};
};
