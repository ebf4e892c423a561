/*
 * Checks the text form of protocol lines, the call log and action states that the fake host keeps
 * behind IMainHost, and three of the default colours.
 */
#include "channels/recording/host.h"

#include <gtest/gtest.h>

#include "tests/support/fake_host.h"

namespace {

TEST(Host, ProtocolLineForms) {
  // Channel 0 leaves out the channel part, and each time field is padded to two digits.
  EXPECT_EQ(FormatProtocolLine(9, 5, 7, 3, "Декодер подключен"), "09:05:07 Канал-3. Декодер подключен");
  EXPECT_EQ(FormatProtocolLine(23, 59, 0, 0, "Начало измерений"), "23:59:00 Начало измерений");
}

TEST(Host, FakeHostRecordsCalls) {
  testsupport::FakeMainHost fake;
  IMainHost& host = fake;  // as a window reaches the host it was handed
  host.AddProtocolLine(2, "text", clRed);
  host.StartZapis(1);
  host.SetActionEnabled(HostAction::StopZapis, false);
  EXPECT_FALSE(host.ActionEnabled(HostAction::StopZapis));
  EXPECT_TRUE(host.ActionEnabled(HostAction::StartZapis));
  // SetActionEnabled changes what ActionEnabled answers but leaves no entry in this log, which
  // keeps the calls in order.
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"AddProtocolLine", "StartZapis 1"}));
  ASSERT_EQ(fake.ProtocolLines().size(), 1u);
  EXPECT_EQ(fake.ProtocolLines()[0].colour, clRed);
  EXPECT_EQ(host.ChannelWindow(0), nullptr);
  EXPECT_EQ(host.ChannelWindow(9), nullptr);
}

TEST(Host, DefaultComponentColours) {
  EXPECT_EQ(kDefaultComponentColors[0], 0x000000C6u);
  EXPECT_EQ(kDefaultComponentColors[3], 0x00FF0000u);
  EXPECT_EQ(kDefaultComponentColors[7], 0x00FF00FFu);
}

}  // namespace
