// A device that answers late, the same control for every simulator: for a spell of `count`
// answers, each answer is held back past its requester's time-out and leaves when the device
// receives its next request (so it arrives while that request waits) or `holdMs` after it was
// made, whichever comes first. Answers keep their order (a prompt answer never overtakes a held
// one) and none is lost; a chosen few of the held answers are refusals instead (the simulator
// says how its refusal looks). Then the device answers promptly again.
//
//   LateAnswers late([](const Bytes& answer) { return Bytes{uint8_t(answer[0] | 0x80), 6}; });
//   late.Hold({.count = 2, .holdMs = 600, .refused = {2}});
//   // in the simulator, for each request:
//   late.RequestArrived();                                   // held answers leave now
//   late.Answer(model.HandlePdu(pdu), [&](const Bytes& a) { SendFramed(a); });
//
// The send functions run on the thread that calls RequestArrived or Answer, or on the control's
// own timer thread for an answer whose hold ran out; a simulator's send must take that. A
// simulator keeps the control as its last member, so that the timer has ended before anything a
// send uses goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace devicesim {

class LateAnswers {
 public:
  using Bytes = std::vector<uint8_t>;
  using Send = std::function<void(const Bytes& answer)>;
  // The refusal the simulator's device gives instead of an answer (from the answer it replaces).
  using Refusal = std::function<Bytes(const Bytes& answer)>;

  struct Spell {
    int count = 1;          // answers held, from the next one on
    int32_t holdMs = 0;     // the longest an answer is held (0: until the next request only)
    std::set<int> refused;  // which of the held answers (1 = the first) are refusals instead
  };

  // A MODBUS exception 6 ("busy") for the answer's function: {function | 0x80, 6}.
  static Bytes ModbusBusy(const Bytes& answer);

  explicit LateAnswers(Refusal refusal = ModbusBusy);
  // Answers still held when the control goes are dropped with it (the device has gone).
  ~LateAnswers();
  LateAnswers(const LateAnswers&) = delete;
  LateAnswers& operator=(const LateAnswers&) = delete;

  // Starts a spell; the answers of one still running stay held and keep their order.
  void Hold(Spell spell);

  // A request has come in: every held answer leaves now, before it is handled.
  void RequestArrived();
  // The answer to the request just handled (empty: no answer): sent at once by `send`, or held.
  void Answer(const Bytes& answer, Send send);

  // Answers held now, sent late so far, and whether the spell's answers have all been made (the
  // device answers promptly from the next one on).
  size_t Held() const;
  uint64_t SentLate() const;
  bool SpellOver() const;
  // Called once, without the control's lock, when the first answer after the spell leaves promptly.
  void SetPromptAgainObserver(std::function<void()> observer);

 private:
  struct HeldAnswer {
    Bytes answer;
    Send send;
    int64_t dueMs;  // -1: only on the next request
  };
  void TimerMain();
  // Takes the held answers due (all: dueAll) off the queue, in order; under the lock.
  std::vector<HeldAnswer> TakeDueLocked(bool dueAll);
  void SendAll(std::vector<HeldAnswer>& answers);

  const Refusal refusal_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<HeldAnswer> held_;
  int remaining_ = 0;  // answers of the spell still to hold
  int heldSoFar_ = 0;  // answers of the spell held so far
  Spell spell_;
  uint64_t sentLate_ = 0;
  bool promptAgainTold_ = true;
  std::function<void()> promptAgain_;
  bool stop_ = false;
  std::thread timer_;
  std::mutex sendMutex_;  // one sender at a time, so that the answers leave in their order
};

}  // namespace devicesim
