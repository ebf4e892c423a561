// The measuring program's benches: a temporary folder with a registry file of its channels (by
// default eight simulated one-component channels, type 4, 5 kHz) and the archive below it
// ("Archive"), made the current user's registry for the object's life and removed with it; the
// wait until every channel window has its transducer's service information and the main window has
// taken its start state, and the start of the main window measuring.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "channels/window/base_channel.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "transducer/main_form.h"

namespace benchsupport {

class SimulatedChannelsHome {
 public:
  // prefix: the start of the folder's name below the temporary folder (TMPDIR); types: the decoder type of
  // channel 1, 2, ... Ok() is false when nothing could be made.
  explicit SimulatedChannelsHome(const std::string& prefix, std::vector<int> types = std::vector<int>(8, 4)) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    home_ = pattern;
    std::error_code ec;
    std::filesystem::create_directories(home_ / "Archive", ec);
    std::string reg = "Windows Registry Editor Version 5.00\n\n";
    const std::string root = "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\";
    char dword[16];
    std::snprintf(dword, sizeof dword, "%08x", static_cast<unsigned>(types.size()));
    reg += root + "Global]\n\"KolKan\"=dword:" + dword + "\n\"ARXDIR\"=\"" + (home_ / "Archive").string() +
           "\"\n\n";
    for (size_t n = 0; n < types.size(); ++n) {
      std::snprintf(dword, sizeof dword, "%08x", static_cast<unsigned>(types[n]));
      reg += root + "Kanal" + std::to_string(n + 1) + "]\n\"DecoderType\"=dword:" + dword + "\n\n";
    }
    std::FILE* f = std::fopen((home_ / "registry.reg").c_str(), "wb");
    if (f == nullptr) return;
    ok_ = std::fwrite(reg.data(), 1, reg.size(), f) == reg.size();
    ok_ = std::fclose(f) == 0 && ok_;
    if (ok_) platform::RegistryHive::SetCurrentUserPath(home_ / "registry.reg");
  }
  ~SimulatedChannelsHome() {
    // A main window's last work goes on behind it (its devices' closes, the recordings' stops, the
    // protocol's last write) and may still write into the folder: joined first, as the program's
    // end joins it.
    platform::TRequestRunner::JoinRetired();
    if (ok_) platform::RegistryHive::SetCurrentUserPath({});
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  SimulatedChannelsHome(const SimulatedChannelsHome&) = delete;
  SimulatedChannelsHome& operator=(const SimulatedChannelsHome&) = delete;

  bool Ok() const { return ok_; }
  const std::filesystem::path& Home() const { return home_; }
  // The options of the measuring program started in this folder.
  transducer::MainFormOptions Options() const {
    transducer::MainFormOptions options;
    options.programFolder = home_;
    return options;
  }

 private:
  std::filesystem::path home_;
  bool ok_ = false;
};

// True while a start-up splash is on the screen: the main window takes its start state (a first
// start: the whole screen) when the splash closes itself, a second after it came up.
inline bool StartUpSplashShown() {
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowType() == Qt::SplashScreen) return true;
  return false;
}

// Handles the window's events until the first `channels` channel windows are identified and the
// window has taken its start state: its splash shown (once every channel window is prepared) and
// gone (at most a minute). Only a process's first main window has a splash; a later one shows an
// ordinary about box instead and keeps its size.
inline void WaitUntilEveryChannelIsIdentified(const transducer::TMainForm& form, int channels = 8) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    bool ready = form.SplashShown() && !StartUpSplashShown();
    for (int n = 1; n <= channels; ++n) {
      const TFBaseChannel* w = form.ChannelWindow(n);
      ready = ready && w != nullptr && w->State().Identified() != 0;
    }
    if (ready) return;
  }
}

// Shows the window, waits until its first `channels` channel windows are identified and the splash
// has closed, and starts measuring.
inline void ShowAndStartMeasuring(transducer::TMainForm& form, int channels = 8) {
  form.show();
  WaitUntilEveryChannelIsIdentified(form, channels);
  form.StartMeasuring();
}

}  // namespace benchsupport
