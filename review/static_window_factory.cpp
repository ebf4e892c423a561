#include "review/static_window_factory.h"

#include "channels/multi_component.h"
#include "channels/single_component.h"

namespace review {

namespace {

// A window whose preparation has nothing to read: ready at the first show.
template <typename Window>
class PlainWindow : public Window {
 public:
  using Window::Window;

 protected:
  void CHANNEL_PREPARATION_Processor() override { this->Prepared = 1; }
};

}  // namespace

TFBaseChannel* CreatePlainChannelWindow(ChannelWindowKind kind, QObject* host, ChannelConfig* config, int32_t channel) {
  if (kind == ChannelWindowKind::kMulti) return new PlainWindow<TFMultiComponent>(host, config, channel);
  return new PlainWindow<TFSingleComponent>(host, config, channel);
}

ChannelWindowCreator DefaultChannelWindowCreator() { return CreatePlainChannelWindow; }

}  // namespace review
