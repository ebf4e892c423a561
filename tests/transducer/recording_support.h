// Shared by the recording tests of the main window: a temporary store and archive, boxes and
// modal dialogs answered by the test, the protocol's lines, and the archive read back.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/experiment_files.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "platform/rtf.h"
#include "tests/support/eventually.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"
#include "transducer/main_form.h"
#include "transducer/save_dialogs.h"
#include "transducer/work_protocol.h"

namespace rectest {

namespace fs = std::filesystem;

inline const std::string kHead = "Windows Registry Editor Version 5.00\n\n";
inline std::string Key(const std::string& name) {
  return "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\" + name + "]\n";
}
inline std::string Dw(const std::string& name, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return "\"" + name + "\"=dword:" + buf + "\n";
}
inline std::string Sz(const std::string& name, const std::string& v) {
  return "\"" + name + "\"=\"" + v + "\"\n";
}

inline void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}
// Eventually, with the GUI thread's events handled while it waits.
template <typename Condition>
bool EventuallyPumped(Condition&& condition, std::chrono::milliseconds limit = testsupport::kGenerousWait) {
  return testsupport::Eventually(
      [&] {
        Pump();
        return condition();
      },
      limit);
}

// The start of a recording (or of a fragment save) has come back from the runner that prepares its
// saver off the GUI thread: the windows record (or the start failed), the events handled meanwhile.
inline bool StartCameBack(const transducer::TMainForm& form) {
  return EventuallyPumped([&] { return !form.RecordingStarting(); });
}

// The recording's stop (or the fragment save) has come back from the job that finishes it off the
// GUI thread, the GUI thread's events handled meanwhile.
inline bool StopCameBack(const transducer::TMainForm& form) {
  return EventuallyPumped([&] { return !form.RecordingStopping(); });
}

// A temporary HOME, store and archive; boxes are recorded and answered `answer` (Yes unless the test
// says otherwise) or OK; modal dialogs go to `modal` (Rejected when it is empty).
class RecordingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    Globals() = ProcessGlobals{};
    fs::create_directories(env.root() / "bin");
    fs::create_directories(archive());
    previousBoxes_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text.toStdString());
      return (r.buttons & QMessageBox::Yes) ? answer : QMessageBox::Ok;
    });
    previousModal_ = platform::SetModalDialogHandler([this](QDialog& d) {
      ++modalShown;
      return modal ? modal(d) : int(QDialog::Rejected);
    });
  }
  void TearDown() override {
    // What the windows handed over (a completion's last experiment) ends before the fixture's
    // disk seams and folders go, as the program's main waits for it.
    platform::TRequestRunner::JoinRetired();
    platform::SetModalDialogHandler(previousModal_);
    platform::SetMessageBoxHandler(previousBoxes_);
    platform::RegistryHive::SetCurrentUserPath({});
  }

  fs::path archive() const { return env.root() / "Archive"; }
  void Store(int kolKan, const std::string& extraGlobal, const std::string& channels,
             const std::string& arxdir = {}) {
    // A form closed before has queued its window state; written after this, it would be a write
    // of the store as it read it, over the new one.
    platform::RegistryHive::CurrentUser().Flush();
    testsupport::WriteFile(env.registryFile(),
                           kHead + Key("Global") + Dw("KolKan", uint32_t(kolKan)) +
                               Sz("ARXDIR", arxdir.empty() ? archive().string() : arxdir) + extraGlobal +
                               "\n" + channels);
  }
  transducer::MainFormOptions Options() {
    transducer::MainFormOptions o;
    o.hive = &platform::RegistryHive::CurrentUser();
    o.programFolder = env.root() / "bin";
    o.programFile = env.root() / "bin" / "Transducer";
    o.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7)); };
    return o;
  }
  static void Start(transducer::TMainForm& form) {
    form.show();
    Pump();
    // The stored protocol read on the runner (and kept saved from then on).
    EXPECT_TRUE(EventuallyPumped([&form] { return !form.ProtocolSaveFile.empty(); }));
  }
  // The name prompt answered OK with this name.
  void AnswerName(const std::string& name) {
    modal = [name](QDialog& d) {
      auto* prompt = dynamic_cast<transducer::TFZaprosImExp*>(&d);
      if (prompt == nullptr) return int(QDialog::Rejected);
      prompt->EdNameZapros->setText(QString::fromStdString(name));
      prompt->BtnOkClick();
      return prompt->result();
    };
  }
  // The protocol's texts without their time stamps ("09:05:07 ").
  static std::vector<std::string> Texts(const transducer::TMainForm& form) {
    std::vector<std::string> out;
    for (const auto& line : form.Protocol().Document().lines) {
      std::string text;
      for (const auto& run : line.runs) text += run.text;
      out.push_back(text.size() > 9 ? text.substr(9) : text);
    }
    return out;
  }
  static int Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  // The lines from the first one equal to `from` on.
  static std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& from) {
    auto it = std::find(lines.begin(), lines.end(), from);
    return std::vector<std::string>(it, lines.end());
  }

  testsupport::TempEnvironment env;
  std::vector<std::string> boxes;
  QMessageBox::StandardButton answer = QMessageBox::Yes;
  std::function<int(QDialog&)> modal;
  int modalShown = 0;
  testsupport::ScopedTimeouts timeouts;

 private:
  platform::MessageBoxHandler previousBoxes_;
  platform::ModalDialogHandler previousModal_;
};

// A value of the catalog entry of an experiment folder (its section is the relative path with
// backslashes).
inline std::string CatalogValue(const fs::path& root, const fs::path& experiment, const std::string& key) {
  std::string section = fs::relative(experiment, root).string();
  std::replace(section.begin(), section.end(), '/', '\\');
  TArchiveContents contents(root.string());
  return contents.ReadString(section, key, "");
}

// The channel events stored with channel n of an experiment (empty when they cannot be read).
inline std::vector<SobitieRecord> StoredEvents(const fs::path& experiment, int n) {
  std::vector<SobitieRecord> events;
  experiment_files::ReadAdapterEvents(experiment / ("Adapter" + std::to_string(n)) / "AdapterEvents", events);
  return events;
}

// The lines of the work protocol file (each line's runs joined); none when it does not parse.
inline std::vector<std::string> StoredProtocol(const fs::path& file) {
  platform::RtfDocument doc;
  if (platform::ParseRtf(testsupport::ReadFile(file), doc) != platform::RtfStatus::Ok) return {};
  std::vector<std::string> out;
  for (const auto& line : doc.lines) {
    std::string text;
    for (const auto& run : line.runs) text += run.text;
    out.push_back(text);
  }
  return out;
}

// The lines of the window's protocol written in red.
inline std::vector<std::string> RedLines(const transducer::TMainForm& form) {
  std::vector<std::string> out;
  for (const auto& line : form.Protocol().Document().lines) {
    std::string text;
    bool red = false;
    for (const auto& run : line.runs) {
      text += run.text;
      red = red || run.colour == clRed;
    }
    if (red) out.push_back(text);
  }
  return out;
}

}  // namespace rectest
