// TFBaseChannel: the recording operations and the guarded recorder pointer.
#include <QMdiSubWindow>
#include <cstdio>
#include <string>
#include <string_view>

#include "channels/recording/channel_recorder.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"

namespace {

constexpr const char* kTagRecording = "TFBaseChannel::Zapis";

}  // namespace

// A remote channel learns its server decoder's record only once connected (it is not fetched at
// opening); the decoder keeps the latest copy, read here without a request.
void TFBaseChannel::RefreshRemoteDifferences() {
  if (config_->DecoderType == kTypeRemote) {
    DecoderDifferences d = State().Differences();
    if (session_->Differences(d)) State().SetDifferences(d);
  }
}

void TFBaseChannel::PrepareZapis(const RecordingKinds& kinds) {
  recording_.SetComponentKinds(kinds);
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
    SetRecorder(saver->AddChannel(NKan, kSensorCount, kinds.data(), config_, &State().Differences()));
    recording_.Arm();  // the samples until the gate opens wait for it (StartZapis)
  }
  recording_.SetPrepared(1);
}

void TFBaseChannel::StartZapis(int32_t) {
  if (recording_.Recorder() == nullptr) {
    recording_.Gate().Stop();
    return;
  }
  const double start = HostSession().TimeStartZapKan;
  recording_.SetStartTime(start);
  DbgPrintf(LogFlag(), kTagRecording, "================= TimeStartZapKan=%0.4f", start);
  char shortText[64];
  std::snprintf(shortText, sizeof shortText, "[%0.2f] ", start);
  UstSob(kEventStart, HostSession().CommonEventCounter, start, shortText, "Начало записи в файл");
  recording_.SetFirstRecordPending(1);
  recording_.Gate().Start(start, true);
  recording_.HandEarly();  // what came at or after the start while the gate was shut
}

void TFBaseChannel::JoinRecording() {
  if (recording_.Recorder() == nullptr) return;
  StartZapis(0);
  // The recording's axis: decoder time minus the common start of measuring minus the start of
  // the recording, as the other channels' samples are stored.
  const double latest = session_->HasDecoder() ? session_->CurrentTime()
                                               : HostSession().GlobalDeferedTime + HostSession().TimeCurrSob;
  const double start = latest - HostSession().GlobalDeferedTime - HostSession().TimeStartZapKan;
  DbgPrintf(LogFlag(), kTagRecording, "Подключение к записи StartTime=%0.4f NKan=%d", start, NKan);
  recording_.Recorder()->Start(start);
}

void TFBaseChannel::PriostZapis(int32_t) {
  recording_.Gate().Pause();
  if (recording_.Recorder() == nullptr) return;
  const double t = HostSession().TimeCurrSob;
  UstSob(kEventPause, HostSession().CommonEventCounter, t, RecordingShortText(t),
         "Запись в файл приостановлена");
  DbgPrintf(LogFlag(), kTagRecording, "------------------------ Break");
  recording_.Recorder()->Break(kEventPause);
}

void TFBaseChannel::ProdolZapis(int32_t) {
  if (recording_.Recorder() != nullptr) {
    Live().ClearDisplayQueues();
    const double t = HostSession().TimeCurrSob;
    UstSob(kEventResume, HostSession().CommonEventCounter, t, RecordingShortText(t),
           "Запись в файл продолжена");
    DbgPrintf(LogFlag(), kTagRecording, "------------------------ Recovery");
    recording_.Recorder()->Recovery();
  }
  recording_.Gate().Resume();
}

void TFBaseChannel::StopZapisKanala(int32_t withStopEvent) {
  recording_.Gate().Stop();
  if (recording_.Recorder() == nullptr) return;
  if (withStopEvent != 0) {
    const double t = HostSession().TimeCurrSob;
    // A recording ended by a failed write is stored with its cause as the stop's text: the
    // window's own list says the same.
    const std::string failed = recording_.Recorder()->StopEventText();
    UstSob(kEventStop, HostSession().CommonEventCounter, t, RecordingShortText(t),
           failed.empty() ? std::string_view("Конец записи в файл") : std::string_view(failed));
    DbgPrintf(LogFlag(), kTagRecording, "Событие Стоп запись TimeCurrSob=%4.6f NKan=%d", t, NKan);
  }
  RefreshRemoteDifferences();  // AdapterDifferences is the record as it stands at the stop
  const std::vector<SobitieRecord> events = RecordingEventsForStop(ChannelEvents());
  // The reading thread loses the pointer first; then the recorder writes what it holds.
  IChannelRecorder* recorder = TakeRecorder();
  recorder->StopZapis(events);
  recording_.SetPrepared(0);
  recording_.SetFirstRecordPending(0);
}

void TFBaseChannel::StopZapisFragment(double begin, double end) {
  if (recording_.Recorder() == nullptr) return;
  RefreshRemoteDifferences();
  const std::vector<SobitieRecord> events = FragmentEvents(ChannelEvents(), begin, end);
  IChannelRecorder* recorder = TakeRecorder();
  recorder->StopZapis(events);
  recording_.SetPrepared(0);
}
