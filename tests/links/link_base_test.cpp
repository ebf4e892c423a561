#include "links/link_base.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "devicesim/late_answers.h"
#include "foundation/timeouts.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Eventually;

// A link over a fake device. Requests are recorded; the device's answers are fed to a reader
// thread that delivers them as a transport reader would.
class FakeLink : public TLinkBase {
 public:
  struct Options {
    Rules rules;
    int32_t requestWaitMs = platform::kInfinite;
    bool withReader = true;
    bool stubbornReader = false;  // ignores the stop until Release()
  };

  explicit FakeLink(Options options) : TLinkBase("TFakeLink", 3, 0, options.rules), options_(options) {
    if (options.withReader) StartReader("TFakeReader");
  }
  FakeLink() : FakeLink(Options{}) {}
  ~FakeLink() override {
    gate_.Set();
    Close();
  }

  // Hands a message to the reader; the future tells what became of it.
  std::future<Delivery> FeedAsync(Bytes message) {
    Item item{std::move(message), {}};
    std::future<Delivery> done = item.done.get_future();
    {
      std::lock_guard lock(feedMutex_);
      feed_.push_back(std::move(item));
    }
    feedEvent_.Set();
    return done;
  }
  TLinkBase::Delivery Feed(Bytes message) {
    auto done = FeedAsync(std::move(message));
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return done.get();
  }

  std::vector<Bytes> Written() const {
    std::lock_guard lock(feedMutex_);
    return written_;
  }
  // The device's reaction to a written request (runs on the sending thread, under the link lock).
  std::function<void(const Bytes&)> onWrite;

  void Release() { gate_.Set(); }
  void RequestStop() { StopEvent().Set(); }

  using TLinkBase::DeliverMessage;
  using TLinkBase::Delivery;
  using TLinkBase::Finished;
  using TLinkBase::PauseWithTest;
  using TLinkBase::StopPotok;

 protected:
  int32_t WriteRequest(const uint8_t* request, int32_t length) override {
    Bytes r(request, request + length);
    {
      std::lock_guard lock(feedMutex_);
      written_.push_back(r);
    }
    if (onWrite) onWrite(r);
    return RET_CODE_OK;
  }
  int32_t RequestWaitMs() const override { return options_.requestWaitMs; }
  // What the device sent and the reader has not yet delivered.
  bool InputPending() override {
    pendingLooks_.fetch_add(1);
    std::lock_guard lock(feedMutex_);
    return !feed_.empty() || delivering_;
  }

 public:
  // How often a request whose wait ran out has looked for input not yet delivered.
  int PendingLooks() const { return pendingLooks_.load(); }

 protected:
  int32_t ReaderRun() override {
    if (options_.stubbornReader) gate_.Wait();
    platform::Event* events[] = {&StopEvent(), &feedEvent_};
    while (!ThreadTerminate()) {
      if (platform::WaitAny(events, platform::kInfinite) == 0) break;
      for (;;) {
        Item item;
        {
          std::lock_guard lock(feedMutex_);
          if (feed_.empty()) break;
          item = std::move(feed_.front());
          feed_.pop_front();
          delivering_ = true;
        }
        item.done.set_value(DeliverMessage(item.message.data(), static_cast<int32_t>(item.message.size())));
        std::lock_guard lock(feedMutex_);
        delivering_ = false;
      }
    }
    return RET_CODE_END_POTOK;
  }

 private:
  struct Item {
    Bytes message;
    std::promise<Delivery> done;
  };
  Options options_;
  mutable std::mutex feedMutex_;
  std::deque<Item> feed_;
  bool delivering_ = false;
  std::atomic<int> pendingLooks_{0};
  std::vector<Bytes> written_;
  platform::Event feedEvent_{platform::Event::Mode::Auto};
  platform::Event gate_{platform::Event::Mode::Manual};
};

struct WaitOutcome {
  int32_t code = -999;
  Bytes answer;
};

// WaitAnswer on a thread of its own; returns once the waiter is registered.
std::future<WaitOutcome> WaitOnThread(FakeLink& link, int32_t command, int32_t waitMs = platform::kInfinite,
                                      int32_t capacity = kMaxLinkMessage) {
  const size_t before = link.WaitingCount();
  auto f = std::async(std::launch::async, [&link, command, waitMs, capacity] {
    WaitOutcome out;
    std::array<uint8_t, kMaxLinkMessage> buffer{};
    int32_t length = 0;
    out.code = link.WaitAnswer(command, buffer.data(), capacity, &length, waitMs);
    out.answer.assign(buffer.begin(), buffer.begin() + length);
    return out;
  });
  EXPECT_TRUE(Eventually([&] { return link.WaitingCount() > before; }));
  return f;
}

class LinkBaseTest : public ::testing::Test {
 protected:
  testsupport::ScopedTimeouts timeouts_;
};

TEST_F(LinkBaseTest, WaitersReceiveTheAnswersOfTheirCommands) {
  FakeLink link;
  auto w3 = WaitOnThread(link, 3);
  auto w17 = WaitOnThread(link, 17);
  auto w100 = WaitOnThread(link, 100);
  auto w4 = WaitOnThread(link, 4);

  // Answers arrive in another order than the waits; each finds its waiter by command code.
  EXPECT_EQ(link.Feed({101, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}), FakeLink::Delivery::ToWaiter);
  EXPECT_EQ(link.Feed({4, 2, 0xAA, 0xBB}), FakeLink::Delivery::ToWaiter);
  EXPECT_EQ(link.Feed({17, 9}), FakeLink::Delivery::ToWaiter);
  EXPECT_EQ(link.Feed({3, 1, 0x55}), FakeLink::Delivery::ToWaiter);

  const WaitOutcome r3 = w3.get(), r4 = w4.get(), r17 = w17.get(), r100 = w100.get();
  EXPECT_EQ(r3.code, 0);
  EXPECT_EQ(r3.answer, (Bytes{3, 1, 0x55}));
  EXPECT_EQ(r4.answer, (Bytes{4, 2, 0xAA, 0xBB}));
  EXPECT_EQ(r17.answer, (Bytes{17, 9}));
  EXPECT_EQ(r100.answer[0], 101);  // a wait for 100 takes the speed message
  EXPECT_EQ(link.WaitingCount(), 0u);
  EXPECT_EQ(link.QueuedCount(), 0u);
}

TEST_F(LinkBaseTest, SameCommandWaitersAreServedEarliestFirst) {
  FakeLink link;
  auto first = WaitOnThread(link, 5);
  auto second = WaitOnThread(link, 5);
  link.Feed({5, 0, 1, 0, 0});
  link.Feed({5, 0, 2, 0, 0});
  EXPECT_EQ(first.get().answer[2], 1);
  EXPECT_EQ(second.get().answer[2], 2);
}

TEST_F(LinkBaseTest, SendRequestTimesOutWithEightAndLeavesNoWaiter) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = 50});
  const uint8_t request[] = {3, 0, 0, 0, 2};
  uint8_t answer[64];
  int32_t length = -1;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request, sizeof request, answer, sizeof answer, &length),
            RET_CODE_INPUT_TIMEOUT);
  EXPECT_EQ(link.WaitingCount(), 0u);
  ASSERT_EQ(link.Written().size(), 1u);
  EXPECT_EQ(link.Written()[0], Bytes(request, request + sizeof request));
}

TEST_F(LinkBaseTest, GeneralAnswerReleasesEveryWaiterAtOnceWithBuffersUntouched) {
  FakeLink link;
  std::array<std::array<uint8_t, 16>, 3> buffers;
  std::vector<std::future<int32_t>> waits;
  for (size_t i = 0; i < buffers.size(); ++i) {
    buffers[i].fill(0xAA);
    waits.push_back(std::async(std::launch::async, [&link, &buffers, i] {
      int32_t length = 77;
      const int32_t code = link.WaitAnswer(int32_t(3 + i), buffers[i].data(), 16, &length);
      EXPECT_EQ(length, 77);
      return code;
    }));
    ASSERT_TRUE(Eventually([&] { return link.WaitingCount() == i + 1; }));
  }
  EXPECT_EQ(link.GeneralAnswer(RET_CODE_DECODER_OFF), 0);
  for (auto& w : waits) EXPECT_EQ(w.get(), RET_CODE_DECODER_OFF);
  for (const auto& b : buffers) {
    for (uint8_t v : b) EXPECT_EQ(v, 0xAA);
  }
  EXPECT_EQ(link.WaitingCount(), 0u);
}

TEST_F(LinkBaseTest, AnswerLargerThanTheBufferGivesFourAndIsDropped) {
  const Bytes big(40, 17);
  for (const bool queuedFirst : {false, true}) {
    SCOPED_TRACE(queuedFirst ? "taken from PAnswers" : "delivered to a waiter");
    FakeLink link;
    std::array<uint8_t, 32> storage;
    storage.fill(0xEE);
    uint8_t* buffer = storage.data() + 8;  // 8 guard bytes either side of a 16-byte buffer
    int32_t length = -1;
    int32_t code;
    if (queuedFirst) {
      ASSERT_EQ(link.Feed(big), FakeLink::Delivery::Queued);
      code = link.WaitAnswer(17, buffer, 16, &length, 1000);
    } else {
      auto f =
          std::async(std::launch::async, [&] { return link.WaitAnswer(17, buffer, 16, &length, 10000); });
      ASSERT_TRUE(Eventually([&] { return link.WaitingCount() == 1; }));
      link.Feed(big);
      code = f.get();
    }
    EXPECT_EQ(code, RET_CODE_DATA_DISTORSION);
    EXPECT_EQ(length, 0);
    for (uint8_t v : storage) EXPECT_EQ(v, 0xEE);
    EXPECT_EQ(link.QueuedCount(), 0u);
    EXPECT_EQ(link.WaitingCount(), 0u);
  }
}

TEST_F(LinkBaseTest, StreamMessagesMatchWaitsForOneHundred) {
  struct Case {
    const char* name;
    bool match107;
    uint8_t queued;
    int32_t waited;
    bool found;
  };
  const Case cases[] = {
      {"100 takes a queued 103", true, 103, 100, true},
      {"100 takes a queued 107", true, 107, 100, true},
      {"100 takes no 107 on Ethernet and CAN", false, 107, 100, false},
      {"101 does not take a queued 100", true, 100, 101, false},
      {"102 takes 102", true, 102, 102, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link(FakeLink::Options{.rules = {.match107 = c.match107}});
    ASSERT_EQ(link.Feed({c.queued, 1, 0, 9}), FakeLink::Delivery::Queued);
    uint8_t buffer[16];
    int32_t length = 0;
    const int32_t code = link.WaitAnswer(c.waited, buffer, sizeof buffer, &length, 30);
    if (c.found) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(buffer[0], c.queued);
      EXPECT_EQ(link.QueuedCount(), 0u);
    } else {
      EXPECT_EQ(code, RET_CODE_INPUT_TIMEOUT);
      EXPECT_EQ(link.QueuedCount(), 1u);  // still there for its own wait
    }
    EXPECT_EQ(link.WaitingCount(), 0u);
  }
}

TEST_F(LinkBaseTest, StreamMessageGoesToAWaitingHundredNotToTheQueue) {
  FakeLink link;
  auto w = WaitOnThread(link, 100);
  EXPECT_EQ(link.Feed({102, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}), FakeLink::Delivery::ToWaiter);
  EXPECT_EQ(w.get().answer[0], 102);
  EXPECT_EQ(link.QueuedCount(), 0u);
}

// A device error answer completes with 128 whatever its error byte (an exception code 1 must not
// read as "decoder off", 3 as an I/O error, 4 as distortion), to a waiter and from PAnswers alike;
// the answer is delivered with it and ErrorByteOf reads the device's code from it.
TEST_F(LinkBaseTest, ErrorAnswers) {
  using EB = TLinkBase::ErrorByte;
  struct Case {
    const char* name;
    EB errorByte;
    Bytes message;
    bool queuedFirst;
    int32_t expected;
    int32_t errorByteOf;
  };
  const Case cases[] = {
      {"signed error byte to a waiter", EB::SignedAt1, {0x83, 0xFE}, false, RET_CODE_ANSWER_ERROR, -2},
      {"error byte 1 to a waiter", EB::SignedAt1, {0x83, 0x01}, false, RET_CODE_ANSWER_ERROR, 1},
      {"error byte 3 to a waiter", EB::SignedAt1, {0x83, 0x03}, false, RET_CODE_ANSWER_ERROR, 3},
      {"error byte 44 to a waiter", EB::SignedAt1, {0x83, 44}, false, RET_CODE_ANSWER_ERROR, 44},
      {"error byte 0 to a waiter", EB::SignedAt1, {0x83, 0x00}, false, RET_CODE_ANSWER_ERROR, 0},
      {"error answer from PAnswers", EB::SignedAt1, {0x83, 0xFE}, true, RET_CODE_ANSWER_ERROR, -2},
      {"unsigned error byte 3 on the Ethernet stream",
       EB::UnsignedAt3,
       {0x83, 0, 0, 0xFE},
       false,
       RET_CODE_ANSWER_ERROR,
       254},
      {"error answer without its error byte", EB::SignedAt1, {0x83}, false, RET_CODE_DATA_DISTORSION, 0},
      {"error answer without its error byte from PAnswers",
       EB::SignedAt1,
       {0x83},
       true,
       RET_CODE_DATA_DISTORSION,
       0},
      {"Ethernet stream message too short for its error byte",
       EB::UnsignedAt3,
       {0x83, 0, 0},
       false,
       RET_CODE_DATA_DISTORSION,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link(FakeLink::Options{.rules = {.errorByte = c.errorByte}});
    Bytes delivered;
    if (c.queuedFirst) {
      link.Feed(c.message);
      uint8_t buffer[16];
      int32_t length = 0;
      EXPECT_EQ(link.WaitAnswer(3, buffer, sizeof buffer, &length, 1000), c.expected);
      EXPECT_EQ(length, int32_t(c.message.size()));
      delivered.assign(buffer, buffer + length);
    } else {
      auto w = WaitOnThread(link, 3);
      link.Feed(c.message);
      const auto got = w.get();
      EXPECT_EQ(got.code, c.expected);
      delivered = got.answer;
    }
    EXPECT_EQ(delivered, c.message);
    EXPECT_EQ(link.ErrorByteOf(delivered.data(), static_cast<int32_t>(delivered.size())), c.errorByteOf);
  }
  // A message without the error bit has no error byte.
  FakeLink link;
  const uint8_t plain[] = {3, 2, 0, 1};
  EXPECT_EQ(link.ErrorByteOf(plain, sizeof plain), 0);
}

TEST_F(LinkBaseTest, SendRequestReturns128ForAnErrorAnswerWithTheAnswer) {
  FakeLink link;
  link.onWrite = [&link](const Bytes& r) { link.FeedAsync({uint8_t(r[0] | 0x80), 0x01}); };
  const uint8_t request[] = {6, 0, 1, 0, 0};
  uint8_t answer[16];
  int32_t length = 0;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request, sizeof request, answer, sizeof answer, &length),
            RET_CODE_ANSWER_ERROR);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(answer[0], 0x86);
  EXPECT_EQ(link.ErrorByteOf(answer, length), 1);
  // The link goes on: the next request is answered.
  link.onWrite = [&link](const Bytes& r) { link.FeedAsync({r[0], 0, 1, 0, 0}); };
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request, sizeof request, answer, sizeof answer, &length),
            RET_CODE_OK);
  EXPECT_EQ(length, 5);
}

TEST_F(LinkBaseTest, RequestAfterCloseGivesFortyFourAndWritesNothing) {
  FakeLink link;
  EXPECT_EQ(link.Close(), 0);
  EXPECT_TRUE(link.Finished());
  const uint8_t request[] = {3, 0, 0, 0, 1};
  uint8_t answer[16];
  int32_t length = 0;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request, sizeof request, answer, sizeof answer, &length),
            RET_CODE_END_POTOK);
  EXPECT_EQ(link.WaitAnswer(100, answer, sizeof answer, &length, platform::kInfinite), RET_CODE_END_POTOK);
  EXPECT_TRUE(link.Written().empty());
}

TEST_F(LinkBaseTest, CloseWakesAWaitWithoutLimitWithFortyFour) {
  FakeLink link;
  auto w = WaitOnThread(link, 100, platform::kInfinite);
  EXPECT_EQ(link.Close(), 0);
  EXPECT_EQ(w.get().code, RET_CODE_END_POTOK);
}

TEST_F(LinkBaseTest, AnswerArrivingBeforeTheCallerWaitsIsFound) {
  // The device answers while the request is still being written.
  FakeLink link;
  link.onWrite = [&link](const Bytes& r) {
    const Bytes answer{r[0], 2, 0x12, 0x34};
    EXPECT_EQ(link.DeliverMessage(answer.data(), int32_t(answer.size())), FakeLink::Delivery::ToWaiter);
  };
  const uint8_t request[] = {4, 0, 0, 0, 1};
  uint8_t answer[16];
  int32_t length = 0;
  EXPECT_EQ(link.SendRequestAndWaitAnswer(request, sizeof request, answer, sizeof answer, &length), 0);
  EXPECT_EQ(Bytes(answer, answer + length), (Bytes{4, 2, 0x12, 0x34}));

  // With a plain WaitAnswer the early message waits in PAnswers.
  link.Feed({66, 1, 2});
  EXPECT_EQ(link.WaitAnswer(66, answer, sizeof answer, &length, 0), 0);
  EXPECT_EQ(length, 3);
}

// The device answers the request with the given sequence number after the request itself. Request n
// is a coil write {5, 0, n, 0, 0}, answered with its echo.
struct LateDevice {
  explicit LateDevice(FakeLink& l) : link(l) {
    link.onWrite = [this](const Bytes&) {
      const int n = ++count;
      for (int answered : answerOn[n]) pending.push_back(link.FeedAsync(Echo(answered)));
    };
  }
  static Bytes Echo(int n) { return {5, 0, uint8_t(n), 0, 0}; }
  FakeLink& link;
  int count = 0;
  std::map<int, std::vector<int>> answerOn;  // request number -> answers (by request number) sent then
  std::vector<std::future<FakeLink::Delivery>> pending;
};

int32_t Request(FakeLink& link, const Bytes& request, Bytes* answerOut) {
  uint8_t answer[32];
  int32_t length = 0;
  const int32_t code = link.SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                                     answer, sizeof answer, &length);
  answerOut->assign(answer, answer + length);
  return code;
}

int32_t Request(FakeLink& link, int n, Bytes* answerOut) {
  return Request(link, LateDevice::Echo(n), answerOut);
}

// The answer came in time, but the reader thread has not run since (a busy machine): the request
// whose wait runs out takes it all the same once the reader delivers it, rather than counting as
// unanswered and leaving its answer to arrive late.
TEST_F(LinkBaseTest, AnAnswerThatCameInTimeIsTakenThoughTheReaderRunsLate) {
  FakeLink link(FakeLink::Options{
      .rules = {}, .requestWaitMs = 50, .withReader = true, .stubbornReader = true});  // held at its start
  link.onWrite = [&link](const Bytes& r) { link.FeedAsync({r[0], 2, 0, 35}); };
  auto request = std::async(std::launch::async, [&link] {
    Bytes answer;
    const int32_t code = Request(link, Bytes{4, 17, 0, 1, 0}, &answer);
    return std::make_pair(code, answer);
  });
  // The wait has run out and the request looks at what has arrived; only then the reader runs.
  ASSERT_TRUE(Eventually([&] { return link.PendingLooks() > 0; }));
  link.Release();
  const auto [code, answer] = request.get();
  EXPECT_EQ(code, RET_CODE_OK);
  EXPECT_EQ(answer, (Bytes{4, 2, 0, 35}));
}

TEST_F(LinkBaseTest, LateAnswerQueuedBeforeTheNextRequestIsNotHandedToIt) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = 100});
  LateDevice device(link);
  device.answerOn[2] = {2};
  Bytes answer;
  EXPECT_EQ(Request(link, 1, &answer), RET_CODE_INPUT_TIMEOUT);
  // The first request's answer, late: it answers the request still owed one, and goes.
  EXPECT_EQ(link.Feed(LateDevice::Echo(1)), FakeLink::Delivery::Dropped);
  // An answer nobody is owed waits in the queue, and goes when a request of its command is sent.
  EXPECT_EQ(link.Feed(LateDevice::Echo(7)), FakeLink::Delivery::Queued);

  EXPECT_EQ(Request(link, 2, &answer), 0);
  EXPECT_EQ(answer, LateDevice::Echo(2));
  EXPECT_EQ(link.QueuedCount(), 0u);
}

TEST_F(LinkBaseTest, LateAnswerArrivingAfterTheNextRequestIsDropped) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = 100});
  LateDevice device(link);
  device.answerOn[2] = {1, 2};  // the first answer comes only after the second request went out
  Bytes answer;
  EXPECT_EQ(Request(link, 1, &answer), RET_CODE_INPUT_TIMEOUT);
  const int32_t code = Request(link, 2, &answer);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(answer, LateDevice::Echo(2));
  ASSERT_EQ(device.pending.size(), 2u);
  EXPECT_EQ(device.pending[0].get(), FakeLink::Delivery::Dropped);
  EXPECT_EQ(device.pending[1].get(), FakeLink::Delivery::ToWaiter);
}

TEST_F(LinkBaseTest, LostAnswerDoesNotMakeEveryLaterRequestFail) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = 100});
  LateDevice device(link);
  for (int n = 2; n <= 5; ++n) device.answerOn[n] = {n};  // the first answer is lost for good
  Bytes answer;
  EXPECT_EQ(Request(link, 1, &answer), RET_CODE_INPUT_TIMEOUT);
  for (int n = 2; n <= 5; ++n) {
    EXPECT_EQ(Request(link, n, &answer), 0);
    EXPECT_EQ(answer, LateDevice::Echo(n));
  }
}

// A device that ignored a request (a silence) and then answers again: its next answers are matched
// to the requests they answer by what they show of them and by the order of the requests, so a
// genuine answer is not dropped for the late answer of the ignored request; a late answer that
// does come is still dropped where the answer tells it apart. (Every answer of the command within
// two seconds of a time-out was once dropped as late, so a device that had ignored one request
// lost the answer to its next one as well.)
TEST_F(LinkBaseTest, AnswersAfterAnIgnoredRequestAreMatchedToTheirRequests) {
  timeouts_->lateAnswerWindowMs = 20;    // the quiet a resynchronisation waits for
  const Bytes version{4, 27, 0, 1, 0};   // one input register
  const Bytes state{4, 15, 0, 1, 0};     // another one
  const Bytes exponents{4, 6, 0, 6, 0};  // six of them
  const Bytes clock{3, 3, 0, 2, 0};      // two holding registers
  const Bytes coil2{5, 2, 0, 0, 0};      // coil writes, answered with their echo
  const Bytes coil5{5, 5, 0, 0, 0xFF};
  const Bytes clockAt1{16, 3, 0, 2, 0, 4, 1, 0, 0, 0};  // the clock set, twice over
  const Bytes clockAt2{16, 3, 0, 2, 0, 4, 2, 0, 0, 0};
  const Bytes clockEcho{16, 3, 0, 2, 0};
  const Bytes id{17};
  const Bytes versionAnswer{4, 2, 0, 35};
  const Bytes stateAnswer{4, 2, 0, 5};
  const Bytes exponentsAnswer{4, 12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
  const Bytes clockAnswer{3, 4, 1, 2, 3, 4};
  const Bytes id1{17, 1, 1, 1};
  const Bytes id2{17, 2, 2, 2};
  const Bytes id3{17, 3, 3, 3};
  struct Step {
    Bytes request;
    std::vector<Bytes> device;  // what the device sends once the request is written
    int32_t code;
    Bytes answer;
    std::vector<FakeLink::Delivery> delivered;  // of what the device sent
  };
  using D = FakeLink::Delivery;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"ignored, then a read of another count",
       {{version, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {exponents, {exponentsAnswer}, 0, exponentsAnswer, {D::ToWaiter}}}},
      {"ignored, then another command: the device has passed the ignored request",
       {{version, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {clock, {clockAnswer}, 0, clockAnswer, {D::ToWaiter}},
        {version, {versionAnswer}, 0, versionAnswer, {D::ToWaiter}}}},
      {"a late answer that fits the ignored read alone is dropped",
       {{version, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {exponents, {versionAnswer, exponentsAnswer}, 0, exponentsAnswer, {D::Dropped, D::ToWaiter}}}},
      {"a late answer to another command goes by, then the answer comes",
       {{clock, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {version, {clockAnswer, versionAnswer}, 0, versionAnswer, {D::Dropped, D::ToWaiter}}}},
      {"coil writes told apart by their echo",
       {{coil2, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {coil5, {coil2, coil5}, 0, coil5, {D::Dropped, D::ToWaiter}}}},
      {"ignored, then the same request: its answer is taken",
       {{id, {}, RET_CODE_INPUT_TIMEOUT, {}, {}}, {id, {id2}, 0, id2, {D::ToWaiter}}}},
      {"the same request again with the late answer first: either answers it, the other is dropped",
       {{id, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {id, {id1, id2}, 0, id1, {D::ToWaiter, D::Dropped}},
        {id, {id3}, 0, id3, {D::ToWaiter}}}},
      {"writes of the same registers with other values: the echo answers either",
       {{clockAt1, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {clockAt2, {clockEcho, clockEcho}, 0, clockEcho, {D::ToWaiter, D::Dropped}},
        {clockAt2, {clockEcho}, 0, clockEcho, {D::ToWaiter}}}},
      {"two reads alike in all the answer shows: nothing tells which, the link resynchronises",
       {{version, {}, RET_CODE_INPUT_TIMEOUT, {}, {}},
        {state, {stateAnswer}, RET_CODE_INPUT_TIMEOUT, {}, {D::Dropped}},
        {state, {stateAnswer}, 0, stateAnswer, {D::ToWaiter}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = 100});
    std::vector<std::future<FakeLink::Delivery>> sent;
    const std::vector<Bytes>* toSend = nullptr;
    link.onWrite = [&](const Bytes&) {
      for (const Bytes& m : *toSend) sent.push_back(link.FeedAsync(m));
    };
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      toSend = &step.device;
      sent.clear();
      Bytes answer;
      EXPECT_EQ(Request(link, step.request, &answer), step.code);
      if (step.code == 0) {
        EXPECT_EQ(answer, step.answer);
      }
      ASSERT_EQ(sent.size(), step.delivered.size());
      for (size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(sent[k].get(), step.delivered[k]) << "message " << k;
    }
    EXPECT_EQ(link.QueuedCount(), 0u);
  }
}

// A device that answers late for a spell (devicesim::LateAnswers): one, two or five answers are
// held past their requests' time-out, each arriving while the next request waits, some of them
// refusals; then the device answers promptly again. The requests are those of a bring-up: reads
// whose answers look alike and unalike, writes answered with their echo, the identification. Every
// answer carries the number of the request it answers. An answer is taken only by its own request
// (or by the same question asked again), never one behind; the device's own answers come back from
// the second request after the spell on; a request that cannot be told is failed, not guessed.
TEST_F(LinkBaseTest, LateAnswersWhileTheNextRequestWaitsAreTakenByTheirOwnRequests) {
  timeouts_->lateAnswerWindowMs = 100;
  constexpr int32_t kWaitMs = 100;
  const std::vector<Bytes> script{
      {4, 17, 0, 1, 0},  // the firmware version: one input register
      {4, 5, 0, 1, 0},   // the state: one input register too, an answer alike
      {4, 0, 0, 6, 0},   // the exponents: six
      {3, 0, 0, 3, 0},   // holding registers
      {5, 1, 0, 0, 0xFF},
      {16, 3, 0, 2, 0, 4, 0, 0, 0, 0},  // the clock, its value the request's number (below)
      {17},
  };
  // The request numbered n and the device's answer to it (its number in its last byte).
  const auto requestOf = [&](int n) {
    Bytes r = script[static_cast<size_t>(n - 1) % script.size()];
    if (r[0] == 16) r[6] = static_cast<uint8_t>(n);
    return r;
  };
  const auto answerOf = [](const Bytes& r, int n) {
    switch (r[0]) {
      case 3:
      case 4: {
        Bytes a{r[0], static_cast<uint8_t>(2 * r[3])};
        a.resize(2 + 2 * r[3], 0);
        a.back() = static_cast<uint8_t>(n);
        return a;
      }
      case 5:
        return r;
      case 16:
        return Bytes(r.begin(), r.begin() + 5);
      default:
        return Bytes{r[0], 3, static_cast<uint8_t>(n), static_cast<uint8_t>(n), static_cast<uint8_t>(n)};
    }
  };
  struct Case {
    int late;
    std::set<int> refused;
  };
  const Case cases[] = {{1, {}}, {1, {1}}, {2, {}}, {2, {2}}, {5, {}}, {5, {2, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("late " + std::to_string(c.late) + ", refused " + ::testing::PrintToString(c.refused));
    FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = kWaitMs});
    devicesim::LateAnswers late;
    late.Hold({.count = c.late, .holdMs = kWaitMs * 3 / 2, .refused = c.refused});
    int written = 0;
    link.onWrite = [&](const Bytes& r) {
      ++written;
      late.RequestArrived();
      late.Answer(answerOf(r, written), [&link](const Bytes& a) { link.FeedAsync(a); });
    };
    const int requests = c.late + 2 * static_cast<int>(script.size());
    for (int n = 1; n <= requests; ++n) {
      SCOPED_TRACE("request " + std::to_string(n));
      const Bytes request = requestOf(n);
      Bytes answer;
      const int32_t code = Request(link, request, &answer);
      // Whose answer it is: the request numbered by its last byte, else (an echo) this one.
      const bool numbered = request[0] == 3 || request[0] == 4 || request[0] == 17;
      const int whose = numbered && !answer.empty() ? answer.back() : n;
      if (code == RET_CODE_OK) {
        EXPECT_EQ(answer, answerOf(request, whose));
        EXPECT_TRUE(whose == n || (whose < n && requestOf(whose) == request))
            << "the answer of request " << whose << " taken for request " << n;
      } else if (code == RET_CODE_ANSWER_ERROR) {
        EXPECT_EQ(answer, (Bytes{static_cast<uint8_t>(request[0] | 0x80), 6}));
        EXPECT_LE(n, c.late + 1) << "a refusal after the spell";
      } else {
        EXPECT_EQ(code, RET_CODE_INPUT_TIMEOUT);
      }
      // From the second request after the spell on, every request gets its own answer.
      if (n >= c.late + 2) {
        EXPECT_EQ(code, RET_CODE_OK);
        EXPECT_EQ(whose, n);
      }
    }
    EXPECT_EQ(late.SentLate(), static_cast<uint64_t>(c.late));
    EXPECT_EQ(link.QueuedCount(), 0u);
  }
}

TEST_F(LinkBaseTest, ClearOperations) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = platform::kInfinite, .withReader = false});
  const Bytes m{103, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  link.DeliverMessage(m.data(), int32_t(m.size()));
  link.DeliverMessage(m.data(), int32_t(m.size()));
  EXPECT_EQ(link.ClearAnswers(), 0);
  EXPECT_EQ(link.QueuedCount(), 0u);

  // A waiter still present when the lists are cleared is released, not left waiting for ever.
  link.DeliverMessage(m.data(), int32_t(m.size()));
  auto w = WaitOnThread(link, 3, platform::kInfinite);
  EXPECT_EQ(link.ClearRequestsAndAnswers(), 0);
  EXPECT_EQ(w.get().code, RET_CODE_END_POTOK);
  EXPECT_EQ(link.QueuedCount(), 0u);
  EXPECT_EQ(link.WaitingCount(), 0u);
}

TEST_F(LinkBaseTest, DeliveryRefusesEmptyAndOverlongMessages) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = platform::kInfinite, .withReader = false});
  const Bytes longest(kMaxLinkMessage, 100);
  const Bytes tooLong(kMaxLinkMessage + 1, 100);
  EXPECT_EQ(link.DeliverMessage(nullptr, 0), FakeLink::Delivery::Dropped);
  EXPECT_EQ(link.DeliverMessage(longest.data(), 0), FakeLink::Delivery::Dropped);
  EXPECT_EQ(link.DeliverMessage(tooLong.data(), int32_t(tooLong.size())), FakeLink::Delivery::Dropped);
  EXPECT_EQ(link.DeliverMessage(longest.data(), int32_t(longest.size())), FakeLink::Delivery::Queued);
  EXPECT_EQ(link.QueuedCount(), 1u);
}

TEST_F(LinkBaseTest, QueueOfUnclaimedMessagesIsBounded) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = platform::kInfinite, .withReader = false});
  for (size_t i = 0; i < kMaxQueuedAnswers + 10; ++i) {
    const Bytes m{107, 2, 0, uint8_t(i), uint8_t(i >> 8)};
    link.DeliverMessage(m.data(), int32_t(m.size()));
  }
  EXPECT_EQ(link.QueuedCount(), kMaxQueuedAnswers);
  uint8_t buffer[8];
  int32_t length = 0;
  ASSERT_EQ(link.WaitAnswer(107, buffer, sizeof buffer, &length, 0), 0);
  EXPECT_EQ(buffer[3] | (buffer[4] << 8), 10);  // the oldest ten went
}

TEST_F(LinkBaseTest, StopPotokReportsAReaderThatDoesNotEndAndCloseStillJoinsIt) {
  timeouts_->threadStopRounds = 3;
  timeouts_->threadStopRoundMs = 10;
  FakeLink link(FakeLink::Options{
      .rules = {}, .requestWaitMs = platform::kInfinite, .withReader = true, .stubbornReader = true});
  EXPECT_EQ(link.StopPotok(), 1);
  EXPECT_FALSE(link.Finished());
  link.Release();
  link.Close();
  EXPECT_TRUE(link.Finished());
}

TEST_F(LinkBaseTest, PauseWithTestEndsEarlyOnTheStopEvent) {
  FakeLink link(FakeLink::Options{.rules = {}, .requestWaitMs = platform::kInfinite, .withReader = false});
  EXPECT_TRUE(link.PauseWithTest(10));
  link.RequestStop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.PauseWithTest(60000));
  EXPECT_FALSE(link.PauseWithTest(60000));  // the stop stays set for every later wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// ---- Message lengths ----

TEST(CalculateAnswerLength, Table) {
  using K = LinkKind;
  const AnswerLengthRules serial{.dataBlockLength = 30};
  const AnswerLengthRules mbap{.modbusHeader = 7};
  const Bytes h7(7, 0);
  auto tcp = [&h7](Bytes tail) {
    Bytes b = h7;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  constexpr int32_t kMore = kAnswerNeedsMoreBytes;
  struct Case {
    K kind;
    Bytes bytes;
    AnswerLengthRules rules;
    int32_t expected;
  };
  const Case cases[] = {
      // RS-232 (two CRC bytes included)
      {K::Rs232, {0x83, 1}, serial, 4},
      {K::Rs232, {0x95, 1}, serial, 4},
      {K::Rs232, {0xC1, 0}, serial, 0},  // 65 has no short error answer here
      {K::Rs232, {3, 10}, serial, 14},
      {K::Rs232, {4, 0}, serial, 4},
      {K::Rs232, {5}, serial, 7},
      {K::Rs232, {16}, serial, 7},
      {K::Rs232, {17}, serial, 63},
      {K::Rs232, {20, 10}, serial, 13},
      {K::Rs232, {21, 4}, serial, 7},
      {K::Rs232, {65}, serial, 0},
      {K::Rs232, {100, 30, 0}, serial, 35},
      {K::Rs232, {0xE4, 30, 0}, serial, 35},  // the error bit plays no part on 100..103
      {K::Rs232, {100, 31, 0}, serial, 0},
      {K::Rs232, {101, 8, 0}, serial, 13},
      {K::Rs232, {101, 12, 0}, serial, 17},
      {K::Rs232, {101, 9, 0}, serial, 0},
      {K::Rs232, {102, 8, 0}, serial, 13},
      {K::Rs232, {102, 12, 0}, serial, 0},
      {K::Rs232, {103, 7, 0}, serial, 0},
      {K::Rs232, {103, 8, 0}, serial, 13},
      {K::Rs232, {103, 26, 0}, serial, 31},
      {K::Rs232, {103, 27, 0}, serial, 0},
      {K::Rs232, {107, 0x10, 0x01}, serial, 0x110 + 5},
      {K::Rs232, {50, 1, 2}, serial, 0},
      {K::Rs232, {}, serial, kMore},
      {K::Rs232, {3}, serial, kMore},
      {K::Rs232, {100, 30}, serial, kMore},
      // virtual COM
      {K::VirtualCom, {0x83, 1}, serial, 2},
      {K::VirtualCom, {3, 10}, serial, 12},
      {K::VirtualCom, {6}, serial, 5},
      {K::VirtualCom, {17, 1, 2, 3}, serial, 4},  // every byte now buffered
      {K::VirtualCom, {20, 10}, serial, 11},
      {K::VirtualCom, {21, 10}, serial, 11},
      {K::VirtualCom, {65}, serial, 0},
      {K::VirtualCom, {100, 30, 0}, serial, 33},
      {K::VirtualCom, {100, 29, 0}, serial, 0},
      {K::VirtualCom, {101, 12, 0}, serial, 15},
      {K::VirtualCom, {102, 8, 0}, serial, 11},
      {K::VirtualCom, {103, 27, 0}, serial, 0},
      {K::VirtualCom, {107, 5, 0}, serial, 8},
      {K::VirtualCom, {9}, serial, 0},
      // USB (whole block = every byte given)
      {K::Usb, {0x83, 1}, {}, 2},
      {K::Usb, {0xC1, 1}, {}, 2},
      {K::Usb, {65, 0, 0}, {}, 1},
      {K::Usb, {3, 4}, {}, 6},
      {K::Usb, {5}, {}, 5},
      {K::Usb, {17, 1, 2, 3, 4, 5}, {}, 6},
      {K::Usb, {20, 9, 9, 9, 9}, {}, 5},
      {K::Usb, {21, 9, 9}, {}, 3},
      {K::Usb, {100, 0x0C, 0x06}, {}, 0x060C + 3},
      {K::Usb, {101, 9, 0}, {}, 12},
      {K::Usb, {66, 1, 2}, {}, 0},
      // Ethernet request socket, own framing (h = 0)
      {K::EthernetRequest, {0x83, 1}, {}, 2},
      {K::EthernetRequest, {0xB2, 1}, {}, 2},  // any command with the error bit
      {K::EthernetRequest, {3, 200}, {}, 202},
      {K::EthernetRequest, {16}, {}, 5},
      {K::EthernetRequest, {17}, {}, 61},
      {K::EthernetRequest, {20, 10}, {}, 12},
      {K::EthernetRequest, {21, 9, 6, 0, 1, 0x10, 0x00}, {}, 18},
      {K::EthernetRequest, {21, 9, 6, 0, 1, 0x10}, {}, kMore},
      {K::EthernetRequest, {65}, {}, 0},
      {K::EthernetRequest, {100, 3, 0}, {}, 0},
      // Ethernet request socket, MODBUS TCP (h = 7): positions count from the function code
      {K::EthernetRequest, tcp({3, 200}), mbap, 209},
      {K::EthernetRequest, tcp({0x83, 2}), mbap, 9},
      {K::EthernetRequest, tcp({6}), mbap, 12},
      {K::EthernetRequest, tcp({21, 9, 6, 0, 1, 0x10, 0x00}), mbap, 25},
      {K::EthernetRequest, tcp({65}), mbap, 7},
      {K::EthernetRequest, h7, mbap, kMore},
      {K::EthernetRequest, tcp({3}), mbap, kMore},
      // Ethernet stream socket
      {K::EthernetStream, {100, 0x0C, 0x06}, {}, 0x060C + 3},
      {K::EthernetStream, {102, 8, 0}, {}, 11},
      {K::EthernetStream, {102, 8}, {}, kMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "kind " << int(c.kind) << " bytes " << ::testing::PrintToString(c.bytes));
    EXPECT_EQ(CalculateAnswerLength(c.kind, c.bytes, c.rules), c.expected);
  }
}

}  // namespace
