// TExportSession: the one way a window runs an export, for Review, Quillon and Tamsin alike: what
// the threads read (the readers), the job of export threads and its progress window, from the
// start to the end of the threads, with no loop of its own and no join on the GUI thread.
//
//   auto wait = std::make_unique<TFormWait>(owner, records, caption, successText, interruptText);
//   auto job = std::make_unique<exporting::ExportJob>(wait.get());
//   job->Add(...);                                   // threads that read from `readers`
//   if (job->Prepare(message) != 0) { /* box; nothing started */ }
//   session.Start(std::move(wait), std::move(job), std::move(readers));   // returns at once
//
// Start starts the threads and shows the progress window (Open: modal as the window is set,
// application-modal unless changed); the caller's handler returns while they run. When the last
// thread has detached, the window shows its completion box and closes, and the session calls its
// Ended handler with the largest result code on the GUI thread.
//
// The job (whose destruction joins the threads) and then the readers are released on the
// session's request runner ("export-end"), never on the GUI thread: at the end, or when the
// session goes while the threads run (the dialog or the program closing), after they were asked
// to stop and cut off from the progress window, so no window waits for an export's disk. The
// runner goes with the session and the program's `main` joins its thread with the other work
// handed over (platform::TRequestRunner::JoinRetired).
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "export/export_thread.h"
#include "export/ui/form_wait.h"
#include "platform/qt/request_runner.h"

class TExportSession {
 public:
  // Called with each progress window once its threads run, before it is shown (tests answer its
  // completion box).
  using WindowHook = std::function<void(TFormWait&)>;
  static WindowHook SetWindowHook(WindowHook hook);  // returns the previous one

  TExportSession();
  ~TExportSession();  // Release
  TExportSession(const TExportSession&) = delete;
  TExportSession& operator=(const TExportSession&) = delete;

  // Takes the export over once its job is prepared: starts the threads and shows the window. The
  // progress window of an earlier export goes now. sources: what the threads read; released
  // after the job. Refused (false, nothing started, everything released) while one runs.
  bool Start(std::unique_ptr<TFormWait> window, std::unique_ptr<exporting::ExportJob> job,
             std::shared_ptr<void> sources);
  // From Start until the window's completion has been handled (the Ended handler has run).
  bool Running() const { return job_ != nullptr; }
  // The progress window of the running export, or of the last one until the next Start.
  TFormWait* Window() const { return window_.data(); }
  // The largest result code of the last export (0 done, 2 interrupted, 3 failed); -1 before any.
  int32_t LastResult() const { return lastResult_; }
  // Called at the end of each export with its largest result code, after the completion box.
  void SetEnded(std::function<void(int32_t largestRetCode)> ended) { ended_ = std::move(ended); }

  // Threads of ended exports are still being joined (or their readers released) on the runner.
  bool Ending() const { return !runner_.Idle(); }

  // Cuts the running export off (its owner closing): its threads are asked to stop and detached
  // from the window, which goes, and they are joined on the runner. No Ended call follows. Does
  // nothing when none runs.
  void Release();

 private:
  void WindowFinished();  // the window's completion (GUI thread)
  // Hands the job and the sources to the runner, which releases them in that order.
  void HandOver();

  platform::TRequestRunner runner_;
  QPointer<TFormWait> window_;
  std::unique_ptr<exporting::ExportJob> job_;
  std::shared_ptr<void> sources_;
  std::function<void(int32_t)> ended_;
  int32_t lastResult_ = -1;
};
