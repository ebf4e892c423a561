// The live multi-component window on a real Wi-Fi transducer decoder talking to the simulated
// S66WG over the loopback: once the link is up (message 7) the window fetches the transducer's
// 52-byte information and its flags byte sets the component states and the tool-position panel;
// the service information shows the battery panel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <filesystem>
#include <memory>

#include "channels/window/multi_dynamic.h"
#include "decoders/decoder_codes.h"
#include "decoders/wifi/decoder_wifi.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/dbg_print.h"
#include "platform/registry.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::DeliverPosted;
using channeltest::HostWindow;
using channeltest::ResetLiveWindowState;
using channeltest::Settle;
using devicesim::Q7DeviceModel;
using devicesim::WifiTransducerSim;
using multilayout::kAbsent;
using multilayout::kNormal;

constexpr int32_t kWifiChannel = 3;

class MultiDynamicWifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLiveWindowState(env);
    GlobalSettingsRecord().AxisMax = 10;
    GlobalSettingsRecord().EstAutoScale = 0;
    GlobalSettingsRecord().IntervObnov = 50;
    platform::RegistryHive::SetCurrentUserPath(env.registryFile());
    Globals().ZeroPointComputerTime = platform::PerformanceCounter();
    params = &DecoderParamsTable()[kWifiChannel - 1];
    params->DecoderType = kTypeS66WGWifi;
    params->AveragingFactor = 10;
  }
  void TearDown() override {
    DeliverPosted();
    dbgprint_detail::ResetForTests();
  }

  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  DecoderParams* params = nullptr;
};

TEST_F(MultiDynamicWifiTest, TransducerFlagsSetTheComponentsAndToolPositionAndTheBatteryShows) {
  testsupport::ScopedTimeouts timeouts(devicesim::UseQuickWifiTimeouts);
  devicesim::UseLoopbackAdapter loopback;
  struct Case {
    const char* name;
    uint8_t flags;
    std::array<uint8_t, 6> after;  // of components 1-6
    bool toolPosition;
  };
  const Case cases[] = {
      // Components 1-6 present, no seventh, the tool position shown.
      {"tool position", 0xBF, {kNormal, kNormal, kNormal, kNormal, kNormal, kNormal}, true},
      // The third component marked absent.
      {"third absent", 0x3B, {kNormal, kNormal, kAbsent, kNormal, kNormal, kNormal}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t port = WifiTransducerSim::FreePortBase();
    ASSERT_NE(port, 0);
    auto model = std::make_shared<Q7DeviceModel>(Q7DeviceModel::S66WG());
    WifiTransducerSim sim(model, {.address = "127.0.0.6", .port = port, .id = "S66WG-E2E", .mask = c.flags});
    ASSERT_TRUE(sim.Start());

    ChannelConfig config;
    config.DecoderType = kTypeS66WGWifi;
    for (int i = 0; i < 6; ++i) {
      config.Sensors[size_t(i)].UpperLimit = 500;
      config.Sensors[size_t(i)].LowerLimit = -500;
    }
    config.DecoderObject = CreateS66WGDecoder(kWifiChannel, port, "S66WG-E2E", 0, params);
    ASSERT_NE(config.DecoderObject, nullptr);

    QMdiArea area;
    auto* w = new TFMultiDynamic(&hostWindow, &host, &config, kWifiChannel);
    QMdiSubWindow* sub = channeltest::ShowInMdiArea(area, w, 1100, 800);
    EXPECT_EQ(w->Gyroscope(), nullptr);
    EXPECT_FALSE(w->PBattery->isVisibleTo(w));

    // The link comes up and the information arrives: the flags byte is the window's.
    ASSERT_TRUE(testsupport::Eventually([&] {
      Settle(*w);
      return w->State().Prepared() != 0 && w->WiFiInfo().back() == c.flags;
    })) << "the transducer's information reached the window";
    EXPECT_EQ(WifiReplyRecord::Parse(w->WiFiInfo()).Id(), "S66WG-E2E");
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(config.LegendMS[i], c.after[i]) << i;
      EXPECT_EQ(config.Sensors[i].FrameState, static_cast<int8_t>(c.after[i])) << i;
    }
    EXPECT_EQ(w->Gyroscope() != nullptr, c.toolPosition);
    EXPECT_EQ(w->PanelForGrid->isVisibleTo(w), c.toolPosition);

    // The service information read over the link shows the battery panel.
    ASSERT_TRUE(testsupport::Eventually([&] {
      Settle(*w);
      return w->PBattery->isVisibleTo(w);
    })) << "the battery panel of the Wi-Fi transducer";
    // The seventh component is not shown: absent by the flags or removed for a six-component type.
    EXPECT_TRUE(config.LegendMS[6] == kAbsent || config.LegendMS[6] == multilayout::kRemoved);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(config.LegendMS[i], c.after[i]) << i;

    w->Close();
    EXPECT_EQ(testsupport::DecoderOf(*w), nullptr);
    delete sub;
    DeliverPosted();
    sim.Stop();
  }
}

}  // namespace
