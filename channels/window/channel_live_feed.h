// TChannelLiveFeed: a channel window's live path, between the decoder's reading thread and the GUI
// thread: the display and speed queues (the reading thread puts, the GUI thread takes), the
// queues' making for a thinning step, a live record to the recorder as the recording gate lets
// it, the once-per-gap log line, and the wall-clock text of the measuring events. Every channel
// window has one (TFBaseChannel::Live()); only the live windows make its queues, so a review
// window's queues stay null.
//
// Threads: what the reading thread does here (the window's PeredatDannye and PeredatSkorost
// putting into the queues, RecordLiveSample, LogDataInGap) only copies into a queue or hands a
// sample to the recorder; it never touches a widget and never waits for the GUI thread. The
// queues are made when the live window is made, before its listener starts; TLongQueue is
// thread-safe, so the GUI thread's take and clear run beside the reading thread's put, and the GUI
// thread never waits for the reading thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TChannelRecording;
class TLongQueue;
struct DecoderDataRecord;

class TChannelLiveFeed {
 public:
  // channel 1..8 names the queues; recording is the window's part of a recording (it outlives
  // the feed).
  TChannelLiveFeed(int32_t channel, TChannelRecording& recording);
  ~TChannelLiveFeed();
  TChannelLiveFeed(const TChannelLiveFeed&) = delete;
  TChannelLiveFeed& operator=(const TChannelLiveFeed&) = delete;

  // The display and speed queues (null until made).
  TLongQueue* DisplayQueue() const { return displayQueue_.get(); }
  TLongQueue* SpeedQueue() const { return speedQueue_.get(); }
  void SetDisplayQueues(std::unique_ptr<TLongQueue> display, std::unique_ptr<TLongQueue> speed);
  // Empties both queues (those made).
  void ClearDisplayQueues();
  // The live queues for a thinning step: the display queue holds blocks of the records per block
  // this returns (for the refresh interval), the speed queue speedQueueBytes.
  int32_t MakeLiveQueues(int32_t step, int32_t speedQueueBytes);

  // Called on the reading thread with the device's first accepted record after its measuring
  // start (it must not wait: it posts). Set before the decoder's listener starts.
  void SetDeviceStarted(std::function<void()> told) { deviceStarted_ = std::move(told); }
  // Reading thread: the live data path's record at re-based time t to the recorder, as the
  // recording gate lets it (not while nothing records, while paused, before the recording's
  // start); the first sample of a recording is logged under tag. The first record after the
  // device's measuring start tells that the device has started.
  void RecordLiveSample(const DecoderDataRecord& record, double t, int32_t components, bool extraQuantity,
                        const char* tag);
  // A record the live data path refuses while the transducer is off (in a data gap) is logged
  // once per gap under tag (at 5,000 records a second a line per record would flood the log);
  // logged tells whether this gap's line is written, and the caller clears it when data is taken.
  static void LogDataInGap(bool& logged, double time, const char* tag);

  // The wall-clock text "hh:mm:ss " of the measuring begin and end events.
  static std::string ClockText();

 private:
  const int32_t channel_;
  TChannelRecording& recording_;
  std::unique_ptr<TLongQueue> displayQueue_;
  std::unique_ptr<TLongQueue> speedQueue_;
  std::function<void()> deviceStarted_;
};
