// Posted window messages: code, parameters and time travel with the event, from any thread, in
// posting order; an object that is gone gets nothing.
#include "platform/qt/posted_message.h"

#include <gtest/gtest.h>

#include <thread>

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
