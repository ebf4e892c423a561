/*
 * Runs an export on its own thread and passes progress and the result code to the window. Control
 * goes from Register and Start to Run, which calls Execute, steps the remaining progress and
 * removes the listener. Stopping only sets a flag for Execute to poll, so a Join after it waits
 * until Execute returns.
 */
#include "export/export_thread.h"

#include <algorithm>
#include <cstdint>

#include "platform/thread_name.h"

namespace exporting {

ExportThread::~ExportThread() {
  // The derived part is already destroyed here, so a class whose Execute uses its own members must
  // stop and join in its own destructor.
  RequestStop();
  Join();
}

void ExportThread::Register() {
  if (registered_) return;
  registered_ = true;
  if (window_) window_->AddListener(this);
}

void ExportThread::Start() {
  if (thread_.joinable()) return;
  Register();
  total_ = ProgressTotal();  // before the run, which may close what it reads
  thread_ = std::thread([this] { Run(); });
}

void ExportThread::Join() {
  // A thread cannot join itself, so a call from the worker returns without waiting.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ExportThread::Interrupt(int32_t) {
  stopFlag_.store(true);
  // The window gets its answer while Execute may still be running; unless the window is detached,
  // Run calls RemoveListener again at the end.
  if (window_) window_->RemoveListener(this, kRetInterrupted);
}

void ExportThread::DetachWindow() {
  std::lock_guard lock(windowMutex_);
  window_ = nullptr;
}

void ExportThread::StepWindow(uint64_t rows) {
  reported_ += rows;
  std::lock_guard lock(windowMutex_);
  if (window_) window_->ProgressBarOneStep(static_cast<int32_t>(std::min<uint64_t>(rows, INT32_MAX)));
}

void ExportThread::Run() {
  platform::SetCurrentThreadName(ThreadName());
  // If Execute reports every row of 45000, the window gets two steps of 20000 here and the last
  // 5000 after a kRetDone.
  const int32_t code = Execute();
  // A thread that went through all its rows has its whole share of the bar (the rest of its last
  // kProgressStep); one that stopped keeps what it did.
  if (reportsProgress_ && code == kRetDone && total_ > reported_) StepWindow(total_ - reported_);
  // Stored before finished_, so whoever sees Finished() return true reads the final code.
  retCode_.store(code);
  finished_.store(true);
  {
    std::lock_guard lock(windowMutex_);
    if (window_) window_->RemoveListener(this, code);
  }
  returned_.store(true);
}

uint64_t ExportJob::ProgressTotal() const {
  uint64_t total = 0;
  for (const auto& t : threads_)
    if (t->ReportsProgress()) total += t->ProgressTotal();
  return total;
}

ExportJob::~ExportJob() {
  Stop();
  Join();
}

int32_t ExportJob::Prepare(std::string& message) {
  for (size_t i = 0; i < threads_.size(); ++i) {
    if (threads_[i]->Prepare(message) != 0) {
      // Runs up to and including i, the thread that failed; the later ones were not prepared.
      for (size_t k = 0; k <= i; ++k) threads_[k]->DiscardFiles();
      return kRetFailed;
    }
  }
  return 0;
}

void ExportJob::DiscardFiles() {
  for (auto& t : threads_) t->DiscardFiles();
}

void ExportJob::Start() {
  for (auto& t : threads_) t->Register();
  for (auto& t : threads_) t->Start();
}

void ExportJob::Stop() {
  for (auto& t : threads_) t->RequestStop();
}

void ExportJob::Join() {
  for (auto& t : threads_) t->Join();
}

bool ExportJob::Finished() const {
  for (const auto& t : threads_)
    if (!t->Finished()) return false;
  return true;
}

bool ExportJob::Returned() const {
  // A thread that was not started or is already joined does not hold the answer back.
  for (const auto& t : threads_)
    if (t->Started() && !t->Returned()) return false;
  return true;
}

void ExportJob::DetachWindow() {
  for (auto& t : threads_) t->DetachWindow();
  window_ = nullptr;
}

}  // namespace exporting
