// A channel window on a simulated channel, offscreen: the real simulator's generator thread
// reports the transducer's service information, which the window takes on the GUI thread.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>

#include "channels/window/base_channel.h"
#include "channels/window/transducer_property.h"
#include "decoders/simulator/simulator_factory.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/session_probe.h"

namespace {

using channeltest::CallLog;
using channeltest::DeliverPosted;
using channeltest::HostWindow;
using channeltest::TestWindow;

constexpr int32_t kSimulatedChannel = 1;

// Runs the GUI thread's posted messages until the host has a protocol line with text, or gives
// up after a generous time on a loaded machine.
bool WaitForLine(const testsupport::FakeMainHost& host, const std::string& text) {
  return testsupport::Eventually([&] {
    DeliverPosted();
    for (const auto& line : host.ProtocolLines())
      if (line.text == text) return true;
    return false;
  });
}

TEST(SimulatedChannel, WindowOpensTheSimulatorAndTakesItsServiceInformation) {
  Globals() = ProcessGlobals{};
  GlobalSettingsRecord() = GlobalSettings{};
  testsupport::FakeMainHost host;
  CallLog log;
  HostWindow hostWindow;

  ChannelConfig config;
  config.DecoderType = 4;
  DecoderParams& params = DecoderParamsTable()[kSimulatedChannel - 1];
  params.DecoderType = 4;
  params.AveragingFactor = 10;
  config.DecoderObject = CreateSimulatorDecoder(4, kSimulatedChannel, 0, &params);
  ASSERT_NE(config.DecoderObject, nullptr);

  QMdiArea area;
  auto* window = new TestWindow(&hostWindow, &host, &config, kSimulatedChannel, &log);
  window->SetTransducerProperty(std::make_unique<TSingleTransducerProperty>(window));
  QMdiSubWindow* sub = area.addSubWindow(window);
  area.show();
  sub->show();
  EXPECT_EQ(window->windowTitle().toStdString(), "Канал 1 Тип декодера: Симулятор D34");

  // The live windows register themselves as listeners; the base leaves it to them.
  uint32_t connected = 1;
  testsupport::DecoderOf(*window)->AddListener(window, connected);
  EXPECT_EQ(connected, 0u);
  ASSERT_TRUE(window->DecoderOpening(1, 1));
  EXPECT_TRUE(WaitForLine(host, "Получена служебная информация от датчика"));
  const auto calls = log.Take();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "DecoderOpened 0"), calls.end())
      << "the Open ran on the worker and its result came back";
  EXPECT_EQ(window->State().Identified(), 1);
  EXPECT_EQ(config.DecoderOff, 0);
  EXPECT_EQ(config.DatchikOff, 0);
  EXPECT_NE(window->State().ServiceInfo(), ServiceInfoBytes{}) << "the simulator's identification block";

  window->Close();
  EXPECT_EQ(testsupport::DecoderOf(*window), nullptr) << "Close deletes the decoder and its generator";
  DeliverPosted();
}

}  // namespace
