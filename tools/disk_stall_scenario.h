// The stall scenario of the measuring program on a disk that stalls: the recorder's file seam
// (tools/controlled_file_io.h) holds every operation for a while, and the GUI thread's event loop
// must go on turning. The window shown while the disk holds (RunStart: its archive folder, missing,
// looked at and made through the seam, its question answered OK). On simulated channels that
// measure: a recording started while the disk holds
// (the step lasts until the recording has begun: its folders, the catalog read for the next
// number, the free-space check, GlobalParametrs and the mark wait for the disk meanwhile) and
// stopped while it holds, a fragment saved while it holds (its own start's file work included),
// the synchronisation pulse switched on and off, and (RunCloseDuringCompletion) the program closed
// while it completes recordings a crash left. A StallProbe notes the longest stall of the GUI
// thread in each step, and the seam counts what the start's step did through it. Shared by the
// stall test and its bench; no test framework.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/date_time.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/window/base_channel.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "tools/controlled_file_io.h"
#include "tools/recorded_experiment.h"
#include "tools/stall_probe.h"
#include "tools/stall_scenario.h"
#include "transducer/main_form.h"
#include "transducer/save_dialogs.h"

namespace stalltest {

using recordingio::DiskHold;
using Operation = recordingio::ControlledIo::Operation;

class DiskScenario {
 public:
  // stall: how long each step holds the disk; limit: how long a step waits for its result.
  explicit DiskScenario(std::chrono::milliseconds stall,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
      : stall_(stall), limit_(limit) {
    previousBoxes_ = platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      return (r.buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    // The experiment's name is asked: OK with a name; every other dialog is rejected.
    previousModal_ = platform::SetModalDialogHandler([](QDialog& d) {
      auto* prompt = dynamic_cast<transducer::TFZaprosImExp*>(&d);
      if (prompt == nullptr) return int(QDialog::Rejected);
      prompt->EdNameZapros->setText(QStringLiteral("Опыт"));
      prompt->BtnOkClick();
      return prompt->result();
    });
  }
  ~DiskScenario() {
    hold_.Release();
    // A completion cancelled by a close finishes its experiment after the window, through this
    // scenario's disk: it ends before the disk goes, as a program's main waits for it.
    platform::TRequestRunner::JoinRetired();
    platform::SetModalDialogHandler(previousModal_);
    platform::SetMessageBoxHandler(previousBoxes_);
  }
  DiskScenario(const DiskScenario&) = delete;
  DiskScenario& operator=(const DiskScenario&) = delete;

  // The main window's options with the held disk as the recorder's.
  transducer::MainFormOptions Options(transducer::MainFormOptions o) {
    o.recorderIo = &io_;
    return o;
  }

  // The main window shown while the disk holds: its start's archive folder (missing: the question
  // is answered OK) is made through the held seam; whole once the folder is settled.
  void RunStart(transducer::TMainForm& form) {
    Step(
        "start on a stalled disk",
        [&] {
          hold_.Hold(stall_);
          form.show();
        },
        [&] { return form.ArchiveSettled(); });
    settledThroughSeam_ = form.ArchiveSettled() && io_.Seen(Operation::kMakeFolder) > 0;
    hold_.Release();
  }

  // The whole scenario on a shown main window whose first `channels` channels are simulated.
  void Run(transducer::TMainForm& form, int channels) {
    WaitIdentified(form, channels);
    Step("start measuring", [&] { form.StartMeasuring(0); });
    const uint64_t folders = io_.Seen(Operation::kMakeFolder), opens = io_.Seen(Operation::kOpen);
    const uint64_t renames = io_.Seen(Operation::kRename), space = io_.Seen(Operation::kFreeSpace);
    Step(
        "recording start on a stalled disk",
        [&] {
          hold_.Hold(stall_);
          form.AStartZapisExecute();
        },
        [&] { return !form.RecordingStarting(); });
    // The start's file work went through the seam the disk held: the folders, the catalog and
    // GlobalParametrs opened, GlobalParametrs and the mark given their names, the free space asked.
    startThroughSeam_ = io_.Seen(Operation::kMakeFolder) > folders &&
                        io_.Seen(Operation::kOpen) > opens + 1 &&
                        io_.Seen(Operation::kRename) > renames + 1 && io_.Seen(Operation::kFreeSpace) > space;
    recordingStarted_ = form.Saver() != nullptr;
    Step(
        "recording stop on a stalled disk",
        [&] {
          hold_.Hold(stall_);
          form.StopZapis(0.0);
        },
        [&] { return !form.RecordingStopping(); });
    recordingWhole_ = form.Saver() == nullptr && !form.RecordingStopping();
    Step("stop measuring", [&] { form.StopMeasuring(); });
    Step(
        "fragment save on a stalled disk",
        [&] {
          hold_.Hold(stall_);
          form.SaveMeasurementToFile("Фрагмент", 0.0, form.Session().MeasurementStopTime);
        },
        [&] { return !form.FragmentSaving(); });
    fragmentWhole_ = !form.FragmentSaving();
    hold_.Release();
    Step("synchronisation pulse on", [&] { form.StartSynchronizationPulse(); });
    Step("synchronisation pulse off", [&] { form.StopSynchronizationPulse(); });
    Step("close the window", [&] { form.close(); });
  }

  // Records `experiments` experiments of the channels into archiveRoot and leaves each with its
  // recording mark, as a crash leaves them (their completion at the next start reads every file).
  static void LeaveCrashedRecordings(const std::filesystem::path& archiveRoot, int experiments) {
    const reviewtest::RecordedChannel channels[] = {{1}, {2}};
    reviewtest::RecordingPlan plan;
    plan.seconds = 2.0;
    for (int i = 0; i < experiments; ++i) {
      const reviewtest::RecordedExperiment e =
          reviewtest::RecordExperiment(archiveRoot.string(), channels, plan);
      ExperimentInfo info;
      info.Date = archive::DateOf(archive::NowDateTime());
      info.TimeStart = info.TimeStop = info.PreciseTime = archive::NowDateTime();
      archive::SetRelativePath(info, e.relativePath);
      archive::SetExperimentName(info, plan.experimentName);
      info.LocalNumber = i + 1;
      const std::string text = recording_mark::MarkText(info);
      std::FILE* f = std::fopen((std::filesystem::path(e.folder) / recording_mark::kFileName).c_str(), "wb");
      if (f == nullptr) continue;
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }

  // A main window that completes crashed recordings at its start is closed while it does.
  void RunCloseDuringCompletion(transducer::TMainForm& form) {
    Step("close during a completion after a crash", [&] {
      // The preparation starts the completion on its worker once the window is shown.
      const auto until = std::chrono::steady_clock::now() + limit_;
      while (!form.CompletionStarted() && std::chrono::steady_clock::now() < until) RunEventsFor(5);
      form.close();
    });
  }

  bool RecordingWhole() const { return recordingWhole_; }
  // The recording had begun when its start's step ended, and that start's file work went through
  // the held seam.
  bool RecordingStarted() const { return recordingStarted_; }
  bool StartThroughSeam() const { return startThroughSeam_; }
  bool FragmentWhole() const { return fragmentWhole_; }
  // RunStart's archive folder was settled, and made through the held seam.
  bool SettledThroughSeam() const { return settledThroughSeam_; }
  recordingio::ControlledIo& Io() { return io_; }
  const std::vector<StepStall>& Steps() const { return steps_; }

 private:
  // Runs fn as one step; the event loop turns until done says so (at most limit_), then 200 ms.
  void Step(
      const std::string& name, const std::function<void()>& fn,
      const std::function<bool()>& done = [] { return true; }) {
    probe_.Reset();
    fn();
    const auto until = std::chrono::steady_clock::now() + limit_;
    while (!done() && std::chrono::steady_clock::now() < until) RunEventsFor(10);
    RunEventsFor(200);
    steps_.push_back({name, probe_.Longest(), probe_.Cause()});
  }

  void WaitIdentified(const transducer::TMainForm& form, int channels) {
    const auto until = std::chrono::steady_clock::now() + limit_;
    while (std::chrono::steady_clock::now() < until) {
      bool ready = true;
      for (int n = 1; n <= channels; ++n) {
        const TFBaseChannel* w = form.ChannelWindow(n);
        ready = ready && w != nullptr && w->State().Identified() != 0;
      }
      if (ready) return;
      RunEventsFor(20);
    }
  }

  const std::chrono::milliseconds stall_;
  const std::chrono::milliseconds limit_;
  recordingio::ControlledIo io_;
  DiskHold hold_{io_, recordingio::ControlledIo::HoldScope::kEverything};  // opens and folders too
  testsupport::StallProbe probe_;
  std::vector<StepStall> steps_;
  bool recordingWhole_ = false;
  bool recordingStarted_ = false;
  bool startThroughSeam_ = false;
  bool fragmentWhole_ = false;
  bool settledThroughSeam_ = false;
  platform::MessageBoxHandler previousBoxes_;
  platform::ModalDialogHandler previousModal_;
};

}  // namespace stalltest
