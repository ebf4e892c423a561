// TLongQueue: a thread-safe FIFO of byte records with a waiting reader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/ret_codes.h"

// One record handed to a consumer; it owns the bytes from then on.
using LongRecord = std::vector<uint8_t>;

class TLongQueue {
 public:
  // capacity: bytes of the coalescing buffer used by Put (0: Put is not used).
  TLongQueue(int32_t capacity, int32_t number);
  ~TLongQueue();  // releases whatever Close left; no thread may still be inside a call
  TLongQueue(const TLongQueue&) = delete;
  TLongQueue& operator=(const TLongQueue&) = delete;

  // Streams n bytes into the coalescing buffer; a full buffer becomes one record first.
  int32_t Put(const void* bytes, int32_t n);        // 0, or -1 (no memory / n over capacity)
  int32_t PutRecord(const void* bytes, int32_t n);  // 0 or -1
  // 0 (oldest record in out), RET_CODE_INPUT_TIMEOUT, RET_CODE_END_POTOK (out cleared).
  // waitMs < 0 waits without limit.
  int32_t Get(LongRecord& out, int32_t waitMs);
  // 0, RET_CODE_NO_DATA or RET_CODE_NO_MEMORY (out cleared unless 0).
  // Takes the buffered bytes as a record when no record is queued.
  int32_t TryGet(LongRecord& out);
  void Stop();       // every waiting and later Get returns RET_CODE_END_POTOK
  int32_t Finish();  // 0 or -1; the buffered bytes become the last record
  void Clear();      // drops the records; the buffered bytes stay
  int32_t Count() const;
  void Close();  // releases the records and the buffer; Put fails from then on

  int32_t number() const { return number_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int32_t number_;
};
