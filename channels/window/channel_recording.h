// TChannelRecording: a channel window's part of a recording: the recorder it feeds (not owned),
// whether the window was prepared for the recording and with which component kinds, the
// recording's start, and the gate the reading thread asks for every sample.
//
// Threads: the recorder pointer is read by the reading thread (SaveSample) under the recorder
// lock, which the GUI thread holds while it sets or clears it, so no sample reaches a recorder
// that is being stopped or deleted; SaveToFile never waits, so the lock is held only briefly. The
// gate and the first-record flag are atomic. Everything else is GUI-thread state.
//
// The recording's start: its time is taken once every window is prepared, and each window's gate
// opens only after it, one window after the other (a window's start event and events kept take
// their time on a loaded machine). Samples at or after the start that the reading thread brought
// before its gate opened are kept from the window's preparation on (Arm, KeepEarly, under the
// recorder lock) and handed first when the gate opens (HandEarly): before, a channel whose gate
// opened late lost its first samples (its first record 12 sample periods, or some 30 ms, after the
// start). A pause: the gates close before its time is taken, and no sample reaches the recorder
// after a gate has closed (SaveSample looks again under the lock), so no record of a channel
// comes after its pause event.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "archive/direct_access.h"
#include "channels/charts/live_path.h"
#include "channels/recording/channel_config.h"
#include "platform/sync.h"

class IChannelRecorder;

class TChannelRecording {
 public:
  using Kinds = std::array<uint8_t, kSensorCount>;

  // Reading thread: one sample to the recorder, if there is one and the gate is not closed by a
  // pause.
  void SaveSample(const SampleRecord& sample);
  // GUI thread, with the recorder set (PrepareZapis): from now on until HandEarly the samples the
  // gate does not take yet are kept (the last kEarlySamples of them).
  void Arm();
  bool Armed() const { return armed_.load(); }
  // Reading thread: a sample the gate did not take while armed, its time the channel's re-based
  // time (not yet less the start). Handed at once when the gate has opened meanwhile.
  void KeepEarly(SampleRecord sample);
  // GUI thread, once the gate has its start (StartZapis): the samples kept at or after the start
  // go to the recorder, in order, before any the reading thread brings after them.
  void HandEarly();
  // GUI thread: the time (on the recording's axis) of the last sample handed to the recorder, or
  // -infinity; taken under the recorder lock, so after the gate has closed it is the last one.
  double LastHandedTime();
  static constexpr size_t kEarlySamples = 2048;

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
  std::atomic<bool> armed_{false};        // written under lock_
  std::vector<SampleRecord> early_;       // under lock_: a ring of kept samples, oldest at earlyNext_
  size_t earlyNext_ = 0;                  // under lock_ (when the ring is full)
  double lastHanded_ = -HUGE_VAL;         // under lock_
  uint8_t prepared_ = 0;
  Kinds kinds_{};
  double startTime_ = 0;
  std::atomic<uint8_t> firstRecordPending_{0};
  livepath::RecordingGate gate_;
};
