#include "transducer/channel_window_factory.h"

#include "channels/single_dynamic.h"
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

}  // namespace transducer
