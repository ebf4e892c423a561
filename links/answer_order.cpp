#include "links/answer_order.h"

#include <algorithm>

AnswerFit AnswerFitsRequest(std::span<const uint8_t> request, std::span<const uint8_t> answer) {
  if (request.empty() || answer.empty()) return AnswerFit::Unknown;
  const int32_t command = request[0] & 0x7F;
  if ((answer[0] & 0x7F) != command) return AnswerFit::Differs;
  if (answer[0] & 0x80) return AnswerFit::Unknown;  // an error answer names its command alone
  switch (command) {
    case 3:
    case 4: {
      if (request.size() < 5 || answer.size() < 2) return AnswerFit::Unknown;
      // The count of a register read (at most 125) is one byte in either order of the word.
      const uint32_t low = request[3] | (static_cast<uint32_t>(request[4]) << 8);
      const uint32_t high = (static_cast<uint32_t>(request[3]) << 8) | request[4];
      const uint32_t bytes = answer[1];
      return bytes == ((2 * low) & 0xFF) || bytes == ((2 * high) & 0xFF) ? AnswerFit::Fits
                                                                         : AnswerFit::Differs;
    }
    case 5:
    case 6:
    case 16:
      if (request.size() < 5 || answer.size() < 5) return AnswerFit::Unknown;
      return std::equal(request.begin() + 1, request.begin() + 5, answer.begin() + 1) ? AnswerFit::Fits
                                                                                      : AnswerFit::Differs;
    default:
      return AnswerFit::Unknown;
  }
}

bool SameQuestion(std::span<const uint8_t> first, std::span<const uint8_t> second,
                  std::span<const uint8_t> answer) {
  if (std::equal(first.begin(), first.end(), second.begin(), second.end())) return true;
  if (first.empty() || second.empty() || (first[0] & 0x7F) != (second[0] & 0x7F)) return false;
  const int32_t command = first[0] & 0x7F;
  // A write answered with its echo: the echo of the same registers or coil answers either.
  return (command == 5 || command == 6 || command == 16) &&
         AnswerFitsRequest(first, answer) == AnswerFit::Fits &&
         AnswerFitsRequest(second, answer) == AnswerFit::Fits;
}

AnswerPlacement PlaceAnswer(std::span<const OutstandingRequest> outstanding, std::span<const uint8_t> answer,
                            int32_t unit) {
  const auto possible = [&](size_t i) {
    const OutstandingRequest& r = outstanding[i];
    return r.unit == unit && AnswerFitsRequest(r.request, answer) != AnswerFit::Differs;
  };
  size_t first = 0;
  while (first < outstanding.size() && !possible(first)) ++first;
  if (first == outstanding.size()) {
    // It fits no request, yet it names the command of an owed one: that late answer, gone wrong
    // (a waiting request's own answer would show its part). Dropped, and that request settled.
    for (size_t i = 0; i < outstanding.size() && !answer.empty(); ++i) {
      const OutstandingRequest& r = outstanding[i];
      if (!r.waiting && r.unit == unit && !r.request.empty() && (r.request[0] & 0x7F) == (answer[0] & 0x7F)) {
        return {AnswerPlace::Late, i, i + 1, false};
      }
    }
    return {};
  }
  // Every owed request before the first it can be was passed by the device unanswered.
  if (outstanding[first].waiting) return {AnswerPlace::Waiting, first, first, false};
  size_t waiter = first + 1;
  while (waiter < outstanding.size() && !(outstanding[waiter].waiting && possible(waiter))) ++waiter;
  // The first request it can be is settled either way: answered now, or passed unanswered.
  if (waiter == outstanding.size()) return {AnswerPlace::Late, first, first + 1, false};
  const std::span<const uint8_t> asked = outstanding[waiter].request;
  for (size_t i = first; i < waiter; ++i) {
    if (possible(i) && !SameQuestion(outstanding[i].request, asked, answer)) {
      return {AnswerPlace::Ambiguous, waiter, first + 1, false};
    }
  }
  return {AnswerPlace::Waiting, waiter, first + 1, true};
}

void OwedRequests::Owe(std::span<const uint8_t> request) {
  if (owed_.size() >= kMaxOwedRequests) owed_.erase(owed_.begin());
  owed_.emplace_back(request.begin(), request.end());
}

AnswerPlacement OwedRequests::Place(std::span<const uint8_t> answer, std::span<const uint8_t> request) {
  std::vector<OutstandingRequest> outstanding;
  outstanding.reserve(owed_.size() + 1);
  for (const std::vector<uint8_t>& r : owed_) outstanding.push_back({part_(r), false, unit_(r)});
  if (!request.empty()) outstanding.push_back({part_(request), true, unit_(request)});
  const int32_t unit = unit_(answer);
  const AnswerPlacement placed = PlaceAnswer(outstanding, part_(answer), unit);
  if (placed.place != AnswerPlace::None) {
    // Only the answer's unit's owed requests are settled by it.
    for (size_t i = std::min(placed.settled, owed_.size()); i-- > 0;) {
      if (unit_(owed_[i]) == unit) owed_.erase(owed_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return placed;
}
