// The remote decoder against real servers: simulated channels served over the loopback in this
// process and in a process of its own, a re-served remote channel, and a server that misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/remote/decoder_remote.h"
#include "decoders/simulator/simulator_factory.h"
#include "devicesim/hostile_remote_server.h"
#include "devicesim/remote_serve_process.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/c_connector.h"
#include "platform/sync.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/proc_counts.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"

namespace {

using testsupport::Eventually;
using Fault = devicesim::HostileRemoteServer::Fault;

size_t CountRemote(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// A served channel: a simulator (or any decoder) with ServerMode on ServerBasePortNumber + 1.
struct Served {
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  RecordingListener listener;

  bool Start(uint32_t base, int type, uint16_t averaging) {
    params.ServerMode = 1;
    params.ServerBasePortNumber = base;
    params.AveragingFactor = averaging;
    params.SpeedMeasurementPeriod = 1000;
    params.DecoderType = static_cast<uint8_t>(type);
    decoder = CreateSimulatorDecoder(type, 1, 0, &params);
    if (!decoder || decoder->ServerOpenResult != 0) {
      decoder.reset();
      return false;
    }
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
    decoder->Open(platform::PerformanceCounter(), 1);
    return true;
  }
  void Stop() {
    if (!decoder) return;
    decoder->Close();
    decoder->CloseServerConnector();
    decoder.reset();
  }
  ~Served() { Stop(); }
};

// A base port whose channel 1 can be served (request base + 1, data base + 11).
uint32_t FreeBase() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t base = testsupport::RandomServerPort(random);
    Served probe;
    if (probe.Start(base, kTypeSimulatorD34, 1)) return base;
  }
  ADD_FAILURE() << "no free base port";
  return 0;
}

struct Remote {
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  RecordingListener listener;

  explicit Remote(uint32_t base, uint16_t port = 0, uint32_t ownBase = 0) {
    params.DecoderType = kTypeRemote;
    params.AveragingFactor = 1;
    if (ownBase != 0) {
      params.ServerMode = 1;
      params.ServerBasePortNumber = ownBase;
    }
    decoder = CreateRemoteDecoder(2, 1, port != 0 ? static_cast<uint32_t>(port - 1) : base, "127.0.0.1", 0,
                                  &params);
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
  }
  TDecoderREMOTE& remote() { return *static_cast<TDecoderREMOTE*>(decoder.get()); }
  void Open() { decoder->Open(platform::PerformanceCounter(), 1); }
  ~Remote() {
    if (decoder) {
      decoder->Close();
      decoder->CloseServerConnector();
    }
  }
};

class RemoteDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ShortenRemotePolls(*timeouts_);
    timeouts_->remoteReadWaitMs = 50;
    timeouts_->remoteRetryPauseMs = 100;
    timeouts_->baseThreadStopMs = 5000;
  }
  testsupport::ScopedTimeouts timeouts_;
};

// The client's records are the server's, each at the server's time less the clock offset, and
// follow one another at the sample period without gap or overlap.
void ExpectServedValuesAtShiftedTimes(Served& server, Remote& client, double period) {
  const std::vector<DecoderDataRecord> got = client.listener.Data();
  ASSERT_GE(got.size(), 600u);
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_NEAR(got[i].Time - got[i - 1].Time, period, 1e-7) << "record " << i;
  }
  const double offset = client.remote().OffsetSeconds();
  const std::vector<DecoderDataRecord> sent = server.listener.Data();
  size_t matched = 0;
  for (size_t i = 0; i < got.size(); i += 37) {
    const double serverTime = got[i].Time + offset;
    const auto it = std::lower_bound(sent.begin(), sent.end(), serverTime - period / 4,
                                     [](const DecoderDataRecord& r, double t) { return r.Time < t; });
    ASSERT_NE(it, sent.end());
    ASSERT_NEAR(it->Time, serverTime, period / 4) << "record " << i;
    for (size_t k = 0; k < 6; ++k)
      ASSERT_EQ(it->Values[k], got[i].Values[k]) << "record " << i << " value " << k;
    ++matched;
  }
  EXPECT_GT(matched, 10u);
}

TEST_F(RemoteDecoderTest, NoServerAtStartIsToldOnceThenConnectsAndStreams) {
  const uint32_t base = FreeBase();
  Remote client(base);
  client.Open();
  ASSERT_TRUE(Eventually([&] { return client.remote().ConnectorsMade() >= 3; }));
  // The first failed attempt says the server does not answer; the retries stay quiet.
  EXPECT_EQ(client.listener.MessageCodes(), std::vector<int32_t>{MESSAGE_DECODER_NOT_CONNECTED});
  EXPECT_EQ(client.decoder->GetConnectionState(), kConnectionServerLost);

  Served server;
  ASSERT_TRUE(server.Start(base, kTypeSimulatorD34, 1));
  ASSERT_TRUE(
      Eventually([&] { return CountRemote(client.listener.MessageCodes(), MESSAGE_POLUCHEN_ID) >= 1; }));
  const std::vector<int32_t> codes = client.listener.MessageCodes();
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 4),
            (std::vector<int32_t>{MESSAGE_DECODER_NOT_CONNECTED, MESSAGE_SERVER_CONNECT, MESSAGE_DATCHIK_ON,
                                  MESSAGE_POLUCHEN_ID}));
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= 2000; }));
  EXPECT_EQ(client.decoder->GetConnectionState(), kConnectionOk);
  DecoderDifferences d;
  client.decoder->GetDecoderDifferences(d);
  EXPECT_EQ(d.DecoderKind, static_cast<uint32_t>(kTypeSimulatorD34));
  EXPECT_EQ(d.SamplesPerBlock, 64u);
  EXPECT_EQ(d.AveragingFactor, 1u);
  ExpectServedValuesAtShiftedTimes(server, client, 0.0002);
}

TEST_F(RemoteDecoderTest, AveragingFactorTenPacketsAreTimedByTheirOwnRecordCount) {
  const uint32_t base = FreeBase();
  Served server;
  ASSERT_TRUE(server.Start(base, kTypeSimulatorD38, 10));
  Remote client(base);
  DecoderDifferences before;
  client.decoder->GetDecoderDifferences(before);
  EXPECT_EQ(before.DecoderKind, static_cast<uint32_t>(kTypeRemote));
  EXPECT_EQ(before.SamplesPerBlock, 64u);
  client.Open();
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= 700; }));
  DecoderDifferences d;
  client.decoder->GetDecoderDifferences(d);
  EXPECT_EQ(d.SamplesPerBlock, 50u);  // 5000 / 10 / 10
  EXPECT_EQ(d.AveragingFactor, 10u);
  EXPECT_EQ(d.DecoderKind, static_cast<uint32_t>(kTypeSimulatorD38));
  ExpectServedValuesAtShiftedTimes(server, client, 0.002);
}

TEST_F(RemoteDecoderTest, ServerGoneGivesOneLossMessageAndTheReturnOneConnectMessage) {
  const uint32_t base = FreeBase();
  auto server = std::make_unique<Served>();
  ASSERT_TRUE(server->Start(base, kTypeSimulatorD34, 1));
  Remote client(base);
  client.Open();
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= 500; }));
  server.reset();
  ASSERT_TRUE(Eventually(
      [&] { return CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_DISCONNECT) == 1; }));
  EXPECT_EQ(client.decoder->GetConnectionState(), kConnectionServerLost);
  const size_t connectors = client.remote().ConnectorsMade();
  ASSERT_TRUE(Eventually([&] { return client.remote().ConnectorsMade() >= connectors + 2; }));

  server = std::make_unique<Served>();
  ASSERT_TRUE(server->Start(base, kTypeSimulatorD34, 1));
  ASSERT_TRUE(
      Eventually([&] { return CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_CONNECT) == 2; }));
  const size_t count = client.listener.DataCount();
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= count + 500; }));
  EXPECT_EQ(CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_DISCONNECT), 1u);
}

// A served decoder whose transducer is off: its state block has the transducer word 0.
class ServedWithoutTransducer : public TDecoder {
 public:
  using TDecoder::TDecoder;
  int32_t GetState(std::span<uint8_t> answer, int32_t& length) override {
    std::fill_n(answer.begin(), 11, uint8_t{0});
    length = 11;
    return 0;
  }
};

TEST_F(RemoteDecoderTest, ServerWithTheTransducerOffGivesConnectThenNotConnected) {
  DecoderParams params;
  params.ServerMode = 1;
  std::unique_ptr<ServedWithoutTransducer> server;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100 && !server; ++attempt) {
    params.ServerBasePortNumber = testsupport::RandomServerPort(random);
    auto d = std::make_unique<ServedWithoutTransducer>(1, 0, &params);
    if (d->ServerOpenResult == 0) server = std::move(d);
  }
  ASSERT_TRUE(server);
  server->Initialize();
  Remote client(params.ServerBasePortNumber);
  client.Open();
  ASSERT_TRUE(Eventually([&] { return client.listener.MessageCodes().size() >= 2; }));
  const std::vector<int32_t> codes = client.listener.MessageCodes();
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 2),
            (std::vector<int32_t>{MESSAGE_SERVER_CONNECT, MESSAGE_DATCHIK_NOT_CONNECTED}));
  EXPECT_EQ(client.decoder->GetConnectionState(), kConnectionDatchikOff);
  client.decoder->Close();
  client.decoder->CloseServerConnector();
  client.decoder.reset();
  server->CloseServerConnector();
}

TEST_F(RemoteDecoderTest, DecoderOffMessageIsFollowedByDecoderOnWithTheNextData) {
  const uint32_t base = FreeBase();
  Served server;
  ASSERT_TRUE(server.Start(base, kTypeSimulatorD34, 1));
  Remote client(base);
  client.Open();
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= 200; }));
  double now = 0;
  server.decoder->GetComputerTime(now);
  server.decoder->NotifyMessageListeners(now, MESSAGE_DECODER_OFF, 0);
  ASSERT_TRUE(
      Eventually([&] { return CountRemote(client.listener.MessageCodes(), MESSAGE_DECODER_ON) >= 1; }));
  const std::vector<int32_t> codes = client.listener.MessageCodes();
  const auto off = std::find(codes.begin(), codes.end(), MESSAGE_DECODER_OFF);
  ASSERT_NE(off, codes.end());
  EXPECT_NE(std::find(off, codes.end(), MESSAGE_DECODER_ON), codes.end());
}

TEST_F(RemoteDecoderTest, ReservedChannelPassesTheValuesAndTheServedKindOn) {
  const uint32_t base = FreeBase();
  Served server;
  ASSERT_TRUE(server.Start(base, kTypeSimulatorD34, 1));
  std::unique_ptr<Remote> middle;
  uint32_t middleBase = 0;
  for (int attempt = 0; attempt < 20 && !middle; ++attempt) {
    middleBase = FreeBase();
    auto m = std::make_unique<Remote>(base, 0, middleBase);
    if (m->decoder->ServerOpenResult == 0) middle = std::move(m);
  }
  ASSERT_TRUE(middle);
  middle->Open();
  ASSERT_TRUE(Eventually([&] { return middle->listener.DataCount() > 0; }));
  // The middle channel is channel 2 of its instance: it listens on its base + 2.
  Remote last(middleBase + 1);
  last.Open();
  ASSERT_TRUE(Eventually([&] { return last.listener.DataCount() >= 1500; }));
  DecoderDifferences d;
  last.decoder->GetDecoderDifferences(d);
  EXPECT_EQ(d.DecoderKind, static_cast<uint32_t>(kTypeSimulatorD34));

  // The last client's records are the middle one's at its clock less the last offset.
  const std::vector<DecoderDataRecord> got = last.listener.Data();
  const std::vector<DecoderDataRecord> passed = middle->listener.Data();
  const double offset = last.remote().OffsetSeconds();
  size_t matched = 0;
  for (size_t i = 0; i < got.size(); i += 41) {
    const double t = got[i].Time + offset;
    const auto it = std::lower_bound(passed.begin(), passed.end(), t - 0.00005,
                                     [](const DecoderDataRecord& r, double x) { return r.Time < x; });
    ASSERT_NE(it, passed.end());
    ASSERT_NEAR(it->Time, t, 0.00005);
    ASSERT_EQ(it->Values[0], got[i].Values[0]);
    ++matched;
  }
  EXPECT_GT(matched, 10u);
  for (size_t i = 1; i < got.size(); ++i) ASSERT_NEAR(got[i].Time - got[i - 1].Time, 0.0002, 1e-6) << i;
}

// ---- A server in a process of its own ----------------------------------------------------------

TEST_F(RemoteDecoderTest, ServerProcessKilledAndRestartedGivesOneLossThenDataAgain) {
  const uint32_t base = FreeBase();
  devicesim::RemoteServeProcess server(REMOTE_SERVE_PATH);
  ASSERT_TRUE(server.Start(base, 1));
  Remote client(base);
  client.Open();
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= 500; }));
  server.Kill();
  ASSERT_TRUE(Eventually(
      [&] { return CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_DISCONNECT) == 1; }));
  devicesim::RemoteServeProcess again(REMOTE_SERVE_PATH);
  ASSERT_TRUE(Eventually([&] { return again.Start(base, 1); }, std::chrono::seconds(20)));
  ASSERT_TRUE(
      Eventually([&] { return CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_CONNECT) == 2; }));
  const size_t count = client.listener.DataCount();
  ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= count + 500; }));
  EXPECT_EQ(CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_DISCONNECT), 1u);
}

// ---- A hostile server ----------------------------------------------------------------------------

using testsupport::EntriesIn;

TEST_F(RemoteDecoderTest, HostileServerTable) {
  timeouts_->remoteAnswerMs = 300;
  timeouts_->remoteStreamMs = 300;
  timeouts_->remoteStreamGapMs = 500;
  struct Case {
    Fault fault;
    bool reconnects;  // the fault breaks the link, so the client makes new connections
    size_t records;   // records the client takes: the tick counts past the signed 64-bit range
    double lastTime;  // are timed from the counts (seconds of the last, before the offset)
  };
  const Case cases[] = {
      {Fault::NoEcho, true, 0, 0},
      {Fault::RequestGarbage, true, 0, 0},
      {Fault::RequestLengthFFFF, true, 0, 0},
      {Fault::RequestStall, true, 0, 0},
      {Fault::DataGarbage, true, 0, 0},
      {Fault::DataLengthFFFFFFFF, true, 0, 0},
      {Fault::DataCloseMidFrame, true, 0, 0},
      {Fault::DataCloseAtOnce, true, 0, 0},
      {Fault::DataRecordsZero, false, 0, 0},
      {Fault::DataRecords65, false, 0, 0},
      {Fault::DataCutPacket, false, 0, 0},
      {Fault::DataUnknownKind, false, 0, 0},
      {Fault::DataTicksHighBit, false, 1, 0x8000000000000000u / 80e6},
      {Fault::DataTicksJump, false, 2, 0x9000000000000000u / 80e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(devicesim::HostileRemoteServer::FaultName(c.fault));
    devicesim::HostileRemoteServer server(c.fault);
    ASSERT_TRUE(server.Start());
    // Where records come, the server holds its answer to the time setting until the client has
    // taken the packets it pushed at once: they come before the answer, and they are data all the
    // same. (The client once emptied its queue after setting the time and lost them; the answer
    // was then waited for without limit by the test's own clock.)
    timeouts_->remoteAnswerMs = c.records > 0 ? 60000 : 300;
    Remote client(0, server.port());
    std::atomic<bool> held{false};
    if (c.records > 0) {
      server.SetTimeSetStep([&] {
        held = true;
        EXPECT_TRUE(Eventually([&] { return client.remote().QueuedRecords() >= 1; }))
            << "the pushed packets never reached the client";
      });
    }
    client.Open();
    if (c.fault == Fault::NoEcho) {
      ASSERT_TRUE(Eventually([&] { return client.remote().ConnectorsMade() >= 3; }));
      EXPECT_EQ(client.listener.MessageCodes(), std::vector<int32_t>{MESSAGE_DECODER_NOT_CONNECTED})
          << "told once, not on every retry";
    } else {
      ASSERT_TRUE(Eventually([&] { return server.FaultsDone() >= 1; }));
    }
    if (c.reconnects) {
      ASSERT_TRUE(Eventually([&] { return server.RequestConnections() >= 3; }))
          << "request connections " << server.RequestConnections() << ", data connections "
          << server.DataConnections() << ", faults " << server.FaultsDone() << ", connectors made "
          << client.remote().ConnectorsMade() << ", messages "
          << ::testing::PrintToString(client.listener.MessageCodes());
    } else {
      // The packet is dropped, the link stays and the state checks keep it.
      ASSERT_TRUE(Eventually([&] { return client.remote().HasConnector(); }));
      EXPECT_EQ(CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_DISCONNECT), 0u);
    }
    if (c.records == 0) {
      EXPECT_EQ(client.listener.DataCount(), 0u);
    } else {
      ASSERT_TRUE(Eventually([&] { return client.listener.DataCount() >= c.records; }));
      EXPECT_TRUE(held.load());
      const double offset = client.remote().OffsetSeconds();
      EXPECT_NEAR(client.listener.Data().back().Time + offset, c.lastTime, c.lastTime * 1e-12);
    }
    const auto start = std::chrono::steady_clock::now();
    client.decoder->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    server.SetTimeSetStep(nullptr);
  }
}

// A server that answers late for a spell: one, two or five answers past the client's time-out, each
// while the client's next request waits. A request that got no answer costs the request connection
// and its late answer goes with it: the client connects again and comes up soon after the server
// answers promptly again, every answer of its connect phase its own request's (the served decoder's
// description as the server gave it).
TEST_F(RemoteDecoderTest, ServerAnsweringLateForASpell) {
  timeouts_->remoteAnswerMs = 300;
  for (int late : {1, 2, 5}) {
    SCOPED_TRACE("late " + std::to_string(late));
    devicesim::HostileRemoteServer server(Fault::None);
    ASSERT_TRUE(server.Start());
    server.Late().Hold({.count = late, .holdMs = 450, .refused = {}});
    std::atomic<bool> prompt{false};
    server.Late().SetPromptAgainObserver([&] { prompt = true; });
    Remote client(0, server.port());
    client.Open();
    ASSERT_TRUE(Eventually([&] { return prompt.load(); })) << "the server never answered promptly again";
    ASSERT_TRUE(Eventually([&] {
      return CountRemote(client.listener.MessageCodes(), MESSAGE_SERVER_CONNECT) >= 1 &&
             client.remote().HasConnector();
    })) << "messages "
        << ::testing::PrintToString(client.listener.MessageCodes());
    EXPECT_EQ(server.Late().SentLate(), static_cast<uint64_t>(late));
    // The served decoder's own description, not another answer read as it. It is asked for once
    // the server is reached again, after the connect is told: waited for until it has come.
    DecoderDifferences d;
    ASSERT_TRUE(Eventually([&] {
      client.decoder->GetDecoderDifferences(d);
      return d.SpeedMeasurementPeriod != 0;
    })) << "the served decoder's description never came";
    EXPECT_EQ(d.DecoderKind, kDifferencesSimulator.decoderKind);
    EXPECT_EQ(d.AveragingFactor, 1u);
    EXPECT_EQ(d.SpeedMeasurementPeriod, 1000u);
    client.decoder->Close();
    server.Late().SetPromptAgainObserver(nullptr);
  }
}

TEST_F(RemoteDecoderTest, RepeatedAttemptsAndClosesLeaveNoDescriptorOrThread) {
  timeouts_->remoteAnswerMs = 300;
  timeouts_->remoteStreamMs = 300;
  timeouts_->remoteRetryPauseMs = 10;
  devicesim::HostileRemoteServer server(Fault::DataGarbage);
  ASSERT_TRUE(server.Start());
  const auto cycle = [&](int i) {
    Remote client(0, server.port());
    client.Open();
    const size_t connections = server.RequestConnections();
    ASSERT_TRUE(Eventually([&] { return server.RequestConnections() > connections; })) << i;
  };
  cycle(0);
  const size_t fds = EntriesIn("/proc/self/fd");
  const size_t threads = EntriesIn("/proc/self/task");
  for (int i = 1; i <= 50; ++i) cycle(i);
  EXPECT_TRUE(Eventually([&] { return EntriesIn("/proc/self/fd") <= fds; })) << EntriesIn("/proc/self/fd");
  EXPECT_TRUE(Eventually([&] { return EntriesIn("/proc/self/task") <= threads; }))
      << EntriesIn("/proc/self/task");
}

TEST_F(RemoteDecoderTest, OverlongRequestIsNotSentAndTheAnswerRoomIsKept) {
  // START_MEASURING with its 12 bytes is 13 request bytes: the server would drop the client.
  Remote client(1);
  std::array<float, 6> corrections{};
  EXPECT_EQ(client.decoder->DecoderStart(1, 1, 1000, corrections, 0), RET_CODE_DATA_DISTORSION);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = -1;
  EXPECT_EQ(client.decoder->GetState(answer, length), RET_CODE_NO_CONNECTION);
}

}  // namespace
