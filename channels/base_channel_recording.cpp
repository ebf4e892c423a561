// TFBaseChannel: the recording operations and the guarded recorder pointer.
#include <QMdiSubWindow>
#include <cstdio>

#include "channels/base_channel.h"
#include "channels/recording/channel_recorder.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"

namespace {

constexpr const char* kTagRecording = "TFBaseChannel::Zapis";

}  // namespace

void TFBaseChannel::SaveSample(const SampleRecord& sample) {
  platform::CsLock lock(RecorderLock);
  if (Recorder != nullptr) Recorder->SaveToFile(sample);
}

void TFBaseChannel::SetRecorder(IChannelRecorder* recorder) {
  platform::CsLock lock(RecorderLock);
  Recorder = recorder;
}

IChannelRecorder* TFBaseChannel::TakeRecorder() {
  platform::CsLock lock(RecorderLock);
  IChannelRecorder* r = Recorder;
  Recorder = nullptr;
  return r;
}

// A remote channel learns its server decoder's record only once connected (it is not fetched at
// opening); the decoder keeps the latest copy, read here without a request.
void TFBaseChannel::RefreshRemoteDifferences() {
  if (config_->DecoderType == kTypeRemote) session_->Differences(Differences);
}

void TFBaseChannel::PrepareZapis(const RecordingKinds& kinds) {
  RecordingKindsOfChannel = kinds;
  RefreshRemoteDifferences();
  if (session_->HasDecoder()) config_->SamplePeriod = static_cast<float>(session_->SamplePeriod());
  // The placement of the MDI frame when there is one.
  const QWidget* frame = qobject_cast<const QMdiSubWindow*>(parentWidget());
  if (frame == nullptr) frame = this;
  const QRect g = frame->geometry();
  config_->Left = g.x();
  config_->Top = g.y();
  config_->Width = g.width();
  config_->Height = g.height();
  config_->WindowState = frame->isMinimized() ? 1 : frame->isMaximized() ? 2 : 0;
  if (TDSaver* saver = CurrentSaver()) {
    SetRecorder(saver->AddChannel(NKan, kSensorCount, kinds.data(), config_, &Differences));
  }
  RecorderPrepared = 1;
}

void TFBaseChannel::StartZapis(int32_t) {
  if (Recorder == nullptr) {
    RecordingGate.Stop();
    return;
  }
  RecordingStartTime = Globals().TimeStartZapKan;
  DbgPrintf(LogFlag(), kTagRecording, "================= TimeStartZapKan=%0.4f", RecordingStartTime);
  char shortText[64];
  std::snprintf(shortText, sizeof shortText, "[%0.2f] ", RecordingStartTime);
  UstSob(kEventStart, Globals().CommonEventCounter, RecordingStartTime, shortText, "Начало записи в файл");
  FirstRecordPending = 1;
  RecordingGate.Start(RecordingStartTime, true);
}

void TFBaseChannel::JoinRecording() {
  if (Recorder == nullptr) return;
  StartZapis(0);
  // The recording's axis: decoder time minus the common start of measuring minus the start of
  // the recording, as the other channels' samples are stored.
  const double latest =
      session_->HasDecoder() ? session_->CurrentTime() : Globals().GlobalDeferedTime + Globals().TimeCurrSob;
  const double start = latest - Globals().GlobalDeferedTime - Globals().TimeStartZapKan;
  DbgPrintf(LogFlag(), kTagRecording, "Подключение к записи StartTime=%0.4f NKan=%d", start, NKan);
  Recorder->Start(start);
}

void TFBaseChannel::PriostZapis(int32_t) {
  RecordingGate.Pause();
  if (Recorder == nullptr) return;
  const double t = Globals().TimeCurrSob;
  UstSob(kEventPause, Globals().CommonEventCounter, t, RecordingShortText(t), "Запись в файл приостановлена");
  DbgPrintf(LogFlag(), kTagRecording, "------------------------ Break");
  Recorder->Break(kEventPause);
}

void TFBaseChannel::ProdolZapis(int32_t) {
  if (Recorder != nullptr) {
    ClearDisplayQueues();
    const double t = Globals().TimeCurrSob;
    UstSob(kEventResume, Globals().CommonEventCounter, t, RecordingShortText(t), "Запись в файл продолжена");
    DbgPrintf(LogFlag(), kTagRecording, "------------------------ Recovery");
    Recorder->Recovery();
  }
  RecordingGate.Resume();
}

void TFBaseChannel::StopZapisKanala(int32_t withStopEvent) {
  RecordingGate.Stop();
  if (Recorder == nullptr) return;
  if (withStopEvent != 0) {
    const double t = Globals().TimeCurrSob;
    UstSob(kEventStop, Globals().CommonEventCounter, t, RecordingShortText(t), "Конец записи в файл");
    DbgPrintf(LogFlag(), kTagRecording, "Событие Стоп запись TimeCurrSob=%4.6f NKan=%d", t, NKan);
  }
  RefreshRemoteDifferences();  // AdapterDifferences is the record as it stands at the stop
  const std::vector<SobitieRecord> events = RecordingEventsForStop(ChannelEvents());
  // The reading thread loses the pointer first; then the recorder writes what it holds.
  IChannelRecorder* recorder = TakeRecorder();
  recorder->StopZapis(events);
  RecorderPrepared = 0;
  FirstRecordPending = 0;
}

void TFBaseChannel::StopZapisFragment(double begin, double end) {
  if (Recorder == nullptr) return;
  RefreshRemoteDifferences();
  const std::vector<SobitieRecord> events = FragmentEvents(ChannelEvents(), begin, end);
  IChannelRecorder* recorder = TakeRecorder();
  recorder->StopZapis(events);
  RecorderPrepared = 0;
}
