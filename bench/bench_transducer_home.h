// The measuring program's benches: a temporary folder with a registry file of eight simulated
// one-component channels (type 4, 5 kHz) and the archive below it ("Archive"), made the current
// user's registry for the object's life and removed with it; and the wait until every channel
// window has its transducer's service information.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "channels/base_channel.h"
#include "platform/registry.h"
#include "transducer/main_form.h"

namespace benchsupport {

class EightSimulatedChannelsHome {
 public:
  // prefix: the start of the folder's name below the temporary folder (TMPDIR). Ok() is false when nothing could be made.
  explicit EightSimulatedChannelsHome(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    home_ = pattern;
    std::error_code ec;
    std::filesystem::create_directories(home_ / "Archive", ec);
    std::string reg = "Windows Registry Editor Version 5.00\n\n";
    const std::string root = "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\";
    reg += root + "Global]\n\"KolKan\"=dword:00000008\n\"ARXDIR\"=\"" + (home_ / "Archive").string() + "\"\n\n";
    for (int n = 1; n <= 8; ++n) reg += root + "Kanal" + std::to_string(n) + "]\n\"DecoderType\"=dword:00000004\n\n";
    std::FILE* f = std::fopen((home_ / "registry.reg").c_str(), "wb");
    if (f == nullptr) return;
    ok_ = std::fwrite(reg.data(), 1, reg.size(), f) == reg.size();
    ok_ = std::fclose(f) == 0 && ok_;
    if (ok_) platform::RegistryHive::SetCurrentUserPath(home_ / "registry.reg");
  }
  ~EightSimulatedChannelsHome() {
    if (ok_) platform::RegistryHive::SetCurrentUserPath({});
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  EightSimulatedChannelsHome(const EightSimulatedChannelsHome&) = delete;
  EightSimulatedChannelsHome& operator=(const EightSimulatedChannelsHome&) = delete;

  bool Ok() const { return ok_; }
  const std::filesystem::path& Home() const { return home_; }

 private:
  std::filesystem::path home_;
  bool ok_ = false;
};

// Handles the window's events until all eight channel windows are identified (at most a minute).
inline void WaitUntilEveryChannelIsIdentified(const transducer::TMainForm& form) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    bool ready = true;
    for (int n = 1; n <= 8; ++n) {
      const TFBaseChannel* w = form.ChannelWindow(n);
      ready = ready && w != nullptr && w->Identified.load() != 0;
    }
    if (ready) return;
  }
}

}  // namespace benchsupport
