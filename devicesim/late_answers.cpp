/*
 * Keeps back a set number of answers and lets them go at the next request or when their time runs
 * out. Answer sends or queues, RequestArrived empties the queue, and a timer thread, started by
 * the first Hold with a time limit, sends what has come due. sendMutex_ is taken before mutex_ and
 * kept while sending, which keeps the order; mutex_ guards the queue and is released before a send
 * function runs. A send function must not call RequestArrived or Answer, as that would lock
 * sendMutex_ twice.
 */
#include "devicesim/late_answers.h"

#include <algorithm>
#include <chrono>

#include "platform/sync.h"
#include "platform/thread_name.h"

namespace devicesim {

LateAnswers::Bytes LateAnswers::ModbusBusy(const Bytes& answer) {
  // Function 3 gives {0x83, 6}; an empty answer counts as function 0.
  return {static_cast<uint8_t>((answer.empty() ? 0 : answer[0]) | 0x80), 6};
}

LateAnswers::LateAnswers(Refusal refusal) : refusal_(std::move(refusal)) {}

LateAnswers::~LateAnswers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void LateAnswers::Hold(Spell spell) {
  {
    std::lock_guard lock(mutex_);
    spell_ = std::move(spell);
    remaining_ = std::max(spell_.count, 0);
    heldSoFar_ = 0;
    promptAgainTold_ = false;
    // One thread serves every later spell too; it is started under the lock, so two calls cannot
    // both start it.
    if (spell_.holdMs > 0 && !timer_.joinable()) timer_ = std::thread([this] { TimerMain(); });
  }
  changed_.notify_all();
}

void LateAnswers::SetPromptAgainObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  promptAgain_ = std::move(observer);
}

std::vector<LateAnswers::HeldAnswer> LateAnswers::TakeDueLocked(bool dueAll) {
  std::vector<HeldAnswer> due;
  const int64_t now = platform::MonotonicMs();
  // In order: the first one not yet due keeps every later one back.
  while (!held_.empty() && (dueAll || (held_.front().dueMs >= 0 && held_.front().dueMs <= now))) {
    due.push_back(std::move(held_.front()));
    held_.pop_front();
  }
  sentLate_ += due.size();
  return due;
}

void LateAnswers::SendAll(std::vector<HeldAnswer>& answers) {
  for (HeldAnswer& h : answers) h.send(h.answer);
}

void LateAnswers::RequestArrived() {
  std::lock_guard send(sendMutex_);
  std::vector<HeldAnswer> due;
  {
    std::lock_guard lock(mutex_);
    due = TakeDueLocked(true);
  }
  SendAll(due);
}

void LateAnswers::Answer(const Bytes& answer, Send send) {
  if (answer.empty()) return;
  std::lock_guard sending(sendMutex_);
  std::function<void()> promptAgain;
  {
    std::lock_guard lock(mutex_);
    if (remaining_ > 0) {
      --remaining_;
      ++heldSoFar_;
      // The count starts at 1: with refused = {2} the first held answer stays as it is and the
      // second becomes the refusal.
      const Bytes held = spell_.refused.count(heldSoFar_) != 0 ? refusal_(answer) : answer;
      held_.push_back(
          {held, std::move(send), spell_.holdMs > 0 ? platform::MonotonicMs() + spell_.holdMs : int64_t{-1}});
      changed_.notify_all();
      return;
    }
    if (!held_.empty()) {
      // Never before an answer held back: it leaves with the last of them.
      held_.push_back({answer, std::move(send), held_.back().dueMs});
      return;
    }
    if (!promptAgainTold_) {
      promptAgainTold_ = true;
      promptAgain = promptAgain_;
    }
  }
  // Told before the send, with sendMutex_ still held.
  if (promptAgain) promptAgain();
  send(answer);
}

size_t LateAnswers::Held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

uint64_t LateAnswers::SentLate() const {
  std::lock_guard lock(mutex_);
  return sentLate_;
}

bool LateAnswers::SpellOver() const {
  std::lock_guard lock(mutex_);
  // True before the first spell too, and while held answers still wait to leave.
  return remaining_ == 0;
}

void LateAnswers::TimerMain() {
  platform::SetCurrentThreadName("late-answers");
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (held_.empty() || held_.front().dueMs < 0) {
      changed_.wait(lock);
      continue;
    }
    const int64_t wait = held_.front().dueMs - platform::MonotonicMs();
    if (wait > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    // Let go first, because sendMutex_ must be taken before mutex_. RequestArrived may empty the
    // queue in between, so TakeDueLocked checks again and may return nothing.
    lock.unlock();
    {
      std::lock_guard send(sendMutex_);
      std::vector<HeldAnswer> due;
      {
        std::lock_guard again(mutex_);
        due = TakeDueLocked(false);
      }
      SendAll(due);
    }
    lock.lock();
  }
}

}  // namespace devicesim
