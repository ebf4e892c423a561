#include "transducer/channel_window_factory.h"

#include <QEventLoop>
#include <QTime>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <thread>

#include "archive/direct_access.h"
#include "channels/live_path.h"
#include "channels/single_dynamic.h"
#include "channels/sobitie_record.h"
#include "channels/transducer_property.h"
#include "decoders/decoder_codes.h"
#include "decoders/remote/decoder_remote.h"
#include "foundation/dbg_print.h"
#include "platform/thread_name.h"

namespace transducer {

namespace {

// The decoder type the server of a remote channel serves, asked on a worker thread while the GUI
// thread goes on painting (user input waits); -1 when the server does not answer. The look is
// bounded by the connector's opening and answer time-outs (about 3 s).
int32_t AskServedType(const ChannelConfig& config, int32_t channel) {
  const std::string address = config.ServerAddressText();
  const uint32_t base = config.ServerBasePortNumber;
  const uint8_t served = config.ServerChannelNumber;
  const uint8_t logFlag = config.DecoderObject ? config.DecoderObject->DebugFlag : uint8_t{0};
  std::atomic<bool> done{false};
  uint32_t kind = 0;
  int32_t rc = -1;
  std::thread worker([&] {
    platform::SetCurrentThreadName("window-probe");
    rc = ProbeServedDecoderKind(address, base, served, logFlag, kind);
    done = true;
  });
  if (!done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done) loop.quit();
    });
    poll.start(10);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  worker.join();
  if (rc != 0) {
    DbgPrintf(logFlag, "CreateChannelWindow", "Сервер канала не сообщил тип декодера Kod=%d NKan=%d", rc, channel);
    return -1;
  }
  return static_cast<int32_t>(kind);
}

}  // namespace

TFBaseChannel* CreateChannelWindow(QObject* host, ChannelConfig& config, int32_t channelIndex, int32_t servedType,
                                   QWidget* parent) {
  // A live remote channel shows what its server serves: asked before the window is chosen.
  if (config.DecoderType == kTypeRemote && servedType < 0) servedType = AskServedType(config, channelIndex + 1);
  const ChannelWindowKind kind = DecideChannelWindowKind(config.DecoderType, servedType);
  const int32_t channel = channelIndex + 1;
  // The one place that picks the window class. Multi-component channels keep the interim window
  // (the base window opening its decoder) until their live window exists.
  if (kind == ChannelWindowKind::SingleDynamic) return new TFSingleDynamic(host, &config, channel, parent);
  return new TFInterimChannel(host, &config, channel, kind, parent);
}

TFInterimChannel::TFInterimChannel(QObject* host, ChannelConfig* config, int32_t channel, ChannelWindowKind kind,
                                   QWidget* parent)
    : TFBaseChannel(host, config, channel, parent), kind_(kind) {
  if (kind_ == ChannelWindowKind::SingleDynamic)
    TransducerProperty = std::make_unique<TSingleTransducerProperty>(this);
  else if (config->DecoderType == kTypeS66WGWifi)
    TransducerProperty = std::make_unique<TMultiTransducerProperty>(this);
  else
    TransducerProperty = std::make_unique<TMultiTransducerPropertyV2>(this);
}

TFInterimChannel::~TFInterimChannel() {
  ReleaseDecoder();  // no listener call reaches the window once it is gone
}

void TFInterimChannel::CHANNEL_PREPARATION_Processor() {
  if (Prepared.load() != 0) return;
  if (TDecoder* decoder = Decoder()) {
    uint32_t connected = 1;
    decoder->AddListener(this, connected);
  }
  DecoderOpening(0, 1);
  Prepared = 1;
}

namespace {

std::string ClockText() {
  const QTime now = QTime::currentTime();
  char text[32];
  std::snprintf(text, sizeof text, "%.02d:%.02d:%.02d ", now.hour(), now.minute(), now.second());
  return text;
}

}  // namespace

int32_t TFInterimChannel::StartMeasuringKanala(int32_t full) {
  if (Active.load() != 0) return 0;
  EventCount = 0;
  SelectedEvent = 0;
  ClearDisplayQueues();
  deferredTime_.store(Globals().GlobalDeferedTime);
  Active = 1;
  if (full != 0) UstSob(kEventBegin, Globals().CommonEventCounter, Globals().TimeCurrSob, ClockText(), "Начало измерений");
  return 0;
}

int32_t TFInterimChannel::StopMeasuringKanala(int32_t full) {
  if (Active.load() == 0) return 0;
  if (full != 0)
    UstSob(kEventEnd, Globals().CommonEventCounter, Globals().MeasurementStopTime, ClockText(), "Конец измерений");
  Active = 0;
  return 0;
}

void TFInterimChannel::PeredatDannye(DecoderDataRecord* record) {
  const double t = record->Time - deferredTime_.load();
  if (t < 0 || DataGap.load() != 0 || !recording_.load() || recordingPaused_.load()) return;
  const double start = recordingStart_.load();
  if (t < start) return;
  const int32_t components = kind_ == ChannelWindowKind::SingleDynamic ? 1 : kComponents;
  std::array<float, 8> values{};
  livepath::FillSampleValues(*record, components, extraQuantity_.load(), values);
  SampleRecord sample;
  sample.Time = t - start;
  for (int j = 0; j < 8; ++j) sample.SetValue(j, values[size_t(j)]);
  SaveSample(sample);
}

void TFInterimChannel::StartZapis(int32_t flag) {
  TFBaseChannel::StartZapis(flag);
  recordingStart_.store(RecordingStartTime);
  extraQuantity_.store(Config()->ExtraQuantity != 0);
  recordingPaused_.store(false);
  recording_.store(Recorder != nullptr);
}

void TFInterimChannel::PriostZapis(int32_t flag) {
  recordingPaused_.store(true);
  TFBaseChannel::PriostZapis(flag);
}

void TFInterimChannel::ProdolZapis(int32_t flag) {
  TFBaseChannel::ProdolZapis(flag);
  recordingPaused_.store(false);
}

void TFInterimChannel::StopZapisKanala(int32_t withStopEvent) {
  recording_.store(false);
  TFBaseChannel::StopZapisKanala(withStopEvent);
}

}  // namespace transducer
