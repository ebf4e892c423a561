/*
 * Shares one CAN converter port among several units. Each unit occupies a slot of a common table,
 * with its own identifier range and its own request/answer link. Callbacks and waiting requesters
 * drain the library's queue through ReadMessages, which finds the slot by identifier;
 * MessageReceived then builds a stream record or joins answer frames and hands the result to the
 * unit's link. Locks are taken in the order receiveLock, tableLock, assembly, and a link is copied
 * out of the table so that waits run without tableLock. GetCanManager comes first, then AddUnit;
 * RemoveCanUnit deletes the manager with its last unit.
 */
#include "links/can_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/process_exit.h"
#include "foundation/timeouts.h"
#include "platform/vci_can/vci_can.h"

namespace {

constexpr int32_t kAssemblyBuffer = 512;
// One tick is 16 microseconds.
constexpr double kTicksPerSecond = 62500.0;

void ReadMessages();

// One unit's request/answer lists: the skeleton with the CAN framing as its transport.
class TCanUnitLink : public TLinkBase {
 public:
  TCanUnitLink(int32_t slot, int32_t requestId, uint8_t logFlag)
      : TLinkBase("TCAN_Manager", slot, logFlag, Rules{.match107 = false}), requestId_(requestId) {}
  void Deliver(const uint8_t* message, int32_t length) { DeliverMessage(message, length); }

 protected:
  // Sends the request as a row of frames, reading the converter's status after each one. A failure
  // part way returns at once, with the earlier frames already sent.
  int32_t WriteRequest(const uint8_t* request, int32_t length) override {
    int32_t at = 0;
    for (int32_t size : TCAN_Manager::FrameSizes(length)) {
      if (VCI_SendCANMsg_NoStruct(vci::kCanPort1, 0, 0, static_cast<uint8_t>(size),
                                  static_cast<uint32_t>(requestId_), request + at) != 0)
        return RET_CODE_IO_ERROR;
      uint8_t status[5];
      if (VCI_Get_CANStatus_NoStruct(vci::kCanPort1, status) != 0) return RET_CODE_IO_ERROR;
      at += size;
    }
    return RET_CODE_OK;
  }
  int32_t RequestWaitMs() const override { return NonNegativeMs(CurrentTimeouts().canAnswerMs); }
  bool WriteUnderLock() const override { return false; }
  // Frames the converter holds are handed over on the waiter's own thread (the callback may not
  // have run yet on a busy machine).
  bool InputPending() override {
    ReadMessages();
    // False whatever arrived: the round has already delivered its frames to their links, those of
    // other units included.
    return false;
  }

 private:
  const int32_t requestId_;
};

// A slot is free while manager is null. tableLock guards who owns it, assembly guards the partly
// built messages and the stamps, so a frame can be put together without holding up the whole
// table.
struct Slot {
  TCAN_Manager* manager = nullptr;
  void* owner = nullptr;
  int32_t base = 0;
  int32_t requestId = 0;
  std::shared_ptr<TCanUnitLink> link;
  // Atomic because the receive path reads it without holding tableLock.
  std::atomic<bool> streaming{false};
  std::mutex assembly;
  std::array<uint8_t, kAssemblyBuffer> buffer{};
  int32_t offset = 0;
  bool overflow = false;
  std::array<std::array<uint8_t, 8>, 3> six{};
  double periodTicks = 0;  // under assembly
  CanBlockStamps stamps;   // under assembly
};

std::mutex tableLock;  // the slot table and the managers
// Under tableLock (owner, manager, base, link). Never destroyed (see foundation/process_exit.h):
// callbacks and decoders may look at it while the process ends.
std::array<Slot, kCanUnitSlots>& slots = *new std::array<Slot, kCanUnitSlots>;
std::mutex receiveLock;                // one receive round at a time, frames in order
std::atomic<uint8_t> blockCounter{0};  // C, shared by every unit
std::atomic<double> timeOrigin{0.0};
TCAN_Manager* managers[2] = {nullptr, nullptr};  // under tableLock

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the unit out of its slot (tableLock held): no callback reaches it from now on. Its link is
// returned, to be closed outside the lock.
std::shared_ptr<TCanUnitLink> DetachSlotLocked(int32_t slot) {
  VCI_Clr_UserDefISR(static_cast<uint8_t>(slot));
  Slot& u = slots[static_cast<size_t>(slot)];
  u.manager = nullptr;
  u.owner = nullptr;
  u.streaming = false;
  std::shared_ptr<TCanUnitLink> link = std::move(u.link);
  u.link.reset();
  return link;
}

// At exit every unit of every manager is taken out and its waiters released with 44; the managers
// stay for the decoders that still hold them.
void RemoveUnitsAtExit() {
  std::vector<std::shared_ptr<TCanUnitLink>> links;
  {
    std::lock_guard lock(tableLock);
    for (int32_t s = 0; s < kCanUnitSlots; ++s) {
      if (slots[static_cast<size_t>(s)].manager != nullptr) links.push_back(DetachSlotLocked(s));
    }
  }
  for (const auto& link : links) {
    if (link) link->Close();
  }
}

// The manager must match, so a slot number that has since passed to another manager gives null.
// The returned copy keeps the link alive after the slot is cleared.
std::shared_ptr<TCanUnitLink> LinkOf(int32_t slot, const TCAN_Manager* manager) {
  if (slot < 0 || slot >= kCanUnitSlots) return nullptr;
  std::lock_guard lock(tableLock);
  if (slots[static_cast<size_t>(slot)].manager != manager) return nullptr;
  return slots[static_cast<size_t>(slot)].link;
}

// Every registered callback drains the library's queue and hands each frame to the unit whose
// identifiers it carries.
void ReadMessages() {
  // Held over the whole round, deliveries included, so two threads draining the queue cannot swap
  // the frames of one answer. RemoveCanUnit also takes it to wait for a running round.
  std::lock_guard round(receiveLock);
  uint32_t count = 0;
  if (VCI_Get_RxMsgCnt(vci::kCanPort1, &count) != 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t record[vci::kRecvRecordSize];
    if (VCI_RecvCANMsg(vci::kCanPort1, record) != 0) {
      DbgPrintf(1, "TCAN_Manager::ReadMessage", "Выход 2 UnitIndex=%d", 0);
      return;
    }
    uint32_t id = 0;
    // In a record the data length is at byte 2, the identifier at bytes 4 to 7 and the frame data
    // from byte 16.
    std::memcpy(&id, record + 4, 4);
    // Capped at 8, the most a classic CAN frame carries, so the span below stays within the data
    // field.
    const uint8_t dlc = std::min<uint8_t>(record[2], 8);
    TCAN_Manager* manager = nullptr;
    int32_t slot = -1;
    {
      // Released before MessageReceived is called, since that locks tableLock again through LinkOf
      // and a std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(tableLock);
      for (int32_t s = 0; s < kCanUnitSlots; ++s) {
        const Slot& u = slots[static_cast<size_t>(s)];
        // Both ends of the range belong to the unit. Should two ranges overlap, the lowest slot
        // gets the frame.
        if (u.manager && id >= static_cast<uint32_t>(u.base) &&
            id <= static_cast<uint32_t>(u.base + kCanAnswerOffset)) {
          manager = u.manager;
          slot = s;
          break;
        }
      }
    }
    // Foreign identifiers change nothing.
    if (manager) manager->MessageReceived(slot, id, std::span<const uint8_t>(record + 16, dlc));
  }
}

// The slot number only makes a separate function for each registration; every one drains the whole
// queue for all units.
template <int N>
void Isr() {
  ReadMessages();
}

constexpr vci::UserIsr kIsrs[kCanUnitSlots] = {Isr<0>, Isr<1>, Isr<2>, Isr<3>,
                                               Isr<4>, Isr<5>, Isr<6>, Isr<7>};

}  // namespace

// Turns jittery arrival times into evenly spaced block stamps. The returned stamp is the predicted
// one, and 1/32 of the error corrects the next prediction. With a period of 625 ticks, arrivals at
// 1000 and 1657 give stamps 1000 and 1625; the error of 32 then moves the next prediction from
// 2250 to 2251. Without a positive period the arrival is returned as it is.
uint32_t CanBlockStamps::Next(uint32_t arrival, double periodTicks) {
  if (!(periodTicks > 0)) return arrival;
  if (!set_) {
    set_ = true;
    arrival_ = arrival;
    expected_ = arrival_;
  } else {
    // The difference is taken as a signed 32-bit number, so arrival_ runs on when the tick counter
    // wraps: from 0xFFFFFFF0 to 0x00000010 counts as 32 ticks.
    arrival_ += static_cast<int32_t>(arrival - lastArrival_);
  }
  lastArrival_ = arrival;
  double error = arrival_ - expected_;
  // Beyond 31 periods the slow correction is given up and the prediction starts again from the
  // arrival. At 625 ticks a period that is an error above 19375 ticks, or 310 ms.
  if (std::fabs(error) > 31.0 * periodTicks) {
    expected_ = arrival_;
    error = 0;
  }
  const double stamp = expected_;
  expected_ = stamp + periodTicks + error / 32.0;
  // The running value may exceed 32 bits; the cast through int64_t brings it back to the wrapping
  // tick count.
  return static_cast<uint32_t>(static_cast<int64_t>(std::llround(stamp)));
}

// Stores just the distance to the steady clock, so later changes of the system time do not move
// the stamps.
void SetCANCurrentTime(double seconds) {
  timeOrigin = seconds - SteadySeconds();
}

// 2.5 seconds give 156250 ticks. The 32-bit result wraps after about 19 hours, so stamps are to be
// compared by their difference.
uint32_t CanTimeStamp() {
  return static_cast<uint32_t>(static_cast<int64_t>((timeOrigin.load() + SteadySeconds()) * kTicksPerSecond));
}

// Full frames of 8 and always one shorter frame at the end, which marks the end of the message: 20
// bytes give 8, 8, 4 and 16 bytes give 8, 8, 0. MessageReceived relies on the same rule for
// answers.
std::vector<int32_t> TCAN_Manager::FrameSizes(int32_t n) {
  std::vector<int32_t> sizes(static_cast<size_t>(std::max(n, 0) / 8), 8);
  sizes.push_back(std::max(n, 0) % 8);
  return sizes;
}

TCAN_Manager::TCAN_Manager(uint8_t comPort, int32_t bitRate, uint8_t logFlag, CanManagerKind kind)
    : comPort_(comPort), bitRate_(bitRate), logFlag_(logFlag), kind_(kind) {
  // A failed opening still leaves a manager object; its AddUnit then returns 6.
  open_ = OpenCANDevice() == 0;
}

TCAN_Manager::~TCAN_Manager() {
  // Tries each slot; RemoveUnit refuses those that belong to another manager.
  for (int32_t s = 0; s < kCanUnitSlots; ++s) RemoveUnit(s);
}

void TCAN_Manager::Log(const char* operation, const char* format, ...) const {
  if (!logFlag_) return;
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, "TCAN_Manager", operation, format, args);
  va_end(args);
}

int32_t TCAN_Manager::OpenCANDevice() {
  const uint8_t mode[2] = {0, 0};
  VCI_Set_MOD_Ex(mode, 2);
  Log("OpenCANDevice", "COM%u, скорость CAN=%d", comPort_, bitRate_);
  if (VCI_OpenCAN_NoStruct(comPort_, 1, static_cast<uint32_t>(bitRate_), 0) != 0) {
    Log("OpenCANDevice", "Ошибка-1 при открытии устройства CAN=%02x NKan=%d", comPort_, 0);
    return 1;
  }
  rateOutcome_ = vci::CurrentCanBackend().LastRateOutcome();
  // A converter that keeps its own rate is noted in the log and does not fail the opening.
  if (rateOutcome_.KeepsOwnRate()) Log("OpenCANDevice", "%s", vci::CanRateNote(rateOutcome_).c_str());
  uint8_t status[5];
  // The opening counts only if the converter also answers a status read.
  if (VCI_Get_CANStatus_NoStruct(vci::kCanPort1, status) != 0) {
    Log("OpenCANDevice", "Ошибка чтения состояния CAN NKan=%d", 0);
    return 1;
  }
  return 0;
}

// Returns 6 when the device did not open, and 1 when no slot is free or the library refuses; slot
// is then -1. tableLock is held to the end, so a callback registered here cannot find the slot
// half filled.
int32_t TCAN_Manager::AddUnit(void* owner, int32_t base, int32_t requestId, int32_t& slot) {
  Log("AddUnit", "Вход AcceptanceFilter=%d", base);
  slot = -1;
  if (!open_) return 6;
  std::lock_guard lock(tableLock);
  int32_t free = -1;
  for (int32_t s = 0; s < kCanUnitSlots && free < 0; ++s) {
    if (slots[static_cast<size_t>(s)].manager == nullptr) free = s;
  }
  if (free < 0) return 1;
  vci::CanFilterRecord filter;
  if (VCI_Get_CANFID(vci::kCanPort1, &filter) != 0) return 1;
  if (VCI_Set_UserDefISR(static_cast<uint8_t>(free), vci::kCanPort1, 0, 0, kIsrs[free]) != 0) return 1;
  Slot& u = slots[static_cast<size_t>(free)];
  {
    // Clears what the slot's previous unit left, otherwise the first answer of the new one could
    // be joined to an unfinished old one.
    std::lock_guard assembly(u.assembly);
    u.offset = 0;
    u.overflow = false;
    u.periodTicks = 0;
    u.stamps.Reset();
  }
  u.owner = owner;
  u.base = base;
  u.requestId = requestId;
  // A new link for each registration, so waiters of an earlier unit in this slot keep their own
  // lists.
  u.link = std::make_shared<TCanUnitLink>(free, requestId, logFlag_);
  u.streaming = false;
  u.manager = this;
  slot = free;
  return RET_CODE_OK;
}

// Detaches the slot under tableLock, then closes the link without it. A slot that is out of range
// or not this manager's gives RET_CODE_DATA_DISTORSION and changes nothing.
int32_t TCAN_Manager::RemoveUnit(int32_t slot) {
  std::shared_ptr<TCanUnitLink> link;
  {
    std::lock_guard lock(tableLock);
    if (slot < 0 || slot >= kCanUnitSlots || slots[static_cast<size_t>(slot)].manager != this) {
      return RET_CODE_DATA_DISTORSION;
    }
    Log("RemoveUnit", "Удаление процедуры обратного вызова NKan=%d", slot);
    link = DetachSlotLocked(slot);
  }
  // Waiters of the unit are released with 44; their own copies keep the lists alive meanwhile.
  Log("RemoveUnit", "RET_CODE_END_POTOK для всех запросов NKan=%d", slot);
  if (link) link->Close();
  return RET_CODE_OK;
}

int32_t TCAN_Manager::Units() const {
  // Units takes tableLock itself, so it must not be called by code that already holds it.
  std::lock_guard lock(tableLock);
  int32_t n = 0;
  for (const Slot& u : slots) n += u.manager == this;
  return n;
}

// Releases the waiters and empties the lists but leaves the units in their slots, unlike
// RemoveUnit.
void TCAN_Manager::Close() {
  for (int32_t s = 0; s < kCanUnitSlots; ++s) {
    if (std::shared_ptr<TCanUnitLink> link = LinkOf(s, this)) {
      link->GeneralAnswer(RET_CODE_END_POTOK);
      link->ClearRequestsAndAnswers();
    }
  }
}

int32_t TCAN_Manager::SendRequestAndWaitAnswer(int32_t slot, const uint8_t* request, int32_t length,
                                               uint8_t* answer, int32_t capacity, int32_t* answerLength) {
  if (answerLength) *answerLength = 0;
  // The local copy keeps the link alive for the whole wait, even if the unit is removed meanwhile,
  // and tableLock is free while waiting.
  std::shared_ptr<TCanUnitLink> link = LinkOf(slot, this);
  if (!link) return RET_CODE_END_POTOK;
  if (request == nullptr || length <= 0) return RET_CODE_DATA_DISTORSION;
  Log("SendRequestAndWaitAnswer", "Посылка CAN декодеру запроса Command=%u", request[0]);
  return link->SendRequestAndWaitAnswer(request, length, answer, capacity, answerLength);
}

int32_t TCAN_Manager::WaitAnswer(int32_t slot, int32_t command, uint8_t* buffer, int32_t capacity,
                                 int32_t* length) {
  std::shared_ptr<TCanUnitLink> link = LinkOf(slot, this);
  if (!link) return RET_CODE_END_POTOK;
  return link->WaitAnswer(command, buffer, capacity, length);
}

int32_t TCAN_Manager::GeneralAnswer(int32_t slot, int32_t code) {
  if (std::shared_ptr<TCanUnitLink> link = LinkOf(slot, this)) link->GeneralAnswer(code);
  return RET_CODE_OK;
}

// The pointer handed out may outlive the unit's stay in its slot.
std::shared_ptr<TLinkBase> TCAN_Manager::UnitLink(int32_t slot) const {
  return LinkOf(slot, this);
}

size_t TCAN_Manager::WaitingCount(int32_t slot) const {
  std::shared_ptr<TCanUnitLink> link = LinkOf(slot, this);
  return link ? link->WaitingCount() : 0;
}

int32_t TCAN_Manager::ClearAnswers(int32_t slot) {
  if (std::shared_ptr<TCanUnitLink> link = LinkOf(slot, this)) link->ClearAnswers();
  return RET_CODE_OK;
}

void TCAN_Manager::SetBlockPeriod(int32_t slot, double seconds) {
  std::lock_guard lock(tableLock);
  if (slot < 0 || slot >= kCanUnitSlots || slots[static_cast<size_t>(slot)].manager != this) return;
  Slot& u = slots[static_cast<size_t>(slot)];
  std::lock_guard assembly(u.assembly);
  // 0.01 s becomes 625 ticks. A negative period becomes 0, which makes the block stamps plain
  // arrival times.
  u.periodTicks = std::max(seconds, 0.0) * kTicksPerSecond;
}

void TCAN_Manager::CANStreamingOn(int32_t slot) {
  std::lock_guard lock(tableLock);
  if (slot < 0 || slot >= kCanUnitSlots || slots[static_cast<size_t>(slot)].manager != this) return;
  Slot& u = slots[static_cast<size_t>(slot)];
  {
    std::lock_guard assembly(u.assembly);
    // Reset before streaming goes on, so the first block sets the time anew and is not measured
    // against the last block of an earlier run.
    u.stamps.Reset();
  }
  u.streaming = true;
}

// Stops the records of offsets 0 to 5; answers to requests still pass.
void TCAN_Manager::CANStreamingOff(int32_t slot) {
  std::lock_guard lock(tableLock);
  if (slot >= 0 && slot < kCanUnitSlots && slots[static_cast<size_t>(slot)].manager == this)
    slots[static_cast<size_t>(slot)].streaming = false;
}

// Sorts a frame by its distance from the unit's base: 0 to 5 are stream frames, dropped while
// streaming is off, and kCanAnswerOffset carries pieces of an answer. Other distances are ignored.
void TCAN_Manager::MessageReceived(int32_t slot, uint32_t id, std::span<const uint8_t> data) {
  if (slot < 0 || slot >= kCanUnitSlots) return;
  Slot& u = slots[static_cast<size_t>(slot)];
  std::shared_ptr<TCanUnitLink> link = LinkOf(slot, this);
  if (!link) return;
  const int32_t d = static_cast<int32_t>(id) - u.base;
  // Taken before the assembly lock, so waiting for that lock does not delay the stamp.
  const uint32_t t = CanTimeStamp();
  std::vector<uint8_t> message;
  // Writes the code, a 16-bit length with the low byte first, and a 32-bit time. The length counts
  // what follows it, time included: a one-frame block has 4 + 1 + 1 + 4 = 10. Must run under the
  // assembly lock, since code 100 advances u.stamps.
  auto head = [&](uint8_t code, uint16_t length) {
    message = {code, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    byte_image::AppendLe<uint32_t>(message, code == 100 ? u.stamps.Next(t, u.periodTicks) : t);
  };
  // Pads a short frame with zeros, so the record keeps the length already written in its head.
  auto bytes = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i) message.push_back(i < data.size() ? data[i] : 0);
  };
  {
    std::lock_guard assembly(u.assembly);
    const bool six = kind_ == CanManagerKind::Six;
    if (d >= 0 && d <= 5) {
      if (!u.streaming) return;
      if (d == 0 && !six) {
        head(100, 10);
        message.push_back(blockCounter.fetch_add(1));
        message.push_back(1);
        bytes(0, 4);
      } else if (six && d <= 2) {
        std::fill(u.six[static_cast<size_t>(d)].begin(), u.six[static_cast<size_t>(d)].end(), 0);
        std::copy_n(data.begin(), std::min<size_t>(data.size(), 8), u.six[static_cast<size_t>(d)].begin());
        // The frames at offsets 0 and 1 are just stored; the one at offset 2 completes the block.
        if (d != 2) return;
        head(100, 32);
        message.push_back(0);
        message.push_back(0);
        message.push_back(blockCounter.fetch_add(1));
        message.push_back(1);
        // Bytes 0 to 3 of the three frames come first, then bytes 4 to 7 of the three. These 24
        // bytes, the 4 before them and the time make the 32 in the head.
        for (size_t half = 0; half < 2; ++half) {
          for (const auto& frame : u.six)
            message.insert(message.end(), frame.begin() + 4 * half, frame.begin() + 4 * half + 4);
        }
      } else if (d == 3) {
        head(101, 12);
        bytes(0, 8);
      } else if (d == 4) {
        head(102, 8);
        bytes(0, 4);
      } else if (d == 5) {
        head(103, static_cast<uint16_t>(data.size() + 4));
        bytes(0, data.size());
      } else {
        return;
      }
    } else if (d == kCanAnswerOffset) {
      // Exactly 512 bytes still fit: 64 full frames, then an empty one at offset 512. One byte
      // more sets overflow; the offset keeps growing, so nothing further is copied and the log
      // shows the full length.
      if (u.offset + static_cast<int32_t>(data.size()) > kAssemblyBuffer) {
        u.overflow = true;
      } else {
        std::copy(data.begin(), data.end(), u.buffer.begin() + u.offset);
      }
      // A full frame means more follows; any shorter one ends the answer. Lengths 8, 8, 4 make 20
      // bytes, and 8, 8, 0 make 16.
      if (data.size() == 8) {
        u.offset += 8;
        return;
      }
      const int32_t length = u.offset + static_cast<int32_t>(data.size());
      const bool overflow = u.overflow;
      u.offset = 0;
      u.overflow = false;
      if (overflow) {
        // An answer longer than the assembly buffer: its requester gets 4.
        Log("MessageReceived", "Ответ длиннее буфера Len=%d", length);
        link->GeneralAnswer(RET_CODE_DATA_DISTORSION);
        return;
      }
      message.assign(u.buffer.begin(), u.buffer.begin() + length);
    } else {
      return;
    }
  }
  // Delivered after the assembly lock is released. An empty message, from a lone empty answer
  // frame, is not passed on.
  if (!message.empty()) link->Deliver(message.data(), static_cast<int32_t>(message.size()));
}

// Keeps one manager of each kind. The first call fixes port and rate; later calls get the same
// manager even when they ask for others. The constructor opens the device under tableLock, so it
// must not take that lock itself.
TCAN_Manager* GetCanManager(CanManagerKind kind, uint8_t comPort, int32_t bitRate, uint8_t logFlag) {
  std::lock_guard lock(tableLock);
  TCAN_Manager*& m = managers[kind == CanManagerKind::Six ? 1 : 0];
  if (m == nullptr) {
    if (kind == CanManagerKind::Six) {
      m = new TCAN_Manager6(comPort, bitRate, logFlag);
    } else {
      m = new TCAN_Manager1(comPort, bitRate, logFlag);
    }
    AtProcessExit(ExitStep::CanManagers, RemoveUnitsAtExit);
  } else if (m->ComPort() != comPort || m->BitRate() != bitRate) {
    DbgPrintf(1, "GetCanManager",
              "Другие настройки CAN игнорируются COM%u Скорость=%d (в работе COM%u Скорость=%d)", comPort,
              bitRate, m->ComPort(), m->BitRate());
  }
  return m;
}

// Removes the unit and, if none is left, the manager too, setting the caller's pointer to null.
// This holds even when RemoveUnit refuses: after a failed AddUnit, slot -1 returns
// RET_CODE_DATA_DISTORSION yet still deletes a manager without units.
int32_t RemoveCanUnit(TCAN_Manager*& manager, int32_t slot) {
  if (manager == nullptr) return RET_CODE_DATA_DISTORSION;
  const int32_t rc = manager->RemoveUnit(slot);
  if (manager->Units() == 0) {
    TCAN_Manager* gone = manager;
    {
      // The manager leaves the table before it is deleted, so the next GetCanManager makes a new
      // one and does not return the old pointer.
      std::lock_guard lock(tableLock);
      for (TCAN_Manager*& m : managers) {
        if (m == gone) m = nullptr;
      }
    }
    gone->Close();
    {
      // A callback round that found one of its units before the removal finishes first; later
      // rounds no longer find the manager.
      std::lock_guard round(receiveLock);
    }
    delete gone;
    manager = nullptr;
  }
  return rc;
}
