// A current user's registry of the benchmark's own, in a fresh folder below the temporary folder
// (TMPDIR), so that the COM ports a benchmark maps touch no user's settings. The folder goes with
// the object; when no folder can be made the benchmark stops.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/registry.h"

namespace benchsupport {

class TempRegistry {
 public:
  // prefix: the start of the folder's name ("serial_bench_").
  explicit TempRegistry(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    platform::RegistryHive::SetCurrentUserPath(dir_ / "registry.reg");
  }
  ~TempRegistry() {
    platform::RegistryHive::SetCurrentUserPath({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace benchsupport
