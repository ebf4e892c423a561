#include "channels/recording/host.h"

#include <gtest/gtest.h>

#include "tests/support/fake_host.h"

namespace {

TEST(Host, ProtocolLineForms) {
  EXPECT_EQ(FormatProtocolLine(9, 5, 7, 3, "Декодер подключен"), "09:05:07 Канал-3. Декодер подключен");
  EXPECT_EQ(FormatProtocolLine(23, 59, 0, 0, "Начало измерений"), "23:59:00 Начало измерений");
}

TEST(Host, FakeHostInstallsItselfAndRecordsCalls) {
  EXPECT_EQ(MainHost(), nullptr);
  {
    testsupport::FakeMainHost host;
    ASSERT_EQ(MainHost(), &host);
    MainHost()->AddProtocolLine(2, "text", clRed);
    MainHost()->StartZapis(1);
    MainHost()->SetActionEnabled(HostAction::StopZapis, false);
    EXPECT_FALSE(MainHost()->ActionEnabled(HostAction::StopZapis));
    EXPECT_TRUE(MainHost()->ActionEnabled(HostAction::StartZapis));
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"AddProtocolLine", "StartZapis 1"}));
    ASSERT_EQ(host.ProtocolLines().size(), 1u);
    EXPECT_EQ(host.ProtocolLines()[0].colour, clRed);
    EXPECT_EQ(MainHost()->ChannelWindow(0), nullptr);
    EXPECT_EQ(MainHost()->ChannelWindow(9), nullptr);
  }
  EXPECT_EQ(MainHost(), nullptr);
}

TEST(Host, DefaultComponentColours) {
  EXPECT_EQ(kDefaultComponentColors[0], 0x000000C6u);
  EXPECT_EQ(kDefaultComponentColors[3], 0x00FF0000u);
  EXPECT_EQ(kDefaultComponentColors[7], 0x00FF00FFu);
}

}  // namespace
