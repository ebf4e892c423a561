/*
 * Gives a test a throwaway folder and points the process's environment variables into it. Each
 * variable goes through Set, which keeps its earlier value for the destructor to put back. The
 * folder is deleted only after that, because the TempDir member is destroyed once the destructor's
 * body has run.
 */
#include "tests/support/temp_env.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/dbg_print.h"
#include "platform/registry.h"

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "transducer-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempEnvironment::TempEnvironment() {
  Set("HOME", root().string());
  Set("XDG_CONFIG_HOME", (root() / ".config").string());
  Set("XDG_DOCUMENTS_DIR", documents().string());
  Set("TRANSDUCER_REGISTRY", registryFile().string());
  Set("TRANSDUCER_DEVICE_ROOT", deviceRoot().string());
  std::filesystem::create_directories(documents());
  std::filesystem::create_directories(deviceRoot());
  platform::RegistryHive::SetCurrentUserPath(registryFile());
}

TempEnvironment::~TempEnvironment() {
  DbgPrintFlush();  // the log's lines bound for this Documents folder are written before it goes
  for (auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  platform::RegistryHive::SetCurrentUserPath({});
}

void TempEnvironment::Set(const std::string& name, const std::string& value) {
  // Only the first Set of a name saves: HOME set to A, then B, still returns to its value before
  // A. An empty optional means it was unset.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testsupport
