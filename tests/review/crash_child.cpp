// A helper program of the crash-recovery test (not a test itself): the measuring program's main
// window, offscreen, on the registry and archive the test prepared (two simulated channels),
// records and dies by SIGKILL at the moment named by its first argument:
//   first   the recording has started, at once: most often before the first level block of
//           either channel (the test reads which from the disk)
//   block   about half a second written (inside a level block)
//   pause   during a pause, half a second of data after it, once both writers applied it
//   resume  just after the resume that follows a pause
//   stop    at the stop, after channel 1 has stopped and before channel 2 and the catalog
// Before it dies it prints one line: for channels 1 and 2 the samples the recorder had taken and
// written ("handed written"), or "missed" when the moment went by before it could be caught.
// Second argument: the test's temporary folder (its "bin" is the program folder).
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/experiment_files.h"
#include "channels/window/base_channel.h"
#include "platform/qt/fonts.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/session_probe.h"
#include "transducer/main_form.h"
#include "transducer/save_dialogs.h"

namespace fs = std::filesystem;

namespace {

void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

template <typename Condition>
bool EventuallyPumped(Condition&& condition) {
  return testsupport::Eventually([&] {
    Pump();
    return condition();
  });
}

[[noreturn]] void Die(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  ::raise(SIGKILL);
  ::_exit(3);
}

const TDSChannel* Recorder(const transducer::TMainForm& form, int n) {
  const TDSaver* saver = form.Saver();
  return saver != nullptr ? saver->Channel(n) : nullptr;
}

uint64_t Handed(const transducer::TMainForm& form, int n) {
  const TDSChannel* ch = Recorder(form, n);
  return ch != nullptr ? ch->Stats().handed : 0;
}

std::string Counts(const transducer::TMainForm& form) {
  std::string line;
  for (int n : {1, 2}) {
    const TDSChannel* ch = Recorder(form, n);
    const RecorderStats s = ch != nullptr ? ch->Stats() : RecorderStats{};
    line += std::to_string(s.handed) + " " + std::to_string(s.written) + " ";
  }
  return line;
}

uint64_t Written(const transducer::TMainForm& form, int n) {
  const TDSChannel* ch = Recorder(form, n);
  return ch != nullptr ? ch->Stats().written : 0;
}

// Waits until the channels' writers have taken `more` samples beyond what had been handed: the
// moment is one of the recording on disk, not of the samples queued (a loaded machine may run
// the writers late).
void RecordSome(const transducer::TMainForm& form, uint64_t more) {
  const uint64_t a = Handed(form, 1), b = Handed(form, 2);
  if (!EventuallyPumped([&] { return Written(form, 1) >= a + more && Written(form, 2) >= b + more; }))
    Die("stalled");
}

// Waits until both channels' writers have applied the pause: their journals hold the fragment it
// ended and their events on disk end with it.
void PauseOnDisk(const transducer::TMainForm& form) {
  const fs::path experiment = form.LastExperimentDirectory();
  auto applied = [&](int n) {
    const fs::path channel = experiment / ("Adapter" + std::to_string(n));
    std::error_code ec;
    std::string bytes(static_cast<size_t>(fs::file_size(channel / archive::kJournalFileName, ec)), '\0');
    if (ec) return false;
    if (std::FILE* f = std::fopen((channel / archive::kJournalFileName).c_str(), "rb")) {
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
      std::fclose(f);
    }
    archive::FragmentTable journal;
    archive::TableLayout layout;
    const char* why = nullptr;
    std::vector<SobitieRecord> events;
    return archive::DecodeBreakTable(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                     journal, layout, why) &&
           journal.Header.FragmentCount == 1 &&
           experiment_files::ReadAdapterEvents(channel / experiment_files::kAdapterEvents, events) ==
               experiment_files::ReadResult::kOk &&
           !events.empty() && events.back().TSobitia == kEventPause;
  };
  if (!EventuallyPumped([&] { return applied(1) && applied(2); })) Die("stalled");
}

void WaitDecoderTime(transducer::TMainForm& form, double seconds) {
  const double from = testsupport::DecoderOf(*form.ChannelWindow(1))->CurrentTime.load();
  if (!EventuallyPumped([&] {
        return testsupport::DecoderOf(*form.ChannelWindow(1))->CurrentTime.load() > from + seconds;
      }))
    Die("stalled");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string moment = argv[1];
  const fs::path root = argv[2];
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
    return (r.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  });
  platform::SetModalDialogHandler([](QDialog& d) {
    auto* prompt = dynamic_cast<transducer::TFZaprosImExp*>(&d);
    if (prompt == nullptr) return int(QDialog::Rejected);
    prompt->EdNameZapros->setText(QStringLiteral("Прерванный опыт"));
    prompt->BtnOkClick();
    return prompt->result();
  });
  Globals() = ProcessGlobals{};
  transducer::MainFormOptions o;
  o.hive = &platform::RegistryHive::CurrentUser();
  o.programFolder = root / "bin";
  o.programFile = root / "bin" / "Transducer";
  o.now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7)); };
  transducer::TMainForm form(o);
  form.show();
  if (!EventuallyPumped([&] {
        return form.ChannelWindow(1) != nullptr && form.ChannelWindow(2) != nullptr &&
               form.ChannelWindow(1)->ShownStatusColour() == clLime &&
               form.ChannelWindow(2)->ShownStatusColour() == clLime;
      }))
    Die("no channels");

  form.StartZapis(0);
  // The saver is prepared off the GUI thread; the windows record once it has come back.
  if (!EventuallyPumped([&] { return !form.RecordingStarting(); }) || form.Session().RecordingActive != 1)
    Die("not recording");
  if (moment == "first") {
    // Both channels have their journal and files: killed at once, as early in the recording as
    // the window says it records. Whether a block reached level 0 before the kill (on a loaded
    // machine a writer often gets there first) is for the test to read from the disk afterwards.
    const fs::path experiment = form.LastExperimentDirectory();
    auto ready = [&](int n) {
      const fs::path channel = experiment / ("Adapter" + std::to_string(n));
      return fs::exists(channel / "AdapterEvents") && fs::exists(channel / archive::kJournalFileName);
    };
    testsupport::Eventually([&] { return ready(1) && ready(2); }, std::chrono::milliseconds(5000));
    Die(ready(1) && ready(2) ? Counts(form) : std::string("missed"));
  }
  RecordSome(form, 2500);
  if (moment == "block") Die(Counts(form));

  form.PriostZapis(true);
  WaitDecoderTime(form, 0.5);
  PauseOnDisk(form);
  if (moment == "pause") Die(Counts(form));
  form.PriostZapis(false);
  if (moment == "resume") Die(Counts(form));

  RecordSome(form, 2000);
  if (moment == "stop") {
    // The stop as far as channel 1.
    form.Session().TimeCurrSob = form.CommonTimeSob();
    form.ChannelWindow(1)->StopZapisKanala(1);
    Die(Counts(form));
  }
  return 4;
}
