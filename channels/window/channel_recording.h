// TChannelRecording: a channel window's part of a recording: the recorder it feeds (not owned),
// whether the window was prepared for the recording and with which component kinds, the
// recording's start, and the gate the reading thread asks for every sample.
//
// Threads: the recorder pointer is read by the reading thread (SaveSample) under the recorder
// lock, which the GUI thread holds while it sets or clears it, so no sample reaches a recorder
// that is being stopped or deleted; SaveToFile never waits, so the lock is held only briefly. The
// gate and the first-record flag are atomic. Everything else is GUI-thread state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "channels/charts/live_path.h"
#include "channels/recording/channel_config.h"
#include "platform/sync.h"

class IChannelRecorder;
struct SampleRecord;

class TChannelRecording {
 public:
  using Kinds = std::array<uint8_t, kSensorCount>;

  // Reading thread: one sample to the recorder, if there is one.
  void SaveSample(const SampleRecord& sample);

  // GUI thread.
  void SetRecorder(IChannelRecorder* recorder);
  IChannelRecorder* TakeRecorder();
  // The recorder as the GUI thread last set it (the GUI thread is its only writer).
  IChannelRecorder* Recorder() const { return recorder_; }

  // The window was prepared for the recording (PrepareZapis) and not yet stopped.
  uint8_t Prepared() const { return prepared_; }
  void SetPrepared(uint8_t on) { prepared_ = on; }
  const Kinds& ComponentKinds() const { return kinds_; }
  void SetComponentKinds(const Kinds& kinds) { kinds_ = kinds; }
  // The recording's start on the channel's time axis (TimeStartZapKan when it started).
  double StartTime() const { return startTime_; }
  void SetStartTime(double t) { startTime_ = t; }

  // The first sample of a recording is logged: set at the start, taken by the reading thread.
  uint8_t FirstRecordPending() const { return firstRecordPending_.load(); }
  void SetFirstRecordPending(uint8_t on) { firstRecordPending_.store(on); }
  bool TakeFirstRecordPending() { return firstRecordPending_.exchange(0) != 0; }

  // What the reading thread knows of the recording (start, pause, resume, stop).
  livepath::RecordingGate& Gate() { return gate_; }
  const livepath::RecordingGate& Gate() const { return gate_; }

 private:
  platform::CriticalSection lock_;        // recorder_ against SaveSample
  IChannelRecorder* recorder_ = nullptr;  // written under lock_
  uint8_t prepared_ = 0;
  Kinds kinds_{};
  double startTime_ = 0;
  std::atomic<uint8_t> firstRecordPending_{0};
  livepath::RecordingGate gate_;
};
