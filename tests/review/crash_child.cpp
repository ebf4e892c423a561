// A helper program of the crash-recovery test (not a test itself): the measuring program's main
// window, offscreen, on the registry and archive the test prepared (two simulated channels),
// records and dies by SIGKILL at the moment named by its first argument:
//   first   the recording has started, before the first level block of either channel
//   block   about half a second recorded (inside a level block)
//   pause   during a pause, half a second of data after it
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
#include <string>

#include "archive/direct_access.h"
#include "channels/base_channel.h"
#include "channels/recording/ds_saver.h"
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

// Waits until the channels have taken `more` samples beyond what they had.
void RecordSome(const transducer::TMainForm& form, uint64_t more) {
  const uint64_t a = Handed(form, 1), b = Handed(form, 2);
  if (!EventuallyPumped([&] { return Handed(form, 1) >= a + more && Handed(form, 2) >= b + more; }))
    Die("stalled");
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
  if (Globals().RecordingActive != 1) Die("not recording");
  if (moment == "first") {
    // Both channels have their journal and files, and no block reached level 0 yet.
    const fs::path experiment = form.LastExperimentDirectory();
    auto ready = [&](int n) {
      const fs::path channel = experiment / ("Adapter" + std::to_string(n));
      return fs::exists(channel / "AdapterEvents") && fs::exists(channel / archive::kJournalFileName);
    };
    testsupport::Eventually([&] { return ready(1) && ready(2); }, std::chrono::milliseconds(5000));
    std::error_code ec;
    const bool empty = fs::file_size(experiment / "Adapter1" / "Level0", ec) == 0 &&
                       fs::file_size(experiment / "Adapter2" / "Level0", ec) == 0;
    Die(ready(1) && ready(2) && empty ? Counts(form) : std::string("missed"));
  }
  RecordSome(form, 2500);
  if (moment == "block") Die(Counts(form));

  form.PriostZapis(true);
  WaitDecoderTime(form, 0.5);
  if (moment == "pause") Die(Counts(form));
  form.PriostZapis(false);
  if (moment == "resume") Die(Counts(form));

  RecordSome(form, 2000);
  if (moment == "stop") {
    // The stop as far as channel 1.
    Globals().TimeCurrSob = form.CommonTimeSob();
    form.ChannelWindow(1)->StopZapisKanala(1);
    Die(Counts(form));
  }
  return 4;
}
