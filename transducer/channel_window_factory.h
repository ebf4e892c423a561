// CreateChannelWindow: the live window of one channel, of the kind its decoder type asks for
// (DecideChannelWindowKind, channel_state.h).
#pragma once

#include <cstdint>

#include "channels/base_channel.h"
#include "transducer/channel_state.h"

class QWidget;

namespace transducer {

// Makes the window of channel index + 1 with host as its owner window and config as its record;
// servedType: the decoder type served to a remote channel (-1: not known; a remote channel then
// asks its server, off the GUI thread, for at most about 3 s). The window takes the channel's
// decoder over from config.DecoderObject.
TFBaseChannel* CreateChannelWindow(QObject* host, ChannelConfig& config, int32_t channelIndex,
                                   int32_t servedType = -1, QWidget* parent = nullptr);

// The interim live window of multi-component channels until their live window is in the tree
// (single-component channels get TFSingleDynamic): on its first show it registers as its decoder's listener, opens the decoder
// (the base handles its messages, flags, events and the indicator) and reports itself prepared.
class TFInterimChannel : public TFBaseChannel {
  Q_OBJECT

 public:
  TFInterimChannel(QObject* host, ChannelConfig* config, int32_t channel, ChannelWindowKind kind,
                   QWidget* parent = nullptr);
  ~TFInterimChannel() override;

  ChannelWindowKind Kind() const { return kind_; }
  void CHANNEL_PREPARATION_Processor() override;

 private:
  ChannelWindowKind kind_;
};

}  // namespace transducer
