// The configurator's side of the configuration store (Software\Kadren\Transducer, value names and
// tables of channels/recording/config_store.h): its own defaults, the reader of all eight channels and the
// writer of the whole value set, and its window placement in Config\Vid.
//
// Where the configurator's reader differs from the measuring program's: every channel key is read
// whatever KolKan says; each channel's own COM settings are read whatever its type (nothing comes
// from the global MODBUS line); stop bits are held as stored; VneshnDatchSkor, Inversion and the
// identifier are not cleared first; a missing MinimumSpeed gives 10 and a missing FilterIndex 2;
// Collapsed is read. Guards: KolKan is bounded to 1..8, a speed or CAN index off its table and a
// number that does not fit its field keep the field, a value of another registry type is skipped,
// each with a log line; texts are cut to their fields in Windows-1251 bytes.
//
// WriteConfigToRegistry writes the 16 global values, the 34 values of each of the eight channels
// and their eight sensor keys in one registry transaction: all or nothing, one write of the file.
// Values it does not own (Fenwey, the measuring program's own settings) keep what the store holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "channels/recording/channel_config.h"
#include "channels/recording/config_store.h"
#include "platform/registry.h"

namespace configurator {

inline constexpr std::string_view kConfigVidKey = "Software\\Kadren\\Transducer\\Config\\Vid";
inline constexpr std::string_view kErrReestr = "Невозможно открыть раздел системного реестра: ";

using ChannelTable = std::array<ChannelConfig, kMaxChannels>;

// A copy of the records (move-only: a record may own a decoder) with every stored field and the
// panel's Collapsed, for work that runs on copies.
ChannelTable CopyChannelTable(const ChannelTable& channels);

// The configurator's start values (they differ from the measuring program's).
void SetDefaultGlobals(GlobalSettings& g);
void SetDefaultChannelConfig(ChannelConfig& c);

enum class ReadResult {
  Read,              // Config\Global read (or missing) and the channels read
  GlobalUnreadable,  // Config\Global exists but cannot be opened: warning shown, nothing read
};

// decodersNumber: the count of decoders shown (KolKan bounded to 1..8; unchanged when missing).
ReadResult ReadConfigFromRegistry(IConfigStoreUi& ui, platform::RegistryHive& hive, GlobalSettings& g,
                                  ChannelTable& channels, int& decodersNumber);

// KolKan is written from decodersNumber, in one transaction queued to the hive's writer thread
// (RegistryHive::UpdateLater): the GUI thread never waits for the registry file or another
// program's lock on it, and reads of the hive see the new values at once. done, when given, gets
// true, or false when the store could not be written (then nothing is), on the writer thread; no
// warning is shown (the caller tells the user).
void WriteConfigToRegistryLater(platform::RegistryHive& hive, const GlobalSettings& g,
                                const ChannelTable& channels, int decodersNumber,
                                std::function<void(bool ok)> done = {});

// The store's index of a rate: its position in the table; a rate off the table is logged and
// written as the index of `fallback`.
uint32_t RateIndex(std::span<const uint32_t> table, uint32_t rate, uint32_t fallback);

// The window placement in Config\Vid (WindowState 0 normal, 1 minimised, 2 maximised).
struct ConfigView {
  bool Exists = false;
  int32_t WindowState = 0;
  std::optional<int32_t> Left, Top, Width, Height;
};
// Nothing when the key is missing; a key that cannot be opened shows the message with its path.
ConfigView LoadViewSettings(IConfigStoreUi& ui, platform::RegistryHive& hive);
// Left..Height are written only in the normal state, in one transaction queued to the hive's writer
// thread, coalesced with a write of Config\Vid still waiting; done as for WriteConfigToRegistryLater.
void SaveViewSettingsLater(platform::RegistryHive& hive, int32_t windowState, int32_t left, int32_t top,
                           int32_t width, int32_t height, std::function<void(bool ok)> done = {});

}  // namespace configurator
