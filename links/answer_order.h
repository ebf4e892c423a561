// Which request an arriving answer answers. Answers carry no request identity, but most carry a
// part of their request, and a device answers its requests in the order they were written, each
// at most once: a request that timed out may still be answered (a slow device) or never (a device
// that ignored it). Every link that can hold a late answer keeps the requests it wrote that are
// still outstanding (waiting, or timed out and owed an answer) in the order of writing and asks
// PlaceAnswer where each arriving answer belongs: the skeleton of link_base.h for its waiters, the
// full-speed USB link and the MODBUS masters for the answers they read themselves. One rule on
// every link:
//   - the answer is the answer of the first outstanding request it can be (its answer does not
//     differ from what that request asks);
//   - an answer proves that every request written before the one it answers will not be answered
//     any more;
//   - an answer that fits no outstanding request but names the command of an owed one is taken for
//     that late answer, gone wrong (the waiting request's own would show its part): dropped;
//   - when the first request it can be timed out and a later one that still waits could be
//     answered by it too, nothing tells whether the device answers the old request late or ignored
//     it and answers the new one: the link does not guess. It resynchronises (waits until the
//     device has been quiet, or closes and opens its exchange again) and the waiting request fails
//     as one that got no answer. The one exception is the same question asked again (the same
//     bytes, or a write to the same place whose echo both show): either answer answers it, so the
//     waiting request takes it and still owes its own, which is dropped when it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Requests owed an answer that a link keeps at most; beyond it the oldest is forgotten (a device
// that ignores every request must not eat the memory).
inline constexpr size_t kMaxOwedRequests = 64;

// What an answer shows of the request it answers. A register read (3, 4) shows its byte count,
// twice the count asked for; a single or multiple write (5, 6, 16) the address and the value or
// count of its request. Fits: the answer shows that request's part; Differs: another command, or
// another part; Unknown: the answer shows nothing more than its command (an error answer, 17, 20,
// 21, 65 and the rest), or the request is too short to tell. A register count is read either way
// round, since families differ in the order of their words. Pure.
enum class AnswerFit : uint8_t { Fits, Differs, Unknown };
AnswerFit AnswerFitsRequest(std::span<const uint8_t> request, std::span<const uint8_t> answer);

// Whether two requests ask the same question as far as this answer goes: the same bytes, or
// writes to the same registers or coil whose echo both show (the clock set again with a newer
// time). Pure.
bool SameQuestion(std::span<const uint8_t> first, std::span<const uint8_t> second,
                  std::span<const uint8_t> answer);

// One request still outstanding on a link, as its answer shows it (command first: a MODBUS PDU,
// the unit address and CRC of an RTU frame left out). unit tells devices that share one line
// apart (the RTU address); an answer is only ever one of its own unit's.
struct OutstandingRequest {
  std::span<const uint8_t> request;
  bool waiting = false;  // its sender still waits; otherwise it timed out and is owed an answer
  int32_t unit = 0;
};

enum class AnswerPlace : uint8_t {
  None,       // it can be the answer of no outstanding request
  Waiting,    // the answer of the waiting request `index`
  Late,       // the late answer of the owed request `index`: dropped
  Ambiguous,  // an owed request's or a waiting one's, nothing tells which: resynchronise
};

struct AnswerPlacement {
  AnswerPlace place = AnswerPlace::None;
  size_t index = 0;
  // Owed requests of the answer's unit before this position are settled (answered, or proven never
  // to be): forget them. Other units' requests are not touched by it.
  size_t settled = 0;
  // Waiting: the request takes an owed request's answer to the same question; its own answer may
  // still come and is owed from now on.
  bool owesOwn = false;
  friend bool operator==(const AnswerPlacement&, const AnswerPlacement&) = default;
};

// Where an answer of `unit` belongs among the outstanding requests, given in the order they were
// written (see the rule above). Pure.
AnswerPlacement PlaceAnswer(std::span<const OutstandingRequest> outstanding, std::span<const uint8_t> answer,
                            int32_t unit = 0);

// The requests owed an answer of a link that reads its answers itself (the full-speed USB link, the
// MODBUS masters), as whole frames in the order they were written, and the placing of each answer
// among them and the request under way. part gives what an answer shows of a frame (command first);
// unit the device a frame is of (on a line of several; 0 otherwise).
class OwedRequests {
 public:
  using Part = std::span<const uint8_t> (*)(std::span<const uint8_t> frame);
  using Unit = int32_t (*)(std::span<const uint8_t> frame);

  OwedRequests(Part part, Unit unit) : part_(part), unit_(unit) {}

  // The answer to this request frame may still come (the oldest is forgotten beyond
  // kMaxOwedRequests).
  void Owe(std::span<const uint8_t> request);
  // Places the answer frame among the owed requests and `request` (empty: none waits), and forgets
  // the owed requests of the answer's unit that it settles.
  AnswerPlacement Place(std::span<const uint8_t> answer, std::span<const uint8_t> request);
  void Clear() { owed_.clear(); }
  size_t Count() const { return owed_.size(); }

  // What an answer shows of a frame that is all PDU, and the one unit of a link to one device.
  static std::span<const uint8_t> WholeFrame(std::span<const uint8_t> frame) { return frame; }
  static int32_t OneUnit(std::span<const uint8_t>) { return 0; }

 private:
  const Part part_;
  const Unit unit_;
  std::vector<std::vector<uint8_t>> owed_;
};
