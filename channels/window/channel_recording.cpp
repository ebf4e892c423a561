#include "channels/window/channel_recording.h"

#include "channels/recording/channel_recorder.h"

void TChannelRecording::SaveSample(const SampleRecord& sample) {
  platform::CsLock lock(lock_);
  if (recorder_ != nullptr) recorder_->SaveToFile(sample);
}

void TChannelRecording::SetRecorder(IChannelRecorder* recorder) {
  platform::CsLock lock(lock_);
  recorder_ = recorder;
}

IChannelRecorder* TChannelRecording::TakeRecorder() {
  platform::CsLock lock(lock_);
  IChannelRecorder* r = recorder_;
  recorder_ = nullptr;
  return r;
}
