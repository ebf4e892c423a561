// Posted window messages: code, parameters and time travel with the event, from any thread, in
// posting order; an object that is gone gets nothing.
#include "platform/qt/posted_message.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/channels/channel_test_support.h"

namespace {

using channeltest::DeliverPosted;
using channeltest::HostWindow;

TEST(PostedMessageTest, MessagesPostedFromAWorkerArriveInOrderWithTheirValues) {
  HostWindow receiver;
  std::thread worker([&] {
    for (uint32_t i = 0; i < 50; ++i)
      EXPECT_TRUE(
          platform::PostMessage(&receiver, platform::kWmUser + 17, i, -static_cast<intptr_t>(i), i * 0.5));
  });
  worker.join();
  EXPECT_TRUE(receiver.messages.empty()) << "nothing is handled before the GUI thread runs its queue";
  DeliverPosted();
  ASSERT_EQ(receiver.messages.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(receiver.messages[i].code, 1041u);
    EXPECT_EQ(receiver.messages[i].wParam, i);
    EXPECT_EQ(receiver.messages[i].lParam, -static_cast<intptr_t>(i));
  }
}

// Calls posted from a worker while the GUI thread runs them as they come: a call may run, and
// Qt drop its reference on the GUI thread, before the worker's own reference goes; the call is
// then destroyed on the worker. Each call's state and its disposal are ordered after its run (a
// build with the thread checker reports a race here otherwise).
TEST(PostedMessageTest, CallsRunWhileTheirSenderStillPostsAreOrderedBeforeTheirDisposal) {
  constexpr int kCalls = 3000;
  HostWindow receiver;
  std::atomic<int> ran{0}, right{0};
  std::thread worker([&] {
    for (int i = 0; i < kCalls; ++i) {
      auto payload = std::make_shared<std::vector<int>>(8, i);  // read on the GUI thread, freed by either
      EXPECT_TRUE(platform::PostCall(&receiver, [payload, i, &ran, &right] {
        if (payload->back() == i) ++right;
        ++ran;
      }));
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ran.load() < kCalls && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
  worker.join();
  EXPECT_EQ(ran.load(), kCalls);
  EXPECT_EQ(right.load(), kCalls);
}

TEST(PostedMessageTest, TimeTravelsInTheEvent) {
  platform::PostedMessage m(1044, 3, 0, 12.25);
  EXPECT_EQ(m.type(), platform::PostedMessage::Type());
  EXPECT_EQ(platform::PostedMessage::From(&m), &m);
  EXPECT_EQ(m.time(), 12.25);
  QEvent other(QEvent::User);
  EXPECT_EQ(platform::PostedMessage::From(&other), nullptr);
  EXPECT_EQ(platform::PostedMessage::From(nullptr), nullptr);
}

TEST(PostedMessageTest, NullOrDestroyedReceiverGetsNothing) {
  EXPECT_FALSE(platform::PostMessage(nullptr, 1041));
  auto* receiver = new HostWindow;
  platform::PostMessage(receiver, 1041);
  delete receiver;  // its queued message goes with it
  DeliverPosted();
}

}  // namespace
