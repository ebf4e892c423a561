// Serving a channel to remote clients: the answers of ServerRequestHandlerMethod, the push packets
// and a raw TCP client over loopback that receives what a local listener receives.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "devicesim/fake_stream_device.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/s_connector.h"
#include "platform/net.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/remote_timeouts.h"
#include "tests/support/server_ports.h"

namespace {

using Bytes = std::vector<uint8_t>;
using byte_image::GetFloat;
using byte_image::GetLe;
using platform::NetResult;
using platform::Socket;
using testsupport::Eventually;

constexpr int kIoMs = 10000;

// A served current-generation decoder whose device answers GET_STATE, READ_VERSION and
// GET_CURRENT_TIME from fixed values.
class ServedDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;
  double StreamTicksToSeconds(uint64_t ticks) override { return CurrentGenerationTicksToSeconds(ticks); }
  int32_t GetState(std::span<uint8_t> answer, int32_t& length) override {
    answer[0] = 0x21;
    length = 1;
    return 0x21;
  }
  int32_t ReadVersion(std::span<uint8_t> answer, int32_t& length) override {
    const std::string v = "34";
    std::copy(v.begin(), v.end(), answer.begin());
    answer[v.size()] = 0;
    length = static_cast<int32_t>(v.size() + 1);
    return 0;
  }
  int32_t GetDecoderCurrentTime(double& seconds) override {
    seconds = 1.5;
    return 0;
  }
};

// Makes a served decoder on a free pair of ports (request base + 1, data base + 11).
template <typename T = ServedDecoder>
std::unique_ptr<T> MakeServed(DecoderParams& params, bool initialize = true) {
  std::mt19937 random(std::random_device{}());
  params.ServerMode = 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    params.ServerBasePortNumber = testsupport::RandomServerPort(random);
    auto d = std::make_unique<T>(1, 0, &params);
    if (d->ServerOpenResult == 0) {
      if (initialize) d->Initialize();
      return d;
    }
  }
  ADD_FAILURE() << "no free pair of ports";
  return nullptr;
}

Bytes Ask(TDecoder& d, const Bytes& request) {
  std::array<uint8_t, kRemoteAnswerBuffer> answer{};
  int32_t length = -1;
  d.ServerRequestHandlerMethod(42, request, answer, length);
  return Bytes(answer.begin(), answer.begin() + std::max(length, 0));
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ShortenRemotePolls(*timeouts_); }
  testsupport::ScopedTimeouts timeouts_;
};

TEST_F(ServerTest, RequestTable) {
  DecoderParams params;
  params.AveragingFactor = 100;
  params.SpeedMeasurementPeriod = 25;
  auto d = MakeServed(params, /*initialize=*/false);
  ASSERT_TRUE(d);
  // While the decoder is still being built, requests that reach its operations get "no data yet".
  EXPECT_EQ(Ask(*d, {GET_DECODER_DIFFERENCES}), Bytes{103});
  EXPECT_EQ(Ask(*d, {GET_STATE}), Bytes{103});
  d->Initialize();

  const Bytes differences = {0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 12, 0, 0,    0,    100,  0,
                             0, 0, 25, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0,  0, 0x17, 0xB7, 0x51, 0x39};
  struct Case {
    Bytes request;
    Bytes answer;
  };
  const std::vector<Case> before = {
      {{GET_ID}, {103}},
      {{GET_FORMED_INFO}, {103}},
      {{GET_DECODER_DIFFERENCES}, differences},
      {{GET_CURRENT_TIME}, {0x00, 0x0E, 0x27, 0x07, 0, 0, 0, 0}},  // 1.5 s in 80 MHz ticks
      {{GET_STATE}, {0x21}},
      {{READ_VERSION}, {'3', '4', 0}},
      {{CONNECT}, {0}},
      {{DISCONNECT}, {0}},
      {{GET_MESSAGE}, {0}},
      {{READ_BASE}, {0}},
      {{READ_COMPLEX}, {0}},
      {{SET_DECODER_PARAM, 1, 2, 3}, {0}},
      {{START_MEASURING}, {101}},
      {{200}, {101}},
      {{}, {101}},
  };
  for (const Case& c : before)
    EXPECT_EQ(Ask(*d, c.request), c.answer) << int(c.request.empty() ? -1 : c.request[0]);

  // Pushes wait for a client's SET_CURRENT_TIME.
  const std::array<float, 6> six{};
  EXPECT_EQ(d->SendSpeedToClient(0, 1, 2), 1);
  EXPECT_EQ(d->SendTemperatureToClient(0, 1), 1);
  EXPECT_EQ(d->SendMessageToClient(0, 9), 1);
  EXPECT_EQ(d->SendDataToClient(0, six), 1);
  EXPECT_EQ(Ask(*d, {SET_CURRENT_TIME, 1, 2, 3, 4, 5, 6, 7, 8}), Bytes{0});
  EXPECT_EQ(d->SendSpeedToClient(0, 1, 2), 0);
  // Records 0.02 s apart (factor 100): the fifth fills the packet.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d->SendDataToClient(1.0 + 0.02 * i, six), 1) << i;
  EXPECT_EQ(d->SendDataToClient(1.08, six), 0);

  // With the service information known: 60 bytes, and the formed information of the window.
  ServiceInfoBytes info{};
  info[0] = 0x12;
  info[59] = 0x34;
  d->StoreServiceInfo(info);
  std::array<uint8_t, kFormedInfoSize> formed{};
  formed[133] = 0x77;
  d->SetFormedInfo(formed);
  d->EstID = 1;
  EXPECT_EQ(Ask(*d, {GET_ID}), Bytes(info.begin(), info.end()));
  EXPECT_EQ(Ask(*d, {GET_FORMED_INFO}), Bytes(formed.begin(), formed.end()));
  d->CloseServerConnector();
}

// ---- A raw client over loopback ------------------------------------------------------------------

struct Peer {
  Socket s;
  bool Connect(uint32_t port) {
    return platform::TcpConnect("127.0.0.1", uint16_t(port), s, kIoMs) == NetResult::Ok;
  }
  bool Send(const Bytes& b) { return platform::WriteAll(s, b.data(), b.size(), kIoMs) == NetResult::Ok; }
  bool Handshake(uint32_t id) {
    Bytes echo(4);
    const Bytes mine{uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    return Send(mine) && platform::ReadExact(s, echo.data(), 4, kIoMs) == NetResult::Ok && echo == mine;
  }
  // 16-bit framing on the request port.
  Bytes Request(const Bytes& request) {
    Bytes frame{uint8_t(request.size()), uint8_t(request.size() >> 8)};
    frame.insert(frame.end(), request.begin(), request.end());
    uint8_t head[2];
    if (!Send(frame) || platform::ReadExact(s, head, 2, kIoMs) != NetResult::Ok) return {0xEE};
    Bytes answer(head[0] | (head[1] << 8));
    if (platform::ReadExact(s, answer.data(), answer.size(), kIoMs) != NetResult::Ok) return {0xEE};
    return answer;
  }
  // 32-bit framing on the data port.
  bool ReadFrame(Bytes* frame) {
    uint8_t head[4];
    if (platform::ReadExact(s, head, 4, kIoMs) != NetResult::Ok) return false;
    const uint32_t n = GetLe<uint32_t>(std::span<const uint8_t>(head, 4), 0);
    if (n > uint32_t(kRemoteMaxFrame)) return false;
    frame->resize(n);
    return platform::ReadExact(s, frame->data(), n, kIoMs) == NetResult::Ok;
  }
};

TEST_F(ServerTest, RemoteClientReceivesWhatALocalListenerReceives) {
  DecoderParams params;
  params.AveragingFactor = 100;  // five records per data packet; 0.02 s per sample
  auto d = MakeServed(params);
  ASSERT_TRUE(d);
  TComp1_DataProcessing processing(d.get(), 0, 1, &params);
  RecordingListener listener;
  uint32_t connected = 0;
  d->AddListener(&listener, connected);

  Peer request, data;
  const uint32_t id = 0x4321;
  ASSERT_TRUE(request.Connect(d->ServerPort) && request.Handshake(id));
  ASSERT_TRUE(data.Connect(d->ServerPort + kRemoteDataPortOffset) && data.Handshake(id));
  EXPECT_EQ(request.Request({OPEN_REMOTE_DECODER}), Bytes{0});
  EXPECT_EQ(d->GetKanalClientCount(), 1);
  EXPECT_EQ(request.Request({SET_CURRENT_TIME, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes{0});

  // Stream: a first block (timing only), four blocks of five samples, speed, temperature, messages.
  constexpr uint32_t kT0 = 625'000;
  constexpr uint32_t kBlock = 6250;  // five samples of 0.02 s
  const auto five = [](int16_t base) {
    return std::vector<int16_t>{base, int16_t(base + 1), int16_t(base + 2), int16_t(base + 3),
                                int16_t(base + 4)};
  };
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::DataMessage1(kT0, 0, five(0))), 0);
  for (uint8_t b = 1; b <= 4; ++b) {
    ASSERT_EQ(
        processing.ReadDataProcessing(devicesim::DataMessage1(kT0 + b * kBlock, b, five(int16_t(100 * b)))),
        0);
  }
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::SpeedMessage(0x0001FFFE, 1500.0f, 3.0f)), 0);
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::TemperatureMessage(0x00000010, 21.5f)), 0);
  d->Stream.ServiceInfoRead = 1;
  const int16_t codes[] = {MESSAGE_BUFFER_LOSS};
  ASSERT_EQ(processing.ReadDataProcessing(devicesim::MessageListMessage(kT0 + 5 * kBlock, codes)), 0);

  std::vector<Bytes> packets;
  while (packets.size() < 7) {
    Bytes frame;
    ASSERT_TRUE(data.ReadFrame(&frame)) << packets.size();
    packets.push_back(frame);
  }

  // Four data packets carry exactly the listener's twenty records.
  const std::vector<DecoderDataRecord> records = listener.Data();
  ASSERT_EQ(records.size(), 20u);
  for (size_t p = 0; p < 4; ++p) {
    const Bytes& packet = packets[p];
    ASSERT_EQ(packet.size(), kPushDataPacketSize);
    EXPECT_EQ(packet[0], PUSH_DATA);
    EXPECT_EQ(packet[9], 5);
    EXPECT_EQ(GetLe<uint64_t>(packet, 1), SecondsToTicksAt(records[5 * p].Time, kDecoderTicksPerSecond));
    for (size_t r = 0; r < 5; ++r) {
      const size_t at = kPushDataHeaderSize + r * kPushRecordSize;
      EXPECT_EQ(GetFloat(packet, at), records[5 * p + r].Values[0]) << p << "/" << r;
      for (size_t c = 1; c < 6; ++c) EXPECT_EQ(GetFloat(packet, at + 4 * c), 0.0f);
    }
  }
  // Speed: 17 bytes, the time field the block's first word sign-extended.
  ASSERT_EQ(listener.Speeds().size(), 1u);
  ASSERT_EQ(packets[4].size(), kPushSpeedSize);
  EXPECT_EQ(Bytes(packets[4].begin(), packets[4].begin() + 13),
            (Bytes{PUSH_SPEED, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0xBB, 0x44}));
  // The power from the mean torque of the twenty samples (252) at 1500 rpm.
  EXPECT_EQ(GetFloat(packets[4], 13), listener.Speeds()[0].power);
  EXPECT_NEAR(listener.Speeds()[0].power, 252.0 * 1500.0 * 3.14159265358979 / 30.0, 0.1);
  // Temperature: 13 bytes.
  EXPECT_EQ(packets[5], (Bytes{PUSH_TEMPERATURE, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xAC, 0x41}));
  EXPECT_EQ(listener.Temperatures(), std::vector<float>{21.5f});
  // Message: 10 bytes, the time in 80 MHz ticks.
  const auto messages = listener.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().code, MESSAGE_BUFFER_LOSS);
  ASSERT_EQ(packets[6].size(), kPushMessageSize);
  EXPECT_EQ(packets[6][0], PUSH_MESSAGE);
  EXPECT_EQ(GetLe<uint64_t>(packets[6], 1), SecondsToTicksAt(messages.back().time, kDecoderTicksPerSecond));
  EXPECT_EQ(packets[6][9], MESSAGE_BUFFER_LOSS);

  // The client's arrival and departure reach the listeners with flag 1.
  EXPECT_EQ(request.Request({CLOSE_REMOTE_DECODER}), Bytes{0});
  ASSERT_TRUE(Eventually([&] { return listener.MessageCodes().back() == MESSAGE_CLIENT_DISCONNECT; }));
  const auto all = listener.Messages();
  EXPECT_EQ(all.front().code, MESSAGE_CLIENT_CONNECT);
  EXPECT_EQ(all.front().flag, 1);
  EXPECT_EQ(all.back().flag, 1);
  EXPECT_EQ(d->GetKanalClientCount(), 0);
  d->CloseServerConnector();
}

// The data packets as a peer reads them. An even stream goes in full packets, each starting where
// the one before ends, as every client has read them; a polled sample sent at once goes alone, at
// its own time; a pause ends the packet before it, and the first record after a short one goes
// alone (the packet before would give it the wrong period).
TEST_F(ServerTest, DataPacketsAsAPeerReadsThem) {
  DecoderParams params;
  params.AveragingFactor = 1;  // 64 records a packet; 0.0002 s a sample
  auto d = MakeServed(params);
  ASSERT_TRUE(d);
  Peer request, data;
  ASSERT_TRUE(request.Connect(d->ServerPort) && request.Handshake(7));
  ASSERT_TRUE(data.Connect(d->ServerPort + kRemoteDataPortOffset) && data.Handshake(7));
  EXPECT_EQ(request.Request({OPEN_REMOTE_DECODER}), Bytes{0});
  EXPECT_EQ(request.Request({SET_CURRENT_TIME, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes{0});

  constexpr uint64_t kSample = 16000;  // 0.0002 s in 80 MHz ticks
  constexpr uint64_t kStart = 80'000'000;
  float value = 0;
  const auto push = [&](uint64_t ticks) {
    const std::array<float, 6> six{value++, 0, 0, 0, 0, 0};
    d->SendDataToClient(static_cast<double>(ticks) / kDecoderTicksPerSecond, six);
  };
  struct Packet {
    uint64_t ticks;
    uint32_t records;
    float first;
  };
  std::vector<Packet> expected;
  // 1. Three packets of an even stream.
  for (uint64_t i = 0; i < 192; ++i) push(kStart + i * kSample);
  for (uint64_t p = 0; p < 3; ++p) expected.push_back({kStart + p * 64 * kSample, 64, 64.0f * p});
  // 2. Three polled samples 0.05 s apart, each sent at once.
  const uint64_t polled = kStart + 192 * kSample + 4'000'000;
  for (uint64_t i = 0; i < 3; ++i) {
    push(polled + i * 4'000'000);
    EXPECT_EQ(d->FlushDataToClient(), 0);
    expected.push_back({polled + i * 4'000'000, 1, 192.0f + i});
  }
  EXPECT_EQ(d->FlushDataToClient(), 1);  // nothing left
  // 3. An even stream after a second's pause: full packets; then a pause of ten samples ends the
  // packet being filled, and the stream goes on in full packets after one record alone.
  const uint64_t resumed = polled + 2 * 4'000'000 + 80'000'000;
  for (uint64_t i = 0; i < 128 + 20; ++i) push(resumed + i * kSample);
  const uint64_t later = resumed + (148 + 10) * kSample;
  for (uint64_t i = 0; i < 65; ++i) push(later + i * kSample);
  expected.push_back({resumed, 64, 195.0f});
  expected.push_back({resumed + 64 * kSample, 64, 259.0f});
  expected.push_back({resumed + 128 * kSample, 20, 323.0f});
  expected.push_back({later, 1, 343.0f});
  expected.push_back({later + kSample, 64, 344.0f});

  for (size_t k = 0; k < expected.size(); ++k) {
    Bytes frame;
    ASSERT_TRUE(data.ReadFrame(&frame)) << k;
    ASSERT_EQ(frame.size(), kPushDataPacketSize) << k;
    EXPECT_EQ(frame[0], PUSH_DATA) << k;
    // The time as the server's seconds give it in ticks, truncated.
    const double seconds = static_cast<double>(expected[k].ticks) / kDecoderTicksPerSecond;
    EXPECT_EQ(GetLe<uint64_t>(frame, 1), SecondsToTicksAt(seconds, kDecoderTicksPerSecond)) << k;
    EXPECT_EQ(frame[9], expected[k].records) << k;
    EXPECT_EQ(GetFloat(frame, kPushDataHeaderSize), expected[k].first) << k;
    EXPECT_EQ(frame[1546], 0) << k;  // no block number
  }
  d->CloseServerConnector();
}

}  // namespace
