// TFSingleDynamic: the live window of a single-component channel in the measuring program. It adds
// to TFSingleComponent the decoder (taken from ChannelConfig::DecoderObject), the live data path and
// the start and stop of measuring.
//
// Data path (channels/charts/live_path.h): the listener operations run on the channel's reading thread.
// ReceiveData halves value 0 on a lift machine, stamps the latest speed and power into values 7
// and 8 and hands the record to PeredatDannye, which re-bases it on the common start
// (GlobalDeferedTime), thins it into 48-byte display records (one per 0.02 s, or every record with
// peak fixing) in DisplayQueue and hands the sample to the recorder re-based on the recording's
// start. ReceiveSpeed puts 16-byte speed records into SpeedQueue. The reading thread touches no
// widget and never waits for the GUI thread: what it shares with the GUI thread is the two queues
// and atomic values copied at the start of measuring and recording. A temperature is posted by the
// base and shown on the GUI thread.
//
// GUI thread: ReflectionTimer (IntervObnov ms) drains every queued block into the chart, the value
// panel and the navigator; WatchTimer (100 ms) shows the latest time. If the GUI thread falls behind
// by more than livepath::kBacklogSeconds, the reading thread drops the oldest display blocks with
// one log line; the recording never loses a sample for it.
//
// Control buttons of the decoder (messages 40 and 41): every second press starts the host's
// recording, the release after the next press stops it; with peak fixing the stop shows the global
// extremes for a second (a single-shot timer, the GUI thread never waits) and prints the chart.
// Buttons 22 and 23 add event 14. The open dialogs are remembered per window (QPointer).
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "channels/charts/live_path.h"
#include "channels/window/single_component.h"

class QAction;
class QLabel;
class QPrinter;
class QTimer;
class TFAboutTrSingle;
class TFCorrectionTrSingle;
class TFInformaton2;
class TFKalibrovka;

class TFSingleDynamic : public TFSingleComponent {
  Q_OBJECT

 public:
  TFSingleDynamic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                  QWidget* parent = nullptr);
  ~TFSingleDynamic() override;

  // ---- Reading thread ----------------------------------------------------------------------------
  void ReceiveData(DecoderDataRecord* record) override;
  void ReceiveSpeed(double time, float speed, float power) override;
  void PeredatDannye(DecoderDataRecord* record) override;

  // ---- GUI thread ------------------------------------------------------------------------------------
  void CHANNEL_PREPARATION_Processor() override;
  void ArrangeComponents(int32_t a) override;
  int32_t StartMeasuringKanala(int32_t full) override;
  int32_t StopMeasuringKanala(int32_t full) override;
  void StartZapis(int32_t flag) override;
  void ClearData() override;
  void AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                      std::string_view caption) override;
  int32_t GetPointCount() override;
  int32_t SaveMeasurementResults(double begin, double end) override;
  // Also passes the first correction to the decoder.
  void ApplyCorrections(const std::optional<TChannelSettingsStore::StoredCorrections>& stored) override;
  // The first three service-information bytes and four zero bytes.
  size_t CorrectionIdentifierLength() const override { return 3; }
  void ShowCorrections() override;
  void ShowCalibrationDialog() override;
  void ShowAboutTransducer() override;
  // "Корректировка параметров датчика", modal; an open one rebuilds its frame on UpdateOpenDialogs.
  void ShowCorrectionDialog() override;
  void UpdateOpenDialogs() override;
  void RefreshValueCaptions() override;
  void EnableToolBar(int32_t on) override;
  void ControlButtonPressed() override;
  void ControlButtonReleased() override;
  void ControlButton2Pressed() override;
  void ControlButton2Released() override;
  // TB_FixingExtremums' click with the button's state.
  void FixingExtremumsClick(bool down);
  // The correction fields ("Тара (Поправка)" and its value) by DecoderType and CalibrationComputer.
  void ShowCorrectionFields();
  // The timers' ticks.
  void ReflectionTimerTimer();
  void WatchTimerTimer();

  QTimer* ReflectionTimer() const { return reflectionTimer_; }
  QTimer* WatchTimer() const { return watchTimer_; }
  QLabel* LQueueCount() const { return queueCount_; }
  int32_t ThinningStep() const { return step_; }
  double BaseSamplePeriod() const { return baseSamplePeriod_; }
  // Latest re-based time of the reading thread (the watch timer shows it).
  double LatestTime() const { return latestTime_.load(); }
  // Latest time the refresh timer put on the chart.
  double ShownTime() const { return shownTime_; }
  // Display records dropped because the GUI thread fell behind.
  int64_t DroppedDisplayRecords() const { return backlog_.Dropped(); }
  // Peak fixing: every data record becomes a display record.
  void SetFixingExtremums(bool on);

  QAction* TB_FixingExtremums() const { return fixingAction_; }
  QLabel* P_FixingExtremums() const { return fixingPanel_; }
  // The control button's toggle: set between a press that started a recording and the next press.
  bool ControlToggle() const { return controlToggle_; }
  // The peak print's pending second (the extremes shown, the print not yet made).
  QTimer* PeakPrintTimer() const { return peakTimer_; }
  TFInformaton2* PeakWindow() const;
  TFKalibrovka* CalibrationDialog() const;
  TFAboutTrSingle* AboutDialog() const;
  TFCorrectionTrSingle* CorrectionDialog() const;
  // Where the peak print goes: null when there is no printer (the user is told). The default asks
  // for the system's default printer.
  using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
  void SetPrinterFactory(PrinterFactory factory) { printerFactory_ = std::move(factory); }

 private:
  void QueueDisplayRecord(const livepath::DisplayRecord& r);
  void BuildFixingControls();
  void FinishPeakPrint();
  int32_t WindowDecimals() const { return State().DisplayDecimals()[0]; }

  int32_t step_ = 1;
  int32_t recordsPerBlock_ = 1;
  double baseSamplePeriod_ = 0;
  bool firstArrangement_ = true;
  QTimer* reflectionTimer_ = nullptr;
  QTimer* watchTimer_ = nullptr;
  QLabel* queueCount_ = nullptr;
  double shownTime_ = 0;
  QAction* fixingAction_ = nullptr;
  QLabel* fixingPanel_ = nullptr;
  bool controlToggle_ = false;
  bool stopArmed_ = false;
  bool savedStartEnabled_ = false;
  bool savedStopEnabled_ = false;
  QTimer* peakTimer_ = nullptr;
  QPointer<TFInformaton2> peakWindow_;
  QPointer<TFKalibrovka> calibrationDialog_;
  QPointer<TFAboutTrSingle> aboutDialog_;
  QPointer<TFCorrectionTrSingle> correctionDialog_;
  PrinterFactory printerFactory_;

  // Reading thread only.
  livepath::SingleThinning thinning_;
  bool gapLogged_ = false;

  // Written by the GUI thread before or while the reading thread reads them.
  std::atomic<bool> resetPending_{true};
  std::atomic<double> deferredTime_{0};
  std::atomic<bool> fixing_{false};
  std::atomic<uint8_t> extraQuantity_{0};
  livepath::DisplayBacklog backlog_;
  // Written by the reading thread.
  std::atomic<float> latestSpeed_{0};
  std::atomic<float> latestPower_{0};
  std::atomic<double> latestSpeedTime_{0};
  std::atomic<double> latestTime_{0};
  std::atomic<int32_t> queuedRecords_{0};
};
