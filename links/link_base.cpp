/*
 * Cuts a device's byte stream into messages, pairs each message with the caller waiting for it,
 * and runs the reader thread that feeds this. A caller registers a waiter from its own stack under
 * the list lock, writes its request and sleeps on an event; the reader hands over complete
 * messages through DeliverMessage, which fills the waiter's buffer, takes it off the list and sets
 * the event. Membership in that list decides who settles a waiter: whoever removes it under the
 * lock writes its result. A request that times out leaves a copy behind in the owed list, so that
 * its late answer is not taken for a newer one. Shutdown refuses new requests first, then ends the
 * reader, closes the transport and releases whoever still waits.
 */
#include "links/link_base.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

// ---- Message lengths ---------------------------------------------------------------------------

bool IsStreamCode(int32_t code) {
  return (code >= 100 && code <= 103) || code == 107;
}

namespace {

using byte_image::GetLe;

// Commands whose error answers are short (command | 0x80, error byte).
bool HasShortErrorAnswer(int32_t command, LinkKind kind) {
  switch (command) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 16:
    case 17:
    case 20:
    case 21:
      return true;
    case 65:
      // On the serial links an error answer to 65 is not short; it falls through to the length
      // switch, which gives 0 for it.
      return kind == LinkKind::Usb;
    default:
      return false;
  }
}

// Expects at least h + 1 bytes, which the caller has checked. The result counts from the start of
// the buffer, header included: with h = 7 an error answer is 9 bytes long.
int32_t EthernetRequestLength(std::span<const uint8_t> b, int32_t h) {
  const size_t head = static_cast<size_t>(h);
  const int32_t command = b[head] & 0x7F;
  if (b[head] & 0x80) return h + 2;
  switch (command) {
    case 3:
    case 4:
    case 20:
      if (b.size() < head + 2) return kAnswerNeedsMoreBytes;
      // The count byte follows the function code: with h = 7 and b[8] = 4 the answer is 7 + 4 + 2
      // = 13 bytes.
      return h + b[head + 1] + 2;
    case 5:
    case 6:
    case 16:
      return h + 5;
    case 17:
      return h + 61;
    case 21:
      // The 16-bit field takes bytes 5 and 6 after the function code, so seven bytes from there
      // must have arrived before it can be read.
      if (b.size() < head + 7) return kAnswerNeedsMoreBytes;
      return h + GetLe<uint16_t>(b, head + 5) + 2;
    default:
      return h;
  }
}

}  // namespace

int32_t CalculateAnswerLength(LinkKind kind, std::span<const uint8_t> b, const AnswerLengthRules& rules) {
  if (kind == LinkKind::EthernetStream) {
    if (b.size() < 3) return kAnswerNeedsMoreBytes;
    // The code byte is not checked here, only the length is taken: 100, 8, 0 gives 11 bytes. The
    // result can reach 65538, so limiting it is left to the caller.
    return GetLe<uint16_t>(b, 1) + 3;
  }
  if (kind == LinkKind::EthernetRequest) {
    // A negative header would turn into a huge size_t in the comparison below; it counts as no
    // header.
    const int32_t h = std::max(rules.modbusHeader, 0);
    if (b.size() < static_cast<size_t>(h) + 1) return kAnswerNeedsMoreBytes;
    return EthernetRequestLength(b, h);
  }
  if (b.empty()) return kAnswerNeedsMoreBytes;

  const int32_t command = b[0] & 0x7F;
  const bool error = (b[0] & 0x80) != 0;
  const bool rs232 = kind == LinkKind::Rs232;
  const bool usb = kind == LinkKind::Usb;
  const int32_t crc = rs232 ? 2 : 0;
  // Caps the size so that the cast cannot turn negative. This value serves as the length where a
  // message is taken to fill everything at hand.
  const int32_t available = static_cast<int32_t>(std::min<size_t>(b.size(), 0x7fffffff));

  // Must come before the switch: there the error byte would be read as a byte count. For 0x83, 2
  // this gives 2 bytes (4 on RS-232), where the switch would give 4 (6).
  if (error && HasShortErrorAnswer(command, kind)) return 2 + crc;

  switch (command) {
    case 3:
    case 4:
      if (b.size() < 2) return kAnswerNeedsMoreBytes;
      // With a count of 4 the message is 6 bytes, and 8 on RS-232 with its CRC.
      return b[1] + 2 + crc;
    case 5:
    case 6:
    case 16:
      return 5 + crc;
    case 17:
      // Only RS-232 has a fixed length here. The other two kinds take whatever is available, even
      // a single byte, so the caller must hold the whole answer before it asks.
      return rs232 ? 63 : available;
    case 20:
    case 21:
      if (usb) return available;
      if (b.size() < 2) return kAnswerNeedsMoreBytes;
      return b[1] + 1 + crc;
    case 65:
      return usb ? 1 : 0;
    case 100:
    case 101:
    case 102:
    case 103:
    case 107: {
      if (b.size() < 3) return kAnswerNeedsMoreBytes;
      const int32_t length = GetLe<uint16_t>(b, 1);
      if (usb) return length + 3;
      // On the serial links L must also suit the code. Otherwise a stray byte of 100 followed by
      // two arbitrary bytes could announce a message of up to 65538 bytes and swallow the real
      // ones after it. With dataBlockLength left at 0 only an empty block 100 passes.
      bool accepted = false;
      switch (command) {
        case 100:
          accepted = length == rules.dataBlockLength;
          break;
        case 101:
          accepted = length == 8 || length == 12;
          break;
        case 102:
          accepted = length == 8;
          break;
        case 103:
          accepted = length >= 8 && length <= 26;
          break;
        default:  // 107
          accepted = true;
          break;
      }
      // A 102 with L = 8 gives 11 bytes, or 13 with the CRC; with L = 9 it gives 0.
      return accepted ? length + 3 + crc : 0;
    }
    default:
      return 0;
  }
}

// ---- TLinkBase ---------------------------------------------------------------------------------

TLinkBase::TLinkBase(std::string className, int32_t number, uint8_t logFlag, Rules rules)
    : className_(std::move(className)), number_(number), logFlag_(logFlag), rules_(rules) {
  stopEvent_ = std::make_unique<platform::Event>(platform::Event::Mode::Manual, false,
                                                 "StopMultiRead_" + std::to_string(number));
}

TLinkBase::~TLinkBase() {
  if (reader_.joinable()) {
    // Only reached when a derived link forgot to stop its reader; stop and join it all the same
    // rather than free what it uses.
    stopEvent_->Set();
    threadTerminate_.store(true);
    reader_.join();
  }
  GeneralAnswer(RET_CODE_END_POTOK);
}

void TLinkBase::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, className_, operation, format, args);
  va_end(args);
}

size_t TLinkBase::WaitingCount() const {
  platform::CsLock lock(lock_);
  return requests_.size();
}

size_t TLinkBase::QueuedCount() const {
  platform::CsLock lock(lock_);
  return answers_.size();
}

// The match is one-sided: a wait for 100 takes an arriving 101, but a wait for 101 takes nothing
// except 101.
bool TLinkBase::MatchesLocked(int32_t waited, int32_t arrived) const {
  if (waited == arrived) return true;
  if (waited != kStreamData) return false;
  if (arrived >= 101 && arrived <= 103) return true;
  // A code no stream message has reaches the stream's reader only from a link that checked its
  // frame (the RS-232 link); the reader's decoder reports it.
  if (arrived >= 104 && arrived <= 127 && arrived != 107) return true;
  return arrived == 107 && rules_.match107;
}

// The same byte reads differently by rule: 0xFF gives -1 when signed at 1 and 255 when unsigned at
// 3. A 0 may therefore also mean that the byte is absent, which ErrorAnswerResult tells apart by
// the length.
int32_t TLinkBase::ErrorByteOf(const uint8_t* message, int32_t length) const {
  if (message == nullptr || length < 1 || !(message[0] & 0x80)) return 0;
  if (rules_.errorByte == ErrorByte::SignedAt1) return length >= 2 ? static_cast<int8_t>(message[1]) : 0;
  return length >= 4 ? message[3] : 0;
}

// A link that sends through the base SendRequestAndWaitAnswer must override this, or each of its
// requests fails as an I/O error.
int32_t TLinkBase::WriteRequest(const uint8_t*, int32_t) {
  return RET_CODE_IO_ERROR;
}

int32_t TLinkBase::RequestResult(int32_t code, const uint8_t* answer, int32_t length) const {
  if (code != RET_CODE_OK) return code;
  // GeneralAnswer may release a waiter with code 0 and no message. The length is then still 0, and
  // the answer buffer must not be read.
  return length > 0 ? (answer[0] & 0x80) : RET_CODE_DATA_DISTORSION;
}

// The return value settles the race between delivery and time-out: true means that nobody had
// completed this waiter yet, so the caller now owns its result.
bool TLinkBase::RemoveWaiterLocked(const RequestWaiter* waiter) {
  const auto it = std::find(requests_.begin(), requests_.end(), waiter);
  if (it == requests_.end()) return false;
  requests_.erase(it);
  return true;
}

// The result is stored before the event is set. A woken caller still has to take the lock in
// AwaitWaiter before it returns, so the records on the callers' stacks stay valid until the list
// is cleared.
void TLinkBase::ReleaseAllLocked(int32_t code) {
  for (RequestWaiter* w : requests_) {
    *w->Result = code;
    w->Event->Set();
  }
  requests_.clear();
}

void TLinkBase::OweAnswerLocked(const RequestWaiter& waiter) {
  if (waiter.Request == nullptr || waiter.RequestLength <= 0 || IsStreamCode(waiter.Command)) return;
  if (owed_.size() >= kMaxOwedRequests) owed_.erase(owed_.begin());  // the oldest is the least likely
  // The bytes are copied because the request buffer belongs to the caller, who is about to return.
  OwedAnswer owed{std::vector<uint8_t>(waiter.Request, waiter.Request + waiter.RequestLength),
                  waiter.Sequence};
  // Requests can time out in another order than they were written: if 7 runs out before 5, then 5
  // must still go in front of it, since placement relies on the order of writing.
  const auto at =
      std::upper_bound(owed_.begin(), owed_.end(), owed.sequence,
                       [](uint64_t sequence, const OwedAnswer& o) { return sequence < o.sequence; });
  owed_.insert(at, std::move(owed));
}

bool TLinkBase::Resynchronising() const {
  platform::CsLock lock(lock_);
  return resyncing_;
}

int64_t TLinkBase::ResyncLeftLocked() {
  if (!resyncing_) return 0;
  // Quiet: no answer for the window, and no answer still due to the last request written (its
  // answer time and the window after it).
  const int64_t window = NonNegativeMs(CurrentTimeouts().lateAnswerWindowMs);
  // Both limits must pass. With a window of 300 ms, an answer heard at 1000, and a last write at
  // 900 with an answer time of 500, the quiet lasts until max(1300, 1700) = 1700. A negative
  // answer time leaves only the first limit.
  int64_t until = resyncHeardMs_ + window;
  const int32_t answerMs = RequestWaitMs();
  if (answerMs >= 0) until = std::max(until, lastWriteMs_ + answerMs + window);
  const int64_t left = until - platform::MonotonicMs();
  if (left > 0) return left;
  resyncing_ = false;
  owed_.clear();
  Log("InputDataProcessing", "Обмен восстановлен, отброшено ответов %u NKan=%d", resyncDropped_, number_);
  return 0;
}

bool TLinkBase::AwaitResyncLocked(std::unique_lock<platform::CriticalSection>& lock) {
  for (;;) {
    if (closing_.load()) return false;
    const int64_t left = ResyncLeftLocked();
    if (left <= 0) return true;
    // The lock is let go so that the reader can go on delivering. What it hears meanwhile may move
    // the end of the quiet, so the time left is worked out again after each wait.
    lock.unlock();
    const bool stopped = stopEvent_->Wait(static_cast<int32_t>(std::min<int64_t>(left, 0x7fffffff)));
    lock.lock();
    if (stopped) return false;
  }
}

// Merges the owed and the waiting requests into one list by sequence, lets PlaceAnswer choose
// among them, and carries out its verdict on both lists. The message must hold at least one byte,
// which DeliverMessage ensures.
TLinkBase::Delivery TLinkBase::PlaceMessageLocked(const uint8_t* message, int32_t length) {
  const int32_t command = message[0] & 0x7F;
  // A message after the quiet ends the resynchronisation first; one within it prolongs it.
  if (resyncing_ && ResyncLeftLocked() > 0) resyncHeardMs_ = platform::MonotonicMs();
  // The owed and the waiting requests in the order they were written.
  struct Entry {
    uint64_t sequence;
    RequestWaiter* waiter;  // null: owed_[owed]
    size_t owed;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < owed_.size(); ++i) entries.push_back({owed_[i].sequence, nullptr, i});
  for (RequestWaiter* w : requests_) {
    // Waiters from WaitAnswer carry no request and sequence 0, so they have no place in this
    // order. They are served by command in DeliverMessage.
    if (w->Request != nullptr && w->RequestLength > 0 && !IsStreamCode(w->Command))
      entries.push_back({w->Sequence, w, 0});
  }
  if (entries.empty()) return Delivery::Queued;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
  std::vector<OutstandingRequest> outstanding;
  outstanding.reserve(entries.size());
  for (const Entry& e : entries) {
    outstanding.push_back(
        e.waiter != nullptr
            ? OutstandingRequest{{e.waiter->Request, static_cast<size_t>(e.waiter->RequestLength)}, true}
            : OutstandingRequest{owed_[e.owed].request, false});
  }
  const AnswerPlacement placed =
      PlaceAnswer(outstanding, std::span<const uint8_t>(message, static_cast<size_t>(length)));
  if (placed.place == AnswerPlace::None) return Delivery::Queued;
  // Owed requests before `settled` are answered or were passed: forgotten.
  uint64_t settledBelow = 0;
  // Ends as one more than the last settled sequence: for entries 4, 6, 9 and settled = 2 it is 7,
  // so owed requests 4 and 6 go. Waiting requests below the limit stay in their list.
  for (size_t i = 0; i < placed.settled; ++i) settledBelow = entries[i].sequence + 1;
  // The owed indexes kept in entries are stale after this; from here on only the waiter pointers
  // may be used.
  std::erase_if(owed_, [settledBelow](const OwedAnswer& o) { return o.sequence < settledBelow; });
  RequestWaiter* waiter = entries[placed.index].waiter;
  switch (placed.place) {
    case AnswerPlace::Waiting:
      // The same question asked again takes the earlier one's answer; its own may still come.
      if (placed.owesOwn) OweAnswerLocked(*waiter);
      CompleteWaiterLocked(waiter, message, length);
      return Delivery::ToWaiter;
    case AnswerPlace::Late:
      if (resyncing_) {
        ++resyncDropped_;
      } else {
        Log("InputDataProcessing", "Отброшен запоздавший ответ Command=%d NKan=%d", command, number_);
      }
      return Delivery::Dropped;
    case AnswerPlace::Ambiguous:
      // The device answers an owed request late, or ignored it and answers the waiting one: no
      // guess. The waiting request gets no answer, and nothing is written until the device is quiet.
      if (!resyncing_) {
        Log("InputDataProcessing", "Ответ не опознан - ресинхронизация обмена Command=%d NKan=%d", command,
            number_);
        resyncing_ = true;
        resyncDropped_ = 0;
        resyncHeardMs_ = platform::MonotonicMs();
      }
      ++resyncDropped_;
      // The device may yet answer this request as well, so it joins the owed ones before its
      // caller is released.
      OweAnswerLocked(*waiter);
      *waiter->Length = 0;
      *waiter->Result = RET_CODE_INPUT_TIMEOUT;
      RemoveWaiterLocked(waiter);
      waiter->Event->Set();
      return Delivery::Dropped;
    case AnswerPlace::None:
      break;
  }
  return Delivery::Queued;
}

void TLinkBase::DropOrphanAnswersLocked(int32_t command) {
  // Every request registers its waiter before it goes out, so a queued answer of this command
  // cannot be for the request about to be sent: it is the late answer of one that timed out.
  if (IsStreamCode(command)) return;
  for (auto it = answers_.begin(); it != answers_.end();) {
    // Reading the first byte needs no size check: DeliverMessage queues no empty message.
    if (((*it)[0] & 0x7F) == command) {
      Log("SendRequestAndWaitAnswer", "Отброшен запоздавший ответ из очереди Command=%d NKan=%d", command,
          number_);
      it = answers_.erase(it);
    } else {
      ++it;
    }
  }
}

// False means only that the event was not seen. The waiter may be completed right after the last
// look, also by an InputPending that delivers on this thread, so AwaitWaiter decides by the list.
bool TLinkBase::AwaitPendingInput(RequestWaiter& waiter) {
  // Bounded all the same: a reader that never takes its input does not hold the request for ever.
  const int32_t answerMs = RequestWaitMs();
  // With an answer time of 500 ms the extra wait ends after about 505 ms at the latest.
  const int64_t limit = platform::MonotonicMs() + (answerMs >= 0 ? answerMs : 0) + kPendingInputSliceMs;
  const uint64_t rounds = readerRounds_.load(std::memory_order_relaxed);
  while (InputPending()) {
    if (waiter.Event->Wait(kPendingInputSliceMs)) return true;
    // Two rounds of the reader: the one under way, and a whole one that read what had arrived.
    if (readerRounds_.load(std::memory_order_relaxed) >= rounds + 2) break;
    if (closing_.load() || platform::MonotonicMs() >= limit) break;
  }
  return false;
}

int32_t TLinkBase::AwaitWaiter(RequestWaiter& waiter, int32_t waitMs, const char* operation) {
  bool signalled = waiter.Event->Wait(waitMs);
  // What has arrived is looked at before the time-out counts.
  if (!signalled && waitMs >= 0) signalled = AwaitPendingInput(waiter);
  platform::CsLock lock(lock_);
  // If the waiter is already gone from the list, its result has been written, even when the wait
  // itself reported a time-out; that answer counts. Taking the lock also makes sure that whoever
  // completed the waiter has finished with it before the caller's stack frame goes.
  if (RemoveWaiterLocked(&waiter)) {
    // Nobody completed it: the time ran out (or the wait itself failed).
    if (!signalled && waitMs >= 0) {
      *waiter.Result = RET_CODE_INPUT_TIMEOUT;
      Log(operation, "Истек интервал ожидания WaitTime=%d Command=%d NKan=%d", waitMs, waiter.Command,
          number_);
      // Its answer may still come; it must not reach a later request.
      OweAnswerLocked(waiter);
    } else {
      *waiter.Result = RET_CODE_WAIT_FAILED;
      Log(operation, "Ошибка ожидания Command=%d NKan=%d", waiter.Command, number_);
    }
  }
  return *waiter.Result;
}

int32_t TLinkBase::SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                            int32_t capacity, int32_t* answerLength) {
  if (request == nullptr || length < 1 || answer == nullptr || answerLength == nullptr || capacity < 0) {
    return RET_CODE_DATA_DISTORSION;
  }
  int32_t result = RET_CODE_INPUT_TIMEOUT;
  *answerLength = 0;
  RequestWaiter waiter;
  // Declared outside the locked block because the reader sets the event through the waiter until
  // AwaitWaiter has returned.
  std::unique_ptr<platform::Event> event;
  {
    std::unique_lock lock(lock_);
    if (closing_.load()) {
      Log("SendRequestAndWaitAnswer", "Обнаружен конец потока NKan=%d", number_);
      return RET_CODE_END_POTOK;
    }
    // After an answer that could not be placed, nothing goes out until the device is quiet.
    if (resyncing_ && !AwaitResyncLocked(lock)) {
      Log("SendRequestAndWaitAnswer", "Обнаружен конец потока NKan=%d", number_);
      return RET_CODE_END_POTOK;
    }
    const int32_t command = request[0] & 0x7F;
    DropOrphanAnswersLocked(command);
    event = SozdEvent("WaitEvent", number_);
    waiter = RequestWaiter{command,  event.get(), &result, answerLength, answer,
                           capacity, request,     length,  ++sequence_};
    requests_.push_back(&waiter);

    int32_t written;
    // Without the lock the answer can be delivered before WriteRequest returns. That loses
    // nothing: the waiter is registered, its event is already set, and the wait below ends at
    // once.
    if (WriteUnderLock()) {
      written = WriteRequest(request, length);
    } else {
      lock.unlock();
      written = WriteRequest(request, length);
      lock.lock();
    }
    if (written != RET_CODE_OK) {
      // The waiter may already have been released during an unlocked write; the removal then does
      // nothing, and the write's code is returned all the same. A failed write is not noted as
      // owed.
      RemoveWaiterLocked(&waiter);
      Log("SendRequestAndWaitAnswer", "Ошибка записи запроса RetCode=%d Command=%d NKan=%d", written, command,
          number_);
      return written;
    }
    // A resynchronisation counts the answer still due from this moment.
    lastWriteMs_ = platform::MonotonicMs();
  }
  // Runs after the block has released the lock, which the reader needs to deliver the answer.
  const int32_t code = AwaitWaiter(waiter, RequestWaitMs(), "SendRequestAndWaitAnswer");
  return RequestResult(code, answer, *answerLength);
}

// On a time-out or while closing, length is left as it was, unlike in SendRequestAndWaitAnswer,
// which zeroes it first; look at the return code before using it.
int32_t TLinkBase::WaitAnswer(int32_t command, uint8_t* buffer, int32_t capacity, int32_t* length,
                              int32_t waitMs) {
  if (buffer == nullptr || length == nullptr || capacity < 0) return RET_CODE_DATA_DISTORSION;
  int32_t result = RET_CODE_INPUT_TIMEOUT;
  RequestWaiter waiter;
  std::unique_ptr<platform::Event> event;
  {
    platform::CsLock lock(lock_);
    if (closing_.load()) return RET_CODE_END_POTOK;
    // Oldest first over all codes the wait accepts: with 101, 3, 100 queued, a wait for 100 takes
    // the 101.
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      const std::vector<uint8_t>& m = *it;
      if (!MatchesLocked(command, m[0] & 0x7F)) continue;
      const int32_t n = static_cast<int32_t>(m.size());
      if (n > capacity) {
        Log("WaitAnswer", "Сообщение длиннее буфера Len=%d Size=%d Command=%d NKan=%d", n, capacity, command,
            number_);
        // The message is lost, so a second call with a larger buffer gets the next one and not
        // this one.
        answers_.erase(it);
        *length = 0;
        return RET_CODE_DATA_DISTORSION;
      }
      std::memcpy(buffer, m.data(), m.size());
      *length = n;
      // Worked out before the erase, because m refers to the queued message itself.
      const int32_t code = (m[0] & 0x80) ? ErrorAnswerResult(m.data(), n) : RET_CODE_OK;
      answers_.erase(it);
      return code;
    }
    event = SozdEvent("WaitEvent", number_);
    waiter = RequestWaiter{command, event.get(), &result, length, buffer, capacity};
    // The search of the queue and the registration share one hold of the lock; a message arriving
    // between them would otherwise be queued while its waiter sleeps.
    requests_.push_back(&waiter);
  }
  return AwaitWaiter(waiter, waitMs, "WaitAnswer");
}

int32_t TLinkBase::ErrorAnswerResult(const uint8_t* message, int32_t length) const {
  // The device refused the request: one code, whatever its error byte, so that no exception code
  // reads as a link failure (1 "decoder off", 3, 4, 8, 44). The byte stays in the delivered answer.
  const size_t need = rules_.errorByte == ErrorByte::SignedAt1 ? 2 : 4;
  if (static_cast<size_t>(length) < need) {
    Log("InputDataProcessing", "Ответ с признаком ошибки без кода ошибки Command=%d Len=%d NKan=%d",
        message[0] & 0x7F, length, number_);
    return RET_CODE_DATA_DISTORSION;
  }
  Log("InputDataProcessing", "Ответ устройства с кодом ошибки Command=%d Code=%d NKan=%d", message[0] & 0x7F,
      ErrorByteOf(message, length), number_);
  return RET_CODE_ANSWER_ERROR;
}

// An answer that does not fit still completes the waiter, with length 0, and is not kept for a
// later call.
void TLinkBase::CompleteWaiterLocked(RequestWaiter* w, const uint8_t* message, int32_t length) {
  const int32_t command = message[0] & 0x7F;
  if (length > w->Capacity) {
    Log("InputDataProcessing", "Ответ длиннее буфера Len=%d Size=%d Command=%d NKan=%d", length, w->Capacity,
        command, number_);
    *w->Length = 0;
    *w->Result = RET_CODE_DATA_DISTORSION;
  } else {
    std::memcpy(w->Buffer, message, static_cast<size_t>(length));
    *w->Length = length;
    *w->Result = (message[0] & 0x80) ? ErrorAnswerResult(message, length) : RET_CODE_OK;
  }
  RemoveWaiterLocked(w);
  w->Event->Set();  // under the lock: the waiter may free the event as soon as it sees itself gone
}

TLinkBase::Delivery TLinkBase::DeliverMessage(const uint8_t* message, int32_t length) {
  if (message == nullptr || length < 1 || length > kMaxLinkMessage) {
    Log("InputDataProcessing", "Неверная длина сообщения Len=%d NKan=%d", length, number_);
    return Delivery::Dropped;
  }
  const int32_t command = message[0] & 0x7F;
  platform::CsLock lock(lock_);

  if (!IsStreamCode(command)) {
    // Queued from here only means that no request claimed the message; nothing has been stored
    // yet, and the search by command follows.
    const Delivery placed = PlaceMessageLocked(message, length);
    if (placed != Delivery::Queued) return placed;
  }
  for (RequestWaiter* w : requests_) {
    if (MatchesLocked(w->Command, command)) {
      // This removes an element from the list being walked, so the loop must be left at once.
      CompleteWaiterLocked(w, message, length);
      return Delivery::ToWaiter;
    }
  }

  if (answers_.size() >= kMaxQueuedAnswers) {
    // Logged once per overflow, not for each dropped message. The flag is cleared only when the
    // queue is found below 2048, so a queue hovering around 4096 does not flood the log.
    if (!overflowLogged_) {
      Log("InputDataProcessing", "Очередь сообщений переполнена - отбрасываются старые Count=%d NKan=%d",
          static_cast<int>(answers_.size()), number_);
      overflowLogged_ = true;
    }
    answers_.pop_front();
  } else if (answers_.size() < kMaxQueuedAnswers / 2) {
    overflowLogged_ = false;
  }
  answers_.emplace_back(message, message + length);
  return Delivery::Queued;
}

int32_t TLinkBase::GeneralAnswer(int32_t code) {
  platform::CsLock lock(lock_);
  if (rules_.logWaitingCount) {
    Log("GeneralAnswer", "Вход CompletionCode=%d PRequests->Count=%d", code,
        static_cast<int>(requests_.size()));
  } else {
    Log("GeneralAnswer", "Вход CompletionCode=%d", code);
  }
  ReleaseAllLocked(code);
  return 0;
}

int32_t TLinkBase::ClearRequestsAndAnswers() {
  platform::CsLock lock(lock_);
  if (!requests_.empty()) {
    Log("ClearRequestsAndAnswers", "Освобождение оставшихся запросов Count=%d NKan=%d",
        static_cast<int>(requests_.size()), number_);
    ReleaseAllLocked(RET_CODE_END_POTOK);
  }
  // The answers owed stay owed: a port opened again does not make a device forget them.
  answers_.clear();
  return 0;
}

int32_t TLinkBase::ClearAnswers() {
  platform::CsLock lock(lock_);
  answers_.clear();
  return 0;
}

int32_t TLinkBase::Close() {
  // Set first, so that new requests are refused while the reader winds down. One that passed the
  // check just before is caught by the release at the end. Not to be called on the reader thread,
  // which would then wait for itself.
  closing_.store(true);
  const int32_t stopped = StopPotok();
  if (reader_.joinable()) {
    // The reader did not end within the stop rounds; nothing it uses may go before it does.
    reader_.join();
  }
  // Only after the join, since the reader may be using the transport until it ends.
  CloseTransport();
  {
    platform::CsLock lock(lock_);
    if (!requests_.empty()) {
      Log("Close", "Освобождение оставшихся запросов Count=%d NKan=%d", static_cast<int>(requests_.size()),
          number_);
      ReleaseAllLocked(RET_CODE_END_POTOK);
    }
  }
  return stopped;
}

void TLinkBase::StartReader(std::string threadName) {
  // A reader that has ended but was not joined is still joinable and counts as started.
  if (reader_.joinable()) return;
  readerName_ = std::move(threadName);
  threadTerminate_.store(false);
  // Cleared before the thread exists; a leftover true would make StopPotok take the new reader for
  // a finished one.
  finished_.store(false);
  reader_ = std::thread(&TLinkBase::ReaderMain, this);
}

void TLinkBase::ReaderMain() {
  platform::SetCurrentThreadName("link-reader");
  const int32_t code = ReaderRun();
  GeneralAnswer(code);
  // Catches a waiter that registered after the release above, since no reader is left to serve it.
  ClearRequestsAndAnswers();
  {
    // The flag changes under the mutex so that StopPotok cannot test it, miss the notification and
    // then sleep through a whole round.
    std::lock_guard lock(finishedMutex_);
    finished_.store(true);
  }
  finishedChanged_.notify_all();
}

int32_t TLinkBase::StopPotok() {
  if (!reader_.joinable()) return 0;
  Log("StopPotok", "Установили событие StopMultiRead. Ожидание завершения потока");
  stopEvent_->Set();
  threadTerminate_.store(true);

  const Timeouts& t = CurrentTimeouts();
  // At least one round is waited even if the setting is 0 or less. With 5 rounds of 1000 ms a
  // reader that does not end holds the caller for about 5 s.
  const int32_t rounds = std::max(t.threadStopRounds, 1);
  for (int32_t i = 1; i <= rounds; ++i) {
    std::unique_lock lock(finishedMutex_);
    if (finishedChanged_.wait_for(lock, std::chrono::milliseconds(t.threadStopRoundMs),
                                  [this] { return finished_.load(); })) {
      lock.unlock();
      reader_.join();
      Log("StopPotok", "Есть завершение потока %s i=%u", readerName_.c_str(), static_cast<unsigned>(i));
      return 0;
    }
  }
  Log("StopPotok", "Не удалось завершить поток %s", readerName_.c_str());
  // The thread is still running and joinable here; Close joins it before it touches the transport.
  return 1;
}

bool TLinkBase::PauseWithTest(int32_t ms) {
  // Wait reports the stop event, so the result is turned round: a reader loop can go on for as
  // long as this returns true.
  if (stopEvent_->Wait(ms)) {
    Log("PauseWithTest", "Запрошен выход из потока SetEvent NKan=%d", number_);
    return false;
  }
  return true;
}
