#include "transducer/channel_window_factory.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

#include "channels/multi_dynamic.h"
#include "channels/single_dynamic.h"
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
  // The one place that picks the window class.
  if (kind == ChannelWindowKind::SingleDynamic) return new TFSingleDynamic(host, &config, channel, parent);
  return new TFMultiDynamic(host, &config, channel, parent);
}

}  // namespace transducer
