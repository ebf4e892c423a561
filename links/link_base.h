// The request/answer skeleton shared by every device link: waiting requests matched to arriving
// messages by command code, the queue of messages nobody waited for, the release of all waiters
// with one completion code, the length rules that cut a byte stream into messages, and the
// stopping of the link's reader thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ret_codes.h"
#include "links/answer_order.h"
#include "platform/sync.h"

// The largest message (answer or stream message) a link delivers or queues.
constexpr int32_t kMaxLinkMessage = 512;
// Messages kept in PAnswers at most; beyond it the oldest is dropped (a device streaming while
// nobody takes its messages must not eat the memory).
constexpr size_t kMaxQueuedAnswers = 4096;
// How often a request whose wait ran out looks again while the reader still has input to deliver.
constexpr int32_t kPendingInputSliceMs = 5;

// Stream message codes: 100 data block, 101 speed, 102 temperature, 103 message list,
// 107 complex record. A wait for 100 also takes the others.
constexpr int32_t kStreamData = 100;
bool IsStreamCode(int32_t code);

// ---- Message lengths -------------------------------------------------------------------------

// The byte streams that CalculateAnswerLength cuts into messages.
enum class LinkKind : uint8_t {
  Rs232,            // frames with two CRC bytes
  VirtualCom,       // frames without CRC
  Usb,              // messages inside one USB input block
  EthernetRequest,  // answers on the Ethernet request socket
  EthernetStream,   // stream messages on the Ethernet stream socket
};

struct AnswerLengthRules {
  int32_t dataBlockLength = 0;  // the length field L of a data-block message 100 (serial links)
  int32_t modbusHeader = 0;     // h on the Ethernet request socket: 7 with MODBUS TCP, else 0
};

// Returned when the bytes at hand do not yet tell the length (too few of them).
constexpr int32_t kAnswerNeedsMoreBytes = -1;

// Total length of the message at the head of `bytes`, which holds every byte now available
// (on USB: the rest of the block). 0: the head is no message start. On the Ethernet request
// socket every position is counted from the function code at byte h. Pure; reads nothing
// beyond bytes.size().
int32_t CalculateAnswerLength(LinkKind kind, std::span<const uint8_t> bytes,
                              const AnswerLengthRules& rules = {});

// ---- Waiting requests ------------------------------------------------------------------------

// One waiting request. It lives on the waiting caller's stack; the link only points to it while
// it is in PRequests, and completes it (result, length, buffer, then the event) under its lock.
struct RequestWaiter {
  int32_t Command = 0;               // command awaited (0..127); 100 also takes 101..103, 107, 104..127
  platform::Event* Event = nullptr;  // set once the waiter has been completed
  int32_t* Result = nullptr;         // completion code
  int32_t* Length = nullptr;         // length of the delivered message
  uint8_t* Buffer = nullptr;         // where the message is copied
  int32_t Capacity = 0;              // bytes Buffer holds
  // The request it waits for (SendRequestAndWaitAnswer; null for WaitAnswer) and its place in the
  // order the link wrote its requests.
  const uint8_t* Request = nullptr;
  int32_t RequestLength = 0;
  uint64_t Sequence = 0;
};

class TLinkBase {
 public:
  // Where the error byte of an error answer stands.
  enum class ErrorByte : uint8_t { SignedAt1, UnsignedAt3 };

  // What differs between the links in matching and delivering messages.
  struct Rules {
    bool match107 = true;                        // a wait for 100 takes 107 (not Ethernet, CAN)
    ErrorByte errorByte = ErrorByte::SignedAt1;  // UnsignedAt3 on the Ethernet stream
    bool logWaitingCount = false;                // GeneralAnswer also logs PRequests->Count
  };

  // className: used in log tags ("<className>::<operation>") and thread names.
  // number: the owning channel (NKan), in event names and log lines.
  TLinkBase(std::string className, int32_t number, uint8_t logFlag, Rules rules);
  TLinkBase(std::string className, int32_t number, uint8_t logFlag)
      : TLinkBase(std::move(className), number, logFlag, Rules{}) {}
  // Releases every waiter with 44. A derived link with a reader must have stopped it (Close)
  // in its own destructor: the reader runs the derived class's code.
  virtual ~TLinkBase();
  TLinkBase(const TLinkBase&) = delete;
  TLinkBase& operator=(const TLinkBase&) = delete;

  // Sends the request and waits for the answer whose command equals request byte 0 & 0x7F.
  // capacity: bytes the answer buffer holds; an answer that does not fit gives 4. A device error
  // answer gives 128 whatever its error byte, with the answer copied (ErrorByteOf reads the
  // device's code from it): a device that refuses a request is no lost link.
  // The waiter is registered before the request goes out, so an answer can never be missed, and
  // answers of this command that were queued before the request went out are dropped: they
  // belong to an earlier request that timed out. An answer is taken for this request by what it
  // shows of it (AnswerFitsRequest) and by the order of the requests, not by its arrival alone:
  // see DeliverMessage.
  virtual int32_t SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                           int32_t capacity, int32_t* answerLength);

  // Takes the oldest queued message for command, or waits up to waitMs (platform::kInfinite: no
  // limit) for one: 0, or 128 for an error answer (its error byte is in the buffer: ErrorByteOf),
  // 8 on time-out, the release code of GeneralAnswer, 44 while closing, 4 when the message exceeds
  // capacity or an error answer lacks its error byte.
  int32_t WaitAnswer(int32_t command, uint8_t* buffer, int32_t capacity, int32_t* length,
                     int32_t waitMs = platform::kInfinite);

  // Releases every waiting request with code; their buffers are untouched. Returns 0.
  int32_t GeneralAnswer(int32_t code);
  // Frees every waiter record and queued message; meant for right after GeneralAnswer. A waiter
  // still present is released with 44 rather than left waiting. Requests owed an answer stay owed
  // (a transport opened again does not make the device forget them). Returns 0.
  int32_t ClearRequestsAndAnswers();
  // Frees every queued message. Returns 0.
  int32_t ClearAnswers();

  // Sets Closing, stops the reader (waiting for it to end), closes the transport and releases
  // any waiter left with 44. Returns the stop result (1 when the reader did not end within the
  // stop rounds; it has been joined all the same).
  virtual int32_t Close();

  // The device's error byte of an error answer as this link delivered it (signed byte 1; unsigned
  // byte 3 on the Ethernet stream); 0 for a message without the error bit or too short to hold it.
  int32_t ErrorByteOf(const uint8_t* message, int32_t length) const;

  bool Closing() const { return closing_.load(); }
  int32_t number() const { return number_; }
  uint8_t logFlag() const { return logFlag_; }
  const std::string& className() const { return className_; }
  size_t WaitingCount() const;  // PRequests->Count
  size_t QueuedCount() const;   // PAnswers->Count

 protected:
  // ---- Transport hooks ----
  // Writes one request to the device; 0, or 1 (device gone), 3 (I/O error), 8 (write time-out).
  virtual int32_t WriteRequest(const uint8_t* request, int32_t length);
  // How long SendRequestAndWaitAnswer waits for the answer (platform::kInfinite: no limit).
  virtual int32_t RequestWaitMs() const { return platform::kInfinite; }
  // Whether the write runs under the list lock (serialising requests on the wire).
  virtual bool WriteUnderLock() const { return true; }
  // Result of SendRequestAndWaitAnswer from the waiter's code and the delivered answer:
  // by default the answer's error bit (0 or 128) on success, else the code (128 for an error
  // answer).
  virtual int32_t RequestResult(int32_t code, const uint8_t* answer, int32_t length) const;
  // The reader thread's loop; returns its end code (44 when asked to stop). The base then
  // releases every waiter with that code, clears the lists and sets Finished.
  virtual int32_t ReaderRun() { return RET_CODE_END_POTOK; }
  // Closes the device once the reader has ended.
  virtual void CloseTransport() {}

  // ---- Operations for the derived links ----
  enum class Delivery { ToWaiter, Queued, Dropped };
  // Delivers one complete message (InputDataProcessing): to the request it answers, else to the
  // first waiter of its command, else to PAnswers. Messages that are empty or longer than
  // kMaxLinkMessage are dropped with a log line.
  //
  // A request that timed out may still be answered (a slow device) or never (a device that
  // ignored it): it stays owed an answer. An answer is placed among the owed and the waiting
  // requests in the order they were written (PlaceAnswer, answer_order.h): it answers the first of
  // them it can be, and the owed requests the device passed on the way are forgotten. The late
  // answer of an owed request is dropped; an answer that may belong to an owed request or to a
  // waiting one, with nothing to tell which, fails the waiting request as unanswered (8) and starts
  // a resynchronisation: no request is written until the device has been quiet (Resynchronising).
  // Stream messages (100..103, 107) are never placed: they go to their waiters as they come.
  Delivery DeliverMessage(const uint8_t* message, int32_t length);
  // True while a resynchronisation holds the requests back.
  bool Resynchronising() const;
  // Input that has arrived for the reader but that it has not delivered yet (the reader thread not
  // yet run on a busy machine). A request whose wait ran out waits for the reader to take it before
  // it counts as unanswered: until nothing is pending, or until the reader has finished two rounds
  // since (NoteReaderRound; what had arrived is delivered by then, also while a stream keeps more
  // coming). A link whose arrived input can be taken on the waiter's thread takes it here and
  // reports false. By default nothing is pending.
  virtual bool InputPending() { return false; }
  // The reader has read and delivered what it had (one round of its loop).
  void NoteReaderRound() { readerRounds_.fetch_add(1, std::memory_order_relaxed); }

  // Starts the reader thread (once).
  void StartReader(std::string threadName);
  bool ReaderRunning() const { return reader_.joinable(); }
  // Sets the stop event and ThreadTerminate and waits up to the stop rounds for the reader.
  // 0 when it ended (and was joined), 1 when it did not; 0 also when there is no reader.
  int32_t StopPotok();
  // Waits ms on the stop event: true when the time ran out, false when the stop came.
  bool PauseWithTest(int32_t ms);
  bool ThreadTerminate() const { return threadTerminate_.load(); }
  bool Finished() const { return finished_.load(); }
  // Manual-reset: once set, every later wait on it ends at once.
  platform::Event& StopEvent() { return *stopEvent_; }

  // The lock over PRequests and PAnswers; the links also serialise their writes with it.
  platform::CriticalSection& ListLock() const { return lock_; }

  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

 private:
  struct OwedAnswer {
    std::vector<uint8_t> request;  // the request that timed out
    uint64_t sequence;             // its place in the order of writing
  };

  bool MatchesLocked(int32_t waited, int32_t arrived) const;
  // Completion code of an error answer delivered to a waiter: 128, or 4 without its error byte.
  int32_t ErrorAnswerResult(const uint8_t* message, int32_t length) const;
  // Waits for a registered waiter and unregisters it; returns its result.
  int32_t AwaitWaiter(RequestWaiter& waiter, int32_t waitMs, const char* operation);
  // After the wait ran out: waits while the reader still has input to deliver. True when the
  // waiter was completed meanwhile.
  bool AwaitPendingInput(RequestWaiter& waiter);
  bool RemoveWaiterLocked(const RequestWaiter* waiter);
  void ReleaseAllLocked(int32_t code);
  void DropOrphanAnswersLocked(int32_t command);
  // Copies the message into the waiter and completes it (the event last).
  void CompleteWaiterLocked(RequestWaiter* waiter, const uint8_t* message, int32_t length);
  // Notes that the answer to the request of waiter may still come.
  void OweAnswerLocked(const RequestWaiter& waiter);
  // Places a non-stream message among the owed and waiting requests. ToWaiter or Dropped when it
  // was placed; Queued when it answers none of them (the caller delivers it by its command).
  Delivery PlaceMessageLocked(const uint8_t* message, int32_t length);
  // Holds the caller until a resynchronisation is over; false on the stop or the close.
  bool AwaitResyncLocked(std::unique_lock<platform::CriticalSection>& lock);
  // Milliseconds a resynchronisation still waits for quiet; when none, it ends (owed answers
  // forgotten) and 0 is returned.
  int64_t ResyncLeftLocked();
  void ReaderMain();

  const std::string className_;
  const int32_t number_;
  const uint8_t logFlag_;
  const Rules rules_;

  mutable platform::CriticalSection lock_;
  std::deque<RequestWaiter*> requests_;       // PRequests
  std::deque<std::vector<uint8_t>> answers_;  // PAnswers
  std::vector<OwedAnswer> owed_;              // answers owed to timed-out requests, oldest first
  uint64_t sequence_ = 0;                     // the last request's place in the order of writing
  int64_t lastWriteMs_ = 0;                   // when the last request went out
  bool resyncing_ = false;                    // an answer could not be placed: requests held back
  int64_t resyncHeardMs_ = 0;                 // the last answer heard while resynchronising
  uint32_t resyncDropped_ = 0;                // answers dropped while resynchronising
  bool overflowLogged_ = false;

  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> readerRounds_{0};
  std::unique_ptr<platform::Event> stopEvent_;  // "StopMultiRead"

  std::thread reader_;
  std::string readerName_;
  std::atomic<bool> threadTerminate_{false};
  std::atomic<bool> finished_{false};
  std::mutex finishedMutex_;
  std::condition_variable finishedChanged_;
};
