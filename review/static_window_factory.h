// The channel windows an opened experiment gets. The main window asks the creator in force for
// one window per recorded channel; the creator gives a window of the kind asked for, on the
// channel's record, which sets its Prepared flag when its preparation is done.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

#include "review/experiment.h"

class IMainHost;
class TFBaseChannel;
struct ChannelConfig;

namespace review {

// hostWindow: the main window; host: the host the window tells its events (the main window too;
// null: none); config: the channel's record (outlives the window); channel 1..8.
using ChannelWindowCreator = std::function<TFBaseChannel*(
    ChannelWindowKind kind, QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel)>;

// The static windows (TFMultiStatic or TFSingleStatic) on the channel's record. They take the open
// experiment (folder, KUZ, name, automatic scaling) from the host when they are created, so the
// host sets it first; they are prepared when first shown, from the channel's archive folder.
TFBaseChannel* CreateStaticChannelWindow(ChannelWindowKind kind, QObject* hostWindow, IMainHost* host,
                                         ChannelConfig* config, int32_t channel);

// The creator a new main window starts with.
ChannelWindowCreator DefaultChannelWindowCreator();

}  // namespace review
