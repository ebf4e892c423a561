// TChannelSettingsStore: what a channel window keeps in the current user's registry: the zero
// corrections per transducer (Popravki), the window's placement, legends and FixingExtremums
// (Kanal<n>), and the channel's display settings (Config\Kanal<n> and its Sensor<m> subkeys).
//
// Each read takes one snapshot of the hive and each write is one transaction, so a window saving
// its state syncs the hive file once, and a hive that cannot be read changes nothing. The window
// applies what was read to itself and warns when a key cannot be opened.
//
// The corrections and the window state are written from the GUI thread (a window's close, the
// calibration dialog's buttons): they are queued on the hive's writer thread
// (platform::RegistryHive::UpdateLater), so the GUI thread never waits for another program's lock
// or for the disk. A later write of the same window, or of the same transducer's corrections,
// replaces one still waiting; reads see what is queued; done (optional) gets the result on the
// writer thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "channels/recording/channel_config.h"
#include "platform/registry.h"

class TChannelSettingsStore {
 public:
  static constexpr int kComponents = 6;
  using Identifier = std::array<uint8_t, 7>;  // the first seven bytes of the service information
  using StoredCorrections = std::array<std::optional<double>, kComponents>;

  explicit TChannelSettingsStore(int32_t channel) : channel_(channel) {}

  // "Datchik_" + the seven bytes as upper-case hexadecimal + "_" + component (0..5).
  static std::string CorrectionValueName(const Identifier& id, int32_t component);
  // The stored corrections of the transducer id (a component without a value is empty); found is
  // false when no transducer has any.
  platform::RegStatus ReadCorrections(const Identifier& id, StoredCorrections& values, bool& found) const;
  using Done = std::function<void(platform::RegStatus)>;
  void WriteCorrections(const Identifier& id, std::span<const float, kComponents> values,
                        Done done = {}) const;

  // The window's saved placement and display flags; a value not stored is empty.
  struct WindowState {
    std::optional<uint32_t> state, left, top, width, height;
    std::optional<std::array<uint8_t, 3>> legendSS;
    std::optional<std::array<uint8_t, 8>> legendMS;
    std::optional<uint32_t> fixingExtremums;
  };
  // found is false when the window's key does not exist.
  platform::RegStatus ReadWindowState(WindowState& out, bool& found) const;
  // state: 0 normal, 1 minimised, 2 maximised; the placement of config is written only for 0 (that
  // of a minimised or maximised window is not its own: the last normal one stays).
  void WriteWindowState(int32_t state, const ChannelConfig& config, Done done = {}) const;

  // The display settings of the channel channelIndex + 1, with a subclass's extra DWORDs.
  static platform::RegStatus WriteChannelParameters(const ChannelConfig& config, int32_t channelIndex,
                                                    std::span<const std::pair<const char*, uint32_t>> extra);

 private:
  int32_t channel_;
};
