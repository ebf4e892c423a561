// TDecoder base behaviour: clocks, the precise clock setting, the classic request skeleton, the
// parameter store, message flags and the service-information read.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(DecoderClocks, BothTickRatesAndSafeConversions) {
  DecoderParams params;
  TDecoder d(1, 0, &params);
  struct Case {
    uint64_t ticks;
    double classic, stream;
  };
  const Case cases[] = {
      {0, 0.0, 0.0},
      {62'500, 62'500 / 80e6, 1.0},
      {80'000'000, 1.0, 1280.0},
      {120'000'000, 1.5, 1920.0},
      {0xFFFF'FFFFull, 4294967295.0 / 80e6, 4294967295.0 / 62'500},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(d.TicksToSeconds(c.ticks), c.classic) << c.ticks;
    EXPECT_DOUBLE_EQ(ClassicTicksToSeconds(c.ticks), c.classic) << c.ticks;
    EXPECT_DOUBLE_EQ(CurrentGenerationTicksToSeconds(c.ticks), c.stream) << c.ticks;
  }
  EXPECT_EQ(SecondsToTicksAt(1.5, kDecoderTicksPerSecond), 120'000'000u);
  EXPECT_EQ(SecondsToTicksAt(2.0, kStreamTicksPerSecond), 125'000u);
  // Times no count can hold are not undefined.
  EXPECT_EQ(SecondsToTicksAt(-1.0, kDecoderTicksPerSecond), 0u);
  EXPECT_EQ(SecondsToTicksAt(std::nan(""), kDecoderTicksPerSecond), 0u);
  EXPECT_EQ(SecondsToTicksAt(1e300, kDecoderTicksPerSecond), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(SecondsToSignedTicksAt(-1.0, kDecoderTicksPerSecond), -80'000'000);
  EXPECT_EQ(SecondsToSignedTicksAt(-1e300, kDecoderTicksPerSecond), std::numeric_limits<int64_t>::min());

  // The computer clock counts from the common start counter.
  int64_t counter = 5'000'000'000;
  d.SetPerformanceCounterSource([&] { return counter; });
  d.StartCounter = 4'000'000'000;
  double seconds = 0;
  d.GetComputerTime(seconds);
  EXPECT_DOUBLE_EQ(seconds, 1.0);
}

TEST(DecoderRecordsPerPacket, FromTheAveragingFactor) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 64},  {7, 64},   {10, 50},  {100, 5},
                                                 {500, 1}, {1000, 1}, {5000, 1}, {0, 64}};
  for (const auto& [factor, records] : cases)
    EXPECT_EQ(TDecoder::RecordsPerPacketFor(factor), records) << factor;
  DecoderParams params;
  params.AveragingFactor = 0;
  TDecoder d(1, 0, &params);
  EXPECT_EQ(d.RecordsPerPacket, 64u);
  EXPECT_FLOAT_EQ(d.Stream.NominalSamplePeriod.load(), 0.0002f);  // factor 0 counts as 1
}

// A classic family over the USB framing: request = command + data; answer = uint16 data length +
// data. Answers come from a script; every request sent is kept.
class ClassicDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;

  struct Reply {
    int32_t code;
    Bytes data;  // framed by SendRequest
  };

  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& length) override {
    request[0] = command;
    std::copy(data.begin(), data.end(), request.begin() + 1);
    length = static_cast<int32_t>(data.size() + 1);
  }
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer, int32_t& length) override {
    sent.emplace_back(request.begin(), request.end());
    length = 0;
    if (replies.empty()) return RET_CODE_INPUT_TIMEOUT;
    const Reply r = replies.front();
    replies.pop_front();
    byte_image::PutLe<uint16_t>(answer, 0, static_cast<uint16_t>(r.data.size()));
    std::copy(r.data.begin(), r.data.end(), answer.begin() + 2);
    length = static_cast<int32_t>(r.data.size() + 2);
    if (lieAboutLength) length = 100'000;  // a family whose length cannot be trusted
    return r.code;
  }
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& length) override {
    length = 0;
    if (answer.size() < 2) return;
    const size_t n =
        std::min<size_t>({byte_image::GetLe<uint16_t>(answer, 0), answer.size() - 2, data.size()});
    std::copy_n(answer.begin() + 2, n, data.begin());
    length = static_cast<int32_t>(n);
  }
  int32_t GetDecoderDifferences(DecoderDifferences& out) override {
    TDecoder::GetDecoderDifferences(out);
    out.FixedDeliveryTicks = fixedDeliveryTicks;
    return 0;
  }

  std::deque<Reply> replies;
  std::vector<Bytes> sent;
  int64_t fixedDeliveryTicks = 0;
  bool lieAboutLength = false;
};

class ClassicTest : public ::testing::Test {
 protected:
  ClassicTest() {
    params.AveragingFactor = 10;
    params.SpeedMeasurementPeriod = 1000;
    d.SetPerformanceCounterSource([this] {
      counter += 1'000'000;  // every reading of the clock is 1 ms later
      return counter;
    });
  }
  DecoderParams params;
  ClassicDecoder d{1, 0, &params};
  int64_t counter = 0;
};

TEST_F(ClassicTest, RequestSkeletonCodesAndAnswers) {
  std::array<uint8_t, kMaxAnswerSize> buf{};
  int32_t len = -1;

  // A code below 101 returns at once, nothing parsed.
  d.replies = {{RET_CODE_IO_ERROR, {1, 2, 3}}};
  EXPECT_EQ(d.GetID(buf, len), RET_CODE_IO_ERROR);
  EXPECT_EQ(len, 0);
  // A negative device error byte is below 101 too.
  d.replies = {{-5, {1, 2, 3}}};
  EXPECT_EQ(d.ReadVersion(buf, len), -5);
  EXPECT_EQ(len, 0);
  // 101 and more: an answer that carries an error, parsed all the same.
  d.replies = {{101, {7, 8}}};
  EXPECT_EQ(d.ReadBase(buf, len), 101);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(buf[0], 7);
  // A family reporting more than its buffer holds is cut to the buffer.
  d.lieAboutLength = true;
  d.replies = {{0, {9}}};
  EXPECT_EQ(d.ReadSpeed(buf, len), 0);
  EXPECT_EQ(len, 1);
  d.lieAboutLength = false;

  // GET_STATE: one byte is the result; longer answers get a zero byte behind them.
  d.replies = {{0, {0x33}}};
  EXPECT_EQ(d.GetState(buf, len), 0x33);
  Bytes state(10, 0);
  state[9] = 1;
  buf.fill(0xAA);
  d.replies = {{0, state}};
  EXPECT_EQ(d.GetState(buf, len), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(buf[9], 1);
  EXPECT_EQ(buf[10], 0);

  // GET_CURRENT_TIME: eight bytes of 80 MHz ticks; fewer are distorted.
  double seconds = 0;
  d.replies = {{0, {0x00, 0xB4, 0xC4, 0x04, 0, 0, 0, 0, 0xFF}}};  // 80,000,000
  EXPECT_EQ(d.GetDecoderCurrentTime(seconds), 0);
  EXPECT_DOUBLE_EQ(seconds, 1.0);
  d.replies = {{0, {1, 2, 3}}};
  EXPECT_EQ(d.GetDecoderCurrentTime(seconds), RET_CODE_DATA_DISTORSION);

  // SET_CURRENT_TIME: 1.5 s goes as 120,000,000 ticks; an error answer still counts as set.
  d.sent.clear();
  d.replies = {{101, {0}}};
  EXPECT_EQ(d.SetDecoderCurrentTime(1.5), 0);
  ASSERT_EQ(d.sent.size(), 1u);
  EXPECT_EQ(d.sent[0], (Bytes{SET_CURRENT_TIME, 0x00, 0x0E, 0x27, 0x07, 0, 0, 0, 0}));
  d.replies = {{RET_CODE_IO_ERROR, {}}};
  EXPECT_EQ(d.SetDecoderCurrentTime(1.5), RET_CODE_IO_ERROR);

  // START_MEASURING carries the channel's values; STOP_MEASURING is not sent while off.
  d.sent.clear();
  d.replies = {{0, {0}}};
  const std::array<float, 6> corrections{1.0f, 0, 0, 0, 0, 0};
  EXPECT_EQ(d.DecoderStart(1, 10, 1000, corrections, 1), 0);
  EXPECT_EQ(d.sent[0], (Bytes{START_MEASURING, 1, 10, 0, 0x00, 0x00, 0x80, 0x3F, 0xE8, 0x03, 0, 0, 1}));
  params.DecoderOff = 1;
  d.sent.clear();
  EXPECT_EQ(d.DecoderStop(buf, len), RET_CODE_DECODER_OFF);
  EXPECT_EQ(d.SetDecoderParametrs(10, 1000, corrections), RET_CODE_DECODER_OFF);
  EXPECT_TRUE(d.sent.empty());
}

TEST_F(ClassicTest, PreciseTimeSetting) {
  const Bytes probe{NON_EXISTENT};
  struct Case {
    const char* what;
    std::vector<int32_t> probeCodes;  // in order, as long as probes are sent
    int64_t fixedDeliveryTicks;
    int32_t result;
    size_t probes;
    double delivery;
  };
  const std::vector<int32_t> tenUnknown(10, 101);
  std::vector<int32_t> failThenGood{101, 101, 1};
  failThenGood.insert(failThenGood.end(), 10, 0);
  std::vector<int32_t> allFail{101, 1, 3, 101, 101, -2};
  const std::vector<Case> cases = {
      // Each probe takes 1 ms on the fake clock: ten of them 10 ms, a delivery of 0.5 ms.
      {"every probe answered 101", tenUnknown, 0, 0, 10, 0.0005},
      {"a failure abandons the round, the next one completes", failThenGood, 0, 0, 13, 0.0005},
      {"three abandoned rounds", allFail, 0, 1, 6, 0},
      {"fixed delivery time added", tenUnknown, 80'000, 0, 10, 0.0015},
      {"negative delivery becomes 0", tenUnknown, -800'000, 0, 10, 0.0},
  };
  for (const Case& c : cases) {
    d.sent.clear();
    d.replies.clear();
    for (int32_t code : c.probeCodes) d.replies.push_back({code, {}});
    d.replies.push_back({0, {0}});  // the answer to SET_CURRENT_TIME
    d.fixedDeliveryTicks = c.fixedDeliveryTicks;
    double reference = -1;
    double delivery = -1;
    const int64_t before = counter;
    EXPECT_EQ(d.SetPreciseCurrentTime(reference, delivery), c.result) << c.what;
    ASSERT_GE(d.sent.size(), c.probes) << c.what;
    for (size_t i = 0; i < c.probes; ++i) EXPECT_EQ(d.sent[i], probe) << c.what;
    if (c.result != 0) {
      // The decoder clock stays untouched.
      EXPECT_EQ(d.sent.size(), c.probes) << c.what;
      EXPECT_EQ(reference, -1) << c.what;
      continue;
    }
    ASSERT_EQ(d.sent.size(), c.probes + 1) << c.what;
    EXPECT_NEAR(delivery, c.delivery, 1e-12) << c.what;
    // The reference point is the clock after the last probe plus the delivery time.
    const double lastProbeEnd =
        static_cast<double>(before + 2'000'000 * static_cast<int64_t>(c.probes)) / 1e9;
    EXPECT_NEAR(reference, lastProbeEnd + c.delivery, 1e-9) << c.what;
    const Bytes& set = d.sent.back();
    ASSERT_EQ(set.size(), 9u);
    EXPECT_EQ(set[0], SET_CURRENT_TIME);
    EXPECT_EQ(byte_image::GetLe<uint64_t>(set, 1), SecondsToTicksAt(reference, kDecoderTicksPerSecond))
        << c.what;
  }
}

TEST_F(ClassicTest, ReadTransducerParametrsRetriesThenKeepsTheInformation) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->readIdAttempts = 9;
  timeouts->readIdPauseMs = 1;
  Bytes info(60);
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i + 0xA0);
  info[3] = 150;  // 150 x 0.5 - 50 = 25 degrees
  d.replies = {{RET_CODE_INPUT_TIMEOUT, {}}, {0, Bytes(59, 1)}, {0, info}};
  ServiceInfoBytes out{};
  std::string id;
  EXPECT_EQ(d.ReadTransducerParametrs(out, &id), 0);
  EXPECT_EQ(d.sent.size(), 3u);
  EXPECT_EQ(Bytes(out.begin(), out.end()), info);
  EXPECT_EQ(d.ServiceInfoCopy(), out);
  EXPECT_EQ(id, "a0a1a2");
  EXPECT_EQ(d.EstID.load(), 1);

  // All nine fail: the last code, nothing kept.
  d.EstID = 0;
  d.sent.clear();
  d.replies.clear();
  EXPECT_EQ(d.ReadTransducerParametrs(out, nullptr), RET_CODE_INPUT_TIMEOUT);
  EXPECT_EQ(d.sent.size(), 9u);
  EXPECT_EQ(d.EstID.load(), 0);
}

TEST_F(ClassicTest, ParametersCorrectionsAndMeasuring) {
  params.Inversion = 1;
  const std::array<float, 6> corrections{1, -2, 3, 0, 0, 0};
  d.replies = {{0, {0}}};
  EXPECT_EQ(d.SetPopravka(corrections), 0);
  EXPECT_EQ(params.Popravka[0], -1.0f);
  EXPECT_EQ(params.Popravka[1], 2.0f);
  // SET_DECODER_PARAM carries the correction as given.
  ASSERT_EQ(d.sent.size(), 1u);
  EXPECT_EQ(d.sent[0], (Bytes{SET_DECODER_PARAM, 10, 0, 0xE8, 0x03, 0x00, 0x00, 0x80, 0x3F}));

  EXPECT_EQ(d.SetParametrs(777, 20, 500, 2, corrections), 0);
  const ChannelValues v = d.GetChannelValues();
  EXPECT_EQ(v.AveragingFactor, 20);
  EXPECT_EQ(v.SpeedMeasurementPeriod, 500u);
  EXPECT_EQ(v.FilterIndex, 2u);
  EXPECT_EQ(v.Popravka[1], -2.0f);  // stored as given
  EXPECT_EQ(d.StartCounter.load(), 777);
  EXPECT_EQ(d.FilterIndexInUse.load(), 2u);
  EXPECT_FALSE(d.SoftFilter.Bypass());
  EXPECT_EQ(d.Measuring.load(), 1);
  EXPECT_EQ(d.StopMeasuring(), 0);
  EXPECT_EQ(d.Measuring.load(), 0);
}

TEST(DecoderMessages, LinkMessagesSetTheFlagsBeforeTheListenersHear) {
  DecoderParams params;
  TDecoder d(1, 0, &params);
  RecordingListener listener;
  uint32_t connected = 0;
  d.AddListener(&listener, connected);

  struct Case {
    int32_t code;
    uint8_t ethernet;
    uint8_t decoderOff, datchikOff;
    uint32_t connected;
  };
  const Case cases[] = {
      {MESSAGE_DECODER_ON, 0, 1, 1, 1},     {MESSAGE_DECODER_OFF, 0, 1, 1, 0},
      {MESSAGE_SERVER_CONNECT, 1, 0, 1, 1}, {MESSAGE_SERVER_DISCONNECT, 1, 1, 1, 0},
      {MESSAGE_DECODER_ON, 1, 0, 1, 1},     {MESSAGE_BUFFER_LOSS, 1, 0, 1, 1},
  };
  params.DecoderOff = 1;
  params.DatchikOff = 1;
  for (const Case& c : cases) {
    params.EthernetProtocolType = c.ethernet;
    d.NotifyMessageListeners(2.5, c.code, 0);
    EXPECT_EQ(params.DecoderOff.load(), c.decoderOff) << c.code;
    EXPECT_EQ(params.DatchikOff.load(), c.datchikOff) << c.code;
    EXPECT_EQ(d.Connected.load(), c.connected) << c.code;
    ASSERT_FALSE(listener.Messages().empty());
    EXPECT_EQ(listener.Messages().back().code, c.code);
    EXPECT_EQ(listener.Messages().back().time, 2.5);
  }
}

TEST(DecoderConstruction, SecondPhaseRunsTheSubclassesChoices) {
  // A family that filters in the device: its flag is cleared in its constructor, after the base
  // constructor ran, so the index reaches the device only in the second phase.
  class DeviceFilterDecoder : public TDecoder {
   public:
    DeviceFilterDecoder(DecoderParams* p) : TDecoder(1, 0, p) { UseSoftwareFilter = 0; }
    void CompleteConstruction() override { ++completed; }
    int32_t SetFilterIndexToDecoder(int16_t index) override {
      sentIndex = index;
      return 0;
    }
    int completed = 0;
    int sentIndex = -1;
  };
  DecoderParams params;
  params.FilterIndex = 3;
  auto d = MakeDecoder<DeviceFilterDecoder>(&params);
  EXPECT_TRUE(d->Initialized());
  EXPECT_EQ(d->completed, 1);
  EXPECT_EQ(d->sentIndex, 3);
  EXPECT_TRUE(d->SoftFilter.Bypass());
  d->Initialize();
  EXPECT_EQ(d->completed, 1);

  auto plain = MakeDecoder<TDecoder>(2u, uint8_t{0}, &params);
  EXPECT_FALSE(plain->SoftFilter.Bypass());
  EXPECT_DOUBLE_EQ(plain->SoftFilter.CutOff(), 1000.0);
}

}  // namespace
