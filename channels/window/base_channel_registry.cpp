// TFBaseChannel: zero corrections, window state and display settings in the current user's
// registry, through the window's settings store (channels/window/channel_settings_store.h). A hive
// that cannot be read changes nothing; a key that cannot be opened or written is reported. The
// corrections and the window state go to the hive's writer thread; a failure there comes back to
// the GUI thread as a posted call that warns through the window, if it is still there.
#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "channels/window/base_channel.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"

namespace {

using platform::RegStatus;

constexpr int kWiFiDecoderType = 21;
constexpr int kNoCorrectionsDecoderType = 23;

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

// The warning for a registry key that cannot be opened: topmost and modal for the whole program,
// opened without waiting so the GUI thread goes on.
void ShowRegistryWarning(QWidget* window) {
  auto* box = new QMessageBox(QMessageBox::Warning, window->windowTitle(),
                              QStringLiteral("Невозможно открыть раздел системного реестра"), QMessageBox::Ok,
                              window);
  box->setObjectName(QStringLiteral("RegistryMessage"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);  // before the flag, which it would reset
  box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  platform::FitToTitle(*box);
  box->show();
}

// The result of a queued write (on the writer thread): a failure is warned of on the GUI thread.
TChannelSettingsStore::Done WarnWhenWriteFails(QWidget* window) {
  return [target = QPointer<QWidget>(window)](RegStatus st) {
    if (st == RegStatus::Ok) return;
    platform::PostCall(QCoreApplication::instance(), [target] {
      if (target) ShowRegistryWarning(target);
    });
  };
}

}  // namespace

std::array<uint8_t, 7> TFBaseChannel::CorrectionIdentifier() const {
  std::array<uint8_t, 7> id{};
  std::copy_n(State().ServiceInfo().begin(), id.size(), id.begin());
  return id;
}

std::string TFBaseChannel::CorrectionValueName(const std::array<uint8_t, 7>& id, int32_t component) {
  return TChannelSettingsStore::CorrectionValueName(id, component);
}

void TFBaseChannel::ReadCorrections() {
  if (config_->DecoderType == kNoCorrectionsDecoderType) {
    State().SetCorrections({});
    State().SetLargeCorrections({});
    return;
  }
  TChannelSettingsStore::StoredCorrections stored;
  bool found = false;
  if (settings_.ReadCorrections(CorrectionIdentifier(), stored, found) != RegStatus::Ok) {
    ShowRegistryWarning(this);
    return;
  }
  if (!found) return;  // nothing stored for any transducer: the corrections stay
  for (size_t i = 0; i < size_t(kComponents); ++i) {
    if (!stored[i]) {
      State().SetLargeCorrection(i, 0);
      continue;
    }
    const float v = float(*stored[i]);
    State().SetCorrection(i, v);
    State().SetLargeCorrection(i, std::fabs(v) >= State().CorrectionThreshold() ? 1 : 0);
    config_->Sensors[i].Correction = v;
  }
}

void TFBaseChannel::WriteCorrections() {
  settings_.WriteCorrections(CorrectionIdentifier(), State().Corrections(), WarnWhenWriteFails(this));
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
  settings_.WriteWindowState(state, *config_, WarnWhenWriteFails(this));
}

void TFBaseChannel::LoadWindowState() {
  TChannelSettingsStore::WindowState stored;
  bool found = false;
  if (settings_.ReadWindowState(stored, found) != RegStatus::Ok) {
    ShowRegistryWarning(this);
    return;
  }
  if (!found) return;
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
  WriteChannelParameters(config, channelIndex, {});
}

bool TFBaseChannel::WriteChannelParameters(const ChannelConfig& config, int32_t channelIndex,
                                           std::span<const std::pair<const char*, uint32_t>> extra) {
  if (TChannelSettingsStore::WriteChannelParameters(config, channelIndex, extra) != RegStatus::Ok) {
    ShowRegistryWarning(this);
    return false;
  }
  return true;
}
