// The stall scenario of the archive viewers on a disk and a settings store that stall under them:
// in each step the archive's file seam (tools/controlled_file_io.h) holds every read and every write
// for a while, the registry's reads are held at the hive's read seam and its lock is held as
// another program's transaction holds it (tools/held_hive_reads.h), and the GUI thread's event loop
// must go on turning. Review opens the archive's first experiment through its picker (the picker's
// settings read, its folder history and the catalog listed, its settings written at OK; then the
// experiment's records, each channel window's reader, events and navigator) and walks a window's
// level for its global extremes and scrolls its windows' charts; its archive clean-up ("Очистка архива")
// lists the archive, deletes the experiment of a given name (its files and its catalog entry) and writes its
// settings as it closes; Quillon loads an experiment (its records and reader) and walks its display level for
// the graph. The debug log's disk is held for the whole step: its writer waits at its write seam, and the
// programs only queue their lines. The step ends once the result has come back whole after the release. A
// StallProbe notes the longest stall of the GUI thread in each step, and the step notes a registry read made
// on the GUI thread. Shared by the viewers' stall tests and the stall bench; no test framework.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_service.h"
#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "tools/archive_picker.h"
#include "tools/controlled_file_io.h"
#include "tools/held_hive_reads.h"
#include "tools/stall_probe.h"

namespace stalltest {

struct OpeningStall {
  std::string step;
  std::chrono::milliseconds longest{0};
  testsupport::StallCause cause;  // the GUI thread's CPU and wait for a core in it
  bool whole = false;             // the result came back (within the step's limit)
  bool guiRegistryRead = false;   // the registry was read on the GUI thread in the step
  bool logHeld = false;           // the debug log's writer came to its held disk in the step
};

class OpeningScenario {
 public:
  // stall: how long each step holds the seam's reads; limit: how long a step waits for its result.
  explicit OpeningScenario(std::chrono::milliseconds stall,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
      : stall_(stall), limit_(limit) {
    previousBoxes_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      (cleaning_ ? cleanUpBoxes_ : boxes_).push_back(r.text.toStdString());
      return QMessageBox::Ok;
    });
    // The archive picker takes the first experiment it lists (all dates); the clean-up deletes the
    // experiment named for it; other dialogs are rejected.
    SetDbgPrintWriteSeam([this](const std::string&) {
      std::unique_lock lock(logMutex_);
      if (!logHeld_) return;
      ++logWritesHeld_;
      logReleased_.wait(lock, [this] { return !logHeld_; });
    });
    previousModal_ = platform::SetModalDialogHandler([this](QDialog& d) {
      if (auto* picker = qobject_cast<TFArchiveFileSelection*>(&d)) return pickersteps::PickFirst(*picker);
      if (auto* cleanUp = qobject_cast<TFClearArchive*>(&d)) return CleanUp(*cleanUp);
      return int(QDialog::Rejected);
    });
  }
  ~OpeningScenario() {
    hold_.Release();
    ReleaseLog();
    SetDbgPrintWriteSeam({});
    DbgPrintFlush();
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

  // Review's archive clean-up (after RunReview): "Обслуживание архива" lists the archive, checks the
  // experiment named `name` and deletes it (its question answered OK), and closes; whole once the
  // success has been told and the experiment is gone from the list and from the catalog.
  template <typename ReviewForm>
  void RunReviewCleanUp(ReviewForm& form, const std::string& name) {
    cleanUpName_ = name;
    cleanedUp_ = false;
    Step(
        "review archive clean-up on a stalled disk", [&] { form.AArchiveServicing->trigger(); },
        [&] { return cleanedUp_; });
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

  // Review's later views (after RunReview): every static window's charts moved to [from, to] as a
  // scroll moves them (SingleWindow::SetTimeRangeAll, MultiWindow::SetTimeRange), each range read
  // while the seam holds (a narrow range late in the recording: level 0, beyond what the opening read
  // ahead); whole once every window has drawn its new range.
  template <typename SingleWindow, typename MultiWindow, typename ReviewForm>
  void RunReviewScroll(ReviewForm& form, double from, double to) {
    std::vector<QPointer<SingleWindow>> singles;
    std::vector<QPointer<MultiWindow>> multis;
    for (int32_t n = 1; n <= form.ChannelCount(); ++n) {
      if (auto* w = qobject_cast<SingleWindow*>(form.ChannelWindow(n))) singles.emplace_back(w);
      if (auto* w = qobject_cast<MultiWindow*>(form.ChannelWindow(n))) multis.emplace_back(w);
    }
    Step(
        "review scroll on a stalled disk",
        [&] {
          for (SingleWindow* w : singles) w->SetTimeRangeAll(from, to);
          for (MultiWindow* w : multis) w->SetTimeRange(from, to);
        },
        [&] {
          if (singles.empty() && multis.empty()) return false;
          for (const auto& w : singles)
            if (w == nullptr || w->ReadingView()) return false;
          for (const auto& w : multis)
            if (w == nullptr || w->ReadingView()) return false;
          return true;
        });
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

  // An experiment for the clean-up to delete: a catalog entry named `name` (number 900 of the
  // day of `date`) and its folder with a small file and a channel folder.
  static void AddExperimentToDelete(const std::string& root, const std::string& name, double date) {
    ExperimentInfo info;
    info.Date = date;
    info.LocalNumber = 900;
    info.TimeStart = date + 0.5;
    info.TimeStop = date + 0.51;
    archive::SetRelativePath(info, archive::ExperimentRelativePath(date, 900));
    archive::SetExperimentName(info, name);
    TArchiveContents(root).AddExperiment(info);
    const std::filesystem::path folder = archive::ResolveArchivePath(root, archive::GetRelativePath(info));
    std::filesystem::create_directories(folder / "Adapter1");
    for (const std::filesystem::path& file : {folder / "GlobalParametrs", folder / "Adapter1" / "Level0"}) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "x", 1);
        ::close(fd);
      }
    }
  }

  const std::vector<OpeningStall>& Steps() const { return steps_; }
  // The texts of the boxes shown so far (none is expected), those of the clean-up apart.
  const std::vector<std::string>& Boxes() const { return boxes_; }
  const std::vector<std::string>& CleanUpBoxes() const { return cleanUpBoxes_; }

  // Lets the GUI thread's event loop run for ms milliseconds.
  static void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

 private:
  // Holds the disk and the registry, runs start, turns the event loop until done says so (at most
  // limit_), then 200 ms more; each hold is released by a thread of its own once the stall has
  // passed.
  void Step(const std::string& name, const std::function<void()>& start, const std::function<bool()>& done) {
    platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
    probe_.Reset();
    hivehold::HeldHiveReads reads(hive, limit_);
    hivehold::HeldHiveLock lock(hive, stall_);
    reads.ReleaseAfter(stall_);
    hold_.Hold(stall_);
    // The log is held until the step's end, or its limit: a GUI thread that waited for the log
    // would not turn until then.
    const uint64_t logWritesBefore = HoldLog();
    std::thread logLimit([this] {
      std::unique_lock held(logMutex_);
      if (!logReleased_.wait_for(held, limit_, [this] { return !logHeld_; })) {
        held.unlock();
        ReleaseLog();
      }
    });
    start();
    const auto until = std::chrono::steady_clock::now() + limit_;
    bool whole = done();
    while (!whole && std::chrono::steady_clock::now() < until) {
      RunEventsFor(10);
      whole = done();
    }
    RunEventsFor(200);
    ReleaseLog();
    logLimit.join();
    uint64_t logWrites = 0;
    {
      std::lock_guard held(logMutex_);
      logWrites = logWritesHeld_ - logWritesBefore;
    }
    steps_.push_back({name, probe_.Longest(), probe_.Cause(), whole, reads.ReadOn(std::this_thread::get_id()),
                      logWrites > 0});
    hold_.Release();
    lock.Release();
    reads.Release();
  }

  // The debug log's writer waits at its seam from here until ReleaseLog; returns the writes held
  // so far.
  uint64_t HoldLog() {
    std::lock_guard lock(logMutex_);
    logHeld_ = true;
    return logWritesHeld_;
  }
  void ReleaseLog() {
    {
      std::lock_guard lock(logMutex_);
      logHeld_ = false;
    }
    logReleased_.notify_all();
  }

  // The clean-up dialog: listed, the named experiment checked and deleted, then closed.
  int CleanUp(TFClearArchive& dialog) {
    dialog.show();
    TRArchiveService& frame = *dialog.RArchiveService1;
    if (pickersteps::Idle(frame, limit_)) {
      frame.CBNoFilter->setChecked(true);
      frame.CBNoFilterClick();
    }
    QTreeWidgetItem* doomed = nullptr;
    if (pickersteps::Idle(frame, limit_))
      for (int i = 0; i < frame.ListView1->topLevelItemCount() && doomed == nullptr; ++i)
        if (frame.ListView1->topLevelItem(i)->text(4).toStdString() == cleanUpName_)
          doomed = frame.ListView1->topLevelItem(i);
    if (doomed != nullptr) {
      const std::string section = TRArchiveService::SectionOf(doomed);
      doomed->setCheckState(0, Qt::Checked);
      cleaning_ = true;
      cleanUpBoxes_.clear();
      dialog.BtnDel->click();
      const bool deleted = pickersteps::Idle(frame, limit_);
      cleaning_ = false;
      bool listed = false;
      for (int i = 0; i < frame.ListView1->topLevelItemCount(); ++i)
        listed = listed || TRArchiveService::SectionOf(frame.ListView1->topLevelItem(i)) == section;
      std::vector<std::string> sections;
      TArchiveContents(frame.CurrentFolder()).ReadSections(sections);
      cleanedUp_ = deleted && !listed &&
                   std::find(sections.begin(), sections.end(), section) == sections.end() &&
                   !cleanUpBoxes_.empty() && cleanUpBoxes_.back() == "Указанные эксперименты успешно удалены";
    }
    dialog.reject();
    return dialog.result();
  }

  const std::chrono::milliseconds stall_;
  const std::chrono::milliseconds limit_;
  recordingio::ControlledIo io_;
  recordingio::DiskHold hold_{io_, recordingio::ControlledIo::HoldScope::kAll};
  testsupport::StallProbe probe_;
  std::mutex logMutex_;
  std::condition_variable logReleased_;
  bool logHeld_ = false;
  uint64_t logWritesHeld_ = 0;
  std::vector<OpeningStall> steps_;
  std::vector<std::string> boxes_;
  std::vector<std::string> cleanUpBoxes_;
  bool cleaning_ = false;
  std::string cleanUpName_;
  bool cleanedUp_ = false;
  platform::MessageBoxHandler previousBoxes_;
  platform::ModalDialogHandler previousModal_;
};

}  // namespace stalltest
