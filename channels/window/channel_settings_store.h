// TChannelSettingsStore: what a channel window keeps in the current user's registry: the zero
// corrections per transducer (Popravki), the window's placement, legends and FixingExtremums
// (Kanal<n>), and the channel's display settings (Config\Kanal<n> and its Sensor<m> subkeys).
// The window hands it what to store and takes what it reads; the store does the registry's part,
// and the warnings of a key that cannot be opened or written.
//
// Each read takes one snapshot of the hive and each write is one transaction, so a window saving
// its state syncs the hive file once, and a hive that cannot be read changes nothing: the reads
// then give nothing and warn through the window.
//
// No read is made on the GUI thread, which must not wait for the hive's file: the Read…
// operations run on any thread (the window's request worker reads the corrections of the
// service information it has just read), and the Load…Later ones read on the store's own runner
// ("chan-settings<n>") and hand the result to the GUI thread as a call posted to the window (never
// after the window has gone or CancelReads); Take turns a read into its value on the GUI thread and
// shows the warning of a hive that could not be read.
//
// Every write is made from the GUI thread (a window's close, the calibration dialog's buttons, the
// channel's settings dialogs): it is queued on the hive's writer thread
// (platform::RegistryHive::UpdateLater), so the GUI thread never waits for another program's lock
// or for the disk. A later write of the same window, of the same transducer's corrections or of the
// same channel's settings replaces one still waiting; reads see what is queued. A write that fails
// is warned of on the GUI thread, through the window if it (and so its store) is still there.
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "channels/recording/channel_config.h"
#include "platform/registry.h"

class QWidget;
namespace platform {
class TRequestRunner;
}

class TChannelSettingsStore {
 public:
  static constexpr int kComponents = 6;
  using Identifier = std::array<uint8_t, 7>;  // the first seven bytes of the service information
  using StoredCorrections = std::array<std::optional<double>, kComponents>;

  // window: the channel window whose title the warnings bear and to which the reads' results are
  // posted (null: no warning is shown, and the Load…Later operations give nothing).
  // hive: the store the window's keys are in (the current user's unless a test gives another).
  TChannelSettingsStore(int32_t channel, QWidget* window,
                        platform::RegistryHive hive = platform::RegistryHive::CurrentUser());
  ~TChannelSettingsStore();
  TChannelSettingsStore(const TChannelSettingsStore&) = delete;
  TChannelSettingsStore& operator=(const TChannelSettingsStore&) = delete;

  // What a read found: readable is false when the hive could not be read (value then empty).
  template <typename T>
  struct Read {
    bool readable = true;
    std::optional<T> value;
  };
  // GUI thread: the read's value; a hive that could not be read is warned of through the window.
  template <typename T>
  std::optional<T> Take(Read<T> read) const {
    if (!read.readable) Warn();
    return std::move(read.value);
  }

  // "Datchik_" + the seven bytes as upper-case hexadecimal + "_" + component (0..5).
  static std::string CorrectionValueName(const Identifier& id, int32_t component);
  // The stored corrections of the transducer id (a component without a value is empty); nothing
  // when no transducer has any, or when the hive cannot be read (readable false). Any thread: it
  // reads hive's file (a job passes the copy it holds).
  static Read<StoredCorrections> ReadCorrections(const platform::RegistryHive& hive, const Identifier& id);
  // GUI thread: ReadCorrections on the store's runner; done gets Take's value on the GUI thread.
  void LoadCorrectionsLater(const Identifier& id, std::function<void(std::optional<StoredCorrections>)> done);
  void SaveCorrections(const Identifier& id, std::span<const float, kComponents> values) const;

  // The store's hive (a job that reads it takes a copy).
  const platform::RegistryHive& Hive() const { return hive_; }

  // The window's saved placement and display flags; a value not stored is empty.
  struct WindowState {
    std::optional<uint32_t> state, left, top, width, height;
    std::optional<std::array<uint8_t, 3>> legendSS;
    std::optional<std::array<uint8_t, 8>> legendMS;
    std::optional<uint32_t> fixingExtremums;
  };
  // Nothing when the window's key does not exist, or when the hive cannot be read (readable
  // false). Any thread: it reads hive's file (a job passes the copy it holds).
  static Read<WindowState> ReadWindowState(const platform::RegistryHive& hive, int32_t channel);
  // GUI thread: ReadWindowState on the store's runner; done gets Take's value on the GUI thread.
  void LoadWindowStateLater(std::function<void(std::optional<WindowState>)> done);
  // GUI thread: no result of a read asked for so far reaches the window (its close).
  void CancelReads();
  // No read queued or running (its result may still be on its way to the window).
  bool ReadsIdle() const;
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
  static void ShowWarning(QWidget* window);
  // A queued write's result, on the writer thread: a failure is warned of on the GUI thread.
  Done WarnWhenWriteFails() const;

  // The runner of the reads, made by the first of them.
  platform::TRequestRunner* Runner();

  int32_t channel_;
  QPointer<QWidget> window_;
  // The jobs and queued writes take copies of this handle, so a read or write that outlives the
  // window reads and writes the store it began on. Mutable: the saves are const and queue writes.
  mutable platform::RegistryHive hive_;
  std::unique_ptr<platform::TRequestRunner> runner_;
  // False once the store has gone (with its window, whose member it is); read and written on the
  // GUI thread only, shared with the queued writes' results.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
