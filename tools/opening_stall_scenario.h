// The stall scenario of the archive viewers on a disk that stalls under them: the archive's file
// seam (tools/controlled_file_io.h) holds every read and every opening for reading for a while, and
// the GUI thread's event loop must go on turning. Review opens the archive's first experiment (its
// records, then each channel window's reader, events and navigator) and walks a window's level for
// its global extremes, Quillon loads one (its records and reader) and walks its display level for
// the graph, each while the seam holds; the step ends once the result has come back whole after the
// release. A StallProbe notes the longest stall of the GUI thread in each step. Shared by the
// viewers' stall tests and the stall bench; no test framework.
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_service.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "tools/controlled_file_io.h"
#include "tools/stall_probe.h"

namespace stalltest {

struct OpeningStall {
  std::string step;
  std::chrono::milliseconds longest{0};
  testsupport::StallCause cause;  // the GUI thread's CPU and wait for a core in it
  bool whole = false;             // the result came back (within the step's limit)
};

class OpeningScenario {
 public:
  // stall: how long each step holds the seam's reads; limit: how long a step waits for its result.
  explicit OpeningScenario(std::chrono::milliseconds stall,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
      : stall_(stall), limit_(limit) {
    previousBoxes_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(r.text.toStdString());
      return QMessageBox::Ok;
    });
    // The archive picker takes the first experiment it lists (all dates); other dialogs are rejected.
    previousModal_ = platform::SetModalDialogHandler([](QDialog& d) {
      auto* picker = qobject_cast<TFArchiveFileSelection*>(&d);
      if (picker == nullptr) return int(QDialog::Rejected);
      picker->show();
      TRArchiveService* service = picker->RArchiveService1;
      service->CBNoFilter->setChecked(true);
      service->CBNoFilterClick();
      if (service->ListView1->topLevelItemCount() == 0) return int(QDialog::Rejected);
      service->ListView1->setCurrentItem(service->ListView1->topLevelItem(0));
      picker->BBOk->click();
      return picker->result();
    });
  }
  ~OpeningScenario() {
    hold_.Release();
    // What the windows handed over (a reader closed on a runner) reads through this scenario's
    // seam: it ends before the seam goes, as a program's main waits for it.
    platform::TRequestRunner::JoinRetired();
    platform::SetModalDialogHandler(previousModal_);
    platform::SetMessageBoxHandler(previousBoxes_);
  }
  OpeningScenario(const OpeningScenario&) = delete;
  OpeningScenario& operator=(const OpeningScenario&) = delete;

  // The seam the viewer reads the experiment through (SetArchiveFileIo).
  recordingio::ControlledIo& Io() { return io_; }

  // Review (review::TMainForm, shown): "Открыть новый эксперимент" picks the archive's first
  // experiment while the seam holds; whole once every channel window is prepared.
  template <typename ReviewForm>
  void RunReview(ReviewForm& form) {
    Step(
        "review opening on a stalled disk", [&] { form.ANewObj->trigger(); },
        [&] {
          if (form.Opening()) return false;
          int windows = 0;
          for (int32_t n = 1; n <= form.ChannelCount(); ++n) {
            auto* w = form.ChannelWindow(n);
            if (w == nullptr) continue;
            if (w->State().Prepared() == 0) return false;
            ++windows;
          }
          return windows > 0;
        });
  }

  // Review's global extremes (after RunReview): the extremes button of the first window of the
  // single-component kind StaticWindow (review::TFSingleStatic), whose walk of its level reads while
  // the seam holds; whole once its extremes window shows. A form without such a window gives a step
  // that is not whole.
  template <typename StaticWindow, typename ReviewForm>
  void RunReviewExtremes(ReviewForm& form) {
    const std::string name = "review extremes on a stalled disk";
    QPointer<StaticWindow> window;
    for (int32_t n = 1; n <= form.ChannelCount() && window == nullptr; ++n)
      window = qobject_cast<StaticWindow*>(form.ChannelWindow(n));
    if (window == nullptr) {
      steps_.push_back({name, {}, {}, false});
      return;
    }
    Step(
        name, [&] { window->ShowGlobalExtremums(); },
        [&] { return window != nullptr && window->GlobalExtremumWindow() != nullptr; });
  }

  // Quillon (quillon::TMainForm, shown): the experiment loaded, then the graph of the first
  // quantity against the time built, each while the seam holds.
  template <typename QuillonForm>
  void RunQuillon(QuillonForm& form, const ExperimentInfo& info) {
    Step(
        "quillon opening on a stalled disk", [&] { form.LoadExperiment(info); },
        [&] { return !form.Busy() && form.LoadedOk(); });
    Step(
        "quillon graph on a stalled disk", [&] { form.BGraphReflectionClick(); },
        [&] { return !form.Busy() && !form.Points().empty(); });
  }

  const std::vector<OpeningStall>& Steps() const { return steps_; }
  // The texts of the boxes shown so far (none is expected).
  const std::vector<std::string>& Boxes() const { return boxes_; }

  // Lets the GUI thread's event loop run for ms milliseconds.
  static void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

 private:
  // Holds the reads, runs start, turns the event loop until done says so (at most limit_), then
  // 200 ms more; the reads are released by the hold's own thread once the stall has passed.
  void Step(const std::string& name, const std::function<void()>& start, const std::function<bool()>& done) {
    probe_.Reset();
    hold_.Hold(stall_);
    start();
    const auto until = std::chrono::steady_clock::now() + limit_;
    bool whole = done();
    while (!whole && std::chrono::steady_clock::now() < until) {
      RunEventsFor(10);
      whole = done();
    }
    RunEventsFor(200);
    steps_.push_back({name, probe_.Longest(), probe_.Cause(), whole});
    hold_.Release();
  }

  const std::chrono::milliseconds stall_;
  const std::chrono::milliseconds limit_;
  recordingio::ControlledIo io_;
  recordingio::DiskHold hold_{io_, recordingio::ControlledIo::HoldScope::kReads};
  testsupport::StallProbe probe_;
  std::vector<OpeningStall> steps_;
  std::vector<std::string> boxes_;
  platform::MessageBoxHandler previousBoxes_;
  platform::ModalDialogHandler previousModal_;
};

}  // namespace stalltest
