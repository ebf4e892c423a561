// TFSingleDynamic: the live window of a single-component channel in the measuring program. It adds
// to TFSingleComponent the decoder (taken from ChannelConfig::DecoderObject), the live data path and
// the start and stop of measuring.
//
// Data path (channels/live_path.h): the listener operations run on the channel's reading thread.
// ReceiveData halves value 0 on a lift machine, stamps the latest speed and power into values 7
// and 8 and hands the record to PeredatDannye, which re-bases it on the common start
// (GlobalDeferedTime), thins it into 48-byte display records (one per 0.02 s, or every record with
// peak fixing) in DisplayQueue and hands the sample to the recorder re-based on the recording's
// start. ReceiveSpeed puts 16-byte speed records into SpeedQueue. The reading thread touches no
// widget and never waits for the GUI thread: what it shares with the GUI thread is the two queues
// and atomic values copied at the start of measuring and recording. A temperature is posted.
//
// GUI thread: ReflectionTimer (IntervObnov ms) drains every queued block into the chart, the value
// panel and the navigator; WatchTimer (100 ms) shows the latest time. If the GUI thread falls behind
// by more than livepath::kBacklogSeconds, the reading thread drops the oldest display blocks with
// one log line; the recording never loses a sample for it.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>

#include "channels/live_path.h"
#include "channels/single_component.h"

class QLabel;
class QTimer;

class TFSingleDynamic : public TFSingleComponent {
  Q_OBJECT

 public:
  TFSingleDynamic(QObject* hostWindow, ChannelConfig* config, int32_t channel, QWidget* parent = nullptr);
  ~TFSingleDynamic() override;

  // ---- Reading thread ----------------------------------------------------------------------------
  void ReceiveData(DecoderDataRecord* record) override;
  void ReceiveSpeed(double time, float speed, float power) override;
  void ReceiveTemperature(float temperature) override;
  void PeredatDannye(DecoderDataRecord* record) override;

  // ---- GUI thread ------------------------------------------------------------------------------------
  void CHANNEL_PREPARATION_Processor() override;
  void ArrangeComponents(int32_t a) override;
  int32_t StartMeasuringKanala(int32_t full) override;
  int32_t StopMeasuringKanala(int32_t full) override;
  void StartZapis(int32_t flag) override;
  void PriostZapis(int32_t flag) override;
  void ProdolZapis(int32_t flag) override;
  void StopZapisKanala(int32_t withStopEvent) override;
  void ClearData() override;
  void AddEventMarker(double time, int32_t number, uint8_t style, TColor colour, std::string_view caption) override;
  int32_t GetPointCount() override;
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
  int64_t DroppedDisplayRecords() const { return droppedRecords_.load(); }
  // Peak fixing: every data record becomes a display record.
  void SetFixingExtremums(bool on);

 protected:
  void DispatchMessage(const platform::PostedMessage& message) override;

 private:
  void QueueDisplayRecord(const livepath::DisplayRecord& r);
  int32_t WindowDecimals() const { return DisplayDecimals[0]; }

  int32_t step_ = 1;
  int32_t recordsPerBlock_ = 1;
  double baseSamplePeriod_ = 0;
  bool firstArrangement_ = true;
  QTimer* reflectionTimer_ = nullptr;
  QTimer* watchTimer_ = nullptr;
  QLabel* queueCount_ = nullptr;
  double shownTime_ = 0;

  // Reading thread only.
  livepath::SingleThinning thinning_;
  bool gapLogged_ = false;
  bool backlogLogged_ = false;

  // Written by the GUI thread before or while the reading thread reads them.
  std::atomic<bool> resetPending_{true};
  std::atomic<double> deferredTime_{0};
  std::atomic<bool> fixing_{false};
  std::atomic<uint8_t> extraQuantity_{0};
  std::atomic<bool> recording_{false};
  std::atomic<bool> recordingPaused_{false};
  std::atomic<double> recordingStart_{0};
  std::atomic<int32_t> backlogBlocks_{4};
  // Written by the reading thread.
  std::atomic<float> latestSpeed_{0};
  std::atomic<float> latestPower_{0};
  std::atomic<double> latestSpeedTime_{0};
  std::atomic<double> latestTime_{0};
  std::atomic<int32_t> queuedRecords_{0};
  std::atomic<int64_t> droppedRecords_{0};
};
