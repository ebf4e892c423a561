// The measuring program's configuration store: the current user's registry branch
// Software\Kadren\Transducer read into the process-wide records (GlobalSettings, the eight
// ChannelConfig records, the start-up flags of ProcessGlobals) and the partial writers of the
// main window. Qt-free: the warning boxes and the archive question go through IConfigStoreUi,
// which the caller implements (the main window titles them with its caption).
//
// Guards beyond the stored values' plain meaning (see docs/channels.md, "Configuration store"):
// KolKan is clamped to 1..8; a table index out of range, or a number that does not fit its field,
// keeps the field's default; texts are cut at their fields; DatchikID is decoded from its first
// 14 hexadecimal digits at most. The archive folder is read here and settled by the caller, off its
// GUI thread (ArchiveFolderPresent, SettleArchiveFolder below).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive_file_io.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/host.h"
#include "decoders/channel_decoder.h"
#include "platform/registry.h"

inline constexpr std::string_view kTransducerKey = "Software\\Kadren\\Transducer";
inline constexpr std::string_view kGlobalKey = "Software\\Kadren\\Transducer\\Config\\Global";
inline constexpr std::string_view kVidKey = "Software\\Kadren\\Transducer\\Vid";
// Config\Kanal<n> (n = 1..8) and Config\Kanal<n>\Sensor<m> (m = 1..8).
std::string ChannelKey(int channel);
std::string SensorKey(int channel, int sensor);

inline constexpr std::string_view kCannotOpenKeyText = "Невозможно открыть раздел системного реестра";

inline constexpr std::array<uint32_t, 9> kSerialSpeedTable = {2400,  4800,  9600,   14400, 19200,
                                                              38400, 57600, 115200, 128000};
inline constexpr std::array<uint32_t, 3> kCanBitRateTable = {250000, 500000, 1000000};

// What the store asks of its caller, on the caller's thread.
class IConfigStoreUi {
 public:
  virtual ~IConfigStoreUi() = default;
  // A modal warning box with the text, titled with the caller's caption.
  virtual void Warning(std::string_view text) = 0;
  // A modal warning box with OK and Cancel; true on OK. The store asks nothing with it: its callers
  // ask the archive question (ArchiveQuestion) with it.
  virtual bool Confirm(std::string_view text) = 0;
};

// The view settings of the main window, as written to Vid.
struct ViewSettings {
  int32_t WindowState = 0;                           // 0 normal, 1 minimised, 2 maximised
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;  // written only in the normal state
  int32_t SGSobitiaWidth = 0;
  bool BigPanel = true;   // "Крупные" checked ("Мелкие" otherwise)
  bool LeftPanel = true;  // "Слева" checked ("Сверху" otherwise)
  bool EstProtokol = true;
  bool EstSGSobitia = true;
  // How the channel windows are arranged (the main window's own value, "WindowArrangement"):
  // 0 the user's placement, else an arrangement that follows the work area.
  uint32_t WindowArrangement = 1;
  // The view modes of the main window's session (THostSession).
  bool ReviewMode = false;
  bool AllowableLewelsVisible = false;
};

// Vid as read: each value only when present.
struct StoredView {
  bool Exists = false;
  int32_t WindowState = 0;  // 0 when missing
  std::optional<int32_t> Left, Top, Width, Height;
  bool BigPanel = true;
  bool LeftPanel = true;
  std::optional<bool> EstProtokol, EstSGSobitia;
  std::optional<uint32_t> WindowArrangement;
  std::optional<bool> ReviewMode, AllowableLewelsVisible;  // for the main window's session
  // Left/Top/Width/Height apply only when present and the stored state is normal.
  bool ApplyGeometry() const { return WindowState == 0; }
};

// The defaults of the general settings and of the process flags.
void SetDefaultGlobals(GlobalSettings& g = GlobalSettingsRecord(), ProcessGlobals& p = Globals());
// The defaults of one channel record and its eight sensors (the decoder slot is left alone).
void SetDefaultChannelConfig(ChannelConfig& c);

// The text form of the six multiplier factors: each factor's decimal text (decimal comma) and
// ";" ("1,000;" for a factor of exactly 0). FromString sets all six to 1.0, then takes the parts
// between ";" from the end backward into the factors from the sixth down; a part that does not
// convert gives 1.0. Returns 1 for an empty text, else 0.
int32_t MultiplierFactorsFromString(std::string_view text, std::span<float, 6> factors);
int32_t MultiplierFactorsToString(std::string& text, std::span<const float, 6> factors);

// What the decoder factory needs of channel c (CreateChannelDecoder, decoders/channel_decoder.h):
// the channel's values, its sensors' zero corrections and the general settings' server port and
// shared MODBUS line.
ChannelDecoderSource DecoderSourceOf(const ChannelConfig& c,
                                     const GlobalSettings& g = GlobalSettingsRecord());

// The demo configuration of scripts/run.sh: live simulated channels (KolKan = channels, 1..8;
// odd channels type 4, even ones type 14: by default channel 1 single-component, channel 2
// six-component) with ARXDIR = archiveFolder (created), written in one transaction into a hive
// that holds no Config\Global yet. A hive that has one is never changed.
enum class DemoSeed { Seeded, AlreadyConfigured, Failed };
DemoSeed SeedDemoConfiguration(platform::RegistryHive& hive, const std::filesystem::path& archiveFolder,
                               int channels = 2);

// The archive folder the program records into, settled at each start: ARXDIR kept when it names a
// folder; a missing one is made on the user's OK to ArchiveQuestion(ARXDIR); otherwise (Cancel,
// empty, or the folder could not be made) the folder "ARCHIVE" under ProgramRoot, made when
// missing. The disk is looked at on a runner's thread, the question asked between the two steps on
// the GUI thread (the measuring program's main window does so).
std::string ArchiveQuestion(const std::string& arx);
// True when arx names a folder (false when empty). A runner's thread.
bool ArchiveFolderPresent(const std::string& arx);
// The folder settled (create: the user's OK to the question): arx when it is there or was made
// through io, else <installRoot>ARCHIVE, made through io when missing. A runner's thread.
std::string SettleArchiveFolder(archive::ArchiveFileIo& io, const std::string& arx, bool create,
                                const std::string& installRoot);

class TConfigStore {
 public:
  explicit TConfigStore(IConfigStoreUi& ui,
                        platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
                        GlobalSettings& globals = GlobalSettingsRecord(),
                        std::array<ChannelConfig, kMaxChannels>& channels = ChannelConfigTable(),
                        ProcessGlobals& process = Globals());

  // ProgramRoot (ProcessGlobals::InstallRoot, with a trailing "/"): the program's folder, or its
  // parent when the folder's own name is "SYSTEM" in any case.
  void FindInstallRoot(const std::filesystem::path& programFolder);
  void FindInstallRoot();  // of the program folder set below
  // The folder FindInstallRoot() starts from: the running program's unless set (tests).
  void SetProgramFolder(std::filesystem::path folder) { programFolder_ = std::move(folder); }

  // Runs FindInstallRoot, then reads Config\Global, the process flags and channels 1..KolKan. The
  // archive folder (ARXDIR) is taken as stored: the caller settles it (SettleArchiveFolder).
  // False when Config\Global exists but cannot be opened (warning shown, no channel read). Sets
  // AdministratorMode and CalibratorMode when CalibrationComputer is set. The caller mirrors
  // TochnostRas and EstAutoScale in its controls.
  bool ReadConfigFromRegistry();

  // Config\Global in one transaction queued to the hive's writer thread (RegistryHive::UpdateLater),
  // coalesced with the other queued writes of Config\Global: the GUI thread never waits for the registry file
  // or its lock, and reads of the hive see the new values at once. done, when given, gets true or
  // false on the writer's thread; no warning is shown (the caller tells the user).
  void WriteGlobalSettingsLater(std::function<void(bool ok)> done = {});
  // Vid and EstAutoScale in one transaction queued to the hive's writer thread
  // (RegistryHive::UpdateLater): the GUI
  // thread never waits for the registry file or its lock. done, when given, gets true or false on
  // the writer's thread; no warning is shown (the caller tells the user).
  void SaveViewSettingsLater(const ViewSettings& view, std::function<void(bool ok)> done = {});
  // Vid. A Vid that exists but cannot be opened shows the warning and gives Exists = false.
  StoredView LoadViewSettings();
  // The "Увеличенная разрядность" check box: TochnostRas := checked at once, written to
  // Config\Global on the hive's writer thread (RegistryHive::UpdateLater), as the view is. done,
  // when given, gets true or false on the writer's thread; no warning is shown (the caller tells).
  void CBUvRazradnostClick(bool checked, std::function<void(bool ok)> done = {});

 private:
  void ReadChannel(int n);

  IConfigStoreUi& ui_;
  platform::RegistryHive& hive_;
  GlobalSettings& g_;
  std::array<ChannelConfig, kMaxChannels>& channels_;
  ProcessGlobals& p_;
  std::filesystem::path programFolder_;
};
