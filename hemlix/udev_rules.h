// Access rules for the maker's USB decoders: one udev rules file per device family, generated
// from a fixed table, written into the system's rules folder, followed by a reload of the rules
// and a re-trigger of the USB and hidraw devices.
//
// The rules text comes only from the table below; nothing is ever copied from another folder,
// so no file outside the program decides what runs as root. Every outside effect goes through
// InstallerEnv: the rules folder, the device presence probe and the command runner (commands are
// started by fork/exec with a fixed argument list, never through a shell), so tests hand in a
// temporary folder and fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hemlix {

enum class Family { D34, D38, D24 };

struct UsbId {
  uint16_t vendor;
  uint16_t product;
  bool hid;  // also a hidraw node rule
};

struct FamilyRow {
  Family family;
  std::string_view option;    // name on the command line: "d34", "d38", "d24"
  std::string_view checkBox;  // object name of the window's check box
  std::string_view caption;   // check-box caption, first part of every message
  std::string_view fileName;  // rules file in the rules folder
  std::vector<UsbId> ids;
};

// The families in the order they are handled.
const std::vector<FamilyRow>& FamilyTable();
const FamilyRow& Row(Family family);

inline constexpr uint16_t kVendorId = 0x04d8;
inline constexpr std::string_view kDefaultRulesDir = "/etc/udev/rules.d";

// The rules file text of one family (LF line ends, ASCII).
std::string RulesText(Family family);

// Result of one command: code 0 when it ran and exited with status 0; otherwise an errno value
// (could not be started, timed out) or the exit status, with a text.
struct RunResult {
  int code = 0;
  std::string text;
};
using CommandRunner = std::function<RunResult(const std::vector<std::string>& argv)>;
// True when a device with this vendor and product ID is plugged in.
using PresenceProbe = std::function<bool(uint16_t vendor, uint16_t product)>;

struct InstallerEnv {
  std::filesystem::path rulesDir{std::string(kDefaultRulesDir)};
  std::string udevadm;  // full path of udevadm
  PresenceProbe present;
  CommandRunner run;
  bool root = false;

  // The host: /etc/udev/rules.d, udevadm from the system folders, libudev, fork/exec, geteuid.
  static InstallerEnv Host();
};

// Host pieces, also usable one by one.
std::string FindUdevadm();                                   // first of the system folders that has it
bool UdevDevicePresent(uint16_t vendor, uint16_t product);   // libudev enumeration
RunResult RunCommand(const std::vector<std::string>& argv);  // fork/exec, bounded wait

enum class Outcome {
  Installed,         // written, a device of the family is present
  AlreadyInstalled,  // an identical file was there: nothing written, nothing run
  Registered,        // written, no device of the family present
  Removed,           // the file was there and is gone
  NotInstalled,      // nothing to remove
  Failed,            // error, errorText, file
};

struct Result {
  Family family;
  Outcome outcome;
  int error = 0;
  std::string errorText;
  std::string file;
};

class UdevRulesInstaller {
 public:
  explicit UdevRulesInstaller(InstallerEnv env);

  const InstallerEnv& env() const { return env_; }
  std::filesystem::path RulesFile(Family family) const;
  // The two commands run after a change, in order.
  std::vector<std::vector<std::string>> ReloadCommands() const;

  // Writes the family's file (atomically, mode 0644) unless an identical one is there, then
  // reloads the rules and asks the probe. Requires root; the caller checks env().root first.
  Result Install(Family family);
  // Deletes the family's file when present, then reloads the rules.
  Result Remove(Family family);

 private:
  Result RunReload(Result r);
  InstallerEnv env_;
};

// The message of one result: the family's caption followed by the outcome's text, or the
// error lines "ErrorCode=%.08x\nText=%s\nFile=%s". UTF-8.
std::string ResultMessage(const Result& result);
bool IsFailure(const Result& result);

// Shell-quotes one argument for a command line shown to the user.
std::string ShellQuote(std::string_view arg);
// The command that does the same as root: "sudo <program> --install|--remove d34,d38".
std::string RootCommand(const std::string& program, bool install, const std::vector<Family>& families);
// The message shown instead of any change when the program does not run as root.
std::string NotRootMessage(const std::string& command);

}  // namespace hemlix
