#include "export/ui/export_session.h"

#include <QDialog>
#include <cstdint>
#include <utility>

#include "platform/pending_tickets.h"

namespace {

TExportSession::WindowHook& Hook() {
  static TExportSession::WindowHook hook;
  return hook;
}

// The exports of the program handed over to be joined and not joined yet, in every session, by
// their tickets: a new export makes its files once those handed over before its start are gone,
// so it never shares a file with threads still stopping.
platform::PendingTickets& ExportsEnding() {
  // Never destroyed: a job retired to the program's end may still end its ticket while the
  // process's statics go (a main that left the join to the exit handlers).
  static auto* ending = new platform::PendingTickets;
  return *ending;
}

struct Preparation {
  int32_t rc = 0;
  std::string message;
};

}  // namespace

TExportSession::WindowHook TExportSession::SetWindowHook(WindowHook hook) {
  WindowHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

TExportSession::TExportSession(QObject* owner) : runner_(owner, "export-end") {}

TExportSession::~TExportSession() {
  Release();
  // The threads no longer call the window: it goes with the session (unless its owner took it).
  delete window_.data();
}

bool TExportSession::Start(std::unique_ptr<TFormWait> window, std::unique_ptr<exporting::ExportJob> job,
                           std::shared_ptr<void> sources, Prepared prepared) {
  if (Running() || !window || !job) {
    // Nothing of this export started nor was made: its job (no thread to join) and then its
    // sources go here.
    job.reset();
    return false;
  }
  if (window_) window_->deleteLater();  // the last export's window, which may be in its own completion
  window_.clear();
  pendingWindow_ = std::move(window);
  job_ = std::move(job);
  sources_ = std::move(sources);
  prepared_ = std::move(prepared);
  runner_.Run(
      [job = job_, before = ExportsEnding().Issued()](const platform::RequestToken&) {
        // Threads of an export cut off a moment ago may still write to (or remove) the files
        // this one is about to make.
        ExportsEnding().WaitUpTo(before);
        Preparation p;
        p.rc = job->Prepare(p.message);
        return p;
      },
      [this](Preparation p) { JobPrepared(p.rc, p.message); });
  return true;
}

void TExportSession::JobPrepared(int32_t rc, const std::string& message) {
  if (!Preparing()) return;
  Prepared told = std::move(prepared_);
  if (rc != 0) {
    // Nothing started and the attempt's files are gone; its window goes, and the readers are
    // released on the runner.
    pendingWindow_.reset();
    lastResult_ = rc;
    HandOver(false);
    if (told) told(rc, message);
    return;
  }
  window_ = pendingWindow_.release();
  QObject::connect(window_.data(), &QDialog::finished, window_.data(), [this] { WindowFinished(); });
  // The bar counts the rows of every thread that moves it, so it fills once, as the job goes.
  if (const uint64_t total = job_->ProgressTotal(); total > 0) window_->SetProgressTotal(total);
  job_->Start();
  // The threads' reports reach the window as posted calls: none is handled before it shows.
  if (Hook()) Hook()(*window_);
  window_->Open();
  if (told) told(0, std::string());
}

void TExportSession::WindowFinished() {
  if (!Running() || Preparing()) return;
  lastResult_ = window_ ? window_->LargestRetCode() : -1;
  // Every thread has detached from the window; some may still be returning (an interrupt
  // detaches them at once, while they stop at their next block).
  job_->Stop();
  HandOver(false);
  if (ended_) ended_(lastResult_);
}

void TExportSession::Release() {
  if (!Running()) return;
  if (Preparing()) {
    // The preparation's result reaches no one; what it made is removed behind it, on the runner.
    runner_.Cancel();
    prepared_ = nullptr;
    pendingWindow_.reset();
    HandOver(true);
    return;
  }
  job_->Stop();
  HandOver(false);
  // Its threads no longer call the window: it goes with the export.
  if (window_) {
    window_->hide();
    window_->deleteLater();
  }
}

void TExportSession::HandOver(bool discardFiles) {
  // A window call under way ends first; none follows, so the window may go.
  job_->DetachWindow();
  std::shared_ptr<exporting::ExportJob> job(std::move(job_));
  std::shared_ptr<void> sources = std::move(sources_);
  const uint64_t ticket = ExportsEnding().Begin();
  ending_->fetch_add(1);
  // The job's destruction joins its threads; the readers they read from go after it.
  runner_.Retire(
      [job = std::move(job), sources = std::move(sources), discardFiles, ending = ending_, ticket]() mutable {
        if (discardFiles) job->DiscardFiles();
        job.reset();
        sources.reset();
        ending->fetch_sub(1);
        ExportsEnding().End(ticket);
      });
}
