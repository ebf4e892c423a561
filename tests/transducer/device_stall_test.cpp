// A device that does not answer never freezes the measuring program: on every link kind, with the
// requests' time-outs at 5 s, opening a channel, every channel dialog (with the calibration's
// "zero" and "clear correction") and closing the window leave the GUI thread's event loop turning;
// the longest stall stays far below one time-out. The devices' closes end in the background and
// are joined when the main window goes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "channels/device_session.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"
#include "tools/stall_scenario.h"

namespace {

using namespace rectest;
using std::chrono::milliseconds;

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_device_stall_test", true));

constexpr milliseconds kTimeout{5000};
// Generous: any direct wait on a request shows as a whole time-out.
constexpr milliseconds kLongestAllowed{1000};

struct LinkKind {
  const char* name;
  int decoderType;
};
// One decoder type per link kind.
constexpr LinkKind kLinkKinds[] = {
    {"USB", kTypeD34Usb},           {"RS-232", kTypeD21Rs232},     {"RS-485 MODBUS", kTypeD15Modbus},
    {"Ethernet", kTypeD38Ethernet}, {"CAN", kTypeIndicatorS73Can}, {"Wi-Fi", kTypeS66WGWifi},
};

class DeviceStallTest : public RecordingFixture {
 protected:
  // Runs the scenario on one channel of the type; the steps' longest stalls.
  std::vector<stalltest::StepStall> Run(int type, bool answers, std::vector<std::string>* dialogs = nullptr) {
    Store(1, {}, Key("Kanal1") + Dw("DecoderType", uint32_t(type)));
    stalltest::Scenario scenario(type, kTimeout, answers);
    {
      transducer::TMainForm form(scenario.Options(Options()));
      form.show();
      scenario.Run(form);
      scenario.Unplug();  // the closes behind the window end now
    }
    EXPECT_EQ(TDeviceSession::ClosingCount(), 0u) << "the main window joins the devices' closes";
    if (dialogs != nullptr) *dialogs = scenario.Dialogs();
    return scenario.Steps();
  }
};

TEST_F(DeviceStallTest, EveryDialogOnASilentDeviceLeavesTheWindowResponsive) {
  for (const LinkKind& link : kLinkKinds) {
    SCOPED_TRACE(link.name);
    std::vector<std::string> dialogs;
    const auto steps = Run(link.decoderType, true, &dialogs);
    ASSERT_EQ(steps.size(), 8u);
    for (const auto& s : steps) EXPECT_LT(s.longest, kLongestAllowed) << s.step;
    std::string opened;
    for (const std::string& d : dialogs) opened += d + " ";
    EXPECT_GE(dialogs.size(), 4u) << "the channel's dialogs were opened: " << opened;
  }
}

TEST_F(DeviceStallTest, ClosingWhileTheOpeningWaitsLeavesTheWindowResponsive) {
  for (const LinkKind& link : kLinkKinds) {
    SCOPED_TRACE(link.name);
    const auto steps = Run(link.decoderType, false);
    ASSERT_EQ(steps.size(), 2u);
    for (const auto& s : steps) EXPECT_LT(s.longest, kLongestAllowed) << s.step;
  }
}

}  // namespace
