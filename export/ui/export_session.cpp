#include "export/ui/export_session.h"

#include <QDialog>
#include <utility>

namespace {

TExportSession::WindowHook& Hook() {
  static TExportSession::WindowHook hook;
  return hook;
}

}  // namespace

TExportSession::WindowHook TExportSession::SetWindowHook(WindowHook hook) {
  WindowHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

TExportSession::TExportSession() : runner_(nullptr, "export-end") {}

TExportSession::~TExportSession() {
  Release();
  // The threads no longer call the window: it goes with the session (unless its owner took it).
  delete window_.data();
}

bool TExportSession::Start(std::unique_ptr<TFormWait> window, std::unique_ptr<exporting::ExportJob> job,
                           std::shared_ptr<void> sources) {
  if (Running() || !window || !job) {
    // Nothing of this export started: its job (no thread to join) and then its sources go here.
    job.reset();
    return false;
  }
  if (window_) window_->deleteLater();  // the last export's window, which may be in its own completion
  window_ = window.release();
  job_ = std::move(job);
  sources_ = std::move(sources);
  QObject::connect(window_.data(), &QDialog::finished, window_.data(), [this] { WindowFinished(); });
  job_->Start();
  // The threads' reports reach the window as posted calls: none is handled before it shows.
  if (Hook()) Hook()(*window_);
  window_->Open();
  return true;
}

void TExportSession::WindowFinished() {
  if (!Running()) return;
  lastResult_ = window_ ? window_->LargestRetCode() : -1;
  // Every thread has detached from the window; some may still be returning (an interrupt
  // detaches them at once, while they stop at their next block).
  job_->Stop();
  HandOver();
  if (ended_) ended_(lastResult_);
}

void TExportSession::Release() {
  if (!Running()) return;
  job_->Stop();
  HandOver();
  // Its threads no longer call the window: it goes with the export.
  if (window_) {
    window_->hide();
    window_->deleteLater();
  }
}

void TExportSession::HandOver() {
  // A window call under way ends first; none follows, so the window may go.
  job_->DetachWindow();
  std::shared_ptr<exporting::ExportJob> job(std::move(job_));
  std::shared_ptr<void> sources = std::move(sources_);
  // The job's destruction joins its threads; the readers they read from go after it.
  runner_.Retire([job = std::move(job), sources = std::move(sources)]() mutable {
    job.reset();
    sources.reset();
  });
}
