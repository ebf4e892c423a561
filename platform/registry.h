// The current user's registry, kept in a file in the text format of registry exports (UTF-8).
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Kadren\Transducer\Config\Global]
//   "KolKan"=dword:00000001
//   "ARXDIR"="/home/user/Archive"
//   "Blob"=hex:01,02,0a
//
// Key paths are given relative to HKEY_CURRENT_USER with "\" between the names
// ("Software\\Kadren\\Transducer\\Config\\Global"); empty names between separators are dropped and
// the empty path is HKEY_CURRENT_USER itself. Key and value names compare without case (ASCII
// and Cyrillic letters, Ё/ё included; other letters compare exactly) and keep the case they were
// created with; they may not contain line breaks or zero characters. The empty value name is
// the default value, written "@". Strings end at their first zero character, as registry
// strings do; a string holding a line break is written as hex(1): (UTF-16LE with its zero) so
// that every line of the file stays one line.
//
// Reading is liberal: LF or CRLF, blank lines, ";" comments, hex continuation lines ending in
// "\", hex(1)/hex(2) read as strings, hex(4) as a DWORD and other hex(n) as binary data.
// Writing is strict: LF, one blank line after each key, keys and values in creation order, hex
// data wrapped at 80 columns.
//
// Every write is one transaction: take the file lock ("<hive>.lock"), read the file afresh,
// change it, write a temporary file beside it and rename it over the hive, so two programs
// writing at once both keep their values. Reads use a snapshot that is refreshed when the file
// changed. A hive file that exists but cannot be read or parsed makes every key "exists but
// cannot be opened" (CannotOpen) and every write fail (WriteFailed) without touching the file; a
// missing file is an empty hive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

enum class RegStatus {
  Ok,
  Missing,      // no such key or value
  CannotOpen,   // the key exists (or may exist) but cannot be opened: the hive is unreadable
  WrongType,    // the value exists with another type
  WriteFailed,  // the hive could not be written
};

using RegValue = std::variant<uint32_t, std::string, std::vector<uint8_t>>;  // DWORD, string, binary

// One parsed hive: keys in file order, each with its values in order.
class RegistryData {
 public:
  struct Value {
    std::string name;
    RegValue data;
  };
  struct Key {
    std::string path;  // as first written
    std::vector<Value> values;
  };

  // Parsing and printing of the export text. Parse returns false on malformed text.
  bool Parse(std::string_view text);
  std::string Print() const;

  Key* FindKey(std::string_view path);
  const Key* FindKey(std::string_view path) const;
  Key& CreateKey(std::string_view path);                              // creates missing parents too
  bool DeleteKey(std::string_view path);                              // with its sub-keys
  std::vector<std::string> SubKeyNames(std::string_view path) const;  // direct children

  static const Value* FindValue(const Key& key, std::string_view name);
  static void SetValue(Key& key, std::string_view name, RegValue data);
  static bool DeleteValue(Key& key, std::string_view name);

  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

class RegistryHive {
 public:
  explicit RegistryHive(std::filesystem::path file);

  // The process-wide hive of the current user: the file named by $TRANSDUCER_REGISTRY, else
  // $XDG_CONFIG_HOME/Kadren/registry.reg (else ~/.config/Kadren/registry.reg). A copy is a handle
  // on the same file and its queued writes: a job that may outlive its window holds a copy taken
  // when it was queued, never this reference.
  static RegistryHive& CurrentUser();
  static std::filesystem::path DefaultPath();
  // Points CurrentUser() at another file (tests); the default path when empty. Call it while no
  // other thread uses CurrentUser().
  static void SetCurrentUserPath(const std::filesystem::path& file);

  const std::filesystem::path& path() const { return file_; }

  // Reads (a fresh snapshot when the file changed since the last read).
  RegStatus KeyStatus(std::string_view key) const;
  RegStatus ReadDword(std::string_view key, std::string_view name, uint32_t& out) const;
  RegStatus ReadString(std::string_view key, std::string_view name, std::string& out) const;
  RegStatus ReadBinary(std::string_view key, std::string_view name, std::vector<uint8_t>& out) const;
  RegStatus ValueNames(std::string_view key, std::vector<std::string>& out) const;
  RegStatus SubKeyNames(std::string_view key, std::vector<std::string>& out) const;
  RegStatus Snapshot(RegistryData& out) const;

  // Writes, each one transaction under the cross-process lock.
  RegStatus CreateKey(std::string_view key);
  RegStatus WriteDword(std::string_view key, std::string_view name, uint32_t value);
  RegStatus WriteString(std::string_view key, std::string_view name, std::string_view value);
  RegStatus WriteBinary(std::string_view key, std::string_view name, const void* data, size_t size);
  RegStatus DeleteValue(std::string_view key, std::string_view name);
  RegStatus DeleteKey(std::string_view key);
  // Several changes in one transaction; the function may return false to abandon them (then
  // nothing is written and the result is Ok). The writes above create a missing key.
  RegStatus Update(const std::function<bool(RegistryData&)>& change);

  // The same transaction without waiting: for the GUI thread, which must not wait for another
  // program's lock or for the disk. The change goes to the hive's writer thread
  // ("registry-write"), which runs the queued changes one after another in the order queued.
  // A change queued under the same non-empty coalesce key as one still waiting joins it in its
  // place: both run in one transaction, in the order queued (a window saved five times while
  // another program holds the lock is written once), and each one's done gets that result.
  // Reads of this hive object see every queued change at once, so a read after a write sees the
  // write. change may run more than once (on the writer and for each read before it is written)
  // and must capture what it writes by value. done, when given, gets the result on the writer
  // thread. The changes still queued are written before the hive object goes (the program's end).
  void UpdateLater(std::string coalesceKey, std::function<bool(RegistryData&)> change,
                   std::function<void(RegStatus)> done = {});
  // Waits until every change queued so far has been written (the programs' end, tests).
  void Flush();
  // Changes queued and not yet written.
  size_t PendingWrites() const;

  // The seam of the reads (tests): seam(file) is called on the reading thread each time a read is
  // about to look at the hive's file (its state and, when it changed, its bytes), with the
  // snapshot's lock held as a stalled disk holds it; a test holds it there to play a file that
  // stalls. Empty: none. A read already in the seam goes on with the one it found.
  void SetReadSeam(std::function<void(const std::filesystem::path&)> seam);

 private:
  struct Impl;
  std::filesystem::path file_;
  std::shared_ptr<Impl> impl_;
};

// A key-at-a-time view in the manner of the class library's registry class: open a key, read
// and write its values by name. A missing value leaves the caller's default alone.
class TRegistry {
 public:
  explicit TRegistry(RegistryHive& hive = RegistryHive::CurrentUser());

  // Opens key (relative to HKEY_CURRENT_USER). Missing: false unless canCreate;
  // status() tells Missing from CannotOpen.
  bool OpenKey(std::string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  RegStatus status() const { return status_; }
  const std::string& CurrentPath() const { return current_; }

  bool KeyExists(std::string_view key) const;  // relative to the current key when one is open
  bool ValueExists(std::string_view name) const;
  std::vector<std::string> GetValueNames() const;
  std::vector<std::string> GetKeyNames() const;

  // Reads: true and the value, or false with `out` untouched.
  bool ReadDword(std::string_view name, uint32_t& out) const;
  bool ReadInteger(std::string_view name, int32_t& out) const;
  bool ReadBool(std::string_view name, bool& out) const;  // any non-zero DWORD is true
  bool ReadString(std::string_view name, std::string& out) const;
  bool ReadBinary(std::string_view name, std::vector<uint8_t>& out) const;
  // Reads exactly `size` bytes of a binary value; false when missing or of another size.
  bool ReadBinaryData(std::string_view name, void* out, size_t size) const;
  // Floating-point values are stored as 8-byte binary data, as the class library does.
  bool ReadFloat(std::string_view name, double& out) const;

  bool WriteDword(std::string_view name, uint32_t value);
  bool WriteInteger(std::string_view name, int32_t value);
  bool WriteBool(std::string_view name, bool value);
  bool WriteString(std::string_view name, std::string_view value);
  bool WriteBinaryData(std::string_view name, const void* data, size_t size);
  bool WriteFloat(std::string_view name, double value);
  bool DeleteValue(std::string_view name);
  bool DeleteKey(std::string_view key);  // relative to the current key when one is open

 private:
  std::string Resolve(std::string_view key) const;
  RegistryHive& hive_;
  std::string current_;
  bool open_ = false;
  bool readOnly_ = false;
  RegStatus status_ = RegStatus::Missing;
};

// The values of one key gathered for one transaction on the hive's writer thread
// (RegistryHive::UpdateLater): how a window writes its settings without waiting for the registry
// file or another program's lock on it. The values are stored as TRegistry stores them (integers
// and flags as DWORDs, floating-point values as 8 bytes). Thread-compatible; Queue may be called
// more than once.
//
//   RegistryWrites w(kSettingsKey);
//   w.WriteInteger("Left", x).WriteBool("FullList", full);
//   w.Queue(RegistryHive::CurrentUser(), [](RegStatus st) { /* the writer's thread */ });
class RegistryWrites {
 public:
  explicit RegistryWrites(std::string_view key);

  RegistryWrites& WriteDword(std::string_view name, uint32_t value);
  RegistryWrites& WriteInteger(std::string_view name, int32_t value);
  RegistryWrites& WriteBool(std::string_view name, bool value);
  RegistryWrites& WriteString(std::string_view name, std::string_view value);
  RegistryWrites& WriteBinaryData(std::string_view name, const void* data, size_t size);
  RegistryWrites& WriteFloat(std::string_view name, double value);

  const std::string& Key() const { return key_; }
  // Queues the values, the key created when missing, coalesced with a write of the same key still
  // waiting; done (may be empty) gets the result on the writer thread.
  void Queue(RegistryHive& hive, std::function<void(RegStatus)> done = {}) const;

 private:
  std::string key_;
  std::vector<RegistryData::Value> values_;
};

// Serial ports: COM number -> device path through the key Software\Kadren\Ports
// (value "COM3" = "/dev/ttyUSB0"); without a value (or with an empty one), COMn is
// /dev/ttyS(n-1). A number below 1 names no port: the result is empty.
std::string ComDevicePath(int comNumber, RegistryHive& hive = RegistryHive::CurrentUser());
// COM numbers named in Software\Kadren\Ports, in the key's order: values named "COM<n>" (n >= 1,
// no leading zeros) holding a non-empty string; other values are ignored.
std::vector<int> MappedComNumbers(RegistryHive& hive = RegistryHive::CurrentUser());

inline constexpr std::string_view kPortsKey = "Software\\Kadren\\Ports";

}  // namespace platform
