// TExportSession: the one way a window runs an export, for Review, Quillon and Tamsin alike: what
// the threads read (the readers), the job of export threads and its progress window, from the
// preparation of its files to the end of the threads, with no loop of its own, no file made and
// no join on the GUI thread.
//
//   auto wait = std::make_unique<TFormWait>(owner, records, caption, successText, interruptText);
//   auto job = std::make_unique<exporting::ExportJob>(wait.get());
//   job->Add(...);                                   // threads that read from `readers`
//   session.Start(std::move(wait), std::move(job), std::move(readers),
//                 [](int32_t rc, const std::string& message) { /* rc != 0: box; nothing started */ });
//
// Start returns at once. The job's files are made (ExportJob::Prepare) on the session's request
// runner ("export-end"), once the threads of every export cut off before it in the program have
// been joined: an export into the same files as one interrupted a moment ago never meets that
// one's last writes or its removal of its ".part" files. Then, on the GUI thread, the threads
// start, the progress window opens (Open: modal as the window is set, application-modal unless
// changed) and the Prepared handler is called with 0; a failure (nothing started, nothing of the
// attempt left behind) calls it with the code and the box text instead, and the window goes.
// When the last thread has detached, the window shows its completion box and closes, and the
// session calls its Ended handler with the largest result code on the GUI thread.
//
// The job (whose destruction joins the threads) and then the readers are released on the
// session's runner, never on the GUI thread: at the end, or when the session goes while the
// threads run (the dialog or the program closing), after they were asked to stop and cut off
// from the progress window, so no window waits for an export's disk. The runner goes with the
// session and the program's `main` joins its thread with the other work handed over
// (platform::TRequestRunner::JoinRetired).
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "export/export_thread.h"
#include "export/ui/form_wait.h"
#include "platform/qt/request_runner.h"

class TExportSession {
 public:
  // Called with each progress window once its threads run, before it is shown (tests answer its
  // completion box).
  using WindowHook = std::function<void(TFormWait&)>;
  static WindowHook SetWindowHook(WindowHook hook);  // returns the previous one

  // owner: the window the session belongs to; the preparation's result is delivered on its
  // thread while it lives.
  explicit TExportSession(QObject* owner);
  ~TExportSession();  // Release
  TExportSession(const TExportSession&) = delete;
  TExportSession& operator=(const TExportSession&) = delete;

  // Called once the job's files are made and its threads run (0), or with the code and the box
  // text of a preparation that failed.
  using Prepared = std::function<void(int32_t rc, const std::string& message)>;
  // Takes the export over, its job not yet prepared: prepares it on the runner, then starts the
  // threads and shows the window (see the top of this file). The progress window of an earlier
  // export goes now. sources: what the threads read; released after the job. Refused (false,
  // nothing started, everything released) while one is prepared or runs.
  bool Start(std::unique_ptr<TFormWait> window, std::unique_ptr<exporting::ExportJob> job,
             std::shared_ptr<void> sources, Prepared prepared = {});
  // From Start until the window's completion has been handled (the Ended handler has run), or
  // until a failed preparation has been told.
  bool Running() const { return job_ != nullptr; }
  // From Start until the job's files are made (or could not be).
  bool Preparing() const { return pendingWindow_ != nullptr; }
  // The progress window of the running export, or of the last one until the next Start.
  TFormWait* Window() const { return window_.data(); }
  // The largest result code of the last export (0 done, 2 interrupted, 3 failed); -1 before any.
  int32_t LastResult() const { return lastResult_; }
  // Called at the end of each export with its largest result code, after the completion box.
  void SetEnded(std::function<void(int32_t largestRetCode)> ended) { ended_ = std::move(ended); }

  // Threads of ended exports are still being joined (or their readers released) on the runner.
  bool Ending() const { return ending_->load() > 0; }

  // Cuts the running export off (its owner closing): its threads are asked to stop and detached
  // from the window, which goes, and they are joined on the runner; one still being prepared never
  // starts and what its preparation made is removed there. No Ended or Prepared call follows.
  // Does nothing when none runs.
  void Release();

 private:
  void WindowFinished();  // the window's completion (GUI thread)
  // The preparation's result (GUI thread): the threads start, or the attempt is told and ends.
  void JobPrepared(int32_t rc, const std::string& message);
  // Hands the job and the sources to the runner, which releases them in that order (removing
  // the job's files first when discardFiles: it never started).
  void HandOver(bool discardFiles);

  platform::TRequestRunner runner_;
  QPointer<TFormWait> window_;
  std::unique_ptr<TFormWait> pendingWindow_;  // the window of the export being prepared
  std::shared_ptr<exporting::ExportJob> job_;
  Prepared prepared_;
  std::shared_ptr<void> sources_;
  std::function<void(int32_t)> ended_;
  int32_t lastResult_ = -1;
  // Exports of this session handed over and not yet joined and released (read on the GUI thread,
  // lowered on the runner).
  std::shared_ptr<std::atomic<int>> ending_ = std::make_shared<std::atomic<int>>(0);
};
