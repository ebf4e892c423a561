#include "channels/window/channel_recording.h"

#include "channels/recording/channel_recorder.h"

void TChannelRecording::SaveSample(const SampleRecord& sample) {
  platform::CsLock lock(lock_);
  // A sample that passed the gate as a pause closed it comes after the pause: not recorded.
  if (recorder_ == nullptr || gate_.Paused()) return;
  recorder_->SaveToFile(sample);
  lastHanded_ = sample.Time;
}

void TChannelRecording::SetRecorder(IChannelRecorder* recorder) {
  platform::CsLock lock(lock_);
  recorder_ = recorder;
  lastHanded_ = -HUGE_VAL;
}

IChannelRecorder* TChannelRecording::TakeRecorder() {
  platform::CsLock lock(lock_);
  IChannelRecorder* r = recorder_;
  recorder_ = nullptr;
  armed_ = false;
  early_.clear();
  return r;
}

void TChannelRecording::Arm() {
  platform::CsLock lock(lock_);
  if (recorder_ == nullptr) return;
  early_.clear();
  early_.reserve(kEarlySamples);
  earlyNext_ = 0;
  armed_ = true;
}

void TChannelRecording::KeepEarly(SampleRecord sample) {
  platform::CsLock lock(lock_);
  if (!armed_.load() || recorder_ == nullptr) return;
  if (const std::optional<double> at = gate_.SampleTime(sample.Time)) {
    sample.Time = *at;  // the gate opened meanwhile: handed as any sample
    recorder_->SaveToFile(sample);
    lastHanded_ = sample.Time;
    return;
  }
  if (early_.size() < kEarlySamples) {
    early_.push_back(sample);
  } else {
    early_[earlyNext_] = sample;
    earlyNext_ = (earlyNext_ + 1) % kEarlySamples;
  }
}

void TChannelRecording::HandEarly() {
  platform::CsLock lock(lock_);
  if (!armed_.load()) return;
  armed_ = false;
  for (size_t i = 0; i < early_.size() && recorder_ != nullptr; ++i) {
    SampleRecord sample = early_[(earlyNext_ + i) % early_.size()];
    const std::optional<double> at = gate_.SampleTime(sample.Time);
    if (!at) continue;  // before the start (or of a device whose start is still on its way)
    sample.Time = *at;
    recorder_->SaveToFile(sample);
    lastHanded_ = sample.Time;
  }
  early_.clear();
}

double TChannelRecording::LastHandedTime() {
  platform::CsLock lock(lock_);
  return lastHanded_;
}
