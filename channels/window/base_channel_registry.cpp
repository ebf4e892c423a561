// TFBaseChannel: zero corrections, window state and display settings in the current user's
// registry. The window's settings store (channels/window/channel_settings_store.h) reads (off the
// GUI thread) and writes them and warns of a key that cannot be opened or written; the window
// gives it what to store and applies what it reads. A hive that cannot be read changes nothing.
#include <QMdiSubWindow>
#include <algorithm>
#include <cmath>

#include "channels/window/base_channel.h"
#include "platform/qt/screen_fit.h"

namespace {

constexpr int kWiFiDecoderType = 21;

// The widget whose state and placement the window keeps: its MDI sub-window when it has one.
QWidget* PlacementWidget(QWidget* window) {
  if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget())) return sub;
  return window;
}

int32_t StateOf(const QWidget* w) {
  if (w->windowState() & Qt::WindowMinimized) return 1;
  if (w->windowState() & Qt::WindowMaximized) return 2;
  return 0;
}

}  // namespace

std::array<uint8_t, 7> TFBaseChannel::CorrectionIdentifierOf(const ServiceInfoBytes& info, size_t length) {
  std::array<uint8_t, 7> id{};
  std::copy_n(info.begin(), std::min(length, id.size()), id.begin());
  return id;
}

std::array<uint8_t, 7> TFBaseChannel::CorrectionIdentifier() const {
  return CorrectionIdentifierOf(State().ServiceInfo(), CorrectionIdentifierLength());
}

void TFBaseChannel::LoadCorrections(std::function<void()> applied) {
  if (config_->DecoderType == kNoCorrectionsDecoderType) {
    ApplyCorrections(std::nullopt);
    if (applied) applied();
    return;
  }
  settings_.LoadCorrectionsLater(
      CorrectionIdentifier(),
      [this, applied = std::move(applied)](std::optional<TChannelSettingsStore::StoredCorrections> stored) {
        ApplyCorrections(stored);
        if (applied) applied();
      });
}

void TFBaseChannel::ApplyCorrections(const std::optional<TChannelSettingsStore::StoredCorrections>& stored) {
  if (config_->DecoderType == kNoCorrectionsDecoderType) {
    State().SetCorrections({});
    State().SetLargeCorrections({});
    return;
  }
  // Nothing stored for any transducer (or an unreadable hive): the corrections stay.
  if (!stored) return;
  for (size_t i = 0; i < size_t(kComponents); ++i) {
    if (!(*stored)[i]) {
      State().SetLargeCorrection(i, 0);
      continue;
    }
    const float v = float(*(*stored)[i]);
    State().SetCorrection(i, v);
    State().SetLargeCorrection(i, std::fabs(v) >= State().CorrectionThreshold() ? 1 : 0);
    config_->Sensors[i].Correction = v;
  }
}

void TFBaseChannel::StoreCorrections() {
  settings_.SaveCorrections(CorrectionIdentifier(), State().Corrections());
}

void TFBaseChannel::SaveWindowState() {
  const QWidget* w = PlacementWidget(this);
  const int32_t state = StateOf(w);
  config_->WindowState = state;
  if (state == 0) {
    const QRect g = w->geometry();
    config_->Left = g.left();
    config_->Top = g.top();
    config_->Width = g.width();
    config_->Height = g.height();
  }
  settings_.SaveWindowState(state, *config_);
}

void TFBaseChannel::LoadWindowState(std::function<void()> applied) {
  windowStateReading_ = true;
  settings_.LoadWindowStateLater(
      [this, applied = std::move(applied)](std::optional<TChannelSettingsStore::WindowState> stored) {
        windowStateReading_ = false;
        ApplyWindowState(stored);
        if (applied) applied();
      });
}

void TFBaseChannel::ApplyWindowState(const std::optional<TChannelSettingsStore::WindowState>& read) {
  if (!read) return;
  const TChannelSettingsStore::WindowState& stored = *read;
  QWidget* w = PlacementWidget(this);
  if (stored.state) {
    config_->WindowState = int32_t(*stored.state);
    switch (*stored.state) {
      case 1:
        w->setWindowState((w->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
        break;
      case 2:
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        break;
      default:
        w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        break;
    }
  }
  if (StateOf(w) == 0) {
    QRect g = w->geometry();
    if (stored.left) config_->Left = int32_t(*stored.left), g.moveLeft(int32_t(*stored.left));
    if (stored.top) config_->Top = int32_t(*stored.top), g.moveTop(int32_t(*stored.top));
    if (stored.width) config_->Width = int32_t(*stored.width), g.setWidth(int32_t(*stored.width));
    if (stored.height) config_->Height = int32_t(*stored.height), g.setHeight(int32_t(*stored.height));
    platform::RestoreInParent(w, g);  // a layout saved in a larger window is fitted into this one
  }
  if (stored.legendSS)
    config_->LegendSS = *stored.legendSS;
  else
    config_->LegendSS.fill(2);
  if (stored.legendMS) {
    config_->LegendMS = *stored.legendMS;
    // 255 marks an absent component, which only the Wi-Fi transducer reports.
    if (config_->DecoderType != kWiFiDecoderType)
      for (uint8_t& b : config_->LegendMS)
        if (b == 255) b = 0;
  } else {
    config_->LegendMS.fill(2);
  }
  if (stored.fixingExtremums) config_->FixingExtremums = *stored.fixingExtremums != 0 ? 1 : 0;
}

void TFBaseChannel::WriteDecoderParametrs(const ChannelConfig& config, int32_t channelIndex) {
  settings_.SaveChannelParameters(config, channelIndex, {});
}
