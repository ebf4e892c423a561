// A device that does not answer never freezes the measuring program: on every link kind, with the
// requests' time-outs at 5 s, opening a channel, every channel dialog (with the calibration's
// "zero" and "clear correction") and closing the window leave the GUI thread's event loop turning;
// the longest stall stays far below one time-out. The devices' closes end in the background and
// are joined when the main window goes. Likewise a disk that stalls for 2 s never holds the window
// for 1 s: a recording started and stopped on it, a fragment saved on it, the synchronisation pulse
// switched on and off, and a close while recordings a crash left are completed; the start's own
// file work (folders, catalog, GlobalParametrs, the mark) waits for the held disk off the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "channels/device/device_session.h"
#include "platform/qt/request_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"
#include "tools/disk_stall_scenario.h"
#include "tools/stall_scenario.h"

namespace {

using namespace rectest;
using std::chrono::milliseconds;

::testing::Environment* const kDeviceStallQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_device_stall_test", true));

constexpr milliseconds kTimeout{5000};
// A direct wait on a silent device shows as a whole time-out of the GUI thread blocked; the window's
// own work and a wait for a core do not count (under the thread checker on a loaded machine a
// channel window's opening alone took 1146 ms; closing during a completion stalled 1473 ms at a
// load of 37, all of it running or waiting for a core).
constexpr milliseconds kLongestAllowed{kTimeout / 2};
// The same for a disk that holds each step's file work this long.
constexpr milliseconds kDiskStall{2000};
constexpr milliseconds kDiskLongestAllowed{kDiskStall / 2};

// A step's stall as a failure tells it: its longest, and what the GUI thread did in it.
std::string Told(const stalltest::StepStall& s) {
  return s.step + ": longest stall " + std::to_string(s.longest.count()) + " ms (running " +
         std::to_string(s.cause.stall.cpu.count() / 1000) + " ms, waiting for a core " +
         std::to_string(s.cause.stall.runnable.count() / 1000) + " ms)";
}

struct LinkKind {
  const char* name;
  int decoderType;
  // The stored corrections are read right after the service information: its decoding asks the
  // silent device for nothing first (the Ethernet and CAN decodings read registers, each a whole
  // time-out, after which the scenario has let the registry go).
  bool correctionsReadHeld;
};
// One decoder type per link kind.
constexpr LinkKind kLinkKinds[] = {
    {"USB", kTypeD34Usb, true},
    {"RS-232", kTypeD21Rs232, true},
    {"RS-485 MODBUS", kTypeD15Modbus, true},
    {"Ethernet", kTypeD38Ethernet, false},
    {"CAN", kTypeIndicatorS73Can, false},
    {"Wi-Fi", kTypeS66WGWifi, true},
};

// The probe tells a wait from work: the GUI thread asleep is blocked for the whole stall; the same
// stall spent computing is not blocked at all, however long the thread waited for a core.
TEST(StallProbeTest, ABlockedWaitIsToldFromWork) {
  if (!std::filesystem::exists("/proc/thread-self/schedstat")) GTEST_SKIP() << "no scheduler figures";
  testsupport::StallProbe probe;
  const struct Case {
    const char* what;
    bool blocked;
  } cases[] = {{"asleep", true}, {"computing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    probe.Reset();
    bool ran = false;
    QTimer::singleShot(0, [&ran, blocked = c.blocked] {
      ran = true;
      if (blocked) {
        std::this_thread::sleep_for(milliseconds(400));
        return;
      }
      const auto end = std::chrono::steady_clock::now() + milliseconds(400);
      while (std::chrono::steady_clock::now() < end) {
      }
    });
    // The events run until the call has run, then a little longer so that the probe ticks after
    // it: a test program starved on a loaded machine may reach the call only after any fixed span
    // (the probe then measured that wait for a core, and the call in the next case's span).
    ASSERT_TRUE(testsupport::Eventually([&] {
      QCoreApplication::processEvents();
      return ran;
    }));
    stalltest::RunEventsFor(50);
    EXPECT_GE(probe.Longest(), milliseconds(350));
    if (c.blocked)
      EXPECT_GE(probe.Cause().longestBlocked, milliseconds(350));
    else
      EXPECT_LT(probe.Cause().longestBlocked, milliseconds(100));
  }
}

class DeviceStallTest : public RecordingFixture {
 protected:
  // The closes run behind the window as in the program, whatever another test file of the same
  // test program chose for its fakes (tests/channels/channel_test_support.h waits for them).
  struct BackgroundClose {
    BackgroundClose() : before(TDeviceSession::SetCloseInBackground(true)) {}
    ~BackgroundClose() { TDeviceSession::SetCloseInBackground(before); }
    BackgroundClose(const BackgroundClose&) = delete;
    BackgroundClose& operator=(const BackgroundClose&) = delete;
    bool before;
  } backgroundClose_;

  // Runs the scenario on one channel of the type; the steps' longest stalls. readHeld: the
  // service information's corrections must have been read while the registry was held.
  std::vector<stalltest::StepStall> Run(int type, bool answers, std::vector<std::string>* dialogs = nullptr,
                                        bool readHeld = false) {
    Store(1, {}, Key("Kanal1") + Dw("DecoderType", uint32_t(type)));
    stalltest::Scenario scenario(type, kTimeout, answers);
    {
      transducer::TMainForm form(scenario.Options(Options()));
      form.show();
      scenario.Run(form);
      scenario.Unplug();  // the closes behind the window end now
    }
    platform::TRequestRunner::JoinRetired();  // as the program's main ends
    EXPECT_EQ(TDeviceSession::ClosingCount(), 0u) << "the program's end joins the devices' closes";
    if (dialogs != nullptr) *dialogs = scenario.Dialogs();
    if (readHeld) {
      EXPECT_GE(scenario.HeldRegistryReads(), 1u) << "the corrections were read while held";
    }
    EXPECT_FALSE(scenario.RegistryReadOnGuiThread()) << "the registry was read on the GUI thread";
    return scenario.Steps();
  }
};

TEST_F(DeviceStallTest, EveryDialogOnASilentDeviceLeavesTheWindowResponsive) {
  for (const LinkKind& link : kLinkKinds) {
    SCOPED_TRACE(link.name);
    std::vector<std::string> dialogs;
    const auto steps = Run(link.decoderType, true, &dialogs, link.correctionsReadHeld);
    ASSERT_EQ(steps.size(), 8u);
    for (const auto& s : steps) EXPECT_LT(s.cause.longestBlocked, kLongestAllowed) << Told(s);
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
    for (const auto& s : steps) EXPECT_LT(s.cause.longestBlocked, kLongestAllowed) << Told(s);
  }
}

// Every step holds the recorder's disk for 2 s (the window's start too, whose archive folder is
// missing and made through it); the start's folder, the stop and the fragment come back whole once
// it goes on, and the archive holds both experiments, complete.
TEST_F(DeviceStallTest, AStalledDiskNeverHoldsTheWindow) {
  Store(2, {}, Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 4));
  stalltest::DiskScenario scenario(kDiskStall);
  std::string recorded, fragment;
  std::filesystem::remove_all(archive());  // made at the start, through the held disk
  {
    transducer::TMainForm form(scenario.Options(Options()));
    scenario.RunStart(form);
    scenario.Run(form, 2);
    fragment = form.LastExperimentDirectory();
  }
  const auto& steps = scenario.Steps();
  ASSERT_EQ(steps.size(), 9u);
  for (const auto& s : steps) EXPECT_LT(s.cause.longestBlocked, kDiskLongestAllowed) << Told(s);
  EXPECT_TRUE(scenario.SettledThroughSeam()) << "the archive folder was made through the held disk";
  EXPECT_TRUE(scenario.RecordingStarted()) << "the start came back";
  EXPECT_TRUE(scenario.StartThroughSeam()) << "the start's file work waited for the held disk";
  EXPECT_TRUE(scenario.RecordingWhole()) << "the stop came back";
  EXPECT_TRUE(scenario.FragmentWhole()) << "the fragment came back";
  EXPECT_GT(scenario.Io().WritesSeen(), 0u) << "the recorder wrote through the held disk";
  EXPECT_TRUE(FindInterruptedExperiments(archive()).empty()) << "every experiment is complete";
  ASSERT_FALSE(fragment.empty());
  EXPECT_FALSE(CatalogValue(archive(), fragment, "Date").empty());
}

// Recordings a crash left are being completed at the start when the program is closed: the close
// goes ahead at once.
TEST_F(DeviceStallTest, ClosingDuringACompletionAfterACrashLeavesTheWindowResponsive) {
  Store(1, {}, Key("Kanal1") + Dw("DecoderType", 4));
  stalltest::DiskScenario::LeaveCrashedRecordings(archive(), 3);
  ASSERT_EQ(FindInterruptedExperiments(archive()).size(), 3u);
  stalltest::DiskScenario scenario(kDiskStall);
  {
    transducer::TMainForm form(scenario.Options(Options()));
    form.show();
    scenario.RunCloseDuringCompletion(form);
  }
  ASSERT_EQ(scenario.Steps().size(), 1u);
  EXPECT_LT(scenario.Steps()[0].cause.longestBlocked, kDiskLongestAllowed) << Told(scenario.Steps()[0]);
}

// The window's end does not wait for the completion of a recording a crash left when the disk
// stalls under it: the window goes while the disk still holds the completion, the experiment under
// way is finished after the window has gone, the other keeps its mark for the next start.
TEST_F(DeviceStallTest, TheEndNeverWaitsForACompletionOnAStalledDisk) {
  Store(1, {}, Key("Kanal1") + Dw("DecoderType", 4));
  stalltest::DiskScenario::LeaveCrashedRecordings(archive(), 2);
  // The disk stalls at the completion's first opening of a file through the archive's seam until
  // the test lets it go on (or for 30 s at the most: an end that waited for it would find the
  // stall over).
  recordingio::ControlledIo io;
  std::atomic<int> opens{0};
  std::atomic<bool> stalled{true};
  std::atomic<bool> held{false};
  io.onOpen = [&](const std::string&, bool) {
    if (opens++ != 0) return;
    held = true;
    for (int i = 0; i < 3000 && stalled.load(); ++i) std::this_thread::sleep_for(milliseconds(10));
    held = false;
  };
  transducer::MainFormOptions options = Options();
  options.recorderIo = &io;
  auto form = std::make_unique<transducer::TMainForm>(options);
  form->show();
  ASSERT_TRUE(EventuallyPumped([&] { return held.load(); })) << "the completion reached the disk";
  form->close();
  form.reset();
  EXPECT_TRUE(held.load()) << "the window's end waited for the stalled disk";
  stalled = false;
  platform::TRequestRunner::JoinRetired();
  EXPECT_EQ(FindInterruptedExperiments(archive()).size(), 1u)
      << "the experiment under way is finished, the other keeps its mark";
}

}  // namespace
