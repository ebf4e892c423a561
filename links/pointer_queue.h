// A request queue of the serial masters: each record carries the address of a request that its
// sender keeps alive until the master's thread has answered it.
#pragma once

#include <cstring>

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
