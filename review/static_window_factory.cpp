/*
 * Builds a channel's static window of the requested kind and offers that same function as the
 * default creator, so a main window can hold or replace it as a ChannelWindowCreator.
 */
#include "review/static_window_factory.h"

#include <QMessageBox>  // complete for the printing parts of the windows

#include "review/multi_static.h"
#include "review/single_static.h"

namespace review {

TFBaseChannel* CreateStaticChannelWindow(ChannelWindowKind kind, QObject* hostWindow, IMainHost* host,
                                         ChannelConfig* config, int32_t channel) {
  if (kind == ChannelWindowKind::kMulti) return new TFMultiStatic(hostWindow, host, config, channel);
  // Any kind other than kMulti ends here.
  return new TFSingleStatic(hostWindow, host, config, channel);
}

ChannelWindowCreator DefaultChannelWindowCreator() {
  return CreateStaticChannelWindow;
}

}  // namespace review
