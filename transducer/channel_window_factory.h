// CreateChannelWindow: the live window of one channel, of the kind its decoder type asks for
// (DecideChannelWindowKind, channel_state.h): TFSingleDynamic or TFMultiDynamic. A live remote
// channel shows what its server serves: AskServedType asks the server on a worker and the window
// is made in the answer's completion, so nothing waits for the server on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>

#include "channels/window/base_channel.h"
#include "transducer/channel_state.h"

class QWidget;

namespace platform {
class TRequestRunner;
}

namespace transducer {

// Makes the window of channel index + 1 with hostWindow as its owner window, host as the host it
// tells its events (the main window; null: none) and config as its record;
// servedType: the decoder type served to a remote channel (-1: not known, or not asked; the window
// is then a one-component one). The window takes the channel's decoder over from
// config.DecoderObject.
TFBaseChannel* CreateChannelWindow(QObject* hostWindow, IMainHost* host, ChannelConfig& config,
                                   int32_t channelIndex, int32_t servedType = -1, QWidget* parent = nullptr);

// True when the channel's window waits for AskServedType first (a live remote channel).
bool NeedsServedType(const ChannelConfig& config);

// Asks, on runner, the decoder type the server of the remote channel serves (bounded by the
// connector's opening and answer time-outs, about 3 s); done(type, or -1 when the server does not
// answer) runs on the runner's receiver's thread, posted, and not at all once the runner has gone
// or was cancelled. The question owns copies of what it needs: the runner's owner may go while
// the server is still being asked. False when the runner takes no more requests.
bool AskServedType(platform::TRequestRunner& runner, const ChannelConfig& config, int32_t channelIndex,
                   std::function<void(int32_t servedType)> done);

}  // namespace transducer
