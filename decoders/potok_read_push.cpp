/*
 * Carries pushed records from the socket side to the reading thread, and their values on to
 * listeners and the client. TPushQueue guards its queue pointer with one lock but waits outside
 * it, so a blocked reader holds up neither Put nor Stop. ReadQueued turns the result of that wait
 * into a handled record, a transducer check or the end of reading.
 */
#include "decoders/potok_read_push.h"

#include "decoders/decoder.h"
#include "foundation/ret_codes.h"

void TPushQueue::Renew(int32_t capacity, uint32_t nKan) {
  auto queue = std::make_unique<TLongQueue>(capacity, static_cast<int32_t>(nKan));
  std::lock_guard lock(lock_);
  queue_ = std::move(queue);
}

void TPushQueue::Stop() {
  std::lock_guard lock(lock_);
  if (queue_) queue_->Stop();
}

void TPushQueue::Put(const uint8_t* bytes, int32_t count) {
  std::lock_guard lock(lock_);
  if (queue_ && count > 0) queue_->PutRecord(bytes, count);
}

void TPushQueue::Clear() {
  std::lock_guard lock(lock_);
  if (queue_) queue_->Clear();
}

int32_t TPushQueue::Count() {
  std::lock_guard lock(lock_);
  return queue_ ? queue_->Count() : 0;
}

int32_t TPushQueue::Take(LongRecord& out, int32_t waitMs) {
  TLongQueue* queue = nullptr;
  {
    std::lock_guard lock(lock_);
    queue = queue_.get();
  }
  // No queue counts as an ended one, so ReadQueued returns false instead of spinning.
  return queue ? queue->Get(out, waitMs) : RET_CODE_END_POTOK;
}

TPotokReadPush::TPotokReadPush(uint8_t logFlag, DecoderParams* params, uint32_t nKan, const char* className)
    : TPotokReadBASE(true, logFlag, params, nKan) {
  SetLogClassName(className);
}

TPotokReadPush::~TPotokReadPush() {
  // Joined while record_ and lastBlock_ still exist; the overrides of the derived class are gone
  // by now, so the thread must have been stopped earlier.
  JoinNow();
}

bool TPotokReadPush::ReadQueued(int32_t gapMs, uint32_t gapPauseMs) {
  LongRecord record;
  const int32_t rc = TakeQueued(record, gapMs);
  if (rc == RET_CODE_END_POTOK) {
    Log("Read", "Сигнал для завершения потока NKan=%u", NKan);
    return false;
  }
  if (rc == RET_CODE_INPUT_TIMEOUT) {
    Log("Read", "Пауза в приеме данных - Уточним состояние датчика NKan=%u", NKan);
    double t = 0;
    // The pause result is dropped: true may also mean that a stop cut the pause short.
    if (Decoder()->TestingTransducerAccess(t) != 0 && gapPauseMs != 0) PauseWithTest(gapPauseMs);
    return true;
  }
  if (rc == RET_CODE_OK) HandleRecord(record);
  return true;
}

void TPotokReadPush::NoteBlockNumber(int32_t block) {
  // After block 7, block 8 passes and 10 is logged; 7 again or 3 passes silently, since only
  // forward jumps count.
  if (block > lastBlock_ && block != 0 && block != lastBlock_ + 1) {
    Log("Read", "Нарушение нумерации блоков в программе Old=%d New=%d NKan=%u", lastBlock_, block, NKan);
  }
  lastBlock_ = block;
}

void TPotokReadPush::PushSpeed(float speed, float power, int64_t ticks) {
  TDecoder& d = *Decoder();
  record_.Values[DecoderDataRecord::kSpeed] = speed;
  record_.Values[DecoderDataRecord::kPower] = power;
  // Listeners get record_.Time, so the frame handler must set it before this call; the client gets
  // ticks instead.
  d.NotifySpeedListeners(record_.Time, speed, power);
  d.SendSpeedToClient(ticks, speed, power);
}

void TPotokReadPush::PushTemperature(float temperature, int64_t ticks) {
  TDecoder& d = *Decoder();
  record_.Values[DecoderDataRecord::kTemperature] = temperature;
  d.NotifyTemperatureListeners(temperature);
  d.SendTemperatureToClient(ticks, temperature);
}
