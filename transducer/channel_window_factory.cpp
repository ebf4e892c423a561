/*
 * Picks and builds the live window of a channel. For a remote channel the kind depends on the
 * decoder type its server serves, so the caller first checks NeedsServedType, then runs
 * AskServedType, and passes the answer to CreateChannelWindow. Other channels go straight to
 * CreateChannelWindow.
 */
#include "transducer/channel_window_factory.h"

#include <string>
#include <utility>

#include "channels/window/multi_dynamic.h"
#include "channels/window/single_dynamic.h"
#include "decoders/decoder_codes.h"
#include "decoders/remote/decoder_remote.h"
#include "foundation/dbg_print.h"
#include "platform/qt/request_runner.h"

namespace transducer {

bool NeedsServedType(const ChannelConfig& config) {
  return config.DecoderType == kTypeRemote;
}

bool AskServedType(platform::TRequestRunner& runner, const ChannelConfig& config, int32_t channelIndex,
                   std::function<void(int32_t)> done) {
  // Everything the worker needs is copied here, on the calling thread, because the lambda must not
  // touch config later.
  const std::string address = config.ServerAddressText();
  const uint32_t base = config.ServerBasePortNumber;
  const uint8_t served = config.ServerChannelNumber;
  // Without a decoder object there is no debug flag to take over, so 0 is used.
  const uint8_t logFlag = config.DecoderObject ? config.DecoderObject->DebugFlag : uint8_t{0};
  const int32_t channel = channelIndex + 1;
  return runner.Run(
      [=](const platform::RequestToken&) {
        uint32_t kind = 0;
        const int32_t rc = ProbeServedDecoderKind(address, base, served, logFlag, kind);
        if (rc != 0)
          DbgPrintf(logFlag, "CreateChannelWindow", "Сервер канала не сообщил тип декодера Kod=%d NKan=%d",
                    rc, channel);
        // The kind is used only when the probe returned 0; any other code becomes -1, for which
        // the window falls back to the single-component kind.
        return rc == 0 ? static_cast<int32_t>(kind) : -1;
      },
      std::move(done));
}

TFBaseChannel* CreateChannelWindow(QObject* hostWindow, IMainHost* host, ChannelConfig& config,
                                   int32_t channelIndex, int32_t servedType, QWidget* parent) {
  const ChannelWindowKind kind = DecideChannelWindowKind(config.DecoderType, servedType);
  const int32_t channel = channelIndex + 1;
  // The one place that picks the window class.
  if (kind == ChannelWindowKind::SingleDynamic)
    return new TFSingleDynamic(hostWindow, host, &config, channel, parent);
  return new TFMultiDynamic(hostWindow, host, &config, channel, parent);
}

}  // namespace transducer
