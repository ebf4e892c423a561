// A temporary folder that stands in for HOME, the Documents folder and the registry file of a
// test, restored when the fixture ends.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DOCUMENTS_DIR, TRANSDUCER_REGISTRY and TRANSDUCER_DEVICE_ROOT
// into a fresh temporary folder (the registry file is <tmp>/registry.reg, Documents is
// <tmp>/Documents, the machine's /sys and /dev as the port lists read them are below <tmp>/machine,
// empty: no serial port or CAN interface but those a test makes or maps) and restores the previous
// values on destruction.
class TempEnvironment {
 public:
  TempEnvironment();
  ~TempEnvironment();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path documents() const { return dir_.path() / "Documents"; }
  std::filesystem::path registryFile() const { return dir_.path() / "registry.reg"; }
  std::filesystem::path deviceRoot() const { return dir_.path() / "machine"; }
  void Set(const std::string& name, const std::string& value);

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a whole file as bytes ("" when missing).
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testsupport
