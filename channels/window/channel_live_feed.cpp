/*
 * Owns the window's live queues and passes live samples on to its recording. RecordLiveSample asks
 * the recording gate for a sample's time on the recording's axis, then saves the sample, keeps it
 * for later or drops it. The gate and the recorder are reached through recording_, which the GUI
 * thread uses too, while the queues are replaced as a pair by SetDisplayQueues.
 */
#include "channels/window/channel_live_feed.h"

#include <QTime>
#include <cstdio>
#include <optional>

#include "channels/charts/live_path.h"
#include "channels/recording/host.h"
#include "channels/window/channel_recording.h"
#include "decoders/decoder_listener.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"

TChannelLiveFeed::TChannelLiveFeed(int32_t channel, TChannelRecording& recording)
    : channel_(channel), recording_(recording) {}

// Defined here because the header only declares TLongQueue, and the unique_ptrs need the whole
// type to delete it.
TChannelLiveFeed::~TChannelLiveFeed() = default;

// Any queues set earlier are deleted here, so a pointer taken from DisplayQueue or SpeedQueue
// before this call must not be used after it.
void TChannelLiveFeed::SetDisplayQueues(std::unique_ptr<TLongQueue> display,
                                        std::unique_ptr<TLongQueue> speed) {
  displayQueue_ = std::move(display);
  speedQueue_ = std::move(speed);
}

void TChannelLiveFeed::ClearDisplayQueues() {
  if (displayQueue_) displayQueue_->Clear();
  if (speedQueue_) speedQueue_->Clear();
}

int32_t TChannelLiveFeed::MakeLiveQueues(int32_t step, int32_t speedQueueBytes) {
  const int32_t recordsPerBlock = livepath::DisplayRecordsPerBlock(GlobalSettingsRecord().IntervObnov, step);
  SetDisplayQueues(
      std::make_unique<TLongQueue>(recordsPerBlock * int32_t(livepath::DisplayRecord::kSize), channel_),
      std::make_unique<TLongQueue>(speedQueueBytes, livepath::SpeedQueueNumber(channel_)));
  return recordsPerBlock;
}

void TChannelLiveFeed::RecordLiveSample(const DecoderDataRecord& record, double t, int32_t components,
                                        bool extraQuantity, const char* tag) {
  // DataArrived stands first so that the gate is told of the record even when no callback is set.
  // It also comes before the time check, so the device's start is reported for a sample that is
  // not recorded.
  if (recording_.Gate().DataArrived() && deviceStarted_) deviceStarted_();
  const std::optional<double> at = recording_.Gate().SampleTime(t);
  if (!at) {
    // The recording's start is being made: the sample waits for the gate (its time may lie after
    // the start the gate is about to get).
    if (recording_.Armed() && !recording_.Gate().DeviceStartPending())
      recording_.KeepEarly(livepath::MakeSample(record, t, components, extraQuantity));
    return;
  }
  const SampleRecord sample = livepath::MakeSample(record, *at, components, extraQuantity);
  if (recording_.TakeFirstRecordPending())
    DbgPrintf(LogFlag(), tag, "Первая запись в файл Vrema=%4.6f Skorost=%4.4f", sample.Time,
              static_cast<double>(sample.Value(6)));
  recording_.SaveSample(sample);
}

void TChannelLiveFeed::LogDataInGap(bool& logged, double time, const char* tag) {
  if (!logged) DbgPrintf(LogFlag(), tag, "Получены данные после сообщения об откл датчика Vrema=%0.4f", time);
  logged = true;
}

// The precision in the format pads with zeros and the text ends in a space: five past nine gives
// "09:05:00 ".
std::string TChannelLiveFeed::ClockText() {
  const QTime now = QTime::currentTime();
  char text[32];
  std::snprintf(text, sizeof text, "%.02d:%.02d:%.02d ", now.hour(), now.minute(), now.second());
  return text;
}
