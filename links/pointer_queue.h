// A request queue of the serial masters: each record carries the address of a request that its
// sender keeps alive until the master's thread has answered it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "foundation/long_queue.h"
#include "foundation/ret_codes.h"

// Queues the address of request; 0, or -1 when the queue refuses it.
template <typename T>
int32_t PutPointer(TLongQueue& queue, T* request) {
  return queue.PutRecord(&request, sizeof request);
}

// The address a record carries; null for a record of any other size.
template <typename T>
T* PointerOf(const LongRecord& record) {
  T* request = nullptr;
  if (record.size() != sizeof request) return nullptr;
  std::memcpy(&request, record.data(), sizeof request);
  return request;
}

// Takes every queued address without waiting and hands it to each(request).
template <typename T, typename Each>
void DrainPointers(TLongQueue& queue, Each each) {
  LongRecord record;
  while (queue.TryGet(record) == RET_CODE_OK) {
    if (T* request = PointerOf<T>(record)) each(request);
  }
}

// The "served" signal of one queued request: Set by the master's thread once, Wait by its sender,
// who may free the request as soon as Wait returns. A mutex and a condition variable rather than
// a kernel event: a request costs no descriptor to make, signal and close.
class RequestDone {
 public:
  void Set() {
    // Notified under the lock: the sender cannot return from Wait (and free this) before the
    // notification is over.
    std::lock_guard lock(mutex_);
    done_ = true;
    served_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable served_;
  bool done_ = false;
};

// The sender's side of a master: queues request (a struct with `RequestDone done` and `int32_t
// result`) under lock and waits until the master's thread has served it: its result. Without
// queueing: RET_CODE_END_POTOK when accepting() (asked under lock) says the thread takes no more
// requests, RET_CODE_WAIT_FAILED when the queue refuses it.
template <typename T, typename Accepting>
int32_t QueueAndWait(std::mutex& lock, TLongQueue& queue, T& request, Accepting accepting) {
  {
    std::lock_guard guard(lock);
    if (!accepting()) return RET_CODE_END_POTOK;
    if (PutPointer(queue, &request) != 0) return RET_CODE_WAIT_FAILED;
  }
  request.done.Wait();
  return request.result;
}

// The end of a master's thread: under lock (so no sender queues behind it) ended is set and every
// request still queued is completed with RET_CODE_END_POTOK, each(request) first.
template <typename T, typename Each>
void EndQueuedRequests(std::mutex& lock, std::atomic<bool>& ended, TLongQueue& queue, Each each) {
  std::lock_guard guard(lock);
  ended.store(true);
  DrainPointers<T>(queue, [&](T* request) {
    each(*request);
    request->result = RET_CODE_END_POTOK;
    request->done.Set();
  });
}
