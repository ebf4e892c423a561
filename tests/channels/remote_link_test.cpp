// A remote channel's link to its server as the user sees it: the host's indicator of the channel
// (connecting, no connection, connected) and the protocol lines when the first attempt fails and
// when the server answers, with a real remote decoder on the loopback and a served simulator
// started on its port later.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "channels/panels/indicator.h"
#include "channels/window/single_dynamic.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/remote/decoder_remote.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/timeouts.h"
#include "platform/sync.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"
#include "tests/support/temp_env.h"

namespace {

using channeltest::DeliverPosted;
using channeltest::HostWindow;

constexpr int32_t kRemoteChannel = 1;

class RemoteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channeltest::ResetLiveWindowState(env);
    testsupport::ShortenRemotePolls(*timeouts);
    timeouts->remoteRetryPauseMs = 20;
    timeouts->remoteClientOpenMs = 300;
    timeouts->remoteAnswerMs = 500;
    host.indicators[kRemoteChannel - 1] = &indicator;
    indicator.SetChannelNumber(kRemoteChannel);
  }
  void TearDown() override {
    host.indicators[kRemoteChannel - 1] = nullptr;
    DeliverPosted();
  }

  // The protocol lines of the channel that contain `part`.
  std::vector<testsupport::FakeMainHost::ProtocolLine> Lines(const std::string& part) const {
    std::vector<testsupport::FakeMainHost::ProtocolLine> found;
    for (const auto& line : host.ProtocolLines())
      if (line.channel == kRemoteChannel && line.text.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

  testsupport::TempEnvironment env;
  testsupport::ScopedTimeouts timeouts;
  testsupport::FakeMainHost host;
  HostWindow hostWindow;
  TRIndicator indicator{&host};
  ChannelConfig config;
};

TEST_F(RemoteLinkTest, AnAbsentServerIsToldOnceAndTheIndicatorFollowsTheLink) {
  // A base port nobody serves yet.
  std::mt19937 random(std::random_device{}());
  const uint32_t base = testsupport::RandomServerPort(random);
  DecoderParams* params = &DecoderParamsTable()[kRemoteChannel - 1];
  config.DecoderType = kTypeRemote;
  params->DecoderType = kTypeRemote;
  config.SetServerAddress("127.0.0.1");
  config.ServerBasePortNumber = base;
  config.ServerChannelNumber = 1;
  config.DecoderObject = CreateRemoteDecoder(kRemoteChannel, 1, base, "127.0.0.1", 0, params);
  ASSERT_NE(config.DecoderObject, nullptr);
  const auto* remote = dynamic_cast<const TDecoderREMOTE*>(config.DecoderObject.get());
  ASSERT_NE(remote, nullptr);

  QMdiArea area;
  auto* w = new TFSingleDynamic(&hostWindow, &host, &config, kRemoteChannel);
  channeltest::ShowInMdiArea(area, w, 900, 500);  // the window opens its decoder on its first show
  ASSERT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    return w->State().Prepared() != 0;
  }));
  EXPECT_NE(indicator.LinkState(), ChannelLinkState::None) << "a remote channel's indicator tells its link";

  // The first failed attempt: one red line naming the server, the indicator without a connection.
  ASSERT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    return !Lines("Нет связи с сервером").empty();
  }));
  EXPECT_EQ(indicator.LinkState(), ChannelLinkState::NoConnection);
  EXPECT_EQ(indicator.property("linkState").toString().toStdString(), "no connection");
  EXPECT_EQ(w->RemoteLink(), ChannelLinkState::NoConnection);
  const auto told = Lines("Нет связи с сервером");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].colour, clRed);
  EXPECT_NE(told[0].text.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(told[0].text.find(std::to_string(base + 1)), std::string::npos) << told[0].text;

  // Retries stay quiet.
  const uint32_t made = remote->ConnectorsMade();
  ASSERT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    return remote->ConnectorsMade() >= made + 3;
  }));
  DeliverPosted();
  EXPECT_EQ(Lines("Нет связи с сервером").size(), 1u) << "told once, not on every retry";

  // The server comes up: connected, and the protocol says so. Its decoder averages 100 samples
  // into one (as a served D35 does), which this channel's own record knows nothing of.
  DecoderParams served;
  served.ServerMode = 1;
  served.AveragingFactor = 100;
  ASSERT_NE(params->AveragingFactor, 100);
  served.ServerBasePortNumber = base;
  std::unique_ptr<TDecoder> server = CreateSimulatorDecoder(kTypeSimulatorD34, 1, 0, &served);
  ASSERT_TRUE(server && server->ServerOpenResult == 0) << "the port was taken meanwhile";
  server->Open(platform::PerformanceCounter(), 1);  // measuring: it has its transducer's information
  ASSERT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    return indicator.LinkState() == ChannelLinkState::Connected;
  }));
  EXPECT_EQ(indicator.property("linkState").toString().toStdString(), "connected");
  EXPECT_EQ(Lines("Сервер подключился").size(), 1u);
  EXPECT_EQ(Lines("Нет связи с сервером").size(), 1u);
  // The head's "КУ" is the factor the samples have: the server's, as the recording keeps it.
  EXPECT_TRUE(testsupport::Eventually([&] {
    DeliverPosted();
    return w->LKU->text() == QStringLiteral("100");
  })) << "КУ "
      << w->LKU->text().toStdString();

  delete w;
  server->Close();
  server->CloseServerConnector();
}

}  // namespace
