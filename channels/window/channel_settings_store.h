// TChannelSettingsStore: what a channel window keeps in the current user's registry: the zero
// corrections per transducer (Popravki), the window's placement, legends and FixingExtremums
// (Kanal<n>), and the channel's display settings (Config\Kanal<n> and its Sensor<m> subkeys).
// The window hands it what to store and takes what it reads; the store does the registry's part,
// and the warnings of a key that cannot be opened or written.
//
// Each read takes one snapshot of the hive and each write is one transaction, so a window saving
// its state syncs the hive file once, and a hive that cannot be read changes nothing: the Load…
// operations then give nothing and warn through the window.
//
// Every write is made from the GUI thread (a window's close, the calibration dialog's buttons, the
// channel's settings dialogs): it is queued on the hive's writer thread
// (platform::RegistryHive::UpdateLater), so the GUI thread never waits for another program's lock
// or for the disk. A later write of the same window, of the same transducer's corrections or of the
// same channel's settings replaces one still waiting; reads see what is queued. A write that fails
// is warned of on the GUI thread, through the window if it is still there.
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "channels/recording/channel_config.h"
#include "platform/registry.h"

class QWidget;

class TChannelSettingsStore {
 public:
  static constexpr int kComponents = 6;
  using Identifier = std::array<uint8_t, 7>;  // the first seven bytes of the service information
  using StoredCorrections = std::array<std::optional<double>, kComponents>;

  // window: the channel window whose title the warnings bear (null: no warning is shown).
  TChannelSettingsStore(int32_t channel, QWidget* window) : channel_(channel), window_(window) {}

  // "Datchik_" + the seven bytes as upper-case hexadecimal + "_" + component (0..5).
  static std::string CorrectionValueName(const Identifier& id, int32_t component);
  // The stored corrections of the transducer id (a component without a value is empty); nothing
  // when no transducer has any, or when the hive cannot be read (warned of).
  std::optional<StoredCorrections> LoadCorrections(const Identifier& id) const;
  void SaveCorrections(const Identifier& id, std::span<const float, kComponents> values) const;

  // The window's saved placement and display flags; a value not stored is empty.
  struct WindowState {
    std::optional<uint32_t> state, left, top, width, height;
    std::optional<std::array<uint8_t, 3>> legendSS;
    std::optional<std::array<uint8_t, 8>> legendMS;
    std::optional<uint32_t> fixingExtremums;
  };
  // Nothing when the window's key does not exist, or when the hive cannot be read (warned of).
  std::optional<WindowState> LoadWindowState() const;
  // state: 0 normal, 1 minimised, 2 maximised; the placement of config is written only for 0 (that
  // of a minimised or maximised window is not its own: the last normal one stays).
  void SaveWindowState(int32_t state, const ChannelConfig& config) const;

  // The display settings of the channel channelIndex + 1, with a window's extra DWORDs.
  void SaveChannelParameters(const ChannelConfig& config, int32_t channelIndex,
                             std::span<const std::pair<const char*, uint32_t>> extra) const;

 private:
  using Done = std::function<void(platform::RegStatus)>;
  // The warning of a key that cannot be opened: shown without waiting, over the whole program.
  void Warn() const;
  // A queued write's result, on the writer thread: a failure is warned of on the GUI thread.
  Done WarnWhenWriteFails() const;

  int32_t channel_;
  QPointer<QWidget> window_;
};
