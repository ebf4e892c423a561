// CreateChannelWindow: the live window of one channel, of the kind its decoder type asks for
// (DecideChannelWindowKind, channel_state.h): TFSingleDynamic or TFMultiDynamic.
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

}  // namespace transducer
