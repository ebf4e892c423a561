// The live window of a remote channel takes the kind of what its server serves: a served
// six-component simulator gives the multi-component window, a one-component one and an
// unreachable server the single-component window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "channels/window/multi_dynamic.h"
#include "channels/window/single_dynamic.h"
#include "decoders/decoder.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/dbg_print.h"
#include "foundation/timeouts.h"
#include "platform/qt/request_runner.h"
#include "platform/sync.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/qt_environment.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"
#include "tests/support/temp_env.h"
#include "transducer/channel_window_factory.h"

namespace {

::testing::Environment* const kWindowKindQt = ::testing::AddGlobalTestEnvironment(
    new testsupport::QtEnvironment("transducer_channel_window_kind_test", true));

// A simulator of the given type served on a free base port (channel 1: base + 1, base + 11).
struct Served {
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  uint32_t base = 0;

  bool Start(int type) {
    std::mt19937 random(std::random_device{}());
    params.ServerMode = 1;
    params.AveragingFactor = 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
      base = testsupport::RandomServerPort(random);
      params.ServerBasePortNumber = base;
      decoder = CreateSimulatorDecoder(type, 1, 0, &params);
      if (decoder && decoder->ServerOpenResult == 0) return true;
      decoder.reset();
    }
    return false;
  }
  ~Served() {
    if (decoder) decoder->CloseServerConnector();
  }
};

class ChannelWindowKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderName("Transducer");
    std::filesystem::create_directories(env.documents() / "Transducer");
    dbgprint_detail::ResetForTests();
    testsupport::ShortenRemotePolls(*timeouts_);
  }
  void TearDown() override { dbgprint_detail::ResetForTests(); }

  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  channeltest::HostWindow hostWindow;
  testsupport::ScopedTimeouts timeouts_;
};

TEST_F(ChannelWindowKindTest, RemoteChannelShowsWhatItsServerServes) {
  struct Case {
    int servedType;  // 0: no server
    bool multi;
  };
  for (const Case c : {Case{kTypeSimulatorD38, true}, Case{kTypeSimulatorD34, false}, Case{0, false}}) {
    SCOPED_TRACE(c.servedType);
    Served server;
    if (c.servedType != 0) {
      ASSERT_TRUE(server.Start(c.servedType));
    } else {
      ASSERT_TRUE(server.Start(kTypeSimulatorD34));  // a base port nobody serves once it goes
      server.decoder->CloseServerConnector();
      server.decoder.reset();
    }
    ChannelConfig config;
    config.DecoderType = kTypeRemote;
    config.SetServerAddress("127.0.0.1");
    config.ServerBasePortNumber = server.base;
    config.ServerChannelNumber = 1;
    // The server is asked on a worker; the window is made in the answer's completion.
    ASSERT_TRUE(transducer::NeedsServedType(config));
    platform::TRequestRunner runner(&hostWindow, "window-probe");
    std::optional<int32_t> served;
    ASSERT_TRUE(transducer::AskServedType(runner, config, 0, [&served](int32_t type) { served = type; }));
    ASSERT_TRUE(testsupport::Eventually([&] {
      QCoreApplication::sendPostedEvents();
      return served.has_value();
    }));
    std::unique_ptr<TFBaseChannel> window(
        transducer::CreateChannelWindow(&hostWindow, &host, config, 0, *served));
    ASSERT_NE(window, nullptr);
    if (c.multi) {
      EXPECT_NE(dynamic_cast<TFMultiDynamic*>(window.get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<TFSingleDynamic*>(window.get()), nullptr);
    }
  }
}

}  // namespace
