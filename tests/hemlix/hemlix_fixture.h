// Shared pieces of the Hemlix tests: a temporary rules folder, a recording command runner and a
// presence probe that answers from a set of plugged-in product IDs.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "hemlix/udev_rules.h"
#include "tests/support/temp_env.h"

namespace hemlixtest {

struct FakeHost {
  testsupport::TempDir dir;
  std::vector<std::vector<std::string>> commands;
  std::set<uint16_t> plugged;  // product IDs present
  hemlix::RunResult answer;    // what every command returns
  bool root = true;

  hemlix::InstallerEnv Env() {
    hemlix::InstallerEnv env;
    env.rulesDir = dir.path() / "rules.d";
    std::filesystem::create_directories(env.rulesDir);
    env.udevadm = "/usr/bin/udevadm";
    env.present = [this](uint16_t vendor, uint16_t product) {
      return vendor == hemlix::kVendorId && plugged.count(product) > 0;
    };
    env.run = [this](const std::vector<std::string>& argv) {
      commands.push_back(argv);
      return answer;
    };
    env.root = root;
    return env;
  }
};

inline const std::vector<std::vector<std::string>> kReload = {
    {"/usr/bin/udevadm", "control", "--reload-rules"},
    {"/usr/bin/udevadm", "trigger", "--action=change", "--subsystem-match=usb", "--subsystem-match=hidraw"}};

// Every file of a folder, by name.
inline std::vector<std::string> FileNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return {names.begin(), names.end()};
}

}  // namespace hemlixtest
