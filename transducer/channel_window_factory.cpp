#include "transducer/channel_window_factory.h"

#include <QTime>
#include <cstdio>

#include "archive/direct_access.h"
#include "channels/live_path.h"
#include "channels/single_dynamic.h"
#include "channels/sobitie_record.h"
#include "channels/transducer_property.h"
#include "decoders/decoder_codes.h"

namespace transducer {

TFBaseChannel* CreateChannelWindow(QObject* host, ChannelConfig& config, int32_t channelIndex, int32_t servedType,
                                   QWidget* parent) {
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
