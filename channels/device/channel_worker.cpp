#include "channels/device/channel_worker.h"

#include <string>

namespace {

std::string WorkerThreadName(int32_t channel) {
  return "chan-worker" + std::to_string(channel);
}

}  // namespace

TChannelWorker::TChannelWorker(QObject* window, TDecoder* decoder, int32_t channel)
    : window_(window), decoder_(decoder), core_(WorkerThreadName(channel)) {}

TChannelWorker::~TChannelWorker() {
  Stop();
}

void TChannelWorker::Complete(std::function<void()> completion) {
  // Posted under the lock: once Detach or Stop has taken it, nothing reaches the window, which
  // may then go. Qt keeps the order of the events posted to one receiver.
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  const uintptr_t id = ++nextId_;
  results_.emplace(id, std::move(completion));
  platform::PostMessage(window_, WM_WORKER_RESULT, id);
}

bool TChannelWorker::Deliver(uintptr_t id) {
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    const auto it = results_.find(id);
    if (it == results_.end()) return false;
    completion = std::move(it->second);
    results_.erase(it);
  }
  completion();
  return true;
}

size_t TChannelWorker::CancelPending() {
  return core_.CancelPending();
}

void TChannelWorker::Stop() {
  core_.Stop();
  ForgetResults();
}

void TChannelWorker::Detach() {
  core_.CancelPending();
  ForgetResults();
}

void TChannelWorker::ForgetResults() {
  std::map<uintptr_t, std::function<void()>> forgotten;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    forgotten.swap(results_);
  }
}

size_t TChannelWorker::Undelivered() const {
  std::lock_guard lock(mutex_);
  return results_.size();
}
