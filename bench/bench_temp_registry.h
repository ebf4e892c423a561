// A current user's registry of the benchmark's own, in a fresh folder below /tmp, so that the
// COM ports a benchmark maps touch no user's settings. The folder goes with the object; when no
// folder can be made the registry file is /tmp/<prefix>registry.reg and nothing is removed.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/registry.h"

namespace benchsupport {

class TempRegistry {
 public:
  // prefix: the start of the folder's name ("serial_bench_").
  explicit TempRegistry(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
      platform::RegistryHive::SetCurrentUserPath(dir_ / "registry.reg");
    } else {
      platform::RegistryHive::SetCurrentUserPath(std::filesystem::path("/tmp") / (prefix + "registry.reg"));
    }
  }
  ~TempRegistry() {
    platform::RegistryHive::SetCurrentUserPath({});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

 private:
  std::filesystem::path dir_;
};

}  // namespace benchsupport
