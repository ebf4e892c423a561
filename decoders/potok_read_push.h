// TPotokReadPush: the reading thread of the decoders whose unit pushes its measurements as frames
// into a queue (the classic Ethernet decoder and the remote-access decoder). What they share: the
// wait for the next queued record (a gap in the stream asks the unit for the transducer's state),
// the block-number check and the speed and temperature frames. The frame layouts and the
// reconnection are the decoder's own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "decoders/decoder_listener.h"
#include "decoders/potok_read_base.h"
#include "foundation/long_queue.h"

// The queue between a push decoder's socket side and its reading thread: the socket side puts
// frames, the reading thread takes them. Open renews it only while no reading thread runs, so Take
// waits on it outside the lock; Close stops it (every wait ends).
class TPushQueue {
 public:
  // A fresh queue of `capacity` coalescing bytes; the old one (if any) goes.
  void Renew(int32_t capacity, uint32_t nKan);
  // Every waiting and later Take gives RET_CODE_END_POTOK.
  void Stop();
  // One record, dropped when there is no queue or count is not positive.
  void Put(const uint8_t* bytes, int32_t count);
  void Clear();
  // Records waiting; 0 without a queue.
  int32_t Count();
  // The next record within waitMs: 0, RET_CODE_INPUT_TIMEOUT or RET_CODE_END_POTOK (no queue).
  int32_t Take(LongRecord& out, int32_t waitMs);
  // Runs f(queue) under the queue's lock (queue is null before the first Renew), for a decoder
  // that keeps state of its own in step with what is queued.
  template <class F>
  void Locked(F&& f) {
    std::lock_guard lock(lock_);
    f(queue_.get());
  }

 private:
  std::mutex lock_;
  std::unique_ptr<TLongQueue> queue_;  // under lock_
};

class TPotokReadPush : public TPotokReadBASE {
 public:
  // Created suspended; className: the thread's log tag.
  TPotokReadPush(uint8_t logFlag, DecoderParams* params, uint32_t nKan, const char* className);
  ~TPotokReadPush() override;
  // One queued record: its frames one after another.
  virtual void HandleRecord(const LongRecord& record) = 0;

 protected:
  // The next record of the decoder's queue within waitMs: 0, RET_CODE_INPUT_TIMEOUT or
  // RET_CODE_END_POTOK.
  virtual int32_t TakeQueued(LongRecord& out, int32_t waitMs) = 0;
  // Takes one record within gapMs and handles it. A gap asks TestingTransducerAccess; when that
  // fails and gapPauseMs is not 0 the thread pauses that long. false when the queue ended (the
  // thread ends).
  bool ReadQueued(int32_t gapMs, uint32_t gapPauseMs);
  // Logs a block number that skips (neither the next one nor a restart at 0) and keeps it.
  void NoteBlockNumber(int32_t block);
  // A speed frame: the values into the current record, the listeners and the client (ticks: the
  // frame's time as the client is sent it).
  void PushSpeed(float speed, float power, int64_t ticks);
  void PushTemperature(float temperature, int64_t ticks);

  DecoderDataRecord record_{};

 private:
  int32_t lastBlock_ = 0;
};
