// What the channel dialogs are handed of their window: one adapter per interface that is nothing
// but that interface (not the window, not the holder of its device session, not a wider
// interface), and that reads and changes the window's own state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channels/dialogs/dialog_owner.h"
#include "channels/window/channel_dialog_owners.h"
#include "tests/channels/channel_test_support.h"

namespace {

using channeltest::CallLog;
using channeltest::TestWindow;

class DialogOwnersTest : public ::testing::Test {
 protected:
  CallLog log_;
  ChannelConfig config_;  // no decoder: nothing reaches a device
  TestWindow window_{nullptr, nullptr, &config_, 3, &log_};
};

TEST_F(DialogOwnersTest, EachDialogIsHandedOnlyTheInterfaceItTakes) {
  const TChannelDialogOwners& o = window_.DialogOwners();
  const std::vector<IDialogOwner*> owners = {o.Info(), o.Device(), o.Writes(), o.Corrections(),
                                             o.Calibration()};
  for (IDialogOwner* owner : owners) {
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(dynamic_cast<IDeviceOwner*>(owner), nullptr) << "a dialog could run jobs on the decoder";
    EXPECT_EQ(dynamic_cast<QObject*>(owner), nullptr) << "a dialog was handed the window itself";
    EXPECT_EQ(owner->OwnerWindow(), &window_);
    EXPECT_EQ(owner->Channel(), 3);
    EXPECT_EQ(owner->Config(), &config_);
  }
  EXPECT_EQ(dynamic_cast<IDeviceDialogOwner*>(o.Info()), nullptr);
  EXPECT_EQ(dynamic_cast<IChannelCorrections*>(o.Info()), nullptr);
  EXPECT_EQ(dynamic_cast<ITransducerWriteOwner*>(o.Device()), nullptr);
  EXPECT_EQ(dynamic_cast<IChannelCorrections*>(o.Device()), nullptr);
  EXPECT_EQ(dynamic_cast<IChannelCorrections*>(o.Writes()), nullptr);
  EXPECT_EQ(dynamic_cast<ITransducerWriteOwner*>(o.Corrections()), nullptr);
}

TEST_F(DialogOwnersTest, TheAdaptersReadAndChangeTheWindowsState) {
  const TChannelDialogOwners& o = window_.DialogOwners();
  ServiceInfoBytes block{};
  block[0] = 0x42;
  window_.State().SetServiceInfo(block);
  window_.State().SetIdentified(1);
  window_.State().SetIdentifierText("ab7");
  EXPECT_TRUE(o.Info()->TransducerIdentified());
  EXPECT_EQ(o.Calibration()->ServiceInfo()[0], 0x42);
  EXPECT_EQ(o.Writes()->IdentifierText(), "ab7");

  ICalibrationOwner* calibration = o.Calibration();
  calibration->SetCorrections({1.5f, 0, 0, 0, 0, -2.0f}, {1, 0, 0, 0, 0, 0});
  EXPECT_EQ(window_.State().Corrections()[0], 1.5f);
  EXPECT_EQ(window_.State().Corrections()[5], -2.0f);
  EXPECT_EQ(window_.State().LargeCorrection()[0], 1);
  EXPECT_EQ(o.Corrections()->Corrections()[0], 1.5f) << "the adapters share the window's state";

  log_.Take();
  o.Writes()->RefreshTransducerInfo();
  const std::vector<std::string> calls = log_.Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ShowTransducerInfo"), calls.end());

  // The device's operations: without a decoder nothing is queued and no answer comes.
  const TDialogDevice& device = o.Device()->Device();
  EXPECT_FALSE(device.HasDecoder());
  EXPECT_FALSE(device.ReadState([](int32_t, uint16_t) { ADD_FAILURE() << "answered without a decoder"; }));
  EXPECT_EQ(&calibration->Device(), &device) << "one device per window";
}

}  // namespace
