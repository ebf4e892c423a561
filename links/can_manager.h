// The CAN link: the CAN indicators are reached through the converter library (platform/vci_can),
// each as one unit with a base identifier B (frames from it on B..B+6) and a request identifier.
// TCAN_Manager opens the converter and keeps the units; TCAN_Manager1 (single-component) and
// TCAN_Manager6 (six-component) turn the frames the library hands back into the answers and
// stream messages of the request/answer skeleton (link_base.h):
//
//   B+0        data block (single: bytes 0-3; six: first of three frames, B+1 and B+2 follow)
//   B+3, B+4   speed (8 bytes), temperature (4 bytes)
//   B+5        message list entry (n bytes)
//   B+6        answer to a request, frames of 8 bytes, a shorter one (possibly empty) ends it
//
// Requests go to the request identifier in frames of 8 bytes and a last shorter one (possibly
// empty). Every unit has its own slot: its lists, its answer assembly and its stream gate, and
// frames are given to the unit whose identifiers they carry, so several units of either kind work
// at once and stopping one never silences another.
//
// One manager per kind, shared by its indicators and counted by their units:
//
//   TCAN_Manager* m = GetCanManager(CanManagerKind::Six, com, bitRate, logFlag);
//   int32_t slot = -1;
//   m->AddUnit(owner, base, requestId, slot);          // 0, 1 or 6
//   m->SendRequestAndWaitAnswer(slot, pdu, n, answer, capacity, &length);
//   m->CANStreamingOn(slot);  ...  m->WaitAnswer(slot, 100, block, capacity, &length);
//   RemoveCanUnit(m, slot);                            // the last unit deletes the manager
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "links/link_base.h"
#include "platform/vci_can/can_interfaces.h"

enum class CanManagerKind : uint8_t { Single, Six };

// The time stamps of a unit's data blocks laid on its sample grid. Each block is stamped when its
// frames are handled, so blocks that the converter hands over together carry (nearly) one time,
// and the data processing, which times each block against the previous one (after it, less than
// two periods later), would drop them. The unit sends one block per sample period, so each stamp
// is the previous one plus the period, pulled towards the arrival by a thirty-second of the
// difference; a block more than 31 periods off its place (a gap, a new clock setting) starts the
// grid afresh at its arrival.
class CanBlockStamps {
 public:
  void Reset() { set_ = false; }
  // The stamp for a block that arrived at `arrival` (62,500 Hz ticks, wrapping at 2^32).
  uint32_t Next(uint32_t arrival, double periodTicks);

 private:
  bool set_ = false;
  uint32_t lastArrival_ = 0;
  double arrival_ = 0;   // unwrapped
  double expected_ = 0;  // unwrapped
};

inline constexpr int32_t kCanUnitSlots = 8;
inline constexpr int32_t kCanAnswerOffset = 6;  // B + 6

class TCAN_Manager {
 public:
  TCAN_Manager(uint8_t comPort, int32_t bitRate, uint8_t logFlag, CanManagerKind kind);
  virtual ~TCAN_Manager();
  TCAN_Manager(const TCAN_Manager&) = delete;
  TCAN_Manager& operator=(const TCAN_Manager&) = delete;

  // 0 when the converter is open.
  int32_t OpenCANDevice();
  bool IsOpen() const { return open_; }
  CanManagerKind Kind() const { return kind_; }
  uint8_t ComPort() const { return comPort_; }
  int32_t BitRate() const { return bitRate_; }
  // What the converter's opening did with the bit rate (an interface that keeps its own rate).
  const vci::CanRateOutcome& RateOutcome() const { return rateOutcome_; }

  // 0 with the unit's slot; 1 no free slot (or the library refused); 6 the converter is not open.
  int32_t AddUnit(void* owner, int32_t base, int32_t requestId, int32_t& slot);
  // 0, or 4 when the slot is not this manager's. Waiters of the unit get 44.
  int32_t RemoveUnit(int32_t slot);
  int32_t Units() const;
  // Releases the waiters of every unit with 44 and drops their queued messages.
  void Close();

  // The request in frames, then its answer: 0 or 128 with the answer, 3 a frame could not be sent,
  // 8 no answer within canAnswerMs, 44 the unit was removed, 4 the answer did not fit.
  int32_t SendRequestAndWaitAnswer(int32_t slot, const uint8_t* request, int32_t length, uint8_t* answer,
                                   int32_t capacity, int32_t* answerLength);
  // Stream messages of the unit (100 also takes 101..103), without a time limit.
  int32_t WaitAnswer(int32_t slot, int32_t command, uint8_t* buffer, int32_t capacity, int32_t* length);
  int32_t GeneralAnswer(int32_t slot, int32_t code);
  // Requests and stream waits of the unit now waiting.
  size_t WaitingCount(int32_t slot) const;
  // The unit's lists (requests in frames, stream messages) for a holder that must outlive a
  // removal: after RemoveUnit every wait on it gives 44. Null for a slot not in use.
  std::shared_ptr<TLinkBase> UnitLink(int32_t slot) const;
  int32_t ClearAnswers(int32_t slot);

  // The unit's sample period (seconds): its data blocks are stamped on that grid (CanBlockStamps);
  // 0 stamps them as they are handled.
  void SetBlockPeriod(int32_t slot, double seconds);
  // The unit's stream gate: stream frames become messages only while it is on. Opening it starts a
  // new grid of stamps.
  void CANStreamingOn(int32_t slot);
  void CANStreamingOff(int32_t slot);

  // The frames of a request of n bytes: n / 8 frames of 8 and one of n mod 8 (possibly 0).
  static std::vector<int32_t> FrameSizes(int32_t n);

  // One received frame (identifier, data) of a unit of this manager; the library's callbacks
  // call it through the slot table. Public for tests.
  void MessageReceived(int32_t slot, uint32_t id, std::span<const uint8_t> data);

 private:
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  const uint8_t comPort_;
  const int32_t bitRate_;
  const uint8_t logFlag_;
  const CanManagerKind kind_;
  bool open_ = false;
  vci::CanRateOutcome rateOutcome_;  // set by the opening, read after it
};

class TCAN_Manager1 : public TCAN_Manager {
 public:
  TCAN_Manager1(uint8_t comPort, int32_t bitRate, uint8_t logFlag)
      : TCAN_Manager(comPort, bitRate, logFlag, CanManagerKind::Single) {}
};

class TCAN_Manager6 : public TCAN_Manager {
 public:
  TCAN_Manager6(uint8_t comPort, int32_t bitRate, uint8_t logFlag)
      : TCAN_Manager(comPort, bitRate, logFlag, CanManagerKind::Six) {}
};

// The manager of the kind: the existing one (other port or bit-rate settings are logged and join
// it) or a new one, which opens the converter.
TCAN_Manager* GetCanManager(CanManagerKind kind, uint8_t comPort, int32_t bitRate, uint8_t logFlag);
// Removes the unit; when it was the manager's last, the manager is closed and deleted and the
// pointer (and the process's) becomes null.
int32_t RemoveCanUnit(TCAN_Manager*& manager, int32_t slot);
// The time stamps of the stream messages continue from this decoder time (seconds).
void SetCANCurrentTime(double seconds);
// The 62,500 Hz time stamp now.
uint32_t CanTimeStamp();
