#include "foundation/long_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

// One lock guards the record list and the coalescing buffer; a condition variable stands in for
// the data and stop events: it is signalled once per new record, and for everyone on Stop and
// Finish, so a waiting reader always learns of the end.
struct TLongQueue::Impl {
  explicit Impl(int32_t cap) : capacity(cap > 0 ? cap : 0), buffer(static_cast<size_t>(capacity)) {}

  // Appends a record made of the buffered bytes; false when there is no memory for it.
  bool FlushBufferLocked() {
    try {
      records.emplace_back(buffer.begin(), buffer.begin() + buffered);
    } catch (const std::bad_alloc&) {
      return false;
    }
    buffered = 0;
    count.store(static_cast<int32_t>(records.size()), std::memory_order_relaxed);
    return true;
  }

  void TakeOldestLocked(LongRecord& out) {
    out = std::move(records.front());
    records.pop_front();
    count.store(static_cast<int32_t>(records.size()), std::memory_order_relaxed);
  }

  mutable std::mutex lock;
  std::condition_variable changed;
  std::deque<LongRecord> records;
  std::atomic<int32_t> count{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> stopped{false};
  bool closed = false;
  int32_t capacity;
  int32_t buffered = 0;
  std::vector<uint8_t> buffer;
};

TLongQueue::TLongQueue(int32_t capacity, int32_t number)
    : impl_(std::make_unique<Impl>(capacity)), number_(number) {}

TLongQueue::~TLongQueue() = default;

int32_t TLongQueue::Put(const void* bytes, int32_t n) {
  Impl& q = *impl_;
  std::lock_guard lock(q.lock);
  // More than the buffer holds would be written past it; the caller gets an error instead.
  if (q.closed || n < 0 || n > q.capacity || (n > 0 && bytes == nullptr)) return -1;
  if (q.buffered + n > q.capacity) {
    if (!q.FlushBufferLocked()) return -1;
    q.changed.notify_one();
  }
  if (n > 0) std::memcpy(q.buffer.data() + q.buffered, bytes, static_cast<size_t>(n));
  q.buffered += n;
  return 0;
}

int32_t TLongQueue::PutRecord(const void* bytes, int32_t n) {
  if (n < 0 || (n > 0 && bytes == nullptr)) return -1;
  Impl& q = *impl_;
  try {
    const auto* p = static_cast<const uint8_t*>(bytes);
    LongRecord record(p, p + n);
    std::lock_guard lock(q.lock);
    q.records.push_back(std::move(record));
    q.count.store(static_cast<int32_t>(q.records.size()), std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  q.changed.notify_one();
  return 0;
}

int32_t TLongQueue::Get(LongRecord& out, int32_t waitMs) {
  Impl& q = *impl_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
  std::unique_lock lock(q.lock);
  for (bool timedOut = false;;) {
    // A stopped queue hands out nothing, even with records left.
    if (q.stopped.load()) break;
    if (!q.records.empty()) {
      q.TakeOldestLocked(out);
      return RET_CODE_OK;
    }
    if (q.finished.load()) break;
    if (timedOut) {
      out.clear();
      return RET_CODE_INPUT_TIMEOUT;
    }
    if (waitMs < 0) {
      q.changed.wait(lock);
    } else {
      timedOut = q.changed.wait_until(lock, deadline) == std::cv_status::timeout;
    }
  }
  out.clear();
  return RET_CODE_END_POTOK;
}

int32_t TLongQueue::TryGet(LongRecord& out) {
  Impl& q = *impl_;
  std::lock_guard lock(q.lock);
  if (!q.records.empty()) {
    q.TakeOldestLocked(out);
    return RET_CODE_OK;
  }
  if (q.buffered > 0) {
    try {
      out.assign(q.buffer.begin(), q.buffer.begin() + q.buffered);
    } catch (const std::bad_alloc&) {
      out.clear();
      return RET_CODE_NO_MEMORY;
    }
    q.buffered = 0;
    return RET_CODE_OK;
  }
  out.clear();
  return RET_CODE_NO_DATA;
}

void TLongQueue::Stop() {
  Impl& q = *impl_;
  q.stopped.store(true);
  // Passing through the lock orders the flag against a reader that is about to wait.
  { std::lock_guard lock(q.lock); }
  q.changed.notify_all();
}

int32_t TLongQueue::Finish() {
  Impl& q = *impl_;
  int32_t result = 0;
  {
    std::lock_guard lock(q.lock);
    q.finished.store(true);
    if (q.buffered > 0 && !q.FlushBufferLocked()) result = -1;
  }
  q.changed.notify_all();
  return result;
}

void TLongQueue::Clear() {
  Impl& q = *impl_;
  std::lock_guard lock(q.lock);
  q.records.clear();
  q.count.store(0, std::memory_order_relaxed);
}

int32_t TLongQueue::Count() const {
  return impl_->count.load(std::memory_order_relaxed);
}

void TLongQueue::Close() {
  Impl& q = *impl_;
  std::lock_guard lock(q.lock);
  std::deque<LongRecord>().swap(q.records);
  std::vector<uint8_t>().swap(q.buffer);
  q.count.store(0, std::memory_order_relaxed);
  q.buffered = 0;
  q.capacity = 0;
  q.closed = true;
}
